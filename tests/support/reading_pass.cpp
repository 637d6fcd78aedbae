#include "reading_pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <sys/stat.h>


namespace {

constexpr int readPauseMillis = 100;

// The hand-over between pass() and the reader's thread. Only one driver is
// live at a time.
struct HandOver {
    std::binary_semaphore go{0};
    std::binary_semaphore parked{0};
    std::chrono::steady_clock::time_point passStart;
    std::chrono::nanoseconds lastPass{0};
};
std::atomic<HandOver*> active{nullptr};

void fail(const std::string& what) {
    throw std::runtime_error(what);
}

}  // namespace

extern "C" void __real__Z13ofSleepMillisi(int millis);

// Every ofSleepMillis of the linked program lands here. The reader's reading
// pause parks; all other pauses (a failed open's second) are real.
extern "C" void __wrap__Z13ofSleepMillisi(int millis) {
    HandOver* handOver = active.load();
    if (handOver == nullptr || millis != readPauseMillis) {
        __real__Z13ofSleepMillisi(millis);
        return;
    }
    handOver->lastPass = std::chrono::steady_clock::now() - handOver->passStart;
    handOver->parked.release();
    handOver->go.acquire();
    handOver->passStart = std::chrono::steady_clock::now();
}

ReadingPassDriver::ReadingPassDriver() {
    if (active.load() != nullptr) {
        fail("only one ReadingPassDriver at a time");
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "reading-pass-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp failed");
    }
    directory = pattern;
    const auto fifo = directory / "figure";
    const auto config = directory / "figure-config.txt";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        fail("mkfifo failed");
    }
    std::ofstream(config) << fifo.string() << "\n";

    // Our own read end first, so that the writer's blocking open returns.
    drainFd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writeFd = open(fifo.c_str(), O_WRONLY);
    if (drainFd < 0 || writeFd < 0 || fcntl(writeFd, F_SETPIPE_SZ, int(maxChunk)) < int(maxChunk)) {
        fail("cannot open or enlarge the FIFO");
    }

    static HandOver handOver;
    active = &handOver;
    reader.setup(config.string());
    if (!reader.pipeOpen) {
        fail("the reader did not open its FIFO");
    }
    reader.startThread();
    // Its first pass finds the FIFO empty; then it parks.
    handOver.parked.acquire();
}

ReadingPassDriver::~ReadingPassDriver() {
    HandOver* handOver = active.load();
    reader.stopThread();
    handOver->go.release();
    reader.waitForThread(false);
    active = nullptr;
    close(writeFd);
    close(drainFd);
    std::filesystem::remove_all(directory);
}

std::chrono::nanoseconds ReadingPassDriver::pass(std::span<const char> chunk) {
    if (chunk.size() > maxChunk) {
        fail("chunk larger than the FIFO");
    }
    // What a 65,535-byte read left behind would begin the next chunk.
    static char sink[65536];
    while (read(drainFd, sink, sizeof sink) > 0) {
    }
    std::size_t written = 0;
    while (written < chunk.size()) {
        const ssize_t count = write(writeFd, chunk.data() + written, chunk.size() - written);
        if (count <= 0) {
            fail("write into the FIFO failed");
        }
        written += std::size_t(count);
    }
    HandOver* handOver = active.load();
    handOver->go.release();
    handOver->parked.acquire();
    return handOver->lastPass;
}

ReadingPassDriver::Published ReadingPassDriver::take() {
    reader.lock();
    const Published published{reader.value, reader.newValue};
    reader.newValue = false;
    reader.unlock();
    return published;
}
