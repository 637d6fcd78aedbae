"""Start-up: the readers are set up and started in table order on the main
thread before the first frame, a missing pipe holds the first frame back by
its pause, and a signal during set-up still lets every reader start."""
import re
import signal
import time

from conftest import FIGURES, SLOW, config_name
from osc_frames import decode, next_frame, wait_for_frame


def reading_line(path):
    return f"[notice ] PipeLoader reading pipe: {path}"


def open_line_pattern(path, result=r"-?\d+"):
    return re.compile(rf"\[notice \] {re.escape(str(path))}open returned ({result})with errno \d+")


def test_all_pipes_present(workspace, launch, receiver):
    workspace.standard()
    program = launch(workspace)
    decode(receiver.receive())  # frames follow

    program.signal(signal.SIGTERM)
    assert program.wait() == 0
    lines = program.stdout().splitlines()
    # Two lines per reader, all from the main thread, in table order; an open
    # pipe's reader says nothing more.
    assert len(lines) == 2 * len(FIGURES), lines
    for index, figure in enumerate(FIGURES):
        path = workspace.pipe(figure)
        assert lines[2 * index] == reading_line(path)
        match = open_line_pattern(path).fullmatch(lines[2 * index + 1])
        assert match and int(match.group(1)) > 2, lines[2 * index + 1]


def test_no_config_file_at_all(workspace, launch, receiver):
    program = launch(workspace)
    next_frame(receiver)

    prefix = "[notice ] Pipeloader cannot open : "
    lines = program.stdout().splitlines()
    assert all(line.startswith(prefix) for line in lines), lines
    # Each reader's thread repeats its line, but the first line of each name
    # comes from the main thread's set-up, in table order.
    first_seen = list(dict.fromkeys(line[len(prefix):] for line in lines))
    assert first_seen == [config_name(figure) for figure in FIGURES]


def test_missing_pipes_hold_back_the_first_frame(workspace, launch, receiver):
    missing = ["eth-bw", "pci-bw"]
    for figure in FIGURES:
        workspace.write_config(figure)
        if figure not in missing:
            workspace.make_fifo(figure)
    started = time.monotonic()
    program = launch(workspace)

    decode(receiver.receive(timeout=20))
    # Each missing pipe pauses its reader's set-up for one second, and set-up
    # ends before the first frame: two seconds at least, and far less than
    # twenty (the bound leaves room for a slow machine, not for longer pauses).
    waited = time.monotonic() - started
    assert 2.0 <= waited < 2.0 + 8 * SLOW, f"first frame after {waited:.2f} s"
    # Lines are written before anything is sent, so whatever set-up logged
    # before the first frame is already in the file.
    before_first_frame = program.stdout()
    for figure in missing:
        assert open_line_pattern(workspace.pipe(figure), "-1").search(before_first_frame), figure
    assert reading_line(workspace.pipe("warning")) in before_first_frame


def test_pipe_created_later_is_opened_by_its_reader(workspace, launch, receiver):
    for figure in FIGURES:
        workspace.write_config(figure)
        if figure != "a72-load":
            workspace.make_fifo(figure)
    program = launch(workspace)
    late = workspace.pipe("a72-load")
    program.wait_for(lambda: open_line_pattern(late, "-1").search(program.stdout()), what="failed open")
    next_frame(receiver)

    workspace.make_fifo("a72-load")
    program.wait_for(lambda: open_line_pattern(late, r"\d+").search(program.stdout()), what="reader's open")
    workspace.feed("a72-load", "42.5\n")
    wait_for_frame(receiver, lambda frame: frame["/a72/load"] == 42.5)


def test_sigterm_during_slow_setup(workspace, launch, receiver):
    missing = ["r51-load", "can-latency", "c2e-latency", "warning"]
    for figure in FIGURES:
        workspace.write_config(figure)
        if figure not in missing:
            workspace.make_fifo(figure)
    program = launch(workspace)
    # The first missing pipe's pause has begun, three more are to come.
    program.wait_for_output(reading_line(workspace.pipe("r51-load")))
    program.signal(signal.SIGTERM)
    # The sender's socket was made before any reader: its port is known
    # before the program is gone.
    assert receiver.port_of(program) is not None, "the program has no socket to the GUI host's port"

    assert program.wait() == 0
    output = program.stdout()
    # Set-up went through all fourteen readers in spite of the signal.
    for figure in FIGURES:
        assert reading_line(workspace.pipe(figure)) in output, figure
        assert open_line_pattern(workspace.pipe(figure)).search(output), figure
    # The early missing pipes' threads were running: each retried during the
    # pauses of the readers set up after it.
    for figure in ["r51-load", "can-latency"]:
        assert output.count(reading_line(workspace.pipe(figure)) + "\n") >= 2, figure

    # The loop ended before its first turn: not one datagram was sent.
    assert receiver.pending() == []
    assert not [line for line in program.stderr().splitlines() if line.startswith("[")]
