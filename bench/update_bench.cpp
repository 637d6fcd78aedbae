// One frame's ofApp::update (fourteen locks, encodes and sends) beside a
// baseline of fourteen plain send() calls of the same bytes on a connected
// UDP socket. Both send to a local receiver that a second thread drains.
// At the end the ratio of the two is printed; nothing is asserted.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ofApp.h"

namespace {

// A UDP socket on 127.0.0.1 at a free port, emptied by its own thread.
class DrainedReceiver {
public:
    DrainedReceiver() {
        descriptor = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        boundPort = ntohs(address.sin_port);
        drainer = std::thread([this] { drain(); });
    }
    ~DrainedReceiver() {
        stopping = true;
        drainer.join();
        close(descriptor);
    }

    int port() const { return boundPort; }

    // The next datagram, waited for (used once, before draining matters).
    std::vector<char> take() {
        std::vector<char> datagram(65536);
        const ssize_t size = recv(descriptor, datagram.data(), datagram.size(), 0);
        datagram.resize(size > 0 ? std::size_t(size) : 0);
        return datagram;
    }

    void startDraining() { draining = true; }

private:
    void drain() {
        char buffer[65536];
        while (!stopping) {
            pollfd ready{descriptor, POLLIN, 0};
            if (draining && poll(&ready, 1, 50) == 1) {
                (void)recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
            } else if (!draining) {
                std::this_thread::yield();
            }
        }
    }

    int descriptor = -1;
    int boundPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> draining{false};
    std::thread drainer;
};

struct Setting {
    DrainedReceiver receiver;
    std::unique_ptr<ofApp> app = std::make_unique<ofApp>();
    std::vector<std::vector<char>> frame;  // one frame's fourteen datagrams
    int baselineSocket = -1;

    Setting() {
        app->oscSender.setup("localhost", receiver.port());
        app->update();
        for (int i = 0; i < 14; ++i) {
            frame.push_back(receiver.take());
        }
        receiver.startDraining();

        baselineSocket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        destination.sin_port = htons(static_cast<std::uint16_t>(receiver.port()));
        connect(baselineSocket, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    }
    ~Setting() { close(baselineSocket); }
};

Setting& setting() {
    static Setting shared;
    return shared;
}

void appUpdate(benchmark::State& state) {
    ofApp& app = *setting().app;
    for (auto _ : state) {
        app.update();
    }
    state.SetItemsProcessed(state.iterations() * 14);
}

void plainSends(benchmark::State& state) {
    Setting& shared = setting();
    for (auto _ : state) {
        for (const std::vector<char>& datagram : shared.frame) {
            benchmark::DoNotOptimize(send(shared.baselineSocket, datagram.data(), datagram.size(), 0));
        }
    }
    state.SetItemsProcessed(state.iterations() * 14);
}

// The console report, plus the best time per iteration of each benchmark
// over its repetitions, kept for the ratio: on a busy machine the best run is
// the one least disturbed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                const std::string& name = run.run_name.function_name;
                const double time = run.GetAdjustedRealTime();
                if (!best.count(name) || time < best[name]) {
                    best[name] = time;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

}  // namespace

BENCHMARK(plainSends)->Repetitions(5);
BENCHMARK(appUpdate)->Repetitions(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.best.count("appUpdate") && reporter.best.count("plainSends")) {
        std::printf("best of each: update %.0f ns, plain sends %.0f ns, ratio %.3f\n",
                    reporter.best["appUpdate"], reporter.best["plainSends"],
                    reporter.best["appUpdate"] / reporter.best["plainSends"]);
    }
    return 0;
}
