#!/usr/bin/env bash
# What the guardian that makes SIGKILL safe costs at start-up: the tool
# against the same tool built from an earlier commit, on one virtual X
# display of the script's own. Instructions are callgrind's I refs of the
# run's own process (the guardian, a process of its own, is counted apart); wall
# time is hyperfine's median, spawn to exit.
#
#   bench/guardian_cost.sh TOOL BASELINE_COMMIT     BENCH_RUNS=N (default 200)
set -euo pipefail

tool=$1
baseline_commit=$2
runs=${BENCH_RUNS:-200}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

for needed in Xvfb hyperfine valgrind git; do
  command -v "$needed" >/dev/null || { echo "  missing $needed"; exit 1; }
done

scratch=$(mktemp -d)
display_pipe=$scratch/display
xvfb=
trap '[[ -n $xvfb ]] && kill $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
git -C "$source_dir" archive "$baseline_commit" | tar -x -C "$scratch"
cmake -S "$scratch" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/build" --target dulvix-keypress >/dev/null
baseline=$scratch/build/dulvix-keypress

mkfifo "$display_pipe"
Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$display_pipe" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$display_pipe"
export DISPLAY=:$number

# The I refs of the first process valgrind reports on: the run itself.
refs_of_run() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-fd=3 "$@" \
    3>&1 >/dev/null 2>/dev/null |
    awk '!pid && match($0, /^==[0-9]+==/) { pid = substr($0, 1, RLENGTH) }
         index($0, pid) == 1 && /I[ ]+refs:/ { gsub(/,/, "", $NF); print $NF; exit }'
}

median_ms() {
  hyperfine -N --warmup 10 --runs "$runs" --export-json "$scratch/t.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"]*1000)' \
    "$scratch/t.json"
}

echo "  start-up cost against $baseline_commit (Xvfb, $runs runs each):"
printf '    %-14s %14s %14s %12s %12s\n' command "I refs before" "I refs now" "ms before" "ms now"
for command in "key return" "key c cmd" "scroll 0 -3"; do
  read -r -a words <<<"$command"
  "$tool" "${words[@]}" && "$baseline" "${words[@]}" || { echo "  '$command' failed"; exit 1; }
  printf '    %-14s %14s %14s %12.3f %12.3f\n' "$command" \
    "$(refs_of_run "$baseline" "${words[@]}")" "$(refs_of_run "$tool" "${words[@]}")" \
    "$(median_ms "$baseline ${words[*]}")" "$(median_ms "$tool ${words[*]}")"
done
