"""The program's frames as the GUI host receives them: one frame is fourteen
messages in sending order, each decoded strictly (see the test-support
module), from the program under test only."""
import time

from conftest import SENDING_ORDER, SLOW, decode, sending_port  # noqa: F401  (decode re-exported)


def next_frame(receiver):
    """The next whole frame after the current queue: {address: value}, and the
    frame's datagrams in arrival order. receiver: a FromProgram."""
    receiver.drain()
    datagram = receiver.receive()
    while decode(datagram)[0] != SENDING_ORDER[0]:
        datagram = receiver.receive()
    datagrams = [datagram] + [receiver.receive() for _ in SENDING_ORDER[1:]]
    messages = [decode(d) for d in datagrams]
    assert [address for address, _ in messages] == SENDING_ORDER
    return dict(messages), datagrams


class FromProgram:
    """The receiver, keeping only what the program under test sent: other
    programs on this machine may send to the same port."""

    def __init__(self, receiver, program):
        self.receiver = receiver
        self.program = program
        self.port = None

    def known_port(self):
        assert self.ours_is(), "the program has no socket to the GUI host's port"
        return self.port

    def ours_is(self, port=None):
        """Whether port is the program's sending port (looked up once it exists)."""
        if self.port is None:
            self.port = sending_port(self.program.pid)
        return self.port is not None and (port is None or port == self.port)

    def receive(self, timeout=5):
        deadline = time.monotonic() + timeout * SLOW
        while True:
            self.receiver.sock.settimeout(max(deadline - time.monotonic(), 0.001))
            datagram, (host, port) = self.receiver.sock.recvfrom(65536)
            if host == "127.0.0.1" and self.ours_is(port):
                return datagram

    def pending(self):
        """What the program sent that is still queued."""
        self.receiver.sock.setblocking(False)
        queued = []
        try:
            while True:
                datagram, (host, port) = self.receiver.sock.recvfrom(65536)
                if host == "127.0.0.1" and self.ours_is(port):
                    queued.append(datagram)
        except BlockingIOError:
            return queued

    def drain(self):
        self.receiver.drain()
