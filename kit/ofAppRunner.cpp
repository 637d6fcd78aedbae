#include "ofAppRunner.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <memory>
#include <stdexcept>

#include "ofAppGLFWWindow.h"
#include "ofLog.h"

namespace {

// The one window and the application paired with it.
GLFWwindow* window = nullptr;
std::shared_ptr<ofBaseApp> app;
// The application's callbacks hear the window's events only between
// ofRunApp's hand-over and its exit steps.
bool appListening = false;
bool appExitCalled = false;
bool exitStepsDone = false;
std::uint64_t frameCount = 0;
int buttonsHeld = 0;

// The close request and the loop's exit status; a signal handler on any
// thread may write both, so they must be lock-free atomics.
std::atomic<bool> closeRequested{false};
std::atomic<int> exitStatus{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr int handledSignals[] = {SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGABRT};

// Only async-signal-safe work here. The five signals get their default action
// back, so a second one ends the process at once.
extern "C" void onSignal(int signalNumber) {
    exitStatus.store(signalNumber);
    closeRequested.store(true);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int handled : handledSignals) {
        sigaction(handled, &defaultAction, nullptr);
    }
}

void installSignalHandler() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int handled : handledSignals) {
        sigaction(handled, &action, nullptr);
    }
}

// Numbers are read and written with a full stop whichever locale is chosen;
// C.UTF-8 only lets text beyond ASCII through.
void chooseLocale() {
    if (std::locale().name() != "C") {
        return;
    }
    try {
        std::locale::global(std::locale("C.UTF-8"));
        return;
    } catch (const std::runtime_error&) {
    }
    std::string userLocale;
    try {
        userLocale = std::locale("").name();
    } catch (const std::runtime_error&) {
    }
    std::transform(userLocale.begin(), userLocale.end(), userLocale.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (userLocale.find("utf-8") == std::string::npos && userLocale.find("utf8") == std::string::npos) {
        ofLogWarning("ofInit") << "Couldn't set the C.UTF-8 locale, keeping \"C\": "
                               << "text beyond ASCII may not be handled as UTF-8";
    }
}

// Sanitizer builds only. Mesa's software renderer draws on threads of its
// own that ThreadSanitizer cannot follow, so it is asked to draw on the
// caller's thread. With a multisampled frame buffer Mesa leaks two small
// blocks when GLFW closes the display, and unloads the driver before the leak
// check can name it; the process ends right after, so the display is left to
// the process exit instead.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define OF_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define OF_SANITIZED_BUILD 1
#endif
#endif
#ifdef OF_SANITIZED_BUILD
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif

void closeWindow() {
    if (window == nullptr) {
        return;
    }
    glfwHideWindow(window);
    glfwDestroyWindow(window);
    window = nullptr;
}

void callAppExit() {
    if (app && !appExitCalled) {
        appExitCalled = true;
        ofEventArgs args;
        app->exit(args);
    }
}

// What is left of exit, destruction and closing, in that order; then GLFW goes.
void runExitSteps() {
    if (exitStepsDone) {
        return;
    }
    exitStepsDone = true;
    callAppExit();
    appListening = false;
    app.reset();
    closeWindow();
    if (!sanitizedBuild) {
        glfwTerminate();
    }
}

void atExit() {
    runExitSteps();
}

// Input: the application's callbacks first, then the kit's own handling.

ofBaseApp* listeningApp() {
    return appListening ? app.get() : nullptr;
}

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
        return (mods & GLFW_MOD_SHIFT) != 0 ? key : key - 'A' + 'a';
    }
    if (key >= GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT) {
        return key;
    }
    return OF_KEY_SPECIAL + key;
}

void onKey(GLFWwindow*, int key, int, int action, int mods) {
    ofKeyEventArgs args;
    args.key = keyCode(key, mods);
    if (action == GLFW_RELEASE) {
        if (ofBaseApp* listener = listeningApp()) {
            listener->keyReleased(args);
        }
        return;
    }
    if (ofBaseApp* listener = listeningApp()) {
        listener->keyPressed(args);
    }
    // The kit's own listener: Escape ends the loop, leaving the status at 0.
    if (args.key == OF_KEY_ESC) {
        closeRequested.store(true);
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
        if (buttonsHeld == 0) {
            listener->mouseMoved(args);
        } else {
            listener->mouseDragged(args);
        }
    }
}

void onMouseButton(GLFWwindow* w, int button, int action, int) {
    ofMouseEventArgs args = currentPointer(w);
    args.button = button;
    if (action == GLFW_PRESS) {
        buttonsHeld |= 1 << button;
    } else {
        buttonsHeld &= ~(1 << button);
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
    info.files.assign(paths, paths + count);
    ofMouseEventArgs pointer = currentPointer(w);
    info.x = pointer.x;
    info.y = pointer.y;
    if (ofBaseApp* listener = listeningApp()) {
        listener->dragged(info);
    }
}

// The close button: GLFW has marked the window; exit runs now, and the next
// turn of the loop destroys the application and then the window.
void onClose(GLFWwindow*) {
    if (appListening) {
        callAppExit();
    }
}

GLFWwindow* createWindow(int width, int height) {
    ofApplyWindowHints();
    GLFWwindow* created = glfwCreateWindow(width, height, "", nullptr, nullptr);
    if (created == nullptr) {
        return nullptr;
    }
    glfwSetKeyCallback(created, onKey);
    glfwSetCursorPosCallback(created, onCursorMove);
    glfwSetMouseButtonCallback(created, onMouseButton);
    glfwSetScrollCallback(created, onScroll);
    glfwSetCursorEnterCallback(created, onCursorEnter);
    glfwSetWindowSizeCallback(created, onResize);
    glfwSetDropCallback(created, onDrop);
    glfwSetWindowCloseCallback(created, onClose);
    glfwMakeContextCurrent(created);
    glfwSwapInterval(1);
    return created;
}

// GLFW's own account of what failed, ahead of the kit's line.
void onGlfwError(int code, const char* description) {
    ofLogError("ofAppGLFWWindow") << "GLFW error " << code << ": " << description;
}

// One frame: the whole window cleared to dark grey, then the application
// draws in window pixels with (0, 0) at the top left.
void beginFrame() {
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    glfwGetWindowSize(window, &width, &height);
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    glClearColor(60 / 255.0f, 60 / 255.0f, 60 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

}  // namespace

void ofSetupOpenGL(int width, int height, ofWindowMode) {
    static bool started = false;
    if (!started) {
        started = true;
        std::atexit(atExit);
        installSignalHandler();
        chooseLocale();
    }

    if (sanitizedBuild) {
        setenv("LP_NUM_THREADS", "0", 0);
    }
    glfwSetErrorCallback(onGlfwError);
    if (glfwInit() == GLFW_FALSE) {
        ofLogError("ofAppGLFWWindow") << "couldn't init GLFW";
        std::exit(1);
    }
    window = createWindow(width, height);
    if (window == nullptr) {
        ofLogError("ofAppGLFWWindow") << "couldn't create GLFW window";
        std::exit(1);
    }
}

int ofRunApp(ofBaseApp* newApp) {
    // Paired with the window from here on; dropping the pairing deletes it.
    app.reset(newApp);
    if (window == nullptr) {
        ofLogError("ofAppRunner") << "no window to run the application in: call ofSetupOpenGL first";
        app.reset();
        return 1;
    }
    appListening = true;

    // Setup runs with the window hidden; no event is polled until the first turn.
    ofEventArgs args;
    glfwMakeContextCurrent(window);
    app->setup(args);

    while (!closeRequested.load() && app) {
        // Close button: the application goes first, then the window.
        if (glfwWindowShouldClose(window)) {
            appListening = false;
            app.reset();
            closeWindow();
            continue;
        }

        // One frame.
        glfwMakeContextCurrent(window);
        app->update(args);
        if (frameCount == 0) {
            glfwShowWindow(window);
        }
        beginFrame();
        app->draw(args);
        glfwSwapBuffers(window);
        ++frameCount;

        // Input, the close button and Escape reach their handlers here.
        glfwPollEvents();
    }

    runExitSteps();
    return exitStatus.load();
}

void ofSetWindowTitle(const std::string& title) {
    if (window != nullptr) {
        glfwSetWindowTitle(window, title.c_str());
    }
}

void ofSetVerticalSync(bool enabled) {
    if (window != nullptr) {
        glfwMakeContextCurrent(window);
        glfwSwapInterval(enabled ? 1 : 0);
    }
}
