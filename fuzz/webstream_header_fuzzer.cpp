// The first downloaded bytes of every web request go through the container
// header parser: any bytes must give one of the three answers, never a fault,
// and a complete header only ever claims what the bytes hold.
#include <cstddef>
#include <cstdint>

#include "Runtime/AssetBundles/WebStreamHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint8_t kNothing = 0;
    const uint8_t* begin = data ? data : &kNothing;
    for (size_t length : {size, size / 2, size > 13 ? size_t(13) : size})
    {
        WebStreamHeader header;
        const int result = ParseWebStreamHeader(header, begin, begin + length);
        if (result < 0 || result > 2)
            __builtin_trap();
        if (result == kWebStreamHeaderComplete &&
            (header.headerSize > length || header.levels.size() * 8 > length || !header.parsed ||
             header.levelsBeforeStreaming > header.levels.size()))
            __builtin_trap();
    }
    return 0;
}
