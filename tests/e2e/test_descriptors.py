"""The descriptors a running program holds for its pipes and its sender:
closed on exec, so that nothing the process starts inherits them, and the
pipes read-only and non-blocking, as the system itself reports them."""
import os

from conftest import FIGURES

GUI_HOST_HEX = "0100007F:1E28"  # 127.0.0.1:7720 as /proc/net/udp writes it


def descriptors(pid):
    """Each open descriptor of pid with what it refers to."""
    found = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            found[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            pass  # closed meanwhile
    return found


def open_flags(pid, fd):
    """The file status and descriptor flags of fd, from its fdinfo (octal)."""
    with open(f"/proc/{pid}/fdinfo/{fd}") as info:
        for line in info:
            if line.startswith("flags:"):
                return int(line.split()[1], 8)
    raise AssertionError(f"no flags for descriptor {fd}")


def sender_socket_inodes(pid):
    """Inodes of the UDP sockets of pid connected to the GUI host."""
    inodes = set()
    with open(f"/proc/{pid}/net/udp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[2] == GUI_HOST_HEX:
                inodes.add(fields[9])
    return inodes


def test_pipes_and_socket_are_closed_on_exec(workspace, launch):
    workspace.standard()
    program = launch(workspace)
    program.wait_for(lambda: program.stdout().count("\n") >= 2 * len(FIGURES), 20, "start-up lines")

    held = descriptors(program.pid)
    fifos = {str(workspace.pipe(figure)) for figure in FIGURES}
    pipe_fds = {fd: target for fd, target in held.items() if target in fifos}
    assert set(pipe_fds.values()) == fifos, held
    assert len(pipe_fds) == len(FIGURES), pipe_fds
    for fd, target in pipe_fds.items():
        flags = open_flags(program.pid, fd)
        assert flags & os.O_CLOEXEC, f"{target}: flags {flags:o}"
        assert flags & os.O_NONBLOCK, f"{target}: flags {flags:o}"
        assert flags & os.O_ACCMODE == os.O_RDONLY, f"{target}: flags {flags:o}"

    inodes = sender_socket_inodes(program.pid)
    socket_fds = [fd for fd, target in held.items()
                  if target.startswith("socket:[") and target[len("socket:["):-1] in inodes]
    assert len(socket_fds) == 1, (held, inodes)
    flags = open_flags(program.pid, socket_fds[0])
    assert flags & os.O_CLOEXEC, f"socket: flags {flags:o}"
