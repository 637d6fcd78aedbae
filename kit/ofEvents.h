#pragma once
// The arguments that the loop hands to an application's callbacks.
#include <string>
#include <vector>

struct ofEventArgs {};

struct ofResizeEventArgs : ofEventArgs {
    int width = 0;
    int height = 0;
};

// Key codes: printable keys give their character (letters in lower case
// unless Shift is held); these keys give their ASCII control code; every
// other key gives OF_KEY_SPECIAL plus the window system's own key number.
enum ofKey {
    OF_KEY_BACKSPACE = 8,
    OF_KEY_TAB = 9,
    OF_KEY_RETURN = 13,
    OF_KEY_ESC = 27,
    OF_KEY_DEL = 127,
    OF_KEY_SPECIAL = 0xe000,
};

struct ofKeyEventArgs : ofEventArgs {
    int key = 0;
};

struct ofMouseEventArgs : ofEventArgs {
    float x = 0;
    float y = 0;
    int button = 0;
    float scrollX = 0;
    float scrollY = 0;
};

struct ofTouchEventArgs : ofEventArgs {
    int id = 0;
    float x = 0;
    float y = 0;
};

struct ofDragInfo {
    std::vector<std::string> files;
    float x = 0;
    float y = 0;
};

struct ofMessage {
    std::string message;
};
