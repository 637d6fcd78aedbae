#pragma once
// The fourteen figures as the tests expect them, written out here rather than
// read from the program's table, so that a wrong row in the program cannot
// agree with itself: config file, OSC address, argument, overlay label, and
// the sending and overlay orders as table indices.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace expected {

struct FigureRow {
    const char* configFile;
    const char* oscAddress;
    bool boolArgument;         // the warning's message carries T or F, the others a float
    const char* overlayLabel;  // nullptr: R52, sent but never drawn
};

inline constexpr std::size_t figureCount = 14;

// Table order: the readers' order.
inline constexpr FigureRow figureRows[figureCount] = {
    {"a72-load-config.txt", "/a72/load", false, "    A72 load: "},
    {"r51-load-config.txt", "/r51/load", false, "\n    R51 load: "},
    {"r52-load-config.txt", "/r52/load", false, nullptr},
    {"eth-latency-config.txt", "/eth/latency", false, "\n    ETH latency: "},
    {"eth-bw-config.txt", "/eth/bw", false, "\n    ETH BW: "},
    {"can-latency-config.txt", "/can/latency", false, "\n    CAN latency: "},
    {"can-bw-config.txt", "/can/bw", false, "\n    CAN BW: "},
    {"e2c-latency-config.txt", "/e2c/latency", false, "\n    ETH2CAN latency: "},
    {"e2c-bw-config.txt", "/e2c/bw", false, "\n    ETH2CAN BW: "},
    {"c2e-latency-config.txt", "/c2e/latency", false, "\n    CAN2ETH latency: "},
    {"c2e-bw-config.txt", "/c2e/bw", false, "\n    CAN2ETH BW: "},
    {"pci-latency-config.txt", "/pci/latency", false, "\n    PCI latency: "},
    {"pci-bw-config.txt", "/pci/bw", false, "\n    PCI BW: "},
    {"warning-config.txt", "/misc/warn", true, "\n    Warn: "},
};

inline constexpr std::array<std::size_t, figureCount> sendingOrder{0, 1, 2, 5, 6, 11, 12, 3, 4, 9, 10, 7, 8, 13};
// The overlay's thirteen lines: the sending order without R52.
inline constexpr std::array<std::size_t, figureCount - 1> overlayOrder{0, 1, 5, 6, 11, 12, 3, 4, 9, 10, 7, 8, 13};
inline constexpr std::size_t warningRow = 13;

inline const std::string destinationLine = "Sending data as OSC messages to GUI host: localhost:7720";

// The overlay's figure block with these value texts, one per line in overlay
// order (fewer values: only the first lines).
inline std::string figureBlock(const std::vector<std::string>& values) {
    std::string block;
    for (std::size_t line = 0; line < values.size() && line < overlayOrder.size(); ++line) {
        block += figureRows[overlayOrder[line]].overlayLabel + values[line];
    }
    return block;
}

}  // namespace expected
