#!/usr/bin/env bash
# The figures behind the tool's promises, each taken from the check that
# holds the promise:
#
#   1. Fuzzing: executions, coverage and findings of a libFuzzer run over
#      arbitrary argument vectors (tests/fuzz/run.sh).
#   2. Interrupted chords: runs signalled at spread-out moments, runs cut in
#      half, runs that left a key down (the InterruptedChord sweep through
#      the stand-in; on a virtual X server these runs are rows of 3.).
#   3. Signals held: every signal that would end or stop the tool, times
#      the three actions, sent right after the first post (the stand-in)
#      and at random moments on a virtual X server (with SIGTERM, SIGINT
#      and SIGHUP at set moments there), and an interval timer
#      inherited across exec: chords cut, runs that left something down.
#   4. Hostile surroundings: cases of the table passed; runs with a
#      standard descriptor closed whose X keymap came out unchanged.
#   5. The longest time a run spends on a standard error nobody drains
#      (the shipped binary in the suite, and bench/full_stderr.sh).
#   6. The one-line property over a table of hostile key names
#      (bench/hostile_names.sh).
#   7. X displays that fail the run: the longest run against the suite's own
#      silent, hung-up or refusing servers; runs killed by SIGKILL in their
#      first 60 ms that left a key or button down (SIGKILL_RUNS per command,
#      default 200); and what the guardian that makes SIGKILL safe costs at
#      start-up: instructions of the run's own process and wall time of real
#      runs on one virtual display, against the tool as it was before the
#      guardian (commit KEYPRESS_BASELINE, default d0e47e4, built from
#      `git archive` in a temporary folder).
#   8. Peak memory of a paste through the stand-in against /bin/true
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
cmake -S "$source_dir" --preset bench "${generator[@]}" >/dev/null
cmake --build "$build" --target keypress_tests dulvix-keypress keypress-recorded \
  keypress-key-names >/dev/null
cmake --build "$build" --target keypress_x11_tests >/dev/null 2>&1 || true

# The figures lines the tests matching $2 print, without the marker; a run
# of $1 that fails or passes no test is a failure.
figures_of() {
  local binary=$1 filter=$2
  local out=$build/promises-${filter//[^A-Za-z]/_}.out
  if [[ ! -x $binary ]]; then
    echo "  (no $(basename "$binary") in this build: Xvfb or XCB missing)"
    return
  fi
  "$binary" --gtest_filter="$filter" >"$out" 2>&1 || failed=1
  sed -n 's/^\[ figures  \] /  /p' "$out"
  if ! grep -q '^\[  PASSED  \] [1-9]' "$out" || grep -q '^\[  FAILED  \]' "$out"; then
    echo "  FAILED: $filter (see $out)"
    failed=1
  fi
}
figures() { figures_of "$build/tests/keypress_tests" "$1"; }
x_figures() { figures_of "$build/tests/x11/keypress_x11_tests" "$1"; }

echo
echo "== Interrupted chords: all or nothing, no key left down"
figures 'InterruptedChord.SpreadOutSignalsNeverCutAChordOrLeaveAKeyDown'

echo
echo "== Signals held: each signal that would end or stop the tool x paste, key c cmd, scroll"
figures 'HeldSignalsInTheBinary.*'
x_figures 'SignalsOnX.*'

echo
echo "== Hostile surroundings: each case keeps its documented status"
figures 'HostileSurroundings.*'
x_figures 'ClosedDescriptorsOnX.*'

echo
echo "== A standard error nobody drains: time a run spends on it"
figures 'UnreadStandardError.*'
echo "  keypress-recorded (bench/full_stderr.sh):"
bash "$here/full_stderr.sh" "$build" || failed=1

echo
echo "== Hostile key names: one harmless line each (bench/hostile_names.sh)"
bash "$here/hostile_names.sh" "$build" || failed=1

echo
echo "== X displays that fail the run: bounded, honest, nothing left down"
x_figures 'ToolAgainstAFakeServer.EndsWithinTheDeadlineAndSaysWhy'
KEYPRESS_SIGKILL_RUNS=${SIGKILL_RUNS:-200} x_figures 'SigkillSweep.*'
if [[ -x $build/tests/x11/keypress_x11_tests ]]; then
  bash "$here/guardian_cost.sh" "$build/dulvix-keypress" "${KEYPRESS_BASELINE:-d0e47e4}" ||
    failed=1
fi

echo
echo "== Peak memory of a paste through the stand-in (from bench/run.sh)"
BENCH_RUNS=${BENCH_RUNS:-5} bash "$here/run.sh" "$build" |
  sed -n '/^== Peak resident memory/,$p' | sed 1d

exit "$failed"
