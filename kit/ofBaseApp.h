/*
 * Declares ofBaseApp, whose event-argument callbacks each unpack their arguments and forward to a
 * plain overload that an application overrides, so either form can be overridden. The move, drag,
 * press and release forms also record the pointer in mouseX and mouseY before forwarding; scroll,
 * enter and exit do not. The sound interfaces and touch callbacks are empty defaults.
 */
#pragma once
// The application base class: the loop calls these callbacks on the main
// thread. Every default does nothing.
#include "ofEvents.h"

class ofSoundBuffer;

// This kit opens no sound stream; the interfaces keep the application's shape.
class ofBaseSoundInput {
public:
    virtual ~ofBaseSoundInput() = default;
    virtual void audioIn(ofSoundBuffer&) {}
    virtual void audioIn(float*, int, int, int, unsigned long long) {}
    virtual void audioIn(float*, int, int) {}
    virtual void audioReceived(float*, int, int) {}
};

class ofBaseSoundOutput {
public:
    virtual ~ofBaseSoundOutput() = default;
    virtual void audioOut(ofSoundBuffer&) {}
    virtual void audioOut(float*, int, int, int, unsigned long long) {}
    virtual void audioOut(float*, int, int) {}
    virtual void audioRequested(float*, int, int) {}
};

// Each sound base has a virtual destructor, so deleting an application through either base pointer
// is well defined.
class ofBaseApp : public ofBaseSoundInput, public ofBaseSoundOutput {
public:
    ofBaseApp() = default;
    ~ofBaseApp() override = default;

    // These share names with the argument forms below: overriding one name in a derived class
    // hides the others of that name there unless a using-declaration brings them back.
    virtual void setup() {}
    virtual void update() {}
    virtual void draw() {}
    virtual void exit() {}

    virtual void windowResized(int, int) {}
    virtual void keyPressed(int) {}
    virtual void keyReleased(int) {}
    virtual void mouseMoved(int, int) {}
    virtual void mouseDragged(int, int, int) {}
    virtual void mousePressed(int, int, int) {}
    virtual void mouseReleased(int, int, int) {}
    virtual void mouseScrolled(int, int, float, float) {}
    virtual void mouseEntered(int, int) {}
    virtual void mouseExited(int, int) {}
    virtual void dragEvent(ofDragInfo) {}
    virtual void gotMessage(ofMessage) {}

    // The forms the loop calls; each forwards to the plain callback above.
    virtual void setup(ofEventArgs&) { setup(); }
    virtual void update(ofEventArgs&) { update(); }
    virtual void draw(ofEventArgs&) { draw(); }
    virtual void exit(ofEventArgs&) { exit(); }
    virtual void windowResized(ofResizeEventArgs& resize) { windowResized(resize.width, resize.height); }
    virtual void keyPressed(ofKeyEventArgs& key) { keyPressed(key.key); }
    virtual void keyReleased(ofKeyEventArgs& key) { keyReleased(key.key); }
    virtual void mouseMoved(ofMouseEventArgs& mouse) {
        storePointer(mouse);
        // Passes the stored, truncated coordinates, so a cursor at x 12.9 arrives as 12.
        mouseMoved(mouseX, mouseY);
    }
    virtual void mouseDragged(ofMouseEventArgs& mouse) {
        storePointer(mouse);
        mouseDragged(mouseX, mouseY, mouse.button);
    }
    virtual void mousePressed(ofMouseEventArgs& mouse) {
        storePointer(mouse);
        mousePressed(mouseX, mouseY, mouse.button);
    }
    virtual void mouseReleased(ofMouseEventArgs& mouse) {
        storePointer(mouse);
        mouseReleased(mouseX, mouseY, mouse.button);
    }
    virtual void mouseScrolled(ofMouseEventArgs& mouse) {
        // Reads the event's coordinates directly and leaves mouseX and mouseY as they were.
        mouseScrolled(int(mouse.x), int(mouse.y), mouse.scrollX, mouse.scrollY);
    }
    virtual void mouseEntered(ofMouseEventArgs& mouse) { mouseEntered(int(mouse.x), int(mouse.y)); }
    virtual void mouseExited(ofMouseEventArgs& mouse) { mouseExited(int(mouse.x), int(mouse.y)); }
    // dragEvent takes its argument by value, so the file list is copied on each drop.
    virtual void dragged(ofDragInfo& drag) { dragEvent(drag); }
    virtual void messageReceived(ofMessage& message) { gotMessage(message); }

    // No touch input on this kit; kept for the application's shape.
    virtual void touchDown(int, int, int) {}
    virtual void touchMoved(int, int, int) {}
    virtual void touchUp(int, int, int) {}
    virtual void touchDoubleTap(int, int, int) {}
    virtual void touchCancelled(int, int, int) {}
    virtual void touchDown(ofTouchEventArgs&) {}
    virtual void touchMoved(ofTouchEventArgs&) {}
    virtual void touchUp(ofTouchEventArgs&) {}
    virtual void touchDoubleTap(ofTouchEventArgs&) {}
    virtual void touchCancelled(ofTouchEventArgs&) {}

    // Last pointer position from a move, drag, press or release, truncated toward zero; 0 until
    // the first such event.
    int mouseX = 0;
    int mouseY = 0;

private:
    void storePointer(const ofMouseEventArgs& mouse) {
        mouseX = int(mouse.x);
        mouseY = int(mouse.y);
    }
};
