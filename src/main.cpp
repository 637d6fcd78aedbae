#include "ofApp.h"
#include "ofAppRunner.h"

int main() {
    // The window comes first: the loop pairs the application with it.
    ofSetupOpenGL(1024, 768, OF_WINDOW);
    // Value-initialised: every last value starts at zero.
    ofRunApp(new ofApp());
    return 0;
}
