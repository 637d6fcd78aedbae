#include "ofFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const fs::path& dataDirectory() {
    // Set up once, on first use, from whichever thread gets here first. Never
    // destroyed: after exit() reader threads still use it while the kit's
    // at-exit handler stops them, and a static destroyed at exit would go
    // first, since it is made after that handler was registered.
    static const fs::path& directory = *new fs::path(fs::read_symlink("/proc/self/exe").parent_path() / "data");
    return directory;
}

}  // namespace

std::string ofToDataPath(const fs::path& path, bool) {
    if (path.is_absolute()) {
        return path.string();
    }
    return (dataDirectory() / path).string();
}

ofFile::ofFile(const fs::path& path, Mode, bool binary) : resolved(ofToDataPath(path)) {
    if (fs::is_regular_file(resolved)) {
        open(resolved, binary ? std::ios::in | std::ios::binary : std::ios::in);
    }
}

bool ofFile::exists() const {
    return fs::exists(resolved);
}

bool ofFile::canRead() const {
    struct stat status {};
    if (::stat(resolved.c_str(), &status) != 0) {
        throw fs::filesystem_error("cannot examine file", resolved,
                                   std::error_code(errno, std::generic_category()));
    }
    if (status.st_uid == geteuid()) {
        return status.st_mode & S_IRUSR;
    }
    if (status.st_gid == getegid()) {
        return status.st_mode & S_IRGRP;
    }
    return status.st_mode & S_IROTH;
}

std::string ofFile::path() const {
    return resolved.string();
}
