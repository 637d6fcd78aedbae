#pragma once
// The fourteen figures that the program relays, and the orders in which it
// visits them. No figure is named anywhere else.
#include <array>
#include <cstddef>

class ofApp;

// Where the GUI host listens.
inline constexpr const char* guiHost = "localhost";
inline constexpr int guiPort = 7720;

enum class OscArgument { Float, Bool };

struct Figure {
    const char* configFile;    // in the data directory; names the figure's pipe
    const char* oscAddress;
    OscArgument argument;
    const char* overlayLabel;  // nullptr: sent, never drawn
    float ofApp::*lastValue;   // nullptr for the Bool figure, whose last value is ofApp::warn
};

inline constexpr std::size_t figureCount = 14;

// Table order: readers are built, set up and started in it.
extern const std::array<Figure, figureCount> figures;
// Table indices in the order update sends the figures.
extern const std::array<std::size_t, figureCount> sendingOrder;
// Table indices in the order the overlay lists them.
extern const std::array<std::size_t, figureCount - 1> overlayOrder;

// The warning is raised exactly when its number is above zero (NaN is not).
inline bool warningRaised(float value) {
    return value > 0.0f;
}
