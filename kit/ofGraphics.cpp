#include "ofGraphics.h"

#define GL_GLEXT_PROTOTYPES  // glWindowPos2i is OpenGL 1.4
#include <GL/gl.h>

#include <array>

#include "ofBitmapFont.h"
#include "ofBitmapStringLayout.h"

namespace {
static_assert(ofBitmapFontAscent == ofBitmapStringCellAbove, "glyphs start at their cell's top");

using GlyphRows = std::array<unsigned char, ofBitmapFontHeight>;

// glBitmap takes the bottom row first; the font keeps the top row first.
GlyphRows bottomUp(unsigned char character) {
    const unsigned char* rows = ofBitmapFontGlyph(character);
    GlyphRows flipped{};
    for (int row = 0; row < ofBitmapFontHeight; ++row) {
        flipped[row] = rows[ofBitmapFontHeight - 1 - row];
    }
    return flipped;
}

const GlyphRows& glyphBitmap(unsigned char character) {
    static const std::array<GlyphRows, 128> table = [] {
        std::array<GlyphRows, 128> glyphs{};
        for (int code = 0; code < 128; ++code) {
            if (ofBitmapFontGlyph(static_cast<unsigned char>(code)) != nullptr) {
                glyphs[code] = bottomUp(static_cast<unsigned char>(code));
            }
        }
        return glyphs;
    }();
    return table[character];
}
}  // namespace

void ofDrawBitmapStringHighlight(std::string text, int x, int y, const ofColor& background,
                                 const ofColor& foreground) {
    const ofBitmapStringLayout layout = ofLayoutBitmapString(text, x, y);

    // Colour, raster position, enables, polygon mode and unpack alignment all
    // come back as they were.
    glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    // The box: integer edges on the window-pixel projection cover whole
    // pixels, every sample of them, so it stays exact with multisampling.
    const ofBitmapStringBox& box = layout.box;
    glColor4ub(background.r, background.g, background.b, background.a);
    glRecti(box.left, box.top, box.left + box.width, box.top + box.height);

    // The glyphs: bitmaps at whole window positions, which (unlike glRasterPos)
    // are never clipped away when a glyph's corner falls outside the window.
    // Layout y runs down from the viewport's top; window y runs up from its bottom.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int viewportTop = viewport[1] + viewport[3];
    glColor4ub(foreground.r, foreground.g, foreground.b, foreground.a);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    for (const ofBitmapStringGlyph& glyph : layout.glyphs) {
        if (glyph.character == ' ') {
            continue;
        }
        // The raster colour is latched here, from the foreground colour.
        glWindowPos2i(viewport[0] + glyph.left, viewportTop - (glyph.top + ofBitmapFontHeight));
        glBitmap(ofBitmapFontWidth, ofBitmapFontHeight, 0.0f, 0.0f, 0.0f, 0.0f,
                 glyphBitmap(glyph.character).data());
    }

    glPopClientAttrib();
    glPopAttrib();
}
