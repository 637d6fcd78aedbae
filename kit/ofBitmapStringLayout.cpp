#include "ofBitmapStringLayout.h"

#include <algorithm>

#include "ofBitmapFont.h"

namespace {
constexpr int tabWidth = 8;
constexpr int boxMargin = 4;  // around the text left, right and (with the rise) top
constexpr int boxRise = 14;   // box top above the first baseline

int nextTabStop(int column) {
    return (column / tabWidth + 1) * tabWidth;
}
}  // namespace

ofBitmapStringLayout ofLayoutBitmapString(const std::string& text, int x, int y) {
    ofBitmapStringLayout layout;
    layout.lines = 1;

    int boxColumn = 0;  // every byte counts here
    int penColumn = 0;  // only printable bytes and tabs move the pen
    // The cell top's offset from y, summed line by line in single precision
    // from -11 and truncated per line: lines land 13 or 14 pixels apart.
    float cellOffset = -static_cast<float>(ofBitmapStringCellAbove);
    int cellTop = y + static_cast<int>(cellOffset);

    for (const char byte : text) {
        const auto character = static_cast<unsigned char>(byte);
        if (character == '\n') {
            layout.columns = std::max(layout.columns, boxColumn);
            ++layout.lines;
            boxColumn = 0;
            penColumn = 0;
            cellOffset += ofBitmapStringLineStep;
            cellTop = y + static_cast<int>(cellOffset);
        } else if (character == '\t') {
            boxColumn = nextTabStop(boxColumn);
            penColumn = nextTabStop(penColumn);
        } else {
            ++boxColumn;
            if (ofBitmapFontGlyph(character) != nullptr) {
                layout.glyphs.push_back({character, x + penColumn * ofBitmapFontWidth, cellTop});
                ++penColumn;
            }
        }
    }
    layout.columns = std::max(layout.columns, boxColumn);

    // 8 * lines * 1.7 - 1 in single precision, truncated: 12 for one line.
    const float scaledLines = 8.0f * static_cast<float>(layout.lines) * 1.7f;
    const int textHeight = static_cast<int>(scaledLines - 1.0f);
    layout.box.left = x - boxMargin;
    layout.box.top = y - boxRise;
    layout.box.width = layout.columns * ofBitmapFontWidth + 2 * boxMargin;
    layout.box.height = textHeight + 2 * boxMargin;
    return layout;
}
