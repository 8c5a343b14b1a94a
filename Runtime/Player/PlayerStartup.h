#pragma once
#include <string>

// Bringing the engine up and down in fixed orders: the runtime (memory, files,
// static initialisers), the engine without graphics (classes, managers, main
// data), the engine with graphics (banner, shaders, graphics checks, hardware
// report, the remaining managers), the first scene, and in reverse the quit
// protocol and the clean-up. Also the player's pause and focus state, which
// the shell sets. Main thread only.

enum PlayerPauseState
{
    kPlayerRunning = 0,
    kPlayerPaused = 2,
};

// The main data file in the data folder and the first shared-assets file.
extern const char* const kMainDataFileName;
extern const char* const kFirstSharedAssetsFileName;
// "5.1.1f1 (2046fc06d4d8)", printed when graphics start.
extern const char* const kEngineVersionBanner;

// Once per process; the arguments are not read.
void RuntimeInitialize(int argc, const char* const* argv);
// The reverse, when RuntimeInitialize ran.
void RuntimeCleanup();
bool IsRuntimeInitialized();

// The engine without graphics: the data folder's "mainData" must exist; then
// persistence, InitializeEngine and the preloaded global managers. A failure
// prints its text and answers false.
bool PlayerInitEngineNoGraphics(const std::string& dataFolder, const std::string& appPath);
// Class registration, the engine's tables and managers, the modules, the
// screen and the GUI manager.
bool InitializeEngine();
// The engine with graphics, once a device exists: InitializeEngineGraphics,
// the graphics check, the hardware report and the remaining global managers.
// A failure prints its text and answers false.
bool PlayerInitEngineGraphics();
void InitializeEngineGraphics();
void CleanupEngineGraphics();
bool IsEngineGraphicsInitialized();

// Activates what was read before, loads level 0 and calls the load-time
// methods of after the scene load.
void PlayerLoadFirstScene();
void PlayerLoadFirstLevel();

// 0 running or 2 paused; nothing changes while no build settings exist.
void SetPlayerPause(int state);
int GetPlayerPause();
void SetPlayerFocus(bool focused);
// The player settings' run-in-background switch; switching it on resumes.
void SetRunInBackground(bool run);

// The quit protocol: false when a script cancelled a quit that was not forced.
bool NotifyPlayerQuit(bool forced);
// The quit protocol, then the engine's clean-up; false (and running again)
// when a script cancelled the quit.
bool PlayerCleanup(bool forced);
void CleanupEngine();

// The platform number reported to scripts and in the hardware report.
int GetRuntimePlatform();

// What the player registers for scripts before the managed runtime starts:
// the wait of coroutines on web requests. (The scripting API's internal
// calls are the generated bindings', which the program entry registers.)
void RegisterPlayerInternalCalls();
