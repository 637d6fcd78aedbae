#pragma once
// Files of the data directory.
#include <filesystem>
#include <fstream>
#include <string>

// The data directory is "data/" beside the running executable (links to the
// executable resolved), whatever the working directory. Absolute names are
// returned unchanged, relative ones are placed in the data directory.
std::string ofToDataPath(const std::filesystem::path& path, bool absolute = false);

// A file of the data directory, readable as a standard stream. The stream is
// opened only when the resolved path is a regular file. Failures to examine
// the path (other than its absence) throw std::filesystem::filesystem_error.
class ofFile : public std::fstream {
public:
    enum Mode { ReadOnly };

    ofFile(const std::filesystem::path& path, Mode mode = ReadOnly, bool binary = true);

    // Something exists at the resolved path (links followed).
    bool exists() const;
    // The permission bits grant reading to the effective user's class:
    // owner, else group, else others. No superuser or supplementary groups.
    bool canRead() const;
    std::string path() const;

private:
    std::filesystem::path resolved;
};
