# Writes the protocol definition IN to OUT with only what the Wayland
# backends' interface tables need, for wayland-scanner's private-code: every
# table is pointers that the dynamic loader relocates at each start of the
# tool, Wayland run or not, so only the interfaces spoken are kept.
#
# Kept: the interfaces named in KEEP (comma-separated; "*" for all), whole, so
# that every message keeps its opcode (its place in its table). An object
# argument that names an interface outside BUILT (every interface the tool
# has a table of) loses that name: the library then takes any object there,
# which is all it could check. A new object must be of a built interface.
#
#   cmake -DIN=in.xml -DOUT=out.xml -DKEEP=... -DBUILT=... -P interface_tables.cmake
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" KEEP "${KEEP}")
string(REPLACE "," ";" BUILT "${BUILT}")
file(READ "${IN}" text)

string(FIND "${text}" "<interface " first)
if(first LESS 0)
  message(FATAL_ERROR "${IN}: no interface")
endif()
string(SUBSTRING "${text}" 0 ${first} result)  # the header and copyright
set(rest "${text}")
while(TRUE)
  string(FIND "${rest}" "<interface " start)
  if(start LESS 0)
    break()
  endif()
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "</interface>" end)
  math(EXPR end "${end} + 12")
  string(SUBSTRING "${rest}" 0 ${end} interface)
  string(SUBSTRING "${rest}" ${end} -1 rest)
  string(REGEX MATCH "^<interface name=\"([a-z0-9_]+)\"" ignored "${interface}")
  if("*" IN_LIST KEEP OR CMAKE_MATCH_1 IN_LIST KEEP)
    string(APPEND result "  ${interface}\n")
  endif()
endwhile()
string(APPEND result "</protocol>\n")

string(REGEX MATCHALL "<arg [^>]*>" arguments "${result}")
list(REMOVE_DUPLICATES arguments)
foreach(argument IN LISTS arguments)
  if(NOT argument MATCHES " interface=\"([a-z0-9_]+)\"")
    continue()
  endif()
  set(named ${CMAKE_MATCH_1})
  if(named IN_LIST BUILT)
    continue()
  endif()
  if(NOT argument MATCHES "type=\"object\"")
    message(FATAL_ERROR "${IN}: a new ${named} has no table: ${argument}")
  endif()
  string(REPLACE " interface=\"${named}\"" "" stripped "${argument}")
  string(REPLACE "${argument}" "${stripped}" result "${result}")
endforeach()
file(WRITE "${OUT}" "${result}")
