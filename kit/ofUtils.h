#pragma once
// Small utilities: sleeping and number-to-text.
#include <locale>
#include <sstream>
#include <string>

// One relative sleep on the monotonic clock. A handled signal ends it early;
// it is not resumed. errno is left as it was.
void ofSleepMillis(int millis);

// Writes the value through a default string stream: "%g" with precision 6
// for floats, 1 and 0 for booleans, always with a full stop as decimal mark.
template <class T>
std::string ofToString(const T& value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}
