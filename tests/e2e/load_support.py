"""Helpers for the load and fault tests: a background collector of everything
that arrives on the GUI host's port (decoded strictly), the C library's own
"%f" conversion as the reference for what a chunk publishes, and writers that
keep a FIFO full."""
import ctypes
import fcntl
import math
import os
import struct
import subprocess
import termios
import threading
import time

from conftest import ADDRESS_OF, SLOW, Malformed, decode  # noqa: F401  (ADDRESS_OF re-exported)


class Collector:
    """Receives on a bound socket in the background; keeps every decoded
    message as (monotonic time, address, value) and every malformed one."""

    def __init__(self, sock):
        self.sock = sock
        self.messages = []
        self.malformed = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.sock.settimeout(0.2)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            try:
                datagram = self.sock.recv(65536)
            except (TimeoutError, OSError):
                continue
            now = time.monotonic()
            try:
                address, value = decode(datagram)
            except Malformed as error:
                with self.lock:
                    self.malformed.append(str(error))
                continue
            with self.lock:
                self.messages.append((now, address, value))

    def stop(self):
        self.stopping.set()
        self.thread.join()

    def since(self, moment=0.0, address=None):
        with self.lock:
            return [(t, a, v) for t, a, v in self.messages
                    if t >= moment and (address is None or a == address)]

    def wait_for_value(self, address, accept, timeout=10, after=0.0):
        """Waits until a message for address whose value passes accept has
        arrived (after the given moment); returns its arrival time."""
        deadline = time.monotonic() + timeout * SLOW
        while time.monotonic() < deadline:
            for t, _, value in self.since(after, address):
                if accept(value):
                    return t
            time.sleep(0.02)
        seen = [v for _, _, v in self.since(after, address)][-5:]
        raise AssertionError(f"no matching {address} within {timeout * SLOW} s; last seen {seen}")


_libc = ctypes.CDLL(None)


def scanf_float(chunk, previous):
    """What a reading pass publishes for chunk: the C library's "%f" of its
    text (up to the first zero byte), or previous when nothing converts."""
    text = chunk.split(b"\0", 1)[0]
    number = ctypes.c_float(previous)
    _libc.sscanf(ctypes.c_char_p(text), b"%f", ctypes.byref(number))
    return number.value


def same_float(a, b):
    return (math.isnan(a) and math.isnan(b)) or struct.pack(">f", a) == struct.pack(">f", b)


def pending_bytes(fd):
    """Bytes waiting in the pipe behind fd (either end)."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def wait_drained(path, timeout=10):
    """Waits until the FIFO at path holds nothing (its reader took it all)."""
    fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    try:
        deadline = time.monotonic() + timeout * SLOW
        while pending_bytes(fd) > 0:
            assert time.monotonic() < deadline, f"{path} was not drained"
            time.sleep(0.02)
    finally:
        os.close(fd)


# A writer that keeps a FIFO full: blocking writes of whole lines, each write
# at most PIPE_BUF bytes so that it lands whole. Runs until killed.
FLAT_OUT = r"""
import os, sys
line = sys.argv[2].encode() + b"\n"
block = line * (4096 // len(line))
fd = os.open(sys.argv[1], os.O_WRONLY)
while True:
    os.write(fd, block)
"""


def start_flat_out_writer(path, line):
    return subprocess.Popen(["/usr/bin/python3", "-c", FLAT_OUT, str(path), line],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def vm_kib(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for entry in status:
            if entry.startswith(key + ":"):
                return int(entry.split()[1])
    raise KeyError(key)


def sanitizer_env():
    """Environment for the program under the sanitizer builds, sparing it
    reports that come from Mesa's software GL driver, not from our code:
    - ThreadSanitizer: llvmpipe's worker threads synchronise in uninstrumented
      code, which TSan reports as races; with no workers it renders on the
      calling thread.
    - AddressSanitizer: after any glBitmap the driver leaks 112 bytes that
      LeakSanitizer finds in its unloaded module at exit (a bare GLFW program
      shows the same), so the exit status cannot carry the leak check here; the
      unit tests check our own code for leaks without the driver.
    """
    kind = os.environ.get("VORLANTHE_SANITIZE", "")
    if kind == "thread":
        return {"LP_NUM_THREADS": "0"}
    if kind == "address":
        return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    return {}
