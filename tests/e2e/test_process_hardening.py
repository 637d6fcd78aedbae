"""The program in a harsher process setting: a console reader that goes away,
standard descriptors closed at start, and the display lost under it.

These tests start the program themselves (their own console plumbing, their
own descriptors, their own X server) with the shared launcher, and use the
shared fixtures for the workspace, the test display and the GUI host's port.
"""
import os
import select
import signal
import subprocess
import time

import pytest

from conftest import SLOW, support


def start(workspace, display, started, command=None, **popen):
    """Starts the program on display; command defaults to the executable.
    Each start joins started (the receiver's senders; killed after the test).

    Now and then Xvfb refuses a client that connects right after another was
    killed: a start that ends before its window is shown is tried again."""
    for attempt in range(3):
        program = support.start_program(command or [workspace.exe], workspace.root, display,
                                        defaults=support.TEST_GL_SETTINGS, **popen)
        started.append(program)
        shown = support.poll_until(lambda: window_shown(display, program.pid) or program.poll() is not None, 60,
                                   interval=0.05)
        if shown and program.poll() is None:
            return program
        program.kill()
        if program.wait() < 0:
            break  # not a refused display: it was running without its window
    raise AssertionError(f"the window never came on screen (status {program.returncode})")


def window_shown(display, pid):
    """Whether pid's window named "Vorlanthe" is viewable on display."""
    found = subprocess.run(
        ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Vorlanthe$"],
        env={**os.environ, "DISPLAY": display}, capture_output=True, text=True, timeout=30 * SLOW)
    return bool(found.stdout.split())


def value_goes_through(receiver, workspace, number):
    receiver.drain()
    workspace.feed("a72-load", f"{number}\n")
    receiver.wait_for_value("/a72/load", number)


def stop_with_sigterm(program):
    program.send_signal(signal.SIGTERM)
    assert program.wait(timeout=30 * SLOW) == 0


def test_console_reader_gone_leaves_the_program_running(display, workspace, receiver, started):
    workspace.standard()
    # This reader retries once a second, and logs each time.
    (workspace.data / "r51-load-config.txt").unlink()
    console, console_end = os.pipe()
    program = start(workspace, display, started, stdin=subprocess.DEVNULL, stdout=console_end, stderr=console_end)
    os.close(console_end)

    # The start-up lines, and the retry's line at least once: then the reader goes.
    seen = b""
    while seen.count(b"Pipeloader cannot open : r51-load-config.txt") < 2:
        ready, _, _ = select.select([console], [], [], 30 * SLOW)
        assert ready, f"no retry line on the console: {seen!r}"
        chunk = os.read(console, 65536)
        assert chunk, f"console closed early: {seen!r}"
        seen += chunk
    os.close(console)

    # Three more retry lines meet the closed console.
    time.sleep(3)
    assert program.poll() is None, f"ended with {program.returncode}"
    value_goes_through(receiver, workspace, 42.5)
    stop_with_sigterm(program)


def descriptor(pid, fd):
    """(target, access mode) of pid's descriptor fd."""
    return support.descriptors(pid)[fd], support.descriptor_flags(pid, fd) & os.O_ACCMODE


@pytest.mark.parametrize("closed", [(1, 2), (0, 1, 2)], ids=["1-2-closed", "0-1-2-closed"])
def test_closed_standard_descriptors(display, workspace, receiver, started, closed):
    workspace.standard()
    redirections = " ".join({0: "<&-", 1: ">&-", 2: "2>&-"}[fd] for fd in closed)
    program = start(workspace, display, started, ["/bin/sh", "-c", f'exec "$0" {redirections}', workspace.exe])

    expected = {0: ("/dev/null", os.O_RDONLY), 1: ("/dev/null", os.O_WRONLY), 2: ("/dev/null", os.O_WRONLY)}
    for fd in closed:
        assert descriptor(program.pid, fd) == expected[fd]
    value_goes_through(receiver, workspace, 7.25)
    # Still on screen: nothing has written into the display connection.
    assert window_shown(display, program.pid)
    stop_with_sigterm(program)


@pytest.fixture
def own_display():
    """An X server of this test's own, which it may kill: (DISPLAY, server)."""
    name, server = support.start_xvfb()
    yield name, server
    if server.poll() is None:
        server.kill()
    server.wait()


def test_display_lost_ends_the_program(own_display, workspace, receiver, started):
    display, server = own_display
    workspace.standard()
    # Readers that retry missing config files while the program goes down.
    for figure in ["a72-load", "r51-load", "r52-load"]:
        (workspace.data / f"{figure}-config.txt").unlink()
    err_path = workspace.root / "stderr.txt"
    with open(err_path, "wb") as err:
        program = start(workspace, display, started, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=err)
    receiver.receive(timeout=10)  # it frames
    time.sleep(1)  # a retry or two

    server.kill()
    server.wait()
    status = program.wait(timeout=60 * SLOW)
    errors = err_path.read_text(errors="replace")
    assert status > 0, f"status {status}:\n{errors}"
    assert "Sanitizer" not in errors and "runtime error" not in errors, errors
