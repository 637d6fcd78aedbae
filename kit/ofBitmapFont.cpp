/*
 * Maps printable ASCII bytes to rows of the included glyph table, whose metrics the static_asserts
 * tie to the header.
 */
#include "ofBitmapFont.h"

namespace {
#include "ofBitmapFontData.inc"

static_assert(bitmapFontAscent == ofBitmapFontAscent);
static_assert(bitmapFontAscent + bitmapFontDescent == ofBitmapFontHeight);
static_assert(sizeof bitmapFontGlyphs[0] == ofBitmapFontHeight);

constexpr unsigned char firstGlyph = 32;
constexpr unsigned char lastGlyph = 126;
}  // namespace

const unsigned char* ofBitmapFontGlyph(unsigned char character) {
    if (character < firstGlyph || character > lastGlyph) {
        return nullptr;
    }
    // Indexed from space: '!' (33) is entry 1.
    return bitmapFontGlyphs[character - firstGlyph];
}
