// ofApp::setup on the kit's real window: what it asks of the window.
#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "console_capture.h"
#include "ofApp.h"
#include "ofAppRunner.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers may use as names.
#include <X11/Xlib.h>

// GLFW's native access to the window; glfw3native.h would also pull in the
// XRandR headers, which nothing else here needs.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace {

// Every swap interval asked of GLFW, with the context it was asked for.
struct SwapIntervalRequest {
    GLFWwindow* context;
    int interval;
};
std::vector<SwapIntervalRequest> swapIntervalRequests;

}  // namespace

// Stands in for GLFW's own in this test executable: the kit's library
// resolves its calls to this definition at link time. Each is recorded, then
// passed on to GLFW. The interval cannot be read back from the context here:
// Mesa's software renderer under Xvfb has no swap control extension, so GLFW
// sets nothing, and querying GLX_SWAP_INTERVAL_EXT there crashes.
extern "C" void glfwSwapInterval(int interval) {
    swapIntervalRequests.push_back({glfwGetCurrentContext(), interval});
    using SwapInterval = void (*)(int);
    static const auto glfwOwn = reinterpret_cast<SwapInterval>(dlsym(RTLD_NEXT, "glfwSwapInterval"));
    glfwOwn(interval);
}

namespace {

// The interval last asked for while window's context was current, or -1.
int lastIntervalFor(GLFWwindow* window) {
    int interval = -1;
    for (const SwapIntervalRequest& request : swapIntervalRequests) {
        if (request.context == window) {
            interval = request.interval;
        }
    }
    return interval;
}

// The window's name as the X server holds it.
std::string titleOf(GLFWwindow* window) {
    char* name = nullptr;
    if (XFetchName(glfwGetX11Display(), glfwGetX11Window(window), &name) == 0 || name == nullptr) {
        return "(no name)";
    }
    std::string title = name;
    XFree(name);
    return title;
}

// The kit's start-up and window are once per process, and so is this test.
// Its readers find no config files in the test data directory: each logs one
// line, and the application's destruction stops them.
TEST(AppSetup, TurnsVerticalSyncOnAndTitlesTheWindow) {
    ofSetupOpenGL(1024, 768, OF_WINDOW);
    GLFWwindow* window = ofGetGLFWWindow();
    ASSERT_NE(window, nullptr);
    // Off first: the kit makes the window with vertical sync on, so only
    // setup's own request can turn it on again. The window starts untitled.
    ofSetVerticalSync(false);
    ASSERT_EQ(lastIntervalFor(window), 0);
    ASSERT_EQ(titleOf(window), "");

    ConsoleCapture out(STDOUT_FILENO);
    ConsoleCapture err(STDERR_FILENO);
    auto app = std::make_unique<ofApp>();
    app->setup();
    EXPECT_EQ(lastIntervalFor(window), 1);
    EXPECT_EQ(titleOf(window), "Vorlanthe");
    app.reset();
}

}  // namespace
