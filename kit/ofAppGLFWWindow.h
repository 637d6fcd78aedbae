#pragma once
// The one GLFW window: how it is asked for.

// Sets GLFW's window hints for the kit's window: hidden at first, decorated,
// resizable, an OpenGL 2.1 context, an 8-bit RGBA double-buffered frame
// buffer with a 24-bit depth buffer and 4 samples per pixel. Anything that
// must match the kit's window (a baseline, a test) asks for it through this.
void ofApplyWindowHints();
