#!/usr/bin/env bash
# Figures for one run of dulvix-keypress on this machine: instructions to
# start and finish, wall time through the recording stand-in, the libraries
# the shipped binary loads, and peak memory.
#
#   bench/run.sh [BUILD_DIR]     BENCH_RUNS=N sets the timed runs (default 50)
#
# Without BUILD_DIR it configures and builds a Release tree in build-bench/
# beside the sources; a given BUILD_DIR is used as it is.
set -euo pipefail

# The shipped binary posts to whatever X display it is given; these figures
# are of its refusal path, and nothing must be typed into the caller's
# session. bench/x11.sh measures it against a virtual display of its own.
unset DISPLAY

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${BENCH_RUNS:-50}

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  build=$source_dir/build-bench
  generator=()
  if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S "$source_dir" --preset bench "${generator[@]}" >/dev/null
  cmake --build "$build" --target dulvix-keypress keypress-recorded >/dev/null
fi
tool=$build/dulvix-keypress
recorded=$build/tests/keypress-recorded
for binary in "$tool" "$recorded"; do
  [[ -x $binary ]] || { echo "missing $binary (GoogleTest is needed for keypress-recorded)" >&2; exit 1; }
done

# Instructions of one run under callgrind, into $count; fails unless the
# command ends with the status given first.
instructions() {
  local expected=$1 log status=0
  shift
  log=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-fd=3 \
        "$@" 3>&1 >/dev/null 2>/dev/null) || status=$?
  if [[ $status -ne $expected ]]; then
    echo "'$*' exited $status under valgrind, expected $expected" >&2
    exit 1
  fi
  count=$(sed -n 's/.*I *refs: *//p' <<<"$log" | tr -d ,)
}

# One table row: the command's instructions and their ratio to /bin/true.
row() {
  local name=${2##*/}
  [[ $2 == /bin/true ]] && name=$2
  instructions "$@"
  awk -v l="$name ${*:3}" -v c="$count" -v b="$baseline" \
    'BEGIN { printf "  %-36s %10d  %5.2fx\n", l, c, c / b }'
}

echo "== Instructions executed (callgrind, I refs)"
instructions 0 /bin/true
baseline=$count
row 0 /bin/true
row 2 "$tool" PASTE
usage=$count
row 1 "$tool" paste
row 0 "$recorded" scroll 0 -3
row 0 "$recorded" key return
row 0 "$recorded" paste
awk -v u="$usage" -v b="$baseline" 'BEGIN {
  printf "  goal: usage path <= 1.10x /bin/true: %.3fx %s\n", u / b,
         u <= 1.10 * b ? "PASS" : "FAIL" }'

echo
echo "== Wall time through the recording stand-in, net of pauses ($runs runs)"
PYTHONPATH="$here" python3 - "$runs" "$recorded" <<'PY'
import sys
from spawn_timing import wall_ms

runs, recorded = int(sys.argv[1]), sys.argv[2]

print(f"  {'command':<36} {'pauses':>7} {'median':>8} {'p90':>8}")
for label, argv, pause_ms in [
    ("/bin/true (spawn and wait alone)", ["/bin/true"], 0),
    ("keypress-recorded paste", [recorded, "paste"], 45),
    ("keypress-recorded key return", [recorded, "key", "return"], 15),
    ("keypress-recorded scroll 0 -3", [recorded, "scroll", "0", "-3"], 0),
]:
    wall_ms(argv)  # warm the page cache
    net = sorted(wall_ms(argv) - pause_ms for _ in range(runs))
    p90 = net[max(0, -(-9 * runs // 10) - 1)]  # nearest rank
    middle = (net[(runs - 1) // 2] + net[runs // 2]) / 2
    print(f"  {label:<36} {pause_ms:>4} ms {middle:>5.3f} ms {p90:>5.3f} ms")
PY

echo
echo "== Libraries the shipped binary loads (ldd)"
libraries=$(ldd "$tool" | awk '{ sub(".*/", "", $1); printf " %s", $1 }')
echo " $libraries"
if grep -Eq 'libstdc\+\+|libgcc_s|libc\+\+' <<<"$libraries"; then
  echo "  C++ runtime loaded: yes (goal: none) FAIL"
else
  echo "  C++ runtime loaded: none (goal: none) PASS"
fi

echo
echo "== Peak resident memory (/usr/bin/time -v, median of 5)"
if [[ -x /usr/bin/time ]]; then
  # The median of five runs: the peak moves by a page or two between runs.
  peak_kb() {
    for _ in 1 2 3 4 5; do
      /usr/bin/time -v -o /dev/fd/3 "$@" 3>&1 >/dev/null 2>/dev/null |
        sed -n 's/.*Maximum resident set size (kbytes): //p'
    done | sort -n | sed -n 3p
  }
  true_kb=$(peak_kb /bin/true)
  paste_kb=$(peak_kb "$recorded" paste)
  awk -v p="$paste_kb" -v t="$true_kb" 'BEGIN {
    printf "  %-36s %6d kB\n  %-36s %6d kB  %.2fx\n",
           "/bin/true", t, "keypress-recorded paste", p, p / t }'
else
  echo "  skipped: /usr/bin/time is not installed"
fi
