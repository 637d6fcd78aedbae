"""What the bench tools share, beside the test-support module (a private
Xvfb, the program's launcher, the lock on port 7720 and the receiver there,
which stamps each datagram with its kernel arrival time, counts what the
socket dropped and takes only the started program's datagrams, a workspace
copy of the executable with its own data/ and FIFOs, the strict datagram
decoder): the program run under a display, its console in files.

Run with /usr/bin/python3; no third-party module is needed.
"""
import os
import subprocess
import sys
import tempfile
from contextlib import contextmanager
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
import vorlanthe_test_support as support  # noqa: E402
from vorlanthe_test_support import (  # noqa: E402,F401
    FIGURES, GUI_PORT, Malformed, decode, port_lock, xvfb)


@contextmanager
def workspace(exe):
    """A copy of exe in a temporary folder with all fourteen configs and FIFOs."""
    with tempfile.TemporaryDirectory(prefix="vorlanthe-bench-") as root:
        yield support.Workspace(root, exe).standard()


@contextmanager
def running(argv, display, cwd):
    """Starts argv under display, with the caller's environment as it is (the
    GL driver's own defaults); its console goes to files in cwd."""
    with open(Path(cwd) / "stdout.txt", "wb") as out, open(Path(cwd) / "stderr.txt", "wb") as err:
        process = support.start_program(argv, cwd, display, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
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
    if not support.poll_until(predicate, timeout):
        raise RuntimeError(f"timed out waiting for {what}")


def receiver():
    """The receiver on the GUI host's port, with room for bursts; it takes
    nothing until started() gives it the program."""
    return support.Receiver(senders=[], buffer_bytes=4 << 20)


def started(program, root, receiver):
    """Waits until the program under test has set up its fourteen readers
    (28 start-up lines) and sends frames; from then on receiver takes its
    datagrams (and only those)."""
    out = Path(root) / "stdout.txt"
    wait_until(lambda: out.read_text().count("\n") >= 28 or program.poll() is not None, 60, "28 start-up lines")
    if program.poll() is not None:
        raise RuntimeError(f"program exited with {program.returncode}")
    receiver.senders.append(program)
    if receiver.port_of(program) is None:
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
