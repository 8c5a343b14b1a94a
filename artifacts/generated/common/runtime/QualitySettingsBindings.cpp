// OrvexEngine.QualitySettings: the colour space scripts render in.
#include "Runtime/Settings/PlayerSettings.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// The player settings' colour space when the device renders in linear space
// (sRGB reads and writes), else gamma (0); gamma too without settings.
int32_t QualitySettings_get_activeColorSpace()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr ? settings->GetEffectiveColorSpace() : 0;
}
}

void CollectQualitySettingsBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.QualitySettings::get_activeColorSpace", &QualitySettings_get_activeColorSpace),
    });
}
