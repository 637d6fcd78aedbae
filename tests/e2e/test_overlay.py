"""The status overlay on screen: the real executable under Xvfb, its window
read back pixel by pixel from screenshots of the root window.

Every pixel of the text is checked against the glyphs of the font table
(kit/ofBitmapFontData.inc) placed in their cells, and the first lit row of
known glyphs against each line's cell top, independently of the reference
picture, which was saved from the program itself.

Set VORLANTHE_UPDATE_REFERENCE=1 to rewrite the zero-state reference picture
(check it by eye before committing it).
"""
import os
import re
import subprocess
from functools import lru_cache
from pathlib import Path

import pytest

from conftest import OVERLAY_LABELS

REFERENCE = Path(__file__).parent / "reference" / "overlay_zero_state.png"
FONT_TABLE = Path(__file__).resolve().parents[2] / "kit" / "ofBitmapFontData.inc"
WINDOW_SIZE = (1024, 768)
GREY, BLACK, WHITE = (60, 60, 60), (0, 0, 0), (255, 255, 255)

DESTINATION = "Sending data as OSC messages to GUI host: localhost:7720"
# Cell tops of the destination line, drawn at y 20, and of the figure block's
# thirteen lines, drawn at y 40. A cell is 8 pixels wide and 14 high.
DESTINATION_TOP = 9
BLOCK_TOPS = [29, 42, 56, 69, 83, 97, 110, 124, 137, 151, 164, 178, 192]
CELL_WIDTH, CELL_HEIGHT = 8, 14


def figure_lines(**values):
    """The figure block's lines; values by label, every other one 0."""
    return [f"    {label}: {values.get(label, '0')}" for label in OVERLAY_LABELS]


@lru_cache(maxsize=None)
def font():
    """{character: its 13 rows}, each row a byte with the leftmost pixel in bit 7."""
    glyphs = {}
    for line in FONT_TABLE.read_text().splitlines():
        match = re.match(r"\s*\{([^}]*)\},\s*//\s*(\d+)\b", line)
        if match:
            glyphs[chr(int(match.group(2)))] = [int(row, 16) for row in match.group(1).split(",")]
    assert len(glyphs) == 95 and all(len(rows) == 13 for rows in glyphs.values()), FONT_TABLE
    return glyphs


def text_cells(lines):
    """(character, cell left, cell top) of every character of both texts."""
    placed = [(DESTINATION, DESTINATION_TOP)] + list(zip(lines, BLOCK_TOPS))
    return [(byte, 10 + CELL_WIDTH * column, top) for line, top in placed for column, byte in enumerate(line)]


def lit_pixels(lines):
    """Where the font's glyphs, placed in their cells, light a pixel."""
    lit = set()
    for character, left, top in text_cells(lines):
        for row, bits in enumerate(font()[character]):
            lit.update((left + column, top + row) for column in range(8) if bits & (0x80 >> column))
    return lit


class Picture:
    """An RGB picture, rows top first."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    @staticmethod
    def from_ppm(data):
        fields, at = [], 0
        while len(fields) < 4:  # magic, width, height, maximum
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        assert fields[0] == b"P6" and fields[3] == b"255", fields
        width, height = int(fields[1]), int(fields[2])
        return Picture(width, height, data[at + 1:at + 1 + 3 * width * height])

    @staticmethod
    def from_file(path):
        return Picture.from_ppm(subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], check=True,
                                               capture_output=True).stdout)

    def at(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.pixels[offset:offset + 3])

    def crop(self, left, top, width, height):
        rows = [self.pixels[3 * ((top + row) * self.width + left):3 * ((top + row) * self.width + left + width)]
                for row in range(height)]
        return Picture(width, height, b"".join(rows))

    def save_png(self, path):
        header = f"P6\n{self.width} {self.height}\n255\n".encode()
        subprocess.run(["convert", "ppm:-", f"png:{path}"], input=header + self.pixels, check=True)


class Screen:
    """The program's window as the X server shows it."""

    def __init__(self, display, program):
        self.display, self.program = display, program
        self.origin = None

    def _x(self, *command):
        return subprocess.run(list(command), env={**os.environ, "DISPLAY": self.display},
                              capture_output=True, text=False)

    def find_window(self):
        window = self.program.window()
        info = self._x("xwininfo", "-id", str(window)).stdout.decode()
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        self.origin = (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]))
        assert (int(fields["Width"]), int(fields["Height"])) == WINDOW_SIZE

    def window_picture(self):
        shot = self._x("import", "-window", "root", "-depth", "8", "ppm:-")
        assert shot.returncode == 0, shot.stderr
        return Picture.from_ppm(shot.stdout).crop(*self.origin, *WINDOW_SIZE)

    def wait_for_picture(self, predicate, what, timeout=20):
        """The first window picture for which predicate holds."""
        found = []

        def check():
            picture = self.window_picture()
            if predicate(picture):
                found.append(picture)
                return True
            return False
        self.program.wait_for(check, timeout=timeout, what=what)
        return found[0]


def blocks(lines):
    """Each box (left, top, width, height) with its glyph cells (left, top) for non-blank bytes."""
    destination_cells = [(10 + 8 * column, 9) for column, byte in enumerate(DESTINATION) if byte != " "]
    block_cells = [(10 + 8 * column, top) for line, top in zip(lines, BLOCK_TOPS)
                   for column, byte in enumerate(line) if byte != " "]
    width = 8 * max(len(line) for line in lines) + 8
    return [((6, 6, 8 * len(DESTINATION) + 8, 20), destination_cells), ((6, 26, width, 183), block_cells)]


def overlay_faults(picture, lines, exact_text=True):
    """What is wrong with the picture as the overlay for these figure lines
    (empty when right). Without exact_text, any white pixel inside the cell of
    a non-blank character passes, as long as every such cell shows some."""
    faults = []
    layout = blocks(lines)
    if exact_text:
        lit = lit_pixels(lines)
    else:
        lit = {(left + dx, top + dy) for character, left, top in text_cells(lines) if character != " "
               for dx in range(CELL_WIDTH) for dy in range(CELL_HEIGHT)}

    def in_box(x, y):
        return any(left <= x < left + width and top <= y < top + height
                   for (left, top, width, height), _ in layout)

    # Beyond the overlay's corner every row is plain background.
    corner_width, corner_height = 480, 215
    grey_row = bytes(GREY) * picture.width
    for y in range(picture.height):
        row = picture.pixels[3 * y * picture.width:3 * (y + 1) * picture.width]
        start = 3 * corner_width if y < corner_height else 0
        if row[start:] != grey_row[start:]:
            faults.append(f"row {y} beyond the overlay is not all background")
    for y in range(corner_height):
        for x in range(corner_width):
            colour = picture.at(x, y)
            if not in_box(x, y):
                if colour != GREY:
                    faults.append(f"({x}, {y}) outside the boxes is {colour}")
            elif (x, y) in lit:
                if colour != WHITE and exact_text:
                    faults.append(f"({x}, {y}) is {colour}, not lit by its glyph")
            elif colour == WHITE:
                faults.append(f"({x}, {y}) is white where no glyph lights it")
            elif colour != BLACK:
                faults.append(f"({x}, {y}) in a box is {colour}")
    for (left, top, width, height), cells in layout:
        ring = [(x, top) for x in range(left, left + width)] + [(x, top + height - 1) for x in range(left, left + width)]
        ring += [(left, y) for y in range(top, top + height)] + [(left + width - 1, y) for y in range(top, top + height)]
        if any(picture.at(x, y) != BLACK for x, y in ring):
            faults.append(f"the edge of box {(left, top, width, height)} is not all black")
        for left_cell, top_cell in cells:
            if not any(picture.at(left_cell + dx, top_cell + dy) == WHITE for dx in range(8) for dy in range(14)):
                faults.append(f"cell at ({left_cell}, {top_cell}) shows no glyph")
    return faults[:20]


def cell(picture, line, column):
    """The 8x14 cell of the figure block's line and column, as bytes."""
    return picture.crop(10 + 8 * column, BLOCK_TOPS[line], 8, 14).pixels


def warn_shows(picture, digit):
    # The same glyphs elsewhere on the screen: the 1 of "R51" and the 0 after "A72 load: ".
    sample = cell(picture, 1, 6) if digit == "1" else cell(picture, 0, len("    A72 load: "))
    return cell(picture, 12, len("    Warn: ")) == sample


def wait_for_overlay(screen, lines, what, also=lambda picture: True, exact_text=True):
    """The first window picture that shows the overlay for these figure lines."""
    last = {"faults": ["no picture yet"], "picture": None}

    def right(picture):
        last["faults"], last["picture"] = overlay_faults(picture, lines, exact_text), picture
        return not last["faults"] and also(picture)
    try:
        return screen.wait_for_picture(right, what)
    except AssertionError as failure:
        if last["picture"] is not None:
            last["picture"].save_png(screen.program.out_path.parent / "last_window.png")
        raise AssertionError(f"{failure}\nlast faults: {last['faults']}") from None


@pytest.fixture
def screen(display, workspace, launch):
    program = launch(workspace.standard())
    shown = Screen(display, program)
    shown.find_window()
    yield shown


def test_zero_state_matches_the_layout_and_the_reference(screen):
    picture = wait_for_overlay(screen, figure_lines(), "the overlay at zero")

    # The boxes touch without gap and share their left edge.
    assert [picture.at(6, y) for y in (5, 6, 25, 26, 208, 209)] == [GREY, BLACK, BLACK, BLACK, BLACK, GREY]
    assert [picture.at(x, 25) for x in (461, 462)] == [BLACK, GREY]
    assert [picture.at(x, 26) for x in (189, 190)] == [BLACK, GREY]
    assert warn_shows(picture, "0")

    if os.environ.get("VORLANTHE_UPDATE_REFERENCE"):
        REFERENCE.parent.mkdir(exist_ok=True)
        picture.save_png(REFERENCE)
    reference = Picture.from_file(REFERENCE)
    assert (reference.width, reference.height) == WINDOW_SIZE
    differing = sum(1 for i in range(0, len(reference.pixels), 3)
                    if reference.pixels[i:i + 3] != picture.pixels[i:i + 3])
    assert differing == 0, f"{differing} pixels differ from {REFERENCE.name}"


def first_lit_row(picture, left, top):
    """The first row, from two above the cell's top to its bottom, with a white
    pixel in the cell's columns; None if there is none."""
    for y in range(top - 2, top + CELL_HEIGHT):
        if any(picture.at(left + dx, y) == WHITE for dx in range(CELL_WIDTH)):
            return y
    return None


def test_each_line_sits_on_its_cell_top_in_the_font_s_glyphs(screen):
    lines = figure_lines()
    # Laid out and lit at all; where exactly is checked below.
    picture = wait_for_overlay(screen, lines, "the overlay at zero", exact_text=False)

    # The first glyph of every line, and the 0 at its end: capitals and digits
    # light no row above the third of their cell, and the row above the cell
    # shows no glyph of the line before (capitals there end well above it).
    firsts = [("destination", DESTINATION, 0, DESTINATION_TOP)]
    for number, (line, top) in enumerate(zip(lines, BLOCK_TOPS)):
        firsts += [(f"line {number}", line, 4, top), (f"line {number} value", line, len(line) - 1, top)]
    found, wanted = [], []
    for name, line, column, top in firsts:
        rows = font()[line[column]]
        assert rows[:2] == [0, 0] and rows[2] != 0, f"{line[column]!r} does not begin on its third row"
        found.append((name, line[column], first_lit_row(picture, 10 + CELL_WIDTH * column, top)))
        wanted.append((name, line[column], top + 2))
    assert found == wanted

    # Every pixel of both texts as the font table draws it.
    faults = [fault for fault in overlay_faults(picture, lines) if "glyph" in fault]
    assert faults == []


def test_widest_value_widens_only_the_figure_box(screen, workspace):
    wait_for_overlay(screen, figure_lines(), "the overlay at zero")
    workspace.feed("c2e-latency", "-1234567\n")
    lines = figure_lines(**{"CAN2ETH latency": "-1.23457e+06"})
    assert len(max(lines, key=len)) == 33
    picture = wait_for_overlay(screen, lines, "the figure box to widen")
    assert [picture.at(x, 100) for x in (277, 278)] == [BLACK, GREY]
    assert [picture.at(6, y) for y in (208, 209)] == [BLACK, GREY]
    assert [picture.at(x, 25) for x in (461, 462)] == [BLACK, GREY]


def test_r52_changes_nothing_on_screen(screen, workspace, receiver):
    before = wait_for_overlay(screen, figure_lines(), "the overlay at zero")
    workspace.feed("r52-load", "42.5\n")
    receiver.wait_for_value("/r52/load", 42.5)
    # Some frames later, drawn with R52 at 42.5.
    receiver.drain()
    receiver.wait_for_value("/r52/load", 42.5)
    after = screen.window_picture()
    assert after.pixels == before.pixels


def test_warn_line_shows_one_while_the_warning_is_positive(screen, workspace):
    wait_for_overlay(screen, figure_lines(), "the overlay at zero", also=lambda p: warn_shows(p, "0"))
    for text, digit in [("1", "1"), ("-1", "0"), ("0.001", "1"), ("0", "0")]:
        workspace.feed("warning", text + "\n")
        wait_for_overlay(screen, figure_lines(Warn=digit), f"Warn {digit} after {text}",
                         also=lambda p, d=digit: warn_shows(p, d))
