#!/usr/bin/env bash
# Figures for real runs of dulvix-keypress on a Wayland compositor (a
# headless sway of the script's own), and what the Wayland backend costs
# the runs that do not use it.
#
#   bench/wayland.sh [BUILD_DIR]    BENCH_RUNS=N sets hyperfine's runs (default 200)
#
# 1. Wayland rows: hyperfine's median wall time (spawn to exit, no shell),
#    the same net of the tool's fixed 15 ms pauses, and callgrind's
#    instructions for one run, of `key return`, `paste` and `scroll 0 -3`.
# 2. Start-up cost: instructions of the usage path (`PASTE`, exit 2) and of
#    X runs (`key return`, `scroll 0 -3` on Xvfb) for the X-only binary of
#    commit d0e47e4, for this binary (the Wayland client library opened only
#    in Wayland sessions), and for this binary with the library loaded at
#    start-up as linking it would (LD_PRELOAD).
# As root, sway runs as the user nobody (it refuses to run as root).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${BENCH_RUNS:-200}
reference_commit=d0e47e4

for needed in sway Xvfb hyperfine valgrind python3 git; do
  command -v "$needed" >/dev/null ||
    { echo "missing $needed (Debian: sway xvfb hyperfine valgrind python3 git)" >&2; exit 1; }
done

build_tool() {  # SOURCE BUILD
  # The tool alone, optimised: the `default` preset, or its flags for a
  # reference source that predates the presets.
  local preset=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
  [[ -f $1/CMakePresets.json ]] && preset=(--preset default)
  cmake -S "$1" "${preset[@]}" -B "$2" -DKEYPRESS_PLATFORM=linux >/dev/null
  cmake --build "$2" --target dulvix-keypress --parallel 2 >/dev/null
}

if [[ $# -ge 1 ]]; then
  build=$(cd "$1" && pwd)
else
  build=$source_dir/build-bench-wayland
  build_tool "$source_dir" "$build"
fi
tool=$build/dulvix-keypress
[[ -x $tool ]] || { echo "missing $tool" >&2; exit 1; }

# The X-only reference, built from the commit before the Wayland backend.
reference_source=$source_dir/build-bench-x-only/source
reference=$source_dir/build-bench-x-only/build
if [[ ! -x $reference/dulvix-keypress ]]; then
  rm -rf "$reference_source" && mkdir -p "$reference_source"
  git -C "$source_dir" archive "$reference_commit" | tar -x -C "$reference_source"
  build_tool "$reference_source" "$reference"
fi

work=$(mktemp -d /tmp/keypress-bench-wayland.XXXXXX)
timings=$work/timings.json
cleanup() {
  [[ -n ${sway:-} ]] && kill "$sway" 2>/dev/null && wait "$sway" 2>/dev/null
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work" "$runtime"
}
trap cleanup EXIT

# A headless sway with nothing on it, in a runtime directory of its own.
# (beside the work directory, which the user nobody could not enter).
runtime=$work-runtime
mkdir -m 700 "$runtime"
: >"$runtime/config"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  chown -R nobody:nogroup "$runtime"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
(cd "$runtime" && exec "${as_user[@]}" env -i HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$runtime/config" >"$work/sway.log" 2>&1) &
sway=$!
for _ in $(seq 100); do
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' | head -n 1)
  [[ -n $socket ]] && break
  sleep 0.1
done
[[ -n ${socket:-} ]] || { echo "sway made no socket:" >&2; cat "$work/sway.log" >&2; exit 1; }

# A virtual X display for the X rows.
display_pipe=$work/display
mkfifo "$display_pipe"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 800x600x24 3>"$display_pipe" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$display_pipe"

instructions() {  # ENV... -- COMMAND...: callgrind's I refs of one run
  local environment=()
  while [[ $1 != -- ]]; do environment+=("$1"); shift; done
  shift
  # The usage path exits 2: only the count matters.
  { env "${environment[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      --log-fd=3 "$@" 3>&1 >/dev/null 2>/dev/null || true; } |
    sed -n 's/.*I *refs: *//p' | tr -d ,
}

median_ms() {  # ENV... -- COMMAND...
  local environment=()
  while [[ $1 != -- ]]; do environment+=("$1"); shift; done
  shift
  env "${environment[@]}" hyperfine -N --warmup 20 --runs "$runs" --export-json "$timings" \
    "$*" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"]*1000)' \
    "$timings"
}

wayland_env=(-u DISPLAY WAYLAND_DISPLAY="$socket")
x_env=(-u WAYLAND_DISPLAY DISPLAY=:"$number")

wayland_rows() {
printf '  %-32s %12s %14s %14s\n' command median "net of pauses" instructions
for arguments in "key return" "paste" "scroll 0 -3"; do
  # shellcheck disable=SC2086
  env "${wayland_env[@]}" "$tool" $arguments || { echo "'$arguments' failed on sway" >&2; exit 1; }
  pauses=0
  case $arguments in key*) pauses=15 ;; paste) pauses=45 ;; esac
  # shellcheck disable=SC2086
  median=$(median_ms "${wayland_env[@]}" -- "$tool" $arguments)
  # shellcheck disable=SC2086
  refs=$(instructions "${wayland_env[@]}" -- "$tool" $arguments)
  awk -v l="dulvix-keypress $arguments" -v m="$median" -v p="$pauses" -v r="$refs" \
    'BEGIN { printf "  %-32s %9.3f ms %11.3f ms %14d\n", l, m, m - p, r }'
done
}

echo "== Wayland: headless sway 1.7, a seat with no devices but the tool's ($runs runs each)"
wayland_rows
# A desktop's seat has a keyboard and a pointer of its own: the test suite's
# observer, when built, gives the seat both (and a window with the focus).
observer=""
for candidate in "$build/tests/wayland/keypress-wayland-observer" \
                 "$source_dir/build-tests/tests/wayland/keypress-wayland-observer"; do
  [[ -x $candidate ]] && { observer=$candidate; break; }
done
if [[ -n $observer ]]; then
  mkfifo "$work/observer-in"
  WAYLAND_DISPLAY=$socket "$observer" <"$work/observer-in" >"$work/observer.log" 2>&1 &
  observer_pid=$!
  exec 4>"$work/observer-in"
  echo devices >&4
  for _ in $(seq 50); do grep -q '^ready' "$work/observer.log" && break; sleep 0.1; done
  echo "== Wayland: the same seat with a keyboard and a pointer of its own"
  wayland_rows
  exec 4>&-
  kill "$observer_pid" 2>/dev/null; wait "$observer_pid" 2>/dev/null || true
else
  echo "  (build the test suite for the rows on a seat with devices of its own)"
fi

echo "== Start-up cost of the Wayland backend (instructions, callgrind)"
printf '  %-26s %14s %14s %14s\n' run "X only" "this binary" "library linked"
preload=(LD_PRELOAD=libwayland-client.so.0)
row() {  # LABEL ENV... -- ARGUMENTS...
  local label=$1; shift
  local environment=()
  while [[ $1 != -- ]]; do environment+=("$1"); shift; done
  shift
  local before now linked
  before=$(instructions "${environment[@]}" -- "$reference/dulvix-keypress" "$@")
  now=$(instructions "${environment[@]}" -- "$tool" "$@")
  linked=$(instructions "${environment[@]}" "${preload[@]}" -- "$tool" "$@")
  printf '  %-26s %14d %14d %14d\n' "$label" "$before" "$now" "$linked"
}
true_refs=$(instructions -- /bin/true)
true_linked=$(instructions "${preload[@]}" -- /bin/true)
printf '  %-26s %14d %14d %14d\n' "/bin/true" "$true_refs" "$true_refs" "$true_linked"
row "usage path (PASTE)" "${x_env[@]}" -- PASTE
row "X: key return" "${x_env[@]}" -- key return
row "X: scroll 0 -3" "${x_env[@]}" -- scroll 0 -3

echo "== Loaded libraries at start-up (ldd)"
echo "  $(ldd "$tool" | awk '{print $1}' | xargs -n1 basename | xargs)"
