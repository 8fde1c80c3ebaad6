#!/usr/bin/env bash
# Watch dulvix-keypress at work on a Linux machine without touching your own
# session: starts a virtual X server with a terminal window in it, types a
# line into the terminal with the tool, scrolls the terminal, and saves what
# the screen shows as a PNG.
#
#   examples/try-it.sh [TOOL] [PICTURE]
#
# TOOL defaults to build/dulvix-keypress, PICTURE to try-it.png. Needs Xvfb,
# xterm, xwd and netpbm (Debian: xvfb xterm x11-apps netpbm).
set -euo pipefail

tool=${1:-build/dulvix-keypress}
picture=${2:-try-it.png}
line="typed by dulvix-keypress, 15 ms per key"

for needed in Xvfb xterm xwd xwdtopnm pnmtopng; do
  command -v "$needed" >/dev/null ||
    { echo "missing $needed (Debian: xvfb xterm x11-apps netpbm)" >&2; exit 1; }
done
[[ -x $tool ]] || { echo "no tool at $tool: build it first" >&2; exit 1; }

# A display of its own: Xvfb picks a free number and writes it to fd 3.
display_pipe=$(mktemp -u)
mkfifo "$display_pipe"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 640x360x24 \
  3>"$display_pipe" >/dev/null 2>&1 &
pids=($!)
trap 'kill "${pids[@]}" 2>/dev/null; rm -f "$display_pipe"' EXIT
read -r number <"$display_pipe"
export DISPLAY=:$number

# A terminal over the whole screen (there is no window manager: keys go to
# the window under the pointer). It reads one line, says what it read, then
# prints more than a screenful, so that the line typed has scrolled out of
# sight until the wheel brings it back.
xterm -geometry 100x26+0+0 -e sh -c \
  'read -r typed; echo "read: $typed"; seq -f "output line %g" 1 30; exec sleep 600' \
  2>/dev/null &
pids+=($!)
sleep 1.5

# One key per character; capitals and the few shifted signs use Shift.
type_text() {
  local text=$1 i char
  for ((i = 0; i < ${#text}; i++)); do
    char=${text:i:1}
    case $char in
      " ") "$tool" key space ;;
      [A-Z]) "$tool" key "${char,,}" shift ;;
      *) "$tool" key "$char" ;;
    esac
  done
}

type_text "$line"
"$tool" key return
sleep 0.3
"$tool" scroll 0 2     # two wheel clicks up, back to the typed line
sleep 0.3
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$picture"
echo "typed \"$line\" and scrolled up two clicks on display $DISPLAY; see $picture"
