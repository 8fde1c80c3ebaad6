# The GNOME floor client (bench/gnome_floor.cpp), built with the suite or
# when benches are asked for, where sd-bus's headers and library are found
# (libsystemd-dev). It links libsystemd the usual way; the tool opens it
# with dlopen, which bench/gnome.sh measures against this floor.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(GNOME_FLOOR_SYSTEMD IMPORTED_TARGET libsystemd)
endif()
if(NOT GNOME_FLOOR_SYSTEMD_FOUND)
  message(STATUS "GNOME floor: not built (needs libsystemd-dev and pkg-config)")
  return()
endif()
add_executable(keypress-gnome-floor ${PROJECT_SOURCE_DIR}/bench/gnome_floor.cpp)
target_link_libraries(keypress-gnome-floor PRIVATE PkgConfig::GNOME_FLOOR_SYSTEMD)
set_target_properties(keypress-gnome-floor PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
