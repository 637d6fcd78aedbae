#pragma once
// Drawing: the frame's projection, and text in the built-in 8x13 bitmap font.
#include <string>

#include "ofColor.h"

// Starts a frame: the whole frame buffer (framebufferWidth x framebufferHeight)
// cleared to dark grey, red, green and blue 60, then a projection in window
// pixels for a window width x height, with (0, 0) at the top left.
void ofBeginFrame(int width, int height, int framebufferWidth, int framebufferHeight);

// Draws text on a filled box. (x, y) is the baseline of the first line's first
// character, in window pixels from the top-left corner. Lines are split at
// newlines; the box reaches 4 pixels left of x and 14 pixels above y. The
// current drawing colour and fill setting are left as they were.
void ofDrawBitmapStringHighlight(std::string text, int x, int y,
                                 const ofColor& background = ofColor::black,
                                 const ofColor& foreground = ofColor::white);
