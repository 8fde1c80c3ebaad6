# Writes the desktop entry that grants KWin's fake input, at install time.
# In: KEYPRESS_INSTALLED_BINARY (the installed tool's absolute path),
# KEYPRESS_DESKTOP_ENTRY (where the entry goes, DESTDIR included).
#
# The Exec line names the binary as one quoted argument, as the desktop
# entry format quotes one: inside the quotes a backslash, a double quote, a
# backquote and a dollar sign are escaped with a backslash, and then every
# backslash of the value is written twice (the format's own escape); a per
# cent sign is written twice, as a field code would start with one. KWin
# splits the line as a shell would and compares the first word's canonical
# path with the client's executable.
set(path "${KEYPRESS_INSTALLED_BINARY}")
string(REPLACE "\\" "\\\\" path "${path}")
foreach(special "\"" "`" "$")
  string(REPLACE "${special}" "\\${special}" path "${path}")
endforeach()
string(REPLACE "\\" "\\\\" path "${path}")
string(REPLACE "%" "%%" path "${path}")
set(KEYPRESS_EXEC "\"${path}\"")
configure_file("${CMAKE_CURRENT_LIST_DIR}/dulvix-keypress.desktop.in"
               "${KEYPRESS_DESKTOP_ENTRY}" @ONLY)
message(STATUS "Installing: ${KEYPRESS_DESKTOP_ENTRY}")
