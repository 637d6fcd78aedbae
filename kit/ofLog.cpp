#include "ofLog.h"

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
    // One write per line: the write holds the stream's lock, so lines of
    // several threads never mix. A console that cannot take the line (its
    // reader gone) fails the flush, and the C library drops what it could not
    // write: nothing is retried, and later lines go through once it takes them.
    std::FILE* stream = level >= OF_LOG_ERROR ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}
