// The least a window program can do, with the program's own frame buffer: a
// 1024x768 window asked for with the kit's window hints (so the same samples
// per pixel and depth buffer), shown after the first frame, each frame cleared
// as the kit clears it and swapped with vertical sync on, until it is closed
// or sent SIGTERM/SIGINT. The baseline for the cost at rest.
//
// SIGUSR1 prints the number of frames swapped so far ("frames N"), so that a
// measurement can count the frames of its own interval.
#include <GLFW/glfw3.h>

#include <csignal>
#include <cstdio>

#include "ofAppGLFWWindow.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t countRequested = 0;
void requestStop(int) { stopRequested = 1; }
void requestCount(int) { countRequested = 1; }
}  // namespace

int main() {
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    std::signal(SIGUSR1, requestCount);
    if (!glfwInit()) {
        std::fprintf(stderr, "couldn't init GLFW\n");
        return 1;
    }
    ofApplyWindowHints();
    GLFWwindow* window = glfwCreateWindow(1024, 768, "bare window", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "couldn't create GLFW window\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    bool shown = false;
    unsigned long long frames = 0;
    while (!glfwWindowShouldClose(window) && !stopRequested) {
        glClearColor(60 / 255.0f, 60 / 255.0f, 60 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (!shown) {
            glfwShowWindow(window);
            shown = true;
        }
        glfwSwapBuffers(window);
        glfwPollEvents();
        ++frames;
        if (countRequested) {
            countRequested = 0;
            std::printf("frames %llu\n", frames);
            std::fflush(stdout);
        }
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
