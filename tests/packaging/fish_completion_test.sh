#!/usr/bin/env bash
# The fish completion in fish itself: each case asks fish, with the
# completion loaded, what it would offer for a command line
# (`complete -C`). fish prints the words unescaped, as the tool would
# receive them, and escapes them itself when it inserts one.
#
#   fish_completion_test.sh <completion script> <key-name lister>
#
# Exits 77 (skipped) where fish is missing.
set -u

completion_script=$1
key_name_lister=$2

command -v fish >/dev/null || { echo "skipped: fish is not installed"; exit 77; }

# fish sets up its directories under HOME: a scratch one, not the user's.
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch

# shellcheck source=completion_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/completion_test_lib.sh"
load_key_names "$key_name_lister"

# offers LINE WORD... : fish, completing LINE, offers exactly these words
# (descriptions aside).
offers() {
  local line=$1 got expected
  shift
  cases=$((cases + 1))
  got=$(fish --no-config -c 'source $argv[1]; and complete -C $argv[2]' \
          "$completion_script" "$line" | cut -f1 | LC_ALL=C sort)
  expected=$( (($#)) && printf '%s\n' "$@" | LC_ALL=C sort)
  [[ $got == "$expected" ]] ||
    fail "[$line] offers:" $'\n'"$got"$'\n'"expected:"$'\n'"$expected"
}

# fish leaves words that start with "." out of a completion whose word is
# still empty, as it does for hidden files: "." is offered once typed.
visible_names=()
for name in "${all_names[@]}"; do
  [[ $name == .* ]] || visible_names+=("$name")
done

# The cases every shell must complete alike.
offer_shared_cases

# Key names: all of them, prefixes, and punctuation typed escaped or quoted.
offers 'dulvix-keypress key ' "${visible_names[@]}"
offers 'dulvix-keypress key .' .
offers 'dulvix-keypress key \[' '['
offers 'dulvix-keypress key \\' '\'
offers "dulvix-keypress key \\'" "'"
offers 'dulvix-keypress key \;' ';'
offers 'dulvix-keypress key =' '='
offers "dulvix-keypress key ';" ';'
offers 'dulvix-keypress key "`' '`'

report
