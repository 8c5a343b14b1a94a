/*
 * Turns the text of an action script into a checked list of steps. LoadActionScript tests the file
 * and reads it whole, then passes the text to ParseActionScript, which goes line by line and looks
 * the first word up in one table that gives the verb, the kind of value and its range. The first
 * bad line ends the parse, and steps then still holds the steps before it, so the list counts only
 * when the result is true.
 */
#include "Classes/ActionScript.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
struct VerbInfo
{
    const char* word;
    ActionVerb verb;
    // 0: no value; 1: a number in [low, high]; 2: an optional name.
    int value;
    double low, high;
};

// Words match exactly, case included. low and high are read only for kind 1, so the other rows
// leave them 0.
const VerbInfo kVerbs[] = {
    {"home", ActionVerb::kHome, 0, 0, 0},
    {"camera", ActionVerb::kCamera, 0, 0, 0},
    {"found", ActionVerb::kFound, 2, 0, 0},
    {"downloaded", ActionVerb::kDownloaded, 0, 0, 0},
    {"animating", ActionVerb::kAnimating, 0, 0, 0},
    {"frames", ActionVerb::kFrames, 1, 1, 100000},
    {"wait", ActionVerb::kWait, 1, 0, 600},
    {"record", ActionVerb::kRecord, 1, 0, 600},
    {"stop", ActionVerb::kStop, 0, 0, 0},
    {"save", ActionVerb::kSave, 0, 0, 0},
    {"close", ActionVerb::kClose, 0, 0, 0},
    {"back", ActionVerb::kBack, 0, 0, 0},
    {"heap", ActionVerb::kHeap, 0, 0, 0},
    {"quit", ActionVerb::kQuit, 0, 0, 0},
};

bool Fail(std::string& error, int line, const std::string& message)
{
    error = "line " + std::to_string(line) + ": " + message;
    return false;
}

// A plain decimal number (no sign, exponent, hex, inf or nan).
bool ReadNumber(const std::string& text, double& value)
{
    // The character test turns away text that strtod would take, such as "1e3", "0x10" and "-1";
    // ".5" and "5." pass.
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.') || text == ".")
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // Under a locale whose decimal mark is a comma, strtod stops at the "."; the end test then
    // refuses "1.5" instead of cutting it to 1.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}
}

bool ParseActionScript(const std::string& text, std::vector<ActionStep>& steps, std::string& error)
{
    steps.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    bool quit = false;
    while (std::getline(lines, line))
    {
        // Blank and comment lines count too, so the number in a message is the line's place in the
        // file.
        ++number;
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.resize(comment);
        std::istringstream words(line);
        std::string word, value, extra;
        if (!(words >> word))
            continue;
        // Splitting at white space also drops the "\r" of a CRLF line. extra catches a third word,
        // so a target's name cannot hold a space.
        words >> value >> extra;
        const VerbInfo* info = nullptr;
        for (const VerbInfo& candidate : kVerbs)
            if (word == candidate.word)
                info = &candidate;
        if (info == nullptr)
            return Fail(error, number, "unknown step \"" + word.substr(0, 40) + "\"");
        if (quit)
            return Fail(error, number, "\"" + word + "\" after quit");
        if (!extra.empty() || (info->value == 0 && !value.empty()))
            return Fail(error, number, "too many values for \"" + word + "\"");
        ActionStep step;
        step.verb = info->verb;
        step.word = info->word;
        step.line = number;
        if (info->value == 1)
        {
            if (value.empty())
                return Fail(error, number, "\"" + word + "\" needs a number");
            // "frames 0" fails the range and "frames 2.5" the whole-number test, while "wait 0.5"
            // is taken.
            if (!ReadNumber(value, step.amount) || step.amount < info->low || step.amount > info->high ||
                (info->verb == ActionVerb::kFrames && step.amount != std::floor(step.amount)))
            {
                char range[64];
                std::snprintf(range, sizeof range, "%g to %g", info->low, info->high);
                return Fail(error, number, "\"" + word + "\" takes " +
                                               (info->verb == ActionVerb::kFrames ? "a whole number " : "a number ") +
                                               range + ", not \"" + value.substr(0, 40) + "\"");
            }
        }
        else if (info->value == 2)
        {
            if (value.size() > 64)
                return Fail(error, number, "the target's name is longer than 64 bytes");
            step.name = value;
        }
        quit = info->verb == ActionVerb::kQuit;
        steps.push_back(step);
    }
    if (steps.empty())
    {
        error = "the action script has no step";
        return false;
    }
    return true;
}

bool LoadActionScript(const std::string& path, std::vector<ActionStep>& steps, std::string& error)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
    {
        error = "the action script " + path + " cannot be read: " + std::strerror(errno);
        return false;
    }
    // Tested before the open, since opening a pipe that has no writer could block.
    if (!S_ISREG(status.st_mode))
    {
        error = "the action script " + path + " is not a file";
        return false;
    }
    if (uint64_t(status.st_size) > kMaxActionScriptBytes)
    {
        error = "the action script " + path + " is larger than " + std::to_string(kMaxActionScriptBytes) + " bytes";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::string text;
    text.resize(size_t(status.st_size));
    // A file that shrank since the stat gives a short read and fails here. An empty one reads
    // without error and is turned down by the parse, as having no step.
    if (!file || !file.read(text.data(), std::streamsize(text.size())))
    {
        error = "the action script " + path + " cannot be read";
        return false;
    }
    // A file that grew after the size check is read only up to it.
    if (!ParseActionScript(text, steps, error))
    {
        error = path + ": " + error;
        return false;
    }
    return true;
}
