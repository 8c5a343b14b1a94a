/*
 * Formats and joins short-lived strings. FormatTemp hands its arguments to FormatTempV, which
 * formats into a stack buffer through FormatIntoBuffer and copies only the kept length into a
 * TempString.
 */
#include "Runtime/Utilities/TempString.h"

#include <cstdio>
#include <cstring>

size_t FormatIntoBuffer(char (&buffer)[kFormatBufferSize], const char* format, va_list args)
{
    int length = vsnprintf(buffer, sizeof(buffer), format, args);
    if (length < 0)
        length = 0;
    // vsnprintf returns the length the full text would have had, so 12,000 is brought down to the
    // 10,239 characters actually written.
    if (length > kFormatBufferSize - 1)
        length = kFormatBufferSize - 1;
    return static_cast<size_t>(length);
}

TempString FormatTempV(const char* format, va_list args)
{
    char buffer[kFormatBufferSize];
    const size_t length = FormatIntoBuffer(buffer, format, args);
    return TempString(buffer, length);
}

TempString FormatTemp(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TempString result = FormatTempV(format, args);
    va_end(args);
    return result;
}

TempString JoinTemp(const char* first, const char* separator, const char* second)
{
    // Null counts as empty, so first[0] and second[0] can be read below.
    first = first ? first : "";
    separator = separator ? separator : "";
    second = second ? second : "";
    TempString result(first);
    if (first[0] != '\0' && second[0] != '\0')
        result.append(separator);
    result.append(second);
    return result;
}
