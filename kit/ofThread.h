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
    // Clears the running flag; the body sees it at its next isThreadRunning().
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

private:
    void run();

    std::mutex mutex;
    std::condition_variable doneCondition;
    std::atomic<bool> running{false};
    bool done = true;                 // guarded by mutex
    std::thread thread;               // guarded by mutex
};
