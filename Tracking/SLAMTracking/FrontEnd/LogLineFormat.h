#pragma once
// The front end's logs format their lines piece by piece into a fixed
// buffer: each piece is cut at the buffer's end, never written past it, and
// what fits is appended to the line.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "Tracking/Base/KitString.h"

namespace VRIX
{
inline void AppendFormattedV(KitString& line, char* buffer, size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 4, 0)));
inline void AppendFormattedV(KitString& line, char* buffer, size_t size, const char* format, va_list arguments)
{
    const int written = vsnprintf(buffer, size, format, arguments);
    if (written > 0 && size > 0)
        line.append(buffer, std::min<uint64_t>(uint64_t(written), size - 1));
}
}
