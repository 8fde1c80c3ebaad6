# bash completion for dulvix-keypress
#
#   dulvix-keypress paste
#   dulvix-keypress key <name> [cmd,ctrl,alt,shift]
#   dulvix-keypress scroll <dx> <dy>
#
# Completes the command word, the key name of `key` and its comma-separated
# modifier list. Works with or without the bash-completion package.

# Sets REPLY to $1 written the way it must be typed: after an opening quote
# $2 (' or ") or, with $2 empty, as an unquoted word. Fails when the value
# cannot be written after that quote (an apostrophe inside '...').
_dulvix_keypress_quote() {
  local value=$1 quote=$2 char i
  REPLY=
  case $quote in
    \')
      [[ $value == *\'* ]] && return 1
      REPLY=$value
      ;;
    \")
      for ((i = 0; i < ${#value}; i++)); do
        char=${value:i:1}
        [[ $char == [\\\"\$\`] ]] && REPLY+=\\
        REPLY+=$char
      done
      ;;
    *)
      for ((i = 0; i < ${#value}; i++)); do
        char=${value:i:1}
        [[ $char == [!A-Za-z0-9,._+:@%/=-] ]] && REPLY+=\\
        REPLY+=$char
      done
      ;;
  esac
}

_dulvix_keypress() {
  # bash hands over, as $2, the part of the word that a completion replaces:
  # after an opening quote, or after a character of COMP_WORDBREAKS such as
  # "=". What of the word comes before that part is its lead.
  local word=${COMP_WORDS[COMP_CWORD]}
  local cur=${2-$word}
  local lead= quote=
  [[ $word == *"$cur" ]] && lead=${word%"$cur"}
  if [[ $lead == [\'\"] ]]; then
    quote=$lead
    lead=
  fi
  local typed=$lead$cur

  local -a values=()
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    values=(paste key scroll)
  elif ((COMP_CWORD == 2)) && [[ ${COMP_WORDS[1]} == key ]]; then
    # The key table of the tool, in its order.
    local -a names=(
      a s d f h g z x c v b q w e r y t 1 2 3 4 6 5 '=' 9 7 - 8 0 o u '[' i p
      return l j "'" k ';' '\' , / n m . tab space '`' delete esc num-enter
      f5 f6 f7 f3 f8 f9 f11 f10 f12 home page-up fwd-delete f4 end f2
      page-down f1 arrow-left arrow-right arrow-down arrow-up
    )
    values=("${names[@]}")
  elif ((COMP_CWORD == 3)) && [[ ${COMP_WORDS[1]} == key ]]; then
    # The list so far stays as typed; only the word after its last comma is
    # completed, and never to a word the list already holds.
    local partial=${typed##*,}
    local listed=${typed%"$partial"}
    local modifier
    for modifier in cmd ctrl alt shift; do
      [[ ,$listed == *,$modifier,* ]] && continue
      [[ $modifier == "$partial"* ]] || continue
      COMPREPLY+=("${listed#"$lead"}$modifier")
    done
    # Leave room for a comma and the next word.
    compopt -o nospace 2>/dev/null
    return 0
  fi

  local value
  for value in "${values[@]}"; do
    _dulvix_keypress_quote "$value" "$quote" || continue
    [[ $REPLY == "$typed"* ]] && COMPREPLY+=("${REPLY#"$lead"}")
  done
  return 0
}

complete -F _dulvix_keypress dulvix-keypress
