"""Faults around the running program: the GUI host away, config files and
pipes changing under it, and the signals that end it."""
import os
import random
import re
import signal
import time

import pytest

from conftest import FIGURES, Receiver, config_name, support
from load_support import Collector

STARTUP_LINES = 2 * len(FIGURES)


def wait_opened(program, path):
    """Waits for the reader's line saying it opened path."""
    pattern = re.compile(re.escape(str(path)) + r"open returned ([0-9]+)with errno")
    program.wait_for(lambda: pattern.search(program.stdout()), 20, f"{path} opened")


def has_reader(path):
    """Whether anyone holds the FIFO at path open for reading."""
    writer = support.open_writer(path)
    if writer is None:
        return False
    os.close(writer)
    return True


def test_gui_host_absent_then_present(launch, workspace):
    workspace.standard()
    program = launch(workspace)
    program.wait_for(lambda: program.stdout().count("\n") >= STARTUP_LINES, 20, "start-up lines")
    workspace.feed("a72-load", "4.5\n")
    # Nothing listens: a second of frames whose sends are all refused.
    time.sleep(1)
    assert program.process.poll() is None

    with Receiver(senders=[program]) as receiver:
        collector = Collector(receiver)
        try:
            collector.wait_for_value("/a72/load", lambda v: v == 4.5)
            collector.wait_for_value("/misc/warn", lambda v: v is False)
            assert collector.malformed == []
        finally:
            collector.stop()
    assert program.stdout().count("\n") == STARTUP_LINES
    assert program.stderr() == ""


def test_config_files_and_pipes_change_while_running(launch, workspace, receiver):
    workspace.standard()
    ws = workspace
    (ws.data / config_name("can-latency")).unlink()          # appears later
    ws.write_config("can-bw", f"{ws.pipes / 'nowhere'}\n")   # corrected later
    program = launch(ws)
    collector = Collector(receiver)
    program.wait_for_output("Pipeloader cannot open : can-latency-config.txt")
    program.wait_for_output(f"{ws.pipes / 'nowhere'}open returned -1with errno 2")
    for figure, number in [("pci-latency", 1.5), ("pci-bw", 2.5), ("eth-latency", 3.5)]:
        wait_opened(program, ws.pipe(figure))
        ws.feed(figure, f"{number}\n")
    collector.wait_for_value("/pci/latency", lambda v: v == 1.5)
    collector.wait_for_value("/pci/bw", lambda v: v == 2.5)
    collector.wait_for_value("/eth/latency", lambda v: v == 3.5)

    ws.write_config("can-latency")                             # appears
    ws.write_config("can-bw")                                  # corrected
    (ws.data / config_name("pci-latency")).unlink()            # vanishes
    os.mkfifo(ws.pipes / "pci-bw-new", 0o600)
    ws.write_config("pci-bw", f"{ws.pipes / 'pci-bw-new'}\n")  # changes
    os.unlink(ws.pipe("eth-latency"))                          # removed and made anew
    ws.make_fifo("eth-latency")

    # Readers still retrying pick up the new files.
    for figure, number, address in [("can-latency", 11.5, "/can/latency"), ("can-bw", 12.5, "/can/bw")]:
        wait_opened(program, ws.pipe(figure))
        ws.feed(figure, f"{number}\n")
        collector.wait_for_value(address, lambda v, n=number: v == n)
    # Readers whose pipe is open keep their descriptor, whatever the file says.
    ws.feed("pci-latency", "13.5\n")
    collector.wait_for_value("/pci/latency", lambda v: v == 13.5)
    ws.feed("pci-bw", "14.5\n")
    collector.wait_for_value("/pci/bw", lambda v: v == 14.5)
    assert not has_reader(ws.pipes / "pci-bw-new")
    # The pipe made anew has no reader; the old one is still held, and the
    # figure keeps its last number.
    assert not has_reader(ws.pipe("eth-latency"))
    assert f"{ws.pipe('eth-latency')} (deleted)" in support.descriptors(program.pid).values()
    moment = time.monotonic()
    time.sleep(0.5)
    assert {v for _, _, v in collector.since(moment, "/eth/latency")} == {3.5}

    assert collector.malformed == []
    collector.stop()
    assert program.stderr() == ""


def open_writers(workspace):
    """A writer on every FIFO that a reader holds open."""
    writers = [support.open_writer(workspace.pipe(figure)) for figure in FIGURES]
    return [writer for writer in writers if writer is not None]


MISSING_DURING_SETUP = ["r51-load", "can-bw", "pci-latency"]


@pytest.mark.parametrize("moment", ["set-up", "running"])
@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT],
                         ids=lambda s: signal.Signals(s).name)
def test_signal_ends_the_program_cleanly(launch, workspace, signum, moment):
    workspace.standard(fifos=False)
    for figure in FIGURES:
        if moment == "running" or figure not in MISSING_DURING_SETUP:
            workspace.make_fifo(figure)
    program = launch(workspace)
    if moment == "set-up":
        # Three missing pipes make set-up last about three seconds.
        program.wait_for_output("PipeLoader reading pipe: ")
        delay = random.uniform(0.0, 2.0)
    else:
        program.wait_for(lambda: program.stdout().count("\n") >= STARTUP_LINES, 20, "start-up lines")
        delay = random.uniform(0.0, 1.0)
    time.sleep(delay)
    writers = open_writers(workspace)
    program.signal(signum)

    status = program.wait(timeout=30)
    assert status == 0, f"status {status} after {signal.Signals(signum).name} {delay:.2f} s into {moment}"
    # Every pipe a reader had open is closed: its writer finds no reader.
    for writer in writers:
        with pytest.raises(BrokenPipeError):
            os.write(writer, b"1\n")
        os.close(writer)
    assert program.stderr() == ""


def caught(pid, signum):
    """Whether pid has a handler installed for signum."""
    return bool(int(support.status_field(pid, "SigCgt"), 16) & (1 << (signum - 1)))


def pipes_missing_from_the_start(workspace, launch):
    # Set-up pauses a second for each missing pipe; once the window is up,
    # every reader goes on retrying.
    program = launch(workspace.standard(fifos=False))
    program.window()
    return program


def pipes_named_later_missing(workspace, launch):
    # No config file at start, so set-up is quick; then every reader is given
    # a pipe that does not exist.
    program = launch(workspace)
    program.wait_for(lambda: program.stdout().count("Pipeloader cannot open") >= len(FIGURES), 20,
                     "start-up lines")
    for figure in FIGURES:
        workspace.write_config(figure)
    for figure in FIGURES:
        program.wait_for_output(f"{workspace.pipe(figure)}open returned -1with errno 2")
    return program


@pytest.mark.parametrize("first, second, readers_retrying", [
    (signal.SIGINT, signal.SIGINT, pipes_missing_from_the_start),
    (signal.SIGINT, signal.SIGINT, pipes_named_later_missing),
    (signal.SIGTERM, signal.SIGHUP, pipes_named_later_missing),
], ids=["INT-INT-missing-from-start", "INT-INT-named-later", "TERM-HUP-named-later"])
def test_second_signal_during_shutdown_ends_at_once_by_that_signal(launch, workspace, first, second,
                                                                   readers_retrying):
    # Every reader waits a second per attempt at its missing pipe, so stopping
    # them all takes seconds, one after another.
    program = readers_retrying(workspace, launch)

    program.signal(first)
    # The handler has run once the second signal is no longer caught.
    program.wait_for(lambda: not caught(program.pid, second), what="the first signal to be handled")
    assert program.process.poll() is None, "shutdown ended too soon to test"
    program.signal(second)
    assert program.wait() == -second
