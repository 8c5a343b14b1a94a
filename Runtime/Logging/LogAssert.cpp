/*
 * Carries a log message through an optional pre-hook, reports the finished entry to a second hook
 * and prints it on the console channel its mode selects. LogMessage runs the first stage and
 * passes the hook's texts and corrected position on to EmitLogMessage. A per-thread flag shared by
 * both stages drops messages logged from inside the logging itself. Console output ends in
 * PrintConsoleV, where a third hook can stop it before it reaches the stream.
 */
#include "Runtime/Logging/LogAssert.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Utilities/TempString.h"

namespace
{
// Set on one thread, called from every thread that logs.
std::atomic<LogPreHook> g_LogPreHook{nullptr};
std::atomic<ConsolePrintHook> g_ConsolePrintHook{nullptr};
std::atomic<LogEntryHook> g_LogEntryHook{nullptr};
// True while this thread runs the pre-hook or the second stage; being per thread, it does not drop
// a message logged meanwhile on another thread.
thread_local bool t_InsideLogMessage = false;

FILE* ConsoleStream()
{
    static FILE* stream = stdout;
    return stream;
}

// The first matching test wins, so the order ranks the flags: 0x20104 carries the 0x4 bit and goes
// to the log channel, while 0x8011 matches none of the masks and falls through to the error
// channel.
int ChannelForMode(int mode)
{
    if (mode & 0x404)
        return kConsoleChannelLog;
    if (mode & 0x280)
        return kConsoleChannelWarning;
    if (mode & 0x200002)
        return kConsoleChannelAssert;
    return kConsoleChannelError;
}

void PrintOnChannel(int channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintOnChannel(int channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintConsoleV(channel, format, args);
    va_end(args);
}
}

void SetLogPreHook(LogPreHook hook) { g_LogPreHook.store(hook); }
LogPreHook GetLogPreHook() { return g_LogPreHook.load(); }
void SetConsolePrintHook(ConsolePrintHook hook) { g_ConsolePrintHook.store(hook); }
ConsolePrintHook GetConsolePrintHook() { return g_ConsolePrintHook.load(); }
void SetLogEntryHook(LogEntryHook hook) { g_LogEntryHook.store(hook); }
LogEntryHook GetLogEntryHook() { return g_LogEntryHook.load(); }

void LogMessage(const char* message, int errorNumber, const char* file, int line, int mode, int instanceID,
                int identifier, int64_t extra)
{
    if (message == nullptr)
        message = "";
    if (file == nullptr)
        file = "";
    // Loaded once, so the null test and the call see the same pointer even if another thread
    // replaces the hook in between.
    LogPreHook hook = g_LogPreHook.load();
    if (hook == nullptr)
    {
        EmitLogMessage(message, "", "", errorNumber, file, line, mode, instanceID, identifier, extra);
        return;
    }
    // A message logged from inside the hook is dropped like any other message
    // logged while logging, instead of calling the hook again without end.
    if (t_InsideLogMessage)
        return;
    const std::string messageText(message);
    // A copy, because the hook may rewrite the file name and the line in place; the rewritten
    // values go on to the second stage.
    std::string fileText(file);
    std::string hookText, stackTrace;
    t_InsideLogMessage = true;
    hook(messageText, hookText, stackTrace, errorNumber, fileText, line, mode, instanceID);
    // Cleared before the second stage, which would otherwise see the flag and drop this very
    // message.
    t_InsideLogMessage = false;
    EmitLogMessage(message, hookText.c_str(), stackTrace.c_str(), errorNumber, fileText.c_str(), line, mode,
                   instanceID, identifier, extra);
}

void EmitLogMessage(const char* message, const char* hookText, const char* stackTrace, int errorNumber,
                    const char* file, int line, int mode, int instanceID, int identifier, int64_t extra)
{
    (void)extra;
    if (t_InsideLogMessage)
        return;
    t_InsideLogMessage = true;

    if (message == nullptr)
        message = "";
    if (hookText == nullptr)
        hookText = "";
    if (stackTrace == nullptr)
        stackTrace = "";
    if (file == nullptr)
        file = "";
    // The entry borrows these pointers, so a hook that keeps one past its call must copy the text.
    // hookText lands in the entry's stackTrace and stackTrace in its rawStackTrace.
    if (LogEntryHook entryHook = g_LogEntryHook.load())
        entryHook(LogEntry{message, hookText, stackTrace, errorNumber, file, line, mode, instanceID, identifier});
    const size_t messageLength = std::strlen(message);
    const size_t traceLength = std::strlen(stackTrace);
    TempString text;
    text.reserve(messageLength + 1 + traceLength);
    text.append(message, messageLength);
    text.push_back('\n');
    text.append(stackTrace, traceLength);

    const int channel = ChannelForMode(mode);
    if (errorNumber != 0)
        PrintOnChannel(channel, "%s \n(Error: %i Filename: %s Line: %i)\n\n", text.c_str(), errorNumber, file, line);
    else
        PrintOnChannel(channel, "%s \n(Filename: %s Line: %i)\n\n", text.c_str(), file, line);

    t_InsideLogMessage = false;
}

void LogMessageFormat(int mode, const char* file, int line, int instanceID, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const TempString text = FormatTempV(format, args);
    va_end(args);
    LogMessage(text.c_str(), 0, file, line, mode, instanceID);
}

void PrintConsoleV(int channel, const char* format, va_list args)
{
    if (ConsolePrintHook hook = g_ConsolePrintHook.load())
    {
        // Reading a va_list uses it up; the hook gets its own copy so that vfprintf below still
        // starts at the first argument.
        va_list copy;
        va_copy(copy, args);
        const int keepGoing = hook(channel, format, copy);
        va_end(copy);
        if (keepGoing == 0)
            return;
    }
    FILE* stream = ConsoleStream();
    if (stream == nullptr)
        return;
    vfprintf(stream, format, args);
    fflush(stream);
}

void PrintConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintConsoleV(kConsoleChannelPlain, format, args);
    va_end(args);
}

void PrintConsoleLines(const char* text, int maxLength)
{
    if (text == nullptr)
        return;
    // Zero or another negative length would never make progress.
    const size_t limit = maxLength > 0 ? static_cast<size_t>(maxLength) : 1023;
    auto isBreak = [](char c) { return c == '\n' || c == '\r'; };

    const char* p = text;
    while (isBreak(*p))
        ++p;

    char shortPiece[1024];
    TempString longPiece;
    // Each pass starts on a character that is no line break, so a piece has at least one character
    // and the loop ends. With a limit of 3, "abcdef", two line breaks and "gh" print as abc, def
    // and gh: the empty line disappears.
    while (*p != '\0')
    {
        size_t length = 0;
        while (p[length] != '\0' && !isBreak(p[length]) && length < limit)
            ++length;
        const char* piece;
        if (length < sizeof(shortPiece))
        {
            std::memcpy(shortPiece, p, length);
            shortPiece[length] = '\0';
            piece = shortPiece;
        }
        else
        {
            longPiece.assign(p, length);
            piece = longPiece.c_str();
        }
        PrintOnChannel(kConsoleChannelPlain, "%s\n", piece);
        p += length;
        if (isBreak(*p))
            while (isBreak(*p))
                ++p;
    }
}
