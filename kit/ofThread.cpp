#include "ofThread.h"

#include <chrono>
#include <exception>

#include "ofLog.h"

namespace {
// The ofThread whose body runs on this system thread, if any.
thread_local const ofThread* currentThread = nullptr;
}  // namespace

void ofThread::startThread() {
    std::lock_guard<std::mutex> guard(mutex);
    if (running || !done) {
        ofLogWarning("ofThread") << "- name:  - Cannot start, thread already running.";
        return;
    }
    if (thread.joinable()) {
        thread.join();  // a finished run nobody waited for
    }
    running = true;
    done = false;
    try {
        thread = std::thread(&ofThread::run, this);
    } catch (...) {
        // No thread was made: leave it idle, so that a wait does not hang.
        running = false;
        done = true;
        throw;
    }
}

ofThread::~ofThread() {
    if (thread.joinable()) {
        if (currentThread == this) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void ofThread::stopThread() {
    {
        std::lock_guard<std::mutex> guard(stopMutex);
        running = false;
    }
    stopCondition.notify_all();
}

void ofThread::sleepUnlessStopped(long milliseconds) {
    std::unique_lock<std::mutex> guard(stopMutex);
    stopCondition.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return !running; });
}

bool ofThread::isThreadRunning() const {
    return running;
}

void ofThread::waitForThread(bool callStopThread, long milliseconds) {
    if (callStopThread) {
        stopThread();
    }
    if (currentThread == this) {
        return;
    }
    std::unique_lock<std::mutex> guard(mutex);
    auto finished = [this] { return done; };
    if (milliseconds < 0) {
        doneCondition.wait(guard, finished);
    } else {
        doneCondition.wait_for(guard, std::chrono::milliseconds(milliseconds), finished);
    }
    // The body has returned: joining only waits for the system thread to end,
    // so that none is left behind once the wait is over.
    if (done && thread.joinable()) {
        thread.join();
    }
}

bool ofThread::lock() {
    mutex.lock();
    return true;
}

void ofThread::unlock() {
    mutex.unlock();
}

void ofThread::run() {
    currentThread = this;
    try {
        threadedFunction();
    } catch (const std::exception& error) {
        ofLogFatalError("ofThreadErrorLogger::exception") << error.what();
    } catch (...) {
        ofLogFatalError("ofThreadErrorLogger::exception") << "Unknown exception.";
    }
    currentThread = nullptr;
    // After this the thread touches nothing of the object: whoever waited may
    // destroy it at once.
    std::lock_guard<std::mutex> guard(mutex);
    running = false;
    done = true;
    doneCondition.notify_all();
}
