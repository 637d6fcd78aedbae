"""Shared fixtures for the end-to-end tests, over the test-support module.

Each test runs a copy of the real executable in a temporary folder, with its
own data/ directory of config files naming FIFOs in that folder, under a
private Xvfb display, and listens for its datagrams on 127.0.0.1:7720.
"""
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import vorlanthe_test_support as support  # noqa: E402
from vorlanthe_test_support import (  # noqa: E402,F401  (re-exported for the test files)
    ADDRESS_OF, FIGURES, GUI_PORT, OVERLAY_LABELS, SANITIZED, SENDING_ORDER, SLOW, Malformed, Receiver,
    config_name, decode)

EXE = os.environ.get("VORLANTHE_EXE", "")


@pytest.fixture(scope="session")
def display():
    """A private X server; yields its DISPLAY string."""
    with support.xvfb() as name:
        yield name


class Workspace(support.Workspace):
    """A copy of the executable under test (VORLANTHE_EXE) with its own data
    directory and pipes."""

    def __init__(self, root: Path, exe=None):
        super().__init__(root, exe or EXE)


@pytest.fixture
def workspace(tmp_path):
    assert EXE, "VORLANTHE_EXE is not set"
    return Workspace(tmp_path)


class Program:
    """The running executable, with its console captured to files."""

    def __init__(self, workspace, display, cwd=None, env=None, args=()):
        self.display = display
        self.out_path = workspace.root / "stdout.txt"
        self.err_path = workspace.root / "stderr.txt"
        self.out = open(self.out_path, "wb")
        self.err = open(self.err_path, "wb")
        self.process = support.start_program(
            [workspace.exe, *args], cwd or workspace.root, display, env=env, defaults=support.TEST_GL_SETTINGS,
            stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)
        self.pid = self.process.pid

    def stdout(self):
        return self.out_path.read_bytes().decode(errors="replace")

    def stderr(self):
        return self.err_path.read_bytes().decode(errors="replace")

    def wait_for(self, predicate, timeout=10, what="condition"):
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            if predicate():
                return
            if self.process.poll() is not None and not predicate():
                raise AssertionError(f"program exited ({self.process.returncode}) before {what}:\n"
                                     + self.stdout() + self.stderr())
            time.sleep(0.02)
        raise AssertionError(f"timed out waiting for {what}:\n" + self.stdout()[-4000:] + self.stderr()[-4000:])

    def wait_for_output(self, text, timeout=10):
        self.wait_for(lambda: text in self.stdout(), timeout, repr(text))

    def window(self, timeout=60):
        """The id of this program's window, once it is on the screen.

        Found by the program's pid, not only its title: a window of a program
        killed just before may not have left the server yet."""
        found = []

        def shown():
            result = subprocess.run(
                ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name", "^Vorlanthe$"],
                env={**os.environ, "DISPLAY": self.display}, capture_output=True, text=True)
            found[:] = result.stdout.split()
            return bool(found)

        self.wait_for(shown, timeout, "the window on screen")
        return int(found[0])

    def signal(self, number):
        self.process.send_signal(number)

    def wait(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout * SLOW)
        finally:
            self.out.close()
            self.err.close()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def port_lock():
    """Only one test at a time, across processes, sends to or listens on port 7720."""
    with support.port_lock():
        yield


@pytest.fixture
def started():
    """The programs this test started (anything with a pid): the receiver
    takes only their datagrams. Any still running afterwards is killed."""
    programs = []
    yield programs
    for program in programs:
        process = getattr(program, "process", program)
        if process.poll() is None:
            process.kill()
            process.wait()


@pytest.fixture
def launch(display, port_lock, started):
    """launch(workspace, **options) starts the program; it is killed after the test."""

    def start(workspace, **options):
        program = Program(workspace, display, **options)
        started.append(program)
        return program

    return start


@pytest.fixture
def receiver(port_lock, started):
    """Bound where the GUI host listens; takes only the datagrams of the
    programs this test started."""
    with Receiver(senders=started) as bound:
        yield bound
