#!/bin/sh
# `cpack -G DEB` makes a Debian package that installs the tool into /usr:
# exactly the expected files, each the one built or shipped, the desktop
# entry naming /usr/bin/dulvix-keypress, the tool and every directory 0755
# and every other file 0644, the project's version, the linked
# libraries as Depends and every library the backends open at run time as
# Recommends (XCB among them: the tool links no X library and imports none
# of its names), and nothing lintian calls an error or a warning. Then, where
# rpmbuild is installed, `cpack -G RPM` from the same rules.
#
#   check_package.sh <cpack> <build dir> <source dir> <version> [with-desktop-entry]
set -u
cpack=$1
build=$2
source=$3
version=$4
desktop_entry=${5:-}

# CPack reads the binary's type with file before running dpkg-shlibdeps.
for program in dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "skipped: $program is not installed (tests/run.sh installs dpkg-dev and file)"
    exit 77
  fi
done

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
       >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
set -- "$scratch"/out/*.deb
deb=$1
[ $# -eq 1 ] && [ -f "$deb" ] || { echo "FAIL: cpack made no single .deb: $*" >&2; exit 1; }
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "dulvix-keypress_${version}_$arch.deb" ] ||
  fail "package file name: $(basename "$deb")"

# The tree: these files and nothing else, and no directory left empty.
applications=
[ -n "$desktop_entry" ] && applications='
usr/share/applications/dulvix-keypress.desktop'
expected='usr/bin/dulvix-keypress'$applications'
usr/share/bash-completion/completions/dulvix-keypress
usr/share/doc/dulvix-keypress/changelog.gz
usr/share/doc/dulvix-keypress/copyright
usr/share/fish/vendor_completions.d/dulvix-keypress.fish
usr/share/man/man1/dulvix-keypress.1.gz
usr/share/zsh/vendor-completions/_dulvix-keypress'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)
[ "$files" = "$expected" ] || fail "files in the package:
$files
expected:
$expected"
dpkg-deb -c "$deb" | awk '$2 != "root/root" {print}' | grep . &&
  fail "files not owned by root"
# Modes, whatever the umask and the checkout: the tool and every directory
# 0755, every other file 0644.
modes=$(dpkg-deb -c "$deb" | awk '{
  path = $6; sub(/^\.\//, "", path)
  want = $1 ~ /^d/ ? "drwxr-xr-x" : path == "usr/bin/dulvix-keypress" ? "-rwxr-xr-x" : "-rw-r--r--"
  if ($1 != want) print $1 " " path " (expected " want ")" }')
[ -z "$modes" ] || fail "modes in the package:
$modes"

tree=$scratch/tree
dpkg-deb -x "$deb" "$tree" || exit 1
empty=$(cd "$tree" && find . -type d -empty)
[ -z "$empty" ] || fail "empty directories: $empty"

# Each file is the one shipped, and the tool runs.
for pair in "completions/dulvix-keypress.bash usr/share/bash-completion/completions/dulvix-keypress" \
            "completions/_dulvix-keypress usr/share/zsh/vendor-completions/_dulvix-keypress" \
            "completions/dulvix-keypress.fish usr/share/fish/vendor_completions.d/dulvix-keypress.fish" \
            "packaging/copyright usr/share/doc/dulvix-keypress/copyright"; do
  set -- $pair
  cmp -s "$source/$1" "$tree/$2" || fail "$2 is not $1"
done
# The copyright file, in Debian's machine-readable format, grants what
# LICENSE grants, to the same holders.
copyright=$tree/usr/share/doc/dulvix-keypress/copyright
head -n 1 "$copyright" |
  grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
holders=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
grep -qxF "Copyright: $holders" "$copyright" ||
  fail "the copyright file does not name [$holders] as LICENSE does"
granted=$(sed -n '/^License: Expat$/,$p' "$copyright" | sed '1d; s/^ //; s/^\.$//')
licensed=$(sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '1{/^$/d;}')
[ "$granted" = "$licensed" ] || fail "the copyright file's Expat text is not LICENSE's"
for gz in usr/share/man/man1/dulvix-keypress.1.gz usr/share/doc/dulvix-keypress/changelog.gz; do
  # gzip -n: no name and no time stamp in the header (bytes 4 to 9 zero
  # but the flags' and the time's).
  header=$(od -An -tx1 -N8 "$tree/$gz" | tr -d ' \n')
  [ "$header" = "1f8b080000000000" ] || fail "$gz carries a name or a time stamp: $header"
done
gzip -dc "$tree/usr/share/man/man1/dulvix-keypress.1.gz" | cmp -s "$source/man/dulvix-keypress.1" - ||
  fail "the compressed manual page is not man/dulvix-keypress.1"
gzip -dc "$tree/usr/share/doc/dulvix-keypress/changelog.gz" | head -n 1 |
  grep -qxF "dulvix-keypress ($version) unstable; urgency=medium" ||
  fail "the changelog does not start with version $version"
usage=$("$tree/usr/bin/dulvix-keypress" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 2 ] && [ -n "$usage" ] ||
  fail "the packaged tool without arguments: status $status, [$usage]"

# KWin's grant: the entry names the binary where the package puts it, not
# where CPack staged it.
if [ -n "$desktop_entry" ]; then
  exec_lines=$(grep '^Exec=' "$tree/usr/share/applications/dulvix-keypress.desktop")
  [ "$exec_lines" = 'Exec="/usr/bin/dulvix-keypress"' ] ||
    fail "the desktop entry's Exec: [$exec_lines]"
fi

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dulvix-keypress ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
case ", $(field Depends)," in
  *", libc6 (>= "*) ;;
  *) fail "Depends, from dpkg-shlibdeps, lacks libc6: [$(field Depends)]" ;;
esac
# Every library a backend opens by name at run time, by Debian's package
# name for its soname (libfoo.so.N in libfooN, libfoo2.so.N in libfoo2-N).
recommends=$(field Recommends)
libraries=$(grep -rhoE 'k[A-Za-z]*LibraryName\[\] = "[^"]+"' "$source/src/platform" |
              sed 's/.*"\(.*\)"/\1/' | LC_ALL=C sort -u)
[ -n "$libraries" ] || fail "no library opened at run time found in src/platform"
for library in $libraries; do
  name=${library%%.so.*}
  soversion=${library##*.so.}
  case $name in
    *[0-9]) package=$name-$soversion ;;
    *) package=$name$soversion ;;
  esac
  case ", $recommends," in
    *", $package,"*) ;;
    *) fail "Recommends lacks $package (for $library): [$recommends]" ;;
  esac
done

# XCB is opened at run time, never linked: the packaged tool needs no XCB
# library, imports none of its names, carries none of its code (linked in
# statically, libxcb brings the authorisation name it sends), and Depends
# names none.
tool=$tree/usr/bin/dulvix-keypress
case $libraries in
  *libxcb.so.1*) ;;
  *) fail "libxcb.so.1 is not among the libraries opened at run time: [$(echo $libraries)]" ;;
esac
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
case " $(echo $needed) " in
  *" libxcb"*) fail "the packaged tool links XCB: NEEDED $(echo $needed)" ;;
esac
imported=$(nm -D --undefined-only "$tool" | awk '{print $NF}' | grep '^xcb_')
[ -z "$imported" ] || fail "the packaged tool imports XCB's names: $(echo $imported)"
grep -q MIT-MAGIC-COOKIE-1 "$tool" && fail "the packaged tool carries XCB's code"
case ", $(field Depends)," in
  *", libxcb"*) fail "Depends names XCB: [$(field Depends)]" ;;
esac

# lintian: no error and no warning (its notes and pedantic tags aside).
if command -v lintian >/dev/null 2>&1; then
  if ! lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1; then
    fail "lintian:
$(cat "$scratch/lintian.log")"
  fi
else
  echo "not checked: lintian is not installed (tests/run.sh installs it)"
fi

# The RPM, from the same install rules: the same files, the zsh completion
# where Fedora's zsh reads vendor completions.
if command -v rpmbuild >/dev/null 2>&1 && command -v rpm >/dev/null 2>&1; then
  if "$cpack" -G RPM --config "$build/CPackConfig.cmake" -B "$scratch/rpm" \
       >"$scratch/cpack-rpm.log" 2>&1; then
    expected_rpm=$(printf '%s\n' "$expected" | grep -v '^usr/share/doc/' |
                     sed 's|zsh/vendor-completions|zsh/site-functions|; s|^|/|' | LC_ALL=C sort)
    listed=$(for rpm in "$scratch"/rpm/*.rpm; do rpm -qlp "$rpm"; done 2>/dev/null |
               grep -v '^/usr/lib/\.build-id' | while read -r path; do
                 case $path in
                   */dulvix-keypress* | */_dulvix-keypress) echo "$path" ;;
                 esac
               done | LC_ALL=C sort)
    [ "$listed" = "$expected_rpm" ] || fail "files in the RPM:
$listed
expected:
$expected_rpm"
    for rpm in "$scratch"/rpm/*.rpm; do
      license=$(rpm -qp --queryformat '%{LICENSE}' "$rpm" 2>/dev/null)
      [ "$license" = MIT ] || fail "the RPM's License: [$license]"
    done
    rpm_modes=$(for rpm in "$scratch"/rpm/*.rpm; do rpm -qlvp "$rpm"; done 2>/dev/null | awk '
      $NF !~ /^\/usr\/lib\/\.build-id/ && $1 !~ /^l/ {
        want = $1 ~ /^d/ ? "drwxr-xr-x" : $NF == "/usr/bin/dulvix-keypress" ? "-rwxr-xr-x" : "-rw-r--r--"
        if ($1 != want) print $1 " " $NF " (expected " want ")" }')
    [ -z "$rpm_modes" ] || fail "modes in the RPM:
$rpm_modes"
  else
    cat "$scratch/cpack-rpm.log" >&2
    fail "cpack -G RPM"
  fi
else
  echo "not checked: the RPM (rpmbuild is not installed)"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
