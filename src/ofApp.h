#pragma once
// The metrics relay: fourteen pipe readers, an OSC sender to the GUI host and
// the last value of every figure.
#include <array>

#include "FigureTable.h"
#include "PipeLoader.h"
#include "ofBaseApp.h"
#include "ofxOscSender.h"

class ofApp : public ofBaseApp {
public:
    void setup() override;
    void update() override;
    void draw() override;

    void windowResized(int, int) override {}
    void keyPressed(int) override {}
    void keyReleased(int) override {}
    void mouseMoved(int, int) override {}
    void mouseDragged(int, int, int) override {}
    void mousePressed(int, int, int) override {}
    void mouseReleased(int, int, int) override {}
    void mouseEntered(int, int) override {}
    void mouseExited(int, int) override {}
    void dragEvent(ofDragInfo) override {}
    void gotMessage(ofMessage) override {}

    // Destroyed in reverse: the sender first, then the readers from the
    // last figure down to the first.
    std::array<PipeLoader, figureCount> loaders;
    ofxOscSender oscSender;

    float a72Load = 0.0f;
    float r51Load = 0.0f;
    float r52Load = 0.0f;
    float canLatency = 0.0f;
    float pciLatency = 0.0f;
    float ethLatency = 0.0f;
    float e2cLatency = 0.0f;
    float c2eLatency = 0.0f;
    float canBw = 0.0f;
    float pciBw = 0.0f;
    float ethBw = 0.0f;
    float e2cBw = 0.0f;
    float c2eBw = 0.0f;
    bool warn = false;
};
