#!/bin/sh
# `cmake --install` into a temporary prefix puts exactly the tool, its manual
# page, its three completions and (when the tool has its Wayland backend)
# KWin's grant, a desktop entry, where the system looks for them. Checks the
# tree, that every file is the one built or shipped, that the installed tool
# runs and the installed page renders, and that each shell that is present
# finds its completion from the prefix the way it finds any other.
#
#   check_install.sh <cmake> <build dir> <source dir> [with-desktop-entry]
set -u
cmake=$1
build=$2
source=$3
desktop_entry=${4:-}

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi

# The tree: these files and nothing else.
applications=
[ -n "$desktop_entry" ] && applications='
share/applications/dulvix-keypress.desktop'
expected='bin/dulvix-keypress'$applications'
share/bash-completion/completions/dulvix-keypress
share/fish/vendor_completions.d/dulvix-keypress.fish
share/man/man1/dulvix-keypress.1
share/zsh/site-functions/_dulvix-keypress'
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] ||
  fail "installed tree:
$installed
expected:
$expected"

# Each file is the one shipped, and the tool is the one built and runs.
for pair in "man/dulvix-keypress.1 share/man/man1/dulvix-keypress.1" \
            "completions/dulvix-keypress.bash share/bash-completion/completions/dulvix-keypress" \
            "completions/_dulvix-keypress share/zsh/site-functions/_dulvix-keypress" \
            "completions/dulvix-keypress.fish share/fish/vendor_completions.d/dulvix-keypress.fish"; do
  set -- $pair
  cmp -s "$source/$1" "$prefix/$2" || fail "$2 is not $1"
done
tool=$prefix/bin/dulvix-keypress
[ -x "$tool" ] || fail "bin/dulvix-keypress is not executable"
usage=$("$tool" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 2 ] && [ -n "$usage" ] ||
  fail "the installed tool without arguments: status $status, [$usage]"

# KWin's grant: the entry names the installed binary by its absolute path,
# quoted as one argument (KWin compares the canonical path of the Exec
# line's first word with the client's executable), lists the fake input and
# stays out of menus.
if [ -n "$desktop_entry" ]; then
  entry=$prefix/share/applications/dulvix-keypress.desktop
  for line in '[Desktop Entry]' 'Type=Application' "Exec=\"$prefix/bin/dulvix-keypress\"" \
              'NoDisplay=true' 'X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_kwin_keystate'; do
    grep -qxF "$line" "$entry" || fail "the desktop entry lacks the line [$line]:
$(cat "$entry")"
  done
  if command -v desktop-file-validate >/dev/null 2>&1; then
    problems=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $problems"
  fi
fi

# The installed page renders, and man finds it under the prefix.
page=$prefix/share/man/man1/dulvix-keypress.1
if command -v mandoc >/dev/null 2>&1; then
  rendered=$(mandoc -T ascii "$page" 2>&1) || fail "mandoc fails on the installed page"
else
  rendered=$(man -l "$page" 2>&1) || fail "man -l fails on the installed page"
fi
backspace=$(printf '\b')
rendered=$(printf '%s\n' "$rendered" | sed "s/.$backspace//g")
case $rendered in
  *DULVIX-KEYPRESS*NAME*dulvix-keypress*SYNOPSIS*) ;;
  *) fail "the installed page does not render:
$rendered" ;;
esac
if command -v man >/dev/null 2>&1; then
  found=$(man -M "$prefix/share/man" -w dulvix-keypress 2>&1)
  [ "$found" = "$page" ] || fail "man -M <prefix>/share/man -w finds [$found]"
fi

# Each shell present finds the completion under the prefix by itself.
framework=
for candidate in /usr/share/bash-completion/bash_completion \
                 /usr/local/share/bash-completion/bash_completion \
                 /opt/homebrew/share/bash-completion/bash_completion; do
  [ -r "$candidate" ] && { framework=$candidate; break; }
done
if [ -n "$framework" ] && command -v bash >/dev/null 2>&1; then
  found=$(XDG_DATA_DIRS=$prefix/share HOME=$scratch bash -c \
            '. "$1" && __load_completion dulvix-keypress && complete -p dulvix-keypress' \
            bash "$framework" 2>&1)
  [ "$found" = "complete -F _dulvix_keypress dulvix-keypress" ] ||
    fail "bash-completion does not load the installed completion: [$found]"
else
  echo "not checked: bash-completion is not installed"
fi
if command -v zsh >/dev/null 2>&1; then
  found=$(HOME=$scratch zsh -fc \
            'fpath=($1 $fpath); autoload -Uz compinit && compinit -u -D && print -r -- $_comps[dulvix-keypress]' \
            zsh "$prefix/share/zsh/site-functions" 2>&1)
  [ "$found" = "_dulvix-keypress" ] ||
    fail "zsh does not take the installed completion from site-functions: [$found]"
else
  echo "not checked: zsh is not installed"
fi
if command -v fish >/dev/null 2>&1; then
  # fish loads a completion for a command it finds on PATH.
  found=$(PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share HOME=$scratch fish -c \
            'complete -C "dulvix-keypress key arrow-u"' 2>&1)
  [ "$found" = "arrow-up" ] ||
    fail "fish does not find the installed completion: [$found]"
else
  echo "not checked: fish is not installed"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
