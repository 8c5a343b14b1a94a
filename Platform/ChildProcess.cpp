#include "Platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <thread>

extern char** environ;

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

std::string ProgramBesideThisOne(const std::string& relative)
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return std::string();
    const std::string self(path, static_cast<size_t>(length));
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? relative : self.substr(0, slash + 1) + relative;
}

namespace
{
std::vector<char*> ArgumentVector(const std::string& program, std::vector<std::string>& arguments)
{
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

// The child's exit status, or -1; waits at most the seconds when given
// (negative: for as long as it takes).
int WaitForChild(pid_t pid, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;)
    {
        const pid_t done = ::waitpid(pid, &status, seconds < 0 ? 0 : WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (done == 0)
        {
            if (std::chrono::steady_clock::now() >= until)
                return INT_MIN;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> owned = arguments;
    std::vector<char*> argv = ArgumentVector(program, owned);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return WaitForChild(pid, -1);
}

ChildProgram::~ChildProgram()
{
    Finish();
}

bool ChildProgram::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    if (m_Pid >= 0)
        return false;
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(output, O_CLOEXEC) != 0)
    {
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<std::string> owned = arguments;
    std::vector<char*> argv = ArgumentVector(program, owned);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0)
    {
        ::close(input[1]);
        ::close(output[0]);
        return false;
    }
    m_Pid = pid;
    m_Input = input[1];
    m_Output = output[0];
    return true;
}

bool ChildProgram::ReadLine(std::string& line, double timeoutSeconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;)
    {
        const size_t end = m_Pending.find('\n');
        if (end != std::string::npos)
        {
            line = m_Pending.substr(0, end);
            m_Pending.erase(0, end + 1);
            return true;
        }
        if (m_Output < 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready = {m_Output, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(m_Output, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            ::close(m_Output);
            m_Output = -1;
            continue;
        }
        // A program that writes without ends of line is not ours to buffer
        // without bound.
        if (m_Pending.size() + static_cast<size_t>(got) > (1u << 20))
            return false;
        m_Pending.append(buffer, static_cast<size_t>(got));
    }
}

int ChildProgram::Finish(double graceSeconds)
{
    if (m_Input >= 0)
        ::close(m_Input);
    m_Input = -1;
    if (m_Output >= 0)
        ::close(m_Output);
    m_Output = -1;
    m_Pending.clear();
    if (m_Pid < 0)
        return -1;
    const pid_t pid = m_Pid;
    m_Pid = -1;
    int status = WaitForChild(pid, graceSeconds);
    if (status == INT_MIN)
    {
        ::kill(pid, SIGTERM);
        status = WaitForChild(pid, graceSeconds);
        if (status == INT_MIN)
        {
            ::kill(pid, SIGKILL);
            status = WaitForChild(pid, -1);
        }
    }
    return status;
}
