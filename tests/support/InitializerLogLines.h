#pragma once
// A log sink of the SLAM initialisers that keeps each message as a line.
// Header only.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"

namespace orvex::test
{
struct InitializerLogLines : VRIX::InitializerLogger
{
    void print(const char* format, ...) override
    {
        char line[256];
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(line, sizeof(line), format, arguments);
        va_end(arguments);
        lines.push_back(line);
    }
    std::vector<std::string> lines;
};
}
