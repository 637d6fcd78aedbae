// One reader's reading pass (read, convert, publish under its lock), timed on
// the reader's own thread, beside a bare read + strtof of the same bytes.
//
// Both sides use manual timing: the bytes are written into the pipe untimed,
// then only the pass (or the bare read and conversion) is measured.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "reading_pass.h"

namespace {

// A chunk of the given size that starts with a number, like a writer that
// fell behind: "42.5\n" repeated.
std::string chunkOf(std::size_t size) {
    std::string chunk;
    while (chunk.size() < size) {
        chunk += "42.5\n";
    }
    chunk.resize(size);
    return chunk;
}

void readerPass(benchmark::State& state) {
    const std::string chunk = chunkOf(std::size_t(state.range(0)));
    ReadingPassDriver driver;
    for (auto _ : state) {
        const auto elapsed = driver.pass(chunk);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    benchmark::DoNotOptimize(driver.take());
    state.SetBytesProcessed(state.iterations() * std::min<int64_t>(state.range(0), 65535));
}

void bareReadStrtof(benchmark::State& state) {
    const std::string chunk = chunkOf(std::size_t(state.range(0)));
    int ends[2];
    if (pipe(ends) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    static char buffer[65536];
    for (auto _ : state) {
        // Only as much as one read takes, so that the pipe never fills.
        if (write(ends[1], chunk.data(), std::min<std::size_t>(chunk.size(), 65535)) < 0) {
            state.SkipWithError("write failed");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const ssize_t count = read(ends[0], buffer, sizeof buffer - 1);
        buffer[count > 0 ? count : 0] = '\0';
        float number = std::strtof(buffer, nullptr);
        benchmark::DoNotOptimize(number);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    close(ends[0]);
    close(ends[1]);
    state.SetBytesProcessed(state.iterations() * std::min<int64_t>(state.range(0), 65535));
}

}  // namespace

// 0: an idle pipe (the common case at rest); 5: one "42.5\n"; 4 KiB: a backlog;
// 65,535: a full read.
BENCHMARK(readerPass)->Arg(0)->Arg(5)->Arg(4096)->Arg(65535)->UseManualTime();
BENCHMARK(bareReadStrtof)->Arg(5)->Arg(4096)->Arg(65535)->UseManualTime();

BENCHMARK_MAIN();
