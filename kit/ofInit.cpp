#include "ofInit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <locale>
#include <stdexcept>
#include <string>

#include "ofLog.h"

namespace {

// Started with standard input, output or error closed (as by some service
// managers), the next descriptor opened (the display connection) would take
// its place and receive the log lines. Each closed one is opened on /dev/null
// instead: read-only for input, write-only for output and error.
void openClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: fd itself, as those below it are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened > fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// What the C library calls at exit; on_exit passes the status, atexit does not.
void (*exitHandler)(int status) = nullptr;

void onProcessExit(int status, void*) {
    exitHandler(status);
}

constexpr int handledSignals[] = {SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGABRT};

// What the signal handler raises; a handler takes no other argument.
ofCloseRequest* signalTarget = nullptr;

// Only async-signal-safe work here.
void onSignal(int signalNumber) {
    signalTarget->status.store(signalNumber);
    signalTarget->raised.store(true);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int handled : handledSignals) {
        sigaction(handled, &defaultAction, nullptr);
    }
}

// A console whose reader has gone (a pager quit, a log collector restarting)
// must not end the process at the next log line: the write fails with EPIPE
// instead, and the line is dropped. A signal's disposition is the whole
// process's: this holds for every thread, running or yet to start.
void ignoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void installSignalHandler(ofCloseRequest& request) {
    signalTarget = &request;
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

}  // namespace

void ofInit(void (*atExit)(int status), ofCloseRequest& request) {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    openClosedStandardDescriptors();
    exitHandler = atExit;
    on_exit(onProcessExit, nullptr);
    installSignalHandler(request);
    ignoreBrokenPipes();
    chooseLocale();
}
