#pragma once
// The one GLFW window: how it is asked for, its input callbacks, its title
// and vertical sync, and what becomes of it when the display is lost.
#include <string>

struct GLFWwindow;
class ofBaseApp;

// What the window's events reach; the loop provides it.
class ofWindowEvents {
public:
    // The application while it listens to the window's events, else null.
    virtual ofBaseApp* listeningApp() = 0;
    // The kit's own key listener heard Escape, after the application's keyPressed.
    virtual void escapePressed() = 0;
    // The window has been asked to close and is marked to be closed.
    virtual void closeRequested() = 0;
    // The connection to the display broke, noticed inside an X call: nothing
    // more can be asked of the window or of GLFW. Ends the process.
    [[noreturn]] virtual void displayLost(const std::string& displayName) = 0;

protected:
    ~ofWindowEvents() = default;
};

// Sets GLFW's window hints for the kit's window: hidden at first, decorated,
// resizable, an OpenGL 2.1 context, an 8-bit RGBA double-buffered frame
// buffer with a 24-bit depth buffer and 4 samples per pixel. Anything that
// must match the kit's window (a baseline, a test) asks for it through this.
void ofApplyWindowHints();

// Starts GLFW and makes the one window: untitled, with the hints above, its
// input, close request and a lost display going to events, its context
// current and vertical sync on. When GLFW cannot start or the window cannot
// be made, logs why under "ofAppGLFWWindow" and ends the process with status 1.
void ofCreateWindow(int width, int height, ofWindowEvents& events);

// The window, or null when there is none (not made yet, or closed).
GLFWwindow* ofGetGLFWWindow();

// Hides and destroys the window; does nothing when there is none.
void ofCloseWindow();

// Closes the window and ends GLFW. Once the display is lost it does nothing:
// the dead connection can take no more requests.
void ofTerminateWindowSystem();

// Both act on the one window; without a window they do nothing.
void ofSetWindowTitle(const std::string& title);
void ofSetVerticalSync(bool enabled);
