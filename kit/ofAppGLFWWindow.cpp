/*
 * Keeps the single GLFW window in a file-local Window record and turns GLFW's callbacks into the
 * kit's event arguments for the application, or into requests to the loop's ofWindowEvents.
 * ofCreateWindow must run first: it stores the events object that every callback dereferences,
 * starts GLFW, hooks the lost display and creates the window with the shared hints. Input reaches
 * the application only through listeningApp, so callbacks are silent while no application listens.
 * Once the display is marked lost, terminating leaves GLFW untouched.
 */
#include "ofAppGLFWWindow.h"

#include <GLFW/glfw3.h>

#include <cstdlib>

#include "ofBaseApp.h"
#include "ofDisplayConnection.h"
#include "ofLog.h"

namespace {

// The one window, where its events go, the mouse buttons held in it, and
// whether its display connection is gone.
struct Window {
    GLFWwindow* handle = nullptr;
    ofWindowEvents* events = nullptr;
    // Bit mask of pressed mouse buttons, one bit per GLFW button number; any nonzero value turns
    // cursor moves into drags.
    int buttonsHeld = 0;
    bool displayLost = false;
};
Window window;

ofBaseApp* listeningApp() {
    // window.events is dereferenced unchecked, so no callback may fire before ofCreateWindow has
    // set it.
    return window.events->listeningApp();
}

// Input: the application's callbacks first, then the kit's own handling.

int keyCode(int key, int mods) {
    switch (key) {
    case GLFW_KEY_ESCAPE: return OF_KEY_ESC;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return OF_KEY_RETURN;
    case GLFW_KEY_TAB: return OF_KEY_TAB;
    case GLFW_KEY_BACKSPACE: return OF_KEY_BACKSPACE;
    case GLFW_KEY_DELETE: return OF_KEY_DEL;
    default: break;
    }
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) {
        // GLFW reports letters as uppercase codes, so without Shift they are lowered: GLFW_KEY_Q
        // with no mods gives 'q'.
        return (mods & GLFW_MOD_SHIFT) != 0 ? key : key - 'A' + 'a';
    }
    // Other keys from space to grave accent pass through as their own code, whatever the
    // modifiers.
    if (key >= GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT) {
        return key;
    }
    // Anything else, such as arrows or function keys, becomes OF_KEY_SPECIAL plus the GLFW key
    // number.
    return OF_KEY_SPECIAL + key;
}

void onKey(GLFWwindow*, int key, int, int action, int mods) {
    ofKeyEventArgs args;
    args.key = keyCode(key, mods);
    // Only GLFW_RELEASE counts as a release; press and repeat both fall through, so a held key
    // repeats keyPressed and, for Escape, escapePressed.
    if (action == GLFW_RELEASE) {
        if (ofBaseApp* listener = listeningApp()) {
            listener->keyReleased(args);
        }
        return;
    }
    if (ofBaseApp* listener = listeningApp()) {
        listener->keyPressed(args);
    }
    // The kit's own listener: Escape ends the loop.
    if (args.key == OF_KEY_ESC) {
        // Runs even when no application listens, so Escape still reaches the loop.
        window.events->escapePressed();
    }
}

ofMouseEventArgs pointerAt(double x, double y) {
    ofMouseEventArgs args;
    args.x = float(x);
    args.y = float(y);
    return args;
}

ofMouseEventArgs currentPointer(GLFWwindow* w) {
    double x = 0;
    double y = 0;
    glfwGetCursorPos(w, &x, &y);
    return pointerAt(x, y);
}

void onCursorMove(GLFWwindow*, double x, double y) {
    ofMouseEventArgs args = pointerAt(x, y);
    if (ofBaseApp* listener = listeningApp()) {
        if (window.buttonsHeld == 0) {
            listener->mouseMoved(args);
        } else {
            listener->mouseDragged(args);
        }
    }
}

void onMouseButton(GLFWwindow* w, int button, int action, int) {
    // GLFW's button callback carries no position, so the cursor is queried.
    ofMouseEventArgs args = currentPointer(w);
    args.button = button;
    if (action == GLFW_PRESS) {
        // GLFW button numbers stay small (up to 7), so the shift fits in an int.
        window.buttonsHeld |= 1 << button;
    } else {
        window.buttonsHeld &= ~(1 << button);
    }
    if (ofBaseApp* listener = listeningApp()) {
        if (action == GLFW_PRESS) {
            listener->mousePressed(args);
        } else {
            listener->mouseReleased(args);
        }
    }
}

void onScroll(GLFWwindow* w, double scrollX, double scrollY) {
    ofMouseEventArgs args = currentPointer(w);
    args.scrollX = float(scrollX);
    args.scrollY = float(scrollY);
    if (ofBaseApp* listener = listeningApp()) {
        listener->mouseScrolled(args);
    }
}

void onCursorEnter(GLFWwindow* w, int entered) {
    ofMouseEventArgs args = currentPointer(w);
    if (ofBaseApp* listener = listeningApp()) {
        if (entered != 0) {
            listener->mouseEntered(args);
        } else {
            listener->mouseExited(args);
        }
    }
}

void onResize(GLFWwindow*, int width, int height) {
    ofResizeEventArgs args;
    args.width = width;
    args.height = height;
    if (ofBaseApp* listener = listeningApp()) {
        listener->windowResized(args);
    }
}

void onDrop(GLFWwindow* w, int count, const char** paths) {
    ofDragInfo info;
    // GLFW owns the path strings only for this callback; assigning copies each into the list
    // before it returns.
    info.files.assign(paths, paths + count);
    ofMouseEventArgs pointer = currentPointer(w);
    info.x = pointer.x;
    info.y = pointer.y;
    if (ofBaseApp* listener = listeningApp()) {
        listener->dragged(info);
    }
}

// The close button: GLFW has marked the window; the loop decides the rest.
void onClose(GLFWwindow*) {
    window.events->closeRequested();
}

// From here on neither the window nor GLFW may touch the display.
void onDisplayLost(const std::string& displayName) {
    // Set before notifying because the handler never returns, and the teardown it triggers must
    // see the flag to leave GLFW alone.
    window.displayLost = true;
    window.events->displayLost(displayName);
}

// GLFW's own account of what failed, ahead of the kit's line.
void onGlfwError(int code, const char* description) {
    ofLogError("ofAppGLFWWindow") << "GLFW error " << code << ": " << description;
}

GLFWwindow* createWindow(int width, int height) {
    // Hints must be set before creation to take effect on this window.
    ofApplyWindowHints();
    GLFWwindow* created = glfwCreateWindow(width, height, "", nullptr, nullptr);
    if (created == nullptr) {
        return nullptr;
    }
    // All callbacks are registered before the first event poll, so no early input is dropped.
    glfwSetKeyCallback(created, onKey);
    glfwSetCursorPosCallback(created, onCursorMove);
    glfwSetMouseButtonCallback(created, onMouseButton);
    glfwSetScrollCallback(created, onScroll);
    glfwSetCursorEnterCallback(created, onCursorEnter);
    glfwSetWindowSizeCallback(created, onResize);
    glfwSetDropCallback(created, onDrop);
    glfwSetWindowCloseCallback(created, onClose);
    glfwMakeContextCurrent(created);
    // The swap interval applies to the current context, hence after making it current.
    glfwSwapInterval(1);
    return created;
}

}  // namespace

void ofApplyWindowHints() {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_SAMPLES, 4);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
}

void ofCreateWindow(int width, int height, ofWindowEvents& events) {
    window.events = &events;
    // Installed before glfwInit so that a failing start-up is logged with GLFW's description.
    glfwSetErrorCallback(onGlfwError);
    if (glfwInit() == GLFW_FALSE) {
        ofLogError("ofAppGLFWWindow") << "couldn't init GLFW";
        std::exit(1);
    }
    // After GLFW's start-up, so that nothing there replaces it.
    ofOnDisplayLost(onDisplayLost);
    window.handle = createWindow(width, height);
    if (window.handle == nullptr) {
        ofLogError("ofAppGLFWWindow") << "couldn't create GLFW window";
        std::exit(1);
    }
}

GLFWwindow* ofGetGLFWWindow() {
    return window.handle;
}

void ofCloseWindow() {
    if (window.handle == nullptr) {
        return;
    }
    glfwHideWindow(window.handle);
    glfwDestroyWindow(window.handle);
    // Nulled so that repeated closes and the title and sync setters become no-ops.
    window.handle = nullptr;
}

void ofTerminateWindowSystem() {
    if (window.displayLost) {
        return;
    }
    ofCloseWindow();
    glfwTerminate();
}

void ofSetWindowTitle(const std::string& title) {
    if (window.handle != nullptr) {
        glfwSetWindowTitle(window.handle, title.c_str());
    }
}

void ofSetVerticalSync(bool enabled) {
    if (window.handle != nullptr) {
        // Made current first because the swap interval acts only on the current context.
        glfwMakeContextCurrent(window.handle);
        glfwSwapInterval(enabled ? 1 : 0);
    }
}
