#pragma once
// Runs a program as a child process and collects what it writes to standard
// output and standard error. Used to start this very test executable again
// through another path (a symbolic link, a copy elsewhere) or as another user,
// with CHILD_TASK naming what it should do instead of running the tests.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace child {

struct Result {
    int exitCode = -1;   // -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};

// program is run with no arguments and CHILD_TASK=task in its environment,
// from workingDirectory, as user and group asUser when given.
inline Result run(const std::string& program, const std::string& task, const std::string& workingDirectory,
                  std::optional<uid_t> asUser = std::nullopt) {
    int channel[2];
    if (pipe(channel) != 0) {
        std::abort();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(channel[1], STDOUT_FILENO);
        dup2(channel[1], STDERR_FILENO);
        close(channel[0]);
        close(channel[1]);
        if (setenv("CHILD_TASK", task.c_str(), 1) != 0 || chdir(workingDirectory.c_str()) != 0) {
            _exit(120);
        }
        if (asUser && (setgroups(0, nullptr) != 0 || setresgid(*asUser, *asUser, *asUser) != 0 ||
                       setresuid(*asUser, *asUser, *asUser) != 0)) {
            _exit(121);
        }
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(122);
    }
    close(channel[1]);
    Result result;
    char chunk[4096];
    for (ssize_t count; (count = read(channel[0], chunk, sizeof chunk)) > 0;) {
        result.output.append(chunk, std::size_t(count));
    }
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

// The task this process was started for, or empty for a normal test run.
inline std::string task() {
    const char* value = std::getenv("CHILD_TASK");
    return value ? value : "";
}

}  // namespace child
