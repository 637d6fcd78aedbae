"""Helpers for the load and fault tests: a background collector of what the
program under test sends to the GUI host's port (decoded strictly), the C
library's own "%f" conversion as the reference for what a chunk publishes, and
writers that keep a FIFO full."""
import ctypes
import fcntl
import math
import os
import struct
import subprocess
import termios
import threading
import time

from conftest import ADDRESS_OF, SLOW, Malformed, decode, support  # noqa: F401  (ADDRESS_OF re-exported)


class Collector:
    """Takes the receiver's datagrams (only its senders') in the background;
    keeps every decoded message as (monotonic time, address, value) and every
    malformed one."""

    def __init__(self, receiver):
        self.receiver = receiver
        self.messages = []
        self.malformed = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            try:
                datagram, _ = self.receiver.take(0.2)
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
        """Waits until a message for address whose value passes accept (a
        predicate, or the value) has arrived (after the given moment); returns
        its arrival time."""
        position = 0

        def next_message(seconds):
            nonlocal position
            with self.lock:
                # Kept in arrival order: once past the moment, all later ones are too.
                while position < len(self.messages) and self.messages[position][0] < after:
                    position += 1
                if position < len(self.messages):
                    position += 1
                    return self.messages[position - 1]
            time.sleep(min(seconds, 0.02))
            return None

        return support.wait_for_value(next_message, address, accept, timeout)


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
    fd = support.open_writer(path)
    assert fd is not None, f"{path} has no reader"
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
