#!/usr/bin/env bash
# What looking the paste key up in the user's layout costs a paste run,
# through the recording stand-in: callgrind's instructions (median of 3) of
# `keypress-recorded paste` under each layout the stand-in knows, from the
# one whose V comes first (US: 10 keys translated) to one without any V
# (Russian: all 128), and with no layout at all; and, given a build from
# before the lookup, its paste under the same environment, as the baseline.
#
#   bench/paste_lookup.sh [BUILD_DIR [BEFORE_BUILD_DIR]]
#
# Without BUILD_DIR it configures and builds build-bench/ (the bench preset).
# These are the stand-in's instructions: its UCKeyTranslate is a table
# lookup, not the system's.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
source "$here/instructions.sh"

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  build=$source_dir/build-bench
  cmake -S "$source_dir" --preset bench >/dev/null
  cmake --build "$build" --target keypress-recorded >/dev/null
fi
recorded=$build/tests/keypress-recorded
[[ -x $recorded ]] || { echo "missing $recorded (GoogleTest is needed for it)" >&2; exit 1; }

refs() { median_instructions 3 "$@"; }
# The same environment for every row: the variable itself costs each
# getenv a little.
baseline=""
if [[ $# -ge 2 ]]; then
  before=$(cd "$2" && pwd)/tests/keypress-recorded
  baseline=$(refs KEYPRESS_RECORDING_LAYOUT=us -- "$before" paste)
fi

echo "== keypress-recorded paste, instructions (callgrind I refs, median of 3)"
printf '  %-34s %10s %10s\n' "layout (keys translated)" "I refs" "vs before"
if [[ -n $baseline ]]; then
  printf '  %-34s %10s %10s\n' "before the lookup" "$baseline" ""
fi
for row in "us:10" "colemak-dh:12" "dvorak:48" "russian:128" "no-key-translation:0" "none:0"; do
  layout=${row%%:*}
  count=$(refs KEYPRESS_RECORDING_LAYOUT="$layout" -- "$recorded" paste)
  extra=""
  [[ -n $baseline ]] && extra=$(printf '%+d' $((count - baseline)))
  printf '  %-34s %10s %10s\n' "$layout (${row##*:})" "$count" "$extra"
done
# A run that looks nothing up: what the stand-in itself grew by.
key=$(refs KEYPRESS_RECORDING_LAYOUT=us -- "$recorded" key return)
extra=""
if [[ -n $baseline ]]; then
  key_before=$(refs KEYPRESS_RECORDING_LAYOUT=us -- "$before" key return)
  printf '  %-34s %10s %10s\n' "key return, before (no lookup)" "$key_before" ""
  extra=$(printf '%+d' $((key - key_before)))
fi
printf '  %-34s %10s %10s\n' "key return (no lookup)" "$key" "$extra"
