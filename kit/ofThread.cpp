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

void ofThread::stopThread() {
    running = false;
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
    // The handle is given up before the thread reports done, so that whoever
    // waited may destroy this object at once.
    std::lock_guard<std::mutex> guard(mutex);
    thread.detach();
    running = false;
    done = true;
    doneCondition.notify_all();
}
