"""The descriptors a running program holds for its pipes and its sender:
closed on exec, so that nothing the process starts inherits them, and the
pipes read-only and non-blocking, as the system itself reports them."""
import os

from conftest import FIGURES, support


def test_pipes_and_socket_are_closed_on_exec(workspace, launch):
    workspace.standard()
    program = launch(workspace)
    program.wait_for(lambda: program.stdout().count("\n") >= 2 * len(FIGURES), 20, "start-up lines")

    held = support.descriptors(program.pid)
    fifos = {str(workspace.pipe(figure)) for figure in FIGURES}
    pipe_fds = {fd: target for fd, target in held.items() if target in fifos}
    assert set(pipe_fds.values()) == fifos, held
    assert len(pipe_fds) == len(FIGURES), pipe_fds
    for fd, target in pipe_fds.items():
        flags = support.descriptor_flags(program.pid, fd)
        assert flags & os.O_CLOEXEC, f"{target}: flags {flags:o}"
        assert flags & os.O_NONBLOCK, f"{target}: flags {flags:o}"
        assert flags & os.O_ACCMODE == os.O_RDONLY, f"{target}: flags {flags:o}"

    # Sockets of this machine connected to 127.0.0.1:7720; the program holds one.
    inodes = support.udp_to_gui_host(program.pid)
    socket_fds = [fd for fd, target in held.items() if support.socket_inode(target) in inodes]
    assert len(socket_fds) == 1, (held, inodes)
    flags = support.descriptor_flags(program.pid, socket_fds[0])
    assert flags & os.O_CLOEXEC, f"socket: flags {flags:o}"
