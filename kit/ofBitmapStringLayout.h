#pragma once
// Where a highlighted bitmap string goes: its box and the cell of each glyph,
// in window pixels (y down). Pure arithmetic, so it can be checked without GL.
#include <string>
#include <vector>

struct ofBitmapStringBox {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// One printable byte and the top-left corner of its 8x14 cell.
struct ofBitmapStringGlyph {
    unsigned char character = 0;
    int left = 0;
    int top = 0;
};

struct ofBitmapStringLayout {
    int lines = 0;    // pieces between newlines, empty ones included
    int columns = 0;  // of the widest line; every byte but newline counts, tabs to the next multiple of 8
    ofBitmapStringBox box;
    std::vector<ofBitmapStringGlyph> glyphs;  // printable ASCII only (space included), in text order
};

inline constexpr int ofBitmapStringCellHeight = 14;
inline constexpr int ofBitmapStringCellAbove = 11;  // cell top above the baseline
inline constexpr float ofBitmapStringLineStep = 13.6f;

// (x, y) is the baseline of the first line's first character. Control bytes
// and bytes above 127 are counted for the box but neither drawn nor advanced.
ofBitmapStringLayout ofLayoutBitmapString(const std::string& text, int x, int y);
