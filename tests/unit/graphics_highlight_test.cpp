// Highlighted bitmap text drawn for real: a window asked for as the kit asks
// for its own (4 samples per pixel, OpenGL 2.1) with the loop's projection
// (window pixels, y down), read back pixel by pixel.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ofAppGLFWWindow.h"
#include "ofBitmapFont.h"
#include "ofBitmapStringLayout.h"
#include "ofColor.h"
#include "ofGraphics.h"

namespace {

struct Rgb {
    unsigned char r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << '(' << int(c.r) << ',' << int(c.g) << ',' << int(c.b) << ')';
}

constexpr Rgb grey{60, 60, 60};
constexpr Rgb black{0, 0, 0};
constexpr Rgb white{255, 255, 255};

class Highlight : public testing::Test {
protected:
    static constexpr int width = 480;
    static constexpr int height = 240;

    static void SetUpTestSuite() {
        ASSERT_TRUE(glfwInit()) << "no display";
        ofApplyWindowHints();
        window = glfwCreateWindow(width, height, "highlight", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        glfwMakeContextCurrent(window);
    }

    // No glfwTerminate: it unloads Mesa's driver, whose memory still held
    // then shows up as leaks (of an unknown module) under LeakSanitizer.
    static void TearDownTestSuite() {
        if (window != nullptr) {
            glfwDestroyWindow(window);
        }
    }

    void SetUp() override {
        ASSERT_NE(window, nullptr);
        int framebufferWidth = 0;
        int framebufferHeight = 0;
        glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
        ASSERT_EQ(framebufferWidth, width);
        ASSERT_EQ(framebufferHeight, height);
        GLint samples = 0;
        glGetIntegerv(GL_SAMPLES, &samples);
        ASSERT_EQ(samples, 4) << "the window's frame buffer is multisampled";
        // What the loop does before every draw.
        glViewport(0, 0, width, height);
        glClearColor(60 / 255.0f, 60 / 255.0f, 60 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, width, height, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

    // The back buffer, resolved, top row first.
    std::vector<Rgb> readBack() {
        std::vector<Rgb> bottomUp(std::size_t(width) * height);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        std::vector<Rgb> topDown(bottomUp.size());
        for (int row = 0; row < height; ++row) {
            std::copy_n(bottomUp.begin() + std::ptrdiff_t(height - 1 - row) * width, width,
                        topDown.begin() + std::ptrdiff_t(row) * width);
        }
        return topDown;
    }

    // The picture the text should make on the cleared window: the box, and in
    // it the font's set pixels at every glyph's cell.
    static std::vector<Rgb> expectedPicture(const std::string& text, int x, int y, Rgb background, Rgb foreground) {
        std::vector<Rgb> picture(std::size_t(width) * height, grey);
        auto put = [&](int px, int py, Rgb colour) {
            if (px >= 0 && px < width && py >= 0 && py < height) {
                picture[std::size_t(py) * width + px] = colour;
            }
        };
        const ofBitmapStringLayout layout = ofLayoutBitmapString(text, x, y);
        for (int py = layout.box.top; py < layout.box.top + layout.box.height; ++py) {
            for (int px = layout.box.left; px < layout.box.left + layout.box.width; ++px) {
                put(px, py, background);
            }
        }
        for (const ofBitmapStringGlyph& glyph : layout.glyphs) {
            const unsigned char* rows = ofBitmapFontGlyph(glyph.character);
            for (int row = 0; row < ofBitmapFontHeight; ++row) {
                for (int bit = 0; bit < ofBitmapFontWidth; ++bit) {
                    if (rows[row] & (0x80 >> bit)) {
                        put(glyph.left + bit, glyph.top + row, foreground);
                    }
                }
            }
        }
        return picture;
    }

    static void expectSamePicture(const std::vector<Rgb>& actual, const std::vector<Rgb>& expected) {
        int wrong = 0;
        for (int py = 0; py < height; ++py) {
            for (int px = 0; px < width; ++px) {
                const std::size_t at = std::size_t(py) * width + px;
                if (actual[at] != expected[at] && ++wrong <= 10) {
                    ADD_FAILURE() << "pixel (" << px << ", " << py << ") is " << actual[at] << ", expected "
                                  << expected[at];
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels differ";
    }

    static Rgb at(const std::vector<Rgb>& picture, int px, int py) {
        return picture[std::size_t(py) * width + px];
    }

    static GLFWwindow* window;
};

GLFWwindow* Highlight::window = nullptr;

TEST_F(Highlight, DestinationLineIsPixelExact) {
    const std::string text = "Sending data as OSC messages to GUI host: localhost:7720";
    ofDrawBitmapStringHighlight(text, 10, 20, ofColor::black, ofColor::white);
    const std::vector<Rgb> picture = readBack();
    expectSamePicture(picture, expectedPicture(text, 10, 20, black, white));

    // The box's corners, independently of the layout code.
    EXPECT_EQ(at(picture, 6, 6), black);
    EXPECT_EQ(at(picture, 461, 25), black);
    EXPECT_EQ(at(picture, 5, 6), grey);
    EXPECT_EQ(at(picture, 6, 5), grey);
    EXPECT_EQ(at(picture, 462, 25), grey);
    EXPECT_EQ(at(picture, 461, 26), grey);
}

TEST_F(Highlight, MultiLineBlockIsPixelExact) {
    std::string text = "    A72 load: 12.5";
    for (const char* line : {"R51 load: -1.23457e+06", "CAN latency: nan", "\tWarn: 1", "", "~!@#$%^&*()_+{}|:\"<>?`"}) {
        text += std::string("\n    ") + line;
    }
    ofDrawBitmapStringHighlight(text, 10, 40, ofColor::black, ofColor::white);
    expectSamePicture(readBack(), expectedPicture(text, 10, 40, black, white));
}

TEST_F(Highlight, GlyphsSitOnTheBaseline) {
    // "A" is 0x18 on its third row and has nothing below the baseline; "g"
    // reaches two rows below it. The cell's last row (y + 2) stays empty.
    ofDrawBitmapStringHighlight("Ag", 10, 20, ofColor::black, ofColor::white);
    const std::vector<Rgb> picture = readBack();
    EXPECT_EQ(at(picture, 13, 11), white);
    EXPECT_EQ(at(picture, 14, 11), white);
    EXPECT_EQ(at(picture, 12, 11), black);
    EXPECT_EQ(at(picture, 11, 18), white);  // the left leg of A, two rows above the baseline
    for (int px = 10; px < 18; ++px) {
        EXPECT_EQ(at(picture, px, 20), black) << px;  // A has nothing on or below the baseline
    }
    int descender = 0;
    for (int px = 18; px < 26; ++px) {
        descender += at(picture, px, 21) == white;
        EXPECT_EQ(at(picture, px, 22), black) << px;
    }
    EXPECT_GT(descender, 0);
}

TEST_F(Highlight, OtherColours) {
    const ofColor red{200, 0, 0, 255};
    const ofColor green{0, 180, 0, 255};
    ofDrawBitmapStringHighlight("x\ny", 100, 100, red, green);
    expectSamePicture(readBack(), expectedPicture("x\ny", 100, 100, {200, 0, 0}, {0, 180, 0}));
}

TEST_F(Highlight, GlyphsCutByTheWindowEdgeKeepTheirVisibleRows) {
    // Baseline 1 pixel above the bottom edge: the glyphs' lowest row and the
    // box's lower part fall outside, the rest must still show.
    const std::string text = "HgH";
    ofDrawBitmapStringHighlight(text, -4, height - 1, ofColor::black, ofColor::white);
    expectSamePicture(readBack(), expectedPicture(text, -4, height - 1, black, white));
}

TEST_F(Highlight, LeavesColourFillAndPixelStoreAsTheyWere) {
    glColor4f(0.25f, 0.5f, 0.75f, 1.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glEnable(GL_BLEND);

    ofDrawBitmapStringHighlight("state", 10, 20, ofColor::black, ofColor::white);

    GLfloat colour[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[0], 0.25f);
    EXPECT_FLOAT_EQ(colour[1], 0.5f);
    EXPECT_FLOAT_EQ(colour[2], 0.75f);
    EXPECT_FLOAT_EQ(colour[3], 1.0f);
    GLint polygonMode[2] = {};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    EXPECT_EQ(polygonMode[0], GL_LINE);
    EXPECT_EQ(polygonMode[1], GL_LINE);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_BLEND);
}

TEST_F(Highlight, DrawsTheBoxFilledEvenInLineMode) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    ofDrawBitmapStringHighlight("abc", 10, 20, ofColor::black, ofColor::white);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    expectSamePicture(readBack(), expectedPicture("abc", 10, 20, black, white));
}

}  // namespace
