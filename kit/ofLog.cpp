#include "ofLog.h"

#include <stdio_ext.h>

#include <cstdio>

namespace {

const char* levelName(ofLogLevel level) {
    switch (level) {
    case OF_LOG_VERBOSE: return "verbose";
    case OF_LOG_NOTICE: return "notice ";
    case OF_LOG_WARNING: return "warning";
    case OF_LOG_ERROR: return " error ";
    case OF_LOG_FATAL_ERROR: return " fatal ";
    case OF_LOG_SILENT: break;
    }
    return "silent ";
}

constexpr ofLogLevel lowestLevelShown = OF_LOG_NOTICE;

}  // namespace

ofLog::ofLog() : ofLog(OF_LOG_NOTICE, "") {}

ofLog::ofLog(ofLogLevel level, const std::string& module) : level(level), module(module) {}

ofLog::~ofLog() {
    if (level < lowestLevelShown || level == OF_LOG_SILENT) {
        return;
    }
    std::string line = "[";
    line += levelName(level);
    line += "] ";
    if (!module.empty()) {
        line += module;
        line += ": ";
    }
    line += message.str();
    line += '\n';
    // One write per line, so that lines of several threads never mix.
    // The stream stays locked from the write to the purge: __fpurge takes no
    // lock of its own, and other threads log meanwhile.
    std::FILE* stream = level >= OF_LOG_ERROR ? stderr : stdout;
    flockfile(stream);
    std::fwrite(line.data(), 1, line.size(), stream);
    if (std::fflush(stream) != 0) {
        // A console that cannot take the line (its reader gone) loses it:
        // nothing stays buffered for a retry, and the next line starts afresh.
        __fpurge(stream);
        std::clearerr(stream);
    }
    funlockfile(stream);
}
