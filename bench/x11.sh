#!/usr/bin/env bash
# Figures for real runs of dulvix-keypress on an X display: a virtual X
# server of the script's own (Xvfb), one run of the script, every command
# against the same server.
#
#   bench/x11.sh [BUILD_DIR]     BENCH_RUNS=N sets hyperfine's runs (default 200)
#
# Wall time is hyperfine's median, spawn to exit, with no shell in between;
# instructions are callgrind's I refs of one run. The key press always
# holds the key down for 15 ms, so its time is also shown net of that pause.
#
# The yardsticks are /bin/true (a process and nothing else) and
# `xdpyinfo -ext XTEST` (an ordinary Xlib client that connects, asks about
# the XTEST extension and leaves): the least any X client pays.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${BENCH_RUNS:-200}

for needed in Xvfb hyperfine valgrind xdpyinfo; do
  command -v "$needed" >/dev/null ||
    { echo "missing $needed (Debian: xvfb hyperfine valgrind x11-utils)" >&2; exit 1; }
done

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  build=$source_dir/build-bench-x11
  cmake -S "$source_dir" --preset default -B "$build" -DKEYPRESS_PLATFORM=linux >/dev/null
  cmake --build "$build" --target dulvix-keypress >/dev/null
fi
tool=$build/dulvix-keypress
[[ -x $tool ]] || { echo "missing $tool" >&2; exit 1; }

# A display of our own: Xvfb picks a free number and writes it to the pipe.
display_pipe=$(mktemp -u)
timings=$(mktemp)
mkfifo "$display_pipe"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 800x600x24 \
  3>"$display_pipe" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$display_pipe" "$timings"' EXIT
read -r number <"$display_pipe"
export DISPLAY=:$number

# Every command must succeed before it is measured.
commands=(
  "/bin/true"
  "xdpyinfo -ext XTEST"
  "$tool scroll 0 -3"
  "$tool key return"
  "$tool key c cmd"
  "$tool paste"
)
for command in "${commands[@]}"; do
  $command >/dev/null || { echo "'$command' failed" >&2; exit 1; }
done

label() { sed "s|$tool|dulvix-keypress|" <<<"$1"; }

echo "== One X display (Xvfb $DISPLAY); $runs runs each"
printf '  %-32s %12s %12s %14s\n' command "median" "net of pauses" instructions
for command in "${commands[@]}"; do
  pauses=0
  case $command in
    *" key "*) pauses=15 ;;
    *" paste") pauses=45 ;;
  esac
  hyperfine -N --warmup 20 --runs "$runs" --export-json "$timings" \
    "$command" >/dev/null 2>&1
  median=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"]*1000)' "$timings")
  refs=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-fd=3 \
           $command 3>&1 >/dev/null 2>/dev/null | sed -n 's/.*I *refs: *//p' | tr -d ,)
  awk -v l="$(label "$command")" -v m="$median" -v p="$pauses" -v r="$refs" \
    'BEGIN { printf "  %-32s %9.3f ms %10.3f ms %14d\n", l, m, m - p, r }'
done

echo "== Loaded libraries (ldd)"
echo "  $(ldd "$tool" | awk '{print $1}' | xargs -n1 basename | xargs)"
