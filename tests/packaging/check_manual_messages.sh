#!/bin/sh
# Every line the tool writes to standard error stands in the manual page,
# byte for byte and on a line of its own, followed by the exit status that
# goes with it. The lines and statuses come from the tool itself: the
# shipped binary for the usage text, the binary on the recording stand-in
# (which can refuse and fail on request) for the rest. The page is read as
# mandoc renders it.
#
#   check_manual_messages.sh <page> <dulvix-keypress> <keypress-recorded>
#
# Exits 77 (skipped) where mandoc is missing.
set -u
page=$1
tool=$2
recorded=$3
command -v mandoc >/dev/null 2>&1 || { echo "skipped: mandoc is not installed"; exit 77; }

backspace=$(printf '\b')
# Wide enough that no line is folded; no overstrike, no indentation.
rendered=$(mandoc -T ascii -O width=300 "$page" | sed -e "s/.$backspace//g" -e 's/^ *//')

failures=0
checked=0

# documented LINE STATUS: LINE stands on a line of its own, and the first
# "Status N" after it gives STATUS.
documented() {
  checked=$((checked + 1))
  page_status=$(printf '%s\n' "$rendered" | awk -v line="$1" '
    found && /^Status [0-9]/ { print substr($2, 1, 1); exit }
    $0 == line { found = 1 }')
  if [ -z "$page_status" ]; then
    echo "FAIL: not in the page (or with no status after it): [$1]" >&2
    failures=$((failures + 1))
  elif [ "$page_status" != "$2" ]; then
    echo "FAIL: the page gives [$1] status $page_status, the tool $2" >&2
    failures=$((failures + 1))
  fi
}

# says [NAME=VALUE...] COMMAND ARG...: runs COMMAND; sets `said` to its
# standard error and `status` to its exit status.
says() {
  said=$(env "$@" 2>&1 >/dev/null)
  status=$?
}

said=$("$tool" 2>&1 >/dev/null)
documented "$said" $?

says KEYPRESS_RECORDING_PERMISSION=denied "$recorded" paste
documented "$said" "$status"
says "$recorded" scroll 1.5 0
documented "$said" "$status"
says KEYPRESS_RECORDING_FAIL_EVENTS=0x1 "$recorded" paste
documented "$said" "$status"
says KEYPRESS_RECORDING_FAIL_EVENTS=0x1 "$recorded" key a
documented "$said" "$status"
says KEYPRESS_RECORDING_FAIL_EVENTS=0x1 "$recorded" scroll 0 0
documented "$said" "$status"

# The unknown name is repeated as given; the page shows where it goes.
says "$recorded" key ']'
case $said in
  'unknown key: ]') documented "unknown key: name" "$status" ;;
  *) echo "FAIL: unexpected message for an unknown key: [$said]" >&2
     failures=$((failures + 1)) ;;
esac

# The refusals of both platforms: the binaries built here write only some.
documented "macOS Accessibility permission is not active" 1
documented "cannot post events: no display (neither WAYLAND_DISPLAY nor DISPLAY is set)" 1
documented "cannot post events: the X display named by DISPLAY cannot be reached" 1
documented "cannot post events: the X display offers no XTEST extension" 1
documented "cannot post events: the X client library (libxcb.so.1) cannot be loaded" 1
documented "cannot post events: the X client library's XTEST extension (libxcb-xtest.so.0) cannot be loaded" 1
documented "cannot post events: the X client library's XInput extension (libxcb-xinput.so.0) cannot be loaded" 1
documented "cannot post events: the X client library's XKB extension (libxcb-xkb.so.1) cannot be loaded" 1
documented "cannot post events: this build has no event services" 1
documented "cannot post events: the X display stopped answering" 1
documented "cannot post events: the X display closed the connection" 1
documented "cannot post events: another run kept the X display busy for 2 seconds" 1
documented "cannot post events: this Wayland compositor offers neither a virtual keyboard nor a virtual pointer" 1
documented "cannot post events: this Wayland compositor offers no virtual keyboard" 1
documented "cannot post events: this Wayland compositor offers no virtual pointer" 1
documented "cannot post events: this Wayland compositor offers no seat" 1
documented "cannot post events: the Wayland display named by WAYLAND_DISPLAY cannot be reached" 1
documented "cannot post events: the Wayland client library (libwayland-client.so.0) cannot be loaded" 1
documented "cannot post events: the Wayland compositor refused the virtual keyboard or pointer" 1
documented "cannot post events: this build cannot post to Wayland compositors (unset WAYLAND_DISPLAY to post to X windows)" 1
documented "cannot post events: the Wayland compositor stopped answering" 1
documented "cannot post events: the connection to the Wayland compositor was lost" 1
documented "cannot post events: the Wayland compositor sent an unusable keymap (a pipe, not a file)" 1
documented "cannot post events: the Wayland compositor sent an unusable keymap (a device, not a file)" 1
documented "cannot post events: the Wayland compositor sent an unusable keymap (a socket, not a file)" 1
documented "cannot post events: the Wayland compositor sent an unusable keymap (not a file)" 1
documented "cannot post events: the Wayland compositor sent an unusable keymap (empty)" 1
documented "cannot post events: the Wayland compositor sent an unusable keymap (larger than 1 MiB)" 1
documented "cannot post events: the Wayland compositor sent an unusable keymap (shorter than its announced size)" 1
documented "cannot post events: the Wayland compositor sent an unusable keymap (it cannot be read)" 1
documented "cannot post events: the Wayland compositor sent an unusable keymap (it could not be read in time)" 1
documented "cannot post events: the Wayland compositor sent an unusable keymap (not an XKB keymap)" 1
documented "cannot post events: another run kept the Wayland compositor busy for 2 seconds" 1
documented "cannot post events: another run kept KWin busy for 2 seconds" 1
documented "cannot post events: another run kept GNOME busy for 2 seconds" 1
documented "cannot post events: XDG_RUNTIME_DIR is not set, and runs on a Wayland display take their turns there" 1
documented "cannot post events: the turn file in XDG_RUNTIME_DIR cannot be used" 1
documented "cannot post events: XDG_RUNTIME_DIR is not an absolute path" 1
documented "cannot post events: XDG_RUNTIME_DIR is not a directory" 1
documented "cannot post events: XDG_RUNTIME_DIR is a directory of another user's" 1
documented "cannot post events: XDG_RUNTIME_DIR can be written to by other users" 1
documented "cannot post events: too many open files" 1
documented "cannot post events: no guardian could be started (too many open files)" 1
documented "cannot post events: no guardian could be started (no more processes allowed)" 1
documented "cannot post events: no guardian could be started (not enough memory)" 1
documented "cannot post events: no guardian could be started" 1

echo "$checked messages, $failures failed"
[ "$failures" -eq 0 ]
