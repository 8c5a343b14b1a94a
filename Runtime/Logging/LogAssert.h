#pragma once
#include <cstdarg>
#include <cstdint>

// Log mode flags passed to LogMessage.
enum LogMode : int32_t
{
    kLogModeError = 0x1,
    kLogModeLog = 0x4,
    kLogModeWarning = 0x200,
    kLogModeFatal = 0x8011,                // out of memory, duplicate class registration, ...
    kLogModeScriptingError = 0x804,        // script usage error, printed on the log channel
    kLogModeScriptingException = 0x20104,  // managed exception
    kLogModeNoSourcePosition = 0x4000,     // the pre-hook does not append the source position
    kLogModeNoStackTrace = 0x40000,        // the pre-hook extracts no stack trace
};

// Channels handed to the console printer.
enum ConsoleChannel : int32_t
{
    kConsoleChannelError = 0,
    kConsoleChannelAssert = 1,
    kConsoleChannelWarning = 2,
    kConsoleChannelLog = 3,
    kConsoleChannelPlain = 5,  // everything printed that is not a log message
};

// The engine's one logging function. Call sites pass a fixed text, an empty
// file name and their line; instanceID names the object concerned (0: none).
void LogMessage(const char* message, int errorNumber, const char* file, int line, int mode,
                int instanceID = 0, int identifier = 0, int64_t extra = 0);

// Second stage of LogMessage, after the pre-hook; the managed-exception logger
// calls it directly with its own stack traces (hookText the processed one,
// stackTrace the raw one, which is printed). A message logged while logging
// on the same thread is dropped.
void EmitLogMessage(const char* message, const char* hookText, const char* stackTrace, int errorNumber,
                    const char* file, int line, int mode, int instanceID, int identifier, int64_t extra);

// printf-style convenience over LogMessage (the text is cut like FormatTemp's).
void LogMessageFormat(int mode, const char* file, int line, int instanceID, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Logs the message unless the same (message, mode, instance ID) was logged once
// already; ClearLoggedOnceMessages forgets them.
void LogMessageOnce(const char* message, int mode, int instanceID = 0);
void ClearLoggedOnceMessages();

// The console printer: everything the engine prints goes through it.
void PrintConsoleV(int channel, const char* format, va_list args);
void PrintConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));  // plain channel
// Prints a long text line by line, pieces cut at maxLength characters
// (-1: 1023), on the plain channel.
void PrintConsoleLines(const char* text, int maxLength = -1);

#define ORVEX_LOG_ERROR(message) LogMessage((message), 0, "", __LINE__, kLogModeError)
#define ORVEX_LOG_WARNING(message) LogMessage((message), 0, "", __LINE__, kLogModeWarning)
#define ORVEX_LOG(message) LogMessage((message), 0, "", __LINE__, kLogModeLog)
#define ORVEX_LOG_ERROR_FORMAT(...) LogMessageFormat(kLogModeError, "", __LINE__, 0, __VA_ARGS__)
#define ORVEX_LOG_WARNING_FORMAT(...) LogMessageFormat(kLogModeWarning, "", __LINE__, 0, __VA_ARGS__)
#define ORVEX_LOG_FORMAT(...) LogMessageFormat(kLogModeLog, "", __LINE__, 0, __VA_ARGS__)
