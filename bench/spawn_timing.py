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


def print_against_floors(rows, refs, runs):
    """Times every row in turn, one run each per round for `runs` rounds, so
    that load on the machine falls on all alike, and prints each median, the
    same net of its pauses, its ratio to the net time of the floor of its
    shape, and its instructions from `refs`. A row is (label, argv, pauses in
    ms, index of its floor's row or None for a floor). Returns the net times,
    by row."""
    times = [[] for _ in rows]
    for _ in range(runs):
        for i, row in enumerate(rows):
            times[i].append(wall_ms(row[1]))
    nets = [median(t) - row[2] for t, row in zip(times, rows)]
    print(f"  {'command':<30} {'median':>10} {'net of pauses':>14} {'to floor':>9} {'instructions':>13}")
    for i, (label, _, pauses, shape) in enumerate(rows):
        ratio = f"{nets[i] / nets[shape]:.2f}x" if shape is not None else ""
        print(f"  {label:<30} {nets[i] + pauses:7.3f} ms {nets[i]:11.3f} ms {ratio:>9} {int(refs[i]):>13}")
    return nets
