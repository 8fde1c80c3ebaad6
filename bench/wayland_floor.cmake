# The Wayland floor client (bench/wayland_floor.cpp), built with the suite or
# when benches are asked for (-DKEYPRESS_BENCH=ON), where the client library,
# its headers and wayland-scanner are found. It links libwayland-client the
# usual way: a client that loads the library pays what the dynamic loader
# does for a linked one, and the tool's own dlopen is part of what the bench
# measures against this floor.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(WAYLAND_FLOOR_CLIENT IMPORTED_TARGET wayland-client)
endif()
if(NOT WAYLAND_FLOOR_CLIENT_FOUND OR NOT KEYPRESS_WAYLAND_SCANNER_PROGRAM)
  message(STATUS "Wayland floor: not built (needs libwayland-dev, libwayland-bin and pkg-config)")
  return()
endif()
set(WAYLAND_FLOOR_SCANNER ${KEYPRESS_WAYLAND_SCANNER_PROGRAM})
enable_language(C)
set(floor_protocol_dir ${PROJECT_BINARY_DIR}/bench/wayland-floor-protocols)
file(MAKE_DIRECTORY ${floor_protocol_dir})
set(floor_xml ${PROJECT_SOURCE_DIR}/src/platform/wayland/protocols/virtual-keyboard-unstable-v1.xml)
add_custom_command(
  OUTPUT ${floor_protocol_dir}/virtual-keyboard-unstable-v1-client.h
         ${floor_protocol_dir}/virtual-keyboard-unstable-v1-protocol.c
  COMMAND ${WAYLAND_FLOOR_SCANNER} client-header ${floor_xml}
          ${floor_protocol_dir}/virtual-keyboard-unstable-v1-client.h
  COMMAND ${WAYLAND_FLOOR_SCANNER} private-code ${floor_xml}
          ${floor_protocol_dir}/virtual-keyboard-unstable-v1-protocol.c
  DEPENDS ${floor_xml} VERBATIM)
add_executable(keypress-wayland-floor
  ${PROJECT_SOURCE_DIR}/bench/wayland_floor.cpp
  ${floor_protocol_dir}/virtual-keyboard-unstable-v1-client.h
  ${floor_protocol_dir}/virtual-keyboard-unstable-v1-protocol.c
  ${PROJECT_SOURCE_DIR}/src/platform/wayland/virtual_keyboard_keymap.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/linux/linux_keys.cpp)
target_include_directories(keypress-wayland-floor PRIVATE
  ${PROJECT_SOURCE_DIR}/src ${floor_protocol_dir})
target_link_libraries(keypress-wayland-floor PRIVATE PkgConfig::WAYLAND_FLOOR_CLIENT)
set_target_properties(keypress-wayland-floor PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)

# The KDE floor client (bench/kwin_floor.cpp): the same, through KWin's fake
# input.
set(kwin_floor_xml ${PROJECT_SOURCE_DIR}/src/platform/kde/protocols/kde-fake-input.xml)
add_custom_command(
  OUTPUT ${floor_protocol_dir}/kde-fake-input-client.h
         ${floor_protocol_dir}/kde-fake-input-protocol.c
  COMMAND ${WAYLAND_FLOOR_SCANNER} client-header ${kwin_floor_xml}
          ${floor_protocol_dir}/kde-fake-input-client.h
  COMMAND ${WAYLAND_FLOOR_SCANNER} private-code ${kwin_floor_xml}
          ${floor_protocol_dir}/kde-fake-input-protocol.c
  DEPENDS ${kwin_floor_xml} VERBATIM)
add_executable(keypress-kwin-floor
  ${PROJECT_SOURCE_DIR}/bench/kwin_floor.cpp
  ${floor_protocol_dir}/kde-fake-input-client.h
  ${floor_protocol_dir}/kde-fake-input-protocol.c)
target_include_directories(keypress-kwin-floor PRIVATE ${floor_protocol_dir})
target_link_libraries(keypress-kwin-floor PRIVATE PkgConfig::WAYLAND_FLOOR_CLIENT)
set_target_properties(keypress-kwin-floor PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
