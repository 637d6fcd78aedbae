"""What the bench tools share, beside the test-support module (a private
Xvfb, the lock on port 7720, a workspace copy of the executable with its own
data/ and FIFOs, the strict datagram decoder): the program run under a
display, and a receiver on 127.0.0.1:7720 that stamps each datagram with its
kernel arrival time and counts what the socket dropped.

Run with /usr/bin/python3; no third-party module is needed.
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
import vorlanthe_test_support as support  # noqa: E402
from vorlanthe_test_support import (  # noqa: E402,F401
    FIGURES, GUI_PORT, Malformed, decode, port_lock, sending_port, xvfb)

# Linux socket options that Python's socket module does not name.
SO_TIMESTAMPNS = 35
SO_RXQ_OVFL = 40


@contextmanager
def workspace(exe):
    """A copy of exe in a temporary folder with all fourteen configs and FIFOs."""
    with tempfile.TemporaryDirectory(prefix="vorlanthe-bench-") as root:
        yield support.Workspace(root, exe).standard()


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
    CLOCK_REALTIME as stamped by the kernel). Once sender_port is set, only
    what comes from 127.0.0.1 at that port is given: other programs on this
    machine may send to the same port."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_RXQ_OVFL, 1)
        self.sock.bind(("127.0.0.1", GUI_PORT))
        self.dropped = 0
        self.sender_port = None

    def receive(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            self.sock.settimeout(max(deadline - time.monotonic(), 0.001))
            data, ancillary, _, (host, port) = self.sock.recvmsg(65536, 256)
            stamp = None
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanoseconds = struct.unpack("qq", payload[:16])
                    stamp = seconds * 1_000_000_000 + nanoseconds
                elif level == socket.SOL_SOCKET and kind == SO_RXQ_OVFL:
                    self.dropped = struct.unpack("I", payload[:4])[0]
            if self.sender_port is None or (host, port) == ("127.0.0.1", self.sender_port):
                return data, stamp

    def close(self):
        self.sock.close()


def started(program, root, receiver):
    """Waits until the program under test has set up its fourteen readers
    (28 start-up lines) and sends frames; from then on receiver takes only
    its datagrams."""
    out = Path(root) / "stdout.txt"
    wait_until(lambda: out.read_text().count("\n") >= 28 or program.poll() is not None, 60, "28 start-up lines")
    if program.poll() is not None:
        raise RuntimeError(f"program exited with {program.returncode}")
    receiver.sender_port = sending_port(program.pid)
    if receiver.sender_port is None:
        raise RuntimeError("the program has no socket to the GUI host's port")
    receiver.receive(timeout=60)


def osc_float(datagram, address):
    """The float argument of datagram if it is address's message, else None
    (another address, or a datagram that is not one of the program's)."""
    try:
        got, value = decode(datagram)
    except Malformed:
        return None
    return value if got == address else None


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{os.cpu_count()} CPUs, {model}"
