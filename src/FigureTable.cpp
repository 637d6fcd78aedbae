/*
 * The fourteen figure rows and the two visiting orders. The position of each row is its index
 * everywhere: ofApp::setup gives row i to loaders[i], and update and draw use figures[i] and
 * loaders[i] together.
 */
#include "FigureTable.h"

#include "ofApp.h"

// R52 has no label, so only overlayOrder may leave it out. The warning row has no lastValue, so
// update and draw send it through ofApp::warn because of its Bool argument.
const std::array<Figure, figureCount> figures{{
    {"a72-load-config.txt", "/a72/load", OscArgument::Float, "    A72 load: ", &ofApp::a72Load},
    {"r51-load-config.txt", "/r51/load", OscArgument::Float, "\n    R51 load: ", &ofApp::r51Load},
    {"r52-load-config.txt", "/r52/load", OscArgument::Float, nullptr, &ofApp::r52Load},
    {"eth-latency-config.txt", "/eth/latency", OscArgument::Float, "\n    ETH latency: ", &ofApp::ethLatency},
    {"eth-bw-config.txt", "/eth/bw", OscArgument::Float, "\n    ETH BW: ", &ofApp::ethBw},
    {"can-latency-config.txt", "/can/latency", OscArgument::Float, "\n    CAN latency: ", &ofApp::canLatency},
    {"can-bw-config.txt", "/can/bw", OscArgument::Float, "\n    CAN BW: ", &ofApp::canBw},
    {"e2c-latency-config.txt", "/e2c/latency", OscArgument::Float, "\n    ETH2CAN latency: ", &ofApp::e2cLatency},
    {"e2c-bw-config.txt", "/e2c/bw", OscArgument::Float, "\n    ETH2CAN BW: ", &ofApp::e2cBw},
    {"c2e-latency-config.txt", "/c2e/latency", OscArgument::Float, "\n    CAN2ETH latency: ", &ofApp::c2eLatency},
    {"c2e-bw-config.txt", "/c2e/bw", OscArgument::Float, "\n    CAN2ETH BW: ", &ofApp::c2eBw},
    {"pci-latency-config.txt", "/pci/latency", OscArgument::Float, "\n    PCI latency: ", &ofApp::pciLatency},
    {"pci-bw-config.txt", "/pci/bw", OscArgument::Float, "\n    PCI BW: ", &ofApp::pciBw},
    {"warning-config.txt", "/misc/warn", OscArgument::Bool, "\n    Warn: ", nullptr},
}};

// Each index from 0 to 13 appears once. For example, entry 5 (/can/latency) is sent fourth, right
// after /r52/load.
const std::array<std::size_t, figureCount> sendingOrder{0, 1, 2, 5, 6, 11, 12, 3, 4, 9, 10, 7, 8, 13};

// This is sendingOrder with index 2 (R52) removed, so it has figureCount - 1 entries. Every index
// listed here must have a non-null overlayLabel, because draw appends the label.
const std::array<std::size_t, figureCount - 1> overlayOrder{0, 1, 5, 6, 11, 12, 3, 4, 9, 10, 7, 8, 13};
