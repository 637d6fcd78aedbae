#pragma once
// Captures what the process writes to standard output or standard error, at
// the descriptor level, so that lines written by any thread through any layer
// are caught. On a failing test the captured text is echoed afterwards, so
// that the failure messages written meanwhile are not lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class ConsoleCapture {
public:
    // fd is STDOUT_FILENO or STDERR_FILENO.
    explicit ConsoleCapture(int fd) : fd(fd) {
        flush();
        char name[] = "/tmp/console-capture-XXXXXX";
        file = mkstemp(name);
        if (file < 0) {
            std::abort();
        }
        unlink(name);
        saved = dup(fd);
        dup2(file, fd);
        failedBefore = ::testing::Test::HasFailure();
    }

    ~ConsoleCapture() { stop(); }

    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Everything captured so far; capturing goes on.
    std::string text() {
        flush();
        std::string all;
        char chunk[4096];
        off_t offset = 0;
        for (ssize_t count; (count = pread(file, chunk, sizeof chunk, offset)) > 0; offset += count) {
            all.append(chunk, std::size_t(count));
        }
        return all;
    }

    // Restores the stream and returns everything captured.
    std::string stop() {
        if (saved < 0) {
            return captured;
        }
        captured = text();
        dup2(saved, fd);
        close(saved);
        close(file);
        saved = -1;
        if (::testing::Test::HasFailure() && !failedBefore) {
            // gtest wrote its failure messages into the capture meanwhile.
            std::string echo = "--- captured:\n" + captured + "--- end of capture\n";
            [[maybe_unused]] ssize_t written = write(fd, echo.data(), echo.size());
        }
        return captured;
    }

private:
    void flush() { std::fflush(fd == STDERR_FILENO ? stderr : stdout); }

    int fd;
    int file = -1;
    int saved = -1;
    bool failedBefore = false;
    std::string captured;
};
