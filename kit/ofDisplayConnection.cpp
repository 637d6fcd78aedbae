#include "ofDisplayConnection.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace {

ofDisplayLostHandler lostHandler = nullptr;

int onIOError(Display* display) {
    lostHandler(DisplayString(display));
    // The handler ends the process; returning would hand it back to Xlib.
    std::abort();
}

}  // namespace

void ofOnDisplayLost(ofDisplayLostHandler lost) {
    lostHandler = lost;
    XSetIOErrorHandler(onIOError);
}
