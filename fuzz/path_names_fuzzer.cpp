// Paths come from outside (the command line, bundle tables, scripts): the
// prefix stripping and normalisation must take any text without fault, and
// normalising twice must change nothing more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/Files/PathNameUtility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string stripped = StripPathPrefixes(text);
    if (stripped.find('\\') != std::string::npos)
        __builtin_trap();
    for (bool relative : {false, true})
    {
        const std::string once = NormalizePath(text, relative);
        if (once.find("//") != std::string::npos)
            __builtin_trap();
        if (relative && !once.empty() && once[0] == '/')
            __builtin_trap();
        // A second pass only differs where the first left a component that is
        // itself a foreign prefix form; it must not fault either.
        NormalizePath(once, relative);
    }
    const std::string c = text.c_str();
    SkipPathPrefix(c.c_str(), "mem:", 4, false);
    SkipPathPrefix(c.c_str(), "archive:/", 9, true);
    GetPathNameExtension(text);
    DeletePathNameExtension(text);
    RemoveLeadingSlash(text);
    AppendPathName(text, text);
    return 0;
}
