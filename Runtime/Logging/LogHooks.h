#pragma once
#include <cstdarg>
#include <string>

// Called by LogMessage before the message is emitted: may fill the processed
// stack trace (hookText) and the raw one (stackTrace), and correct the file
// and line.
typedef void (*LogPreHook)(const std::string& message, std::string& hookText, std::string& stackTrace,
                           int errorNumber, std::string& file, int& line, int mode, int instanceID);

// Called by the console printer with every print; a result of 0 suppresses the
// standard-output print. The argument list may be consumed.
typedef int (*ConsolePrintHook)(int channel, const char* format, va_list args);

// One emitted log entry as EmitLogMessage received it, before it is printed.
struct LogEntry
{
    const char* message;
    const char* stackTrace;     // the processed (cleaned) stack trace
    const char* rawStackTrace;  // as the script side produced it
    int errorNumber;
    const char* file;
    int line;
    int mode;
    int instanceID;
    int identifier;
};
// Called by EmitLogMessage with every entry, on the thread that logs (tests
// read entries through it).
typedef void (*LogEntryHook)(const LogEntry& entry);

// Installs, or with null removes, the hooks. Set on the main thread during
// start-up and shutdown.
void SetLogPreHook(LogPreHook hook);
LogPreHook GetLogPreHook();
void SetConsolePrintHook(ConsolePrintHook hook);
ConsolePrintHook GetConsolePrintHook();
void SetLogEntryHook(LogEntryHook hook);
LogEntryHook GetLogEntryHook();
