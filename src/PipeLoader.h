#pragma once
// The reader of one figure: learns its pipe from a one-line config file and,
// on its own thread, publishes the number at the start of each read.
#include <string>

#include "ofThread.h"

class PipeLoader : public ofThread {
public:
    PipeLoader() = default;
    // Stops the thread, waits for its current pass to end, closes the pipe.
    ~PipeLoader();

    // One attempt: read the pipe's path from configFile (a name in the data
    // directory) and open the pipe read-only without blocking (never as a
    // controlling terminal, closed on exec). After a failed open it pauses a
    // second. The outcome shows in pipeOpen and pipeFd.
    void setup(std::string configFile);

    bool pipeOpen = false;   // set by a successful open, never cleared
    bool newValue = false;   // guarded by lock(): raised at every read, lowered by the taker
    std::string configPath;  // the config file name last given to setup
    std::string pipePath;    // the first word of the config file as last read
    float value = 0.0f;      // guarded by lock(): the number last published
    int pipeFd = 0;          // -1 after a failed open, 0 before any

protected:
    void threadedFunction() override;

private:
    enum class Attempt { ConfigUnusable, PipeNotOpened, PipeOpened };
    Attempt attempt(std::string configFile);
};
