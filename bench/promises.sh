#!/usr/bin/env bash
# The figures behind the tool's promises, each taken from the check that
# holds the promise:
#
#   1. Fuzzing: executions, coverage and findings of a libFuzzer run over
#      arbitrary argument vectors (tests/fuzz/run.sh).
#   2. Interrupted chords: runs signalled at spread-out moments, runs cut in
#      half, runs that left a key down (the InterruptedChord sweep through
#      the stand-in, and the same on a virtual X server).
#   3. Hostile surroundings: cases of the table passed.
#   4. The longest time a run spends on a standard error nobody drains
#      (bench/full_stderr.sh).
#   5. X displays that fail the run: the longest run against the suite's own
#      silent, hung-up or refusing servers; runs killed by SIGKILL in their
#      first 60 ms that left a key or button down (SIGKILL_RUNS per command,
#      default 200); and what the guardian that makes SIGKILL safe costs at
#      start-up: instructions of the run's own process and wall time of real
#      runs on one virtual display, against the tool as it was before the
#      guardian (commit KEYPRESS_BASELINE, default d0e47e4, built from
#      `git archive` in a temporary folder).
#   6. Peak memory of a paste through the stand-in against /bin/true
#      (bench/run.sh's own measurement).
#
#   bench/promises.sh [FUZZ_LOG]
#
# FUZZ_SECONDS=N sets the length of the fuzzing run (default 60). Given a
# FUZZ_LOG (what `FUZZ_LOG=FILE tests/fuzz/run.sh SECONDS` kept), the figures
# of that run are read from it and no fuzzing is done here. The suite is
# built in build-bench/, as bench/run.sh builds its binaries.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
build=$source_dir/build-bench
failed=0

echo "== Fuzzing: any argument vector ends in a documented outcome"
if [[ $# -ge 1 ]]; then
  log=$1
  echo "  (figures of the run logged in $(basename "$log"))"
else
  seconds=${FUZZ_SECONDS:-60}
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  echo "  ($seconds s on one core: tests/fuzz/run.sh $seconds)"
  FUZZ_LOG=$log bash "$source_dir/tests/fuzz/run.sh" "$seconds" >/dev/null 2>&1 || failed=1
fi
awk '
  # The last status line wins: DONE, when the run ended on time.
  /^#[0-9]+[ \t]/ { for (i = 1; i <= NF; ++i) { if ($i == "cov:") cov = $(i + 1); if ($i == "ft:") ft = $(i + 1) } }
  /^stat::number_of_executed_units:/ { runs = $2 }
  /^stat::average_exec_per_sec:/ { rate = $2 }
  /^Done [0-9]+ runs in/ { seconds = $(NF - 1) }
  # libFuzzer stops at its first finding: a run has one or none.
  /== breach|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|deadly signal/ { findings = 1 }
  END {
    if (runs == "") { print "  no final statistics in the log"; exit 1 }
    printf "  executions: %d", runs
    if (seconds != "") printf " in %s s", seconds
    printf " (%d a second)\n", rate
    printf "  coverage: cov %s, ft %s\n", cov, ft
    printf "  findings: %d (goal: 0)\n", findings + 0
    exit (findings > 0)
  }' "$log" || failed=1

generator=()
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$source_dir" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target keypress_tests dulvix-keypress keypress-recorded >/dev/null
cmake --build "$build" --target keypress_x11_tests >/dev/null 2>&1 || true

# The figures lines the two tests print, without the marker.
figures() {
  "$build/tests/keypress_tests" --gtest_filter="$1" >"$build/promises.out" 2>&1 || failed=1
  sed -n 's/^\[ figures  \] /  /p' "$build/promises.out"
  grep -q '^\[  PASSED  \] 1 test' "$build/promises.out" ||
    { echo "  FAILED: see $build/promises.out"; failed=1; }
}

echo
echo "== Interrupted chords: all or nothing, no key left down"
figures 'InterruptedChord.SpreadOutSignalsNeverCutAChordOrLeaveAKeyDown'

if [[ -x $build/tests/x11/keypress_x11_tests ]]; then
  "$build/tests/x11/keypress_x11_tests" \
    --gtest_filter='ToolOnX.ASignalDuringAChordLetsItFinishOrPreventsIt' \
    >"$build/promises-x11.out" 2>&1 || failed=1
  sed -n 's/^\[ figures  \] /  /p' "$build/promises-x11.out"
  grep -q '^\[  PASSED  \] 1 test' "$build/promises-x11.out" ||
    { echo "  FAILED: see $build/promises-x11.out"; failed=1; }
else
  echo "  (no X tests in this build: Xvfb or XCB missing)"
fi

echo
echo "== Hostile surroundings: each case keeps its documented status"
figures 'HostileSurroundings.EveryCaseKeepsItsDocumentedStatus'

echo
echo "== A standard error nobody drains: time a run spends on it (bench/full_stderr.sh)"
bash "$here/full_stderr.sh" "$build" || failed=1

echo
echo "== X displays that fail the run: bounded, honest, nothing left down"
if [[ -x $build/tests/x11/keypress_x11_tests ]]; then
  for filter in 'ToolAgainstAFakeServer.EndsWithinTheDeadlineAndSaysWhy' 'SigkillSweep.*'; do
    KEYPRESS_SIGKILL_RUNS=${SIGKILL_RUNS:-200} "$build/tests/x11/keypress_x11_tests" \
      --gtest_filter="$filter" >"$build/promises-x11.out" 2>&1 || failed=1
    sed -n 's/^\[ figures  \] /  /p' "$build/promises-x11.out"
    grep -q '^\[  PASSED  \] 1 test' "$build/promises-x11.out" ||
      { echo "  FAILED: see $build/promises-x11.out"; failed=1; }
  done
  bash "$here/guardian_cost.sh" "$build/dulvix-keypress" "${KEYPRESS_BASELINE:-d0e47e4}" ||
    failed=1
else
  echo "  (no X tests in this build: Xvfb or XCB missing)"
fi

echo
echo "== Peak memory of a paste through the stand-in (from bench/run.sh)"
BENCH_RUNS=${BENCH_RUNS:-5} bash "$here/run.sh" "$build" |
  sed -n '/^== Peak resident memory/,$p' | sed 1d

exit "$failed"
