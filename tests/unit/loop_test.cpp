// The window and the application loop, each scenario in a child process of
// its own: the kit's start-up runs once per process. A recording application
// writes one line per callback to a pipe that the test reads.
#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ofAppRunner.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers may use as names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

// GLFW's native access to the window; glfw3native.h would also pull in the
// XRandR headers, which nothing else here needs.
extern "C" {
Window glfwGetX11Window(GLFWwindow* window);
}

namespace {

// Set in a child that records how the kit takes the window down.
bool recordWindowTeardown = false;

void record(const std::string& line);

template <class Function>
Function* glfwOwn(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Stand in for GLFW's own in this test executable: the kit's library resolves
// its calls to these definitions at link time. Each is recorded when asked,
// then passed on to GLFW.
extern "C" void glfwHideWindow(GLFWwindow* window) {
    if (recordWindowTeardown) {
        record("glfwHideWindow");
    }
    static auto* own = glfwOwn<void(GLFWwindow*)>("glfwHideWindow");
    own(window);
}

extern "C" void glfwDestroyWindow(GLFWwindow* window) {
    if (recordWindowTeardown) {
        record("glfwDestroyWindow");
    }
    static auto* own = glfwOwn<void(GLFWwindow*)>("glfwDestroyWindow");
    own(window);
}

extern "C" void glfwTerminate() {
    if (recordWindowTeardown) {
        record("glfwTerminate");
    }
    static auto* own = glfwOwn<void()>("glfwTerminate");
    own();
}

namespace {

// --- in the child -----------------------------------------------------------

int logFd = -1;

void record(const std::string& line) {
    std::string out = line + "\n";
    ssize_t written = write(logFd, out.data(), out.size());
    (void)written;
}

std::string visibility() {
    GLFWwindow* current = glfwGetCurrentContext();
    if (current == nullptr) {
        return "no-window";
    }
    return glfwGetWindowAttrib(current, GLFW_VISIBLE) != 0 ? "shown" : "hidden";
}

// A pixel of the back buffer, counted from the top of a viewport height high.
std::string rgbAt(int x, int yFromTop, int height) {
    unsigned char pixel[4] = {};
    glReadBuffer(GL_BACK);
    glReadPixels(x, height - 1 - yFromTop, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
}

// Records what the loop does to it; the hooks let a scenario act at a
// given moment (raise a signal, stall).
struct RecordingApp : ofBaseApp {
    std::string title = "loop-test";
    std::function<void()> duringSetup;
    std::function<void(int frame)> duringUpdate;
    std::function<void()> duringDestruction;
    int frames = 0;

    ~RecordingApp() override {
        record("destroyed " + visibility());
        if (duringDestruction) {
            duringDestruction();
        }
    }

    void setup() override {
        ofSetWindowTitle(title);
        record("setup " + visibility() + " locale=" + std::setlocale(LC_ALL, nullptr));
        if (duringSetup) {
            duringSetup();
        }
        record("setup-end");
    }

    void update() override {
        ++frames;
        record("update " + visibility());
        if (duringUpdate) {
            duringUpdate(frames);
        }
    }

    void draw() override {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        // Sample the cleared background, then draw a white square at the
        // top-left 10x10 window pixels and see it land there.
        const int height = viewport[3];
        std::string background = rgbAt(viewport[2] / 2, height / 2, height);
        glColor3f(1, 1, 1);
        glBegin(GL_QUADS);
        glVertex2f(0, 0);
        glVertex2f(10, 0);
        glVertex2f(10, 10);
        glVertex2f(0, 10);
        glEnd();
        record("draw " + visibility() + " viewport=" + std::to_string(viewport[2]) + "x" +
               std::to_string(viewport[3]) + " background=" + background + " corner=" + rgbAt(5, 5, height) +
               " below-corner=" + rgbAt(5, 15, height));
    }

    void exit() override { record("exit " + visibility()); }
    void keyPressed(int key) override { record("keyPressed " + std::to_string(key)); }
    void keyReleased(int key) override { record("keyReleased " + std::to_string(key)); }
    void windowResized(int w, int h) override {
        record("windowResized " + std::to_string(w) + "x" + std::to_string(h));
    }
};

// Set by a scenario that looks at what ofRunApp left behind: the child then
// stops right after ofRunApp has returned, before anything else of the kit
// (its at-exit handler) can run, until the test closes the other end.
int holdAtReturnFd = -1;

void holdAtReturn() {
    if (holdAtReturnFd < 0) {
        return;
    }
    record("holding at return");
    char byte;
    ssize_t n;
    do {
        n = read(holdAtReturnFd, &byte, 1);
    } while (n > 0 || (n < 0 && errno == EINTR));
}

[[noreturn]] void runInChild(ofBaseApp* app) {
    ofSetupOpenGL(1024, 768, OF_WINDOW);
    int status = ofRunApp(app);
    record("returned " + std::to_string(status));
    holdAtReturn();
    // Through the C library's exit, so the kit's at-exit handler runs too.
    std::exit(0);
}

// --- in the test ------------------------------------------------------------

constexpr auto deadline = std::chrono::seconds(60);

class Child {
public:
    explicit Child(const std::function<ofBaseApp*()>& makeApp) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        // Nothing buffered may be written twice, once by each process.
        std::fflush(stdout);
        std::fflush(stderr);
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            logFd = fds[1];
            runInChild(makeApp());
        }
        close(fds[1]);
        readFd = fds[0];
    }

    ~Child() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(readFd);
    }

    // Waits for the first line (from index `from` on) that starts with prefix;
    // returns its index, or -1 when the child ended or the deadline passed.
    int waitFor(const std::string& prefix, std::size_t from = 0) {
        auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            for (std::size_t i = from; i < lines.size(); ++i) {
                if (lines[i].rfind(prefix, 0) == 0) {
                    return int(i);
                }
            }
            if (eof || std::chrono::steady_clock::now() > end || !readSome()) {
                return -1;
            }
        }
    }

    // Reads to the end and reaps the child; returns its wait status.
    int finish() {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (!eof && std::chrono::steady_clock::now() < end) {
            readSome();
        }
        int status = 0;
        waitpid(pid, &status, 0);
        reaped = true;
        return status;
    }

    // The window's X id, found by the title that setup gave it.
    std::string windowId(const std::string& title) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::string command = "xdotool search --name '^" + title + "$' 2>/dev/null";
            std::FILE* out = popen(command.c_str(), "r");
            char buffer[64] = {};
            std::string id;
            if (out != nullptr && std::fgets(buffer, sizeof buffer, out) != nullptr) {
                id = buffer;
            }
            if (out != nullptr) {
                pclose(out);
            }
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
                id.pop_back();
            }
            if (!id.empty()) {
                return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    std::vector<std::string> lines;
    pid_t pid = -1;

private:
    bool readSome() {
        pollfd p{readFd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            return true;
        }
        char buffer[4096];
        ssize_t n = read(readFd, buffer, sizeof buffer);
        if (n <= 0) {
            eof = true;
            return false;
        }
        partial.append(buffer, std::size_t(n));
        std::size_t newline;
        while ((newline = partial.find('\n')) != std::string::npos) {
            lines.push_back(partial.substr(0, newline));
            partial.erase(0, newline + 1);
        }
        return true;
    }

    int readFd = -1;
    bool eof = false;
    bool reaped = false;
    std::string partial;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) {
        all += "  " + line + "\n";
    }
    return all;
}

// Lines that start with prefix.
std::vector<std::string> only(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            kept.push_back(line);
        }
    }
    return kept;
}

// The callbacks alone, without their details: "update", "draw", ...
std::vector<std::string> callbackNames(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const auto& line : lines) {
        names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
}

// exit came right after a frame's draw (it runs while events are polled, or
// after the turn in which a signal arrived); then exactly tail, in order.
void expectExitAfterADrawThen(Child& child, const std::vector<std::string>& tail) {
    int exit = child.waitFor("exit");
    ASSERT_GE(exit, 1) << joined(child.lines);
    EXPECT_EQ(callbackNames({child.lines[std::size_t(exit) - 1]}), std::vector<std::string>{"draw"});
    EXPECT_EQ(std::vector<std::string>(child.lines.begin() + exit, child.lines.end()), tail) << joined(child.lines);
}

void runCommand(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Escape pressed at the window, released at the server. The window may be
// gone by the release, and a release aimed at it would fail and leave the key
// held down in the server, repeating into the next test's window.
void pressEscapeAt(const std::string& id) {
    runCommand("xdotool keydown --window " + id + " Escape");
    runCommand("xdotool keyup Escape");
    Display* server = XOpenDisplay(nullptr);
    ASSERT_NE(server, nullptr);
    char keys[32];
    XQueryKeymap(server, keys);
    KeyCode escape = XKeysymToKeycode(server, XK_Escape);
    XCloseDisplay(server);
    EXPECT_FALSE(keys[escape / 8] & (1 << (escape % 8))) << "Escape is still held down";
}

const std::string frame =
    " viewport=1024x768 background=60,60,60 corner=255,255,255 below-corner=60,60,60";

TEST(Loop, SetupOnceHiddenThenUpdateShowsWindowBeforeFirstDrawAndEachFrameIsUpdateThenDraw) {
    Child child([] {
        auto* app = new RecordingApp;
        // A signal ends the loop after the third frame: the frame itself completes.
        app->duringUpdate = [](int frame) {
            if (frame == 3) {
                raise(SIGTERM);
            }
        };
        return app;
    });
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << joined(child.lines);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::vector<std::string> expected = {
        "setup hidden locale=C.UTF-8",
        "setup-end",
        "update hidden",
        "draw shown" + frame,
        "update shown",
        "draw shown" + frame,
        "update shown",
        "draw shown" + frame,
        "exit shown",
        "destroyed shown",
        "returned 15",
    };
    EXPECT_EQ(child.lines, expected) << joined(child.lines);
}

TEST(Loop, SignalDuringSlowSetupLetsSetupFinishThenEndsBeforeAnyFrame) {
    Child child([] {
        auto* app = new RecordingApp;
        app->duringSetup = [] {
            raise(SIGINT);
            // Setup goes on after the handler has run.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            record("setup-still-running");
        };
        return app;
    });
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << joined(child.lines);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> expected = {
        "setup", "setup-still-running", "setup-end", "exit", "destroyed", "returned",
    };
    EXPECT_EQ(callbackNames(child.lines), expected) << joined(child.lines);
    EXPECT_EQ(child.lines[3], "exit hidden");
    EXPECT_EQ(child.lines[4], "destroyed hidden");
    EXPECT_EQ(child.lines[5], "returned " + std::to_string(SIGINT));
}

TEST(Loop, SecondSignalAfterTheLoopEndedKillsTheProcessByItsDefaultAction) {
    Child child([] {
        auto* app = new RecordingApp;
        app->duringUpdate = [](int) { raise(SIGINT); };
        // The first signal reset the handlers: this one is not caught.
        app->duringDestruction = [] { raise(SIGINT); };
        return app;
    });
    int status = child.finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << joined(child.lines);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(only(child.lines, "returned").empty()) << joined(child.lines);
    EXPECT_EQ(only(child.lines, "destroyed").size(), 1u);
}

TEST(Loop, EachHandledSignalEndsTheLoopWithItsNumber) {
    for (int signalNumber : {SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGABRT}) {
        Child child([signalNumber] {
            auto* app = new RecordingApp;
            app->duringUpdate = [signalNumber](int) { raise(signalNumber); };
            return app;
        });
        int status = child.finish();
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << signalNumber << "\n" << joined(child.lines);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(only(child.lines, "returned"),
                  std::vector<std::string>{"returned " + std::to_string(signalNumber)});
        EXPECT_EQ(only(child.lines, "update").size(), 1u) << joined(child.lines);
    }
}

TEST(Loop, KeysReachTheAppAndEscapeEndsTheLoopAfterTheAppSawIt) {
    const std::string title = "loop-test-escape-" + std::to_string(getpid());
    Child child([title] {
        auto* app = new RecordingApp;
        app->title = title;
        return app;
    });
    ASSERT_GE(child.waitFor("draw"), 0) << joined(child.lines);
    std::string id = child.windowId(title);
    ASSERT_FALSE(id.empty());

    // A resize: the next frames cover the whole new window.
    runCommand("xdotool windowsize " + id + " 800 600");
    int resized = child.waitFor("windowResized");
    ASSERT_GE(resized, 0) << joined(child.lines);
    EXPECT_EQ(child.lines[std::size_t(resized)], "windowResized 800x600");
    ASSERT_GE(child.waitFor("draw shown viewport=800x600 background=60,60,60 corner=255,255,255",
                            std::size_t(resized)),
              0)
        << joined(child.lines);

    runCommand("xdotool key --window " + id + " a");
    ASSERT_GE(child.waitFor("keyReleased"), 0) << joined(child.lines);
    pressEscapeAt(id);
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << joined(child.lines);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Escape's release may come in the same polling as its press.
    std::vector<std::string> keys = only(child.lines, "key");
    if (keys.size() == 4 && keys.back() == "keyReleased 27") {
        keys.pop_back();
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"keyPressed 97", "keyReleased 97", "keyPressed 27"}))
        << joined(child.lines);
    // After Escape: no frame, then exit, destruction with the window still
    // up, and status 0.
    int escape = child.waitFor("keyPressed 27");
    ASSERT_GE(escape, 0);
    std::vector<std::string> tail;
    for (auto line = child.lines.begin() + escape + 1; line != child.lines.end(); ++line) {
        if (*line != "keyReleased 27") {
            tail.push_back(*line);
        }
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"exit shown", "destroyed shown", "returned 0"}))
        << joined(child.lines);
}

// Sends WM_DELETE_WINDOW, as a window manager's close button does.
const char* closeScript = R"(
import sys
from Xlib import X, display, protocol
d = display.Display()
window = d.create_resource_object('window', int(sys.argv[1]))
protocols = d.intern_atom('WM_PROTOCOLS')
delete = d.intern_atom('WM_DELETE_WINDOW')
event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                     data=(32, [delete, X.CurrentTime, 0, 0, 0]))
window.send_event(event, event_mask=X.NoEventMask)
# A round trip before hanging up: the X server drops a request it has not
# read yet from a connection that has closed.
d.sync()
)";

TEST(Loop, CloseButtonCallsExitWhilePollingThenDestroysAppBeforeTheWindow) {
    const std::string title = "loop-test-close-" + std::to_string(getpid());
    Child child([title] {
        auto* app = new RecordingApp;
        app->title = title;
        return app;
    });
    ASSERT_GE(child.waitFor("draw"), 0) << joined(child.lines);
    std::string id = child.windowId(title);
    ASSERT_FALSE(id.empty());
    setenv("LOOP_TEST_CLOSE_SCRIPT", closeScript, 1);
    runCommand("/usr/bin/python3 -c \"$LOOP_TEST_CLOSE_SCRIPT\" " + id);
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << joined(child.lines);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // exit comes right after a frame's draw (it runs while events are
    // polled); then no update: the app goes, with the window still there.
    expectExitAfterADrawThen(child, {"exit shown", "destroyed shown", "returned 0"});
}

TEST(Loop, WithoutAWindowSystemStartUpFailsBeforeAnyApplicationExists) {
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            ofSetupOpenGL(1024, 768, OF_WINDOW);
            // Reached only if start-up wrongly carried on.
            _exit(2);
        },
        testing::ExitedWithCode(1), "\\[ error \\] ofAppGLFWWindow: couldn't init GLFW");
}


// Escape and the close button come from outside, like a user's; a signal is
// raised inside, during setup (the window never shown) or in a frame.
enum class WayOut { SignalDuringSetup, SignalInAFrame, Escape, CloseButton };

std::string nameOf(WayOut way) {
    switch (way) {
    case WayOut::SignalDuringSetup: return "signal during setup";
    case WayOut::SignalInAFrame: return "signal in a frame";
    case WayOut::Escape: return "Escape";
    case WayOut::CloseButton: return "close button";
    }
    return "?";
}

// Whether the X server knows a window of that exact title, mapped or not.
bool xServerHasWindow(const std::string& title) {
    return std::system(("xdotool search --name '^" + title + "$' >/dev/null 2>&1").c_str()) == 0;
}

TEST(Loop, TheWindowIsGoneFromTheXServerWhenRunAppReturnsWhicheverWayTheLoopEnded) {
    for (WayOut way : {WayOut::SignalDuringSetup, WayOut::SignalInAFrame, WayOut::Escape, WayOut::CloseButton}) {
        SCOPED_TRACE(nameOf(way));
        const std::string title = "loop-test-gone-" + std::to_string(int(way)) + "-" + std::to_string(getpid());
        int hold[2];
        ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
        Child child([title, way, hold] {
            close(hold[1]);
            holdAtReturnFd = hold[0];
            auto* app = new RecordingApp;
            app->title = title;
            if (way == WayOut::SignalDuringSetup) {
                app->duringSetup = [] { raise(SIGTERM); };
            } else if (way == WayOut::SignalInAFrame) {
                app->duringUpdate = [](int frame) {
                    if (frame == 3) {
                        raise(SIGTERM);
                    }
                };
            }
            return app;
        });
        close(hold[0]);
        if (way == WayOut::Escape || way == WayOut::CloseButton) {
            ASSERT_GE(child.waitFor("draw"), 0) << joined(child.lines);
            std::string id = child.windowId(title);
            ASSERT_FALSE(id.empty());
            if (way == WayOut::Escape) {
                pressEscapeAt(id);
            } else {
                setenv("LOOP_TEST_CLOSE_SCRIPT", closeScript, 1);
                runCommand("/usr/bin/python3 -c \"$LOOP_TEST_CLOSE_SCRIPT\" " + id);
            }
        }
        // Bounded, so that a loop that never ends fails here instead of hanging.
        ASSERT_GE(child.waitFor("holding at return"), 0) << joined(child.lines);

        // The child holds still just after ofRunApp returned: a window still
        // there after the X server has had time to catch up was left for the
        // process exit.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool gone = false;
        while (!(gone = !xServerHasWindow(title)) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(hold[1]);
        int status = child.finish();
        EXPECT_TRUE(gone) << "the window outlived ofRunApp";
        ASSERT_TRUE(WIFEXITED(status)) << joined(child.lines);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The window existed while the application was destroyed.
        EXPECT_EQ(only(child.lines, "destroyed").size(), 1u) << joined(child.lines);
        EXPECT_NE(only(child.lines, "destroyed").at(0), "destroyed no-window") << joined(child.lines);
    }
}

// A thread of the application's own, as a reader is: it sleeps in pauses of
// 100 ms until it is stopped, and notes a pause that a signal cut short,
// which shows that the signal's handler ran on it.
struct SideThread {
    std::thread thread;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> interrupted{false};

    void start() {
        thread = std::thread([this] {
            tid = pid_t(syscall(SYS_gettid));
            while (!stop) {
                timespec pause{0, 100'000'000};
                if (nanosleep(&pause, nullptr) != 0 && errno == EINTR) {
                    interrupted = true;
                }
            }
        });
    }

    void join() {
        stop = true;
        thread.join();
    }
};

SideThread sideThread;

TEST(Loop, ASignalHandledOnAnotherThreadWhileTheMainThreadBlocksItEndsTheLoopLikeAnyOther) {
    Child child([] {
        auto* app = new RecordingApp;
        app->duringSetup = [] {
            // Started first, so that it does not inherit the block below.
            sideThread.start();
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        };
        app->duringUpdate = [](int frame) {
            if (frame == 3) {
                while (sideThread.tid == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                syscall(SYS_tgkill, getpid(), sideThread.tid.load(), SIGTERM);
            }
        };
        app->duringDestruction = [] {
            sideThread.join();
            record(std::string("side thread stopped, interrupted=") + (sideThread.interrupted ? "yes" : "no"));
        };
        return app;
    });
    // Bounded, so that a loop that never hears of the signal fails here instead of hanging.
    ASSERT_GE(child.waitFor("returned"), 0) << joined(child.lines);
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status)) << joined(child.lines);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The handler ran on the other thread; the main thread ended the loop
    // after a whole frame and went through its exit steps in order.
    expectExitAfterADrawThen(child, {"exit shown", "destroyed shown", "side thread stopped, interrupted=yes",
                                     "returned " + std::to_string(SIGTERM)});
}

// --- the display lost under the loop ------------------------------------------

// An X server of the child's own, which it can take away at a chosen moment.
pid_t ownServer = -1;

// Starts it and points DISPLAY at it; it dies with the child.
void useOwnDisplay() {
    int number[2];
    if (pipe(number) != 0) {
        std::abort();
    }
    ownServer = fork();
    if (ownServer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Nothing of the child's but the number's pipe, so the test's reading
        // of the child's lines ends with the child.
        dup2(number[1], 3);
        close_range(4, ~0U, 0);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(number[1]);
    std::string display = ":";
    char c;
    while (read(number[0], &c, 1) == 1 && c != '\n') {
        display += c;
    }
    close(number[0]);
    setenv("DISPLAY", display.c_str(), 1);
}

// Kills it and waits until it has gone, with its end of every connection.
void killOwnServer() {
    kill(ownServer, SIGKILL);
    waitpid(ownServer, nullptr, 0);
}

// WM_DELETE_WINDOW to the current window, as a window manager's close button
// sends it, over a connection of its own; it arrives at the next polling.
void sendCloseRequestToCurrentWindow() {
    Display* connection = XOpenDisplay(nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = glfwGetX11Window(glfwGetCurrentContext());
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection, event.xclient.window, False, NoEventMask, &event);
    XSync(connection, False);
    XCloseDisplay(connection);
}

// Besides the loop's ways out, exit() called by someone else ends the process.
enum class StopAsked { Not, BySignal, ByCloseButton, ByExitCall };
enum class ServerDies { InTheFrame, InExit };

// Records its callbacks without asking anything of the window: after the
// server is gone, nothing may.
struct DisplayLossApp : ofBaseApp {
    StopAsked stop = StopAsked::Not;
    ServerDies dies = ServerDies::InTheFrame;
    int frames = 0;

    ~DisplayLossApp() override { record("destroyed"); }

    void update() override {
        record("update");
        if (++frames != 3) {
            return;
        }
        if (stop == StopAsked::BySignal) {
            raise(SIGINT);
        } else if (stop == StopAsked::ByCloseButton) {
            sendCloseRequestToCurrentWindow();
        } else if (stop == StopAsked::ByExitCall) {
            std::exit(3);
        }
        if (dies == ServerDies::InTheFrame) {
            killOwnServer();
        }
    }

    void exit() override {
        record("exit");
        if (dies == ServerDies::InExit) {
            killOwnServer();
        }
    }
};

struct DisplayLoss {
    const char* name;
    StopAsked stop;
    ServerDies dies;
    int status;
    bool kitLine;
    // From exit on; a window call that found the connection broken is the
    // last thing asked of GLFW.
    std::vector<std::string> ending;
};

TEST(Loop, ADisplayLostEndsTheProcessThroughTheExitStepsOnceWithoutTouchingIt) {
    const DisplayLoss cases[] = {
        // A stop was asked for: it completes, with status 0 and no line.
        {"signal, server gone in the same frame", StopAsked::BySignal, ServerDies::InTheFrame, 0, false,
         {"exit", "destroyed"}},
        {"signal, server gone while the window closes", StopAsked::BySignal, ServerDies::InExit, 0, false,
         {"exit", "destroyed", "glfwHideWindow"}},
        // The close button's exit runs inside GLFW's polling, whose next X
        // call finds the server gone.
        {"close button, server gone in its exit", StopAsked::ByCloseButton, ServerDies::InExit, 0, false,
         {"exit", "destroyed"}},
        // Lost while exit()'s own steps take the window down: the process
        // ends at once, with the status exit() was given.
        {"exit(3) called, server gone while the window closes", StopAsked::ByExitCall, ServerDies::InExit, 3,
         false, {"exit", "destroyed", "glfwHideWindow"}},
        // Nothing asked for a stop: the loss ends the program, status 1.
        {"no stop asked, server gone in a frame", StopAsked::Not, ServerDies::InTheFrame, 1, true,
         {"exit", "destroyed"}},
    };
    for (const DisplayLoss& loss : cases) {
        SCOPED_TRACE(loss.name);
        Child child([&loss] {
            useOwnDisplay();
            // The kit's and Xlib's lines come to the test with the records.
            dup2(logFd, STDERR_FILENO);
            recordWindowTeardown = true;
            auto* app = new DisplayLossApp;
            app->stop = loss.stop;
            app->dies = loss.dies;
            return app;
        });
        int status = child.finish();
        ASSERT_TRUE(WIFEXITED(status)) << joined(child.lines);
        EXPECT_EQ(WEXITSTATUS(status), loss.status) << joined(child.lines);

        // exit, then the destruction, once each, and ofRunApp never returns;
        // nothing of Xlib's own.
        std::vector<std::string> ending;
        for (const std::string& line : child.lines) {
            if (line != "update") {
                ending.push_back(line);
            }
        }
        if (loss.kitLine) {
            ASSERT_FALSE(ending.empty());
            EXPECT_EQ(ending.front().rfind("[ error ] ofAppRunner: lost the connection to the display :", 0), 0u)
                << joined(child.lines);
            ending.erase(ending.begin());
        }
        EXPECT_EQ(ending, loss.ending) << joined(child.lines);
    }
}

}  // namespace
