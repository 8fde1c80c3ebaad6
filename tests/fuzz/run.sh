#!/usr/bin/env bash
# Builds the fuzzer (clang, libFuzzer, AddressSanitizer and UndefinedBehavior-
# Sanitizer) in build-fuzz/, as CMakePresets.json's `fuzz` preset says, and
# runs it for the given time on a copy of the seed corpus, on one core. Fails
# on any finding: a breach of the documented outcomes, a sanitizer report, a
# leak, a crash or a hang.
#
#   tests/fuzz/run.sh [SECONDS]     default 120
#
# The last lines it prints are libFuzzer's final statistics
# (stat::number_of_executed_units and the rest) and the number of findings.
# FUZZ_LOG=FILE also keeps libFuzzer's whole output in FILE.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-120}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: tests/fuzz/run.sh [SECONDS]" >&2; exit 2; }

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v make >/dev/null || missing+=(make)
command -v clang++ >/dev/null || missing+=(clang)
[[ -e /usr/include/gtest/gtest.h ]] || missing+=(libgtest-dev)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
  missing+=(libclang-rt-dev)
source tests/install_missing.sh
install_missing "${missing[@]}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/findings"
cp tests/fuzz/corpus/* "$work/corpus/"
log=${FUZZ_LOG:-$work/fuzz.log}

echo "== fuzzing for $seconds s"
status=0
build-fuzz/tests/fuzz/keypress_fuzz -max_total_time="$seconds" -print_final_stats=1 \
  -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/findings/" \
  "$work/corpus" >"$log" 2>&1 || status=$?

grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|Done [0-9]+ runs|stat::)' "$log" || true
findings=$(find "$work/findings" -type f | wc -l)
echo "findings: $findings"
if ((status != 0 || findings != 0)); then
  echo "the fuzzer found a breach (exit status $status):" >&2
  grep -A40 -E '== breach|ERROR: |runtime error|deadly signal' "$log" | head -80 >&2 || true
  for finding in "$work"/findings/*; do
    [[ -e $finding ]] || continue
    echo "--- $(basename "$finding"), as bytes:" >&2
    od -c "$finding" | head -20 >&2
  done
  exit 1
fi
