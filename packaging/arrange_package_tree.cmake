# Run by CPack between installing into its staging folder and making the
# package (CPACK_PRE_BUILD_SCRIPTS): moves the installed files to where a
# distribution's packages keep them, and adds what a package carries besides
# the tool.
#   the manual page, compressed without a name or time stamp (Debian policy;
#     rpmbuild compresses it too, and would otherwise rename it after
#     listing it);
#   Debian: the zsh completion in vendor-completions, which Debian's zsh has
#     on fpath (site-functions there is the local administrator's); a
#     copyright file and a changelog under /usr/share/doc.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${root}/bin/dulvix-keypress")
  message(FATAL_ERROR "the staged tree has no bin/dulvix-keypress under ${root}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/make_directory.cmake")
find_program(KEYPRESS_GZIP gzip REQUIRED)
set(page "${root}/${CPACK_KEYPRESS_MANDIR}/man1/dulvix-keypress.1")
execute_process(COMMAND "${KEYPRESS_GZIP}" -9 -n -f "${page}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${page}: ${status}")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  set(zsh "${root}/${CPACK_KEYPRESS_DATADIR}/zsh")
  keypress_make_directory("${zsh}/vendor-completions")
  file(RENAME "${zsh}/site-functions/_dulvix-keypress"
              "${zsh}/vendor-completions/_dulvix-keypress")
  file(GLOB left "${zsh}/site-functions/*")
  if(NOT left)
    file(REMOVE_RECURSE "${zsh}/site-functions")
  endif()

  set(doc "${root}/${CPACK_KEYPRESS_DATADIR}/doc/${CPACK_PACKAGE_NAME}")
  keypress_make_directory("${doc}")
  file(COPY_FILE "${CPACK_KEYPRESS_COPYRIGHT}" "${doc}/copyright")
  # A package made from the tree, not from a Debian source package: its
  # changelog has the one entry of the version it was made from.
  file(WRITE "${doc}/changelog"
"${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Made with cpack from the source tree of version ${CPACK_PACKAGE_VERSION};
    its history is the project's.

 -- ${CPACK_PACKAGE_CONTACT}  ${CPACK_KEYPRESS_DATE}
")
  execute_process(COMMAND "${KEYPRESS_GZIP}" -9 -n -f "${doc}/changelog"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${doc}/changelog: ${status}")
  endif()
  file(CHMOD "${doc}/copyright" "${doc}/changelog.gz"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
