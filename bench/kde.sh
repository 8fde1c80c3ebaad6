#!/usr/bin/env bash
# Figures for real runs of dulvix-keypress on KDE Plasma's compositor (a
# headless KWin of the script's own, reached through its fake input), and
# what the KWin family costs the runs that do not use it.
#
#   bench/kde.sh [BUILD_DIR]    BENCH_RUNS=N sets the rounds (default 100);
#                               BENCH_LAYOUTS=de,us gives the session a keymap
#                               of those layouts (kxkbrc), the first active
#                               (default: KWin's own, us alone)
#
# 1. KDE rows: the tool installed (`cmake --install`) into a prefix whose
#    desktop entry grants it KWin's fake input, KWin started on a private
#    session bus after kbuildsycoca5, the test suite's observer focused with
#    the pointer over it: the median wall time (spawn to exit, no shell) of
#    `key return`, `key c cmd`, `paste` and `scroll 0 -3`, each once a round
#    in an order shuffled every round, the same net of the fixed 15 ms
#    pauses, and callgrind's instructions for one run (the first process's:
#    a key run forks its guardian). KWin grants an executable, and under valgrind that
#    is valgrind's tool: the script's session grants it too, for that column.
#    Beside them, in the same rounds, the KDE floor (bench/kwin_floor.cpp,
#    granted the same way): what any tool must do to post those events
#    through the fake input, each key event a round trip before its pause,
#    and nothing more (it presses fixed evdev codes; the tool reads the
#    user's keymap). Each tool row's net time is given as a ratio to the
#    floor of its shape, net of the same pauses. The tool runs with the
#    session's runtime directory, where key runs keep what they learn of the
#    keymap. The rows are taken twice: on the headless seat, which has no
#    pointer until a device with one joins it, then with the floor holding a
#    device of its own (`hold`), as a desktop with a mouse has a pointer.
#    KWin reads a granted client's whole executable as it connects, so the
#    floor is also timed padded to the tool's size, and the tool's rows are
#    given as ratios to that too.
# 2. Start-up cost: instructions of the usage path (`PASTE`) and of X runs
#    (`key return`, `scroll 0 -3` on Xvfb) for the binary of commit
#    cbde6b5 (before the KWin family) and for this binary.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${BENCH_RUNS:-100}
reference_commit=cbde6b5

for needed in kwin_wayland dbus-daemon kbuildsycoca5 Xvfb valgrind python3 git; do
  command -v "$needed" >/dev/null || {
    echo "missing $needed (Debian: kwin-wayland dbus-daemon libkf5service-bin xvfb" \
      "valgrind python3 git)" >&2
    exit 1
  }
done

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  build=$source_dir/build-bench-kde
  cmake -S "$source_dir" --preset bench -B "$build" -DKEYPRESS_PLATFORM=linux >/dev/null
  cmake --build "$build" --parallel 2 --target dulvix-keypress keypress-wayland-observer \
    keypress-kwin-floor >/dev/null
fi
observer=$build/tests/wayland/keypress-wayland-observer
floor=$build/bench/keypress-kwin-floor
[[ -x $build/dulvix-keypress && -x $observer && -x $floor ]] ||
  { echo "missing the tool, the observer or the floor in $build (build the bench preset)" >&2; exit 1; }

# The reference, built from the commit before the KWin family.
reference_source=$source_dir/build-bench-before-kde/source
reference=$source_dir/build-bench-before-kde/build
if [[ ! -x $reference/dulvix-keypress ]]; then
  rm -rf "$reference_source" && mkdir -p "$reference_source"
  git -C "$source_dir" archive "$reference_commit" | tar -x -C "$reference_source"
  cmake -S "$reference_source" --preset default -B "$reference" -DKEYPRESS_PLATFORM=linux >/dev/null
  cmake --build "$reference" --target dulvix-keypress --parallel 2 >/dev/null
fi

work=$(mktemp -d /tmp/keypress-bench-kde.XXXXXX)
cleanup() {
  exec 4>&- 5>&- 2>/dev/null || true
  for pid in ${holder:-} ${observer_pid:-} ${kwin:-} ${bus:-} ${xvfb:-}; do
    { kill "$pid" && wait "$pid"; } 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The session: the tool installed with its desktop entry, stripped as the
# packages ship it (KWin reads the whole executable of a client it grants),
# a second entry for valgrind's tool (the instructions column), the service
# cache, KWin.
cmake --install "$build" --prefix "$work/prefix" --strip >/dev/null
tool=$work/prefix/bin/dulvix-keypress
callgrind=$(ls /usr/libexec/valgrind/callgrind-*-linux 2>/dev/null | head -n 1)
sed "s|^Exec=.*|Exec=$callgrind|; s|^Name=.*|Name=callgrind|" \
  "$work/prefix/share/applications/dulvix-keypress.desktop" \
  >"$work/prefix/share/applications/bench-callgrind.desktop"
sed "s|^Exec=.*|Exec=$floor|; s|^Name=.*|Name=floor|" \
  "$work/prefix/share/applications/dulvix-keypress.desktop" \
  >"$work/prefix/share/applications/bench-floor.desktop"
# KWin reads a fake input client's whole executable as it connects (the
# file and /proc/PID/exe), so its time grows with the binary's size: the
# floor again, padded to the installed tool's size, shows that share.
padded_floor=$work/padded-floor
cp "$floor" "$padded_floor"
head -c $(($(stat -c %s "$tool") - $(stat -c %s "$floor"))) /dev/zero >>"$padded_floor"
sed "s|^Exec=.*|Exec=$padded_floor|; s|^Name=.*|Name=padded floor|" \
  "$work/prefix/share/applications/dulvix-keypress.desktop" \
  >"$work/prefix/share/applications/bench-padded-floor.desktop"
mkdir -m 700 "$work/run" "$work/config" "$work/cache" "$work/home" "$work/bin"
printf '[Windows]\nFocusStealingPreventionLevel=0\n' >"$work/config/kwinrc"
if [[ -n ${BENCH_LAYOUTS:-} ]]; then
  printf '[Layout]\nUse=true\nLayoutList=%s\n' "$BENCH_LAYOUTS" >"$work/config/kxkbrc"
fi
cp /usr/bin/kwin_wayland "$work/bin/kwin_wayland"  # without its file capability
session_env=(HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
  XDG_CACHE_HOME="$work/cache" XDG_DATA_DIRS="$work/prefix/share:/usr/share"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus")
env -i PATH="$PATH" "${session_env[@]}" dbus-daemon --session --nofork --nopidfile \
  --address="unix:path=$work/bus" >"$work/session.log" 2>&1 &
bus=$!
for _ in $(seq 100); do [[ -S $work/bus ]] && break; sleep 0.1; done
env -i PATH="$PATH" "${session_env[@]}" kbuildsycoca5 --noincremental >>"$work/session.log" 2>&1
env -i PATH="$PATH" "${session_env[@]}" "$work/bin/kwin_wayland" --virtual --no-lockscreen \
  --no-global-shortcuts --no-kactivities --socket bench-kwin --width 1024 --height 768 \
  >>"$work/session.log" 2>&1 &
kwin=$!
socket=$work/run/bench-kwin
for _ in $(seq 200); do [[ -S $socket ]] && break; sleep 0.1; done
[[ -S $socket ]] || { echo "KWin made no socket:" >&2; cat "$work/session.log" >&2; exit 1; }

# The observer's window takes the focus; the pointer rests over it.
mkfifo "$work/observer-in"
: >"$work/observer.log"
WAYLAND_DISPLAY=$socket "$observer" <"$work/observer-in" >"$work/observer.log" 2>&1 &
observer_pid=$!
exec 4>"$work/observer-in"
for _ in $(seq 100); do grep -q '^keyboard enter' "$work/observer.log" && break; sleep 0.1; done

# A virtual X display for the start-up rows.
display_pipe=$work/display
mkfifo "$display_pipe"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 800x600x24 3>"$display_pipe" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$display_pipe"

source "$here/instructions.sh"

# As a session gives it: the runtime directory is where runs take turns,
# and where key runs keep what they learn of the keymap; the session bus,
# where a key run under several layouts asks which is active.
kde_env=(-u DISPLAY WAYLAND_DISPLAY="$socket" XDG_RUNTIME_DIR="$work/run"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus")
x_env=(-u WAYLAND_DISPLAY DISPLAY=:"$number")

kwin_version=$("$work/bin/kwin_wayland" --version 2>/dev/null | awk '{print $2}')
kde_rows() {  # the rows of the tool and the floor, on the seat as it is
  local refs=() mode arguments
  for mode in key chord scroll; do
    env "${kde_env[@]}" "$floor" $mode || { echo "the floor's '$mode' failed on KWin" >&2; exit 1; }
    refs+=("$(median_instructions 5 "${kde_env[@]}" -- "$floor" $mode)")
  done
  for arguments in "key return" "key c cmd" "paste" "scroll 0 -3"; do
    # shellcheck disable=SC2086
    env "${kde_env[@]}" "$tool" $arguments || { echo "'$arguments' failed on KWin" >&2; exit 1; }
    # shellcheck disable=SC2086
    refs+=("$(median_instructions 5 "${kde_env[@]}" -- "$tool" $arguments)")
  done
  for mode in key chord scroll; do
    refs+=("$(median_instructions 5 "${kde_env[@]}" -- "$padded_floor" $mode)")
  done
  env "${kde_env[@]}" PYTHONPATH="$here" python3 - "$runs" "$tool" "$floor" "$padded_floor" \
    "${refs[@]}" <<'PY'
import sys
from spawn_timing import print_against_floors

runs, tool, floor, padded = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
rows = [  # label, argv, pauses in ms, floor row of its shape
    ("kde floor: key held 15 ms", [floor, "key"], 15, None),
    ("kde floor: chord, 3 pauses", [floor, "chord"], 45, None),
    ("kde floor: 3 wheel notches", [floor, "scroll"], 0, None),
    ("dulvix-keypress key return", [tool, "key", "return"], 15, 0),
    ("dulvix-keypress key c cmd", [tool, "key", "c", "cmd"], 15, 0),
    ("dulvix-keypress paste", [tool, "paste"], 45, 1),
    ("dulvix-keypress scroll 0 -3", [tool, "scroll", "0", "-3"], 0, 2),
    ("padded floor: key held 15 ms", [padded, "key"], 15, 0),
    ("padded floor: chord", [padded, "chord"], 45, 1),
    ("padded floor: 3 notches", [padded, "scroll"], 0, 2),
]
nets = print_against_floors(rows, sys.argv[5:], runs)
# Each tool row against the padded floor of its shape.
padded_of = {3: 7, 4: 7, 5: 8, 6: 9}
print("  the tool's rows to the padded floor's: " +
      ", ".join(f"{nets[row] / nets[padded]:.2f}x" for row, padded in padded_of.items()))
PY
}

echo "== KDE Plasma: headless KWin $kwin_version, fake input, layouts ${BENCH_LAYOUTS:-us}, a seat with no pointer ($runs rounds)"
kde_rows
# A device held by a client of its own gives the seat a pointer, as a mouse
# or touchpad does on a desktop.
mkfifo "$work/hold-in"
env "${kde_env[@]}" "$floor" hold <"$work/hold-in" >"$work/hold.out" &
holder=$!
exec 5>"$work/hold-in"
for _ in $(seq 100); do grep -q '^held' "$work/hold.out" && break; sleep 0.05; done
grep -q '^held' "$work/hold.out" || { echo "the floor could not hold a device on KWin" >&2; exit 1; }
echo "== KDE Plasma: the same seat with a pointer (a device held by another client) ($runs rounds)"
kde_rows
exec 5>&-
wait "$holder"

echo "== Start-up cost against commit $reference_commit (instructions, callgrind, median of 5)"
printf '  %-26s %14s %14s\n' run "before" "this binary"
row() {  # LABEL ENV... -- ARGUMENTS...
  local label=$1; shift
  local environment=()
  while [[ $1 != -- ]]; do environment+=("$1"); shift; done
  shift
  printf '  %-26s %14d %14d\n' "$label" \
    "$(median_instructions 5 "${environment[@]}" -- "$reference/dulvix-keypress" "$@")" \
    "$(median_instructions 5 "${environment[@]}" -- "$build/dulvix-keypress" "$@")"
}
row "usage path (PASTE)" "${x_env[@]}" -- PASTE
row "X: key return" "${x_env[@]}" -- key return
row "X: scroll 0 -3" "${x_env[@]}" -- scroll 0 -3
