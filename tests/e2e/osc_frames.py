"""Reading the program's datagrams by hand: one message is an address, its
type tag and (for a float) four big-endian bytes; one frame is fourteen of
them in sending order."""
import struct

from conftest import SENDING_ORDER


def decode(datagram):
    """(address, value): a float, or a bool for a T/F tag."""
    address = datagram[:datagram.index(b"\0")].decode("ascii")
    tags_at = (len(address) // 4 + 1) * 4
    tags = datagram[tags_at:tags_at + 4]
    if tags == b",T\0\0":
        return address, True
    if tags == b",F\0\0":
        return address, False
    assert tags == b",f\0\0", f"unexpected type tags in {datagram!r}"
    assert len(datagram) == tags_at + 8, f"wrong size: {datagram!r}"
    return address, struct.unpack(">f", datagram[tags_at + 4:])[0]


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
