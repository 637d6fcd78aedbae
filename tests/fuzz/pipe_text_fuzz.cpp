// Arbitrary bytes through a real reading pass: they are written into a FIFO
// that a started PipeLoader holds open, the reader makes one pass on its own
// thread, and what it published is checked against the documented rule: the
// number at the start of the chunk (at most 65,535 bytes, up to its first zero
// byte) as "%f" converts it, else the number published before.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reading_pass.h"

namespace {

constexpr std::size_t maxRead = 65535;

bool sameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ReadingPassDriver driver;
    static float previous = 0.0f;
    if (size > ReadingPassDriver::maxChunk) {
        return -1;
    }

    driver.pass({reinterpret_cast<const char*>(data), size});
    const auto published = driver.take();

    // The chunk as a C string, the way the reader's zeroed buffer ends it.
    const std::string chunk(reinterpret_cast<const char*>(data), std::min(size, maxRead));
    float expected = previous;
    std::sscanf(chunk.c_str(), "%f", &expected);

    if (!published.newValue || !sameFloat(published.value, expected)) {
        std::fprintf(stderr, "published %a (newValue %d), expected %a\n", double(published.value),
                     int(published.newValue), double(expected));
        std::abort();
    }
    previous = published.value;
    return 0;
}
