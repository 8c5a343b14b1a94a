#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/Utilities/Word.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The parser reads a C string: feed it the bytes up to the first zero.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint32_t packed = VersionStringToNumber(text.c_str());
    if (text.empty() || text[0] == '\0')
    {
        if (packed != 0)
            __builtin_trap();
    }
    return 0;
}
