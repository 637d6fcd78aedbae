#!/usr/bin/python3
"""Latency of one figure from its pipe to the GUI host.

Runs the real executable (a copy with its own data/ and FIFOs, under a private
Xvfb), writes a distinct number into the A72 pipe, and times its first arrival
in a "/a72/load" datagram on 127.0.0.1:7720, many times. The write is stamped
just before write(2), the arrival by the kernel (SO_TIMESTAMPNS), both on
CLOCK_REALTIME. Writes are spread at random over the reader's 100 ms cycle.

Usage: bench/latency.py EXECUTABLE [SAMPLES]   (default 200)
Nothing else may use port 7720 meanwhile.
"""
import os
import random
import statistics
import sys
import time

import harness


def main():
    with harness.port_lock():
        measure_all()


def measure_all():
    exe = sys.argv[1]
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    latencies = []
    with harness.xvfb() as display, harness.workspace(exe) as ws:
        receiver = harness.receiver()
        with harness.running([ws.exe], display, ws.root) as program:
            harness.started(program, ws.root, receiver)
            writer = harness.support.open_writer(ws.pipe("a72-load"))
            if writer is None:
                raise RuntimeError("the A72 pipe has no reader")
            frames = receiver.taken["/a72/load"]
            started = time.monotonic()
            for sample in range(samples):
                value = 1000.0 + sample + 0.5  # exact in a float, never repeated
                time.sleep(random.uniform(0.0, 0.1))
                written = time.time_ns()
                os.write(writer, f"{value}\n".encode())
                arrived = receiver.wait_for_value("/a72/load", value, timeout=10)
                latencies.append((arrived - written) / 1e6)
            elapsed = time.monotonic() - started
            frames = receiver.taken["/a72/load"] - frames
            os.close(writer)
            if program.poll() is not None:
                raise RuntimeError(f"program exited with {program.returncode}")
        receiver.close()

    latencies.sort()
    p50 = statistics.median(latencies)
    p99 = latencies[min(len(latencies) - 1, int(round(0.99 * len(latencies))) - 1)]
    print(f"machine: {harness.machine()}")
    print(f"samples: {len(latencies)}")
    print(f"latency ms: p50 {p50:.1f}  p99 {p99:.1f}  max {latencies[-1]:.1f}  min {latencies[0]:.1f}")
    print(f"frames observed: {frames / elapsed:.0f} per second (\"/a72/load\" datagrams received)")
    print(f"datagrams dropped by the receiving socket: {receiver.dropped}")
    frame_ms = 1000.0 * elapsed / max(frames, 1)
    print(f"design bound: 100 ms reading pause + one frame ({frame_ms:.2f} ms) = {100 + frame_ms:.1f} ms")


if __name__ == "__main__":
    main()
