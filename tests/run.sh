#!/usr/bin/env bash
# Builds the tool and its test suite with warnings as errors and runs the
# whole suite. Installs what a fresh Debian machine lacks first (as root; as
# anyone else it says what to install).
#
#   tests/run.sh              g++, optimised build, in build-tests/
#                             (the `tests` preset of CMakePresets.json)
#   tests/run.sh --sanitize   clang, AddressSanitizer and UndefinedBehavior-
#                             Sanitizer, in build-sanitize/ (`sanitize`)
#   tests/run.sh [--sanitize] -L unit
#                             any further arguments go to ctest: here the
#                             in-process tests alone (labels: unit, process,
#                             packaging, memcheck, x11, wayland, kde,
#                             gnome)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=plain
if [[ ${1:-} == --sanitize ]]; then
  mode=--sanitize
  shift
fi
case $mode in
  plain)      preset=tests ;;
  --sanitize) preset=sanitize ;;
esac

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v make >/dev/null || missing+=(make)
command -v g++ >/dev/null || missing+=(g++)
command -v readelf >/dev/null || missing+=(binutils)
[[ -e /usr/include/gtest/gtest.h ]] || missing+=(libgtest-dev)
# The manual page is linted and rendered with mandoc; the completions are
# tried in bash (with bash-completion), zsh and fish.
command -v mandoc >/dev/null || missing+=(mandoc)
[[ -e /usr/share/bash-completion/bash_completion ]] || missing+=(bash-completion)
command -v zsh >/dev/null || missing+=(zsh)
command -v fish >/dev/null || missing+=(fish)
# The plain build runs the process-level tests once more under memcheck.
if [[ $mode == plain ]]; then
  command -v valgrind >/dev/null || missing+=(valgrind)
fi
# The X backend and its end-to-end tests: XCB with XTEST to post, RECORD to
# watch, and a virtual X server to run against.
command -v Xvfb >/dev/null || missing+=(xvfb)
[[ -e /usr/include/xcb/xcb.h ]] || missing+=(libxcb1-dev)
[[ -e /usr/include/xcb/xtest.h ]] || missing+=(libxcb-xtest0-dev)
[[ -e /usr/include/xcb/xkb.h ]] || missing+=(libxcb-xkb-dev)
[[ -e /usr/include/xcb/xinput.h ]] || missing+=(libxcb-xinput-dev)
[[ -e /usr/include/xcb/record.h ]] || missing+=(libxcb-record0-dev)
# Keymaps put on the test display, and a real toolkit client (Tk's wish) with
# a clipboard reader.
command -v setxkbmap >/dev/null || missing+=(x11-xkb-utils)
[[ -d /usr/share/X11/xkb/symbols ]] || missing+=(xkb-data)
command -v wish >/dev/null || missing+=(tk)
command -v xsel >/dev/null || missing+=(xsel)
# The Wayland backend builds against the client library's headers; its
# end-to-end tests run headless sway (which offers the virtual keyboard and
# pointer) and weston (which does not), with an observer client of the
# suite's own built from the protocol definitions and libxkbcommon.
[[ -e /usr/include/wayland-client-protocol.h ]] || missing+=(libwayland-dev)
command -v wayland-scanner >/dev/null || missing+=(libwayland-bin)
[[ -e /usr/include/xkbcommon/xkbcommon.h ]] || missing+=(libxkbcommon-dev)
[[ -e /usr/share/wayland-protocols/stable/xdg-shell/xdg-shell.xml ]] ||
  missing+=(wayland-protocols)
command -v sway >/dev/null || missing+=(sway)
command -v weston >/dev/null || missing+=(weston)
# KDE Plasma's compositor, reached through its fake input: the tests run
# headless KWin on a private session bus, granted by the installed desktop
# entry once kbuildsycoca5 has rebuilt the service cache; the packaging test
# validates that entry.
command -v kwin_wayland >/dev/null || missing+=(kwin-wayland)
command -v dbus-daemon >/dev/null || missing+=(dbus-daemon)
command -v kbuildsycoca5 >/dev/null || missing+=(libkf5service-bin)
command -v desktop-file-validate >/dev/null || missing+=(desktop-file-utils)
# The GNOME backend's end-to-end tests run headless mutter on a private
# session bus (dbus-daemon), with a remote-desktop session of the fixture's
# own made through sd-bus.
command -v mutter >/dev/null || missing+=(mutter)
[[ -e /usr/include/systemd/sd-bus.h ]] || missing+=(libsystemd-dev)
# A GTK 3 entry that the paste must fill (Python's GTK bindings).
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0")' 2>/dev/null ||
  missing+=(python3-gi gir1.2-gtk-3.0)
if [[ $mode == --sanitize ]]; then
  command -v clang++ >/dev/null || missing+=(clang)
  # clang's sanitizer runtimes live in their own package on Debian.
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan*" >/dev/null ||
    missing+=(libclang-rt-dev)
fi
source tests/install_missing.sh
install_missing "${missing[@]}"

# The presets need CMake 3.22 (Debian 12 has 3.25).
cmake --preset "$preset"
cmake --build --preset "$preset" --parallel "$(nproc)"
ctest --preset "$preset" --parallel "$(nproc)" "$@"
