#!/usr/bin/env bash
# Builds the tool and its test suite with warnings as errors and runs the
# whole suite. Installs what a fresh Debian machine lacks first (as root, or
# through sudo where it asks for no password; anyone else is told what to
# install). Where the distribution cannot install a package (another name,
# another release), the suites that need it are skipped, each with one line
# saying why; a package the build itself needs stops the run. The run ends
# with one line per suite that was skipped and its reason, and ctest's
# status.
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

# need KIND PACKAGE...: the packages are missing, and KIND says what lacks
# them where the distribution cannot install them (another name, another
# release): `build`, the build itself, which then stops; `self`, tests that
# then say they are skipped; otherwise the labels of the suites that are
# then skipped, with one line saying why.
missing=()
declare -A kind_of=()
need() {
  local kind=$1 package
  shift
  for package; do
    missing+=("$package")
    kind_of[$package]=$kind
  done
}
command -v cmake >/dev/null || need build cmake
command -v make >/dev/null || need build make
command -v g++ >/dev/null || need build g++
command -v readelf >/dev/null || need build binutils
[[ -e /usr/include/gtest/gtest.h ]] || need build libgtest-dev
# The manual page is linted and rendered with mandoc; the completions are
# tried in bash (with bash-completion), zsh and fish.
command -v mandoc >/dev/null || need self mandoc
[[ -e /usr/share/bash-completion/bash_completion ]] || need self bash-completion
command -v zsh >/dev/null || need self zsh
command -v fish >/dev/null || need self fish
# The plain build runs the process-level tests once more under memcheck.
if [[ $mode == plain ]]; then
  command -v valgrind >/dev/null || need memcheck valgrind
fi
# The X backend and its end-to-end tests: XCB with XTEST to post, RECORD to
# watch, and a virtual X server to run against.
command -v Xvfb >/dev/null || need x11 xvfb
command -v pkg-config >/dev/null || need build pkg-config
[[ -e /usr/include/xcb/xcb.h ]] || need build libxcb1-dev
[[ -e /usr/include/xcb/xtest.h ]] || need build libxcb-xtest0-dev
[[ -e /usr/include/xcb/xkb.h ]] || need build libxcb-xkb-dev
[[ -e /usr/include/xcb/xinput.h ]] || need build libxcb-xinput-dev
[[ -e /usr/include/xcb/record.h ]] || need x11 libxcb-record0-dev
# Keymaps put on the test display, and a real toolkit client (Tk's wish) with
# a clipboard reader.
command -v setxkbmap >/dev/null || need x11 x11-xkb-utils
[[ -d /usr/share/X11/xkb/symbols ]] || need x11 xkb-data
command -v wish >/dev/null || need self tk
command -v xsel >/dev/null || need self xsel
# The Wayland backend builds against the client library's headers; its
# end-to-end tests run headless sway (which offers the virtual keyboard and
# pointer) and weston (which does not), with an observer client of the
# suite's own built from the protocol definitions and libxkbcommon.
[[ -e /usr/include/wayland-client-protocol.h ]] || need build libwayland-dev
command -v wayland-scanner >/dev/null || need build libwayland-bin
[[ -e /usr/include/xkbcommon/xkbcommon.h ]] || need "x11 wayland kde gnome" libxkbcommon-dev
[[ -e /usr/share/wayland-protocols/stable/xdg-shell/xdg-shell.xml ]] ||
  need "wayland kde gnome" wayland-protocols
command -v sway >/dev/null || need wayland sway
command -v weston >/dev/null || need wayland weston
# KDE Plasma's compositor, reached through its fake input: the tests run
# headless KWin on a private session bus, granted by the installed desktop
# entry once kbuildsycoca5 has rebuilt the service cache; the packaging test
# validates that entry.
command -v kwin_wayland >/dev/null || need kde kwin-wayland
command -v dbus-daemon >/dev/null || need "kde gnome" dbus-daemon
command -v kbuildsycoca5 >/dev/null || need kde libkf5service-bin
# The layout changed mid-suite is told to KWin over the bus (dbus-send).
command -v dbus-send >/dev/null || need kde dbus-bin
command -v desktop-file-validate >/dev/null || need self desktop-file-utils
# The GNOME backend's end-to-end tests run headless mutter on a private
# session bus (dbus-daemon), with a remote-desktop session of the fixture's
# own made through sd-bus.
command -v mutter >/dev/null || need gnome mutter
[[ -e /usr/include/systemd/sd-bus.h ]] || need gnome libsystemd-dev
# A GTK 3 entry that the paste must fill (Python's GTK bindings).
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0")' 2>/dev/null ||
  need self python3-gi gir1.2-gtk-3.0
if [[ $mode == --sanitize ]]; then
  command -v clang++ >/dev/null || need build clang
  # clang's sanitizer runtimes live in their own package on Debian.
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan*" >/dev/null ||
    need build libclang-rt-dev
fi
# The packaging tests build the Debian package (dpkg-shlibdeps), check it
# with lintian and, from the same rules, build an RPM; the hosted workflows
# are parsed as YAML.
command -v dpkg-shlibdeps >/dev/null || need self dpkg-dev
command -v file >/dev/null || need self file
command -v lintian >/dev/null || need self lintian
command -v rpmbuild >/dev/null || need self rpm
/usr/bin/python3 -c 'import yaml' 2>/dev/null || need self python3-yaml
source tests/install_missing.sh
install_available "${missing[@]}"

declare -A skipped_for=()
for package in "${not_installed[@]}"; do
  case ${kind_of[$package]} in
    build)
      echo "tests/run.sh: $package cannot be installed here, and the build needs it" >&2
      exit 1 ;;
    self)
      echo "tests/run.sh: $package cannot be installed here; the tests that need it say they are skipped" ;;
    *)
      for label in ${kind_of[$package]}; do
        skipped_for[$label]+="${skipped_for[$label]:+, }$package"
      done ;;
  esac
done
skip=()
skipped_labels=()
for label in "${!skipped_for[@]}"; do
  skipped_labels+=("the $label tests: ${skipped_for[$label]} cannot be installed here")
  echo "tests/run.sh: the $label tests are skipped: ${skipped_for[$label]} cannot be installed here"
  skip+=("$label")
done
exclude=()
if ((${#skip[@]} > 0)); then
  exclude=(-LE "^($(IFS='|'; echo "${skip[*]}"))\$")
fi

# The presets need CMake 3.22 (Debian 12 has 3.25).
cmake --preset "$preset"
cmake --build --preset "$preset" --parallel "$(nproc)"
# ctest says why a test was skipped only with -V; its JUnit report keeps
# each test's output, from which the run ends with one line per skipped
# suite and its reason. The status is ctest's.
report="$PWD/build-$preset/skipped-tests-report.xml"
rm -f "$report"
status=0
ctest --preset "$preset" --parallel "$(nproc)" --output-junit "$report" \
  "${exclude[@]}" "$@" || status=$?
if [[ -f $report ]]; then
  awk -v prefix='tests/run.sh: ' -f tests/skipped_tests.awk "$report"
fi
for line in "${skipped_labels[@]}"; do
  echo "tests/run.sh: skipped $line"
done
exit "$status"
