#pragma once
// The built-in bitmap font: X11 misc-fixed 8x13, printable ASCII only.

inline constexpr int ofBitmapFontWidth = 8;   // pixels per glyph row, and the advance
inline constexpr int ofBitmapFontHeight = 13;  // rows per glyph
inline constexpr int ofBitmapFontAscent = 11;  // rows above the baseline

// The glyph of a printable ASCII byte (32 to 126): 13 rows, top row first,
// the leftmost pixel in bit 7. nullptr for any other byte.
const unsigned char* ofBitmapFontGlyph(unsigned char character);
