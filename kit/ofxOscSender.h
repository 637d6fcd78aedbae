#pragma once
// Sends OSC messages, one UDP datagram each, to one host and port.
#include <memory>
#include <string>
#include <vector>

#include "ofxOscMessage.h"

struct ofxOscSenderSettings {
    std::string host = "localhost";
    int port = 0;
    bool broadcast = true;
};

class ofxOscSender {
public:
    ofxOscSender();
    ~ofxOscSender();

    ofxOscSender(const ofxOscSender&) = delete;
    ofxOscSender& operator=(const ofxOscSender&) = delete;

    // Resolves host (IPv4) and makes a UDP socket connected to host:port.
    // On failure it logs why, keeps no socket and returns false.
    bool setup(const std::string& host, int port);

    // Sends message as one bare OSC message (or in a bundle). Without a
    // socket it logs an error and sends nothing.
    void sendMessage(const ofxOscMessage& message, bool wrapInBundle = true);

    const ofxOscSenderSettings& getSettings() const { return settings; }
    bool hasSocket() const;

private:
    class Socket;
    ofxOscSenderSettings settings;
    std::unique_ptr<Socket> socket;
    std::vector<char> packet;  // encoding room, kept from send to send
};
