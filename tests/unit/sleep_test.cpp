// ofSleepMillis: a relative sleep on the monotonic clock that a handled signal
// ends early and that leaves errno alone.
#include "ofUtils.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "slowdown.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(SleepMillis, SleepsTheTimeAskedAndLeavesErrnoAlone) {
    for (int millis : {0, 1, 30, 1000}) {
        SCOPED_TRACE(millis);
        errno = 1234;
        auto start = Clock::now();
        ofSleepMillis(millis);
        auto slept = Clock::now() - start;
        EXPECT_EQ(errno, 1234);
        EXPECT_GE(slept, std::chrono::milliseconds(millis));
        EXPECT_LT(slept, std::chrono::milliseconds(millis + 500 * slowdown));
    }
}

void ignoreSignal(int) {}

TEST(SleepMillis, HandledSignalEndsTheSleepEarlyWithoutTouchingErrno) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    // Shared with the sleeper, which outlives this test if the signal fails.
    struct Outcome {
        std::atomic<bool> done{false};
        std::atomic<int> errnoAfter{0};
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread sleeper([outcome] {
        errno = 4321;
        ofSleepMillis(600'000);  // ten minutes: only the signal can end it in time
        outcome->errnoAfter = errno;
        outcome->done = true;
    });

    // The signal may land before the sleep has begun; send it again until the
    // sleeper wakes.
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!outcome->done && Clock::now() < deadline) {
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool woke = outcome->done;
    if (!woke) {
        sleeper.detach();  // let the process end anyway; the test has failed
    } else {
        sleeper.join();
    }
    sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(woke) << "the sleep went on after the signal";
    EXPECT_EQ(outcome->errnoAfter, 4321);
}

}  // namespace
