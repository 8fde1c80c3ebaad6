#!/usr/bin/env bash
# Figures for real runs of dulvix-keypress on a Wayland compositor (a
# headless sway of the script's own), and what the Wayland backend costs
# the runs that do not use it.
#
#   bench/wayland.sh [BUILD_DIR]    BENCH_RUNS=N sets the rounds (default 200)
#
# 1. Wayland rows, on three seats (no device but the tool's; a keyboard but
#    no pointer; a keyboard and a pointer, given by the test suite's
#    observer): the median wall time (spawn to exit, no shell) of the Wayland
#    floor (bench/wayland_floor.cpp: a virtual keyboard, a keymap, Return
#    pressed and released 15 ms apart, a round trip) and of `key return`,
#    `paste` and `scroll 0 -3`, each once a round in an order shuffled every
#    round, so that a change of load weighs on all alike; the same net of the
#    fixed 15 ms pauses, the ratio to the floor's, and callgrind's
#    instructions for one run. Goal: `key return` and `paste` net of pauses
#    within 1.25x the floor on the two seats with a keyboard.
# 2. Start-up cost: instructions of the usage path (`PASTE`, exit 2) and of
#    X runs (`key return`, `scroll 0 -3` on Xvfb) for the X-only binary of
#    commit d0e47e4, for this binary (the Wayland client library opened only
#    in Wayland sessions), and for this binary with the library loaded at
#    start-up as linking it would (LD_PRELOAD).
# As root, sway runs as the user nobody (it refuses to run as root).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${BENCH_RUNS:-200}
reference_commit=d0e47e4

for needed in sway Xvfb valgrind python3 git; do
  command -v "$needed" >/dev/null ||
    { echo "missing $needed (Debian: sway xvfb valgrind python3 git)" >&2; exit 1; }
done

build_tool() {  # SOURCE BUILD
  # The tool alone, optimised: the `default` preset, or its flags for a
  # reference source that predates the presets.
  local preset=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
  [[ -f $1/CMakePresets.json ]] && preset=(--preset default)
  cmake -S "$1" "${preset[@]}" -B "$2" -DKEYPRESS_PLATFORM=linux >/dev/null
  cmake --build "$2" --target dulvix-keypress --parallel 2 >/dev/null
}

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  # The tool optimised as it ships, with the floor and the suite's observer.
  build=$source_dir/build-bench-wayland
  cmake -S "$source_dir" --preset bench -B "$build" -DKEYPRESS_PLATFORM=linux >/dev/null
  cmake --build "$build" --parallel 2 --target dulvix-keypress keypress-wayland-floor \
    keypress-wayland-observer >/dev/null
fi
tool=$build/dulvix-keypress
floor=$build/bench/keypress-wayland-floor
observer=$build/tests/wayland/keypress-wayland-observer
for needed in "$tool" "$floor" "$observer"; do
  [[ -x $needed ]] || { echo "missing $needed (build the tests or bench preset)" >&2; exit 1; }
done

# The X-only reference, built from the commit before the Wayland backend.
reference_source=$source_dir/build-bench-x-only/source
reference=$source_dir/build-bench-x-only/build
if [[ ! -x $reference/dulvix-keypress ]]; then
  rm -rf "$reference_source" && mkdir -p "$reference_source"
  git -C "$source_dir" archive "$reference_commit" | tar -x -C "$reference_source"
  build_tool "$reference_source" "$reference"
fi

work=$(mktemp -d /tmp/keypress-bench-wayland.XXXXXX)
cleanup() {
  [[ -n ${sway:-} ]] && kill "$sway" 2>/dev/null && wait "$sway" 2>/dev/null
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work" "$runtime"
}
trap cleanup EXIT

# A headless sway with nothing on it, in a runtime directory of its own.
# (beside the work directory, which the user nobody could not enter).
runtime=$work-runtime
mkdir -m 700 "$runtime"
: >"$runtime/config"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  chown -R nobody:nogroup "$runtime"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
(cd "$runtime" && exec "${as_user[@]}" env -i HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$runtime/config" >"$work/sway.log" 2>&1) &
sway=$!
for _ in $(seq 100); do
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' | head -n 1)
  [[ -n $socket ]] && break
  sleep 0.1
done
[[ -n ${socket:-} ]] || { echo "sway made no socket:" >&2; cat "$work/sway.log" >&2; exit 1; }

# A virtual X display for the X rows.
display_pipe=$work/display
mkfifo "$display_pipe"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 800x600x24 3>"$display_pipe" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$display_pipe"

source "$here/instructions.sh"

# As a session gives it: the runtime directory is where runs take turns.
wayland_env=(-u DISPLAY WAYLAND_DISPLAY="$socket" XDG_RUNTIME_DIR="$runtime")
x_env=(-u WAYLAND_DISPLAY DISPLAY=:"$number")

# The floors and the three commands, $runs shuffled rounds; prints one row
# each: median, median net of pauses, ratio to the floor's net, then the
# goal's verdict for `key return` and `paste`.
wayland_rows() {
  for arguments in "key return" "paste" "scroll 0 -3"; do
    # shellcheck disable=SC2086
    env "${wayland_env[@]}" "$tool" $arguments ||
      { echo "'$arguments' failed on sway" >&2; exit 1; }
  done
  env "${wayland_env[@]}" "$floor" || { echo "the floor failed on sway" >&2; exit 1; }
  local refs=()
  refs+=("$(instructions "${wayland_env[@]}" -- "$floor")")
  refs+=("$(instructions "${wayland_env[@]}" -- "$floor" confirmed)")
  refs+=("$(instructions "${wayland_env[@]}" -- "$floor" confirmed seat-keymap)")
  for arguments in "key return" "paste" "scroll 0 -3"; do
    # shellcheck disable=SC2086
    refs+=("$(instructions "${wayland_env[@]}" -- "$tool" $arguments)")
  done
  env "${wayland_env[@]}" PYTHONPATH="$here" python3 - "$runs" "$floor" "$tool" "${refs[@]}" <<'PY'
import sys
from spawn_timing import median, time_rounds

runs, floor, tool = int(sys.argv[1]), sys.argv[2], sys.argv[3]
refs = sys.argv[4:]
rows = [  # label, argv, pauses in ms
    ("wayland floor (Return)", [floor], 15),
    ("wayland floor, press confirmed", [floor, "confirmed"], 15),
    ("floor, confirmed, seat's keymap", [floor, "confirmed", "seat-keymap"], 15),
    ("dulvix-keypress key return", [tool, "key", "return"], 15),
    ("dulvix-keypress paste", [tool, "paste"], 45),
    ("dulvix-keypress scroll 0 -3", [tool, "scroll", "0", "-3"], 0),
]

times = time_rounds([argv for _, argv, _ in rows], runs)
print(f"  {'command':<30} {'median':>10} {'net of pauses':>14} {'x floor':>8} "
      f"{'x confirmed':>11} {'instructions':>13}")
floors = [median(times[i]) - rows[i][2] for i in (0, 1)]
ratios = [{}, {}]
for i, (label, _, pauses) in enumerate(rows):
    m = median(times[i])
    net = m - pauses
    cells = []
    for f, floor_net in enumerate(floors):
        cells.append(f"{net / floor_net:.2f}x" if pauses else "-")
        if label.endswith(("key return", "paste")):
            ratios[f][label.split(" ", 1)[1]] = net / floor_net
    print(f"  {label:<30} {m:7.3f} ms {net:11.3f} ms {cells[0]:>8} {cells[1]:>11} "
          f"{int(refs[i]):>13}")
seat_floor = median(times[2]) - rows[2][2]
ratios.append({label.split(" ", 1)[1]: (median(times[i]) - pauses) / seat_floor
               for i, (label, _, pauses) in enumerate(rows)
               if label.endswith(("key return", "paste"))})
for name, found in (("the floor", ratios[0]), ("the floor with its press confirmed", ratios[1]),
                    ("the confirmed floor passing the seat's keymap on", ratios[2])):
    verdict = "PASS" if all(r <= 1.25 for r in found.values()) else "FAIL"
    print(f"  goal: key return and paste net of pauses <= 1.25x {name}: " +
          ", ".join(f"{r:.2f}x" for r in found.values()) + " " + verdict)
PY
}

# The suite's observer gives the seat a keyboard and a pointer of its own,
# as a desktop's; `drop-pointer` takes the pointer away (a laptop with no
# mouse).
observer_says() {  # COMMAND ANSWER
  local before
  before=$(wc -l <"$work/observer.log")
  echo "$1" >&4
  for _ in $(seq 100); do
    tail -n +"$((before + 1))" "$work/observer.log" | grep -qx "$2" && return 0
    sleep 0.1
  done
  echo "the observer did not answer $1:" >&2; cat "$work/observer.log" >&2; exit 1
}

echo "== Wayland: headless sway $(sway --version | awk '{print $NF}'), a seat with no devices but the tool's ($runs rounds)"
wayland_rows
mkfifo "$work/observer-in"
WAYLAND_DISPLAY=$socket "$observer" <"$work/observer-in" >"$work/observer.log" 2>&1 &
observer_pid=$!
exec 4>"$work/observer-in"
observer_says devices devices
for _ in $(seq 50); do grep -q '^ready' "$work/observer.log" && break; sleep 0.1; done
observer_says drop-pointer dropped
echo "== Wayland: the same seat with a keyboard but no pointer"
wayland_rows
observer_says devices devices
echo "== Wayland: the same seat with a keyboard and a pointer"
wayland_rows
exec 4>&-
kill "$observer_pid" 2>/dev/null; wait "$observer_pid" 2>/dev/null || true

echo "== Start-up cost of the Wayland backend (instructions, callgrind)"
printf '  %-26s %14s %14s %14s\n' run "X only" "this binary" "library linked"
preload=(LD_PRELOAD=libwayland-client.so.0)
row() {  # LABEL ENV... -- ARGUMENTS...
  local label=$1; shift
  local environment=()
  while [[ $1 != -- ]]; do environment+=("$1"); shift; done
  shift
  local before now linked
  before=$(instructions "${environment[@]}" -- "$reference/dulvix-keypress" "$@")
  now=$(instructions "${environment[@]}" -- "$tool" "$@")
  linked=$(instructions "${environment[@]}" "${preload[@]}" -- "$tool" "$@")
  printf '  %-26s %14d %14d %14d\n' "$label" "$before" "$now" "$linked"
}
true_refs=$(instructions -- /bin/true)
true_linked=$(instructions "${preload[@]}" -- /bin/true)
printf '  %-26s %14d %14d %14d\n' "/bin/true" "$true_refs" "$true_refs" "$true_linked"
row "usage path (PASTE)" "${x_env[@]}" -- PASTE
row "X: key return" "${x_env[@]}" -- key return
row "X: scroll 0 -3" "${x_env[@]}" -- scroll 0 -3

echo "== Loaded libraries at start-up (ldd)"
echo "  $(ldd "$tool" | awk '{print $1}' | xargs -n1 basename | xargs)"
