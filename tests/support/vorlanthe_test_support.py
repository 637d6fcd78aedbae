"""What the end-to-end tests and the benchmarks share, with no test framework
behind it: the figures as the GUI host sees them, one strict decoder of the
program's datagrams, a private Xvfb, the program's launcher, what /proc says
of a running process, the lock on port 7720 and the one receiver there, and a
workspace copy of the executable with its own data/ directory and FIFOs.

The figure table here is written out on its own, not read from the program:
it is what the tests hold the program to.
"""
import collections
import errno
import fcntl
import os
import select
import shutil
import socket
import struct
import subprocess
import time
from contextlib import contextmanager
from pathlib import Path

GUI_PORT = 7720

# Sanitized builds (VORLANTHE_SANITIZE, set by ctest) run several times
# slower; every wait here scales with this.
SANITIZED = bool(os.environ.get("VORLANTHE_SANITIZE"))
SLOW = 5 if SANITIZED else 1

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


# --- the display ----------------------------------------------------------------

def start_xvfb(*extra_arguments):
    """Starts a private X server with a 1280x1024x24 screen; returns its
    DISPLAY string and the server's process, which the caller ends.

    -noreset: by default the server resets when its last client leaves, and
    drops a client that connects during the reset ("Failed to open display").
    Tests leave and connect all the time (xdotool, a program killed, the next
    one started)."""
    read_fd, write_fd = os.pipe()
    try:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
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


# --- waiting --------------------------------------------------------------------

def poll_until(condition, seconds, interval=0.02):
    """Checks condition until it holds or seconds (times SLOW) have passed;
    whether it held in the end."""
    deadline = time.monotonic() + seconds * SLOW
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return bool(condition())


def wait_for_value(next_message, address, accept, timeout=10):
    """Takes messages until address carries a value that accept passes (a
    predicate, or the value itself); returns that message's arrival.

    next_message(seconds) gives the next (arrival, address, value), or None
    when none came within seconds. Fails when no such message comes within
    timeout (times SLOW)."""
    matches = accept if callable(accept) else (lambda value: value == accept)
    wanted = "a matching value" if callable(accept) else repr(accept)
    seen = collections.deque(maxlen=5)
    deadline = time.monotonic() + timeout * SLOW
    while (left := deadline - time.monotonic()) > 0:
        message = next_message(left)
        if message is None:
            continue
        arrival, got, value = message
        if got == address:
            if matches(value):
                return arrival
            seen.append(value)
    raise AssertionError(f"{address} never carried {wanted} within {timeout * SLOW} s; last seen {list(seen)}")


# --- the program ----------------------------------------------------------------

# The GL driver's settings the tests run under, unless the caller's
# environment says otherwise (ctest gives the same, see tests/CMakeLists.txt).
# Mesa's software renderer, drawing on worker threads, now and then hangs for
# good in a buffer swap under Xvfb; drawing on the calling thread does not.
TEST_GL_SETTINGS = {"LP_NUM_THREADS": "0", "MESA_SHADER_CACHE_DISABLE": "true"}


def start_program(command, cwd, display, env=None, defaults=None, **popen):
    """Starts command (a list) in cwd on display (None: with no DISPLAY at all)
    with the caller's environment, defaults for what it does not set, and env
    over both; popen goes to subprocess.Popen (standard descriptors: inherited
    unless given). Returns the Popen."""
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)
    if display is not None:
        environment["DISPLAY"] = display
    for name, value in (defaults or {}).items():
        environment.setdefault(name, value)
    environment.update(env or {})
    return subprocess.Popen([str(part) for part in command], cwd=cwd, env=environment, **popen)


# --- a running process, as /proc shows it ------------------------------------------

def status_field(pid, key):
    """The text after "key:" in pid's status file; KeyError if it has none."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return line[len(key) + 1:].strip()
    raise KeyError(key)


def status_kib(pid, key):
    """A size in kiB from pid's status file, e.g. VmRSS or VmHWM."""
    return int(status_field(pid, key).split()[0])


def descriptors(pid):
    """{fd: what it refers to} for each open descriptor of pid."""
    found = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            found[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            pass  # closed meanwhile
    return found


def descriptor_flags(pid, fd):
    """The file status and descriptor flags of pid's fd, from its fdinfo."""
    with open(f"/proc/{pid}/fdinfo/{fd}") as info:
        for line in info:
            if line.startswith("flags:"):
                return int(line.split()[1], 8)
    raise KeyError(f"no flags for descriptor {fd} of {pid}")


def socket_inode(target):
    """The inode of a descriptor's target "socket:[INODE]", else None."""
    if target.startswith("socket:[") and target.endswith("]"):
        return target[len("socket:["):-1]
    return None


def udp_to_gui_host(pid):
    """{socket inode: local port} of the UDP sockets in pid's network namespace
    connected to 127.0.0.1 at the GUI host's port (anyone's: match the inodes
    against pid's descriptors)."""
    peer = f"0100007F:{GUI_PORT:04X}"
    found = {}
    with open(f"/proc/{pid}/net/udp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if fields[2] == peer:
                found[fields[9]] = int(fields[1].split(":")[1], 16)
    return found


def sending_port(pid):
    """The local port of pid's UDP socket connected to the GUI host's port, or
    None (no such socket yet, or pid is gone). Other programs on this machine
    may send to the same port; this tells the program under test apart."""
    try:
        held = {socket_inode(target) for target in descriptors(pid).values()}
        connected = udp_to_gui_host(pid)
    except (FileNotFoundError, ProcessLookupError):
        return None
    ports = [port for inode, port in connected.items() if inode in held]
    return ports[0] if ports else None


# --- FIFOs ------------------------------------------------------------------------

def open_writer(path):
    """The write end of the FIFO at path (non-blocking), or None while no
    reader holds it open or it does not exist."""
    try:
        return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as error:
        if error.errno in (errno.ENXIO, errno.ENOENT):
            return None
        raise


# --- the port ---------------------------------------------------------------------

# One path for every user of the port, whatever TMPDIR each has.
PORT_LOCK_PATH = Path(f"/tmp/vorlanthe-e2e-port-{GUI_PORT}.lock")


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


class PortTaken(RuntimeError):
    """Someone else is bound where the GUI host listens."""


# Linux socket options that Python's socket module does not name.
SO_TIMESTAMPNS = 35
SO_RXQ_OVFL = 40


class Receiver:
    """A UDP socket bound where the GUI host listens, giving only what the
    programs in senders sent.

    senders: a list of started programs (anything with a pid), read at each
    look-up, so the caller may add to it later. A datagram counts when it comes
    from 127.0.0.1 at a sender's sending port (its socket is connected, so the
    port stays); other programs on this machine may send to the same port.

    The socket is bound without SO_REUSEADDR or SO_REUSEPORT: a receiver of
    someone else's on the port makes this one fail at once (PortTaken) instead
    of sharing the datagrams with it or taking them from it.

    Each datagram is stamped by the kernel (CLOCK_REALTIME, ns); dropped counts
    what the socket dropped for want of room (any sender's)."""

    def __init__(self, senders=None, buffer_bytes=None):
        self.senders = senders if senders is not None else []
        self.ports = {}  # pid: sending port, once found
        self.dropped = 0
        self.taken = collections.Counter()  # the senders' messages taken, by address
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            if buffer_bytes:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer_bytes)
            self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            self.sock.setsockopt(socket.SOL_SOCKET, SO_RXQ_OVFL, 1)
            self.sock.bind(("127.0.0.1", GUI_PORT))
        except OSError as error:
            self.sock.close()
            raise PortTaken(f"port {GUI_PORT} is taken by another receiver: {error}") from None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def from_sender(self, host, port):
        """Whether a datagram from (host, port) is one of the senders'."""
        if host != "127.0.0.1":
            return False
        if port in self.ports.values():
            return True
        for sender in list(self.senders):
            self.port_of(sender)
        return port in self.ports.values()

    def port_of(self, sender):
        """sender's sending port, looked up now if not yet known; None while it has none."""
        if sender.pid not in self.ports:
            found = sending_port(sender.pid)
            if found is not None:
                self.ports[sender.pid] = found
        return self.ports.get(sender.pid)

    def take(self, seconds):
        """(datagram, kernel arrival in ns) of the senders' next datagram within
        seconds (not scaled); TimeoutError when none comes (BlockingIOError
        for 0 seconds: only what is queued)."""
        deadline = time.monotonic() + seconds
        while True:
            if seconds:
                self.sock.settimeout(max(deadline - time.monotonic(), 0.001))
            else:
                self.sock.setblocking(False)
            datagram, ancillary, _, (host, port) = self.sock.recvmsg(65536, 256)
            stamp = None
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds_part, nanoseconds = struct.unpack("qq", payload[:16])
                    stamp = seconds_part * 1_000_000_000 + nanoseconds
                elif level == socket.SOL_SOCKET and kind == SO_RXQ_OVFL:
                    self.dropped = struct.unpack("I", payload[:4])[0]
            if self.from_sender(host, port):
                return datagram, stamp

    def receive_stamped(self, timeout=5):
        """(datagram, kernel arrival in ns) of the senders' next datagram
        within timeout (times SLOW); TimeoutError when none comes."""
        return self.take(timeout * SLOW)

    def receive(self, timeout=5):
        """The senders' next datagram within timeout (times SLOW)."""
        return self.take(timeout * SLOW)[0]

    def next_message(self, seconds):
        """(kernel arrival in ns, address, value) of the senders' next message
        within seconds (not scaled), decoded strictly, or None when none comes."""
        try:
            datagram, stamp = self.take(seconds)
        except TimeoutError:
            return None
        address, value = decode(datagram)
        self.taken[address] += 1
        return stamp, address, value

    def wait_for_value(self, address, accept, timeout=10):
        """Receives until address carries a value that accept passes (a
        predicate, or the value); returns its kernel arrival in ns."""
        return wait_for_value(self.next_message, address, accept, timeout)

    def pending(self):
        """The senders' datagrams still queued."""
        queued = []
        try:
            while True:
                queued.append(self.take(0)[0])
        except BlockingIOError:
            return queued

    def drain(self):
        """Drops whatever is queued, from anyone."""
        self.sock.setblocking(False)
        try:
            while True:
                self.sock.recv(65536)
        except BlockingIOError:
            pass

    def close(self):
        self.sock.close()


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
        fd = os.open(self.pipe(figure), os.O_WRONLY | os.O_NONBLOCK)  # fails without a reader
        try:
            os.write(fd, text.encode() if isinstance(text, str) else text)
        finally:
            os.close(fd)
