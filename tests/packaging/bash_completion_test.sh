#!/usr/bin/env bash
# The bash completion as bash runs it: with the bash-completion package
# loaded, the completion function is called with COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT set, and with the word being completed as bash
# hands it over. What it offers is judged by what the tool would receive:
# each reply is put back into the typed word and read by bash itself, so a
# reply that is wrongly quoted reads as something else and fails.
#
#   bash_completion_test.sh <completion script> <key-name lister>
#
# Exits 77 (skipped) where bash-completion or bash 4 is missing.
set -u

completion_script=$1
key_name_lister=$2

((BASH_VERSINFO[0] >= 4)) || { echo "skipped: bash ${BASH_VERSION} is older than 4"; exit 77; }
framework=
for candidate in /usr/share/bash-completion/bash_completion \
                 /usr/local/share/bash-completion/bash_completion \
                 /opt/homebrew/share/bash-completion/bash_completion; do
  [[ -r $candidate ]] && { framework=$candidate; break; }
done
[[ -n $framework ]] || { echo "skipped: bash-completion is not installed"; exit 77; }

# shellcheck source=/dev/null
BASH_COMPLETION_USER_FILE=/dev/null
source "$framework"
# shellcheck source=/dev/null
source "$completion_script"

# shellcheck source=completion_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/completion_test_lib.sh"
load_key_names "$key_name_lister"

# compopt only works inside a completion bash started; here it records.
compopt_calls=
compopt() { compopt_calls+="$* "; }

# Completes LINE, the command line up to the cursor, the way bash would:
# words split at blanks; a word that opens with a quote is handed over
# without it; a lone "=" (a word-break character) is handed over empty.
# Sets `meanings` to what each reply makes the word read as.
complete_line() {
  local line=$1 word quote= handed
  local -a words
  read -ra words <<<"$line"
  [[ $line == *' ' ]] && words+=("")
  word=${words[${#words[@]} - 1]}
  handed=$word
  case $word in
    \'* | \"*) quote=${word:0:1}; handed=${word:1} ;;
    =) handed= ;;
  esac
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  compopt_calls=
  local previous=
  ((COMP_CWORD > 0)) && previous=${words[COMP_CWORD - 1]}
  _dulvix_keypress dulvix-keypress "$handed" "$previous"

  # The typed word with the reply in place of the part handed over, closed
  # where it was opened with a quote (bash closes it).
  local lead=${word%"$handed"} reply
  local -a read_back
  meanings=()
  for reply in "${COMPREPLY[@]}"; do
    if ! eval "read_back=($lead$reply$quote)" 2>/dev/null || ((${#read_back[@]} != 1)); then
      meanings+=("<unreadable: $lead$reply$quote>")
    else
      meanings+=("${read_back[0]}")
    fi
  done
}

# offers LINE WORD... : completing LINE offers exactly these words.
offers() {
  local line=$1
  shift
  cases=$((cases + 1))
  complete_line "$line"
  local got expected
  got=$(printf '%s\n' "${meanings[@]}" | LC_ALL=C sort)
  expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
  [[ $got == "$expected" ]] ||
    fail "[$line] offers:" $'\n'"$got"$'\n'"expected:"$'\n'"$expected"
}

# Every name but those in $1.
names_without() {
  local name
  for name in "${all_names[@]}"; do
    [[ $name == "$1" ]] || printf '%s\n' "$name"
  done
}

# The cases every shell must complete alike.
offer_shared_cases

# Words are matched with their case, as the tool matches them.
offers 'dulvix-keypress K'
offers 'dulvix-keypress key Ret'
offers 'dulvix-keypress key a Shift'

# Key names: all of them, prefixes, and the punctuation typed with a
# backslash, inside quotes, or (for "=") split off by bash.
offers 'dulvix-keypress key ' "${all_names[@]}"
offers 'dulvix-keypress key \' '[' "'" ';' '\' '`'
offers 'dulvix-keypress key \[' '['
offers 'dulvix-keypress key \\' '\'
offers "dulvix-keypress key \\'" "'"
offers 'dulvix-keypress key \;' ';'
offers 'dulvix-keypress key \`' '`'
offers 'dulvix-keypress key =' '='
offers 'dulvix-keypress key -' '-'
offers 'dulvix-keypress key ,' ','
offers 'dulvix-keypress key .' '.'
offers 'dulvix-keypress key /' '/'
mapfile -t quotable < <(names_without "'")
offers "dulvix-keypress key '" "${quotable[@]}"
offers "dulvix-keypress key ';" ';'
offers "dulvix-keypress key '\\" '\'
offers "dulvix-keypress key 'arrow-u" arrow-up
offers 'dulvix-keypress key "' "${all_names[@]}"
offers 'dulvix-keypress key "'"'" "'"
offers 'dulvix-keypress key "\\' '\'
offers 'dulvix-keypress key "\`' '`'

# The modifier list: the four words, after each comma, never one twice.
offers "dulvix-keypress key a 'cmd,s" cmd,shift
offers 'dulvix-keypress key = a' alt


# A modifier list goes on after a completed word: no space is added to it.
# A key name is whole once completed: bash adds the space.
cases=$((cases + 1))
complete_line 'dulvix-keypress key a cmd,s'
[[ $compopt_calls == *'-o nospace'* ]] || fail "a modifier list is completed with a space after it"
cases=$((cases + 1))
complete_line 'dulvix-keypress key arr'
[[ $compopt_calls != *nospace* ]] || fail "a key name is completed without a space after it"

# The script registers itself for the tool.
cases=$((cases + 1))
[[ $(complete -p dulvix-keypress 2>/dev/null) == 'complete -F _dulvix_keypress dulvix-keypress' ]] ||
  fail "not registered: $(complete -p dulvix-keypress 2>&1)"

report
