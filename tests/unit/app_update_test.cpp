// ofApp::update against a real UDP receiver: what each frame sends, how it
// takes the readers' published values, and the warning rule behind "/misc/warn".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FigureTable.h"
#include "eventually.h"
#include "expected_figures.h"
#include "ofApp.h"
#include "slowdown.h"
#include "udp_test_receiver.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The sending order, each address with the table index of its reader.
struct Sent {
    const char* address;
    std::size_t reader;
};
const std::vector<Sent> expectedSendingOrder = [] {
    std::vector<Sent> order;
    for (std::size_t reader : expected::sendingOrder) {
        order.push_back({expected::figureRows[reader].oscAddress, reader});
    }
    return order;
}();
constexpr std::size_t warningReader = expected::warningRow;

// One received message: its address, its type tag and (for a float) its bits.
struct Decoded {
    std::string address;
    char tag = 0;
    std::uint32_t bits = 0;
    std::size_t size = 0;
};

Decoded decode(const Datagram& datagram) {
    Decoded message;
    message.size = datagram.size();
    message.address = reinterpret_cast<const char*>(datagram.data());
    const std::size_t tagAt = (message.address.size() + 4) & ~std::size_t(3);
    EXPECT_EQ(datagram.at(tagAt), ',');
    message.tag = static_cast<char>(datagram.at(tagAt + 1));
    if (message.tag == 'f') {
        for (std::size_t i = tagAt + 4; i < tagAt + 8; ++i) {
            message.bits = message.bits << 8 | datagram.at(i);
        }
    }
    return message;
}

class AppUpdate : public testing::Test {
protected:
    void SetUp() override {
        // Value-initialised, as the program makes it.
        app = std::make_unique<ofApp>();
        ASSERT_TRUE(app->oscSender.setup("localhost", receiver.port()));
    }

    void publish(std::size_t reader, float value) {
        PipeLoader& loader = app->loaders[reader];
        loader.lock();
        loader.value = value;
        loader.newValue = true;
        loader.unlock();
    }

    bool newValueRaised(std::size_t reader) {
        PipeLoader& loader = app->loaders[reader];
        loader.lock();
        const bool raised = loader.newValue;
        loader.unlock();
        return raised;
    }

    // The fourteen messages of one frame, checked against the sending order.
    std::vector<Decoded> frame() {
        std::vector<Decoded> messages;
        for (const Sent& expected : expectedSendingOrder) {
            const std::optional<Datagram> datagram = receiver.receive();
            if (!datagram) {
                ADD_FAILURE() << "no datagram for " << expected.address;
                break;
            }
            messages.push_back(decode(*datagram));
            EXPECT_EQ(messages.back().address, expected.address);
        }
        return messages;
    }

    Decoded updateAndReceive(const char* address) {
        app->update();
        for (const Decoded& message : frame()) {
            if (message.address == address) {
                return message;
            }
        }
        return {};
    }

    UdpTestReceiver receiver;
    std::unique_ptr<ofApp> app;
};

}  // namespace

TEST_F(AppUpdate, BeforeAnyValueThirteenZerosAndWarningFalse) {
    app->update();
    std::size_t bytes = 0;
    for (const Decoded& message : frame()) {
        bytes += message.size;
        if (message.address == "/misc/warn") {
            EXPECT_EQ(message.tag, 'F');
        } else {
            EXPECT_EQ(message.tag, 'f') << message.address;
            EXPECT_EQ(message.bits, 0u) << message.address;
        }
    }
    EXPECT_EQ(bytes, 276u);
    EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(0))) << "more than fourteen datagrams";
}

TEST_F(AppUpdate, EachFigureCarriesItsOwnReadersValue) {
    for (std::size_t reader = 0; reader < warningReader; ++reader) {
        publish(reader, 100.0f + float(reader));
    }
    app->update();
    for (const Decoded& message : frame()) {
        for (const Sent& sent : expectedSendingOrder) {
            if (message.address == sent.address && sent.reader != warningReader) {
                EXPECT_EQ(message.bits, std::bit_cast<std::uint32_t>(100.0f + float(sent.reader))) << sent.address;
            }
        }
    }
    // The last-value fields are the ones the figure table names.
    EXPECT_EQ(app->a72Load, 100.0f);
    EXPECT_EQ(app->r52Load, 102.0f);
    EXPECT_EQ(app->ethLatency, 103.0f);
    EXPECT_EQ(app->canBw, 106.0f);
    EXPECT_EQ(app->e2cLatency, 107.0f);
    EXPECT_EQ(app->c2eBw, 110.0f);
    EXPECT_EQ(app->pciBw, 112.0f);
}

TEST_F(AppUpdate, TakingAValueLowersTheFlagAndTheValueIsResentEveryFrame) {
    publish(0, 42.5f);
    EXPECT_EQ(updateAndReceive("/a72/load").bits, 0x422a0000u);
    EXPECT_FALSE(newValueRaised(0));
    for (int frameNumber = 0; frameNumber < 3; ++frameNumber) {
        EXPECT_EQ(updateAndReceive("/a72/load").bits, 0x422a0000u);
    }
}

TEST_F(AppUpdate, OnlyTheLastOfTwoPublicationsIsSent) {
    publish(11, 1.0f);
    publish(11, 2.0f);
    EXPECT_EQ(updateAndReceive("/pci/latency").bits, std::bit_cast<std::uint32_t>(2.0f));
    EXPECT_EQ(app->pciLatency, 2.0f);
}

TEST_F(AppUpdate, NanAndInfinitiesGoOutWithTheirExactBits) {
    for (std::uint32_t bits : {0x7fc12345u, 0xffc00001u, 0x7f800000u, 0xff800000u, 0x80000000u}) {
        publish(3, std::bit_cast<float>(bits));
        EXPECT_EQ(updateAndReceive("/eth/latency").bits, bits);
    }
}

// The warning rule, raised exactly above zero, and what "/misc/warn" carries
// for it frame after frame: each step is what the warning reader publishes
// before the frame (or nothing new) and whether the warning is raised then.
TEST_F(AppUpdate, WarningIsRaisedExactlyAboveZero) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const struct Step {
        std::optional<float> published;  // nullopt: no new value this frame
        bool raised;
    } steps[] = {
        {0.0f, false},
        {-1.0f, false},
        {std::numeric_limits<float>::quiet_NaN(), false},
        {0.0001f, true},
        {std::nullopt, true},
        {1000.0f, true},
        {-0.0f, false},
        {std::nullopt, false},
        {infinity, true},
        {-infinity, false},
        {std::numeric_limits<float>::denorm_min(), true},
        {0.0f, false},
        {0.001f, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.published ? testing::PrintToString(*step.published) : "nothing new");
        if (step.published) {
            EXPECT_EQ(warningRaised(*step.published), step.raised);
            publish(warningReader, *step.published);
        }
        const Decoded message = updateAndReceive("/misc/warn");
        EXPECT_EQ(message.tag, step.raised ? 'T' : 'F');
        EXPECT_EQ(message.size, 16u);
        EXPECT_EQ(app->warn, step.raised);
    }
}

// A sender whose set-up failed: every message logs an error and nothing is
// sent, yet the values are still taken.
TEST(AppUpdateWithoutSocket, LogsFourteenErrorsPerFrameAndStillTakesValues) {
    auto app = std::make_unique<ofApp>();
    CaptureStderr();
    app->oscSender.setup("no-such-host.invalid", 7720);
    app->loaders[0].lock();
    app->loaders[0].value = 42.5f;
    app->loaders[0].newValue = true;
    app->loaders[0].unlock();
    app->update();
    app->update();

    std::string expected = "[ error ] ofxOscSender: bad host? no-such-host.invalid\n";
    for (int line = 0; line < 28; ++line) {
        expected += "[ error ] ofxOscSender: trying to send with empty socket\n";
    }
    EXPECT_EQ(GetCapturedStderr(), expected);
    EXPECT_EQ(app->a72Load, 42.5f);
}

// A reader thread publishing while frames are taken: every frame still sends
// fourteen messages, the figure never goes back in time and the last
// publication arrives.
TEST_F(AppUpdate, PublishingFromAnotherThreadWhileUpdating) {
    constexpr int last = 2000;
    std::atomic<bool> finished{false};
    std::thread publisher([&] {
        for (int value = 1; value <= last; ++value) {
            publish(1, float(value));
        }
        finished = true;
    });
    float previous = 0.0f;
    for (;;) {
        const bool wasFinished = finished;
        const float sent = std::bit_cast<float>(updateAndReceive("/r51/load").bits);
        EXPECT_GE(sent, previous);
        previous = sent;
        if (wasFinished) {
            break;
        }
    }
    publisher.join();
    EXPECT_EQ(previous, float(last));
}

namespace {

// Whether the thread tid of this process is blocked in a write to standard
// error, as the system reports it.
bool blockedWritingToStandardError(long tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string firstArgument;
    syscall >> number >> firstArgument;
    return number == SYS_write && firstArgument == "0x2";
}

}  // namespace

// update takes each reader's value under the reader's lock and encodes and
// sends outside it. To catch it in the middle of each send, standard error
// goes into a pipe in packet mode that holds one packet and is kept full:
// the socketless sender's error line for each message then waits in its
// write until the test reads the packet before it. While it waits, every
// reader's lock must be free.
TEST(AppUpdateWithoutSocket, NoReadersLockIsHeldWhileAMessageIsSent) {
    int channel[2];
    ASSERT_EQ(pipe2(channel, O_DIRECT | O_CLOEXEC), 0);
    ASSERT_GE(fcntl(channel[1], F_SETPIPE_SZ, 4096), 0);
    // Full: one-byte packets until no more fit. (O_DIRECT is a status flag
    // too, so the others are changed around it.)
    const int packetMode = fcntl(channel[1], F_GETFL);
    ASSERT_TRUE(packetMode & O_DIRECT);
    ASSERT_EQ(fcntl(channel[1], F_SETFL, packetMode | O_NONBLOCK), 0);
    int fillers = 0;
    while (write(channel[1], "x", 1) == 1) {
        ++fillers;
    }
    ASSERT_GE(fillers, 1);
    ASSERT_EQ(fcntl(channel[1], F_SETFL, packetMode), 0);
    ASSERT_EQ(fcntl(channel[0], F_SETFL, fcntl(channel[0], F_GETFL) | O_NONBLOCK), 0);

    auto app = std::make_unique<ofApp>();  // its sender was never set up: no socket
    std::fflush(stderr);
    const int savedError = dup(STDERR_FILENO);
    dup2(channel[1], STDERR_FILENO);

    std::atomic<long> updaterTid{0};
    std::atomic<bool> updated{false};
    std::thread updater([&] {
        updaterTid = syscall(SYS_gettid);
        app->update();
        updated = true;
    });

    std::string packets;
    auto readPacket = [&] {
        char packet[4096];
        const ssize_t size = read(channel[0], packet, sizeof packet);
        if (size > 0) {
            packets.append(packet, std::size_t(size));
        }
        return size > 0;
    };
    // Lock attempts that timed out; they end once update lets go of the lock.
    std::vector<std::future<void>> stuck;
    for (int message = 0; message < 14 && stuck.empty(); ++message) {
        if (!eventually([&] { return updaterTid != 0 && blockedWritingToStandardError(updaterTid); },
                        std::chrono::seconds(10 * slowdown))) {
            ADD_FAILURE() << "message " << message << " never waited in its error line";
            break;
        }
        for (std::size_t reader = 0; reader < app->loaders.size(); ++reader) {
            PipeLoader& loader = app->loaders[reader];
            auto taken = std::async(std::launch::async, [&loader] {
                loader.lock();
                loader.unlock();
            });
            if (taken.wait_for(std::chrono::seconds(2 * slowdown)) != std::future_status::ready) {
                ADD_FAILURE() << "reader " << reader << "'s lock is held while message " << message << " is sent";
                stuck.push_back(std::move(taken));
                break;
            }
        }
        readPacket();  // lets this message's line in
    }
    // Whatever is left, pass or fail: let every line through until update is done.
    while (!updated || readPacket()) {
        pollfd ready{channel[0], POLLIN, 0};
        poll(&ready, 1, 100);
        readPacket();
    }
    updater.join();
    stuck.clear();
    dup2(savedError, STDERR_FILENO);
    close(savedError);
    close(channel[0]);
    close(channel[1]);

    std::string expected(std::size_t(fillers), 'x');
    for (int line = 0; line < 14; ++line) {
        expected += "[ error ] ofxOscSender: trying to send with empty socket\n";
    }
    EXPECT_EQ(packets, expected);
}
