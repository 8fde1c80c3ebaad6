#!/usr/bin/env bash
# Figures for real runs of dulvix-keypress on GNOME (a headless mutter of
# the script's own, on a private session bus), and what the GNOME backend
# costs the runs that do not use it.
#
#   bench/gnome.sh [BUILD_DIR]    BENCH_RUNS=N sets the rounds (default 100)
#
# 1. GNOME rows: the median wall time (spawn to exit, no shell) of `key
#    return`, `paste` and `scroll 0 -3`, each once a round in an order
#    shuffled every round, so that a change of load weighs on all alike; the
#    same net of the fixed 15 ms pauses; callgrind's instructions for one run
#    (the tool's own process: mutter's work is not counted). The seat has no
#    device but the run's own, as on a headless machine. Beside them, in the
#    same rounds, the GNOME floor (bench/gnome_floor.cpp): what any tool must
#    do to make the same calls (a session created and started, each event a
#    call that mutter answers, the session stopped), pressing fixed evdev key
#    codes; each tool row's net time is given as a ratio to the floor of its
#    shape. Then the scroll cap: `scroll 0 -10000` (10000 wheel steps)
#    against `scroll 0 -3`, in turn, BENCH_CAP_RUNS rounds (default 10) a
#    second apart, the median of each and their ratio.
# 2. What opening the D-Bus library costs a run that reaches GNOME:
#    instructions of /bin/true with libsystemd.so.0 loaded at start-up
#    (LD_PRELOAD), against /bin/true.
# 3. Start-up cost: instructions of the usage path (`PASTE`, exit 64) and
#    of X runs (`key return`, `scroll 0 -3` on Xvfb) for the binary of the
#    commit before the GNOME backend and for this one.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${BENCH_RUNS:-100}
reference_commit=cbde6b5

for needed in mutter dbus-daemon Xvfb valgrind python3 git; do
  command -v "$needed" >/dev/null ||
    { echo "missing $needed (Debian: mutter dbus-daemon xvfb valgrind python3 git)" >&2; exit 1; }
done

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  build=$source_dir/build-bench-gnome
  cmake -S "$source_dir" --preset default -B "$build" -DKEYPRESS_PLATFORM=linux \
    -DKEYPRESS_BENCH=ON >/dev/null
  cmake --build "$build" --parallel 2 --target dulvix-keypress keypress-gnome-floor >/dev/null
fi
tool=$build/dulvix-keypress
floor=$build/bench/keypress-gnome-floor
for binary in "$tool" "$floor"; do
  [[ -x $binary ]] || { echo "missing $binary (the floor needs libsystemd-dev)" >&2; exit 1; }
done

# The reference: the commit before the GNOME backend, built the same way.
reference_source=$source_dir/build-bench-before-gnome/source
reference=$source_dir/build-bench-before-gnome/build
if [[ ! -x $reference/dulvix-keypress ]]; then
  rm -rf "$reference_source" && mkdir -p "$reference_source"
  git -C "$source_dir" archive "$reference_commit" | tar -x -C "$reference_source"
  cmake -S "$reference_source" --preset default -B "$reference" -DKEYPRESS_PLATFORM=linux >/dev/null
  cmake --build "$reference" --parallel 2 --target dulvix-keypress >/dev/null
fi

work=$(mktemp -d /tmp/keypress-bench-gnome.XXXXXX)
cleanup() {
  for pid in ${mutter:-} ${bus:-} ${xvfb:-}; do
    { kill "$pid" && wait "$pid"; } 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A private session bus, and a headless mutter on it.
address=unix:path=$work/bus
session=(env -i HOME="$work" XDG_RUNTIME_DIR="$work" DBUS_SESSION_BUS_ADDRESS="$address"
         GSETTINGS_BACKEND=memory)
"${session[@]}" dbus-daemon --session --nofork --nopidfile --address="$address" \
  >"$work/bus.log" 2>&1 &
bus=$!
for _ in $(seq 100); do [[ -S $work/bus ]] && break; sleep 0.05; done
"${session[@]}" mutter --headless --wayland --no-x11 --virtual-monitor 1024x768 \
  --wayland-display wayland-gnome >"$work/mutter.log" 2>&1 &
mutter=$!
# As a session gives it: the runtime directory is where runs take turns.
gnome_env=(-u DISPLAY XDG_RUNTIME_DIR="$work" WAYLAND_DISPLAY="$work/wayland-gnome"
           DBUS_SESSION_BUS_ADDRESS="$address")
for _ in $(seq 100); do
  env "${gnome_env[@]}" "$tool" scroll 0 0 >/dev/null 2>&1 && break
  sleep 0.1
done
env "${gnome_env[@]}" "$tool" scroll 0 0 ||
  { echo "mutter is not ready:" >&2; cat "$work/mutter.log" >&2; exit 1; }

# A virtual X display for the start-up rows.
display_pipe=$work/display
mkfifo "$display_pipe"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 800x600x24 3>"$display_pipe" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$display_pipe"
x_env=(-u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS DISPLAY=:"$number")

source "$here/instructions.sh"
instructions3() { median_instructions 3 "$@"; }

echo "== GNOME: headless mutter $(mutter --version | awk '{print $2}'), a seat with no device but the tool's ($runs rounds)"
refs=()
for mode in key chord scroll; do
  env "${gnome_env[@]}" "$floor" $mode || { echo "the floor's '$mode' failed on mutter" >&2; exit 1; }
  refs+=("$(instructions3 "${gnome_env[@]}" -- "$floor" $mode)")
done
for arguments in "key return" "paste" "scroll 0 -3"; do
  # shellcheck disable=SC2086
  refs+=("$(instructions3 "${gnome_env[@]}" -- "$tool" $arguments)")
done
env "${gnome_env[@]}" PYTHONPATH="$here" python3 - "$runs" "$tool" "$floor" "${refs[@]}" <<'PY'
import sys
from spawn_timing import print_against_floors

runs, tool, floor = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rows = [  # label, argv, pauses in ms, floor row of its shape
    ("gnome floor: key held 15 ms", [floor, "key"], 15, None),
    ("gnome floor: chord, 3 pauses", [floor, "chord"], 45, None),
    ("gnome floor: 3 wheel steps", [floor, "scroll"], 0, None),
    ("dulvix-keypress key return", [tool, "key", "return"], 15, 0),
    ("dulvix-keypress paste", [tool, "paste"], 45, 1),
    ("dulvix-keypress scroll 0 -3", [tool, "scroll", "0", "-3"], 0, 2),
]
print_against_floors(rows, sys.argv[4:], runs)
PY

echo "== GNOME: the scroll cap against three steps (${BENCH_CAP_RUNS:-10} rounds)"
env "${gnome_env[@]}" PYTHONPATH="$here" python3 - "${BENCH_CAP_RUNS:-10}" "$tool" <<'PY'
import sys
import time
from spawn_timing import median, wall_ms

runs, tool = int(sys.argv[1]), sys.argv[2]
rows = [("dulvix-keypress scroll 0 -3", [tool, "scroll", "0", "-3"]),
        ("dulvix-keypress scroll 0 -10000", [tool, "scroll", "0", "-10000"])]
times = [[] for _ in rows]
for _ in range(runs):
    for i, (_, argv) in enumerate(rows):
        times[i].append(wall_ms(argv))
    # Mutter answers once its input thread has the steps and hands them on
    # after: the next run starts on a desktop at rest.
    time.sleep(1)
medians = [median(t) for t in times]
print(f"  {'command':<34} {'median':>11} {'to scroll 0 -3':>15}")
for (label, _), value in zip(rows, medians):
    print(f"  {label:<34} {value:8.3f} ms {value / medians[0]:14.2f}x")
PY

echo "== Opening the D-Bus library (libsystemd.so.0), instructions"
true_refs=$(instructions3 -- /bin/true)
loaded=$(instructions3 LD_PRELOAD=libsystemd.so.0 -- /bin/true)
printf '  %-40s %12d\n' "/bin/true" "$true_refs" "/bin/true, libsystemd loaded" "$loaded"
printf '  %-40s %12d\n' "the library's load" "$((loaded - true_refs))"

echo "== Start-up cost (instructions, callgrind, median of 3)"
printf '  %-26s %14s %14s\n' run "before GNOME" "this binary"
row() {  # LABEL ENV... -- ARGUMENTS...
  local label=$1; shift
  local environment=()
  while [[ $1 != -- ]]; do environment+=("$1"); shift; done
  shift
  printf '  %-26s %14d %14d\n' "$label" \
    "$(instructions3 "${environment[@]}" -- "$reference/dulvix-keypress" "$@")" \
    "$(instructions3 "${environment[@]}" -- "$tool" "$@")"
}
row "usage path (PASTE)" "${x_env[@]}" -- PASTE
row "X: key return" "${x_env[@]}" -- key return
row "X: scroll 0 -3" "${x_env[@]}" -- scroll 0 -3
