#pragma once
// Drives the real reading pass of one PipeLoader, one pass at a time, on the
// reader's own thread.
//
// A reader's pass ends in its 100 ms pause. Targets that link this file wrap
// ofSleepMillis (-Wl,--wrap), and the wrapper turns that pause into a hand-over
// point: the reader parks there until pass() has written the next chunk into
// its FIFO, then makes exactly one pass, then parks again. Everything else
// (the FIFO, open, read, conversion, lock, publication) is the reader's own.
#include <chrono>
#include <filesystem>
#include <span>

#include "PipeLoader.h"

class ReadingPassDriver {
public:
    ReadingPassDriver();
    ~ReadingPassDriver();

    ReadingPassDriver(const ReadingPassDriver&) = delete;
    ReadingPassDriver& operator=(const ReadingPassDriver&) = delete;

    // Empties the FIFO of what the last pass left, writes chunk into it and
    // lets the reader make one pass. Returns the pass's own time: from the end
    // of one pause to the start of the next, measured on the reader's thread.
    std::chrono::nanoseconds pass(std::span<const char> chunk);

    struct Published {
        float value;
        bool newValue;
    };
    // What the reader published, taken under its lock; lowers newValue.
    Published take();

    // The largest chunk pass() accepts: the FIFO's enlarged capacity.
    static constexpr std::size_t maxChunk = 1 << 20;

private:
    std::filesystem::path directory;
    int writeFd = -1;
    int drainFd = -1;
    PipeLoader reader;
};
