// The reader's thread: reading passes every 100 ms that publish the number at
// the start of each chunk, retries until the pipe opens, and stopping.
#include "PipeLoader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"
#include "eventually.h"
#include "proc_self.h"
#include "scratch_files.h"
#include "slowdown.h"

namespace fs = std::filesystem;

namespace {

// Bytes waiting in the pipe behind fd (either end).
int pending(int fd) {
    int count = -1;
    ioctl(fd, FIONREAD, &count);
    return count;
}

void writeAll(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

int countOf(const std::string& text, const std::string& piece) {
    int count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

class PipeLoaderThread : public ::testing::Test {
protected:
    void TearDown() override {
        reader.reset();
        for (int fd : writers) {
            close(fd);
        }
    }

    std::string fifoPath(const std::string& name) { return (scratch / name).string(); }

    std::string makeFifo(const std::string& name) { return scratch.fifo(name); }

    // A config file in the data directory naming pipePath.
    std::string configFor(const std::string& pipePath) { return data.file("config.txt", pipePath + "\n"); }

    // The application's start-up for one reader: first setup here, then the thread.
    void setUpAndStart(const std::string& config) {
        reader->setup(config);
        reader->startThread();
    }

    // A writer on a pipe that the reader has open (a lone writer would fail).
    int openWriter(const std::string& path, int flags = O_WRONLY) {
        int fd = open(path.c_str(), flags | O_NONBLOCK);
        EXPECT_NE(fd, -1) << path;
        if (fd != -1) {
            writers.push_back(fd);
        }
        return fd;
    }

    void closeWriter(int fd) {
        close(fd);
        writers.erase(std::find(writers.begin(), writers.end(), fd));
    }

    // Takes the published value the way the application does, waiting for the
    // next publication after this call.
    float nextPublication() {
        reader->lock();
        reader->newValue = false;
        reader->unlock();
        float taken = 0.0f;
        bool published = eventually([&] {
            reader->lock();
            bool raised = reader->newValue;
            taken = reader->value;
            reader->unlock();
            return raised;
        });
        EXPECT_TRUE(published) << "no publication";
        return taken;
    }

    bool eventuallyPublishes(float expected) {
        return eventually([&] {
            reader->lock();
            bool seen = reader->newValue && reader->value == expected;
            reader->unlock();
            return seen;
        });
    }

    // The reader's thread has ended (the fields may then be read here).
    void stopAndWait() {
        reader->stopThread();
        reader->waitForThread(false);
    }

    scratch::DataDirEntries data;
    scratch::TempDir scratch;
    std::unique_ptr<PipeLoader> reader = std::make_unique<PipeLoader>();
    std::vector<int> writers;
};

// Each case: after 12345.5 has been published, the case's text arrives as one
// chunk. Most chunks are shorter than that number's: nothing of it may be read
// again, as it would be if the buffer were not cleared before each read.
TEST_F(PipeLoaderThread, PublishesTheNumberAtTheStartOfEachChunk) {
    constexpr float previous = 12345.5f;
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::string chunk;
        float expected;  // NaN: a NaN is expected
    } cases[] = {
        {"number and newline", "42.5\n", 42.5f},
        {"leading blanks, trailing words", "  -3e2 words", -300.0f},
        {"several numbers: only the first", "1.5\n2.5\n3.5\n", 1.5f},
        {"comma ends the number", "1,5", 1.0f},
        {"whitespace of every kind first", " \t\n\v\f\r8", 8.0f},
        {"no line end, shorter than the one before", "7", 7.0f},
        {"rounded to a 32-bit float", "0.1\n", 0.1f},
        {"hexadecimal form", "0x1p4\n", 16.0f},
        {"not-a-number", "nan\n", std::nanf("")},
        {"infinity, any case", "INF\n", inf},
        {"negative infinity", "-inf\n", -inf},
        {"comma first: the previous number", ",5", previous},
        {"label first: the previous number", "label 7\n", previous},
        {"zero byte first: the previous number", std::string("\0" "5\n", 3), previous},
        {"blanks only: the previous number", "   \n", previous},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reader = std::make_unique<PipeLoader>();
        const std::string fifo = makeFifo("pipe-" + std::to_string(&c - cases));
        ConsoleCapture quiet(STDOUT_FILENO);
        setUpAndStart(configFor(fifo));
        int writer = openWriter(fifo);
        writeAll(writer, "12345.5\n");
        ASSERT_TRUE(eventuallyPublishes(previous));

        writeAll(writer, c.chunk);
        ASSERT_TRUE(eventually([&] { return pending(writer) == 0; }));  // read by a pass
        // The publication of that pass, or of a later one: both carry its number.
        for (int pass = 0; pass < 2; ++pass) {
            float published = nextPublication();
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(published)) << published;
            } else {
                EXPECT_EQ(published, c.expected);
            }
        }
        reader.reset();
    }
}

// A pass every 100 ms or so: count the publications in about a second on an
// open pipe that nobody writes to.
TEST_F(PipeLoaderThread, ReadsAboutTenTimesASecond) {
    ConsoleCapture quiet(STDOUT_FILENO);
    setUpAndStart(configFor(makeFifo("a72")));
    nextPublication();  // reading has begun

    int publications = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        reader->lock();
        if (reader->newValue) {
            ++publications;
            reader->newValue = false;
        }
        reader->unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // No pause would show hundreds, a one-second pause one or two.
    EXPECT_GE(publications, 4);
    EXPECT_LE(publications, 20);
}

TEST_F(PipeLoaderThread, PublishesZeroWithTheFlagBeforeAnyNumber) {
    ConsoleCapture quiet(STDOUT_FILENO);
    setUpAndStart(configFor(makeFifo("a72")));
    EXPECT_EQ(nextPublication(), 0.0f);
    EXPECT_EQ(nextPublication(), 0.0f);  // every pass raises the flag again
}

TEST_F(PipeLoaderThread, TwoWritesBeforeOnePassReadAsOneNumber) {
    const std::string fifo = makeFifo("a72");
    ConsoleCapture quiet(STDOUT_FILENO);
    reader->setup(configFor(fifo));
    ASSERT_TRUE(reader->pipeOpen);
    int writer = openWriter(fifo);
    writeAll(writer, "4");
    writeAll(writer, "2");
    reader->startThread();
    EXPECT_EQ(nextPublication(), 42.0f);
}

// A pass reads at most 65,535 bytes; the rest begins the next chunk.
TEST_F(PipeLoaderThread, MoreThanOneChunkPendingIsSplitAcrossPasses) {
    const std::string fifo = makeFifo("a72");
    ConsoleCapture quiet(STDOUT_FILENO);
    reader->setup(configFor(fifo));
    int writer = openWriter(fifo);
    ASSERT_GE(fcntl(writer, F_SETPIPE_SZ, 1 << 20), 65536);
    writeAll(writer, std::string(65535, ' ') + "7");
    ASSERT_EQ(pending(writer), 65536);

    reader->startThread();
    // Holding the lock keeps the thread from going past its first publication.
    reader->lock();
    if (reader->newValue) {
        // The first pass was over before the lock was taken.
        EXPECT_EQ(reader->value, 0.0f);
    } else {
        bool firstRead = eventually([&] { return pending(writer) < 65536; });
        EXPECT_TRUE(firstRead);
        EXPECT_EQ(pending(writer), 1);  // exactly 65,535 bytes taken
    }
    reader->unlock();
    EXPECT_TRUE(eventuallyPublishes(7.0f));
}

TEST_F(PipeLoaderThread, EmptyPipeAndClosedWritersRepublishTheLastNumber) {
    const std::string fifo = makeFifo("a72");
    ConsoleCapture quiet(STDOUT_FILENO);
    setUpAndStart(configFor(fifo));
    int writer = openWriter(fifo);
    writeAll(writer, "5\n");
    ASSERT_TRUE(eventuallyPublishes(5.0f));
    EXPECT_EQ(nextPublication(), 5.0f);  // empty, writer still there

    closeWriter(writer);
    EXPECT_EQ(nextPublication(), 5.0f);  // no writer at all
    EXPECT_EQ(nextPublication(), 5.0f);

    int laterWriter = openWriter(fifo);  // read through the same descriptor
    writeAll(laterWriter, "6\n");
    EXPECT_TRUE(eventuallyPublishes(6.0f));
}

TEST_F(PipeLoaderThread, PipeRemovedAndMadeAgainIsNotReopened) {
    const std::string fifo = makeFifo("a72");
    ConsoleCapture quiet(STDOUT_FILENO);
    setUpAndStart(configFor(fifo));
    int oldWriter = openWriter(fifo);
    writeAll(oldWriter, "5\n");
    ASSERT_TRUE(eventuallyPublishes(5.0f));

    ASSERT_EQ(unlink(fifo.c_str()), 0);
    makeFifo("a72");
    int newPipe = openWriter(fifo, O_RDWR);  // no reader on it but ourselves
    writeAll(newPipe, "6\n");
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(nextPublication(), 5.0f);
    }
    EXPECT_EQ(pending(newPipe), 2);

    writeAll(oldWriter, "7\n");  // the old pipe is still the one read
    EXPECT_TRUE(eventuallyPublishes(7.0f));
}

TEST_F(PipeLoaderThread, PipeMadeLaterIsPickedUpByTheRetries) {
    const std::string fifo = fifoPath("a72");
    ConsoleCapture quiet(STDOUT_FILENO);
    setUpAndStart(configFor(fifo));  // the first attempt fails and pauses
    makeFifo("a72");
    EXPECT_EQ(nextPublication(), 0.0f);  // reading has begun
    int writer = openWriter(fifo);
    writeAll(writer, "8\n");
    EXPECT_TRUE(eventuallyPublishes(8.0f));
}

TEST_F(PipeLoaderThread, ConfigCorrectedWhileRetryingTakesEffect) {
    const std::string config = configFor(fifoPath("wrong"));
    ConsoleCapture quiet(STDOUT_FILENO);
    setUpAndStart(config);
    const std::string fifo = makeFifo("right");
    scratch::writeFile(data.pathOf(config), fifo + "\n");
    EXPECT_EQ(nextPublication(), 0.0f);
    int writer = openWriter(fifo);
    writeAll(writer, "3\n");
    EXPECT_TRUE(eventuallyPublishes(3.0f));
    stopAndWait();
    EXPECT_EQ(reader->pipePath, fifo);
}

// A missing config file costs no pause on the first attempt; the thread then
// retries about once a second instead of spinning and flooding the console.
TEST_F(PipeLoaderThread, MissingConfigFileIsRetriedAboutOnceASecond) {
    const std::string name = data.newName("a72-load-config.txt");
    const std::string line = "[notice ] Pipeloader cannot open : " + name + "\n";
    ConsoleCapture out(STDOUT_FILENO);
    setUpAndStart(name);
    ASSERT_TRUE(eventually([&] { return countOf(out.text(), line) >= 2; }));  // the thread's first retry
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    reader.reset();  // stops at once or after the current pause
    std::string text = out.stop();

    int lines = countOf(text, line);
    EXPECT_GE(lines, 2);
    EXPECT_LE(lines, 6);
    EXPECT_EQ(text.size(), line.size() * std::size_t(lines));  // nothing else
}

// A stop ends the pause after an unusable config file at once: fourteen
// readers, set up and started in table order and destroyed in reverse as the
// application does, are gone in a moment rather than a second each.
TEST_F(PipeLoaderThread, FourteenReadersOnMissingConfigFilesAreDestroyedAtOnce) {
    constexpr int readers = 14;
    const int tasksBefore = taskBaseline();
    std::vector<std::string> names;
    for (int index = 0; index < readers; ++index) {
        names.push_back(data.newName("figure-" + std::to_string(index) + "-config.txt"));
    }
    ConsoleCapture out(STDOUT_FILENO);
    auto all = std::make_unique<std::array<PipeLoader, readers>>();
    for (int index = 0; index < readers; ++index) {
        (*all)[index].setup(names[index]);
        (*all)[index].startThread();
    }
    // Each thread has retried once and is now in its pause.
    ASSERT_TRUE(eventually([&] {
        const std::string text = out.text();
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return countOf(text, "[notice ] Pipeloader cannot open : " + name + "\n") >= 2;
        });
    }));

    const auto start = std::chrono::steady_clock::now();
    all.reset();  // the last reader first
    const auto took = std::chrono::steady_clock::now() - start;
    out.stop();

    // A pause that a stop does not end costs up to a second per reader.
    EXPECT_LT(took, std::chrono::milliseconds(1500 * slowdown))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(eventually([&] { return taskCount() == tasksBefore; }));
}

TEST_F(PipeLoaderThread, StopWhileReadingClosesThePipeAndLeavesNoThread) {
    const int tasksBefore = taskBaseline();
    const std::string fifo = makeFifo("a72");
    ConsoleCapture quiet(STDOUT_FILENO);
    setUpAndStart(configFor(fifo));
    nextPublication();
    stopAndWait();
    const int fd = reader->pipeFd;
    ASSERT_TRUE(fdIsOpen(fd));

    reader.reset();
    EXPECT_FALSE(fdIsOpen(fd));
    EXPECT_TRUE(eventually([&] { return taskCount() == tasksBefore; })) << taskCount() << " vs " << tasksBefore;
}

// Destruction during the pause after a failed open waits until the pause and
// its line are done.
TEST_F(PipeLoaderThread, StopDuringTheFailedOpenPauseWaitsForTheAttemptToEnd) {
    const int tasksBefore = taskBaseline();
    const std::string fifo = fifoPath("missing");
    const std::string reading = "[notice ] PipeLoader reading pipe: " + fifo + "\n";
    const std::string result = "[notice ] " + fifo + "open returned -1with errno 2\n";
    ConsoleCapture out(STDOUT_FILENO);
    setUpAndStart(configFor(fifo));
    ASSERT_TRUE(eventually([&] { return countOf(out.text(), reading) == 2; }));  // the thread's attempt
    reader.reset();
    std::string text = out.stop();

    EXPECT_EQ(countOf(text, reading), 2);
    EXPECT_EQ(countOf(text, result), 2);
    EXPECT_EQ(text.substr(text.size() - result.size()), result);
    EXPECT_TRUE(eventually([&] { return taskCount() == tasksBefore; }));
}

TEST_F(PipeLoaderThread, StartedAndDestroyedAtOnce) {
    const int tasksBefore = taskBaseline();
    const std::string fifo = makeFifo("a72");
    const std::string config = configFor(fifo);
    ConsoleCapture quiet(STDOUT_FILENO);
    for (int round = 0; round < 20; ++round) {
        reader = std::make_unique<PipeLoader>();
        setUpAndStart(config);
        reader.reset();
    }
    EXPECT_TRUE(eventually([&] { return taskCount() == tasksBefore; }));
}

}  // namespace
