#!/usr/bin/env bash
# How long real clients take to ask for a keyboard or pointer that the seat
# gains with a run's device, on a seat that had none of that kind: the
# grace the run gives them (src/platform/wayland_client/seat.cpp) must be
# longer, with room to spare.
#
#   bench/new_device_take.sh BUILD_DIR
#
# BENCH_RUNS=N runs per row (default 40); BENCH_BUSY=N busy loops beside
# them (`yes > /dev/null`, default 2); BENCH_CPUS=LIST pins the compositor,
# the clients, the runs and the busy loops to those processors (taskset;
# `0,1` makes a two-processor machine of a larger one); BENCH_CLIENTS=LIST
# the clients (default "gtk qt chromium observer").
#
# Each compositor (headless sway as it starts, with no device at all;
# headless KWin, whose seat has a keyboard but no pointer until a device
# with one joins it) runs with the server side of WAYLAND_DEBUG, which
# stamps every event it sends and every request it reads. For each client
# alone on it (a GTK 3 entry, Python's GTK bindings; a Qt Quick text input,
# qmlscene; Chromium's page with an input, on Wayland; the test suite's
# observer), BENCH_RUNS runs of `key a` (sway) or `scroll 0 -3` (sway,
# KWin), 250 ms apart, each on a seat without that kind. A row gives the
# time from the first capabilities event that adds the kind to the next
# get_keyboard or get_pointer the compositor reads (the client taking the
# device), its median, 90th percentile and maximum, the runs that exited 0,
# those among them after which nothing reached the client within 2 s, and
# those whose event reached it only after 250 ms (a client starved of the
# processor). A client that is not installed is left out, saying so.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$here")
runs=${BENCH_RUNS:-40}
busy=${BENCH_BUSY:-2}
cpus=${BENCH_CPUS:-}
clients=${BENCH_CLIENTS:-gtk qt chromium observer}
[[ $# -eq 1 ]] || { echo "usage: bench/new_device_take.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
observer=$build/tests/wayland/keypress-wayland-observer
[[ -x $build/dulvix-keypress && -x $observer ]] ||
  { echo "missing the tool or the observer in $build (build the tests preset)" >&2; exit 1; }
for needed in sway kwin_wayland dbus-daemon kbuildsycoca5 python3; do
  command -v "$needed" >/dev/null || {
    echo "missing $needed (Debian: sway kwin-wayland dbus-daemon libkf5service-bin python3)" >&2
    exit 1
  }
done
pin=()
[[ -n $cpus ]] && pin=(taskset -c "$cpus")

work=$(mktemp -d /tmp/keypress-bench-take.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in ${client:-} "${pids[@]}"; do { kill "$pid" && wait "$pid"; } 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The clients, each a window with the focus that writes a line for what
# reaches it.
cat >"$work/gtk.py" <<'PY'
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
window = Gtk.Window(title="bench gtk")
window.set_default_size(1024, 768)
entry = Gtk.Entry()
window.add(entry)
window.add_events(Gdk.EventMask.SCROLL_MASK | Gdk.EventMask.SMOOTH_SCROLL_MASK)
entry.connect("changed", lambda widget: print("delivered text", flush=True))
window.connect("scroll-event", lambda *_: print("delivered wheel", flush=True) or True)
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
Gtk.main()
PY
cat >"$work/qt.qml" <<'QML'
import QtQuick 2.0
import QtQuick.Window 2.0
Window {
  visible: true; width: 1024; height: 768; title: "bench qt"
  TextInput { focus: true; anchors.fill: parent; onTextChanged: console.log("delivered text") }
  MouseArea { anchors.fill: parent; acceptedButtons: Qt.NoButton; onWheel: console.log("delivered wheel") }
}
QML
cat >"$work/page.html" <<'HTML'
<!doctype html><title>bench chromium</title><body style="height:3000px"><input id=i autofocus>
<script>i.oninput = () => console.log("delivered text"); onwheel = () => console.log("delivered wheel")</script>
HTML
# The observer reads commands until its input ends: it gets none.
mkfifo "$work/observer-in"
exec 4<>"$work/observer-in"
chromium_flags=(--ozone-platform=wayland --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --enable-logging=stderr --user-data-dir="$work/chromium-profile")
[[ $(id -u) -eq 0 ]] && chromium_flags+=(--no-sandbox)

missing_of() {  # what a client lacks, or nothing
  case $1 in
    gtk) /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0")' 2>/dev/null ||
           echo "python3-gi gir1.2-gtk-3.0" ;;
    qt) command -v qmlscene >/dev/null &&
          compgen -G "/usr/lib/*/qt5/plugins/platforms/libqwayland-generic.so" >/dev/null ||
          echo "qmlscene qtwayland5 qml-module-qtquick-window2" ;;
    chromium) command -v chromium >/dev/null || echo chromium ;;
    observer) ;;
  esac
}

start_client() {  # start_client NAME: the client on the compositor of $client_env
  rm -rf "$work/chromium-profile"
  : >"$work/client.out"
  case $1 in
    gtk) env "${client_env[@]}" GDK_BACKEND=wayland "${pin[@]}" /usr/bin/python3 "$work/gtk.py" ;;
    qt) env "${client_env[@]}" QT_QPA_PLATFORM=wayland "${pin[@]}" qmlscene "$work/qt.qml" ;;
    # As an application window (no tab strip, no toolbar): the page lies
    # under the place where a new pointer's cursor rests.
    chromium) env "${client_env[@]}" "${pin[@]}" chromium "${chromium_flags[@]}" "--app=file://$work/page.html" ;;
    observer) env "${client_env[@]}" "${pin[@]}" "$observer" <"$work/observer-in" ;;
  esac >"$work/client.out" 2>&1 &
  client=$!
  sleep 5  # up and focused, Chromium included
}

delivered() { grep -a -c -E '^(key |axis )|delivered' "$work/client.out" || true; }

# row COMPOSITOR_LOG KIND CLIENT TOOL ARGUMENTS...
row() {
  local log=$1 kind=$2 name=$3 tool=$4
  shift 4
  local lacking
  lacking=$(missing_of "$name")
  if [[ -n $lacking ]]; then
    printf '  %-9s %-12s not installed (%s)\n' "$name" "$*" "$lacking"
    return
  fi
  start_client "$name"
  local loops=() i
  for ((i = 0; i < busy; i++)); do "${pin[@]}" yes >/dev/null & loops+=($!); done
  local from ok=0 lost=0 late=0 before waited
  from=$(wc -l <"$log")
  for ((i = 0; i < runs; i++)); do
    before=$(delivered)
    if env "${tool_env[@]}" "${pin[@]}" "$tool" "$@" 2>/dev/null; then
      ok=$((ok + 1))
      # What reached the client, within 2 s of the run's end.
      for ((waited = 0; waited < 200; waited++)); do
        [[ $(delivered) != "$before" ]] && break
        sleep 0.01
      done
      ((waited == 200)) && lost=$((lost + 1))
      ((waited > 25 && waited < 200)) && late=$((late + 1))
    fi
    sleep 0.25
  done
  kill "${loops[@]}" "$client" 2>/dev/null || true
  wait "${loops[@]}" "$client" 2>/dev/null || true
  client=
  printf '  %-9s %-12s ' "$name" "$*"
  tail -n +"$((from + 1))" "$log" | python3 -c '
import re, sys
bit = 2 if sys.argv[1] == "keyboard" else 1
stamp = re.compile(r"^\[\s*(\d+)\.(\d+)\]\s*(.*)$")
told, had, times = None, 0, []
for line in sys.stdin:
    m = stamp.match(line)
    if not m:
        continue
    t = int(m.group(1)) + int(m.group(2)) / 1000
    c = re.match(r"-> wl_seat@\d+\.capabilities\((\d+)\)", m.group(3))
    if c:
        now = int(c.group(1)) & bit
        if now and not had and told is None:
            told = t
        had = now
    elif told is not None and re.match(r"wl_seat@\d+\.get_%s\(" % sys.argv[1], m.group(3)):
        times.append(t - told)
        told = None
times.sort()
n = len(times)
at = lambda p: times[min(n - 1, int(p * n))] if n else float("nan")
print("%5d %9.1f %8.1f %8.1f" % (n, at(0.5), at(0.9), times[-1] if n else float("nan")), end="")
' "$kind"
  printf ' %9s %10s %9s\n' "$ok/$runs" "$lost" "$late"
}

header() {
  echo "== $1 ($runs runs a row, $busy busy loops${cpus:+, on processors $cpus})"
  printf '  %-9s %-12s %5s %9s %8s %8s %9s %10s %9s\n' client run binds "median ms" "p90 ms" "max ms" \
    "status 0" "none came" "late"
}

# Headless sway, with no device: as nobody when run as root (sway refuses
# root), in a runtime directory the runs reach too.
mkdir -m 700 "$work/sway"
echo "# nothing but the client's window" >"$work/sway/config"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  chown nobody "$work/sway"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
env -i PATH="$PATH" HOME="$work/sway" XDG_RUNTIME_DIR="$work/sway" WLR_BACKENDS=headless \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WAYLAND_DEBUG=server \
  "${pin[@]}" "${as_user[@]}" sway -c "$work/sway/config" >"$work/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do compgen -G "$work/sway/wayland-*.lock" >/dev/null && break; sleep 0.1; done
socket=$(ls "$work"/sway/wayland-? | head -n 1)
client_env=(-u DISPLAY XDG_RUNTIME_DIR="$work/sway" WAYLAND_DISPLAY="$socket")
tool_env=("${client_env[@]}")
header "headless sway $(sway --version | awk '{print $3}'), a seat with no device"
for name in $clients; do
  row "$work/sway.log" keyboard "$name" "$build/dulvix-keypress" key a
  row "$work/sway.log" pointer "$name" "$build/dulvix-keypress" scroll 0 -3
done

# Headless KWin, the tool installed with the desktop entry that grants it
# the fake input, on a private session bus.
cmake --install "$build" --prefix "$work/prefix" --strip >/dev/null
mkdir -m 700 "$work/run" "$work/config" "$work/cache" "$work/home" "$work/bin"
printf '[Windows]\nFocusStealingPreventionLevel=0\n' >"$work/config/kwinrc"
cp /usr/bin/kwin_wayland "$work/bin/kwin_wayland"  # without its file capability
session_env=(HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
  XDG_CACHE_HOME="$work/cache" XDG_DATA_DIRS="$work/prefix/share:/usr/share"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus")
env -i PATH="$PATH" "${session_env[@]}" dbus-daemon --session --nofork --nopidfile \
  --address="unix:path=$work/bus" >"$work/session.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $work/bus ]] && break; sleep 0.1; done
env -i PATH="$PATH" "${session_env[@]}" kbuildsycoca5 --noincremental >>"$work/session.log" 2>&1
env -i PATH="$PATH" "${session_env[@]}" WAYLAND_DEBUG=server "${pin[@]}" "$work/bin/kwin_wayland" \
  --virtual --no-lockscreen --no-global-shortcuts --no-kactivities --socket bench-kwin \
  --width 1024 --height 768 >"$work/kwin.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ -S $work/run/bench-kwin ]] && break; sleep 0.1; done
client_env=(-u DISPLAY "${session_env[@]}" WAYLAND_DISPLAY="$work/run/bench-kwin")
tool_env=(-u DISPLAY WAYLAND_DISPLAY="$work/run/bench-kwin" XDG_RUNTIME_DIR="$work/run")
header "headless KWin $("$work/bin/kwin_wayland" --version 2>/dev/null | awk '{print $2}'), a seat with a keyboard and no pointer"
for name in $clients; do
  row "$work/kwin.log" pointer "$name" "$work/prefix/bin/dulvix-keypress" scroll 0 -3
done
