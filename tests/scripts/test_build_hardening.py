"""The hardening of the Release build, as readelf sees it in the executable:
position independent, read-only relocations bound at start, stack protector
and _FORTIFY_SOURCE; and _FORTIFY_SOURCE with optimisation in every compile
command of the program and the kit. CTest runs this only for builds that ask
for them."""
import json
import os
import re
import shlex
import subprocess
from pathlib import Path

import pytest

EXE = os.environ.get("VORLANTHE_EXE", "")
PROBE = os.environ.get("VORLANTHE_FORTIFY_PROBE", "")
COMPILE_COMMANDS = os.environ.get("VORLANTHE_COMPILE_COMMANDS", "")
ROOT = Path(__file__).resolve().parents[2]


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


def fortified_and_optimised(arguments):
    """Whether, as the compiler reads arguments left to right, the last word
    on _FORTIFY_SOURCE defines it to 2 or more and the last -O is not -O0."""
    fortify, optimisation = None, "0"
    for argument in arguments:
        if argument.startswith("-D_FORTIFY_SOURCE"):
            level = argument.partition("=")[2]
            fortify = int(level) if level.isdigit() else 1
        elif argument == "-U_FORTIFY_SOURCE":
            fortify = None
        elif argument.startswith("-O"):
            optimisation = argument[2:] or "1"
    return fortify is not None and fortify >= 2 and optimisation != "0"


def test_fortify_source_in_every_compile_command_of_the_program_and_the_kit():
    assert COMPILE_COMMANDS, "VORLANTHE_COMPILE_COMMANDS must be set"
    entries = json.loads(Path(COMPILE_COMMANDS).read_text())
    checked = {"src": [], "kit": []}
    for entry in entries:
        source = Path(entry["directory"], entry["file"]).resolve()
        folder = source.relative_to(ROOT).parts[0] if source.is_relative_to(ROOT) else None
        if folder in checked:
            arguments = entry.get("arguments") or shlex.split(entry["command"])
            checked[folder].append((source.name, fortified_and_optimised(arguments)))
    for folder, results in checked.items():
        assert results, f"no compile command for {folder}/"
        assert [name for name, ok in results if not ok] == [], f"{folder}/ built without fortification"


def test_the_compile_command_reading():
    cases = [
        (["-D_FORTIFY_SOURCE=2", "-O3"], True),
        (["-O2", "-D_FORTIFY_SOURCE=3"], True),
        (["-D_FORTIFY_SOURCE=2"], False),                     # not optimised
        (["-D_FORTIFY_SOURCE=2", "-O3", "-O0"], False),       # the last -O wins
        (["-D_FORTIFY_SOURCE=2", "-O2", "-U_FORTIFY_SOURCE"], False),
        (["-D_FORTIFY_SOURCE", "-O2"], False),                # level 1
        (["-D_FORTIFY_SOURCE=1", "-O2"], False),
        (["-O", "-D_FORTIFY_SOURCE=2"], True),
        (["-Os", "-D_FORTIFY_SOURCE=2"], True),
    ]
    for arguments, expected in cases:
        assert fortified_and_optimised(arguments) == expected, arguments
