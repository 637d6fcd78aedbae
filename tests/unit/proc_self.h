#pragma once
// What this process holds, as the system sees it: threads and descriptors.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

inline int taskCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// The thread count to come back to. A sanitizer runtime may add a helper
// thread of its own when the first thread is created, so one is created and
// joined first; the lowest count seen shortly after is the baseline.
inline int taskBaseline() {
    std::thread([] {}).join();
    int lowest = taskCount();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < end) {
        lowest = std::min(lowest, taskCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lowest;
}

inline int descriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

inline bool fdIsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}
