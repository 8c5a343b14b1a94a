#pragma once

// The shell's programming errors, reported to the platform's assertion
// handler with the function (or method) name and a fixed text. Report goes on
// when the handler returns; Stop ends the program then.
void OrvexShellReport(const char* function, const char* text);
[[noreturn]] void OrvexShellStop(const char* function, const char* text);

// The handler (tests install one that throws); null restores the default,
// which writes "*** Assertion failure in %s: %s\n" to standard error.
typedef void (*OrvexShellAssertionHandler)(const char* function, const char* text);
void OrvexSetShellAssertionHandler(OrvexShellAssertionHandler handler);
