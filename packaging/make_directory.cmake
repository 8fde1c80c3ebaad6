# keypress_make_directory(<directory>): makes the directory and each of its
# missing parents, each 0755 whatever the umask; directories already there
# are left as they are. For what the install and the packages make outside
# the install rules, whose directories follow
# CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS.
function(keypress_make_directory directory)
  if(IS_DIRECTORY "${directory}")
    return()
  endif()
  get_filename_component(parent "${directory}" DIRECTORY)
  if(NOT parent STREQUAL directory)
    keypress_make_directory("${parent}")
  endif()
  file(MAKE_DIRECTORY "${directory}")
  file(CHMOD "${directory}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
