#!/bin/sh
# What a macOS build of the tool links and holds: libSystem and the
# ApplicationServices umbrella framework and nothing else (no C++ runtime),
# exactly the architectures given, and macOS 11 as the oldest system it runs
# on. Needs the Xcode command-line tools (otool, lipo).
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
allowed='/System/Library/Frameworks/ApplicationServices.framework/Versions/A/ApplicationServices
/usr/lib/libSystem.B.dylib'
if [ "$linked" != "$allowed" ]; then
  echo "FAIL: links more or other than libSystem and ApplicationServices" >&2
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
