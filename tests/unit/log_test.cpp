// The console log: one statement, one line, on the stream its level belongs to.
#include "ofLog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "console_capture.h"
#include "ofInit.h"

namespace {

namespace fs = std::filesystem;

// Started again as a child (child_run.h) for "broken console": the kit's
// start-up, then on standard output and then on standard error two lines to
// a pipe whose reader has gone, and one after the stream is back on the
// console (the channel to the test).
const int childTaskDone = [] {
    if (child::task() != "broken console") {
        return 0;
    }
    // As a program is normally started, whatever the test runner left: only
    // the start-up may keep a broken pipe from ending the process.
    signal(SIGPIPE, SIG_DFL);
    static ofCloseRequest request;
    ofInit([](int) {}, request);

    const struct {
        int fd;
        void (*log)(const char*);
    } streams[] = {
        {STDOUT_FILENO, [](const char* text) { ofLog() << text; }},
        {STDERR_FILENO, [](const char* text) { ofLogError() << text; }},
    };
    for (const auto& [fd, log] : streams) {
        std::fflush(nullptr);  // nothing pending goes into the broken pipe
        int channel[2];
        if (pipe(channel) != 0) {
            std::_Exit(3);
        }
        close(channel[0]);
        const int console = dup(fd);
        dup2(channel[1], fd);
        close(channel[1]);
        log("lost");
        log("lost too");
        dup2(console, fd);
        close(console);
        log("kept");
    }
    std::_Exit(0);
}();

struct LogCase {
    const char* name;
    std::function<void()> statement;
    std::string expectedOut;
    std::string expectedErr;
};

const std::vector<LogCase>& logCases() {
    static const std::vector<LogCase> cases = {
        {"notice pieces joined with nothing", [] { ofLog() << "open returned " << -1 << "with errno " << 2; },
         "[notice ] open returned -1with errno 2\n", ""},
        {"notice with an empty last piece", [] { ofLog() << "PipeLoader reading pipe: " << std::string(); },
         "[notice ] PipeLoader reading pipe: \n", ""},
        {"every byte of a string, NUL included", [] { ofLog() << std::string("a\0b", 3); },
         std::string("[notice ] a\0b\n", 14), ""},
        {"a C string stops at its NUL", [] { ofLog() << std::string("a\0b", 3).c_str() << "|"; },
         "[notice ] a|\n", ""},
        {"floats in the C manner", [] { ofLog() << 42.5f << " " << 0.1f; }, "[notice ] 42.5 0.1\n", ""},
        {"warning with module on stdout", [] { ofLogWarning("ofThread") << "- name:  - x"; },
         "[warning] ofThread: - name:  - x\n", ""},
        {"warning without module", [] { ofLogWarning() << "w"; }, "[warning] w\n", ""},
        {"error on stderr", [] { ofLogError("ofxOscSender") << "not set up"; }, "",
         "[ error ] ofxOscSender: not set up\n"},
        {"fatal on stderr", [] { ofLogFatalError("ofThreadErrorLogger::exception") << "boom"; }, "",
         "[ fatal ] ofThreadErrorLogger::exception: boom\n"},
        {"verbose prints nothing", [] { ofLogVerbose("module") << "hidden"; }, "", ""},
        {"an empty statement is still a line", [] { ofLog(); }, "[notice ] \n", ""},
    };
    return cases;
}

TEST(Log, EachStatementIsOneLineOnItsLevelsStream) {
    for (const LogCase& c : logCases()) {
        SCOPED_TRACE(c.name);
        ConsoleCapture err(STDERR_FILENO);
        ConsoleCapture out(STDOUT_FILENO);
        c.statement();
        std::string outText = out.stop();
        std::string errText = err.stop();
        EXPECT_EQ(outText, c.expectedOut);
        EXPECT_EQ(errText, c.expectedErr);
    }
}

// Lines of several threads logging at once come out whole, never mixed.
TEST(Log, LinesOfSeveralThreadsDoNotMix) {
    constexpr int threads = 8;
    constexpr int linesEach = 500;
    const std::string payload(200, 'x');
    ConsoleCapture out(STDOUT_FILENO);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < linesEach; ++i) {
                ofLog() << "T" << t << " " << payload;
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    std::string text = out.stop();

    std::vector<int> counts(threads, 0);
    std::size_t start = 0;
    int lines = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
        std::string line = text.substr(start, end - start);
        ASSERT_EQ(line.rfind("[notice ] T", 0), 0u) << line;
        std::size_t blank = line.find(' ', 11);
        ASSERT_NE(blank, std::string::npos) << line;
        int t = std::stoi(line.substr(11, blank - 11));
        ASSERT_EQ(line.substr(blank + 1), payload);
        ++counts.at(std::size_t(t));
    }
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(lines, threads * linesEach);
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(counts[std::size_t(t)], linesEach) << "thread " << t;
    }
}

// A console whose reader has gone (a pager quit, a log collector restarting)
// must not end the process: the kit's start-up ignores SIGPIPE, so a line
// written there fails and is dropped, and the stream takes the next line once
// a reader is back, with nothing of the lost ones. The start-up runs once per
// process, so this runs in a child (the task above).
TEST(Log, ALineTheConsoleCannotTakeIsDroppedAndTheNextOneGoesThrough) {
    child::Result result = child::run(fs::read_symlink("/proc/self/exe").string(), "broken console", "/");
    EXPECT_EQ(result.exitCode, 0) << "-1: ended by a signal, SIGPIPE if the start-up left it at its default\n"
                                  << result.output;
    EXPECT_EQ(result.output, "[notice ] kept\n[ error ] kept\n");
}

}  // namespace
