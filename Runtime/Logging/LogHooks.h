#pragma once
#include <cstdarg>
#include <string>

// Called by LogMessage before the message is emitted: may fill a hook text and
// a stack trace, and correct the file and line.
typedef void (*LogPreHook)(const std::string& message, std::string& hookText, std::string& stackTrace,
                           int errorNumber, std::string& file, int& line, int mode, int instanceID);

// Called by the console printer with every print; a result of 0 suppresses the
// standard-output print. The argument list may be consumed.
typedef int (*ConsolePrintHook)(int channel, const char* format, va_list args);

// Installs, or with null removes, the hooks. Set on the main thread during
// start-up and shutdown.
void SetLogPreHook(LogPreHook hook);
LogPreHook GetLogPreHook();
void SetConsolePrintHook(ConsolePrintHook hook);
ConsolePrintHook GetConsolePrintHook();
