# fish completion for dulvix-keypress
#
#   dulvix-keypress paste
#   dulvix-keypress key <name> [cmd,ctrl,alt,shift]
#   dulvix-keypress scroll <dx> <dy>
#
# Completes the command word, the key name of `key` and its comma-separated
# modifier list. fish escapes what it inserts, so the names stand here as the
# tool reads them.

# True when the word being completed is argument $argv[1] of the tool and,
# with a second argument, when the command word is that.
function __dulvix_keypress_at
    set -l before (commandline -opc)
    test (count $before) -eq $argv[1]; or return 1
    test (count $argv) -lt 2; or test "$before[2]" = $argv[2]
end

# The key table of the tool, in its order.
function __dulvix_keypress_key_names
    printf '%s\n' \
        a s d f h g z x c v b q w e r y t 1 2 3 4 6 5 '=' 9 7 - 8 0 o u '[' i p \
        return l j "'" k ';' '\\' , / n m . tab space '`' delete esc num-enter \
        f5 f6 f7 f3 f8 f9 f11 f10 f12 home page-up fwd-delete f4 end f2 \
        page-down f1 arrow-left arrow-right arrow-down arrow-up
end

# The modifier list so far, as typed, followed by each word that could come
# after its last comma and that the list does not hold yet.
function __dulvix_keypress_modifier_lists
    set -l typed (commandline -ct)
    set -l listed (string replace -r '[^,]*$' '' -- "$typed")
    set -l pieces (string split , -- $listed)
    for modifier in cmd ctrl alt shift
        contains -- $modifier $pieces; or printf '%s%s\n' "$listed" $modifier
    end
end

complete -c dulvix-keypress -f
complete -c dulvix-keypress -n '__dulvix_keypress_at 1' -a paste -d 'Type the paste shortcut'
complete -c dulvix-keypress -n '__dulvix_keypress_at 1' -a key -d 'Press and release one named key'
complete -c dulvix-keypress -n '__dulvix_keypress_at 1' -a scroll -d 'Scroll by whole lines'
complete -c dulvix-keypress -n '__dulvix_keypress_at 2 key' -a '(__dulvix_keypress_key_names)'
complete -c dulvix-keypress -n '__dulvix_keypress_at 3 key' -a '(__dulvix_keypress_modifier_lists)'
