#!/usr/bin/env zsh
# The zsh completion in a real interactive zsh, driven through a
# pseudo-terminal: compinit finds _dulvix-keypress on fpath, and each case is
# typed and completed by the line editor itself. compadd is wrapped so that
# every word offered is written down whole, as zsh would insert it (quoted,
# inside the quotes the word was opened with, and with the part of the word
# that the completion keeps, such as a modifier list up to its last comma);
# offers are judged by what the tool would receive from those words. The
# line as completion left it is written down too.
#
#   zsh -f zsh_completion_test.zsh <directory with _dulvix-keypress> <key-name lister>
#
# Exits 77 (skipped) where the zsh/zpty module is missing, or where zpty can
# open no pseudo-terminal (a root without /dev/pts mounted).
emulate -R zsh

zmodload zsh/zpty 2>/dev/null || { print "skipped: no zsh/zpty module"; exit 77 }

completion_dir=${1:A}
key_name_lister=$2
all_names=("${(@f)$($key_name_lister)}")
name_count=$($key_name_lister --count)
(( $#all_names == name_count )) || { print -u2 "read $#all_names names of the table's $name_count"; exit 1 }

scratch=$(mktemp -d) || exit 1
record=$scratch/record
trap 'zpty -d editor 2>/dev/null; rm -rf -- $scratch' EXIT

if ! zpty editor zsh -f -i 2>$scratch/zpty-error; then
  zpty_error=$(<$scratch/zpty-error)
  if [[ $zpty_error == *"can't open pseudo terminal"* ]]; then
    print -r -- "skipped: zpty can open no pseudo-terminal here (${zpty_error##*pseudo terminal: }; is /dev/pts mounted?)"
    exit 77
  fi
  print -u2 -r -- $zpty_error
  exit 1
fi
# One line each: a quiet prompt and no listing or beeping (which would
# discard typeahead); the completion system with only our directory added;
# the compadd wrapper; and ^T, which completes the line, writes it down and
# clears it.
zpty -w editor "PS1='' RPS1='' PS2=''; unsetopt beep list_beep auto_list auto_menu"
zpty -w editor "fpath=(${(q)completion_dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w editor 'compadd() {
  if (( ${argv[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi
  local -a __hits __P __p
  zparseopts -E P:=__P p:=__p
  builtin compadd -A __hits "$@"
  local __hit __quote=$compstate[quote]
  for __hit in $__hits; do
    print -r -- "offer:$__quote$IPREFIX${${(j::)__P}#-P}${${(j::)__p}#-p}$__hit$__quote" >> '${(q)record}'
  done
  builtin compadd "$@"
}'
zpty -w editor 'complete-and-record() {
  zle complete-word
  print -r -- "line:$BUFFER" >> '${(q)record}'
  BUFFER=
}; zle -N complete-and-record; bindkey "^T" complete-and-record'

failures=0
cases=0
fail() {
  print -u2 -r -- "FAIL: $*"
  (( failures++ ))
}

# Types LINE and completes it; sets `offered` and `completed_line`.
complete_line() {
  local line=$1 waited=0 output
  : >| $record
  zpty -n -w editor "$line"$'\C-t'
  until [[ -s $record ]] && grep -q '^line:' $record; do
    sleep 0.05
    if (( ++waited > 400 )); then
      print -u2 -r -- "no answer from the line editor for [$line]"
      exit 1
    fi
  done
  while zpty -rt editor output; do :; done
  offered=(${(Q)${${(M)${(f)"$(<$record)"}:#offer:*}#offer:}})
  completed_line=${${(M)${(f)"$(<$record)"}:#line:*}#line:}
}

# offers LINE WORD... : completing LINE offers exactly these words.
offers() {
  local line=$1
  shift
  (( cases++ ))
  complete_line $line
  local got=${(F)${(o)offered}} expected=${(F)${(o)@}}
  [[ $got == $expected ]] ||
    fail "[$line] offers:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
}

# leaves LINE COMPLETED : completing LINE leaves the line as COMPLETED.
leaves() {
  (( cases++ ))
  complete_line $1
  [[ $completed_line == $2 ]] || fail "[$1] leaves [$completed_line], expected [$2]"
}

# The cases every shell must complete alike.
while IFS=$'\t' read -r line expected; do
  [[ -z $line || $line == '#'* ]] && continue
  offers "$line" ${=expected}
done <${0:A:h}/completion_cases.tsv

# Words are matched with their case, as the tool matches them.
offers 'dulvix-keypress K'
offers 'dulvix-keypress key Ret'
leaves 'dulvix-keypress s' 'dulvix-keypress scroll '

# Key names: all of them, prefixes, and punctuation, which zsh quotes as it
# inserts it.
offers 'dulvix-keypress key ' $all_names
offers 'dulvix-keypress key \[' '['
offers 'dulvix-keypress key \;' ';'
offers "dulvix-keypress key '" $all_names
offers 'dulvix-keypress key "' $all_names
leaves 'dulvix-keypress key arrow-l' 'dulvix-keypress key arrow-left '
leaves 'dulvix-keypress key fwd' 'dulvix-keypress key fwd-delete '
leaves 'dulvix-keypress key num' 'dulvix-keypress key num-enter '
leaves 'dulvix-keypress key \[' 'dulvix-keypress key \[ '
leaves 'dulvix-keypress key \\' 'dulvix-keypress key \\ '
leaves "dulvix-keypress key \\'" "dulvix-keypress key \\' "
leaves 'dulvix-keypress key \`' 'dulvix-keypress key \` '
leaves "dulvix-keypress key ';" "dulvix-keypress key ';' "
leaves "dulvix-keypress key '\\" "dulvix-keypress key '\\' "
leaves 'dulvix-keypress key \=' 'dulvix-keypress key \= '

# The modifier list: the four words, after each comma, never one twice, and
# no space after a completed word so that a comma can follow.
offers "dulvix-keypress key a 'cmd,s" cmd,shift
leaves 'dulvix-keypress key a cmd,s' 'dulvix-keypress key a cmd,shift'
leaves 'dulvix-keypress key tab ctrl,sh' 'dulvix-keypress key tab ctrl,shift'

# Nothing where the tool takes nothing, or takes numbers.

print -r -- "$cases cases, $failures failed"
(( failures == 0 ))
