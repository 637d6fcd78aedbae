"""What the bench tools share: a private Xvfb, a workspace copy of the
executable with its own data/ and FIFOs (the e2e tests' Workspace), and a
receiver on 127.0.0.1:7720 that stamps each datagram with its kernel arrival
time and counts what the socket dropped.

Run with /usr/bin/python3 (it has no third-party needs beyond pytest being
importable for the e2e conftest).
"""
import fcntl
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import conftest  # noqa: E402  (the e2e tests' Workspace and figure lists)

FIGURES = conftest.FIGURES
GUI_PORT = conftest.GUI_PORT

# Linux socket options that Python's socket module does not name.
SO_TIMESTAMPNS = 35
SO_RXQ_OVFL = 40


@contextmanager
def port_lock():
    """The e2e tests' cross-process lock on port 7720, so that a bench run and
    a test run never share the port."""
    with open(os.path.join(tempfile.gettempdir(), "vorlanthe-e2e-port-7720.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@contextmanager
def xvfb():
    """A private X server; yields its DISPLAY string."""
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_fd], [], [], 30)
        if not ready:
            raise RuntimeError("Xvfb did not start")
        chunk = os.read(read_fd, 64)
        if not chunk:
            raise RuntimeError("Xvfb exited")
        number += chunk
    os.close(read_fd)
    try:
        yield ":" + number.decode().strip()
    finally:
        server.terminate()
        server.wait(timeout=10)


@contextmanager
def workspace(exe):
    """A copy of exe in a temporary folder with all fourteen configs and FIFOs."""
    conftest.EXE = str(exe)
    with tempfile.TemporaryDirectory(prefix="vorlanthe-bench-") as root:
        yield conftest.Workspace(Path(root)).standard()


@contextmanager
def running(argv, display, cwd):
    """Starts argv under display; its console goes to files in cwd."""
    env = dict(os.environ, DISPLAY=display)
    with open(Path(cwd) / "stdout.txt", "wb") as out, open(Path(cwd) / "stderr.txt", "wb") as err:
        process = subprocess.Popen([str(a) for a in argv], cwd=cwd, env=env,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            yield process
        finally:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise RuntimeError(f"timed out waiting for {what}")


class StampingReceiver:
    """UDP socket on the GUI host's port; receive() gives (datagram, arrival ns,
    CLOCK_REALTIME as stamped by the kernel)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_RXQ_OVFL, 1)
        self.sock.bind(("127.0.0.1", GUI_PORT))
        self.dropped = 0

    def receive(self, timeout=5.0):
        self.sock.settimeout(timeout)
        data, ancillary, _, _ = self.sock.recvmsg(65536, 256)
        stamp = None
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanoseconds = struct.unpack("qq", payload[:16])
                stamp = seconds * 1_000_000_000 + nanoseconds
            elif level == socket.SOL_SOCKET and kind == SO_RXQ_OVFL:
                self.dropped = struct.unpack("I", payload[:4])[0]
        return data, stamp

    def close(self):
        self.sock.close()


def osc_float(datagram, address):
    """The float argument of datagram if it is address's ,f message, else None."""
    head = address.encode() + b"\0" * (4 - len(address) % 4)
    if datagram[:len(head)] != head or datagram[len(head):len(head) + 4] != b",f\0\0":
        return None
    return struct.unpack(">f", datagram[len(head) + 4:len(head) + 8])[0]


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} CPUs, {model}"
