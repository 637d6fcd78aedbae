#pragma once
// The window and the application loop, on GLFW and the system OpenGL.
#include <string>

#include "ofBaseApp.h"

enum ofWindowMode { OF_WINDOW = 0, OF_FULLSCREEN = 1 };

// The kit's one-time start-up (at-exit handler, signal handlers, locale),
// then the one window: hidden, double-buffered, OpenGL 2.1, vertical sync on.
// When no window can be made it logs why and ends the process with status 1.
void ofSetupOpenGL(int width, int height, ofWindowMode mode);

// Takes ownership of app, calls setup once, runs update and draw each frame
// until the window is closed, Escape is pressed or a handled signal arrives,
// then calls exit, deletes app and closes the window. Returns 0, or the
// number of the signal that ended the loop.
int ofRunApp(ofBaseApp* app);

void ofSetWindowTitle(const std::string& title);
void ofSetVerticalSync(bool enabled);
