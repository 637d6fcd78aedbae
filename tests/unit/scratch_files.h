#pragma once
// Scratch space for tests that need real files: a private temporary folder,
// and uniquely named entries in the data directory beside this test
// executable (shared with other test processes, so never wiped wholesale).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace scratch {

namespace fs = std::filesystem;

inline fs::path executableDirectory() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// Writes bytes exactly (binary, truncating).
inline void writeFile(const fs::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        std::abort();
    }
    ::close(fd);
}

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/vorlanthe-test-XXXXXX";
        if (!mkdtemp(name)) {
            std::abort();
        }
        root = name;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return root; }
    fs::path operator/(const std::string& name) const { return root / name; }

    // A new FIFO (mode 0600) at name, folders on the way made; its absolute path.
    std::string fifo(const std::string& name) const {
        fs::path at = root / name;
        fs::create_directories(at.parent_path());
        if (mkfifo(at.c_str(), 0600) != 0) {
            std::abort();
        }
        return at.string();
    }

private:
    fs::path root;
};

// A copy of this test executable at place/bin/copied, readable and runnable
// by anyone, beside a data directory holding probe-config.txt with
// configText; returns the copy's path. For checks run by a child that has
// given up root, where place's folders must be open to it.
inline fs::path copyWithProbeConfig(const TempDir& place, const std::string& configText) {
    fs::path bin = place / "bin";
    fs::create_directories(bin / "data");
    writeFile(bin / "data" / "probe-config.txt", configText);
    fs::copy_file(fs::read_symlink("/proc/self/exe"), bin / "copied");
    fs::permissions(place.path(), fs::perms(0755));
    fs::permissions(bin, fs::perms(0755));
    fs::permissions(bin / "copied", fs::perms(0755));
    return bin / "copied";
}

// Entries of the data directory made by this process; each gets a name that
// no other test process uses, and all are removed at the end.
class DataDirEntries {
public:
    DataDirEntries() : directory(executableDirectory() / "data") { fs::create_directories(directory); }
    ~DataDirEntries() {
        std::error_code ignored;
        for (const fs::path& entry : made) {
            fs::permissions(entry, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
            fs::remove_all(entry, ignored);
        }
        // The directory itself stays: removing it once empty would pull it
        // from under a test process that is about to make an entry there.
    }
    DataDirEntries(const DataDirEntries&) = delete;
    DataDirEntries& operator=(const DataDirEntries&) = delete;

    // A new unique name in the data directory (nothing is created yet); it is
    // removed at the end whatever is made there.
    std::string newName(const std::string& stem) {
        static std::atomic<int> counter{0};
        std::string name = "test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + stem;
        made.push_back(directory / name);
        fs::create_directories(directory);
        return name;
    }
    fs::path pathOf(const std::string& name) const { return directory / name; }
    const fs::path& dataDirectory() const { return directory; }

    // A new regular file holding bytes; returns its name in the data directory.
    std::string file(const std::string& stem, const std::string& bytes) {
        std::string name = newName(stem);
        writeFile(pathOf(name), bytes);
        return name;
    }

private:
    fs::path directory;
    std::vector<fs::path> made;
};

}  // namespace scratch
