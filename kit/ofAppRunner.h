#pragma once
// The application loop and its ways out. The program includes this header
// for the window's title and vertical sync as well (ofAppGLFWWindow.h).
#include "ofAppGLFWWindow.h"
#include "ofBaseApp.h"

// Only the windowed mode: this kit makes no full-screen window.
enum ofWindowMode { OF_WINDOW = 0 };

// The kit's one-time start-up (ofInit.h), then the one window: hidden,
// untitled, double-buffered, OpenGL 2.1, vertical sync on. When no window can
// be made it logs why and ends the process with status 1, before any
// application exists.
void ofSetupOpenGL(int width, int height, ofWindowMode mode);

// Takes ownership of app, calls setup once, runs update and draw each frame
// until the window is closed, Escape is pressed or a handled signal arrives,
// then calls exit, deletes app and closes the window. Returns 0, or the
// number of the signal that ended the loop. A display lost on the way ends
// the process instead, through exit(): status 0 when a way out had already
// been taken, else 1 with a line saying so; exit and the deletion still run.
int ofRunApp(ofBaseApp* app);
