#!/usr/bin/env bash
# Figures for real runs of dulvix-keypress on an X display: a virtual X
# server of the script's own (Xvfb), one run of the script, every command
# against the same server.
#
#   bench/x11.sh [BUILD_DIR]     BENCH_RUNS=N sets the timed runs per command (default 400)
#                                BENCH_BEFORE=BINARY adds the tool's rows for
#                                another build of it (a change's before), in
#                                the same rounds
#
# Wall time is the median from spawn to exit (posix_spawn, waitpid, the
# monotonic clock; no shell in between), one run of each command per round,
# in an order shuffled every round, so that load on the machine falls on all
# of them alike and none always follows the same command. Instructions are
# callgrind's I refs of one run (the run's own process). A key press always
# holds the key down for 15 ms, so the key commands are also shown net of
# their pauses.
#
# The yardsticks: /bin/true (a process and nothing else), `xdpyinfo -ext
# XTEST` (an ordinary Xlib client that connects, asks about XTEST and
# leaves) and the X floor, bench/x11_floor.cpp: what any tool must do to
# post (connect, check XTEST, the fake events, one round trip), with XCB
# linked in (statically where its archives exist), where the tool opens it
# at run time. Each command's ratio is to the floor of its
# kind: a scroll to three wheel steps, a key to one press and release.
# The same floor built as a distribution builds a client, against the
# shared libxcb (DT_NEEDED), gives the second pair of ratios: what loading
# XCB costs any client, not the tool alone.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${BENCH_RUNS:-400}

for needed in Xvfb valgrind xdpyinfo python3; do
  command -v "$needed" >/dev/null ||
    { echo "missing $needed (Debian: xvfb valgrind x11-utils python3)" >&2; exit 1; }
done

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  build=$source_dir/build-bench
  cmake -S "$source_dir" --preset bench -DKEYPRESS_PLATFORM=linux >/dev/null
  cmake --build "$build" --target dulvix-keypress keypress_x11_floor \
    keypress_x11_floor_shared >/dev/null
fi
tool=$build/dulvix-keypress
floor=$build/keypress_x11_floor
shared_floor=$build/keypress_x11_floor_shared
for binary in "$tool" "$floor" "$shared_floor"; do
  [[ -x $binary ]] || { echo "missing $binary (built with the bench preset)" >&2; exit 1; }
done

# A display of our own: Xvfb picks a free number and writes it to the pipe.
display_pipe=$(mktemp -u)
mkfifo "$display_pipe"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 800x600x24 \
  3>"$display_pipe" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$display_pipe"' EXIT
read -r number <"$display_pipe"
export DISPLAY=:$number

# label|pauses in ms|floor kind|floor of its shape|command. Every command must succeed before
# it is measured. A kind or shape names the static floor's row; the shared
# floor's row of the same name, with "shared" in place of "floor", gives the
# second ratios.
commands=(
  "/bin/true|0|||/bin/true"
  "xdpyinfo -ext XTEST|0|||$(command -v xdpyinfo) -ext XTEST"
  "x11 floor: 3 wheel steps|0|||$floor scroll"
  "x11 floor: key|0|||$floor key"
  "x11 floor: key held 15 ms|15|||$floor held"
  "x11 floor: chord, 3 pauses|45|||$floor chord"
  "x11 shared: 3 wheel steps|0|||$shared_floor scroll"
  "x11 shared: key|0|||$shared_floor key"
  "x11 shared: key held 15 ms|15|||$shared_floor held"
  "x11 shared: chord, 3 pauses|45|||$shared_floor chord"
  "dulvix-keypress scroll 0 -3|0|scroll||$tool scroll 0 -3"
  "dulvix-keypress key return|15|key|held|$tool key return"
  "dulvix-keypress key c cmd|15|key|held|$tool key c cmd"
  "dulvix-keypress paste|45|key|chord|$tool paste"
)
if [[ -n ${BENCH_BEFORE:-} ]]; then
  before=$(cd "$(dirname "$BENCH_BEFORE")" && pwd)/$(basename "$BENCH_BEFORE")
  [[ -x $before ]] || { echo "missing $before" >&2; exit 1; }
  commands+=(
    "before: scroll 0 -3|0|scroll||$before scroll 0 -3"
    "before: key return|15|key|held|$before key return"
    "before: key c cmd|15|key|held|$before key c cmd"
    "before: paste|45|key|chord|$before paste"
  )
fi
for row in "${commands[@]}"; do
  command=${row##*|}
  $command >/dev/null || { echo "'$command' failed" >&2; exit 1; }
done

refs_of() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-fd=3 "$@" \
    3>&1 >/dev/null 2>/dev/null |
    awk '!pid && match($0, /^==[0-9]+==/) { pid = substr($0, 1, RLENGTH) }
         index($0, pid) == 1 && /I[ ]+refs:/ { gsub(/,/, "", $NF); print $NF; exit }'
}
instructions=()
for row in "${commands[@]}"; do
  read -r -a words <<<"${row##*|}"
  instructions+=("$(refs_of "${words[@]}")")
done

echo "== One X display (Xvfb $DISPLAY); $runs runs each, in shuffled rounds"
PYTHONPATH="$here" python3 - "$runs" "${instructions[@]}" -- "${commands[@]}" <<'PY'
import sys
from spawn_timing import median, time_rounds, wall_ms

args = sys.argv[1:]
runs = int(args[0])
split = args.index("--")
refs = args[1:split]
rows = [r.split("|", 4) for r in args[split + 1:]]
argvs = [r[4].split() for r in rows]
for argv in argvs:  # warm up
    for _ in range(10):
        wall_ms(argv)
times = time_rounds(argvs, runs)

medians = [median(t) for t in times]
labels = [r[0] for r in rows]
nets = [m - int(r[1]) for m, r in zip(medians, rows)]
def floor(label):
    return nets[labels.index(label)]
shapes = {"scroll": "3 wheel steps", "key": "key", "held": "key held 15 ms",
          "chord": "chord, 3 pauses"}
floors = {kind: floor("x11 floor: " + name) for kind, name in shapes.items()}
shared = {kind: floor("x11 shared: " + name) for kind, name in shapes.items()}
print(f"  {'command':<30} {'median':>10} {'net of pauses':>14} {'to floor':>9} {'to shape':>9}"
      f" {'to shared':>10} {'shared shape':>13} {'instructions':>13}")
for (label, _, kind, shape, _), middle, net, ref in zip(rows, medians, nets, refs):
    ratio = f"{net / floors[kind]:.2f}x" if kind else ""
    shaped = f"{net / floors[shape]:.2f}x" if shape else ""
    ratio_shared = f"{net / shared[kind]:.2f}x" if kind else ""
    shaped_shared = f"{net / shared[shape]:.2f}x" if shape else ""
    print(f"  {label:<30} {middle:7.3f} ms {net:11.3f} ms {ratio:>9} {shaped:>9}"
          f" {ratio_shared:>10} {shaped_shared:>13} {ref:>13}")
print("  goal: each command, net of pauses, within 1.25x its floor")
PY

echo "== Loaded libraries (ldd)"
echo "  dulvix-keypress: $(ldd "$tool" | awk '{print $1}' | xargs -n1 basename | xargs)"
echo "  x11 floor:       $(ldd "$floor" | awk '{print $1}' | xargs -n1 basename | xargs)"
echo "  x11 shared:      $(ldd "$shared_floor" | awk '{print $1}' | xargs -n1 basename | xargs)"
