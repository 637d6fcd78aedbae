#!/usr/bin/python3
"""Cost at rest: frames per second, CPU time per second and per frame, and
peak memory of the whole process, with all fourteen pipes open and idle,
beside a bare GLFW window that only clears and swaps with the program's own
frame buffer (bench/bare_window), both run the same way under a private Xvfb
while a receiver drains port 7720.

Frames: for the program, the "/a72/load" datagrams that arrive in the
interval (one per frame); for the bare window, its own count, which it prints
on SIGUSR1 at the start and the end of the interval.

CPU time comes from /proc/<pid>/task/*/schedstat (else stat's utime + stime), split into the
main thread, the readers (threads found sleeping in nanosleep: the readers'
100 ms pause; the bare window has none) and the rest (threads the GL driver
starts, which wait on futexes).

Usage: bench/at_rest.py EXECUTABLE BARE_WINDOW [SECONDS]   (default 10)
Nothing else may use port 7720 meanwhile.
"""
import os
import re
import signal
import sys
import threading
import time
from pathlib import Path

import harness

TICK = os.sysconf("SC_CLK_TCK")


def thread_times(pid):
    """{tid: (name, cpu seconds)} for every thread of pid: utime + stime, or
    the nanosecond run time of schedstat where the kernel keeps it (the
    readers use far less than one 10 ms tick per second)."""
    times = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            stat = (task / "stat").read_text()
            schedstat = (task / "schedstat").read_text() if (task / "schedstat").exists() else ""
        except FileNotFoundError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if schedstat:
            times[int(task.name)] = (name, int(schedstat.split()[0]) / 1e9)
        else:
            fields = stat[stat.rindex(")") + 2:].split()
            times[int(task.name)] = (name, (int(fields[11]) + int(fields[12])) / TICK)
    return times


def sleepers(pid, samples=50):
    """Threads seen in a relative sleep: the readers between their passes."""
    found = set()
    for _ in range(samples):
        for task in Path(f"/proc/{pid}/task").iterdir():
            try:
                if (task / "wchan").read_text() == "hrtimer_nanosleep":
                    found.add(int(task.name))
            except FileNotFoundError:
                pass
        time.sleep(0.02)
    return found


def measure(pid, seconds, frame_count):
    """frame_count() gives the frames made so far, by any count that only grows."""
    readers = sleepers(pid) - {pid}
    frames_before = frame_count()
    before = thread_times(pid)
    started = time.monotonic()
    time.sleep(seconds)
    after = thread_times(pid)
    elapsed = time.monotonic() - started
    frames = frame_count() - frames_before
    split = {"main loop": 0.0, "readers": 0.0, "other threads": 0.0}
    for tid, (name, cpu) in after.items():
        used = cpu - before.get(tid, (name, 0.0))[1]
        if tid == pid:
            split["main loop"] += used
        elif tid in readers:
            split["readers"] += used
        else:
            split["other threads"] += used
    per_second = {part: used / elapsed for part, used in split.items()}
    return per_second, frames / elapsed, len(readers), len(after), harness.support.status_kib(pid, "VmHWM")


class FrameCounter:
    """Drains the GUI host's port; counts the program's "/a72/load" datagrams."""

    def __init__(self, receiver):
        self.receiver = receiver
        self.frames = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            try:
                datagram = self.receiver.receive(timeout=0.2)
            except TimeoutError:
                continue
            if harness.osc_float(datagram, "/a72/load") is not None:
                self.frames += 1

    def close(self):
        self.stop.set()
        self.thread.join()


def counted_frames(process, out):
    """The bare window's frames so far, as it prints them on SIGUSR1."""
    printed = len(re.findall(r"^frames \d+$", out.read_text(), re.M))
    process.send_signal(signal.SIGUSR1)
    harness.wait_until(lambda: len(re.findall(r"^frames \d+$", out.read_text(), re.M)) > printed, 10,
                       "the bare window's frame count")
    return int(re.findall(r"^frames (\d+)$", out.read_text(), re.M)[-1])


def report(label, result):
    per_second, fps, readers, threads, hwm = result
    total = sum(per_second.values())
    parts = ", ".join(f"{part} {value * 1000:.2f}" for part, value in per_second.items())
    per_frame = total * 1000 / fps if fps else float("nan")
    print(f"{label}: {fps:.1f} frames/s; CPU ms per frame {per_frame:.2f}; CPU ms per second "
          f"{total * 1000:.1f} ({parts}); {threads} threads ({readers} readers); peak RSS {hwm / 1024:.1f} MiB")


def main():
    with harness.port_lock():
        measure_all()


def measure_all():
    exe, bare = sys.argv[1], os.path.abspath(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    receiver = harness.receiver()
    counter = FrameCounter(receiver)
    try:
        with harness.xvfb() as display:
            with harness.workspace(exe) as ws:
                with harness.running([ws.exe], display, ws.root) as program:
                    harness.started(program, ws.root, receiver)
                    time.sleep(2)  # let start-up settle
                    program_result = measure(program.pid, seconds, lambda: counter.frames)
            with harness.workspace(exe) as ws:
                with harness.running([bare], display, ws.root) as program:
                    time.sleep(2)
                    out = Path(ws.root) / "stdout.txt"
                    bare_result = measure(program.pid, seconds, lambda: counted_frames(program, out))
    finally:
        counter.close()
        receiver.close()
    print(f"machine: {harness.machine()}; {seconds:.0f} s each")
    report("vorlanthe, 14 pipes open and idle", program_result)
    report("bare GLFW window (clear + swap)  ", bare_result)


if __name__ == "__main__":
    main()
