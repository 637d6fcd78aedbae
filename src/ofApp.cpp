/*
 * The relay runs in three steps. Setup connects the OSC sender and starts one reader per table
 * row. Each update takes any fresh reader values under that reader's lock, stores them in the
 * ofApp fields and sends one message per figure. Draw shows the destination and the last values.
 */
#include "ofApp.h"

#include <string>

#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofUtils.h"
#include "ofxOscMessage.h"

void ofApp::setup() {
    ofSetWindowTitle("Vorlanthe");
    ofSetVerticalSync(true);
    // If setup fails it keeps no socket, so every later sendMessage logs an error and sends
    // nothing.
    oscSender.setup(guiHost, guiPort);

    // Each reader makes its first attempt here; its thread makes the rest.
    for (std::size_t index = 0; index < figures.size(); ++index) {
        loaders[index].setup(figures[index].configFile);
        loaders[index].startThread();
    }
}

void ofApp::update() {
    ofxOscMessage message;
    for (std::size_t index : sendingOrder) {
        const Figure& figure = figures[index];
        PipeLoader& loader = loaders[index];
        message.setAddress(figure.oscAddress);

        // Hold the reader's lock for the take only, never across the send.
        loader.lock();
        // When nothing new has arrived, the stored value is sent again, so every figure goes out
        // on every update.
        if (loader.newValue) {
            if (figure.argument == OscArgument::Bool) {
                // For example, 0.5 raises the warning, while 0 or NaN lowers it.
                warn = warningRaised(loader.value);
            } else {
                // The row's member pointer picks the field; table index 0 writes a72Load.
                this->*figure.lastValue = loader.value;
            }
            loader.newValue = false;
        }
        loader.unlock();

        if (figure.argument == OscArgument::Bool) {
            message.addBoolArg(warn);
        } else {
            message.addFloatArg(this->*figure.lastValue);
        }
        // False sends a bare message rather than a bundle.
        oscSender.sendMessage(message, false);
        // The message is reused, so clearing it keeps this argument off the next figure.
        message.clear();
    }
}

void ofApp::draw() {
    const std::string destination =
        "Sending data as OSC messages to GUI host: " + std::string(guiHost) + ":" + ofToString(guiPort);
    ofDrawBitmapStringHighlight(destination, 10, 20, ofColor::black, ofColor::white);

    std::string block;
    for (std::size_t index : overlayOrder) {
        const Figure& figure = figures[index];
        block += figure.overlayLabel;
        block += figure.argument == OscArgument::Bool ? ofToString(warn) : ofToString(this->*figure.lastValue);
    }
    ofDrawBitmapStringHighlight(block, 10, 40, ofColor::black, ofColor::white);
}
