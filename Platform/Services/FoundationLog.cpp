#include "Platform/Services/FoundationLog.h"

#include <cstdio>

namespace orvex::foundation
{
namespace
{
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
    std::fprintf(stderr, "%s\n", line.c_str());
    std::vector<std::string>& lines = Lines();
    if (lines.size() == kKeptLines)
        lines.erase(lines.begin());
    lines.push_back(line);
}

const std::vector<std::string>& LoggedLines()
{
    return Lines();
}

void ClearLoggedLines()
{
    Lines().clear();
}
}
