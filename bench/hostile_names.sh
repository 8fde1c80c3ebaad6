#!/usr/bin/env bash
# The one-line property over a table of hostile key names: each name is
# given to `keypress-recorded key <name>` (the tool's own entry, through the
# recording stand-in) and what reaches standard error must be exactly one
# line that no terminal obeys: one newline, at the end; no other byte below
# 0x20, no DEL, no C1 control; at most 512 bytes; status 2. Prints how many
# names held it (goal: all).
#
#   bench/hostile_names.sh [BUILD_DIR]
#
# The table: every byte from 0x01 to 0xff alone (but those that name a key)
# and between two letters,
# escape sequences, invalid, overlong and surrogate UTF-8, C1 controls, and
# names of 100 KiB. BUILD_DIR defaults to build-tests/ (tests/run.sh builds
# it).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$(dirname "$here")/build-tests}
recorded=$build/tests/keypress-recorded
key_names=$build/tests/keypress-key-names
for binary in "$recorded" "$key_names"; do
  [[ -x $binary ]] || { echo "no $binary: run tests/run.sh first" >&2; exit 1; }
done

python3 - "$recorded" "$key_names" <<'PY'
import re, subprocess, sys

recorded, key_names = sys.argv[1], sys.argv[2]
# A byte that is a key's name is no hostile name: the tool posts it.
known = set(subprocess.run([key_names], capture_output=True, check=True).stdout.split(b"\n"))
names = [bytes([b]) for b in range(1, 256) if bytes([b]) not in known]
names += [b"a" + bytes([b]) + b"b" for b in range(1, 256)]
names += [b"\x1b[2J\x1b]0;title\x07", b"\x1bP+q\x1b\\", b"\x9b31m", b"\xc2\x9b31m\xc2\x85",
          b"\xc0\xaf", b"\xe0\x80\xaf", b"\xf0\x80\x80\xaf", b"\xed\xa0\x80",
          b"\xf4\x90\x80\x80", b"a\xe6\x97", b"\\x1b", b"%s%n%x", b"a\r\nb",
          b"a" * 100 * 1024, b"\n" * 100 * 1024, b"\xff" * 100 * 1024,
          b"\xf0\x9f\x98\x80" * 25 * 1024, b"\x1b" * 100 * 1024]
harmful = re.compile(rb"[\x00-\x1f\x7f]|\xc2[\x80-\x9f]")
held, failures = 0, []
for name in names:
    run = subprocess.run([recorded, "key", name], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    line = run.stderr
    ok = (run.returncode == 2 and 0 < len(line) <= 512 and line.endswith(b"\n")
          and not harmful.search(line[:-1]))
    held += ok
    if not ok:
        failures.append(name[:20])
print(f"  {len(names)} hostile names, {held} gave exactly one harmless line "
      f"(goal: all){'; first failures: ' + repr(failures[:5]) if failures else ''}")
sys.exit(0 if held == len(names) else 1)
PY
