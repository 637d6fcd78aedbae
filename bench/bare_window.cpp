// The least a window program can do: a hidden 1024x768 OpenGL 2.1 window,
// shown after the first frame, cleared and swapped with vertical sync on
// until it is closed or sent SIGTERM/SIGINT. The baseline for the cost at rest.
#include <GLFW/glfw3.h>

#include <csignal>
#include <cstdio>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }
}  // namespace

int main() {
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    if (!glfwInit()) {
        std::fprintf(stderr, "couldn't init GLFW\n");
        return 1;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    GLFWwindow* window = glfwCreateWindow(1024, 768, "bare window", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "couldn't create GLFW window\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    bool shown = false;
    while (!glfwWindowShouldClose(window) && !stopRequested) {
        glClearColor(60 / 255.0f, 60 / 255.0f, 60 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (!shown) {
            glfwShowWindow(window);
            shown = true;
        }
        glfwSwapBuffers(window);
        glfwPollEvents();
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
