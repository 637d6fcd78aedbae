// The figure table and the application object: its rows and orders, the
// object's state right after construction, and the order in which its
// destruction releases the sender and stops the readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FigureTable.h"
#include "console_capture.h"
#include "eventually.h"
#include "expected_figures.h"
#include "ofApp.h"
#include "proc_self.h"
#include "scratch_files.h"
#include "udp_test_receiver.h"

namespace {

namespace fs = std::filesystem;

// --- the figure table ---------------------------------------------------------

// What the expected table does not hold: each row's last-value field, and the
// lengths of its literals, which keep a stray byte out of the expected strings.
struct RowDetail {
    float ofApp::*lastValue;  // nullptr: the warning, held in ofApp::warn
    std::size_t configLength, addressLength, labelLength;
};

const RowDetail rowDetails[figureCount] = {
    {&ofApp::a72Load, 19, 9, 14},     {&ofApp::r51Load, 19, 9, 15},     {&ofApp::r52Load, 19, 9, 0},
    {&ofApp::ethLatency, 22, 12, 18}, {&ofApp::ethBw, 17, 7, 13},       {&ofApp::canLatency, 22, 12, 18},
    {&ofApp::canBw, 17, 7, 13},       {&ofApp::e2cLatency, 22, 12, 22}, {&ofApp::e2cBw, 17, 7, 17},
    {&ofApp::c2eLatency, 22, 12, 22}, {&ofApp::c2eBw, 17, 7, 17},       {&ofApp::pciLatency, 22, 12, 18},
    {&ofApp::pciBw, 17, 7, 13},       {nullptr, 18, 10, 11},
};

TEST(FigureTable, RowsInTableOrderCarryTheirLiteralsExactly) {
    static_assert(expected::figureCount == figureCount);
    for (std::size_t index = 0; index < figureCount; ++index) {
        SCOPED_TRACE("table index " + std::to_string(index));
        const Figure& row = figures[index];
        const expected::FigureRow& expectedRow = expected::figureRows[index];
        const RowDetail& detail = rowDetails[index];
        EXPECT_EQ(row.configFile, std::string_view(expectedRow.configFile));
        EXPECT_EQ(row.oscAddress, std::string_view(expectedRow.oscAddress));
        EXPECT_EQ(row.argument, expectedRow.boolArgument ? OscArgument::Bool : OscArgument::Float);
        EXPECT_TRUE(row.lastValue == detail.lastValue);
        EXPECT_EQ(std::string_view(row.configFile).size(), detail.configLength);
        EXPECT_EQ(std::string_view(row.oscAddress).size(), detail.addressLength);
        if (expectedRow.overlayLabel == nullptr) {
            EXPECT_EQ(row.overlayLabel, nullptr);
        } else {
            ASSERT_NE(row.overlayLabel, nullptr);
            EXPECT_EQ(std::string_view(row.overlayLabel), expectedRow.overlayLabel);
            EXPECT_EQ(std::string_view(row.overlayLabel).size(), detail.labelLength);
        }
    }
}

// How each source and kind is written in file names and addresses, and on
// the overlay; every row but the warning follows these patterns.
struct Naming {
    std::string_view source, kind, shownSource, shownKind;
};

const Naming namings[figureCount - 1] = {
    {"a72", "load", "A72", "load"},        {"r51", "load", "R51", "load"},
    {"r52", "load", "", ""},               {"eth", "latency", "ETH", "latency"},
    {"eth", "bw", "ETH", "BW"},            {"can", "latency", "CAN", "latency"},
    {"can", "bw", "CAN", "BW"},            {"e2c", "latency", "ETH2CAN", "latency"},
    {"e2c", "bw", "ETH2CAN", "BW"},        {"c2e", "latency", "CAN2ETH", "latency"},
    {"c2e", "bw", "CAN2ETH", "BW"},        {"pci", "latency", "PCI", "latency"},
    {"pci", "bw", "PCI", "BW"},
};

TEST(FigureTable, NamesFollowTheSourceAndKindPatterns) {
    for (std::size_t index = 0; index + 1 < figureCount; ++index) {
        const Naming& n = namings[index];
        SCOPED_TRACE(std::string(n.source) + " " + std::string(n.kind));
        const std::string source(n.source);
        const std::string kind(n.kind);
        EXPECT_EQ(figures[index].configFile, source + "-" + kind + "-config.txt");
        EXPECT_EQ(figures[index].oscAddress, "/" + source + "/" + kind);
        if (n.shownSource.empty()) {
            continue;  // R52: sent, never drawn
        }
        // Only the first line of the figure block starts without a newline.
        const std::string lead = index == 0 ? "    " : "\n    ";
        EXPECT_EQ(figures[index].overlayLabel,
                  lead + std::string(n.shownSource) + " " + std::string(n.shownKind) + ": ");
    }
}

TEST(FigureTable, SendingAndOverlayOrders) {
    EXPECT_EQ(sendingOrder, expected::sendingOrder);

    std::vector<std::string> addresses;
    for (std::size_t index : expected::sendingOrder) {
        addresses.push_back(expected::figureRows[index].oscAddress);
    }
    std::vector<std::string> sent;
    for (std::size_t index : sendingOrder) {
        sent.push_back(figures[index].oscAddress);
    }
    EXPECT_EQ(sent, addresses);

    // The overlay: the sending order without R52, which has no label.
    std::vector<std::size_t> overlay(overlayOrder.begin(), overlayOrder.end());
    std::vector<std::size_t> sendingWithoutR52;
    std::copy_if(sendingOrder.begin(), sendingOrder.end(), std::back_inserter(sendingWithoutR52),
                 [](std::size_t index) { return index != 2; });
    EXPECT_EQ(overlay, sendingWithoutR52);
    for (std::size_t index : overlayOrder) {
        EXPECT_NE(figures[index].overlayLabel, nullptr) << "table index " << index;
    }
}

// --- the application object --------------------------------------------------

std::vector<int> socketDescriptors() {
    std::vector<int> sockets;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("socket:", 0) == 0) {
            sockets.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return sockets;
}

TEST(Application, StartsIdleWithZeroValuesAndAnUnsetSender) {
    ConsoleCapture out(STDOUT_FILENO);
    ConsoleCapture err(STDERR_FILENO);
    const int threadsBefore = taskCount();
    const int descriptorsBefore = descriptorCount();

    auto app = std::make_unique<ofApp>();  // value-initialised, as main makes it

    for (float ofApp::*field : {&ofApp::a72Load, &ofApp::r51Load, &ofApp::r52Load, &ofApp::canLatency,
                                &ofApp::pciLatency, &ofApp::ethLatency, &ofApp::e2cLatency, &ofApp::c2eLatency,
                                &ofApp::canBw, &ofApp::pciBw, &ofApp::ethBw, &ofApp::e2cBw, &ofApp::c2eBw}) {
        EXPECT_EQ((*app).*field, 0.0f);
    }
    EXPECT_FALSE(app->warn);

    for (std::size_t index = 0; index < figureCount; ++index) {
        SCOPED_TRACE("reader " + std::to_string(index));
        PipeLoader& reader = app->loaders[index];
        EXPECT_FALSE(reader.isThreadRunning());
        EXPECT_FALSE(reader.pipeOpen);
        EXPECT_FALSE(reader.newValue);
        EXPECT_TRUE(reader.configPath.empty());
        EXPECT_TRUE(reader.pipePath.empty());
        EXPECT_EQ(reader.value, 0.0f);
        EXPECT_EQ(reader.pipeFd, 0);
    }

    EXPECT_EQ(app->oscSender.getSettings().host, "localhost");
    EXPECT_EQ(app->oscSender.getSettings().port, 0);
    EXPECT_TRUE(app->oscSender.getSettings().broadcast);
    EXPECT_FALSE(app->oscSender.hasSocket());

    // Construction started nothing, opened nothing and said nothing.
    EXPECT_EQ(taskCount(), threadsBefore);
    EXPECT_EQ(descriptorCount(), descriptorsBefore);
    EXPECT_EQ(out.stop(), "");
    EXPECT_EQ(err.stop(), "");
}

// Standard input replaced by a pipe of the test's own, for as long as it lives.
class StandardInputPipe {
public:
    StandardInputPipe() {
        saved = dup(STDIN_FILENO);
        if (pipe(ends) != 0) {
            std::abort();
        }
        dup2(ends[0], STDIN_FILENO);
        fstat(STDIN_FILENO, &identity);
    }
    ~StandardInputPipe() {
        dup2(saved, STDIN_FILENO);
        close(saved);
        close(ends[0]);
        close(ends[1]);
    }
    bool stillOpen() const {
        struct stat now {};
        return fstat(STDIN_FILENO, &now) == 0 && now.st_ino == identity.st_ino && now.st_dev == identity.st_dev;
    }

private:
    int saved = -1;
    int ends[2] = {-1, -1};
    struct stat identity {};
};

TEST(Application, DestroyingANeverSetUpObjectClosesNothing) {
    StandardInputPipe input;
    const int threadsBefore = taskCount();
    const int descriptorsBefore = descriptorCount();

    std::unique_ptr<ofBaseApp> app = std::make_unique<ofApp>();
    app.reset();

    // Every reader still had pipeFd 0: standard input must survive.
    EXPECT_TRUE(input.stillOpen());
    EXPECT_EQ(descriptorCount(), descriptorsBefore);
    EXPECT_EQ(taskCount(), threadsBefore);
}

// Fourteen FIFOs, each named by a config file (given to its reader by
// absolute path), with the test holding every writer's end.
class RunningReaders {
public:
    explicit RunningReaders(ofApp& app) {
        for (std::size_t index = 0; index < figureCount; ++index) {
            const std::string fifo = dir.fifo("pipe-" + std::to_string(index));
            fs::path config = dir / figures[index].configFile;
            scratch::writeFile(config, fifo + "\n");
            app.loaders[index].setup(config.string());
            app.loaders[index].startThread();
            // The reader holds the read end open, so this open succeeds.
            writers[index] = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        }
    }
    ~RunningReaders() {
        for (int writer : writers) {
            close(writer);
        }
    }

    // Whether the writer's end of pipe index reports that no reader is left.
    bool readerGone(std::size_t index) const {
        pollfd p{writers[index], POLLOUT, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
    }

    int writers[figureCount] = {};
    scratch::TempDir dir;
};

TEST(Application, DestructionReleasesTheSenderThenStopsReadersFromLastToFirst) {
    ConsoleCapture out(STDOUT_FILENO);  // the readers' log lines
    const int threadsBefore = taskBaseline();
    UdpTestReceiver receiver;

    auto app = std::make_unique<ofApp>();
    const std::vector<int> socketsBefore = socketDescriptors();
    ASSERT_TRUE(app->oscSender.setup("127.0.0.1", receiver.port()));
    std::vector<int> senderSockets;
    for (int fd : socketDescriptors()) {
        if (std::find(socketsBefore.begin(), socketsBefore.end(), fd) == socketsBefore.end()) {
            senderSockets.push_back(fd);
        }
    }
    ASSERT_EQ(senderSockets.size(), 1u);
    const int senderSocket = senderSockets.front();

    RunningReaders readers(*app);
    for (std::size_t index = 0; index < figureCount; ++index) {
        ASSERT_GE(readers.writers[index], 0) << "reader " << index << " did not open its pipe";
        ASSERT_TRUE(app->loaders[index].isThreadRunning());
    }

    // Watches the writers' ends and notes, in batches, which readers have
    // closed their pipes; and whether the sender's socket was already closed
    // when the first pipe closed.
    std::vector<std::vector<std::size_t>> batches;
    std::atomic<bool> senderClosedFirst{false};
    std::atomic<std::size_t> seenCount{0};
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        std::vector<bool> seen(figureCount, false);
        while (watching && seenCount < figureCount) {
            std::vector<std::size_t> batch;
            for (std::size_t index = 0; index < figureCount; ++index) {
                if (!seen[index] && readers.readerGone(index)) {
                    batch.push_back(index);
                }
            }
            if (batch.empty()) {
                std::this_thread::yield();
                continue;
            }
            // The pipe is closed by now; the socket must have gone before it.
            if (seenCount == 0) {
                senderClosedFirst = !fdIsOpen(senderSocket);
            }
            for (std::size_t index : batch) {
                seen[index] = true;
            }
            seenCount += batch.size();
            batches.push_back(batch);
        }
    });

    // Through the base pointer, as the kit deletes it.
    ofBaseApp* base = app.release();
    delete base;

    // When delete returns every pipe is closed and the socket is gone.
    for (std::size_t index = 0; index < figureCount; ++index) {
        EXPECT_TRUE(readers.readerGone(index)) << "pipe " << index << " still open";
    }
    EXPECT_FALSE(fdIsOpen(senderSocket));
    EXPECT_TRUE(eventually([&] { return seenCount == figureCount; }));
    watching = false;
    watcher.join();

    EXPECT_TRUE(senderClosedFirst);
    // Readers stopped one after another from 13 down to 0; closes that came
    // too close together to tell apart share a batch.
    std::vector<std::size_t> order;
    for (std::size_t b = 0; b < batches.size(); ++b) {
        if (b > 0) {
            EXPECT_LT(*std::max_element(batches[b].begin(), batches[b].end()),
                      *std::min_element(batches[b - 1].begin(), batches[b - 1].end()))
                << "batch " << b;
        }
        order.insert(order.end(), batches[b].begin(), batches[b].end());
    }
    EXPECT_EQ(order.size(), figureCount);
    EXPECT_GT(batches.size(), 1u) << "every pipe closed at once";

    // The readers' system threads end shortly after they report done.
    EXPECT_TRUE(eventually([&] { return taskCount() == threadsBefore; }))
        << taskCount() << " threads, " << threadsBefore << " before";
}

}  // namespace
