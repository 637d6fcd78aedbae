#include "ofxOscSender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <variant>

#include <oscpack/osc/OscOutboundPacketStream.h>

#include "ofLog.h"

namespace {

constexpr int defaultUdpBufferSize = 65535;

// Shared by every sender of the process: 0 until the first set-up.
std::atomic<int> udpBufferSize{0};

// gethostbyname answers in storage shared by the whole process.
std::mutex hostLookupMutex;

// The first IPv4 address of host, or nothing when the lookup fails.
std::optional<in_addr> lookUpIpv4(const std::string& host) {
    std::lock_guard<std::mutex> guard(hostLookupMutex);
    const hostent* entry = gethostbyname(host.c_str());
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != sizeof(in_addr) ||
        entry->h_addr_list[0] == nullptr) {
        return std::nullopt;
    }
    in_addr address{};
    std::memcpy(&address, entry->h_addr_list[0], sizeof address);
    return address;
}

std::size_t paddedTo4(std::size_t size) {
    return (size + 3) & ~std::size_t(3);
}

// Bytes that oscpack needs to encode message, with room to spare, so that
// encoding never runs out of buffer.
std::size_t encodingRoom(const ofxOscMessage& message, bool wrapInBundle) {
    const auto& arguments = message.getArguments();
    std::size_t size = paddedTo4(std::strlen(message.getAddress().c_str()) + 1);
    size += paddedTo4(arguments.size() + 2);
    size += 4 * arguments.size();
    if (wrapInBundle) {
        size += 16 + 4;  // "#bundle", the time tag and the element size
    }
    return size + 64;
}

void encode(osc::OutboundPacketStream& stream, const ofxOscMessage& message, bool wrapInBundle) {
    if (wrapInBundle) {
        stream << osc::BeginBundleImmediate;
    }
    stream << osc::BeginMessage(message.getAddress().c_str());
    for (const auto& argument : message.getArguments()) {
        std::visit([&stream](auto value) { stream << value; }, argument);
    }
    stream << osc::EndMessage;
    if (wrapInBundle) {
        stream << osc::EndBundle;
    }
}

}  // namespace

// A connected IPv4 UDP socket, closed when dropped.
class ofxOscSender::Socket {
public:
    explicit Socket(int descriptor) : descriptor(descriptor) {}
    ~Socket() { close(descriptor); }

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // One datagram. A refused or lost send is not reported: the next frame
    // sends fresh figures anyway.
    void send(const char* data, std::size_t size) { (void)::send(descriptor, data, size, 0); }

private:
    int descriptor;
};

ofxOscSender::ofxOscSender() = default;

ofxOscSender::~ofxOscSender() = default;

bool ofxOscSender::hasSocket() const {
    return socket != nullptr;
}

bool ofxOscSender::setup(const std::string& host, int port) {
    settings.host = host;
    settings.port = port;
    int unset = 0;
    udpBufferSize.compare_exchange_strong(unset, defaultUdpBufferSize);
    socket.reset();

    if (host.empty()) {
        ofLogError("ofxOscSender") << "couldn't create sender to empty host";
        return false;
    }
    const std::optional<in_addr> address = lookUpIpv4(host);
    if (!address || address->s_addr == htonl(INADDR_ANY)) {
        ofLogError("ofxOscSender") << "bad host? " << host;
        return false;
    }

    std::string reason;
    // Close-on-exec from the start: no program started by another thread
    // meanwhile inherits it.
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1) {
        reason = "unable to create udp socket";
    } else {
        auto made = std::make_unique<Socket>(descriptor);
        const int bufferSize = udpBufferSize;
        const int broadcast = settings.broadcast ? 1 : 0;
        (void)setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
        (void)setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
        (void)setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);

        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr = *address;
        destination.sin_port = htons(static_cast<std::uint16_t>(port));
        // A port outside 0..65535 would wrap round to some other port.
        const bool portValid = port >= 0 && port <= 65535;
        if (portValid &&
            connect(descriptor, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0) {
            socket = std::move(made);
            return true;
        }
        reason = "unable to connect udp socket";
    }

    // The reason sits mid-line in the log, so it must not end one.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
    }
    ofLogError("ofxOscSender") << "couldn't create sender to " << host << " on port " << port << ": " << reason;
    return false;
}

void ofxOscSender::sendMessage(const ofxOscMessage& message, bool wrapInBundle) {
    if (!socket) {
        ofLogError("ofxOscSender") << "trying to send with empty socket";
        return;
    }
    const std::size_t room = encodingRoom(message, wrapInBundle);
    if (packet.size() < room) {
        packet.resize(room);
    }
    osc::OutboundPacketStream stream(packet.data(), packet.size());
    encode(stream, message, wrapInBundle);
    socket->send(stream.Data(), stream.Size());
}
