// The console log and the profiling hooks.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Core/PlatformCoreInternal.h"

namespace
{
// Indexed by the log level. The empty name at 0 goes unused, since PLLogV returns before
// formatting for that level.
const char* const kLevelNames[] = {"", "ERROR", "WARNING", "DEBUG", "INFO", "VERBOSE"};

std::atomic<PLLogSink> g_Sink{nullptr};

// Adds vsnprintf's output at the line's end, keeping the line within its buffer.
size_t AppendFormatted(char* line, size_t used, size_t capacity, const char* format, va_list arguments)
{
    if (used + 1 >= capacity)
        return used;
    const int written = std::vsnprintf(line + used, capacity - used, format, arguments);
    if (written < 0)
        return used;
    // vsnprintf answers the length the full text would have had, so it is clipped to what fitted:
    // with capacity 10 and 4 used, room is 5, and a text of 8 gives 9, leaving the last byte for
    // the terminator.
    const size_t room = capacity - used - 1;
    return used + (static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room);
}

size_t AppendPrefix(char* line, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t AppendPrefix(char* line, size_t capacity, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const size_t used = AppendFormatted(line, 0, capacity, format, arguments);
    va_end(arguments);
    return used;
}
}

// Null sends the lines to stderr again; the previous sink is returned so it can be restored.
PLLogSink PLSetLogSink(PLLogSink sink)
{
    return g_Sink.exchange(sink, std::memory_order_acq_rel);
}

int PLLogV(int32_t level, const char* tag, const char* format, va_list arguments)
{
    if (format == nullptr)
    {
        PLStoreLastError(kPLErrorInvalidArgument);
        return -1;
    }
    if (level == 0)
        return 0;
    // Keeps the index into kLevelNames within its range.
    if (level < 0 || level > kPLLogVerbose)
    {
        PLStoreLastError(kPLErrorOutOfRange);
        return -1;
    }
    // The prefix and the caller's text are formatted apart into the one line, so
    // the cut can never split a conversion of the caller's format.
    char line[kPLLogLineMax + 1];
    size_t used = AppendPrefix(line, sizeof(line), "%s/%s(%d) ", kLevelNames[level], tag != nullptr ? tag : "",
                               PLProcessIdentifier());
    used = AppendFormatted(line, used, sizeof(line), format, arguments);
    line[used] = '\0';
    // Drops one trailing newline, because the stderr path adds its own and a sink gets the bare
    // line.
    if (used > 0 && line[used - 1] == '\n')
        line[--used] = '\0';
    // The line lives on this stack, so a sink that keeps the text must copy it.
    if (const PLLogSink sink = g_Sink.load(std::memory_order_acquire))
        sink(level, line);
    else
        std::fprintf(stderr, "%s\n", line);
    return 0;
}

int PLLog(int32_t level, const char* tag, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = PLLogV(level, tag, format, arguments);
    va_end(arguments);
    return result;
}

// The code goes through PLSetLastError, so 10 and above are stored as an invalid handle. The
// result tells whether logging worked, not the code.
int PLLogError(int32_t code, const char* format, ...)
{
    PLSetLastError(code);
    va_list arguments;
    va_start(arguments, format);
    const int result = PLLogV(kPLLogError, "AR", format, arguments);
    va_end(arguments);
    return result;
}

int PLLogDebug(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = PLLogV(kPLLogDebug, "AR", format, arguments);
    va_end(arguments);
    return result;
}

// Both profiling hooks ignore their arguments and report success.
int PLPerfRecordTimer(const char*, PLStopwatch*, double)
{
    return 0;
}

int PLPerfLogValue(const char*, const char*, ...)
{
    return 0;
}
