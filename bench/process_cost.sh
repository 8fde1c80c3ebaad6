#!/usr/bin/env bash
# What a second process costs a short-lived run on this machine, however it
# is started (bench/process_cost.cpp): the floor under any guardian of a
# process of its own.
#
#   bench/process_cost.sh    BENCH_RUNS=N sets the rounds (default 200)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d /tmp/keypress-process-cost.XXXXXX)
trap 'rm -rf "$work"' EXIT
g++ -O2 -o "$work/process-cost" "$here/process_cost.cpp" -pthread
g++ -O2 -static -o "$work/waiter" "$here/process_cost.cpp" -pthread
echo "== A second process, started each way (${BENCH_RUNS:-200} rounds, median from spawn to exit)"
"$work/process-cost" "${BENCH_RUNS:-200}" "$work/waiter"
