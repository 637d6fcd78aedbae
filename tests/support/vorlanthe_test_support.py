"""What the end-to-end tests and the benchmarks share, with no test framework
behind it: the figures as the GUI host sees them, one strict decoder of the
program's datagrams, a private Xvfb, the lock on port 7720, and a workspace
copy of the executable with its own data/ directory and FIFOs.

The figure table here is written out on its own, not read from the program:
it is what the tests hold the program to.
"""
import fcntl
import os
import select
import shutil
import struct
import subprocess
import tempfile
from contextlib import contextmanager
from pathlib import Path

GUI_PORT = 7720

# One row per figure in table order (the readers' order): config file stem,
# OSC address, overlay label (None: never drawn).
FIGURE_ROWS = [
    ("a72-load", "/a72/load", "A72 load"),
    ("r51-load", "/r51/load", "R51 load"),
    ("r52-load", "/r52/load", None),
    ("eth-latency", "/eth/latency", "ETH latency"),
    ("eth-bw", "/eth/bw", "ETH BW"),
    ("can-latency", "/can/latency", "CAN latency"),
    ("can-bw", "/can/bw", "CAN BW"),
    ("e2c-latency", "/e2c/latency", "ETH2CAN latency"),
    ("e2c-bw", "/e2c/bw", "ETH2CAN BW"),
    ("c2e-latency", "/c2e/latency", "CAN2ETH latency"),
    ("c2e-bw", "/c2e/bw", "CAN2ETH BW"),
    ("pci-latency", "/pci/latency", "PCI latency"),
    ("pci-bw", "/pci/bw", "PCI BW"),
    ("warning", "/misc/warn", "Warn"),
]
# Table indices in the order a frame sends them; the overlay shows the same
# order without R52.
SENDING_INDICES = [0, 1, 2, 5, 6, 11, 12, 3, 4, 9, 10, 7, 8, 13]
WARNING_ADDRESS = "/misc/warn"

FIGURES = [stem for stem, _, _ in FIGURE_ROWS]
SENDING_ORDER = [FIGURE_ROWS[index][1] for index in SENDING_INDICES]
OVERLAY_LABELS = [FIGURE_ROWS[index][2] for index in SENDING_INDICES if FIGURE_ROWS[index][2] is not None]
ADDRESS_OF = {stem: address for stem, address, _ in FIGURE_ROWS}


def config_name(figure):
    return f"{figure}-config.txt"


# --- datagrams ------------------------------------------------------------------

def _padded(length):
    """Length of a string of this many bytes with its terminating zero, padded to 4."""
    return (length // 4 + 1) * 4


# Size of each address's datagram: address padded, ",x\0\0", and four data
# bytes for a float (none for the warning's boolean).
DATAGRAM_SIZES = {address: _padded(len(address)) + 4 + (0 if address == WARNING_ADDRESS else 4)
                  for address in SENDING_ORDER}


class Malformed(ValueError):
    """A datagram that is not one of the program's messages, exactly."""


def decode(datagram):
    """(address, value) of one of the program's messages: value is a float,
    or a bool for the warning. Raises Malformed for anything else."""
    end = datagram.find(b"\0")
    if end <= 0:
        raise Malformed(f"no address: {datagram!r}")
    address = datagram[:end].decode("ascii", errors="replace")
    if address not in DATAGRAM_SIZES:
        raise Malformed(f"unknown address {address!r}")
    if len(datagram) != DATAGRAM_SIZES[address]:
        raise Malformed(f"{address}: {len(datagram)} bytes, not {DATAGRAM_SIZES[address]}")
    tags_at = _padded(len(address))
    if datagram[end:tags_at] != b"\0" * (tags_at - end):
        raise Malformed(f"{address}: address padding {datagram!r}")
    tags = datagram[tags_at:tags_at + 4]
    if address == WARNING_ADDRESS:
        if tags not in (b",T\0\0", b",F\0\0"):
            raise Malformed(f"{address}: type tags {tags!r}")
        return address, tags == b",T\0\0"
    if tags != b",f\0\0":
        raise Malformed(f"{address}: type tags {tags!r}")
    return address, struct.unpack(">f", datagram[tags_at + 4:])[0]


def sending_port(pid):
    """The local port of pid's UDP socket connected to 127.0.0.1 at the GUI
    host's port, or None. Other programs on this machine may send to the same
    port; this tells the program under test apart."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    peer = f"0100007F:{GUI_PORT:04X}"
    with open(f"/proc/{pid}/net/udp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if fields[2] == peer and fields[9] in inodes:
                return int(fields[1].split(":")[1], 16)
    return None


# --- the display ----------------------------------------------------------------

def start_xvfb(*extra_arguments):
    """Starts a private X server with a 1280x1024x24 screen; returns its
    DISPLAY string and the server's process, which the caller ends."""
    read_fd, write_fd = os.pipe()
    try:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             *extra_arguments],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.close(write_fd)
    try:
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], 30)
            if not ready:
                raise RuntimeError("Xvfb did not start")
            chunk = os.read(read_fd, 64)
            if not chunk:
                raise RuntimeError("Xvfb exited")
            number += chunk
    except BaseException:
        server.kill()
        server.wait()
        raise
    finally:
        os.close(read_fd)
    return ":" + number.decode().strip(), server


@contextmanager
def xvfb(*extra_arguments):
    """A private X server with a 1280x1024x24 screen; yields its DISPLAY string."""
    name, server = start_xvfb(*extra_arguments)
    try:
        yield name
    finally:
        if server.poll() is None:
            server.terminate()
        server.wait(timeout=10)


# --- the port ---------------------------------------------------------------------

PORT_LOCK_PATH = Path(tempfile.gettempdir()) / f"vorlanthe-e2e-port-{GUI_PORT}.lock"


@contextmanager
def port_lock():
    """Only one test or bench at a time, across processes, sends to or listens
    on the GUI host's port. The lock file lives in a shared directory, so it is
    never followed through a link and never truncated."""
    fd = os.open(PORT_LOCK_PATH, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)  # releases the lock


# --- the program's files ----------------------------------------------------------

class Workspace:
    """A copy of the executable with its own data directory and pipes."""

    def __init__(self, root, exe):
        self.root = Path(root)
        self.bin = self.root / "bin"
        self.data = self.bin / "data"
        self.pipes = self.root / "pipes"
        self.data.mkdir(parents=True)
        self.pipes.mkdir()
        self.exe = self.bin / "vorlanthe"
        shutil.copy2(exe, self.exe)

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
