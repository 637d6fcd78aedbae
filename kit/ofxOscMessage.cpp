#include "ofxOscMessage.h"

void ofxOscMessage::setAddress(const std::string& newAddress) {
    address = newAddress;
}

void ofxOscMessage::addFloatArg(float argument) {
    arguments.emplace_back(argument);
}

void ofxOscMessage::addBoolArg(bool argument) {
    arguments.emplace_back(argument);
}

void ofxOscMessage::clear() {
    // The argument list keeps its storage, so a message reused every frame
    // allocates nothing after its first use.
    address.clear();
    arguments.clear();
}
