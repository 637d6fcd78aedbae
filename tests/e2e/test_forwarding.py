"""Per-frame forwarding: numbers written into the FIFOs reach the GUI host's
port as OSC messages, fourteen datagrams a frame in sending order; liblo's
oscdump reads them; with nobody listening the program carries on silently."""
import math
import subprocess
import time

from conftest import FIGURES, GUI_PORT, SENDING_ORDER, SLOW, Receiver
from osc_frames import next_frame, wait_for_frame


def test_figures_travel_from_their_pipes(workspace, launch, receiver):
    workspace.standard()
    program = launch(workspace)

    frame, datagrams = next_frame(receiver)
    assert frame == {address: (False if address == "/misc/warn" else 0.0) for address in SENDING_ORDER}
    assert [len(d) for d in datagrams] == [20, 20, 20, 24, 16, 24, 16, 24, 16, 24, 16, 24, 16, 16]
    assert datagrams[0] == bytes.fromhex("2f6137322f6c6f6164000000 2c660000 00000000")

    written = {"a72-load": "42.5\n", "can-latency": "-3.25\n", "e2c-bw": "1e3 trailing words\n",
               "r52-load": "7", "pci-bw": "inf\n", "warning": "0.0001\n"}
    for figure, text in written.items():
        workspace.feed(figure, text)
    expected = {"/a72/load": 42.5, "/can/latency": -3.25, "/e2c/bw": 1000.0, "/r52/load": 7.0,
                "/pci/bw": math.inf, "/misc/warn": True}
    frame, datagrams = wait_for_frame(receiver, lambda f: all(f[a] == v for a, v in expected.items()))
    assert datagrams[0] == bytes.fromhex("2f6137322f6c6f6164000000 2c660000 422a0000")
    assert datagrams[-1] == bytes.fromhex("2f6d6973632f7761726e0000 2c540000")
    for address in SENDING_ORDER:
        if address not in expected:
            assert frame[address] == 0.0, address

    # Values stay until replaced; the warning drops at zero and below.
    workspace.feed("warning", "-1\n")
    frame, _ = wait_for_frame(receiver, lambda f: f["/misc/warn"] is False)
    assert all(frame[a] == v for a, v in expected.items() if a != "/misc/warn")

    program.signal(15)
    assert program.wait() == 0
    assert "ofxOscSender" not in program.stderr()


def test_oscdump_reads_the_frames(workspace, launch, port_lock):
    workspace.standard()
    # oscdump prints whatever reaches the port, from any sender: it cannot
    # tell the program's datagrams apart as the receiver does. It does not
    # share the port either; a receiver of someone else's there fails this
    # test here, clearly, rather than as an oscdump that ended.
    with Receiver():
        pass
    dump_errors = workspace.root / "oscdump-stderr.txt"
    with open(dump_errors, "wb") as errors:
        dump = subprocess.Popen(["oscdump", "-L", str(GUI_PORT)], stdout=subprocess.PIPE, stderr=errors, text=True)
    try:
        program = launch(workspace)
        program.wait_for(lambda: len(program.stdout().splitlines()) >= 28, what="start-up lines")
        workspace.feed("a72-load", "42.5\n")
        workspace.feed("warning", "3\n")

        # oscdump prints "<time tag> <address> <types> <values>" per message.
        wanted = ["/a72/load f 42.500000", "/r51/load f 0.000000", "/misc/warn T #T"]
        seen = []
        deadline = time.monotonic() + 20 * SLOW
        while time.monotonic() < deadline:
            line = dump.stdout.readline()
            assert line, f"oscdump ended: {dump_errors.read_text(errors='replace')}"
            seen.append(line.split(None, 1)[1].strip())
            if seen[-1] == "/misc/warn T #T" and all(w in seen for w in wanted):
                break
        else:
            raise AssertionError(f"oscdump did not show {wanted}; last lines {seen[-20:]}")
        # The last fourteen lines are one whole frame in sending order.
        assert [entry.split()[0] for entry in seen[-14:]] == SENDING_ORDER
        assert seen[-14] == "/a72/load f 42.500000"
    finally:
        dump.terminate()
        dump.wait()


def test_nobody_listening_is_silent(workspace, launch, display):
    workspace.standard()
    program = launch(workspace)
    # The window is shown after the first frame's sends went out to nobody.
    program.window()
    time.sleep(0.5)  # more frames into the void; asserts nothing about time

    with Receiver(senders=[program]) as late:
        frame, _ = next_frame(late)
        assert list(frame) == SENDING_ORDER

    program.signal(15)
    assert program.wait() == 0
    # No kit log line at all (the display stack may add its own chatter).
    assert not [line for line in program.stderr().splitlines() if line.startswith("[")]
    lines = program.stdout().splitlines()
    assert len(lines) == 2 * len(FIGURES), lines
