// The OSC sender against real sockets: exact datagrams, set-up failures,
// socket options, an absent receiver, and an OSC peer we did not write.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "ofxOscMessage.h"
#include "ofxOscSender.h"
#include "udp_test_receiver.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// An address, its NUL and the padding to a multiple of four.
Datagram paddedString(const std::string& text) {
    // Copies the characters, then the do-while appends at least one NUL before padding:
    // "/a72/load" (9 characters) grows to 12 bytes and "#bundle" (7) to 8, while a four-character
    // string such as "/abc" still gains four NULs and becomes 8.
    Datagram bytes(text.begin(), text.end());
    do {
        bytes.push_back(0);
    } while (bytes.size() % 4 != 0);
    return bytes;
}

// Builds the expected datagram of a one-float message: the padded address, a fixed four-byte
// type-tag block, then the four value bytes. For "/can/latency" that is 16 + 4 + 4 = 24 bytes, the
// size the float cases expect.
Datagram floatDatagram(const std::string& address, std::uint32_t bits) {
    Datagram bytes = paddedString(address);
    for (std::uint8_t byte : {0x2c, 0x66, 0x00, 0x00}) {
        bytes.push_back(byte);
    }
    // Shifts of 24, 16, 8 and 0 emit the most significant byte first, so 0x422a0000 goes out as
    // 42, 2a, 00, 00 in that order.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    return bytes;
}

void sendFloat(ofxOscSender& sender, const std::string& address, float value) {
    ofxOscMessage message;
    message.setAddress(address);
    message.addFloatArg(value);
    // Passing false sends the bare message; the one-argument call in the bundle test wraps it in a
    // bundle instead.
    sender.sendMessage(message, false);
}

void sendBool(ofxOscSender& sender, const std::string& address, bool value) {
    ofxOscMessage message;
    message.setAddress(address);
    message.addBoolArg(value);
    sender.sendMessage(message, false);
}

// The exact stderr line that each send logs while the sender holds no socket; tests compare
// against it or against copies of it joined together.
const std::string emptySocketLine = "[ error ] ofxOscSender: trying to send with empty socket\n";

// The descriptor of this process's UDP socket connected to 127.0.0.1:port.
int findConnectedUdpSocket(int port) {
    // Stays -1 when no descriptor matches; with several matches, the last one read wins.
    int found = -1;
    DIR* directory = opendir("/proc/self/fd");
    while (dirent* entry = readdir(directory)) {
        // Entries such as "." and ".." parse as 0 and fall to the fd <= 2 check with the standard
        // streams; the directory's own descriptor is not a socket, so getsockopt fails and it is
        // skipped too.
        const int fd = std::atoi(entry->d_name);
        int type = 0;
        socklen_t length = sizeof type;
        if (fd <= 2 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) {
            continue;
        }
        sockaddr_in peer{};
        length = sizeof peer;
        // getpeername succeeds only on connected sockets, so a bound-only socket, such as the
        // receiver's own, never matches even on the same port.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(peer.sin_port) == port) {
            found = fd;
        }
    }
    closedir(directory);
    return found;
}

int readProcNumber(const char* path) {
    std::ifstream in(path);
    // number keeps 0 if the file is missing or its content does not parse.
    int number = 0;
    in >> number;
    return number;
}

int intOption(int fd, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    // A getsockopt failure is recorded as a test failure without stopping the test, and -1 is then
    // returned.
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, name, &value, &length), 0);
    return value;
}

}  // namespace

TEST(OscSender, ConstructedWithLoopbackPortZeroBroadcastAndNoSocket) {
    ofxOscSender sender;
    // A default sender points at localhost port 0 with broadcast on, yet holds no socket until
    // setup.
    EXPECT_EQ(sender.getSettings().host, "localhost");
    EXPECT_EQ(sender.getSettings().port, 0);
    EXPECT_TRUE(sender.getSettings().broadcast);
    EXPECT_FALSE(sender.hasSocket());

    CaptureStderr();
    // With no socket, the send only logs one error line.
    sendFloat(sender, "/a72/load", 1.0f);
    EXPECT_EQ(GetCapturedStderr(), emptySocketLine);
}

TEST(OscSender, WorkedExampleIsExactlyTheseTwentyBytes) {
    UdpTestReceiver receiver;
    ofxOscSender sender;
    // setup returns true only when a socket was made; the settings then echo the host and port
    // asked for.
    ASSERT_TRUE(sender.setup("localhost", receiver.port()));
    EXPECT_EQ(sender.getSettings().host, "localhost");
    EXPECT_EQ(sender.getSettings().port, receiver.port());

    sendFloat(sender, "/a72/load", 42.5f);
    // Twenty bytes: a 12-byte padded address, 4 bytes of type tags and 4 bytes of the value in
    // network order.
    const Datagram expected{0x2f, 0x61, 0x37, 0x32, 0x2f, 0x6c, 0x6f, 0x61, 0x64, 0x00, 0x00, 0x00,
                            0x2c, 0x66, 0x00, 0x00, 0x42, 0x2a, 0x00, 0x00};
    EXPECT_EQ(receiver.receive(), expected);
}

TEST(OscSender, BooleanIsOnlyTheTypeTag) {
    UdpTestReceiver receiver;
    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("localhost", receiver.port()));

    sendBool(sender, "/misc/warn", true);
    sendBool(sender, "/misc/warn", false);
    // A boolean carries its value in the type tag and adds no argument bytes, so the message is 16
    // bytes: a 12-byte padded address and 4 bytes of tags.
    const Datagram raised{0x2f, 0x6d, 0x69, 0x73, 0x63, 0x2f, 0x77, 0x61,
                          0x72, 0x6e, 0x00, 0x00, 0x2c, 0x54, 0x00, 0x00};
    Datagram lowered = raised;
    // Index 13 is the tag byte itself; false differs from true only there.
    lowered[13] = 0x46;
    EXPECT_EQ(receiver.receive(), raised);
    EXPECT_EQ(receiver.receive(), lowered);
}

// Every float goes out with its exact bits, in network byte order.
TEST(OscSender, FloatsKeepTheirExactBits) {
    struct Case {
        const char* address;
        std::uint32_t bits;
        // size is the expected datagram length: 7-character addresses such as "/eth/bw" give 16,
        // 9-character ones give 20 and 12-character ones give 24.
        std::size_t size;
    };
    const Case cases[] = {
        {"/can/latency", 0x3f800000, 24},  // 1.0
        {"/eth/bw", 0xc0500000, 16},       // -3.25
        {"/pci/latency", 0x7fc00000, 24},  // quiet NaN
        {"/c2e/latency", 0x7fc12345, 24},  // NaN with a payload
        {"/e2c/bw", 0xffc00001, 16},       // negative NaN with a payload
        {"/r51/load", 0x7f800000, 20},     // +inf
        {"/r52/load", 0xff800000, 20},     // -inf
        {"/can/bw", 0x80000000, 16},       // -0.0
        {"/pci/bw", 0x00000001, 16},       // smallest subnormal
        {"/e2c/latency", 0x7f7fffff, 24},  // largest finite
    };
    UdpTestReceiver receiver;
    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("localhost", receiver.port()));

    for (const Case& c : cases) {
        // bit_cast builds each float from its exact pattern, so NaN payloads and sign bits reach
        // the sender without passing through any arithmetic.
        sendFloat(sender, c.address, std::bit_cast<float>(c.bits));
    }
    // All ten are sent before any is read, so the receiver must queue them and hand them back in
    // order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<Datagram> datagram = receiver.receive();
        ASSERT_TRUE(datagram);
        EXPECT_EQ(datagram->size(), c.size);
        EXPECT_EQ(*datagram, floatDatagram(c.address, c.bits));
    }
}

TEST(OscSender, BundleWrapsTheMessageWithAnImmediateTimeTag) {
    UdpTestReceiver receiver;
    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("localhost", receiver.port()));

    ofxOscMessage message;
    message.setAddress("/a72/load");
    message.addFloatArg(42.5f);
    // The one-argument call sends a bundle, unlike sendFloat.
    sender.sendMessage(message);

    Datagram expected = paddedString("#bundle");
    // After the 8-byte "#bundle" string come an 8-byte time tag holding 1 and a 4-byte size of 20,
    // the length of the inner message; the whole bundle is 8 + 8 + 4 + 20 = 40 bytes.
    expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 20});
    const Datagram inner = floatDatagram("/a72/load", 0x422a0000);
    expected.insert(expected.end(), inner.begin(), inner.end());
    EXPECT_EQ(receiver.receive(), expected);
}

// Messages longer than any that the program sends still encode in full.
TEST(OscSender, LongMessagesAreEncodedWhole) {
    UdpTestReceiver receiver;
    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("localhost", receiver.port()));

    // "/" plus 4000 characters is 4001 bytes, which pads to 4004.
    const std::string address = "/" + std::string(4000, 'x');
    ofxOscMessage message;
    message.setAddress(address);
    std::string tags;
    for (int i = 0; i < 300; ++i) {
        message.addFloatArg(float(i));
        message.addBoolArg(i % 2 == 0);
        // Each pair adds an f tag and a T or F tag, 600 tags in all; only the floats add argument
        // bytes.
        tags += i % 2 == 0 ? "fT" : "fF";
    }
    for (bool bundle : {false, true}) {
        SCOPED_TRACE(bundle);
        CaptureStderr();
        sender.sendMessage(message, bundle);
        // No error line may appear for either form at this size.
        EXPECT_EQ(GetCapturedStderr(), "");
        const std::optional<Datagram> datagram = receiver.receive();
        ASSERT_TRUE(datagram);
        // 4004 for the address, 604 for "," and the 600 tags, and 1200 for the floats give 5808;
        // the bundle adds its 20 bytes of header and size, giving 5828.
        const std::size_t messageSize = paddedString(address).size() + paddedString("," + tags).size() + 300 * 4;
        EXPECT_EQ(datagram->size(), messageSize + (bundle ? 20 : 0));
    }
}

TEST(OscSender, ClearEmptiesTheMessage) {
    ofxOscMessage message;
    message.setAddress("/a72/load");
    message.addFloatArg(1.0f);
    message.addBoolArg(true);
    // After clear the message has no address and no arguments, and it can be filled again.
    message.clear();
    EXPECT_EQ(message.getAddress(), "");
    EXPECT_TRUE(message.getArguments().empty());

    message.setAddress("/misc/warn");
    message.addBoolArg(false);
    ASSERT_EQ(message.getArguments().size(), 1u);
    // Arguments compare by value, so the single argument must equal false.
    EXPECT_EQ(message.getArguments()[0], ofxOscMessage::Argument(false));
}

// A failed set-up logs one line, leaves no socket and is never retried: every
// later send logs an error and sends nothing. That holds also when an earlier
// set-up had made a socket: the failed one drops it, so nothing more reaches
// the earlier receiver.
TEST(OscSender, FailedSetUpLogsOnceThenEverySendComplains) {
    struct Case {
        std::string host;
        int port;
        std::string line;
    };
    const Case cases[] = {
        {"", 7720, "[ error ] ofxOscSender: couldn't create sender to empty host\n"},
        {"no-such-host.invalid", 7720, "[ error ] ofxOscSender: bad host? no-such-host.invalid\n"},
        {"0.0.0.0", 7720, "[ error ] ofxOscSender: bad host? 0.0.0.0\n"},
        {"localhost", 70000,
         "[ error ] ofxOscSender: couldn't create sender to localhost on port 70000: unable to connect udp socket\n"},
        {"localhost", -1,
         "[ error ] ofxOscSender: couldn't create sender to localhost on port -1: unable to connect udp socket\n"},
    };
    for (const Case& c : cases) {
        // Each case runs on a fresh sender and again after a working set-up, which checks that the
        // failure also drops an existing socket.
        for (bool afterASuccessfulSetUp : {false, true}) {
            SCOPED_TRACE(c.host + ":" + std::to_string(c.port) + (afterASuccessfulSetUp ? " after a success" : ""));
            UdpTestReceiver earlier;
            ofxOscSender sender;
            if (afterASuccessfulSetUp) {
                // earlier gives the first set-up a real peer whose socket can later be looked for.
                ASSERT_TRUE(sender.setup("localhost", earlier.port()));
            }
            CaptureStderr();
            EXPECT_FALSE(sender.setup(c.host, c.port));
            EXPECT_EQ(GetCapturedStderr(), c.line);
            EXPECT_FALSE(sender.hasSocket());
            // The settings keep the failed host and port even though no socket exists.
            EXPECT_EQ(sender.getSettings().host, c.host);
            EXPECT_EQ(sender.getSettings().port, c.port);

            CaptureStderr();
            sendFloat(sender, "/a72/load", 42.5f);
            sendBool(sender, "/misc/warn", true);
            // One line for each send, the float and the boolean alike.
            EXPECT_EQ(GetCapturedStderr(), emptySocketLine + emptySocketLine);
            EXPECT_FALSE(sender.hasSocket());
            // Loopback delivery is synchronous: a datagram sent would be queued by now.
            EXPECT_FALSE(earlier.receive(std::chrono::milliseconds(0))) << "sent through the earlier socket";
            // Looks for any descriptor still connected to the earlier receiver's port.
            EXPECT_EQ(findConnectedUdpSocket(earlier.port()), -1) << "the earlier socket is still open";
        }
    }
}

TEST(OscSender, ASecondSetUpReplacesTheSocket) {
    UdpTestReceiver first;
    UdpTestReceiver second;
    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("127.0.0.1", first.port()));
    sendFloat(sender, "/a72/load", 1.0f);
    // This setup must close the first socket and open a second one; the 1.0 sent before it goes
    // only to first.
    ASSERT_TRUE(sender.setup("127.0.0.1", second.port()));
    sendFloat(sender, "/a72/load", 2.0f);

    EXPECT_EQ(first.receive(), floatDatagram("/a72/load", 0x3f800000));
    EXPECT_EQ(second.receive(), floatDatagram("/a72/load", 0x40000000));
    // Loopback delivery is synchronous: had the old socket sent it, it would be queued by now.
    EXPECT_FALSE(first.receive(std::chrono::milliseconds(0)));
    // No descriptor may remain connected to the first port after the switch.
    EXPECT_EQ(findConnectedUdpSocket(first.port()), -1) << "the first socket was not closed";
}

TEST(OscSender, SocketIsBlockingCloseOnExecIpv4UdpWithBroadcastAndSixtyFourKilobyteBuffers) {
    UdpTestReceiver receiver;
    {
        ofxOscSender sender;
        ASSERT_TRUE(sender.setup("localhost", receiver.port()));
        // Finds the sender's socket by its connected peer, since the sender exposes no descriptor.
        const int fd = findConnectedUdpSocket(receiver.port());
        ASSERT_NE(fd, -1);

        EXPECT_EQ(intOption(fd, SO_DOMAIN), AF_INET);
        EXPECT_EQ(intOption(fd, SO_BROADCAST), 1);
        // Linux reports twice the size asked for, capped by the system maximum.
        EXPECT_EQ(intOption(fd, SO_SNDBUF), 2 * std::min(65535, readProcNumber("/proc/sys/net/core/wmem_max")));
        // With a system maximum of 212992, for instance, both expect 2 × 65535 = 131070.
        EXPECT_EQ(intOption(fd, SO_RCVBUF), 2 * std::min(65535, readProcNumber("/proc/sys/net/core/rmem_max")));
        // The descriptor must be in blocking mode and close on exec.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    // Leaving the block destroys the sender, which must close its socket.
    EXPECT_EQ(findConnectedUdpSocket(receiver.port()), -1) << "the socket outlived its sender";
}

// With nobody on the port, sends fail quietly; once a receiver is bound the
// following datagrams reach it.
TEST(OscSender, SendsToAnAbsentReceiverAreSilent) {
    // The probe binds a free port and releases it at the end of the block, leaving a port with no
    // listener.
    int port = 0;
    {
        UdpTestReceiver probe;
        port = probe.port();
    }
    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("localhost", port));

    CaptureStderr();
    // Twenty sends to the port with no listener; the test requires that none of them writes to
    // stderr.
    for (int i = 0; i < 20; ++i) {
        sendFloat(sender, "/a72/load", float(i));
    }
    EXPECT_EQ(GetCapturedStderr(), "");

    // Binding the same port makes the following sends deliverable.
    UdpTestReceiver receiver(port);
    CaptureStderr();
    std::optional<Datagram> datagram;
    // The loop ends at the first datagram, after at most 100 tries of up to 100 ms each; that
    // datagram must be a 42.5 one, since sends before the bind had no receiver to queue them.
    for (int attempt = 0; attempt < 100 && !datagram; ++attempt) {
        sendFloat(sender, "/a72/load", 42.5f);
        datagram = receiver.receive(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(datagram, floatDatagram("/a72/load", 0x422a0000));
}

// liblo, through its Python binding, decodes what we send.
TEST(OscSender, LibloDecodesTheDatagrams) {
    // The script prints its port first, then collects up to four messages for at most 30 seconds
    // and prints each as path, type tags and argument reprs.
    const char* script = R"PY(
import liblo, sys, time
server = liblo.Server()  # a free port of its choosing
print(server.port, flush=True)
got = []
server.add_method(None, None, lambda path, args, types: got.append((path, types, args)))
deadline = time.monotonic() + 30
while len(got) < 4 and time.monotonic() < deadline:
    server.recv(100)
for path, types, args in got:
    print(path, types, *[repr(a) for a in args])
)PY";
    // The script is wrapped in shell single quotes, so it must hold none itself.
    const std::string command = "/usr/bin/python3 -c '" + std::string(script) + "'";
    FILE* peer = popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[256];
    // Blocks until the script prints its port, so the sends start only after the server is
    // listening.
    ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
    const int port = std::atoi(line);
    ASSERT_GT(port, 0);

    ofxOscSender sender;
    ASSERT_TRUE(sender.setup("localhost", port));
    sendFloat(sender, "/a72/load", 42.5f);
    sendFloat(sender, "/can/latency", -std::numeric_limits<float>::infinity());
    sendBool(sender, "/misc/warn", true);
    sendBool(sender, "/misc/warn", false);

    std::string output;
    // Reading to end of file waits for the script to exit, after four messages or at the deadline.
    while (std::fgets(line, sizeof line, peer)) {
        output += line;
    }
    // pclose returns the script's exit status, which must be 0.
    EXPECT_EQ(pclose(peer), 0);
    // Booleans show their tag in the types column and come back as Python True or False.
    EXPECT_EQ(output,
              "/a72/load f 42.5\n"
              "/can/latency f -inf\n"
              "/misc/warn T True\n"
              "/misc/warn F False\n");
}
