# Writes the desktop entry that grants KWin's fake input, at install time.
# In: KEYPRESS_INSTALLED_BINARY (the installed tool's absolute path),
# KEYPRESS_DESKTOP_ENTRY (where the entry goes, DESTDIR included).
#
# The Exec line names the binary as one quoted argument, as the desktop
# entry format quotes one: inside the quotes a backslash, a double quote, a
# backquote and a dollar sign are escaped with a backslash, and then every
# backslash of the value is written twice (the format's own escape). KWin
# splits the line as a shell would and compares the first word's canonical
# path with the client's executable.
#
# A path holding a per cent sign is refused: the format wants it written
# twice, KWin compares the line as written, and so the entry would grant
# nothing.
#
# The entry is 0644 and every directory made for it 0755, whatever the
# umask and the mode of the template in the checkout.
set(path "${KEYPRESS_INSTALLED_BINARY}")
string(FIND "${path}" "%" percent)
if(NOT percent EQUAL -1)
  message(FATAL_ERROR
    "The tool would be installed as ${path}, a path that holds a per cent sign: "
    "KWin would not grant it its fake input (the desktop entry must write the "
    "sign twice, and KWin compares the path as written). Install under a prefix "
    "without one.")
endif()
string(REPLACE "\\" "\\\\" path "${path}")
foreach(special "\"" "`" "$")
  string(REPLACE "${special}" "\\${special}" path "${path}")
endforeach()
string(REPLACE "\\" "\\\\" path "${path}")
set(KEYPRESS_EXEC "\"${path}\"")

include("${CMAKE_CURRENT_LIST_DIR}/../packaging/make_directory.cmake")
get_filename_component(directory "${KEYPRESS_DESKTOP_ENTRY}" DIRECTORY)
keypress_make_directory("${directory}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/dulvix-keypress.desktop.in"
               "${KEYPRESS_DESKTOP_ENTRY}" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installing: ${KEYPRESS_DESKTOP_ENTRY}")
