# Writes the requests of the one interface in the protocol definition IN to
# the C++ header OUT as text alone: the interface's name and version, and
# each request's name and wire signature in opcode order, in char arrays.
# wayland-scanner's private-code writes the same as tables of pointers, which
# the dynamic loader relocates at every start of the tool, Wayland run or
# not; from this text the backend fills the library's interface table at run
# time, only in the runs that use it. Requests that name other interfaces
# (object and new_id arguments) would need their tables: refused.
#
#   cmake -DIN=in.xml -DOUT=out.h -DPREFIX=kFakeInput -P request_table.cmake
cmake_minimum_required(VERSION 3.20)
file(READ "${IN}" text)
string(REGEX MATCHALL "<interface [^>]*>" interfaces "${text}")
list(LENGTH interfaces count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${IN}: one interface expected, found ${count}")
endif()
string(REGEX MATCH "name=\"([a-z0-9_]+)\"" ignored "${interfaces}")
set(interface_name ${CMAKE_MATCH_1})
string(REGEX MATCH "version=\"([0-9]+)\"" ignored "${interfaces}")
set(interface_version ${CMAKE_MATCH_1})
if(text MATCHES "<event ")
  message(FATAL_ERROR "${IN}: events are not handled")
endif()

set(rows "")
set(rest "${text}")
while(TRUE)
  string(FIND "${rest}" "<request " start)
  if(start LESS 0)
    break()
  endif()
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "</request>" end)
  string(FIND "${rest}" "/>" selfClosed)
  string(FIND "${rest}" ">" opened)
  if(selfClosed GREATER_EQUAL 0 AND selfClosed LESS opened)
    math(EXPR end "${selfClosed} + 2")
  else()
    math(EXPR end "${end} + 10")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} request)
  string(SUBSTRING "${rest}" ${end} -1 rest)
  string(REGEX MATCH "^<request +name=\"([a-z0-9_]+)\"" ignored "${request}")
  set(name ${CMAKE_MATCH_1})
  set(signature "")
  string(REGEX MATCH "^<request [^>]*since=\"([0-9]+)\"" ignored "${request}")
  if(CMAKE_MATCH_1)
    set(signature ${CMAKE_MATCH_1})
  endif()
  string(REGEX MATCHALL "<arg [^>]*>" arguments "${request}")
  foreach(argument IN LISTS arguments)
    string(REGEX MATCH "type=\"([a-z_]+)\"" ignored "${argument}")
    set(type ${CMAKE_MATCH_1})
    if(argument MATCHES "allow-null=\"true\"")
      string(APPEND signature "?")
    endif()
    if(type STREQUAL "int")
      string(APPEND signature "i")
    elseif(type STREQUAL "uint")
      string(APPEND signature "u")
    elseif(type STREQUAL "fixed")
      string(APPEND signature "f")
    elseif(type STREQUAL "string")
      string(APPEND signature "s")
    elseif(type STREQUAL "array")
      string(APPEND signature "a")
    elseif(type STREQUAL "fd")
      string(APPEND signature "h")
    else()
      message(FATAL_ERROR "${IN}: request ${name}: a ${type} argument needs a table")
    endif()
  endforeach()
  string(APPEND rows "    {\"${name}\", \"${signature}\"},\n")
endwhile()

string(MAKE_C_IDENTIFIER "${PREFIX}" prefix)
file(WRITE "${OUT}" "// Generated from ${interface_name}'s definition by request_table.cmake.
#pragma once

#include \"platform/kde/wayland_request_text.h\"

namespace keypress {

constexpr char ${prefix}InterfaceName[] = \"${interface_name}\";
constexpr int ${prefix}InterfaceVersion = ${interface_version};
constexpr WaylandRequestText ${prefix}Requests[] = {
${rows}};

}  // namespace keypress
")
