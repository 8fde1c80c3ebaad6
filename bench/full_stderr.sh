#!/usr/bin/env bash
# How long a run that has a message to write spends when standard error is a
# pipe nobody drains: full, blocking or not, and with room for less than the
# line. The tool gives the line up after about a second; each row prints the
# longest and the median wall time of N runs of
# `keypress-recorded key <unknown name>` (through the recording stand-in)
# and the statuses seen (goal: 2 every time).
#
#   bench/full_stderr.sh [BUILD_DIR]     BENCH_RUNS=N (default 5)
#
# BUILD_DIR defaults to build-tests/ (tests/run.sh builds it).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$(dirname "$here")/build-tests}
recorded=$build/tests/keypress-recorded
[[ -x $recorded ]] || { echo "no $recorded: run tests/run.sh first" >&2; exit 1; }

python3 - "$recorded" "${BENCH_RUNS:-5}" <<'PY'
import fcntl, os, statistics, subprocess, sys, time

recorded, runs = sys.argv[1], int(sys.argv[2])

def full_pipe(non_blocking, drained):
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    try:  # single bytes fill what a page at a time cannot
        while True:
            os.write(write_end, b"x")
    except BlockingIOError:
        pass
    os.set_blocking(write_end, not non_blocking)
    if drained:
        os.read(read_end, drained)
    return read_end, write_end

rows = [("full, blocking", False, 0), ("full, non-blocking", True, 0),
        ("100 bytes of room, blocking", False, 100)]
for name, non_blocking, drained in rows:
    times, statuses = [], set()
    for _ in range(runs):
        read_end, write_end = full_pipe(non_blocking, drained)
        flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
        start = time.monotonic()
        status = subprocess.run([recorded, "key", "no-such-key"], stderr=write_end,
                                stdout=subprocess.DEVNULL).returncode
        times.append(time.monotonic() - start)
        statuses.add(status)
        if fcntl.fcntl(write_end, fcntl.F_GETFL) != flags:
            statuses.add("flags changed")
        os.close(read_end); os.close(write_end)
    print(f"  {name:30} longest {max(times)*1000:7.1f} ms  median "
          f"{statistics.median(times)*1000:7.1f} ms  statuses {sorted(map(str, statuses))}")
PY
