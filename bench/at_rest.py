#!/usr/bin/python3
"""Cost at rest: CPU time per second and peak memory of the whole process,
with all fourteen pipes open and idle, beside a bare GLFW window that only
clears and swaps (bench/bare_window), both run the same way under a private
Xvfb while a receiver drains port 7720.

CPU time comes from /proc/<pid>/task/*/schedstat (else stat's utime + stime), split into the
main thread, the readers (threads found sleeping in nanosleep: the readers'
100 ms pause; the bare window has none) and the rest (threads the GL driver
starts, which wait on futexes).

Usage: bench/at_rest.py EXECUTABLE BARE_WINDOW [SECONDS]   (default 10)
Nothing else may use port 7720 meanwhile.
"""
import os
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


def status_kib(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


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


def measure(pid, seconds):
    readers = sleepers(pid) - {pid}
    before = thread_times(pid)
    started = time.monotonic()
    time.sleep(seconds)
    after = thread_times(pid)
    elapsed = time.monotonic() - started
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
    return per_second, len(readers), len(after), status_kib(pid, "VmHWM")


def drain(receiver, stop):
    while not stop.is_set():
        try:
            receiver.receive(timeout=0.2)
        except TimeoutError:
            pass


def report(label, result):
    per_second, readers, threads, hwm = result
    total = sum(per_second.values())
    parts = ", ".join(f"{part} {value * 1000:.2f}" for part, value in per_second.items())
    print(f"{label}: CPU ms per second {total * 1000:.1f} ({parts}); "
          f"{threads} threads ({readers} readers); peak RSS {hwm / 1024:.1f} MiB")


def main():
    with harness.port_lock():
        measure_all()


def measure_all():
    exe, bare = sys.argv[1], os.path.abspath(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    receiver = harness.StampingReceiver()
    stop = threading.Event()
    drainer = threading.Thread(target=drain, args=(receiver, stop), daemon=True)
    drainer.start()
    try:
        with harness.xvfb() as display:
            with harness.workspace(exe) as ws:
                with harness.running([ws.exe], display, ws.root) as program:
                    out = Path(ws.root) / "stdout.txt"
                    harness.wait_until(lambda: out.read_text().count("\n") >= 28, 60, "28 start-up lines")
                    time.sleep(2)  # let start-up settle
                    program_result = measure(program.pid, seconds)
            with harness.workspace(exe) as ws:
                with harness.running([bare], display, ws.root) as program:
                    time.sleep(2)
                    bare_result = measure(program.pid, seconds)
    finally:
        stop.set()
        drainer.join()
        receiver.close()
    print(f"machine: {harness.machine()}; {seconds:.0f} s each")
    report("vorlanthe, 14 pipes open and idle", program_result)
    report("bare GLFW window (clear + swap)  ", bare_result)


if __name__ == "__main__":
    main()
