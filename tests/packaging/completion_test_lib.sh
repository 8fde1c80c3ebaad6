# Sourced by the completion tests that run in bash (the bash one, and the
# fish one, which asks fish from bash). Each test defines
# `offers LINE WORD...` for its shell and ends with `report`.

failures=0
cases=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Reads the key table's names from the lister ($1) into all_names.
load_key_names() {
  all_names=()
  local name
  while IFS= read -r name; do all_names+=("$name"); done < <("$1")
  local count
  count=$("$1" --count)
  ((${#all_names[@]} == count)) ||
    { echo "read ${#all_names[@]} names of the table's $count" >&2; exit 1; }
}

# Runs `offers` on every case that all shells must complete alike.
offer_shared_cases() {
  local line expected
  while IFS=$'\t' read -r line expected; do
    [[ -z $line || $line == '#'* ]] && continue
    # shellcheck disable=SC2086  # the words offered, one argument each
    offers "$line" $expected
  done <"$(dirname "${BASH_SOURCE[0]}")/completion_cases.tsv"
}

report() {
  echo "$cases cases, $failures failed"
  ((failures == 0))
}
