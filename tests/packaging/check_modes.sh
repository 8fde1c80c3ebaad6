#!/bin/sh
# The modes the tool installs are its own, whatever the umask and the modes
# of the checkout. The source is first copied as `git clone` under umask
# 002 lays a checkout out (files 0664, executables and directories 0775;
# the working tree as it is, uncommitted changes included), and the tool
# configured and built from that copy under the same umask. Then one part:
#   install  `cmake --install` under umask 002 and under umask 022: the tool
#            and every directory it makes 0755, every other file 0644, and
#            install_manifest.txt lists every file installed;
#   package  the packages made there under umask 002: check_package.sh,
#            with its modes and lintian;
#   percent  a prefix holding a per cent sign (whose desktop entry KWin
#            would not honour) refused when configured and when
#            `cmake --install --prefix` names it, with the line saying why,
#            and nothing installed.
#
#   check_modes.sh <part> <cmake> <cpack> <c++ compiler> <source dir> <version> [with-desktop-entry]
set -u
part=$1
cmake=$2
cpack=$3
compiler=$4
source=$5
version=$6
desktop_entry=${7:-}

case $part in
  install | package | percent) ;;
  *)
    echo "usage: check_modes.sh install|package|percent <cmake> <cpack> <c++> <source> <version> [with-desktop-entry]" >&2
    exit 2
    ;;
esac
if ! command -v git >/dev/null 2>&1 ||
   ! git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "skipped: the source is not a git checkout (or git is not installed)"
  exit 77
fi
if [ "$part" = percent ] && [ -z "$desktop_entry" ]; then
  echo "skipped: this build installs no desktop entry, the one place a per cent sign matters"
  exit 77
fi

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The working tree's files, git's own and the untracked ones it does not
# ignore, each written anew as git checks a file out.
checkout=$scratch/checkout
(
  umask 002
  git -C "$source" ls-files --cached --others --exclude-standard | while IFS= read -r file; do
    [ -f "$source/$file" ] || continue  # deleted, not yet committed
    mkdir -p "$checkout/$(dirname "$file")" &&
      cat "$source/$file" >"$checkout/$file" || exit 1
    if [ -x "$source/$file" ]; then chmod +x "$checkout/$file" || exit 1; fi
  done
) || { echo "FAIL: the checkout cannot be copied" >&2; exit 1; }
laid_out=$(find "$checkout/desktop/dulvix-keypress.desktop.in" -perm 664)
[ -n "$laid_out" ] || { echo "FAIL: the copy's desktop entry template is not 0664" >&2; exit 1; }

# "" when every mode under `tree` is as installed modes must be: `tool`
# (a path under it) and every directory 0755, every other file 0644.
modes_breach() {
  tree=$1
  tool=$2
  find "$tree" -type d ! -perm 755 -exec echo "directory not 0755:" {} \;
  find "$tree" -type f ! -path "$tree/$tool" ! -perm 644 -exec echo "file not 0644:" {} \;
  find "$tree/$tool" ! -perm 755 -exec echo "tool not 0755:" {} \;
}

build=$scratch/build
# configure <build dir> [cmake argument...]
configure() {
  directory=$1
  shift
  (umask 002 && "$cmake" -S "$checkout" -B "$directory" -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_CXX_COMPILER="$compiler" "$@")
}
if ! configure "$build" >"$scratch/build.log" 2>&1 ||
   ! (umask 002 && "$cmake" --build "$build" --parallel 4) >>"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log" >&2
  echo "FAIL: the copy does not build" >&2
  exit 1
fi

case $part in
  install)
    for mask in 002 022; do
      prefix=$scratch/prefix-$mask
      if ! (umask "$mask" && "$cmake" --install "$build" --prefix "$prefix") \
             >"$scratch/install.log" 2>&1; then
        cat "$scratch/install.log" >&2
        fail "cmake --install under umask $mask"
        continue
      fi
      breach=$(modes_breach "$prefix" bin/dulvix-keypress)
      [ -z "$breach" ] || fail "cmake --install under umask $mask:
$breach"
      if [ -n "$desktop_entry" ] &&
         [ -z "$(find "$prefix/share/applications/dulvix-keypress.desktop" -perm 644)" ]; then
        fail "cmake --install under umask $mask: no desktop entry 0644"
      fi
      # What was installed is what the manifest lists, for whoever removes it.
      installed=$(find "$prefix" ! -type d | LC_ALL=C sort)
      listed=$(LC_ALL=C sort "$build/install_manifest.txt")
      [ "$installed" = "$listed" ] || fail "install_manifest.txt lists:
$listed
installed:
$installed"
    done
    ;;
  package)
    (umask 002 && sh "$(dirname "$0")/check_package.sh" "$cpack" "$build" "$checkout" \
       "$version" $desktop_entry) || fail "the packages made under umask 002"
    ;;
  percent)
    # The build above, with its prefix of no per cent sign, is the case
    # that goes through.
    refusal="a path that holds a per cent sign: KWin would not grant it its fake input"
    log=$scratch/configure.log
    if configure "$scratch/refused" -DCMAKE_INSTALL_PREFIX="$scratch/a%b" >"$log" 2>&1; then
      fail "a prefix holding a per cent sign was configured"
    elif ! grep -q "$refusal" "$log"; then
      fail "the refusal does not say why:
$(cat "$log")"
    fi
    log=$scratch/install.log
    if "$cmake" --install "$build" --prefix "$scratch/c%d" >"$log" 2>&1; then
      fail "cmake --install --prefix with a per cent sign went through"
    elif ! grep -q "$refusal" "$log"; then
      fail "the refused install does not say why:
$(cat "$log")"
    fi
    [ ! -e "$scratch/c%d" ] || fail "the refused install left files behind:
$(cd "$scratch/c%d" && find .)"
    ;;
esac

echo "$failures failed"
[ "$failures" -eq 0 ]
