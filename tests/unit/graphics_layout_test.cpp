// Layout of highlighted bitmap text: lines, columns, the box and glyph cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_figures.h"
#include "ofBitmapStringLayout.h"

namespace {

// The overlay's two texts from the tests' own figure table, so that the
// layout is checked against text we did not build with the code under test.
using expected::destinationLine;

// The figure block with every value 0 but CAN2ETH latency (the ninth line).
std::string figureBlock(const std::string& c2eLatency) {
    std::vector<std::string> values(expected::overlayOrder.size(), "0");
    values[8] = c2eLatency;
    return expected::figureBlock(values);
}

struct BoxCase {
    const char* name;
    std::string text;
    int x, y;
    int lines, columns;
    int left, top, width, height;
};

class BoxLayout : public testing::TestWithParam<BoxCase> {};

TEST_P(BoxLayout, LinesColumnsAndBox) {
    const BoxCase& c = GetParam();
    const ofBitmapStringLayout layout = ofLayoutBitmapString(c.text, c.x, c.y);
    EXPECT_EQ(layout.lines, c.lines);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_EQ(layout.box.left, c.left);
    EXPECT_EQ(layout.box.top, c.top);
    EXPECT_EQ(layout.box.width, c.width);
    EXPECT_EQ(layout.box.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BoxLayout,
    testing::Values(
        BoxCase{"DestinationLine", destinationLine, 10, 20, 1, 56, 6, 6, 456, 20},
        BoxCase{"FigureBlockAtZero", figureBlock("0"), 10, 40, 13, 22, 6, 26, 184, 183},
        BoxCase{"FigureBlockWidest", figureBlock("-1.23457e+06"), 10, 40, 13, 33, 6, 26, 272, 183},
        BoxCase{"Empty", "", 10, 20, 1, 0, 6, 6, 8, 20},
        BoxCase{"OnlyNewline", "\n", 10, 20, 2, 0, 6, 6, 8, 34},
        BoxCase{"EmptyMiddleLine", "a\n\nbc", 0, 14, 3, 2, -4, 0, 24, 47},
        BoxCase{"TrailingNewlineCountsALine", "abc\n", 0, 14, 2, 3, -4, 0, 32, 34},
        BoxCase{"LoneTab", "\t", 0, 14, 1, 8, -4, 0, 72, 20},
        BoxCase{"TabAfterText", "abc\tx", 0, 14, 1, 9, -4, 0, 80, 20},
        BoxCase{"TabOnAStop", "12345678\t", 0, 14, 1, 16, -4, 0, 136, 20},
        BoxCase{"TwoTabs", "\t\t", 0, 14, 1, 16, -4, 0, 136, 20},
        BoxCase{"ControlAndHighBytesCount", "a\x01\x7f\xff\r", 0, 14, 1, 5, -4, 0, 48, 20},
        BoxCase{"WidestLineNotFirst", "ab\nabcdef\nabc", 0, 14, 3, 6, -4, 0, 56, 47}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST(BoxLayout, HeightDependsOnLinesOnly) {
    // 8 * L * 1.7 - 1 in single precision, truncated, plus 8.
    const int heights[] = {20, 34, 47, 61, 75, 88, 102, 115, 129, 143, 156, 170, 183};
    std::string text = "x";
    for (int lines = 1; lines <= 13; ++lines) {
        EXPECT_EQ(ofLayoutBitmapString(text, 10, 40).box.height, heights[lines - 1]) << lines << " lines";
        text += "\nwider line " + std::to_string(lines);
    }
}

TEST(GlyphCells, ThirteenLineTopsFollowTheTruncatedStep) {
    std::string text = "x";
    for (int line = 1; line < 13; ++line) {
        text += "\nx";
    }
    const ofBitmapStringLayout layout = ofLayoutBitmapString(text, 10, 40);
    const int y = 40;
    const std::vector<int> expectedTops = {y - 11, y + 2,  y + 16, y + 29,  y + 43,  y + 57, y + 70,
                                           y + 84, y + 97, y + 111, y + 124, y + 138, y + 152};
    ASSERT_EQ(layout.glyphs.size(), expectedTops.size());
    for (std::size_t line = 0; line < expectedTops.size(); ++line) {
        EXPECT_EQ(layout.glyphs[line].top, expectedTops[line]) << "line " << line;
        EXPECT_EQ(layout.glyphs[line].left, 10) << "line " << line;
    }
    // The last line's cells end 3 pixels above the box's bottom edge.
    EXPECT_EQ(layout.glyphs.back().top + ofBitmapStringCellHeight + 3, layout.box.top + layout.box.height);
}

TEST(GlyphCells, FirstLineCellsSpanElevenAboveToThreeBelowTheBaseline) {
    const ofBitmapStringLayout layout = ofLayoutBitmapString("Ag", 10, 20);
    ASSERT_EQ(layout.glyphs.size(), 2u);
    EXPECT_EQ(layout.glyphs[0].top, 9);
    EXPECT_EQ(layout.glyphs[0].top + ofBitmapStringCellHeight, 23);
    EXPECT_EQ(layout.glyphs[0].left, 10);
    EXPECT_EQ(layout.glyphs[1].left, 18);
    // Three pixels of box above the first cell, four to the left.
    EXPECT_EQ(layout.glyphs[0].top - layout.box.top, 3);
    EXPECT_EQ(layout.glyphs[0].left - layout.box.left, 4);
}

struct Cell {
    unsigned char character;
    int left;
    int top;
};

void expectCells(const std::string& text, const std::vector<Cell>& expected) {
    const ofBitmapStringLayout layout = ofLayoutBitmapString(text, 100, 50);
    ASSERT_EQ(layout.glyphs.size(), expected.size()) << testing::PrintToString(text);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(layout.glyphs[i].character, expected[i].character) << "glyph " << i;
        EXPECT_EQ(layout.glyphs[i].left, expected[i].left) << "glyph " << i;
        EXPECT_EQ(layout.glyphs[i].top, expected[i].top) << "glyph " << i;
    }
}

TEST(GlyphCells, SpacesAdvanceAndAreKept) {
    expectCells("a b", {{'a', 100, 39}, {' ', 108, 39}, {'b', 116, 39}});
}

TEST(GlyphCells, TabsMoveThePenToTheNextStop) {
    expectCells("a\tb\tc", {{'a', 100, 39}, {'b', 164, 39}, {'c', 228, 39}});
}

TEST(GlyphCells, ControlAndHighBytesAreNeitherDrawnNorAdvanced) {
    // Counted for the box (6 columns), but b and c follow a directly.
    expectCells("a\x01\x7f" "b\xe9" "c", {{'a', 100, 39}, {'b', 108, 39}, {'c', 116, 39}});
    EXPECT_EQ(ofLayoutBitmapString("a\x01\x7f" "b\xe9" "c", 100, 50).columns, 6);
}

TEST(GlyphCells, ControlBytesDoNotShiftLaterTabStops) {
    // The pen is at column 1 after "\x01a", so the tab takes it to 8;
    // the box counts 2 columns before the tab and 9 after the c.
    expectCells("\x01" "a\tc", {{'a', 100, 39}, {'c', 164, 39}});
    EXPECT_EQ(ofLayoutBitmapString("\x01" "a\tc", 100, 50).columns, 9);
}

TEST(GlyphCells, EveryLineStartsAgainAtX) {
    expectCells("ab\n\ncd", {{'a', 100, 39}, {'b', 108, 39}, {'c', 100, 66}, {'d', 108, 66}});
}

}  // namespace
