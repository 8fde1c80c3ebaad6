"""How the benches time one run of a command: from spawn to exit, with no
shell in between, its standard streams on /dev/null. A run that does not
exit 0 ends the bench: a failed run is no figure."""
import os
import sys
import time

_NULL = os.open(os.devnull, os.O_RDWR)
_QUIET = [(os.POSIX_SPAWN_DUP2, _NULL, fd) for fd in (0, 1, 2)]


def wall_ms(argv, environment=None):
    """Milliseconds from posix_spawn to waitpid of one run of `argv`."""
    start = time.monotonic_ns()
    pid = os.posix_spawn(argv[0], argv, environment or os.environ, file_actions=_QUIET)
    _, status = os.waitpid(pid, 0)
    elapsed = time.monotonic_ns() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"'{' '.join(argv)}' failed: status {status}")
    return elapsed / 1e6


def median(values):
    values = sorted(values)
    return (values[(len(values) - 1) // 2] + values[len(values) // 2]) / 2
