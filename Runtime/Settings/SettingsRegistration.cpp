#include "Runtime/Settings/SettingsRegistration.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/RuntimeInitializeOnLoadManager.h"

void RegisterClass_BuildSettings();
void RegisterClass_PlayerSettings();
void RegisterClass_RuntimeInitializeOnLoadManager();

namespace
{
void SetRunInBackgroundInternalCall(bool run)
{
    if (PlayerSettings* settings = GetPlayerSettingsPtr())
        settings->SetRunInBackground(run);
}
}

void RegisterSettingsClasses()
{
    ReplacePlaceholderClass(PlayerSettings::kClassID, &RegisterClass_PlayerSettings);
    ReplacePlaceholderClass(BuildSettings::kClassID, &RegisterClass_BuildSettings);
    ReplacePlaceholderClass(RuntimeInitializeOnLoadManager::kClassID, &RegisterClass_RuntimeInitializeOnLoadManager);
}

void RegisterSettingsInternalCalls()
{
    AddInternalCall("OrvexEngine.Application::set_runInBackground",
                         reinterpret_cast<const void*>(&SetRunInBackgroundInternalCall));
}
