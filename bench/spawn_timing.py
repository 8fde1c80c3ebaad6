"""How the benches time one run of a command: from spawn to exit, with no
shell in between, its standard streams on /dev/null. A run that does not
exit 0 ends the bench: a failed run is no figure."""
import os
import random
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


def rounds(count, runs):
    """The order of `count` commands in each of `runs` rounds: each command
    once a round, in an order shuffled anew every round (the same orders at
    every call), so that no command always runs after the same one. In a
    fixed order a command always starts on the machine its predecessor left:
    warm after a busy run, gone idle after a run that slept, and the ratios
    to the floors measured the order as much as the commands."""
    shuffler = random.Random(1)
    order = list(range(count))
    for _ in range(runs):
        shuffler.shuffle(order)
        yield list(order)


def time_rounds(argvs, runs):
    """Milliseconds of each run of each of `argvs`, by command: `runs`
    rounds of one run each, in the orders of `rounds`."""
    times = [[] for _ in argvs]
    for order in rounds(len(argvs), runs):
        for i in order:
            times[i].append(wall_ms(argvs[i]))
    return times


def median(values):
    values = sorted(values)
    return (values[(len(values) - 1) // 2] + values[len(values) // 2]) / 2


def print_against_floors(rows, refs, runs):
    """Times every row once a round for `runs` rounds, in shuffled order
    (`time_rounds`), so that load on the machine falls on all alike, and
    prints each median, the same net of its pauses, its ratio to the net
    time of the floor of its shape, and its instructions from `refs`. A row
    is (label, argv, pauses in ms, index of its floor's row or None for a
    floor). Returns the net times, by row."""
    times = time_rounds([row[1] for row in rows], runs)
    nets = [median(t) - row[2] for t, row in zip(times, rows)]
    print(f"  {'command':<30} {'median':>10} {'net of pauses':>14} {'to floor':>9} {'instructions':>13}")
    for i, (label, _, pauses, shape) in enumerate(rows):
        ratio = f"{nets[i] / nets[shape]:.2f}x" if shape is not None else ""
        print(f"  {label:<30} {nets[i] + pauses:7.3f} ms {nets[i]:11.3f} ms {ratio:>9} {int(refs[i]):>13}")
    return nets
