#pragma once
// What happens when the connection to the X display breaks: the X server
// ended, or the session did. GLFW has no say in that; Xlib calls one I/O error
// handler from whichever call noticed, and if that handler returns, Xlib
// prints a line of its own and ends the process with status 1.
#include <string>

// Called on the thread whose X call found the connection broken (the main
// thread: no other thread makes X calls), with the display's name. It must
// not return: nothing more can be asked of that display.
using ofDisplayLostHandler = void (*)(const std::string& displayName);

// Makes lost the process's X I/O error handler, for every display connection
// opened before or after.
void ofOnDisplayLost(ofDisplayLostHandler lost);
