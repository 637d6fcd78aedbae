#pragma once
// A colour of four 8-bit components.

struct ofColor {
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
    unsigned char a = 255;

    static const ofColor black;
    static const ofColor white;
};
