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
from vorlanthe_test_support import FIGURES, GUI_PORT, Malformed, decode, port_lock, xvfb  # noqa: E402,F401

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
