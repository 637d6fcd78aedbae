"""The hardening of the Release build, as readelf sees it in the executable:
position independent, read-only relocations bound at start, stack protector
and _FORTIFY_SOURCE. CTest runs this only for builds that ask for them."""
import os
import re
import subprocess

import pytest

EXE = os.environ.get("VORLANTHE_EXE", "")
PROBE = os.environ.get("VORLANTHE_FORTIFY_PROBE", "")


def readelf(*options, path=EXE):
    assert path, "VORLANTHE_EXE and VORLANTHE_FORTIFY_PROBE must be set"
    return subprocess.run(["readelf", "-W", *options, path], check=True,
                          capture_output=True, text=True).stdout


def dynamic_symbols(path):
    """Names of the dynamic symbol table, without their versions."""
    rows = (line.split() for line in readelf("--dyn-syms", path=path).splitlines())
    return {row[7].split("@")[0] for row in rows if len(row) >= 8 and row[0].endswith(":")}


def test_position_independent_executable():
    assert re.search(r"^\s*Type:\s+DYN\b", readelf("-h"), re.MULTILINE)
    assert re.search(r"\(FLAGS_1\)\s+Flags:.*\bPIE\b", readelf("-d"))


def test_full_relro():
    assert re.search(r"^\s*GNU_RELRO\s", readelf("-l"), re.MULTILINE)
    dynamic = readelf("-d")
    assert (re.search(r"\(BIND_NOW\)", dynamic) or re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b", dynamic)
            or re.search(r"\(FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic))


def test_stack_protector():
    assert "__stack_chk_fail" in dynamic_symbols(EXE)


def test_fortify_source():
    # The program has no call that fortification rewrites; the probe is built
    # with the same flags and has one.
    assert "__read_chk" in dynamic_symbols(PROBE)
