// ofThread: start, stop, wait, the lock, the warning on a second start, and
// exceptions that leave the body.
#include "ofThread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "console_capture.h"
#include "eventually.h"
#include "proc_self.h"
#include "slowdown.h"

namespace {

// A thread whose body is given by the test.
class BodyThread : public ofThread {
public:
    explicit BodyThread(std::function<void(BodyThread&)> body) : body(std::move(body)) {}
    ~BodyThread() { waitForThread(true); }

    std::atomic<int> entered{0};
    std::atomic<int> left{0};

    void pause(long milliseconds) { sleepUnlessStopped(milliseconds); }

protected:
    void threadedFunction() override {
        ++entered;
        body(*this);
        ++left;
    }

private:
    std::function<void(BodyThread&)> body;
};

// The usual body: go round until stopped.
void untilStopped(BodyThread& self) {
    while (self.isThreadRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(Thread, StartsRunsAndStopsWhenAskedAndWaitedFor) {
    BodyThread thread(untilStopped);
    EXPECT_FALSE(thread.isThreadRunning());

    thread.startThread();
    EXPECT_TRUE(thread.isThreadRunning());  // set before the thread exists
    ASSERT_TRUE(eventually([&] { return thread.entered == 1; }));

    thread.waitForThread(true);
    EXPECT_FALSE(thread.isThreadRunning());
    EXPECT_EQ(thread.left, 1);  // the wait ended only after the body returned
}

TEST(Thread, StopAloneOnlyClearsTheFlagAndTheWaitWithoutStopEndsWithTheBody) {
    std::atomic<bool> release{false};
    BodyThread thread([&](BodyThread& self) {
        while (self.isThreadRunning()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (!release) {  // still busy after the stop
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    thread.startThread();
    thread.stopThread();
    EXPECT_FALSE(thread.isThreadRunning());

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    thread.waitForThread(false);
    EXPECT_TRUE(release);
    EXPECT_EQ(thread.left, 1);
    releaser.join();
}

TEST(Thread, WaitReturnsAtOnceWhenNeverStarted) {
    BodyThread thread(untilStopped);
    thread.waitForThread(false);
    thread.waitForThread(true);
    EXPECT_EQ(thread.entered, 0);
}

TEST(Thread, WaitFromTheThreadItselfReturnsAtOnce) {
    std::atomic<bool> waitedInside{false};
    BodyThread thread([&](BodyThread& self) {
        self.waitForThread(false);
        waitedInside = true;
    });
    thread.startThread();
    thread.waitForThread(false);
    EXPECT_TRUE(waitedInside);
    EXPECT_FALSE(thread.isThreadRunning());  // cleared by the wrapper when the body returned
}

TEST(Thread, WaitWithATimeLimitGivesUpOnABodyThatGoesOn) {
    BodyThread thread(untilStopped);
    thread.startThread();
    thread.waitForThread(false, 20);
    EXPECT_TRUE(thread.isThreadRunning());
    EXPECT_EQ(thread.left, 0);
}

using Clock = std::chrono::steady_clock;

// Without a stop the pause lasts its time: at least that, and not much more.
TEST(Thread, SleepUnlessStoppedLastsItsTimeWithoutAStop) {
    for (long millis : {0L, 300L}) {
        SCOPED_TRACE(millis);
        std::atomic<Clock::rep> slept{-1};
        BodyThread thread([&](BodyThread& self) {
            const auto start = Clock::now();
            self.pause(millis);
            slept = (Clock::now() - start).count();
        });
        thread.startThread();
        thread.waitForThread(false);
        const Clock::duration took(slept.load());
        EXPECT_GE(took, std::chrono::milliseconds(millis));
        EXPECT_LT(took, std::chrono::milliseconds(millis + 2000 * slowdown));
    }
}

// A stop at any moment, also before the body has begun to pause, ends the
// pause: a lost notification would leave the body in a minute-long pause.
TEST(Thread, StopEndsSleepUnlessStoppedAtOnce) {
    for (int round = 0; round < 300; ++round) {
        BodyThread thread([](BodyThread& self) {
            while (self.isThreadRunning()) {
                self.pause(60'000);
            }
        });
        thread.startThread();
        if (round % 3 == 1) {
            std::this_thread::yield();
        } else if (round % 3 == 2) {
            ASSERT_TRUE(eventually([&] { return thread.entered == 1; }));
        }
        const auto start = Clock::now();
        thread.waitForThread(true, 10'000 * slowdown);
        ASSERT_EQ(thread.left, 1) << "round " << round << ": the pause went on after the stop";
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000 * slowdown)) << "round " << round;
    }
}

// Stopping pauses only the one thread, and needs no one's lock: a stop while
// the thread's lock is held elsewhere still ends the pause.
TEST(Thread, StopEndsThePauseWhileTheLockIsHeld) {
    BodyThread thread([](BodyThread& self) {
        while (self.isThreadRunning()) {
            self.pause(60'000);
        }
    });
    thread.startThread();
    ASSERT_TRUE(eventually([&] { return thread.entered == 1; }));
    thread.lock();
    std::thread stopper([&] { thread.stopThread(); });
    const bool ended = eventually([&] { return thread.left == 1; }, std::chrono::seconds(10 * slowdown));
    thread.unlock();
    stopper.join();
    EXPECT_TRUE(ended);
}

TEST(Thread, SecondStartWhileRunningWarnsAndCreatesNothing) {
    BodyThread thread(untilStopped);
    thread.startThread();
    ASSERT_TRUE(eventually([&] { return thread.entered == 1; }));
    int tasks = taskCount();

    ConsoleCapture out(STDOUT_FILENO);
    thread.startThread();
    std::string text = out.stop();

    EXPECT_EQ(text, "[warning] ofThread: - name:  - Cannot start, thread already running.\n");
    EXPECT_EQ(taskCount(), tasks);
    thread.waitForThread(true);
    EXPECT_EQ(thread.entered, 1);
}

TEST(Thread, StartsAgainOnceTheFirstRunHasFinished) {
    BodyThread thread([](BodyThread&) {});
    thread.startThread();
    thread.waitForThread(false);
    thread.startThread();
    thread.waitForThread(false);
    EXPECT_EQ(thread.left, 2);
}

struct ThrowCase {
    const char* name;
    std::function<void()> raise;
    std::string expectedErr;
};

TEST(Thread, ExceptionLeavingTheBodyIsLoggedAsFatalAndEndsTheThread) {
    const ThrowCase cases[] = {
        {"standard exception", [] { throw std::runtime_error("boom"); },
         "[ fatal ] ofThreadErrorLogger::exception: boom\n"},
        {"bad_alloc", [] { throw std::bad_alloc(); },
         "[ fatal ] ofThreadErrorLogger::exception: std::bad_alloc\n"},
        {"something else", [] { throw 42; }, "[ fatal ] ofThreadErrorLogger::exception: Unknown exception.\n"},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture out(STDOUT_FILENO);
        ConsoleCapture err(STDERR_FILENO);
        BodyThread thread([&](BodyThread&) { c.raise(); });
        thread.startThread();
        thread.waitForThread(false);  // returns: the thread was marked done
        std::string errText = err.stop();
        std::string outText = out.stop();

        EXPECT_EQ(errText, c.expectedErr);
        EXPECT_EQ(outText, "");
        EXPECT_FALSE(thread.isThreadRunning());
        EXPECT_EQ(thread.entered, 1);
        EXPECT_EQ(thread.left, 0);
    }
}

TEST(Thread, LockGuardsDataSharedWithTheBody) {
    constexpr int rounds = 100'000;
    long shared = 0;
    BodyThread thread([&](BodyThread& self) {
        for (int i = 0; i < rounds; ++i) {
            self.lock();
            ++shared;
            self.unlock();
        }
    });
    thread.startThread();
    for (int i = 0; i < rounds; ++i) {
        EXPECT_TRUE(thread.lock());
        ++shared;
        thread.unlock();
    }
    thread.waitForThread(false);
    EXPECT_EQ(shared, 2L * rounds);
}

// A body that returns at once, in an object that does not wait for its
// thread when destroyed: only ofThread's own destructor then stands between a
// finished but joinable system thread and std::terminate.
class QuickThread : public ofThread {
public:
    std::atomic<int> runs{0};

protected:
    void threadedFunction() override { ++runs; }
};

// Destroying a thread object that never ran, or whose run has ended, must not
// end the process (a joinable system thread handle would), nor leave its
// system thread behind.
TEST(Thread, DestroyingAFinishedOrNeverStartedThreadIsQuiet) {
    const int before = taskBaseline();
    { ofThread neverStarted; }
    {
        BodyThread finished([](BodyThread&) {});
        finished.startThread();
        finished.waitForThread(false);
        EXPECT_EQ(finished.left, 1);
    }
    int finishedRuns = 0;
    for (int i = 0; i < 200; ++i) {
        // Destroyed right after the wait returns.
        auto thread = std::make_unique<BodyThread>([](BodyThread&) {});
        thread->startThread();
        thread->waitForThread(false);
        finishedRuns += thread->left;
    }
    for (int i = 0; i < 200; ++i) {
        // Finished, with nobody waiting: the system thread may still be on
        // its way out when the object goes.
        auto thread = std::make_unique<QuickThread>();
        thread->startThread();
        ASSERT_TRUE(eventually([&] { return !thread->isThreadRunning(); }));
        finishedRuns += thread->runs;
    }
    EXPECT_EQ(finishedRuns, 400);
    EXPECT_EQ(taskCount(), before);
}

TEST(Thread, NoSystemThreadOutlivesTheWait) {
    int before = taskBaseline();
    for (int i = 0; i < 20; ++i) {
        BodyThread thread(untilStopped);
        thread.startThread();
        thread.waitForThread(true);
        // Not eventually: once the wait is over the system thread has ended.
        ASSERT_EQ(taskCount(), before) << "after run " << i;
    }
}

TEST(Thread, ARunNobodyWaitedForCanBeStartedAgainAndDestroyed) {
    std::atomic<int> runs{0};
    BodyThread thread([&](BodyThread&) { ++runs; });
    thread.startThread();
    ASSERT_TRUE(eventually([&] { return runs == 1 && !thread.isThreadRunning(); }));
    thread.startThread();
    ASSERT_TRUE(eventually([&] { return runs == 2; }));
}

}  // namespace
