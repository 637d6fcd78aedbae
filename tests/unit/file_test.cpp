// ofToDataPath and ofFile: the data directory beside the executable, the
// existence and permission-bit tests, the stream, and errors of examination.
#include "ofFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "child_run.h"
#include "scratch_files.h"

namespace fs = std::filesystem;

namespace {

// Started again as a child (child_run.h): do the task and leave before any
// test runs.
const int childTaskDone = [] {
    // Runs during static initialisation, before gtest gets control, so a child started by
    // child::run does its one task and leaves before any test starts; with no CHILD_TASK it
    // returns 0 and the normal test run goes on.
    const std::string task = child::task();
    if (task.empty()) {
        return 0;
    }
    // Prints where a relative name resolves in this process, which
    // FollowsTheExecutableFileNotTheWayItWasStarted compares with the data directory expected for
    // the link or the copy.
    if (task == "data-path") {
        std::printf("%s\n", ofToDataPath("probe").c_str());
    } else if (task == "examine") {
        // Reports whether probe-config.txt exists, or the error code if examining it throws;
        // FileUnsearchableDataDirectory expects "exists 1" or code 13.
        try {
            ofFile file("probe-config.txt", ofFile::ReadOnly, true);
            std::printf("exists %d\n", int(file.exists()));
        } catch (const fs::filesystem_error& error) {
            std::printf("filesystem_error %d\n", error.code().value());
        }
    }
    // std::_Exit skips static destructors and the flushing that exit would do, so standard output
    // is flushed here or the parent would read nothing.
    std::fflush(stdout);
    std::_Exit(0);
}();

// The reference that every data-path test compares against, computed once from the test
// executable's own directory.
const std::string realDataDirectory = (scratch::executableDirectory() / "data").string();

// The process's own working directory, put back at the end.
class WorkingDirectory {
public:
    // Saves the directory on construction and restores it on destruction, so a failing assertion
    // in between cannot leave later tests running somewhere else.
    WorkingDirectory() : saved(fs::current_path()) {}
    ~WorkingDirectory() { fs::current_path(saved); }

private:
    fs::path saved;
};

TEST(DataPath, RelativeNamesGoToDataBesideTheExecutableWhateverTheWorkingDirectory) {
    WorkingDirectory restore;
    scratch::TempDir elsewhere;
    // Three working directories: the starting one, the root and a fresh temporary one; the
    // expected paths are the same for all three.
    for (const fs::path& cwd : {fs::current_path(), fs::path("/"), elsewhere.path()}) {
        SCOPED_TRACE(cwd);
        fs::current_path(cwd);
        EXPECT_EQ(ofToDataPath("a72-load-config.txt"), realDataDirectory + "/a72-load-config.txt");
        EXPECT_EQ(ofToDataPath("sub/x.txt"), realDataDirectory + "/sub/x.txt");
    }
}

TEST(DataPath, AbsoluteNamesPassThrough) {
    EXPECT_EQ(ofToDataPath("/run/figures/a72-config.txt"), "/run/figures/a72-config.txt");
    EXPECT_EQ(ofToDataPath("/"), "/");
}

// The data directory is found from the running executable's real file, first
// used after the working directory has changed.
TEST(DataPath, FollowsTheExecutableFileNotTheWayItWasStarted) {
    scratch::TempDir place;
    // /proc/self/exe names the real file of the running test binary, so the link and the copy
    // below both lead to this same program.
    fs::path self = fs::read_symlink("/proc/self/exe");

    fs::create_symlink(self, place / "linked");
    // Started through a symbolic link from "/": the answer must still be the original data
    // directory, because the link resolves to the real executable.
    child::Result viaLink = child::run((place / "linked").string(), "data-path", "/");
    EXPECT_EQ(viaLink.exitCode, 0);
    EXPECT_EQ(viaLink.output, realDataDirectory + "/probe\n");

    fs::create_directory(place / "bin");
    // A copy is a file of its own in another place, so its data directory is place/bin/data;
    // owner_all makes the copy executable.
    fs::copy_file(self, place / "bin" / "copied");
    fs::permissions(place / "bin" / "copied", fs::perms::owner_all);
    // The working directory is place itself, not bin, so an answer under place/data would show
    // that the working directory was used instead of the executable's location.
    child::Result viaCopy = child::run((place / "bin" / "copied").string(), "data-path", place.path().string());
    EXPECT_EQ(viaCopy.exitCode, 0);
    EXPECT_EQ(viaCopy.output, (place / "bin" / "data" / "probe").string() + "\n");
}

class FileTest : public ::testing::Test {
protected:
    scratch::DataDirEntries data;
};

TEST_F(FileTest, ExistsFollowsLinksAndIsFalseForWhatCannotBeReached) {
    std::string regular = data.file("regular", "x");
    std::string directory = data.newName("directory");
    fs::create_directory(data.pathOf(directory));
    std::string fifo = data.newName("fifo");
    ASSERT_EQ(mkfifo(data.pathOf(fifo).c_str(), 0644), 0);
    std::string goodLink = data.newName("good-link");
    fs::create_symlink(data.pathOf(regular), data.pathOf(goodLink));
    std::string danglingLink = data.newName("dangling-link");
    // The target name ends in "-gone" and is never created, so the link dangles.
    fs::create_symlink(data.pathOf(regular).string() + "-gone", data.pathOf(danglingLink));

    const struct {
        std::string name;
        bool exists;
    } cases[] = {
        {regular, true},
        {directory, true},
        {fifo, true},
        {goodLink, true},
        {data.dataDirectory().string() + "/" + regular, true},  // absolute name
        {data.newName("missing"), false},
        {danglingLink, false},
        {regular + "/below-a-file", false},
    };
    // Every case opens read-only; exists() must be true for a directory or FIFO and false where a
    // path runs through a regular file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ofFile file(c.name, ofFile::ReadOnly, true);
        EXPECT_EQ(file.exists(), c.exists);
    }
}

// The read test looks at the permission bits of the caller's class only:
// owner, else group, else others; the superuser gets no pass.
TEST_F(FileTest, CanReadUsesTheBitsOfTheCallersClassOnly) {
    // Giving files to another owner needs root, so without it the test is skipped rather than
    // failed.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to other users";
    }
    // Example: case "our group's file, only owner and others may read" has mode 0404, owner
    // stranger and group 0; root is not the owner but is in group 0, whose bits are 0, so canRead
    // is false although others may read.
    constexpr uid_t stranger = 12345;
    const struct {
        const char* what;
        char kind;  // f regular, d directory, p FIFO, l link to a regular file
        mode_t mode;
        uid_t owner;
        gid_t group;
        bool canRead;
    } cases[] = {
        {"own file, owner may read", 'f', 0400, 0, 0, true},
        {"own file, nobody may read, even root", 'f', 0000, 0, 0, false},
        {"own file, only group and others may read", 'f', 0044, 0, 0, false},
        {"our group's file, group may read", 'f', 0040, stranger, 0, true},
        {"our group's file, only owner and others may read", 'f', 0404, stranger, 0, false},
        {"stranger's file, others may read", 'f', 0004, stranger, stranger, true},
        {"stranger's file, only owner and group may read", 'f', 0440, stranger, stranger, false},
        {"link to an unreadable file", 'l', 0000, 0, 0, false},
        {"link to a readable file", 'l', 0400, 0, 0, true},
        {"directory with read bit", 'd', 0500, 0, 0, true},
        {"directory without read bit", 'd', 0300, 0, 0, false},
        {"FIFO with read bit", 'p', 0600, 0, 0, true},
        {"FIFO without read bit", 'p', 0200, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = data.newName("perm");
        fs::path target = data.pathOf(name);
        // For a link the owner and mode go to a fresh regular target, because chown and chmod
        // follow the link, while the ofFile is opened through the link's name.
        if (c.kind == 'l') {
            target = data.pathOf(data.file("perm-target", "x"));
            fs::create_symlink(target, data.pathOf(name));
        } else if (c.kind == 'd') {
            fs::create_directory(target);
        } else if (c.kind == 'p') {
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        } else {
            scratch::writeFile(target, "x");
        }
        ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);

        ofFile file(name, ofFile::ReadOnly, true);
        // exists() must hold even at mode 0000, so a false canRead can only come from the
        // permission bits, not from the file going unfound.
        ASSERT_TRUE(file.exists());
        EXPECT_EQ(file.canRead(), c.canRead);
    }
}

TEST_F(FileTest, StreamIsOpenOnlyForRegularFiles) {
    std::string regular = data.file("words", "  /run/figures/a72 more\nwords\n");
    {
        ofFile file(regular, ofFile::ReadOnly, true);
        EXPECT_TRUE(file.is_open());
        std::string word = "untouched";
        // Extraction skips the leading spaces and stops at the first whitespace, giving only the
        // first word.
        file >> word;
        EXPECT_EQ(word, "/run/figures/a72");
        file.close();
        EXPECT_FALSE(file.is_open());
    }

    std::string directory = data.newName("dir");
    fs::create_directory(data.pathOf(directory));
    std::string fifo = data.newName("fifo");
    ASSERT_EQ(mkfifo(data.pathOf(fifo).c_str(), 0644), 0);  // no writer: opening it would block
    // Only whitespace: the stream opens, but extraction finds no word and leaves the string
    // unchanged, just as on the unopened streams.
    std::string blank = data.file("blank", " \t\r\n\v\f");
    for (const std::string& name : {directory, fifo, data.newName("missing"), blank}) {
        SCOPED_TRACE(name);
        ofFile file(name, ofFile::ReadOnly, true);
        EXPECT_EQ(file.is_open(), name == blank);
        std::string word = "untouched";
        file >> word;
        EXPECT_EQ(word, "untouched");
    }
}

TEST_F(FileTest, ExaminationFailuresOtherThanAbsenceThrow) {
    std::string loopA = data.newName("loop-a");
    std::string loopB = data.newName("loop-b");
    // Two links pointing at each other make resolving either one fail with a too-many-levels error
    // rather than not-found.
    fs::create_symlink(data.pathOf(loopB), data.pathOf(loopA));
    fs::create_symlink(data.pathOf(loopA), data.pathOf(loopB));
    // 5000 characters is longer than the usual path-name limit, so examining the name fails with a
    // name-too-long error.
    const std::string tooLong(5000, 'n');

    for (const std::string& name : {loopA, tooLong}) {
        SCOPED_TRACE(name.substr(0, 40));
        // Unlike a missing file, which only makes exists() false, these errors are thrown out of
        // the constructor.
        EXPECT_THROW(ofFile(name, ofFile::ReadOnly, true), fs::filesystem_error);
    }
}

// Root passes every directory search, so the check runs in a child that has
// given up root, started from a copy of this executable whose data directory
// may not be searched.
TEST(FileUnsearchableDataDirectory, ExaminationThrows) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to another user";
    }
    scratch::TempDir place;
    fs::path copied = scratch::copyWithProbeConfig(place, "/tmp/x\n");
    fs::path data = copied.parent_path() / "data";
    // Lets the child, which runs as a non-root user and group, search the copy's data directory in
    // the first run.
    fs::permissions(data, fs::perms(0755));

    child::Result searchable = child::run(copied.string(), "examine", "/", 65534);
    EXPECT_EQ(searchable.output, "exists 1\n");  // the child can do the job when allowed to

    // Removes the search bit for everyone, so looking up probe-config.txt inside the directory
    // fails with permission denied.
    fs::permissions(data, fs::perms(0644));  // readable, not searchable
    child::Result refused = child::run(copied.string(), "examine", "/", 65534);
    // Exit code 0 shows that the child caught the filesystem_error and printed its code instead of
    // dying.
    EXPECT_EQ(refused.exitCode, 0);
    EXPECT_EQ(refused.output, "filesystem_error 13\n");  // EACCES
}

}  // namespace
