/*
 * Holds the shell's process-wide flags and the controller class name, and prepares the process for
 * the rest of the program. InitShellEnvironment installs the terminate handler first, then fills
 * the version flags, then decides where the engine's prints go. The handler turns an escaped
 * exception into one system log entry and passes control to the handler it replaced.
 */
#include "Classes/ShellEnvironment.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Logging/LogHooks.h"

namespace
{
// Constant-initialised, so a static registration that runs before main can overwrite it whatever
// the initialisation order.
char g_ControllerClassName[128] = "OrvexAppController";
std::terminate_handler g_PreviousTerminateHandler = nullptr;

// What the platform's uncaught-exception handler gets here: a C++ exception
// that leaves main's frames.
void OrvexUncaughtExceptionHandler()
{
    // Stays non-null until a typed catch has logged, so exactly one entry is written; unrecognised
    // types, and a terminate with no current exception, end up as "unknown".
    const char* reason = "unknown";
    if (std::exception_ptr current = std::current_exception())
    {
        try
        {
            std::rethrow_exception(current);
        }
        catch (const std::exception& error)
        {
            OrvexLogUncaughtException("std::exception", error.what(), "");
            reason = nullptr;
        }
        catch (const orvex::ui::AssertionFailure& failure)
        {
            OrvexLogUncaughtException("NSInternalInconsistencyException", failure.text.c_str(), "");
            reason = nullptr;
        }
        catch (...)
        {
        }
    }
    if (reason != nullptr)
        OrvexLogUncaughtException("unknown", reason, "");
    if (g_PreviousTerminateHandler != nullptr)
        g_PreviousTerminateHandler();
    // A terminate handler must not return, so this ends the process when there is no previous
    // handler or it came back.
    std::abort();
}
}

bool _ios70orNewer = false;
bool _ios80orNewer = false;
bool _ios81orNewer = false;
bool _ios82orNewer = false;
bool _gyroscopeEnabled = false;
bool _gfxInited = false;
bool _orvexEngineStarted = false;
bool _orvexAppInactive = false;
bool _pausedByApp = false;
bool _showHomePageOnce = true;

const char* GetOrvexControllerClassName()
{
    return g_ControllerClassName;
}

void SetOrvexControllerClassName(const char* name)
{
    // Names are cut to 127 characters plus the terminator; null stores an empty name.
    std::snprintf(g_ControllerClassName, sizeof(g_ControllerClassName), "%s", name != nullptr ? name : "");
}

void OrvexLogUncaughtException(const char* name, const char* reason, const char* callStack)
{
    orvex::ui::SystemLog("Uncaught exception: %s: %s\n%s", name, reason, callStack);
}

int LogToSystemConsole(int, const char* format, va_list args)
{
    orvex::ui::SystemLogV(format, args);
    return 1;
}

void InitShellEnvironment()
{
    // On a repeated call the previous handler is this one; storing it would make the handler call
    // itself without end.
    std::terminate_handler previous = std::set_terminate(&OrvexUncaughtExceptionHandler);
    if (previous != &OrvexUncaughtExceptionHandler)
        g_PreviousTerminateHandler = previous;

    _ios70orNewer = orvex::foundation::IsSystemVersionAtLeast("7.0");
    _ios80orNewer = orvex::foundation::IsSystemVersionAtLeast("8.0");
    _ios81orNewer = orvex::foundation::IsSystemVersionAtLeast("8.1");
    _ios82orNewer = orvex::foundation::IsSystemVersionAtLeast("8.2");

    // Something is written and flushed before the position is asked for; ftell gives -1 on a pipe,
    // for example, and prints then go to the system log.
    std::printf("\n");
    std::fflush(stdout);
    if (std::ftell(stdout) < 0)
        SetConsolePrintHook(&LogToSystemConsole);
    // TODO(game controllers): LoadGameControllerSupport once the sensors part exists.
}
