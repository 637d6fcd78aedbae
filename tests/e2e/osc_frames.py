"""The program's frames as the GUI host receives them: one frame is fourteen
messages in sending order, each decoded strictly (see the test-support
module), from the program under test only (the receiver's own filter)."""
import time

from conftest import SENDING_ORDER, SLOW, decode  # noqa: F401  (decode re-exported)


def next_frame(receiver):
    """The next whole frame after the current queue: {address: value}, and the
    frame's datagrams in arrival order."""
    receiver.drain()
    datagram = receiver.receive()
    while decode(datagram)[0] != SENDING_ORDER[0]:
        datagram = receiver.receive()
    datagrams = [datagram] + [receiver.receive() for _ in SENDING_ORDER[1:]]
    messages = [decode(d) for d in datagrams]
    assert [address for address, _ in messages] == SENDING_ORDER
    return dict(messages), datagrams


def wait_for_frame(receiver, accept, timeout=10):
    """Frames until one passes accept; returns it with its datagrams."""
    deadline = time.monotonic() + timeout * SLOW
    while True:
        frame, datagrams = next_frame(receiver)
        if accept(frame):
            return frame, datagrams
        assert time.monotonic() < deadline, f"no matching frame; last {frame}"
