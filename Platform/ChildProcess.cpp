#include "Platform/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool RunInChildProcess(const std::function<bool()>& work)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        const bool done = work();
        std::fflush(stdout);
        std::fflush(stderr);
        // No clean-up in the child: it exists only for the work.
        _exit(done ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
