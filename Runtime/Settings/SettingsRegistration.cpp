/*
 * Gives the class registry a registration function for each settings manager, keyed by the class
 * ID that its type declares.
 */
#include "Runtime/Settings/SettingsRegistration.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/RuntimeInitializeOnLoadManager.h"

// The names must match the functions defined for these classes, or the link fails.
void RegisterClass_BuildSettings();
void RegisterClass_PlayerSettings();
void RegisterClass_RuntimeInitializeOnLoadManager();

void RegisterSettingsClasses()
{
    ReplacePlaceholderClass(PlayerSettings::kClassID, &RegisterClass_PlayerSettings);
    ReplacePlaceholderClass(BuildSettings::kClassID, &RegisterClass_BuildSettings);
    ReplacePlaceholderClass(RuntimeInitializeOnLoadManager::kClassID, &RegisterClass_RuntimeInitializeOnLoadManager);
}
