# The GNOME floor client (bench/gnome_floor.cpp), built with the suite or
# when benches are asked for, where sd-bus's headers and library are found
# (libsystemd-dev). It links libsystemd the usual way; the tool opens it
# with dlopen, which bench/gnome.sh measures against this floor.
find_path(GNOME_FLOOR_INCLUDE_DIR systemd/sd-bus.h)
find_library(GNOME_FLOOR_SYSTEMD_LIBRARY systemd)
if(NOT GNOME_FLOOR_INCLUDE_DIR OR NOT GNOME_FLOOR_SYSTEMD_LIBRARY)
  message(STATUS "GNOME floor: not built (needs libsystemd-dev)")
  return()
endif()
add_executable(keypress-gnome-floor ${PROJECT_SOURCE_DIR}/bench/gnome_floor.cpp)
target_include_directories(keypress-gnome-floor SYSTEM PRIVATE ${GNOME_FLOOR_INCLUDE_DIR})
target_link_libraries(keypress-gnome-floor PRIVATE ${GNOME_FLOOR_SYSTEMD_LIBRARY})
set_target_properties(keypress-gnome-floor PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
