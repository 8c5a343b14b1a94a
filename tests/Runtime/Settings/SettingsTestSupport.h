#pragma once
#include "Runtime/Settings/SettingsRegistration.h"
#include "tests/support/TransferRoundTrip.h"

namespace settings_tests
{
// The real settings classes, in place before the engine's classes register.
inline const bool g_SettingsClassesRegistered = (RegisterSettingsClasses(), true);

}
