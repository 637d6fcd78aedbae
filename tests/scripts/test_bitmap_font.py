"""kit/ofBitmapFontData.inc, the overlay's glyphs, against the font it comes from.

The overlay draws only printable ASCII (labels, the destination line, and
figures as digits, '.', '-', '+', 'e', "nan", "inf"), all of which the table
holds. Three checks, each with its own source of truth:
- the generator, run on the installed source font, writes the committed file
  byte for byte;
- every glyph equals the BDF that pcf2bdf makes of the source font, read here
  without the generator;
- a few glyphs equal bitmaps copied by hand from that BDF, in case pcf2bdf
  and the table should ever agree on something wrong.
Needs xfonts-base and pcf2bdf (scripts/debian-packages.txt), no build, no display.
"""
import difflib
import gzip
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
TABLE = ROOT / "kit" / "ofBitmapFontData.inc"
GENERATOR = ROOT / "tools" / "make_bitmap_font.py"
SOURCE_FONT = Path("/usr/share/fonts/X11/misc/8x13-ISO8859-1.pcf.gz")
FIRST, LAST, HEIGHT = 32, 126, 13

# Copied by hand from pcf2bdf's BDF of the source font: '#' is a set pixel,
# top row first. '0'/'9' and 'e'/'a' are each other's near mirrors, so an
# upside-down or mirrored glyph shows; 'g' reaches the descent rows.
HAND_COPIED = """
0        9        .        -        +        e        n        a        i        f        :        g
........ ........ ........ ........ ........ ........ ........ ........ ........ ........ ........ ........
........ ........ ........ ........ ........ ........ ........ ........ ........ ........ ........ ........
...##... ..####.. ........ ........ ........ ........ ........ ........ ........ ...###.. ........ ........
..#..#.. .#....#. ........ ........ ........ ........ ........ ........ ...#.... ..#...#. ........ ........
.#....#. .#....#. ........ ........ ...#.... ........ ........ ........ ........ ..#..... ...#.... ........
.#....#. .#...##. ........ ........ ...#.... ..####.. .#.###.. ..####.. ..##.... ..#..... ..###... ..###.#.
.#....#. ..###.#. ........ .#####.. .#####.. .#....#. .##...#. ......#. ...#.... .#####.. ...#.... .#...#..
.#....#. ......#. ........ ........ ...#.... .######. .#....#. ..#####. ...#.... ..#..... ........ .#...#..
.#....#. ......#. ........ ........ ...#.... .#...... .#....#. .#....#. ...#.... ..#..... ........ ..###...
..#..#.. .....#.. ...#.... ........ ........ .#....#. .#....#. .#...##. ...#.... ..#..... ...#.... .#......
...##... ..###... ..###... ........ ........ ..####.. .#....#. ..###.#. .#####.. ..#..... ..###... ..####..
........ ........ ...#.... ........ ........ ........ ........ ........ ........ ........ ...#.... .#....#.
........ ........ ........ ........ ........ ........ ........ ........ ........ ........ ........ ..####..
"""


def hand_copied():
    """{character: [row, ...]} from HAND_COPIED."""
    names, *rows = HAND_COPIED.strip().splitlines()
    columns = zip(*(line.split() for line in rows))
    return {name: [int(art.replace("#", "1").replace(".", "0"), 2) for art in column]
            for name, column in zip(names.split(), columns)}


def parse_table(text):
    """{code: [row, ...]} from the text of a generated table, in file order."""
    glyphs = {}
    for rows, code in re.findall(r"^\s*\{([^}]*)\},\s*// (\d+) ", text, re.MULTILINE):
        glyphs[int(code)] = [int(value, 16) for value in rows.split(",")]
    return glyphs


def art(rows):
    return ["".join("#" if row >> (7 - bit) & 1 else "." for bit in range(8)) for row in rows]


def describe(code, expected, actual, expected_name, actual_name):
    """One glyph that differs, named, with both bitmaps side by side."""
    lines = [f"glyph {code} {chr(code)!r}: {expected_name} | {actual_name}"]
    lines += [f"    {left} | {right}" for left, right in zip(art(expected), art(actual))]
    return "\n".join(lines)


def differences(expected, actual, expected_name, actual_name):
    """A message naming every glyph of 32..126 that differs, or '' if none."""
    lines = []
    for code in range(FIRST, LAST + 1):
        if code not in actual:
            lines.append(f"glyph {code} {chr(code)!r}: missing from {actual_name}")
        elif expected.get(code) != actual[code]:
            lines.append(describe(code, expected.get(code, [0] * HEIGHT), actual[code],
                                  expected_name, actual_name))
    return "\n".join(lines)


def require_font_tools():
    missing = [what for what, there in (("xfonts-base", SOURCE_FONT.is_file()),
                                        ("pcf2bdf", shutil.which("pcf2bdf")))
               if not there]
    assert not missing, f"install {' and '.join(missing)} (scripts/debian-packages.txt)"


@pytest.fixture(scope="module")
def committed():
    text = TABLE.read_text()
    glyphs = parse_table(text)
    assert list(glyphs) == list(range(FIRST, LAST + 1)), "the table is not one row per code 32..126"
    return text, glyphs


@pytest.fixture(scope="module")
def bdf(tmp_path_factory):
    """{code: [row, ...]} of the source font, straight from pcf2bdf."""
    require_font_tools()
    pcf = tmp_path_factory.mktemp("font") / "font.pcf"
    pcf.write_bytes(gzip.decompress(SOURCE_FONT.read_bytes()))
    text = subprocess.run(["pcf2bdf", str(pcf)], check=True, capture_output=True).stdout.decode("latin-1")
    assert re.search(r"^FONT_ASCENT 11$", text, re.MULTILINE)
    assert re.search(r"^FONT_DESCENT 2$", text, re.MULTILINE)
    glyphs = {}
    for code, box, rows in re.findall(r"^ENCODING (\d+)\n.*?^BBX ([^\n]*)\n^BITMAP\n(.*?)^ENDCHAR",
                                      text, re.MULTILINE | re.DOTALL):
        code = int(code)
        if FIRST <= code <= LAST:
            # Every printable glyph fills the whole 8x13 cell from the descent
            # up, so its BITMAP rows are the table's rows as they stand.
            assert box.split() == ["8", "13", "0", "-2"], f"glyph {code} has bounding box {box}"
            glyphs[code] = [int(row, 16) for row in rows.split()]
    assert sorted(glyphs) == list(range(FIRST, LAST + 1))
    return glyphs


def test_generator_writes_the_committed_table(committed):
    require_font_tools()
    run = subprocess.run([sys.executable, str(GENERATOR)], check=True, capture_output=True, text=True)
    text, glyphs = committed
    if run.stdout == text:
        return
    message = differences(parse_table(run.stdout), glyphs, "generated", "committed")
    if not message:
        diff = difflib.unified_diff(run.stdout.splitlines(), text.splitlines(), "generated", "committed",
                                    lineterm="")
        message = "the glyphs agree, other lines differ:\n" + "\n".join(diff)
    pytest.fail("kit/ofBitmapFontData.inc is not what tools/make_bitmap_font.py writes:\n" + message,
                pytrace=False)


def test_every_glyph_matches_the_source_font(committed, bdf):
    message = differences(bdf, committed[1], "source font", "committed")
    if message:
        pytest.fail("kit/ofBitmapFontData.inc differs from the source font:\n" + message, pytrace=False)


@pytest.mark.parametrize("character", list(hand_copied()))
def test_glyph_matches_its_hand_copy(committed, character):
    expected = hand_copied()[character]
    actual = committed[1][ord(character)]
    if actual != expected:
        pytest.fail(describe(ord(character), expected, actual, "hand copy", "committed"), pytrace=False)
