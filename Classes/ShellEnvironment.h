#pragma once
#include <cstdarg>

// Process-wide values of the phone shell, each written and read on the main
// thread only (see the writers named beside them).

// The application-delegate class that program entry hands the framework;
// "OrvexAppController" unless a subclass's class-load hook (a static
// registration, before main) puts its own name there.
const char* GetOrvexControllerClassName();
void SetOrvexControllerClassName(const char* name);

// System version at least 7.0, 8.0, 8.1, 8.2 (InitShellEnvironment).
extern bool _ios70orNewer;
extern bool _ios80orNewer;
extern bool _ios81orNewer;
extern bool _ios82orNewer;
// Whether the sensors may start gyroscope updates; cleared by program entry.
extern bool _gyroscopeEnabled;
// Set once the controller finished callbackGfxInited.
extern bool _gfxInited;
// Set when the game interface is shown for the first time.
extern bool _orvexEngineStarted;
// The application resigned active state: no frame and no present.
extern bool _orvexAppInactive;
// The engine was paused through the controller's MyOrvexPause.
extern bool _pausedByApp;
// Starts true; cleared when the home page is scheduled.
extern bool _showHomePageOnce;

// The first step of program entry: the uncaught-exception handler, the
// version flags, and the engine's log to the system log when standard output
// goes nowhere a stream position can be read.
void InitShellEnvironment();
// The console hook that hands the engine's prints to the system log; 1.
int LogToSystemConsole(int channel, const char* format, va_list args);
// The message the uncaught-exception handler logs for an exception (what
// the platform's handler receives: name, reason, call-stack symbols).
void OrvexLogUncaughtException(const char* name, const char* reason, const char* callStack);
