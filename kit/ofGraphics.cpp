#include "ofGraphics.h"

#define GL_GLEXT_PROTOTYPES  // glWindowPos2i is OpenGL 1.4
#include <GL/gl.h>

#include <array>
#include <cmath>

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

// The window pixel (y up) where the current transformation puts a point of
// the drawing plane, as glRasterPos would, but without its clipping.
class WindowMapping {
public:
    WindowMapping() {
        glGetDoublev(GL_MODELVIEW_MATRIX, modelview.data());
        glGetDoublev(GL_PROJECTION_MATRIX, projection.data());
        glGetIntegerv(GL_VIEWPORT, viewport.data());
    }

    void windowPosition(int x, int y, GLint& windowX, GLint& windowY) const {
        const std::array<double, 4> eye = transform(modelview, {double(x), double(y), 0.0, 1.0});
        const std::array<double, 4> clip = transform(projection, eye);
        const double ndcX = clip[0] / clip[3];
        const double ndcY = clip[1] / clip[3];
        windowX = GLint(std::lround(viewport[0] + (ndcX + 1.0) * viewport[2] / 2.0));
        windowY = GLint(std::lround(viewport[1] + (ndcY + 1.0) * viewport[3] / 2.0));
    }

private:
    // OpenGL matrices are column-major.
    static std::array<double, 4> transform(const std::array<GLdouble, 16>& m, const std::array<double, 4>& v) {
        std::array<double, 4> out{};
        for (int row = 0; row < 4; ++row) {
            out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
        }
        return out;
    }

    std::array<GLdouble, 16> modelview{};
    std::array<GLdouble, 16> projection{};
    std::array<GLint, 4> viewport{};
};
}  // namespace

void ofBeginFrame(int width, int height, int framebufferWidth, int framebufferHeight) {
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    glClearColor(60 / 255.0f, 60 / 255.0f, 60 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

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

    // The glyphs: bitmaps placed with glWindowPos at the window pixel where
    // the box's projection puts their bottom-left corner. Unlike glRasterPos
    // it never drops a glyph whose corner falls just outside the window.
    const WindowMapping mapping;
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
        GLint windowX = 0;
        GLint windowY = 0;
        mapping.windowPosition(glyph.left, glyph.top + ofBitmapFontHeight, windowX, windowY);
        // The raster colour is latched here, from the foreground colour.
        glWindowPos2i(windowX, windowY);
        glBitmap(ofBitmapFontWidth, ofBitmapFontHeight, 0.0f, 0.0f, 0.0f, 0.0f,
                 glyphBitmap(glyph.character).data());
    }

    glPopClientAttrib();
    glPopAttrib();
}
