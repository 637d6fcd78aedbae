"""Shutting down while every reader retries a missing config file: a stop
ends each reader's pause after the retry, so the program is gone at once
instead of waiting up to a second per reader."""
import collections
import signal
import time

from conftest import SANITIZED

READERS = 14
CANNOT_OPEN = "[notice ] Pipeloader cannot open : "
# Generous: the readers alone took about eleven seconds before; a sanitizer
# build is slower at everything else.
SHUTDOWN_BOUND = 5.0 if SANITIZED else 2.0


def retries_seen(program):
    """How often each config file name has been reported missing."""
    counts = collections.Counter()
    for line in program.stdout().splitlines():
        if line.startswith(CANNOT_OPEN):
            counts[line[len(CANNOT_OPEN):]] += 1
    return counts


def test_sigterm_with_every_config_file_missing_ends_at_once(workspace, launch):
    program = launch(workspace)
    # Every reader's thread has retried at least once, so each is in its pause.
    program.wait_for(lambda: len(retries_seen(program)) == READERS and min(retries_seen(program).values()) >= 2,
                     20, "a retry of every reader")

    signalled = time.monotonic()
    program.signal(signal.SIGTERM)
    status = program.wait(timeout=30)
    took = time.monotonic() - signalled

    assert status == 0, program.stderr()
    assert took < SHUTDOWN_BOUND, f"{took:.2f} s from SIGTERM to exit"
    assert program.stderr() == ""
