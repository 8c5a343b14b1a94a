/*
 * Sends the shell's assertion failures to one global handler, or to standard error while none is
 * set.
 */
#include "Classes/Orvex/ShellAssert.h"

#include <cstdio>
#include <cstdlib>

namespace
{
OrvexShellAssertionHandler g_ShellAssertionHandler = nullptr;
}

void OrvexSetShellAssertionHandler(OrvexShellAssertionHandler handler)
{
    g_ShellAssertionHandler = handler;
}

void OrvexShellReport(const char* function, const char* text)
{
    if (g_ShellAssertionHandler != nullptr)
        g_ShellAssertionHandler(function, text);
    else
        std::fprintf(stderr, "*** Assertion failure in %s: %s\n", function, text);
}

void OrvexShellStop(const char* function, const char* text)
{
    OrvexShellReport(function, text);
    // abort does not return, which keeps the [[noreturn]] promise of the declaration.
    std::abort();
}
