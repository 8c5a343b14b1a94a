#include "Platform/Services/FoundationLog.h"

#include <cstdio>
#include <mutex>

namespace orvex::foundation
{
namespace
{
std::mutex& LinesLock()
{
    static std::mutex lock;  // taken alone
    return lock;
}

std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}
}

// Only the newest lines are kept: a process that runs for days logs on.
constexpr size_t kKeptLines = 1000;

void LogLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(LinesLock());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::vector<std::string>& lines = Lines();
    if (lines.size() == kKeptLines)
        lines.erase(lines.begin());
    lines.push_back(line);
}

std::vector<std::string> LoggedLines()
{
    std::lock_guard<std::mutex> lock(LinesLock());
    return Lines();
}

void ClearLoggedLines()
{
    std::lock_guard<std::mutex> lock(LinesLock());
    Lines().clear();
}
}
