// The player's action script from untrusted bytes: refused with a line's
// reason or read whole; every step read has a known word and a value in its
// range, and no step follows quit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Classes/ActionScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxActionScriptBytes)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ActionStep> steps;
    std::string error;
    if (!ParseActionScript(text, steps, error))
    {
        if (error.rfind("line ", 0) != 0 && error != "the action script has no step")
            __builtin_trap();
        return 0;
    }
    if (steps.empty())
        __builtin_trap();
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const ActionStep& step = steps[i];
        if (step.line < 1 || step.word.empty() || step.amount < 0 || step.amount > 100000 || step.name.size() > 64 ||
            (step.verb == ActionVerb::kQuit && i + 1 != steps.size()))
            __builtin_trap();
    }
    return 0;
}
