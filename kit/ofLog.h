#pragma once
// Logging: one statement, one line on the console.
#include <sstream>
#include <string>

enum ofLogLevel {
    OF_LOG_VERBOSE,
    OF_LOG_NOTICE,
    OF_LOG_WARNING,
    OF_LOG_ERROR,
    OF_LOG_FATAL_ERROR,
    OF_LOG_SILENT
};

// A log statement: pieces are inserted with << and joined with nothing; the
// line is written when the statement ends. Lines below the notice level are
// dropped. Notice and warning lines go to standard output, error and fatal
// lines to standard error, each as "[<level>] <module>: <message>". A line
// that the console cannot take (its reader gone) is dropped, not retried.
class ofLog {
public:
    ofLog();                                            // notice, no module
    ofLog(ofLogLevel level, const std::string& module);
    ~ofLog();

    ofLog(const ofLog&) = delete;
    ofLog& operator=(const ofLog&) = delete;

    template <class T>
    ofLog& operator<<(const T& piece) {
        message << piece;
        return *this;
    }

private:
    ofLogLevel level;
    std::string module;
    std::ostringstream message;
};

struct ofLogVerbose : ofLog {
    explicit ofLogVerbose(const std::string& module = "") : ofLog(OF_LOG_VERBOSE, module) {}
};
struct ofLogWarning : ofLog {
    explicit ofLogWarning(const std::string& module = "") : ofLog(OF_LOG_WARNING, module) {}
};
struct ofLogError : ofLog {
    explicit ofLogError(const std::string& module = "") : ofLog(OF_LOG_ERROR, module) {}
};
struct ofLogFatalError : ofLog {
    explicit ofLogFatalError(const std::string& module = "") : ofLog(OF_LOG_FATAL_ERROR, module) {}
};
