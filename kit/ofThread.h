#pragma once
// A thread object: subclass it, override threadedFunction, start it once.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class ofThread {
public:
    static constexpr long INFINITE_JOIN_TIMEOUT = -1;

    ofThread() = default;
    // Not virtual: subclasses are held by value and never deleted through
    // this base. Subclasses stop and wait for their thread in their own
    // destructor; this one only joins a system thread whose body has ended.
    ~ofThread();

    ofThread(const ofThread&) = delete;
    ofThread& operator=(const ofThread&) = delete;

    // Starts threadedFunction on a new system thread, unless the previous
    // run is still going or finishing; then it logs a warning and does nothing.
    void startThread();
    // Clears the running flag; the body sees it at its next isThreadRunning(),
    // and a sleepUnlessStopped in progress ends at once.
    void stopThread();
    bool isThreadRunning() const;
    // Waits until the body has returned and the thread is marked done.
    // Returns at once when never started, already done, or called from the
    // thread itself. milliseconds < 0 waits without limit.
    void waitForThread(bool callStopThread = true, long milliseconds = INFINITE_JOIN_TIMEOUT);

    // The thread's own mutex, shared by its body and whoever reads its data.
    bool lock();
    void unlock();

protected:
    virtual void threadedFunction() {}

    // For the body: pauses for milliseconds on the monotonic clock, or only
    // until stopThread is called, whichever comes first. Returns at once when
    // the thread is already stopped.
    void sleepUnlessStopped(long milliseconds);

private:
    void run();

    std::mutex mutex;
    std::condition_variable doneCondition;
    std::atomic<bool> running{false};
    bool done = true;                 // guarded by mutex
    std::thread thread;               // guarded by mutex

    // Separate from the thread's own mutex, which others hold while they read
    // the body's data: a stop need not wait for them. stopThread clears
    // running under stopMutex, so a sleeper that has just found it set is
    // already waiting when the notification comes, and none is lost.
    std::mutex stopMutex;
    std::condition_variable stopCondition;
};
