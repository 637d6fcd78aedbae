"""scripts/make-pipes: where the pipes go and what it refuses.

Each case runs the real script with its own TMPDIR and XDG_RUNTIME_DIR under
pytest's temporary folder. The cases about another user's directory or FIFO
chown to "nobody" and so run only as root (as in CI).
"""
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "make-pipes"
SHIPPED_DATA = ROOT / "data"
FIGURES = sorted(p.name[:-len("-config.txt")] for p in SHIPPED_DATA.glob("*-config.txt"))

as_root = pytest.mark.skipif(os.geteuid() != 0, reason="chown to another user needs root")


def nobody():
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


class Place:
    """A private TMPDIR and XDG_RUNTIME_DIR candidate, and the script's run."""

    def __init__(self, root: Path):
        self.root = root
        self.tmp = root / "tmp"
        self.runtime = root / "runtime"
        self.tmp.mkdir()
        self.runtime.mkdir(mode=0o700)
        self.data = SHIPPED_DATA
        self.fallback = self.tmp / f"vorlanthe-{os.getuid()}"
        self.private = self.runtime / "vorlanthe"

    def run(self, xdg=None):
        env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
        env["TMPDIR"] = str(self.tmp)
        if xdg is not None:
            env["XDG_RUNTIME_DIR"] = str(xdg)
        return subprocess.run(["bash", str(SCRIPT), str(self.data)], env=env, cwd=self.root,
                              capture_output=True, text=True, timeout=60)


@pytest.fixture
def place(tmp_path):
    return Place(tmp_path)


def assert_made(result, directory):
    """Status 0; the directory is ours, 0700, with one FIFO (ours, 0600) per
    shipped config file; standard output lists the directory, then them."""
    assert result.returncode == 0, result.stderr
    info = directory.lstat()
    assert stat.S_ISDIR(info.st_mode) and info.st_uid == os.getuid()
    assert stat.S_IMODE(info.st_mode) == 0o700
    for figure in FIGURES:
        pipe = (directory / figure).lstat()
        assert stat.S_ISFIFO(pipe.st_mode) and pipe.st_uid == os.getuid()
        assert stat.S_IMODE(pipe.st_mode) == 0o600
    assert result.stdout.splitlines() == [str(directory)] + [str(directory / f) for f in FIGURES]


# Which directory is chosen: XDG_RUNTIME_DIR/vorlanthe only when that is a
# directory of ours, otherwise the per-user directory under TMPDIR.
def xdg_ours(p): return p.runtime, p.private
def xdg_unset(p): return None, p.fallback
def xdg_empty(p): return "", p.fallback
def xdg_missing(p): return p.runtime / "gone", p.fallback
def xdg_relative(p): return "runtime", p.fallback  # a directory of ours from the working directory


def xdg_a_file(p):
    (p.runtime / "file").write_text("")
    return p.runtime / "file", p.fallback


def xdg_a_link(p):
    (p.tmp / "link").symlink_to(p.runtime)
    return p.tmp / "link", p.fallback


def xdg_another_users(p):
    os.chown(p.runtime, *nobody())
    return p.runtime, p.fallback


@pytest.mark.parametrize("arrange", [
    xdg_ours, xdg_unset, xdg_empty, xdg_missing, xdg_relative, xdg_a_file, xdg_a_link,
    pytest.param(xdg_another_users, marks=as_root),
], ids=lambda f: f.__name__)
def test_pipe_directory_choice(place, arrange):
    xdg, expected = arrange(place)
    result = place.run(xdg)
    assert_made(result, expected)
    other = place.fallback if expected == place.private else place.private
    assert not os.path.lexists(other)


def test_existing_directory_is_made_private_and_its_fifos_kept(place):
    place.fallback.mkdir(mode=0o755)
    place.fallback.chmod(0o777)
    os.mkfifo(place.fallback / "a72-load", 0o600)
    kept = (place.fallback / "a72-load").stat().st_ino
    assert_made(place.run(), place.fallback)
    assert (place.fallback / "a72-load").stat().st_ino == kept
    assert_made(place.run(), place.fallback)  # and again: nothing in the way


# Something in the way: each is refused with status 1 and a message naming
# it, and left as it was (a link's target untouched, no FIFO made through it).
def dir_link_to_ours(p, d):
    target = p.tmp / "elsewhere"
    target.mkdir(mode=0o755)
    target.chmod(0o755)
    d.symlink_to(target)
    return d, lambda: stat.S_IMODE(target.stat().st_mode) == 0o755 and not any(target.iterdir())


def dir_dangling_link(p, d):
    d.symlink_to(p.tmp / "nowhere")
    return d, lambda: not os.path.lexists(p.tmp / "nowhere")


def dir_a_file(p, d):
    d.write_text("keep")
    return d, lambda: d.read_text() == "keep"


def dir_another_users(p, d):
    d.mkdir(mode=0o755)
    d.chmod(0o755)
    os.chown(d, *nobody())
    return d, lambda: stat.S_IMODE(d.stat().st_mode) == 0o755 and not any(d.iterdir())


def pipe_a_file(p, d):
    d.mkdir(mode=0o700)
    (d / "can-bw").write_text("keep")
    return d / "can-bw", lambda: (d / "can-bw").read_text() == "keep"


def pipe_a_directory(p, d):
    d.mkdir(mode=0o700)
    (d / "can-bw").mkdir()
    return d / "can-bw", lambda: (d / "can-bw").is_dir()


def pipe_link_to_our_fifo(p, d):
    d.mkdir(mode=0o700)
    os.mkfifo(p.tmp / "fifo", 0o644)
    (d / "can-bw").symlink_to(p.tmp / "fifo")
    return d / "can-bw", lambda: stat.S_IMODE((p.tmp / "fifo").stat().st_mode) == 0o644


def pipe_dangling_link(p, d):
    d.mkdir(mode=0o700)
    (d / "can-bw").symlink_to(p.tmp / "nowhere")
    return d / "can-bw", lambda: not os.path.lexists(p.tmp / "nowhere")


def pipe_another_users_fifo(p, d):
    d.mkdir(mode=0o700)
    os.mkfifo(d / "can-bw", 0o666)
    os.chown(d / "can-bw", *nobody())
    return d / "can-bw", lambda: (d / "can-bw").lstat().st_uid == nobody()[0]


@pytest.mark.parametrize("where", ["fallback", "private"])
@pytest.mark.parametrize("arrange", [
    dir_link_to_ours, dir_dangling_link, dir_a_file, pytest.param(dir_another_users, marks=as_root),
    pipe_a_file, pipe_a_directory, pipe_link_to_our_fifo, pipe_dangling_link,
    pytest.param(pipe_another_users_fifo, marks=as_root),
], ids=lambda f: f.__name__)
def test_refuses_what_is_in_the_way(place, arrange, where):
    directory = getattr(place, where)
    culprit, untouched = arrange(place, directory)
    result = place.run(place.runtime if where == "private" else None)
    assert result.returncode == 1
    assert result.stderr.startswith(f"make-pipes: {culprit} "), result.stderr
    assert untouched()
    assert not os.path.lexists(place.fallback if where == "private" else place.private)


# The first word of a config file, read as the program reads it.
@pytest.mark.parametrize("text, expected", [
    ("a72-load\n", "a72-load"),
    ("a72-load", "a72-load"),
    ("a72-load\r\n", "a72-load"),
    ("\n\n  \t a72-load  more words\nsecond line\n", "a72-load"),
    ("\r\n\v\f a72-load\f\r", "a72-load"),
    ("\ufeffa72-load\n", "\ufeffa72-load"),  # no byte-order mark is recognised
])
def test_first_word_names_the_pipe(place, tmp_path, text, expected):
    place.data = tmp_path / "data"
    place.data.mkdir()
    (place.data / "a72-load-config.txt").write_bytes(text.encode())
    result = place.run()
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [str(place.fallback), str(place.fallback / expected)]
    assert [p.name for p in place.fallback.iterdir()] == [expected]
    assert stat.S_ISFIFO((place.fallback / expected).lstat().st_mode)


@pytest.mark.parametrize("text, listed, note", [
    ("/run/elsewhere/a72\n", "/run/elsewhere/a72", "names /run/elsewhere/a72, not a bare name"),
    ("sub/a72\r\n", "{dir}/sub/a72", "names {dir}/sub/a72, not a bare name"),
    ("", None, "names no pipe"),
    (" \r\n\t", None, "names no pipe"),
])
def test_only_bare_names_are_made(place, tmp_path, text, listed, note):
    place.data = tmp_path / "data"
    place.data.mkdir()
    (place.data / "a72-load-config.txt").write_text(text)
    result = place.run()
    assert result.returncode == 0, result.stderr
    expected = [str(place.fallback)] + ([listed.format(dir=place.fallback)] if listed else [])
    assert result.stdout.splitlines() == expected
    assert note.format(dir=place.fallback) in result.stderr
    assert not any(place.fallback.iterdir())


# Another local user owns the name make-pipes wants under a shared 1777
# TMPDIR (they made it first) and keeps exchanging, under it, a directory of
# theirs with a link to a directory of ours. Each look-up may see either, so
# a check made of several look-ups can pass; it must never pass, and the
# directory behind the link must never be changed or get a FIFO.
EXCHANGE_LOOP = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
RENAME_EXCHANGE = 2
AT_FDCWD = -100
a, b = (os.fsencode(p) for p in sys.argv[1:3])
print("exchanging", flush=True)
while True:
    if libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
        sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
"""


class LocalUser:
    """A system user for the test's lifetime, made with useradd unless it
    exists already."""

    def __init__(self, name):
        self.made = False
        try:
            entry = pwd.getpwnam(name)
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--user-group",
                            "--shell", "/usr/sbin/nologin", name], check=True)
            self.made = True
            entry = pwd.getpwnam(name)
        self.name, self.uid, self.gid = name, entry.pw_uid, entry.pw_gid

    def run(self, command, **options):
        return subprocess.run(command, user=self.uid, group=self.gid, extra_groups=[], **options)

    def popen(self, command, **options):
        return subprocess.Popen(command, user=self.uid, group=self.gid, extra_groups=[], **options)

    def remove(self):
        if self.made:
            subprocess.run(["userdel", self.name], check=False)


@pytest.fixture
def two_users():
    users = []
    try:
        users.append(LocalUser("vorlanthe-victim"))
        users.append(LocalUser("vorlanthe-racer"))
        yield users
    finally:
        for user in users:
            user.remove()


@as_root
def test_a_directory_exchanged_with_a_link_is_never_taken(two_users):
    victim, racer = two_users
    base = Path(tempfile.mkdtemp(prefix="vorlanthe-race-"))
    racing = None
    try:
        base.chmod(0o755)
        # The script and config files where both users can read them.
        scripts = base / "scripts"
        scripts.mkdir(mode=0o755)
        for name in ("make-pipes", "enter-own-directory.sh"):
            shutil.copy(ROOT / "scripts" / name, scripts / name)
        shutil.copytree(SHIPPED_DATA, base / "data")
        # The victim's other directory, which a link will point to.
        precious = base / "victim" / "precious"
        precious.mkdir(parents=True)
        for directory in (precious.parent, precious):
            directory.chmod(0o755)
            os.chown(directory, victim.uid, victim.gid)
        # The shared TMPDIR, and in it the racer's directory under the
        # victim's name and the racer's link to the victim's directory.
        shared = base / "tmp"
        shared.mkdir()
        shared.chmod(0o1777)
        os.chown(shared, racer.uid, racer.gid)
        name = shared / f"vorlanthe-{victim.uid}"
        other = shared / "other"
        racer.run(["mkdir", "-m", "0755", "--", str(name)], check=True)
        racer.run(["ln", "-s", "--", str(precious), str(other)], check=True)

        racing = racer.popen([sys.executable, "-c", EXCHANGE_LOOP, str(name), str(other)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert racing.stdout.readline() == "exchanging\n", racing.stderr.read()

        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": str(shared), "LC_ALL": "C"}
        statuses = []
        for _ in range(150):
            result = victim.run(["bash", str(scripts / "make-pipes"), str(base / "data")], env=env,
                                cwd=base, capture_output=True, text=True, timeout=60)
            statuses.append(result.returncode)
            if result.returncode == 0:
                break
        assert racing.poll() is None, racing.stderr.read()

        assert set(statuses) == {1}, f"exit statuses {statuses}"
        assert stat.S_IMODE(precious.stat().st_mode) == 0o755
        assert not any(precious.iterdir())
    finally:
        if racing is not None:
            racing.kill()
            racing.wait()
        shutil.rmtree(base)
