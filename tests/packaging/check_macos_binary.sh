#!/bin/sh
# What a macOS build of the tool links and holds: libSystem and the system
# frameworks its platform calls come from, and nothing else (no C++
# runtime); exactly the platform calls it makes, imported from those
# frameworks; exactly the architectures given; and macOS 11 as the oldest
# system it runs on. Needs the Xcode command-line tools (otool, nm, lipo).
#
#   check_macos_binary.sh <binary> <architecture>...
set -eu
binary=$1
shift
failures=0

echo "== otool -L"
otool -L "$binary"
# Entries only (not the "<file> (architecture ...):" headers), every slice.
linked=$(otool -L "$binary" | grep -v ':$' | awk '{ print $1 }' | LC_ALL=C sort -u)
# The linker binds each call to the framework that exports it or to the
# umbrella that re-exports it, and drops a framework nothing is bound to:
# any of these may be listed, libSystem must be.
frameworks='ApplicationServices Carbon CoreFoundation CoreGraphics CoreServices'
for library in $linked; do
  case $library in
    /usr/lib/libSystem.B.dylib) continue ;;
  esac
  name=${library##*/}
  case " $frameworks " in
    *" $name "*)
      [ "$library" = "/System/Library/Frameworks/$name.framework/Versions/A/$name" ] && continue ;;
  esac
  echo "FAIL: links $library, which is neither libSystem nor a framework of the platform calls" >&2
  failures=$((failures + 1))
done
if ! printf '%s\n' "$linked" | grep -qx /usr/lib/libSystem.B.dylib; then
  echo "FAIL: does not link libSystem" >&2
  failures=$((failures + 1))
fi

echo "== platform calls imported"
# Every symbol the binary takes from a library other than libSystem, in
# every slice: the events, the keyboard layout lookup of the paste key, and
# the releases. A call more (or less) means the sources and this list
# disagree.
expected='CFDataGetBytePtr
CFRelease
CGEventCreateKeyboardEvent
CGEventCreateScrollWheelEvent
CGEventPost
CGEventSetFlags
CGEventSourceCreate
CGPreflightPostEventAccess
LMGetKbdType
TISCopyCurrentASCIICapableKeyboardLayoutInputSource
TISGetInputSourceProperty
UCKeyTranslate
kTISPropertyUnicodeKeyLayoutData'
imported=$(for architecture in $(lipo -archs "$binary"); do
    nm -arch "$architecture" -m -u "$binary"
  done | awk '{
      for (i = 2; i <= NF; i++) {
        if ($i != "(from") continue
        library = $(i + 1)
        sub(/\)$/, "", library)
        if (library == "libSystem" || library == "System") continue
        name = $(i - 1)
        sub(/^_/, "", name)
        print name " " library
      }
    }' | LC_ALL=C sort -u)
printf '%s\n' "$imported"
names=$(printf '%s\n' "$imported" | awk 'NF { print $1 }' | LC_ALL=C sort -u)
if [ "$names" != "$expected" ]; then
  echo "FAIL: imports [$(echo $names)], expected [$(echo $expected)]" >&2
  failures=$((failures + 1))
fi

echo "== lipo -info"
lipo -info "$binary"
architectures=$(lipo -archs "$binary" | tr ' ' '\n' | LC_ALL=C sort)
expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
if [ "$architectures" != "$expected" ]; then
  echo "FAIL: holds [$(echo $architectures)], expected [$*]" >&2
  failures=$((failures + 1))
fi

echo "== oldest macOS"
minimums=$(otool -l "$binary" | awk '$1 == "minos" { print $2 }' | sort -u)
echo "$minimums"
if [ "$minimums" != "11.0" ]; then
  echo "FAIL: runs from macOS [$(echo $minimums)], expected 11.0" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
