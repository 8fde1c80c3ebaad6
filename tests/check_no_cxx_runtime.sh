#!/bin/sh
# Fails when the given binary asks the dynamic loader for a C++ runtime (or
# its unwinder): the tool must start with the C library alone.
set -eu
binary=$1
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $(echo $needed)"
for library in $needed; do
  case $library in
    libstdc++*|libc++*|libgcc_s*|libc++abi*)
      echo "loads the C++ runtime: $library" >&2
      exit 1 ;;
  esac
done
