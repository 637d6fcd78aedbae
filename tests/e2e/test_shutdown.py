"""Shutting down while every reader retries a missing config file: a stop
ends each reader's pause after the retry, so the program is gone at once
instead of waiting up to a second per reader."""
import collections
import os
import signal
import time

READERS = 14
CANNOT_OPEN = "[notice ] Pipeloader cannot open : "
SANITIZED = bool(os.environ.get("VORLANTHE_SANITIZE"))
# Generous: the readers alone took about eleven seconds before; a sanitizer
# build is slower at everything else.
SHUTDOWN_BOUND = 5.0 if SANITIZED else 2.0


def quiet_leak_check():
    """The GL driver leaks a little at exit under LeakSanitizer, which would
    turn the exit status non-zero; our own code's leaks are the unit tests'."""
    if os.environ.get("VORLANTHE_SANITIZE") == "address":
        return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    return {}


def retries_seen(program):
    """How often each config file name has been reported missing."""
    counts = collections.Counter()
    for line in program.stdout().splitlines():
        if line.startswith(CANNOT_OPEN):
            counts[line[len(CANNOT_OPEN):]] += 1
    return counts


def test_sigterm_with_every_config_file_missing_ends_at_once(workspace, launch):
    program = launch(workspace, env=quiet_leak_check())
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
