#pragma once
// An OSC message: one address and its typed arguments.
#include <string>
#include <variant>
#include <vector>

class ofxOscMessage {
public:
    using Argument = std::variant<float, bool>;

    void setAddress(const std::string& address);
    void addFloatArg(float argument);
    void addBoolArg(bool argument);
    // Empties the address and drops the arguments.
    void clear();

    const std::string& getAddress() const { return address; }
    const std::vector<Argument>& getArguments() const { return arguments; }

private:
    std::string address;
    std::vector<Argument> arguments;
};
