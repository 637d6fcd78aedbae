#include "ofAppRunner.h"

#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ofGraphics.h"
#include "ofInit.h"
#include "ofLog.h"

namespace {

// The application paired with the window, the close request, and how far the
// exit steps have gone.
class Loop final : public ofWindowEvents {
public:
    std::shared_ptr<ofBaseApp> app;
    // The application's callbacks hear the window's events only between
    // ofRunApp's hand-over and its exit steps.
    bool appListening = false;
    bool appExitCalled = false;
    bool exitStepsDone = false;
    // Set once the C library's exit() has begun, with the status it was given.
    bool exiting = false;
    int exitingStatus = 0;
    std::uint64_t frameCount = 0;
    ofCloseRequest closeRequest;

    ofBaseApp* listeningApp() override { return appListening ? app.get() : nullptr; }

    void escapePressed() override { closeRequest.raised.store(true); }

    // The close button: exit runs now, and the next turn of the loop destroys
    // the application and then the window.
    void closeRequested() override {
        if (appListening) {
            callAppExit();
        }
    }

    // The display can go together with a stop (Ctrl-C reaches a virtual X
    // server as well, a service manager stops both at once): the stop then
    // completes as asked, with status 0. A display lost on its own ends the
    // program with status 1. Either way exit() is called once, and the exit
    // steps it runs (what is left of them) leave the display alone.
    [[noreturn]] void displayLost(const std::string& displayName) override {
        if (exiting) {
            // Lost during the at-exit handler's own steps: exit() may not be
            // called again, and nothing of the application is left to end.
            std::fflush(nullptr);
            std::_Exit(exitingStatus);
        }
        int status = 0;
        if (!stopAsked()) {
            ofLogError("ofAppRunner") << "lost the connection to the display " << displayName;
            status = 1;
        }
        std::exit(status);
    }

    // A handled signal or Escape raised the close request; the close button
    // called exit at once, and the exit steps call it first.
    bool stopAsked() const { return closeRequest.raised.load() || appExitCalled; }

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
        ofTerminateWindowSystem();
    }
};

// Never destroyed: the at-exit handler and the signal handler use it to the
// end of the process, whenever exit() is called.
Loop& loop() {
    static Loop& state = *new Loop;
    return state;
}

void atExit(int status) {
    Loop& state = loop();
    state.exiting = true;
    state.exitingStatus = status;
    state.runExitSteps();
}

// One frame's start: the drawing code clears the whole window and sets up
// its projection for the window's current size.
void beginFrame(GLFWwindow* window) {
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    glfwGetWindowSize(window, &width, &height);
    ofBeginFrame(width, height, framebufferWidth, framebufferHeight);
}

}  // namespace

void ofSetupOpenGL(int width, int height, ofWindowMode) {
    Loop& state = loop();
    ofInit(atExit, state.closeRequest);
    ofCreateWindow(width, height, state);
}

int ofRunApp(ofBaseApp* newApp) {
    Loop& state = loop();
    // Paired with the window from here on; dropping the pairing deletes it.
    state.app.reset(newApp);
    GLFWwindow* window = ofGetGLFWWindow();
    if (window == nullptr) {
        ofLogError("ofAppRunner") << "no window to run the application in: call ofSetupOpenGL first";
        state.app.reset();
        return 1;
    }
    state.appListening = true;

    // Setup runs with the window hidden; no event is polled until the first turn.
    ofEventArgs args;
    glfwMakeContextCurrent(window);
    state.app->setup(args);

    while (!state.closeRequest.raised.load() && state.app) {
        // Close button: the application goes first, then the window.
        if (glfwWindowShouldClose(window)) {
            state.appListening = false;
            state.app.reset();
            ofCloseWindow();
            continue;
        }

        // One frame.
        glfwMakeContextCurrent(window);
        state.app->update(args);
        if (state.frameCount == 0) {
            glfwShowWindow(window);
        }
        beginFrame(window);
        state.app->draw(args);
        glfwSwapBuffers(window);
        ++state.frameCount;

        // Input, the close button and Escape reach their handlers here.
        glfwPollEvents();
    }

    state.runExitSteps();
    return state.closeRequest.status.load();
}
