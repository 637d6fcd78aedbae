// exit() while reader threads run, as when Xlib ends the process on a lost
// display: the kit's at-exit handler tears the application down while its
// readers still retry, and nothing either of them touches may be gone yet.
// Each run is a child process of its own (child_run.h); under the
// AddressSanitizer build a use after free shows as its report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "PipeLoader.h"
#include "child_run.h"
#include "ofAppRunner.h"

namespace {

constexpr const char* teardownMark = "teardown begins\n";

// Fourteen readers on a config file that does not exist: each retries once a
// second, reaching for the data directory every time.
struct ExitingApp : ofBaseApp {
    std::array<PipeLoader, 14> loaders;

    void setup() override {
        for (PipeLoader& loader : loaders) {
            loader.setup("missing-at-exit-config.txt");
            loader.startThread();
        }
    }

    void update() override { std::exit(1); }

    // The readers are destroyed after this body: they go on retrying meanwhile.
    ~ExitingApp() override {
        [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, teardownMark, std::strlen(teardownMark));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
};

// Started again as a child: run the application until it calls exit().
const int childTaskDone = [] {
    if (child::task() == "exit-with-readers") {
        ofSetupOpenGL(1024, 768, OF_WINDOW);
        ofRunApp(new ExitingApp());
        std::_Exit(99);  // not reached: update exits
    }
    return 0;
}();

TEST(ProcessExit, ExitWhileReadersRetryEndsWithItsStatusAndNothingFreedInUse) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const child::Result result = child::run(self, "exit-with-readers", "/");

    EXPECT_EQ(result.exitCode, 1) << result.output;
    const std::size_t teardown = result.output.find(teardownMark);
    ASSERT_NE(teardown, std::string::npos) << result.output;
    // The readers did retry while the exit steps ran.
    EXPECT_NE(result.output.find("Pipeloader cannot open : missing-at-exit-config.txt", teardown), std::string::npos)
        << result.output;
    for (const char* report : {"Sanitizer", "runtime error", "[ fatal ]"}) {
        EXPECT_EQ(result.output.find(report), std::string::npos) << result.output;
    }
}

}  // namespace
