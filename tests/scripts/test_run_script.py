"""scripts/run without a display, stopped with Ctrl-C as a terminal sends it.

The real script runs in a process group of its own, as a terminal starts a
command, with its own TMPDIR and neither DISPLAY nor XDG_RUNTIME_DIR, so its
pipes and its virtual display's files go under pytest's temporary folder.
Its build step finds build/ up to date: ctest runs this only in the Release
build that scripts/run itself makes.
"""
import os
import signal
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import vorlanthe_test_support as support  # noqa: E402


class Started:
    """A process found by its pid, for the receiver's senders."""

    def __init__(self, pid):
        self.pid = pid


def processes_in_session(session):
    """{pid: command name} of the processes in session."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue  # ended meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == session:
            found[int(entry)] = name
    return found


def servers_using(directory):
    """Pids of the X servers whose command line names something in directory."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            command = Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if command and os.path.basename(command[0]) == b"Xvfb" and any(
                str(directory).encode() in part for part in command):
            found.append(int(entry))
    return found


def test_ctrl_c_on_a_headless_run_stops_it_cleanly_and_leaves_nothing_behind(tmp_path):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XDG_RUNTIME_DIR", "XAUTHORITY")}
    env["TMPDIR"] = str(tmp)
    console = tmp_path / "console.txt"

    with support.port_lock(), support.Receiver() as receiver, open(console, "wb") as out:
        run = subprocess.Popen(["bash", str(ROOT / "scripts" / "run")], env=env, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            # Up: the program is in the terminal's process group and frames.
            program = []

            def program_started():
                program[:] = [pid for pid, name in processes_in_session(run.pid).items() if name == "vorlanthe"]
                return bool(program) or run.poll() is not None

            assert support.poll_until(program_started, 600), "scripts/run never started the program"
            assert run.poll() is None, console.read_text(errors="replace")
            receiver.senders.append(Started(program[0]))
            receiver.receive(timeout=60)
            assert servers_using(tmp), "no virtual X server under the test's TMPDIR"

            os.killpg(run.pid, signal.SIGINT)
            status = run.wait(timeout=60 * support.SLOW)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
            server_ended = support.poll_until(lambda: not servers_using(tmp), 10)
            for pid in servers_using(tmp):
                os.kill(pid, signal.SIGKILL)

    output = console.read_text(errors="replace")
    assert status == 0, output
    assert "X connection" not in output and "error" not in output, output
    # The program has ended, and so has its virtual X server; of the
    # temporary files only the pipe directory stays, to be used again.
    assert "vorlanthe" not in processes_in_session(run.pid).values()
    assert server_ended, "the virtual X server outlived the run"
    assert sorted(p.name for p in tmp.iterdir()) == [f"vorlanthe-{os.getuid()}"]
