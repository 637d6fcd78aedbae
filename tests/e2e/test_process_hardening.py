"""The program in a harsher process setting: a console reader that goes away,
standard descriptors closed at start, and the display lost under it, alone
or together with a stop.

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
    """Starts the program on display and waits until its window is on screen;
    command defaults to the executable. Each start joins started (the
    receiver's senders; killed after the test)."""
    program = support.start_program(command or [workspace.exe], workspace.root, display,
                                    defaults=support.TEST_GL_SETTINGS, **popen)
    started.append(program)
    shown = support.poll_until(lambda: window_shown(display, program.pid) or program.poll() is not None, 60,
                               interval=0.05)
    assert shown and program.poll() is None, f"the window never came on screen (status {program.returncode})"
    return program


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


EXIT_ENTERED = "[count-exit-calls] exit() entered\n"


def counting_exit_calls():
    """The environment that has the program write EXIT_ENTERED at each exit()."""
    preload = [os.environ["VORLANTHE_COUNT_EXIT_CALLS"]]
    if os.environ.get("LD_PRELOAD"):
        preload.insert(0, os.environ["LD_PRELOAD"])  # the test build's own comes first
    return {"LD_PRELOAD": ":".join(preload)}


def start_on_own_display(own_display, workspace, started):
    """The program on the test's own X server, with its errors in a file and
    its exit() calls counted; returns it and a reader of that file."""
    display, _ = own_display
    err_path = workspace.root / "stderr.txt"
    with open(err_path, "wb") as err:
        program = start(workspace, display, started, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=err, env=counting_exit_calls())
    return program, lambda: err_path.read_text(errors="replace")


def test_display_lost_ends_the_program(own_display, workspace, receiver, started):
    display, server = own_display
    workspace.standard()
    # Readers that retry missing config files while the program goes down.
    for figure in ["a72-load", "r51-load", "r52-load"]:
        (workspace.data / f"{figure}-config.txt").unlink()
    program, errors = start_on_own_display(own_display, workspace, started)
    receiver.receive(timeout=10)  # it frames
    time.sleep(1)  # a retry or two

    server.kill()
    server.wait()
    status = program.wait(timeout=60 * SLOW)
    # The kit's own line in place of Xlib's, and exit() once: the exit steps
    # ran from it and did not end the process a second time.
    assert status == 1, errors()
    assert errors() == f"[ error ] ofAppRunner: lost the connection to the display {display}\n" + EXIT_ENTERED


@pytest.mark.parametrize("run", range(3))
def test_a_stop_that_loses_its_display_on_the_way_still_ends_cleanly(own_display, workspace, receiver, started,
                                                                      run):
    # As Ctrl-C does to a program on a virtual display: the program and its X
    # server are told to stop at the same moment, and the server is gone at
    # once, somewhere in the program's last frame or its exit steps.
    _, server = own_display
    workspace.standard()
    program, errors = start_on_own_display(own_display, workspace, started)
    receiver.receive(timeout=10)  # it frames

    program.send_signal(signal.SIGINT)
    server.terminate()
    status = program.wait(timeout=60 * SLOW)
    server.wait()
    # No X error and no sanitizer report; exit() at most once, from the lost
    # display (a stop that finished first returns from main instead).
    assert status == 0, errors()
    assert errors() in ("", EXIT_ENTERED)
