"""The program under load and bad input: fourteen writers flat out, a writer
that opens and closes its pipe thousands of times, and chunks that are no
clean number.

Durations are kept short for CI (10 s of load instead of a longer soak);
VORLANTHE_SOAK_SECONDS sets a longer load for a manual run.
"""
import os
import random
import signal
import time

import pytest

from conftest import FIGURES, SANITIZED, SLOW, support
from load_support import ADDRESS_OF, Collector, same_float, scanf_float, start_flat_out_writer, wait_drained

LOAD_SECONDS = float(os.environ.get("VORLANTHE_SOAK_SECONDS", "10"))
STARTUP_LINES = 2 * len(FIGURES)


def start(launch, workspace, receiver):
    workspace.standard()
    program = launch(workspace)
    collector = Collector(receiver)
    program.wait_for(lambda: program.stdout().count("\n") >= STARTUP_LINES, 20, "start-up lines")
    collector.wait_for_value("/a72/load", lambda value: True)
    return program, collector


def assert_quiet_console(program):
    """Only the start-up lines on stdout, nothing on stderr."""
    lines = program.stdout().splitlines()
    assert len(lines) == STARTUP_LINES, lines[STARTUP_LINES:STARTUP_LINES + 10]
    assert all(line.startswith("[notice ] ") for line in lines)
    assert program.stderr() == ""


def test_fourteen_writers_flat_out(launch, workspace, receiver):
    program, collector = start(launch, workspace, receiver)
    # Each figure its own five-byte line; 65,535 is a multiple of five and the
    # writers write whole lines, so every chunk starts at a line's start and
    # every datagram carries either 0 (nothing read yet) or that figure's number.
    numbers = {figure: 10.5 + index for index, figure in enumerate(FIGURES)}
    writers = [start_flat_out_writer(workspace.pipe(figure), f"{numbers[figure]:.1f}")
               for figure in FIGURES]
    try:
        for figure in FIGURES:
            address = ADDRESS_OF[figure]
            expected = True if address == "/misc/warn" else numbers[figure]
            collector.wait_for_value(address, lambda value, e=expected: value == e)

        settled = time.monotonic()
        rss_start = support.status_kib(program.pid, "VmRSS")
        time.sleep(LOAD_SECONDS)
        rss_end = support.status_kib(program.pid, "VmRSS")
        ended = time.monotonic()
        assert program.process.poll() is None, "the program ended under load"
    finally:
        for writer in writers:
            writer.kill()
            writer.wait()

    assert collector.malformed == []
    arrivals = [t for t, _, _ in collector.since(settled) if t <= ended]
    # Responsive: datagrams kept coming the whole time, with no long gap.
    assert arrivals and arrivals[0] - settled < 2 * SLOW and ended - arrivals[-1] < 2 * SLOW
    longest_gap = max(b - a for a, b in zip(arrivals, arrivals[1:]))
    assert longest_gap < 2 * SLOW, f"no datagram for {longest_gap:.2f} s"
    for figure in FIGURES:
        address = ADDRESS_OF[figure]
        allowed = {False, True} if address == "/misc/warn" else {0.0, numbers[figure]}
        values = {v for _, _, v in collector.since(0.0, address)}
        assert values <= allowed, (address, values - allowed)
    # Flat memory: a generous bound, far below what one lost read buffer per
    # pass (64 KiB, ten times a second, fourteen readers) would add. Under the
    # sanitizers the allocator holds freed memory back (ASan's quarantine fills
    # to 256 MiB), so there the clean exit below, with LeakSanitizer's check,
    # stands in for it.
    if not SANITIZED:
        assert rss_end - rss_start < 32 * 1024, (rss_start, rss_end)
    collector.stop()
    assert_quiet_console(program)
    program.signal(signal.SIGTERM)
    assert program.wait() == 0
    assert program.stderr() == ""


def test_writer_churn(launch, workspace, receiver):
    """Thousands of writers open, write and close the same pipe; the reader
    keeps reading through its one descriptor."""
    program, collector = start(launch, workspace, receiver)
    pipe = workspace.pipe("eth-bw")
    written = set()
    for count in range(3000):
        value = 1000 + count + 0.25
        fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
        os.write(fd, f"{value}\n".encode())
        os.close(fd)
        written.add(value)
        if count % 100 == 99:
            time.sleep(0.03)  # spread over many passes, with no writer between some
    wait_drained(pipe)
    final = 99999.75
    workspace.feed("eth-bw", f"{final}\n")
    collector.wait_for_value("/eth/bw", lambda value: value == final)

    values = {v for _, _, v in collector.since(0.0, "/eth/bw")}
    assert values <= written | {0.0, final}
    assert len(values & written) > 1, "the churn was not read"
    assert collector.malformed == []
    collector.stop()
    assert_quiet_console(program)


PRIMED = 7.25
random.seed(20240613)
BAD_INPUT = [
    # (figure, why, chunk)
    ("a72-load", "random bytes", bytes(random.getrandbits(8) for _ in range(3000))),
    ("r51-load", "zero bytes before a number", b"\0\0\0 12.5\n"),
    ("r52-load", "a zero byte after a number", b"12.5\0 99\n"),
    ("can-latency", "no trailing newline", b"33.25"),
    ("can-bw", "overflowing a float", b"1e39\n"),
    ("pci-latency", "overflowing to minus infinity", b"-1e39\n"),
    ("pci-bw", "not a number", b"nan\n"),
    ("eth-latency", "a word before the number", b"load 7\n"),
    ("eth-bw", "a decimal comma", b"1,5\n"),
    ("c2e-latency", "too small for a float", b"1e-50\n"),
    ("c2e-bw", "hexadecimal floating form", b"0x1.8p1\n"),
    ("e2c-latency", "only whitespace", b" \t\r\n\v\f"),
    ("warning", "minus infinity as the warning", b"-1e39\n"),
]
BURST_FIGURE = "e2c-bw"
BURST = b"5\n" * (1 << 20)  # 2 MiB; any chunk of it starts with 5


def test_bad_input(launch, workspace, receiver):
    program, collector = start(launch, workspace, receiver)
    for figure in FIGURES:
        workspace.feed(figure, f"{PRIMED}\n")
    for figure in FIGURES:
        expected = True if figure == "warning" else PRIMED
        collector.wait_for_value(ADDRESS_OF[figure], lambda v, e=expected: v == e)

    burst = os.open(workspace.pipe(BURST_FIGURE), os.O_WRONLY)
    for figure, _, chunk in BAD_INPUT:
        workspace.feed(figure, chunk)
    # The burst takes some seconds to go through 65,535 bytes per pass.
    os.write(burst, BURST)
    os.close(burst)

    moment = time.monotonic()
    for figure, why, chunk in BAD_INPUT:
        wait_drained(workspace.pipe(figure))
        address = ADDRESS_OF[figure]
        number = scanf_float(chunk, PRIMED)
        expected = number > 0 if address == "/misc/warn" else number
        matches = (lambda v, e=expected: v == e) if address == "/misc/warn" else \
            (lambda v, e=expected: same_float(v, e))
        arrived = collector.wait_for_value(address, matches, after=moment)
        # It stays: later passes find the pipe empty and publish it again.
        time.sleep(0.3)
        later = [v for _, _, v in collector.since(arrived, address)]
        assert later and all(matches(v) for v in later), (why, later[-5:])
    wait_drained(workspace.pipe(BURST_FIGURE), timeout=60)
    burst_values = {v for _, _, v in collector.since(moment, ADDRESS_OF[BURST_FIGURE])}
    assert burst_values <= {PRIMED, 5.0} and 5.0 in burst_values

    # Still reading: a clean number goes through on every figure.
    moment = time.monotonic()
    for figure in FIGURES:
        workspace.feed(figure, b"9.5\n")
    for figure in FIGURES:
        expected = True if figure == "warning" else 9.5
        collector.wait_for_value(ADDRESS_OF[figure], lambda v, e=expected: v == e, after=moment)
    assert collector.malformed == []
    collector.stop()
    assert_quiet_console(program)
