#pragma once
// The arguments that the loop hands to an application's callbacks.
#include <string>
#include <vector>

struct ofEventArgs {};

struct ofResizeEventArgs : ofEventArgs {
    int width = 0;
    int height = 0;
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
