#pragma once
#include <cstddef>

namespace orvex::test
{
// Clears a stretch of the stack below the caller, so that dead pointers that
// earlier calls left there are not taken for live ones by the collector's
// conservative scan. Each byte is stored through a volatile lvalue: an
// optimising compiler drops a memset of a buffer nothing reads.
__attribute__((noinline)) inline void ScrubStack()
{
    volatile char buffer[16384];
    for (size_t i = 0; i < sizeof(buffer); ++i)
        buffer[i] = 0;
}
}
