/*
 * Each accessor returns a reference to one function-local static, constructed on the first call.
 */
#include "Runtime/Settings/PlayerSettingsHooks.h"

PlayerSettingsForStats& GetPlayerSettingsForStats()
{
    static PlayerSettingsForStats settings;
    return settings;
}

BuildSettingsForStats& GetBuildSettingsForStats()
{
    static BuildSettingsForStats settings;
    return settings;
}
