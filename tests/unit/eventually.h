#pragma once
// Waits for a condition with a deadline far beyond any normal delay, so that
// tests wait for what happens instead of assuming how long it takes.
#include <chrono>
#include <thread>

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
