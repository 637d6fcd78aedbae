"""The real program's window and the ways out of its loop.

Each clean way out (Escape, one close request, SIGINT, SIGTERM, a SIGTERM
handled on a reader thread) must end the process with status 0, and by the
time the window is taken off the screen, which happens only after the
application object is gone, every pipe the readers opened must be closed and
no reader thread may be left. Without a display, or on one without OpenGL,
start-up fails before any reader starts.
"""
import ctypes
import os
import platform
import select
import signal
import subprocess
import time

import pytest
from Xlib import XK, X, display as xdisplay, protocol

from conftest import FIGURES, SLOW, Program, support

READER_LINE = "PipeLoader"


def x_tool(display, *args):
    return subprocess.run(args, env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True, timeout=30 * SLOW)


def program_threads(pid):
    """Thread ids of the threads that carry the program's own name.

    The readers are among them; so may be threads the GL driver starts or
    ends at any time, which is why tests compare sets of ids, not counts."""
    tids = set()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                if comm.read().strip() == "vorlanthe":
                    tids.add(int(task))
        except OSError:
            pass  # the thread ended meanwhile
    return tids


def open_writers(program, workspace):
    """Each FIFO's writing end, opened once the program holds its reading end."""
    writers = {}

    def all_open():
        for figure in FIGURES:
            if figure not in writers:
                writer = support.open_writer(workspace.pipe(figure))  # None: no reader yet
                if writer is not None:
                    writers[figure] = writer
        return len(writers) == len(FIGURES)

    program.wait_for(all_open, timeout=30, what="every reader to open its pipe")
    return writers


def reader_gone(writer):
    poller = select.poll()
    poller.register(writer, select.POLLOUT)
    return any(events & select.POLLERR for _, events in poller.poll(0))


def send_close_request(display, window_id):
    """WM_DELETE_WINDOW, as a window manager's close button sends it."""
    connection = xdisplay.Display(display)
    window = connection.create_resource_object("window", window_id)
    event = protocol.event.ClientMessage(
        window=window, client_type=connection.intern_atom("WM_PROTOCOLS"),
        data=(32, [connection.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    # A round trip before hanging up: the X server drops a request it has not
    # read yet from a connection that has closed.
    connection.sync()
    connection.close()


class UnmapWatch:
    """Notes the moment the window leaves the screen and what holds then."""

    def __init__(self, display, window_id):
        self.connection = xdisplay.Display(display)
        self.window_id = window_id
        window = self.connection.create_resource_object("window", window_id)
        window.change_attributes(event_mask=X.StructureNotifyMask)
        self.connection.sync()

    def wait(self, program, at_unmap):
        """Waits for the window to be unmapped or destroyed; runs at_unmap then."""
        deadline = time.monotonic() + 60 * SLOW
        while time.monotonic() < deadline:
            while self.connection.pending_events():
                event = self.connection.next_event()
                if event.type in (X.UnmapNotify, X.DestroyNotify) and event.window.id == self.window_id:
                    return at_unmap()
            select.select([self.connection.fileno()], [], [], 0.1)
        raise AssertionError("the window never left the screen:\n" + program.stdout()[-2000:] + program.stderr())

    def close(self):
        self.connection.close()


def escape(program, display, window_id):
    # Pressed at the window, released at the server: the window may be gone by
    # the release, and a release aimed at it would fail and leave the key held
    # down in the server, repeating into the next test's window.
    for args in (["keydown", "--window", str(window_id)], ["keyup"]):
        done = x_tool(display, "xdotool", *args, "Escape")
        assert done.returncode == 0, done.stderr
    server = xdisplay.Display(display)
    try:
        escape_key = server.keysym_to_keycode(XK.XK_Escape)
        assert not server.query_keymap()[escape_key // 8] >> (escape_key % 8) & 1, "Escape is still held down"
    finally:
        server.close()


def close_button(program, display, window_id):
    # Once, as a window manager sends it for one click: the X server delivers
    # a sent event or fails the request, so a program that needs a second
    # one has dropped the first.
    send_close_request(display, window_id)


def sigint(program, display, window_id):
    program.signal(signal.SIGINT)


def sigterm(program, display, window_id):
    program.signal(signal.SIGTERM)


# System call numbers: (clock_nanosleep, tgkill).
SYSCALLS = {"x86_64": (230, 234), "aarch64": (115, 131)}


def reader_threads(pid):
    """Threads of the program, other than the main one, pausing between passes.

    A reader spends nearly all its time in its 100 ms pause (clock_nanosleep);
    the main thread, drawing frame after frame, never sleeps there."""
    clock_nanosleep = SYSCALLS[platform.machine()][0]
    tids = []
    for tid in sorted(program_threads(pid) - {pid}):
        try:
            with open(f"/proc/{pid}/task/{tid}/syscall") as syscall:
                if syscall.read().split()[0] == str(clock_nanosleep):
                    tids.append(tid)
        except (OSError, IndexError):
            pass  # the thread ended meanwhile, or is running
    return tids


def sigterm_to_a_reader(program, display, window_id):
    # Delivered to one reader itself (tgkill), not to the process: the kit's
    # handler runs on that thread, and the main thread must still hear of it.
    found = []

    def a_reader_pausing():
        found[:] = reader_threads(program.pid)
        return bool(found)

    program.wait_for(a_reader_pausing, what="a pausing reader thread")
    libc = ctypes.CDLL(None, use_errno=True)
    sys_tgkill = SYSCALLS[platform.machine()][1]
    assert libc.syscall(sys_tgkill, program.pid, found[0], signal.SIGTERM) == 0, os.strerror(ctypes.get_errno())


def test_window_is_1024_by_768_and_titled(workspace, launch, display):
    program = launch(workspace.standard())
    window_id = program.window()
    info = x_tool(display, "xwininfo", "-id", str(window_id)).stdout
    assert "Width: 1024" in info and "Height: 768" in info, info
    assert x_tool(display, "xdotool", "getwindowname", str(window_id)).stdout == "Vorlanthe\n"


@pytest.mark.parametrize("way_out", [escape, close_button, sigint, sigterm, sigterm_to_a_reader],
                         ids=lambda way: way.__name__)
def test_clean_way_out_closes_pipes_and_stops_readers_before_the_window_goes(workspace, launch, display, way_out):
    program = launch(workspace.standard())
    writers = open_writers(program, workspace)
    window_id = program.window()
    watch = UnmapWatch(display, window_id)
    running = program_threads(program.pid)

    def at_unmap():
        return ([figure for figure, writer in writers.items() if not reader_gone(writer)],
                program_threads(program.pid))

    try:
        way_out(program, display, window_id)
        still_open, threads_left = watch.wait(program, at_unmap)
    finally:
        watch.close()
        for writer in writers.values():
            os.close(writer)

    assert program.wait() == 0, program.stderr()
    assert still_open == [], "pipes still open when the window went"
    # The fourteen readers are threads the program named nothing special: at
    # least that many of the running ones must be gone.
    assert len(running - threads_left) >= len(FIGURES), (running, threads_left)
    assert "error" not in program.stderr()


def test_without_a_display_it_fails_before_any_reader_starts(workspace):
    workspace.standard()
    program = Program(workspace, None)
    status = program.wait()
    assert status != 0
    assert "[ error ] ofAppGLFWWindow: couldn't init GLFW\n" in program.stderr()
    assert READER_LINE not in program.stdout()


def test_on_a_display_without_opengl_it_fails_before_any_reader_starts(workspace):
    workspace.standard()
    # A private X server that offers no GLX, so no OpenGL window can be made on it.
    with support.xvfb("-extension", "GLX") as no_glx:
        program = Program(workspace, no_glx)
        try:
            status = program.wait()
        finally:
            program.kill()
    assert status == 1, program.stderr()
    # GLFW's own reason may come first; the kit's line ends what is written.
    assert program.stderr().endswith("[ error ] ofAppGLFWWindow: couldn't create GLFW window\n"), program.stderr()
    assert READER_LINE not in program.stdout()
    assert program.stdout() == ""
