#pragma once
// Runs a program of the build as its user would, in a process of its own,
// and answers its exit status (-1 when it could not run or did not exit);
// what it writes to its error stream goes to the file errors, its output
// is dropped; environment adds NAME=value entries to this process's own.
// Header only.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvex::test
{
inline int RunChildProgram(const std::string& program, std::vector<std::string> arguments, const std::string& errors,
                           std::vector<std::string> environment = {})
{
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The build's dataset-builder.
inline std::string DatasetBuilderProgram(const char* supportBuildDir)
{
    return std::string(supportBuildDir) + "/../../tools/dataset-builder";
}

// The build's player: ORVEX_PLAYER where CTest names it, else the one this
// build made (a test program run by hand).
inline std::string PlayerProgram(const char* supportBuildDir)
{
    const char* named = std::getenv("ORVEX_PLAYER");
    if (named != nullptr && *named != '\0')
        return named;
    return std::string(supportBuildDir) + "/../../Classes/orvex-player";
}
}
