// A built program run to its end by file name, in a folder, with this process's environment
// (which carries the test machine's QUINTREL_ROOT) and a few variables more.
#pragma once

#include "qp/test/machine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qp::test {

// Where a run's standard output and error go: nowhere new when empty; one file for both when
// they name the same file. `truncate` empties the files first, else the run appends.
struct RunOutput {
    std::filesystem::path out;
    std::filesystem::path err;
    bool truncate = false;
};

// Runs `file` to its end. The exit status (128 + signal when killed, -1 when it did not start).
inline int RunFileToEnd(const std::filesystem::path& file, const std::vector<std::string>& arguments,
                        const std::filesystem::path& cwd, const std::vector<std::string>& extraEnv = {},
                        const RunOutput& output = {}) {
    if (file.empty())
        return -1;
    std::string path = file.string();
    std::vector<std::string> words = arguments;
    std::vector<char*> argv = {path.data()};
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = extraEnv;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const int mode = O_WRONLY | O_CREAT | (output.truncate ? O_TRUNC : O_APPEND);
    if (!output.out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.out.c_str(), mode, 0644);
    if (!output.err.empty() && output.err == output.out)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (!output.err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, output.err.c_str(), mode, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A built program by its name (-1 when it is not built); output and errors appended to `log`
// when given.
inline int RunBuiltToEnd(std::string_view program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& cwd, const std::vector<std::string>& extraEnv = {},
                         const std::filesystem::path& log = {}) {
    return RunFileToEnd(BuiltFile(program), arguments, cwd, extraEnv, {log, log, false});
}

} // namespace qp::test
