#include "PipeLoader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "ofFile.h"
#include "ofLog.h"
#include "ofUtils.h"

namespace {

constexpr int readPauseMillis = 100;
constexpr int retryPauseMillis = 1000;
// One byte more than a read may fill, so that the text always ends in a zero.
constexpr std::size_t readBufferSize = 65536;

}  // namespace

PipeLoader::~PipeLoader() {
    stopThread();
    waitForThread(false, INFINITE_JOIN_TIMEOUT);
    // The descriptor is ours only once the open succeeded; 0 before that is
    // just the starting value and must not close standard input.
    if (pipeOpen) {
        close(pipeFd);
    }
}

void PipeLoader::setup(std::string configFile) {
    attempt(std::move(configFile));
}

PipeLoader::Attempt PipeLoader::attempt(std::string configFile) {
    configPath = configFile;

    std::optional<ofFile> config;
    bool usable = false;
    try {
        config.emplace(configFile, ofFile::ReadOnly, true);
        usable = config->exists() && config->canRead();
    } catch (const std::filesystem::filesystem_error&) {
        usable = false;  // a file that cannot be examined counts as unreadable
    }
    if (!usable) {
        ofLog() << "Pipeloader cannot open : " << configFile;
        return Attempt::ConfigUnusable;
    }

    *config >> pipePath;  // leaves pipePath as it was when the file has no word
    ofLog() << "PipeLoader reading pipe: " << pipePath;

    // A path naming a terminal must not make it our controlling terminal, and
    // no program that the process starts inherits the pipe.
    pipeFd = open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int openErrno = errno;
    if (pipeFd == -1) {
        ofSleepMillis(retryPauseMillis);
    } else {
        pipeOpen = true;
    }
    ofLog() << pipePath.c_str() << "open returned " << pipeFd << "with errno " << openErrno;
    config->close();
    return pipeOpen ? Attempt::PipeOpened : Attempt::PipeNotOpened;
}

void PipeLoader::threadedFunction() {
    std::vector<char> buffer(readBufferSize);
    float parsed = 0.0f;  // carried from pass to pass: a read without a number repeats it

    while (isThreadRunning()) {
        if (pipeOpen) {
            std::fill(buffer.begin(), buffer.end(), 0);
            // An empty pipe, a pipe without writers and a failed read all
            // leave the buffer zero, which converts to nothing.
            [[maybe_unused]] ssize_t count = read(pipeFd, buffer.data(), buffer.size() - 1);
            std::sscanf(buffer.data(), "%f", &parsed);

            lock();
            value = parsed;
            newValue = true;
            unlock();

            ofSleepMillis(readPauseMillis);
        } else if (attempt(configPath) == Attempt::ConfigUnusable) {
            // Without this pause a missing config file would spin a core and
            // flood the console with one line per turn. A stop ends it, so
            // that destroying readers on missing config files is quick.
            sleepUnlessStopped(retryPauseMillis);
        }
    }
}
