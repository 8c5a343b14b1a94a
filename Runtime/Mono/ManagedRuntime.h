#pragma once

// The life of the managed runtime as the player sees it.
//
// Lock order of the scripting bridge, outermost first: class constructors,
// the object registry (LockObjectRegistry), the runtime's tables and its
// handle table, libgc's allocation lock. No managed code runs under a table
// lock, and finalisers run with none of them held.

// Brings the collector up on the calling thread (the main thread) before any
// engine thread starts, so that engine threads register with it. The
// program entry gets this from InitializeScriptingRuntime; tests that start
// the engine without the runtime call it first.
void InitializeScriptingCollector();

// The start-up sequence, once, on the main thread: every internal call is
// registered (RegisterAllInternalCallsHook), then the runtime is initialised
// with the root domain "TARSEL Root Domain" (the calling thread attached),
// then it is handed the launch arguments (GetArgc, GetArgv).
void InitializeScriptingRuntime();
bool IsScriptingRuntimeRunning();

// The runtime's configuration and data folder ("Managed" in "Data"), before
// the engine initialises. Answers true.
bool SetScriptingRuntimeDirectories(const char* configFolder, const char* dataFolder);
const char* GetScriptingRuntimeDataFolder();

// Clears the log pre-hook first, so that nothing logged during or after the
// shutdown calls into managed code, then shuts the runtime down: handles
// are freed and pending finalisers are dropped (none runs at shutdown). The
// runtime may start again afterwards.
void ShutdownScriptingRuntime();

// A full collection, then the finalisers it made pending, on the calling
// (main) thread. Collection also happens on allocation, as libgc decides.
void ScriptingGCCollect();
// Runs the pending finalisers on the main thread: at each frame's end and
// after ScriptingGCCollect. No lock of the bridge is held meanwhile.
void ScriptingRunPendingFinalizers();
