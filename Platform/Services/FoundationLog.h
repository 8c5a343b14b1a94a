#pragma once
#include <string>
#include <vector>

// The system log stand-in (the platform's NSLog): each line goes to the
// standard error stream and is kept (the newest 1000), so tests read what
// the screens and recorders logged. Any thread (the lines' lock is taken
// alone).
namespace orvex::foundation
{
void LogLine(const std::string& line);
std::vector<std::string> LoggedLines();
void ClearLoggedLines();
}
