// The texts ofApp::draw hands to the kit, recorded instead of drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.h"
#include "expected_figures.h"
#include "ofApp.h"
#include "ofGraphics.h"
#include "ofxOscSender.h"

namespace {

struct HighlightCall {
    std::string text;
    int x, y;
    ofColor background, foreground;
};

std::vector<HighlightCall> calls;

}  // namespace

// Replaces the kit's drawing for this test executable: the linker takes this
// definition and never pulls the kit's own from its library.
void ofDrawBitmapStringHighlight(std::string text, int x, int y, const ofColor& background,
                                 const ofColor& foreground) {
    calls.push_back({std::move(text), x, y, background, foreground});
}

namespace {

using expected::destinationLine;
using expected::figureBlock;

bool sameColour(const ofColor& a, const ofColor& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

class OverlayText : public testing::Test {
protected:
    void SetUp() override { calls.clear(); }

    // Draws once and returns the figure block, after checking both calls.
    std::string drawBlock() {
        calls.clear();
        app->draw();
        EXPECT_EQ(calls.size(), 2u);
        if (calls.size() != 2) {
            return {};
        }
        EXPECT_EQ(calls[0].text, destinationLine);
        EXPECT_EQ(calls[0].x, 10);
        EXPECT_EQ(calls[0].y, 20);
        EXPECT_EQ(calls[1].x, 10);
        EXPECT_EQ(calls[1].y, 40);
        for (const HighlightCall& call : calls) {
            EXPECT_TRUE(sameColour(call.background, ofColor{0, 0, 0, 255}));
            EXPECT_TRUE(sameColour(call.foreground, ofColor{255, 255, 255, 255}));
        }
        return calls[1].text;
    }

    // Value-initialised, as main makes it: every last value 0, warn false.
    std::unique_ptr<ofApp> app = std::make_unique<ofApp>();
};

TEST_F(OverlayText, ZeroStateShowsZeroEverywhere) {
    EXPECT_EQ(drawBlock(), figureBlock({"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}));
}

TEST_F(OverlayText, EachFigureOnItsOwnLineInOverlayOrder) {
    app->a72Load = 1;
    app->r51Load = 2;
    app->canLatency = 3;
    app->canBw = 4;
    app->pciLatency = 5;
    app->pciBw = 6;
    app->ethLatency = 7;
    app->ethBw = 8;
    app->c2eLatency = -1234567;
    app->c2eBw = 10;
    app->e2cLatency = 11;
    app->e2cBw = 12.5f;
    app->warn = true;
    EXPECT_EQ(drawBlock(),
              figureBlock({"1", "2", "3", "4", "5", "6", "7", "8", "-1.23457e+06", "10", "11", "12.5", "1"}));
}

TEST_F(OverlayText, R52IsNeverShown) {
    const std::string before = drawBlock();
    app->r52Load = 42.5f;
    EXPECT_EQ(drawBlock(), before);
}

TEST_F(OverlayText, SpecialValuesHaveTexts) {
    app->a72Load = std::numeric_limits<float>::quiet_NaN();
    app->r51Load = -std::numeric_limits<float>::infinity();
    app->canLatency = -0.0f;
    app->canBw = 999999.5f;
    app->pciLatency = 0.00001f;
    EXPECT_EQ(drawBlock(), figureBlock({"nan", "-inf", "-0", "1e+06", "1e-05", "0", "0", "0", "0", "0", "0", "0", "0"}));
}

// The line names the built-in destination whatever became of the sender: never
// set up, or set up and failed, it holds no socket and other settings. Every
// case's host and port differ from the built-in ones.
TEST_F(OverlayText, DestinationLineDoesNotDependOnTheSender) {
    const struct {
        const char* what;
        const char* host;  // nullptr: never set up
        int port;
    } cases[] = {
        {"never set up", nullptr, 0},
        {"empty host", "", 7721},
        {"host that does not resolve", "no-such-host.invalid", 7720},
        {"the any-address as host", "0.0.0.0", 9000},
        {"port out of range", "127.0.0.1", 70000},
        {"negative port", "localhost", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app = std::make_unique<ofApp>();
        if (c.host != nullptr) {
            ConsoleCapture err(STDERR_FILENO);  // the set-up's error line: the sender's own tests check it
            EXPECT_FALSE(app->oscSender.setup(c.host, c.port));
        }
        ASSERT_FALSE(app->oscSender.hasSocket());
        drawBlock();  // checks the first line against the built-in one
    }
}

}  // namespace
