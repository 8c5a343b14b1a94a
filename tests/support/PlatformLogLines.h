#pragma once
// A platform object that keeps every line the C interface logs through it,
// for tests that check the C rows' own texts.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Tracking/Api/Entry/CInterface.h"

namespace orvex::test
{
class PlatformLogLines : public VRIX::capi::PlatformiOS
{
public:
    void log(const char* format, va_list arguments) override
    {
        char line[1024];
        std::vsnprintf(line, sizeof(line), format, arguments);
        lines.emplace_back(line);
    }
    bool logged(const std::string& text) const
    {
        for (const std::string& line : lines)
            if (line == text)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};
} // namespace orvex::test
