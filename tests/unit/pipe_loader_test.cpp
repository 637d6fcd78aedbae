// PipeLoader::setup and destruction: finding the pipe through the config file,
// opening it without blocking, the console lines, and closing it again.
#include "PipeLoader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale>
#include <string>

#include "child_run.h"
#include "console_capture.h"
#include "proc_self.h"
#include "scratch_files.h"
#include "slowdown.h"

namespace fs = std::filesystem;

namespace {

// Started again as a child (child_run.h): one attempt, then the fields.
// "setup": one attempt, then the fields.
// "terminal": a session leader without a controlling terminal opens the
// terminal that its config file names, then says whether it has one now.
const int childTaskDone = [] {
    if (child::task() == "setup") {
        PipeLoader reader;
        reader.setup("probe-config.txt");
        std::printf("configPath=%s pipePath=%s pipeFd=%d pipeOpen=%d\n", reader.configPath.c_str(),
                    reader.pipePath.c_str(), reader.pipeFd, int(reader.pipeOpen));
    } else if (child::task() == "terminal") {
        const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (setsid() == -1 || terminal == -1 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
            std::printf("no terminal to try\n");
        } else {
            char config[] = "/tmp/terminal-config-XXXXXX";
            const int file = mkstemp(config);
            const std::string line = std::string(ptsname(terminal)) + "\n";
            [[maybe_unused]] ssize_t written = write(file, line.data(), line.size());
            close(file);
            PipeLoader reader;
            reader.setup(config);
            unlink(config);
            const bool controlling = open("/dev/tty", O_RDWR | O_NOCTTY) != -1;
            std::printf("pipeOpen=%d controlling terminal=%d\n", int(reader.pipeOpen), int(controlling));
        }
    } else {
        return 0;
    }
    std::fflush(stdout);
    std::_Exit(0);
}();

using Clock = std::chrono::steady_clock;
// A failed open pauses this long; an attempt without the pause takes far less.
constexpr auto retryPause = std::chrono::milliseconds(1000);

// An attempt with the pause lasts at least the pause, and not much longer.
testing::AssertionResult lastedTheRetryPause(Clock::duration took) {
    const auto slack = std::chrono::milliseconds(750 * slowdown);
    if (took >= retryPause && took < retryPause + slack) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                       << " ms, not 1000 ms or a little more";
}

// An attempt without the pause (a successful open, or a config file it cannot
// use) opens a file or two and writes a line or two: well under a millisecond,
// and a few under the sanitizers. The bound is far above that in every build,
// unscaled, so that a stray pause of a few hundred milliseconds shows in each.
testing::AssertionResult tookNoPause(Clock::duration took) {
    const auto bound = std::chrono::milliseconds(150);
    if (took < bound) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                       << " ms, not " << bound.count() << " ms at most as without a pause";
}

const std::string noWordLines =
    "[notice ] PipeLoader reading pipe: \n"
    "[notice ] open returned -1with errno 2\n";

std::string cannotOpenLine(const std::string& name) {
    return "[notice ] Pipeloader cannot open : " + name + "\n";
}

struct Attempt {
    std::string out;
    Clock::duration took;
};

Attempt attempt(PipeLoader& reader, const std::string& configName) {
    ConsoleCapture out(STDOUT_FILENO);
    auto start = Clock::now();
    reader.setup(configName);
    Attempt result{"", Clock::now() - start};
    result.out = out.stop();
    return result;
}

class PipeLoaderSetup : public ::testing::Test {
protected:
    // A FIFO in the scratch folder; returns its absolute path.
    std::string makeFifo(const std::string& name) { return scratch.fifo(name); }

    // The two lines of an attempt that opened pathShown (up to any NUL) as fd;
    // errno there is whatever came before, so only its form is checked.
    void expectOpenedLines(const std::string& out, const std::string& word, int fd) {
        std::string path = word.c_str();
        std::string reading = "[notice ] PipeLoader reading pipe: " + word + "\n";
        std::string result = "[notice ] " + path + "open returned " + std::to_string(fd) + "with errno ";
        ASSERT_EQ(out.substr(0, reading.size()), reading);
        std::string rest = out.substr(reading.size());
        ASSERT_EQ(rest.substr(0, result.size()), result) << rest;
        std::string number = rest.substr(result.size());
        ASSERT_GE(number.size(), 2u);
        EXPECT_EQ(number.back(), '\n');
        number.pop_back();
        for (char c : number) {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << number;
        }
    }

    scratch::DataDirEntries data;
    scratch::TempDir scratch;
};

TEST_F(PipeLoaderSetup, FirstWordOfTheConfigFileNamesThePipe) {
    const std::string fifo = makeFifo("a72");
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"plain line", fifo + "\n"},
        {"leading blanks, further words on several lines", "  " + fifo + " more\nwords\nhere\n"},
        {"carriage return before the line feed", fifo + "\r\n"},
        {"leading whitespace of every kind, no line end", " \t\n\v\f\r" + fifo},
        {"word ends at a tab", fifo + "\tnext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string config = data.file("config.txt", c.content);
        PipeLoader reader;
        Attempt a = attempt(reader, config);

        EXPECT_EQ(reader.configPath, config);
        EXPECT_EQ(reader.pipePath, fifo);
        EXPECT_TRUE(reader.pipeOpen);
        EXPECT_GT(reader.pipeFd, 0);
        EXPECT_TRUE(tookNoPause(a.took));
        expectOpenedLines(a.out, fifo, reader.pipeFd);
    }
}

// Bytes beyond ASCII are never whitespace, also under the C.UTF-8 locale that
// the kit's start-up chooses: a byte-order mark or a no-break space stays in
// the word, and the open of that word fails.
TEST_F(PipeLoaderSetup, BytesBeyondAsciiStayInTheWord) {
    const std::string fifo = makeFifo("a72");
    const std::locale saved = std::locale::global(std::locale::classic());
    for (const char* localeName : {"C", "C.UTF-8"}) {
        std::locale::global(std::locale(localeName));
        for (const std::string& word : {"\xEF\xBB\xBF" + fifo, fifo + "\xC2\xA0" + "x"}) {
            SCOPED_TRACE(std::string(localeName) + " " + word);
            std::string config = data.file("config.txt", word + "\n");
            PipeLoader reader;
            Attempt a = attempt(reader, config);

            EXPECT_EQ(reader.pipePath, word);
            EXPECT_FALSE(reader.pipeOpen);
            EXPECT_EQ(reader.pipeFd, -1);
            EXPECT_TRUE(lastedTheRetryPause(a.took));
            EXPECT_EQ(a.out, "[notice ] PipeLoader reading pipe: " + word + "\n[notice ] " + word +
                                 "open returned -1with errno 2\n");
        }
    }
    std::locale::global(saved);
}

TEST_F(PipeLoaderSetup, ZeroByteInTheWordIsShownButEndsThePathThatIsOpened) {
    const std::string fifo = makeFifo("a72");
    const std::string word = fifo + std::string("\0tail", 5);
    std::string config = data.file("config.txt", word + "\n");
    PipeLoader reader;
    Attempt a = attempt(reader, config);

    EXPECT_EQ(reader.pipePath, word);
    EXPECT_TRUE(reader.pipeOpen);
    expectOpenedLines(a.out, word, reader.pipeFd);
}

TEST_F(PipeLoaderSetup, PipeWithoutWriterOpensAtOnceReadOnlyAndNonBlocking) {
    const std::string fifo = makeFifo("a72");
    std::string config = data.file("config.txt", fifo + "\n");
    PipeLoader reader;
    Attempt a = attempt(reader, config);

    ASSERT_TRUE(reader.pipeOpen);
    EXPECT_TRUE(tookNoPause(a.took));
    int flags = fcntl(reader.pipeFd, F_GETFL);
    ASSERT_NE(flags, -1);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(flags & O_NONBLOCK);
    EXPECT_TRUE(fcntl(reader.pipeFd, F_GETFD) & FD_CLOEXEC);
    struct stat opened {}, named {};
    ASSERT_EQ(fstat(reader.pipeFd, &opened), 0);
    ASSERT_EQ(stat(fifo.c_str(), &named), 0);
    EXPECT_TRUE(S_ISFIFO(opened.st_mode));
    EXPECT_EQ(opened.st_ino, named.st_ino);
    EXPECT_FALSE(reader.newValue);
    EXPECT_EQ(reader.value, 0.0f);
}

// A config file may name a terminal; in a process without a controlling
// terminal (as under a service manager) opening it must not make it one, or
// a byte 0x03 from it would interrupt the program.
TEST(PipeLoaderTerminal, OpeningATerminalDoesNotMakeItTheControllingOne) {
    child::Result result = child::run(fs::read_symlink("/proc/self/exe").string(), "terminal", "/");
    EXPECT_EQ(result.exitCode, 0);
    const std::string verdict = "pipeOpen=1 controlling terminal=0\n";
    ASSERT_GE(result.output.size(), verdict.size()) << result.output;
    EXPECT_EQ(result.output.substr(result.output.size() - verdict.size()), verdict) << result.output;
}

TEST_F(PipeLoaderSetup, MissingPipeFailsWithErrnoAfterTheRetryPause) {
    const std::string missing = (scratch / "no-such-pipe").string();
    std::string config = data.file("config.txt", missing + "\n");
    PipeLoader reader;
    Attempt a = attempt(reader, config);

    EXPECT_EQ(reader.pipePath, missing);
    EXPECT_FALSE(reader.pipeOpen);
    EXPECT_EQ(reader.pipeFd, -1);
    EXPECT_TRUE(lastedTheRetryPause(a.took));
    EXPECT_EQ(a.out, "[notice ] PipeLoader reading pipe: " + missing + "\n[notice ] " + missing +
                         "open returned -1with errno 2\n");
}

TEST_F(PipeLoaderSetup, RelativePipePathIsTakenFromTheWorkingDirectory) {
    const fs::path saved = fs::current_path();
    makeFifo("pipes/a72");
    std::string config = data.file("config.txt", "pipes/a72\n");
    fs::current_path(scratch.path());
    PipeLoader reader;
    Attempt a = attempt(reader, config);
    fs::current_path(saved);

    ASSERT_TRUE(reader.pipeOpen);
    struct stat opened {}, named {};
    ASSERT_EQ(fstat(reader.pipeFd, &opened), 0);
    ASSERT_EQ(stat((scratch / "pipes/a72").c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    expectOpenedLines(a.out, "pipes/a72", reader.pipeFd);
}

TEST_F(PipeLoaderSetup, AbsoluteConfigNameIsUsedDirectly) {
    const std::string fifo = makeFifo("a72");
    const std::string config = (scratch / "elsewhere-config.txt").string();
    scratch::writeFile(config, fifo + "\n");
    PipeLoader reader;
    attempt(reader, config);

    EXPECT_EQ(reader.configPath, config);
    EXPECT_TRUE(reader.pipeOpen);
}

TEST_F(PipeLoaderSetup, MissingConfigFileWritesOneLineAndChangesOnlyConfigPath) {
    const std::string name = data.newName("a72-load-config.txt");
    PipeLoader reader;
    Attempt a = attempt(reader, name);

    EXPECT_EQ(a.out, cannotOpenLine(name));
    EXPECT_TRUE(tookNoPause(a.took));
    EXPECT_EQ(reader.configPath, name);
    EXPECT_EQ(reader.pipePath, "");
    EXPECT_EQ(reader.pipeFd, 0);
    EXPECT_FALSE(reader.pipeOpen);
}

// Config files that are unusable, or usable without a word, at the first attempt.
TEST_F(PipeLoaderSetup, ConfigFileOfEveryKindAtTheFirstAttempt) {
    enum Outcome { CannotOpen, NoWord };
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        Outcome outcome;
    } cases[] = {
        {"unreadable regular file, even for root",
         [](const fs::path& p) {
             scratch::writeFile(p, "/tmp/x\n");
             chmod(p.c_str(), 0000);
         },
         CannotOpen},
        {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + "-gone", p); }, CannotOpen},
        {"loop of links", [](const fs::path& p) { fs::create_symlink(p, p); }, CannotOpen},
        {"directory without read bit", [](const fs::path& p) { fs::create_directory(p); chmod(p.c_str(), 0300); },
         CannotOpen},
        {"FIFO without read bit", [](const fs::path& p) { mkfifo(p.c_str(), 0200); }, CannotOpen},
        {"empty file", [](const fs::path& p) { scratch::writeFile(p, ""); }, NoWord},
        {"whitespace only", [](const fs::path& p) { scratch::writeFile(p, " \t\r\n\n"); }, NoWord},
        {"readable directory", [](const fs::path& p) { fs::create_directory(p); }, NoWord},
        {"readable FIFO, never opened so never blocking", [](const fs::path& p) { mkfifo(p.c_str(), 0600); },
         NoWord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = data.newName("config.txt");
        c.make(data.pathOf(name));
        PipeLoader reader;
        Attempt a = attempt(reader, name);

        EXPECT_EQ(reader.configPath, name);
        EXPECT_EQ(reader.pipePath, "");
        EXPECT_FALSE(reader.pipeOpen);
        if (c.outcome == CannotOpen) {
            EXPECT_EQ(a.out, cannotOpenLine(name));
            EXPECT_TRUE(tookNoPause(a.took));
            EXPECT_EQ(reader.pipeFd, 0);
        } else {
            EXPECT_EQ(a.out, noWordLines);
            EXPECT_TRUE(lastedTheRetryPause(a.took));
            EXPECT_EQ(reader.pipeFd, -1);
        }
    }
}

TEST_F(PipeLoaderSetup, NamesTooLongOrThroughAFileCannotBeOpened) {
    const std::string file = data.file("plain", "x");
    for (const std::string& name : {std::string(5000, 'n'), file + "/config.txt"}) {
        SCOPED_TRACE(name.substr(0, 40));
        PipeLoader reader;
        Attempt a = attempt(reader, name);
        EXPECT_EQ(a.out, cannotOpenLine(name));
        EXPECT_EQ(reader.pipeFd, 0);
    }
}

// Each attempt reads the config file anew; without a word the earlier path
// stays, and a corrected file takes effect at the next attempt.
TEST_F(PipeLoaderSetup, LaterAttemptsReadTheConfigFileAnew) {
    const std::string missing = (scratch / "not-yet").string();
    const std::string name = data.file("config.txt", missing + "\n");
    const std::string failedLines =
        "[notice ] PipeLoader reading pipe: " + missing + "\n[notice ] " + missing + "open returned -1with errno 2\n";
    PipeLoader reader;

    EXPECT_EQ(attempt(reader, name).out, failedLines);
    EXPECT_EQ(reader.pipeFd, -1);

    scratch::writeFile(data.pathOf(name), "");  // emptied: the earlier path is tried again
    EXPECT_EQ(attempt(reader, name).out, failedLines);
    EXPECT_EQ(reader.pipePath, missing);

    fs::remove(data.pathOf(name));  // gone: nothing but configPath changes
    EXPECT_EQ(attempt(reader, name).out, cannotOpenLine(name));
    EXPECT_EQ(reader.pipePath, missing);
    EXPECT_EQ(reader.pipeFd, -1);
    EXPECT_FALSE(reader.pipeOpen);

    const std::string fifo = makeFifo("a72");
    scratch::writeFile(data.pathOf(name), fifo + "\n");  // corrected
    Attempt a = attempt(reader, name);
    EXPECT_TRUE(reader.pipeOpen);
    EXPECT_EQ(reader.pipePath, fifo);
    expectOpenedLines(a.out, fifo, reader.pipeFd);
}

// Root passes every directory search, so this runs in a child that has given
// up root, started from a copy of this executable whose data directory may
// not be searched.
TEST(PipeLoaderUnsearchableDataDirectory, EveryAttemptIsACannotOpenLine) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch to another user";
    }
    scratch::TempDir place;
    fs::path copied = scratch::copyWithProbeConfig(place, (place / "no-pipe").string() + "\n");
    fs::permissions(copied.parent_path() / "data", fs::perms(0644));  // readable, not searchable

    child::Result result = child::run(copied.string(), "setup", "/", 65534);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, cannotOpenLine("probe-config.txt") +
                                 "configPath=probe-config.txt pipePath= pipeFd=0 pipeOpen=0\n");
}

TEST_F(PipeLoaderSetup, DestructionClosesAnOpenedPipeEvenWithoutAThread) {
    const std::string fifo = makeFifo("a72");
    std::string config = data.file("config.txt", fifo + "\n");
    int fd = -1;
    {
        PipeLoader reader;
        attempt(reader, config);
        ASSERT_TRUE(reader.pipeOpen);
        fd = reader.pipeFd;
        ASSERT_TRUE(fdIsOpen(fd));
    }
    EXPECT_FALSE(fdIsOpen(fd));
}

TEST_F(PipeLoaderSetup, DestructionLeavesStandardInputAloneUnlessItWasTheOpenedPipe) {
    // Standard input stays open when the reader never opened anything.
    int savedInput = dup(STDIN_FILENO);
    if (savedInput == -1) {  // no standard input at all: give it one
        ASSERT_EQ(open("/dev/null", O_RDONLY), STDIN_FILENO);
    }
    ASSERT_TRUE(fdIsOpen(STDIN_FILENO));
    { PipeLoader idle; }
    EXPECT_TRUE(fdIsOpen(STDIN_FILENO));
    {
        PipeLoader failed;
        std::string config = data.file("config.txt", (scratch / "missing").string() + "\n");
        attempt(failed, config);
        ASSERT_EQ(failed.pipeFd, -1);
    }
    EXPECT_TRUE(fdIsOpen(STDIN_FILENO));

    // With standard input closed the pipe can get descriptor 0, which is then
    // ours. The config file's stream would take 0 first, so the pipe's path is
    // learnt at a failed attempt and the next one reads no word from a directory.
    const std::string fifo = (scratch / "a72").string();
    const std::string name = data.file("config.txt", fifo + "\n");
    {
        PipeLoader reader;
        attempt(reader, name);
        ASSERT_EQ(reader.pipeFd, -1);
        makeFifo("a72");
        fs::remove(data.pathOf(name));
        fs::create_directory(data.pathOf(name));

        ConsoleCapture out(STDOUT_FILENO);  // holds its descriptors before 0 is freed
        close(STDIN_FILENO);
        reader.setup(name);
        out.stop();
        EXPECT_TRUE(reader.pipeOpen);
        EXPECT_EQ(reader.pipeFd, 0);
    }
    EXPECT_FALSE(fdIsOpen(STDIN_FILENO));

    if (savedInput != -1) {
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
    }
}

}  // namespace
