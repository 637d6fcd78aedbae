#pragma once
// What this process holds, as the system sees it: threads and descriptors.
#include <fcntl.h>

#include <filesystem>

inline int taskCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

inline bool fdIsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}
