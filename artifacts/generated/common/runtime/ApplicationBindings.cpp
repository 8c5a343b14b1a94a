// OrvexEngine.Application: the player's quit request, play state and
// platform, the run-in-background switch, the data folder and the engine's
// version.
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Utilities/OrvexVersion.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// The player ends after the current frame.
void Application_Quit()
{
    // Without an input manager there is nowhere to put the request, and the call does nothing.
    if (InputManager* input = GetInputManagerPtr())
        input->SetQuitRequested(true);
}

ScriptingBool Application_get_isPlaying()
{
    // Asked of the world at each call, unlike isEditor, which is a constant.
    return ToScriptingBool(IsWorldPlaying());
}

ScriptingBool Application_get_isEditor()
{
    // Constant, so a script that tests isEditor takes its player branch.
    return ToScriptingBool(false);
}

int32_t Application_get_platform()
{
    return GetRuntimePlatform();
}

// Switching it on also resumes a paused player.
void Application_set_runInBackground(ScriptingBool run)
{
    // Any nonzero value from the managed side counts as true.
    SetRunInBackground(run != 0);
}

ScriptingStringPtr Application_get_dataPath()
{
    // The local string keeps the bytes alive while the managed string is made, and lets the
    // pointer and the length come from one object.
    const std::string folder = GetDataFolder();
    // The length is passed along, so the conversion does not rely on a terminating zero.
    return ScriptingStringNewLength(folder.data(), folder.size());
}

ScriptingStringPtr Application_get_orvexVersion()
{
    return ScriptingStringNew(GetOrvexVersion());
}
}

// These stand for static managed members, which is why none of the functions takes a self.
void CollectApplicationBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Application::Quit", &Application_Quit),
        InternalCall("OrvexEngine.Application::get_isPlaying", &Application_get_isPlaying),
        InternalCall("OrvexEngine.Application::get_isEditor", &Application_get_isEditor),
        InternalCall("OrvexEngine.Application::get_platform", &Application_get_platform),
        InternalCall("OrvexEngine.Application::set_runInBackground", &Application_set_runInBackground),
        InternalCall("OrvexEngine.Application::get_dataPath", &Application_get_dataPath),
        InternalCall("OrvexEngine.Application::get_orvexVersion", &Application_get_orvexVersion),
    });
}
