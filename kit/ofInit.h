#pragma once
// The kit's one-time process start-up, before the window exists: standard
// descriptors, at-exit handler, signal handlers and locale.
#include <atomic>

// The loop's close request and exit status. A handled signal raises it with
// its own number as the status, on whichever thread it arrives; Escape raises
// it leaving the status at 0. Lock-free atomics, so that a signal handler may
// write them.
struct ofCloseRequest {
    std::atomic<bool> raised{false};
    std::atomic<int> status{0};
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Runs once per process; later calls do nothing. Opens each of descriptors
// 0, 1 and 2 that is closed on /dev/null, registers atExit with the C
// library (it is given the status that exit() was called with), installs one
// handler for SIGTERM, SIGQUIT, SIGINT, SIGHUP and SIGABRT that raises
// request (and gives the five signals their default action back, so a second
// one ends the process at once), ignores SIGPIPE, and switches the "C" locale
// to "C.UTF-8" where the system has it. request must outlive every thread of
// the process.
void ofInit(void (*atExit)(int status), ofCloseRequest& request);
