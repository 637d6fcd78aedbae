#pragma once
// A UDP socket bound to 127.0.0.1 on an ephemeral port, for tests that check
// what a sender puts on the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

using Datagram = std::vector<std::uint8_t>;

class UdpTestReceiver {
public:
    // port 0 picks a free port.
    explicit UdpTestReceiver(int port = 0) {
        descriptor = socket(AF_INET, SOCK_DGRAM, 0);
        if (descriptor == -1) {
            throw std::runtime_error("socket");
        }
        const int on = 1;
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Room for many frames, so that nothing is dropped while a test looks away.
        const int buffer = 4 << 20;
        setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(descriptor);
            throw std::runtime_error("bind");
        }
        socklen_t length = sizeof address;
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        boundPort = ntohs(address.sin_port);
    }
    ~UdpTestReceiver() { close(descriptor); }

    UdpTestReceiver(const UdpTestReceiver&) = delete;
    UdpTestReceiver& operator=(const UdpTestReceiver&) = delete;

    int port() const { return boundPort; }
    int fd() const { return descriptor; }

    // The next datagram, or nothing once timeout has passed without one.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        pollfd ready{descriptor, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        Datagram datagram(65536);
        const ssize_t size = recv(descriptor, datagram.data(), datagram.size(), 0);
        if (size < 0) {
            return std::nullopt;
        }
        datagram.resize(static_cast<std::size_t>(size));
        return datagram;
    }

    // Everything already queued; returns how many datagrams were dropped.
    int drain() {
        int count = 0;
        while (receive(std::chrono::milliseconds(0))) {
            ++count;
        }
        return count;
    }

private:
    int descriptor = -1;
    int boundPort = 0;
};
