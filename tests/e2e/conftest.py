"""Shared fixtures for the end-to-end tests.

Each test runs a copy of the real executable in a temporary folder, with its
own data/ directory of config files naming FIFOs in that folder, under a
private Xvfb display, and listens for its datagrams on 127.0.0.1:7720.
"""
import fcntl
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

EXE = os.environ.get("VORLANTHE_EXE", "")
SANITIZED = bool(os.environ.get("VORLANTHE_SANITIZE"))
# Sanitized builds run several times slower; waits scale with this.
SLOW = 5 if SANITIZED else 1

# Table order: config file stem of each figure.
FIGURES = [
    "a72-load", "r51-load", "r52-load", "eth-latency", "eth-bw", "can-latency", "can-bw",
    "e2c-latency", "e2c-bw", "c2e-latency", "c2e-bw", "pci-latency", "pci-bw", "warning",
]
SENDING_ORDER = [
    "/a72/load", "/r51/load", "/r52/load", "/can/latency", "/can/bw", "/pci/latency", "/pci/bw",
    "/eth/latency", "/eth/bw", "/c2e/latency", "/c2e/bw", "/e2c/latency", "/e2c/bw", "/misc/warn",
]
GUI_PORT = 7720


def config_name(figure):
    return f"{figure}-config.txt"


@pytest.fixture(scope="session")
def display():
    """A private X server; yields its DISPLAY string."""
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_fd], [], [], 30)
        assert ready, "Xvfb did not start"
        chunk = os.read(read_fd, 64)
        assert chunk, "Xvfb exited"
        number += chunk
    os.close(read_fd)
    yield ":" + number.decode().strip()
    server.terminate()
    server.wait(timeout=10)


class Workspace:
    """A copy of the executable with its own data directory and pipes."""

    def __init__(self, root: Path):
        self.root = root
        self.bin = root / "bin"
        self.data = self.bin / "data"
        self.pipes = root / "pipes"
        self.data.mkdir(parents=True)
        self.pipes.mkdir()
        self.exe = self.bin / "vorlanthe"
        shutil.copy2(EXE, self.exe)

    def pipe(self, figure):
        return self.pipes / figure

    def write_config(self, figure, text=None):
        """Writes figure's config file; by default naming its pipe here."""
        if text is None:
            text = f"{self.pipe(figure)}\n"
        (self.data / config_name(figure)).write_text(text)

    def make_fifo(self, figure):
        os.mkfifo(self.pipe(figure), 0o600)
        return self.pipe(figure)

    def standard(self, fifos=True):
        """All fourteen config files, and (by default) all fourteen FIFOs."""
        for figure in FIGURES:
            self.write_config(figure)
            if fifos:
                self.make_fifo(figure)
        return self

    def feed(self, figure, text):
        """Writes text into a figure's FIFO (the program holds it open for reading)."""
        fd = os.open(self.pipe(figure), os.O_WRONLY | os.O_NONBLOCK)
        try:
            os.write(fd, text.encode() if isinstance(text, str) else text)
        finally:
            os.close(fd)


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
        environment = dict(os.environ)
        environment.pop("DISPLAY", None)
        if display is not None:
            environment["DISPLAY"] = display
        # Mesa's software renderer, drawing on worker threads, now and then
        # hangs for good in a buffer swap under Xvfb; drawing on the calling
        # thread does not.
        environment.setdefault("LP_NUM_THREADS", "0")
        environment.setdefault("MESA_SHADER_CACHE_DISABLE", "true")
        environment.update(env or {})
        self.out = open(self.out_path, "wb")
        self.err = open(self.err_path, "wb")
        self.process = subprocess.Popen(
            [str(workspace.exe), *args], cwd=cwd or workspace.root, env=environment,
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


def refused_display(program):
    """Waits until the program has connected to its display or has given up."""
    deadline = time.monotonic() + 30 * SLOW
    while time.monotonic() < deadline:
        if program.stdout():
            return False  # the readers log only once the window exists
        if program.process.poll() is not None:
            return "Failed to open display" in program.stderr()
        time.sleep(0.01)
    return False


@pytest.fixture
def port_lock():
    """Only one test at a time, across processes, sends to or listens on port 7720."""
    with open(os.path.join(tempfile.gettempdir(), "vorlanthe-e2e-port-7720.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@pytest.fixture
def launch(display, port_lock):
    """launch(workspace, **options) starts the program; it is killed after the test."""
    started = []

    def start(workspace, **options):
        # Now and then Xvfb refuses a connection right after a client was
        # killed ("Failed to open display"); that is the test display, not
        # the program, so try again.
        for attempt in range(3):
            program = Program(workspace, display, **options)
            started.append(program)
            if not refused_display(program):
                return program
            time.sleep(0.5)
        return program

    yield start
    for program in started:
        program.kill()


class Receiver:
    """A UDP socket bound where the GUI host listens."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", GUI_PORT))

    def receive(self, timeout=5):
        self.sock.settimeout(timeout * SLOW)
        data, _ = self.sock.recvfrom(65536)
        return data

    def drain(self):
        self.sock.setblocking(False)
        try:
            while True:
                self.sock.recvfrom(65536)
        except BlockingIOError:
            pass

    def close(self):
        self.sock.close()


@pytest.fixture
def receiver(port_lock):
    r = Receiver()
    yield r
    r.close()
