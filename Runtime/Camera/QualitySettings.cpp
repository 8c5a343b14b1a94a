/*
 * Keeps a list of quality levels with one index for the level in use, and passes that level's
 * values on to texture and LOD code. Loading reads the list, converts older data versions and
 * clamps the result; OnAfterLoad then lets a stored player preference replace the index and
 * applies the level. Methods that change or apply a level first make sure the list has one and the
 * index lies in range, while the const getter falls back to a default level. ApplySettings has to
 * run after a change before texture and LOD code see it.
 */
#include "Runtime/Camera/QualitySettings.h"

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/LODGroupManager.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Utilities/PlayerPrefs.h"

namespace
{
// The order is fixed: an index here is also a row of the default table, and versions up to 3 store
// each level under its name.
const char* const kLevelNames[QualitySettings::kDefaultLevelCount] = {"Fastest", "Fast",      "Simple",
                                                                      "Good",    "Beautiful", "Fantastic"};
const char* const kQualityPreference = "OrvexGraphicsQuality";
SameResolutionRequester g_SameResolutionRequester = nullptr;

int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}
}

IMPLEMENT_REGISTER_CLASS(QualitySettings, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(QualitySettings)

void SetSameResolutionRequester(SameResolutionRequester requester)
{
    g_SameResolutionRequester = requester;
}

template<class TransferFunction>
void QualitySettings::QualityLevel::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(name, "name", 0x800);
    transfer.Transfer(pixelLightCount, "pixelLightCount", 0x800);
    transfer.Transfer(shadows, "shadows", 0x800);
    transfer.Transfer(shadowResolution, "shadowResolution", 0x800);
    transfer.Transfer(shadowProjection, "shadowProjection", 0x800);
    transfer.Transfer(shadowCascades, "shadowCascades", 0x800);
    transfer.Transfer(shadowDistance, "shadowDistance", 0x800);
    transfer.Transfer(shadowCascade2Split, "shadowCascade2Split", 0x800);
    transfer.Transfer(shadowCascade4Split, "shadowCascade4Split", 0x800);
    transfer.Transfer(blendWeights, "blendWeights", 0x800);
    transfer.Transfer(textureQuality, "textureQuality", 0x800);
    transfer.Transfer(anisotropicTextures, "anisotropicTextures", 0x800);
    transfer.Transfer(antiAliasing, "antiAliasing", 0x800);
    transfer.Transfer(softParticles, "softParticles", 0x800);
    transfer.Transfer(softVegetation, "softVegetation", 0x801);
    transfer.Transfer(realtimeReflectionProbes, "realtimeReflectionProbes", 0x800);
    transfer.Transfer(billboardsFaceCameraPosition, "billboardsFaceCameraPosition", 0x800);
    // Pads after the run of bools so that the next int starts aligned; readers and writers need it
    // at the same place.
    transfer.Align();
    transfer.Transfer(vSyncCount, "vSyncCount", 0x800);
    transfer.Transfer(lodBias, "lodBias", 0x800);
    transfer.Transfer(maximumLODLevel, "maximumLODLevel", 0x800);
    transfer.Transfer(particleRaycastBudget, "particleRaycastBudget", 0x800);
    if (transfer.IsOldVersion(1))
    {
        // Version 1 kept a vertical-sync flag; without it the count stays.
        bool syncToVBL = false;
        transfer.Transfer(syncToVBL, "syncToVBL");
        if (transfer.DidReadLastProperty())
            vSyncCount = syncToVBL ? 1 : 0;
    }
}
INSTANTIATE_TEMPLATE_TRANSFER(QualitySettings::QualityLevel)

QualitySettings::QualityLevel QualitySettings::GetDefaultLevel(int index)
{
    struct Row
    {
        int lights, shadows, resolution, cascades;
        float distance;
        int blendWeights, textureQuality, anisotropic, antiAliasing, vSync;
        // The rest column feeds three flags at once: soft vegetation, realtime reflection probes
        // and billboards facing the camera position.
        bool softParticles, rest;
        float lodBias;
        int budget;
    };
    static const Row kRows[kDefaultLevelCount] = {
        {0, 0, 0, 1, 15.0f, 1, 1, 0, 0, 0, false, false, 0.3f, 4},
        {0, 0, 0, 1, 20.0f, 2, 0, 0, 0, 0, false, false, 0.4f, 16},
        {1, 1, 0, 1, 20.0f, 2, 0, 1, 0, 0, false, false, 0.7f, 64},
        {2, 2, 1, 2, 40.0f, 2, 0, 1, 0, 1, false, true, 1.0f, 256},
        {3, 2, 2, 2, 70.0f, 4, 0, 2, 2, 1, true, true, 1.5f, 1024},
        {4, 2, 2, 4, 150.0f, 4, 0, 2, 2, 1, true, true, 2.0f, 4096},
    };
    // Clamping makes an index outside the table usable: -1 gives Fastest and 9 gives Fantastic.
    const Row& row = kRows[Clamp(index, 0, kDefaultLevelCount - 1)];
    QualityLevel level;
    level.name = kLevelNames[Clamp(index, 0, kDefaultLevelCount - 1)];
    level.pixelLightCount = row.lights;
    level.shadows = row.shadows;
    level.shadowResolution = row.resolution;
    level.shadowProjection = 1;
    level.shadowCascades = row.cascades;
    level.shadowDistance = row.distance;
    level.blendWeights = row.blendWeights;
    level.textureQuality = row.textureQuality;
    level.anisotropicTextures = row.anisotropic;
    level.antiAliasing = row.antiAliasing;
    level.vSyncCount = row.vSync;
    level.softParticles = row.softParticles;
    level.softVegetation = row.rest;
    level.realtimeReflectionProbes = row.rest;
    level.billboardsFaceCameraPosition = row.rest;
    level.lodBias = row.lodBias;
    level.maximumLODLevel = 0;
    level.particleRaycastBudget = row.budget;
    return level;
}

template<class TransferFunction>
void QualitySettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(5);
    Super::Transfer(transfer);
    if (transfer.IsVersionSmallerOrEqual(3))
    {
        // Six named levels, each read over its default.
        std::vector<QualityLevel> levels;
        for (int i = 0; i < kDefaultLevelCount; ++i)
        {
            levels.push_back(GetDefaultLevel(i));
            // Reading over a default leaves a field the data lacks at its default value.
            transfer.Transfer(levels.back(), kLevelNames[i]);
            if (transfer.IsVersionSmallerOrEqual(2))
                levels.back().shadowProjection = 0;
        }
        m_QualityLevels = levels;
    }
    else
    {
        transfer.Transfer(m_CurrentQuality, "m_CurrentQuality", 0x800);
        transfer.Transfer(m_QualityLevels, "m_QualitySettings", 0x800);
    }
    if (transfer.IsVersionSmallerOrEqual(4))
    {
        // Older data hold several separate defaults. Only the mobile one becomes the current
        // level, with 2 (Simple) when it is absent; the other three are read and dropped. It also
        // replaces the index read above for version 4.
        int standalone = 0, webPlayer = 0, editor = 0;
        int mobile = 2;
        transfer.Transfer(standalone, "m_DefaultStandaloneQuality");
        transfer.Transfer(webPlayer, "m_DefaultWebPlayerQuality");
        transfer.Transfer(mobile, "m_DefaultMobileQuality");
        if (!transfer.DidReadLastProperty())
            mobile = 2;
        transfer.Transfer(editor, "m_EditorQuality");
        m_CurrentQuality = mobile;
        if (m_QualityLevels.size() == kDefaultLevelCount)
            for (int i = 0; i < kDefaultLevelCount; ++i)
                m_QualityLevels[static_cast<size_t>(i)].name = kLevelNames[i];
    }
    transfer.Transfer(m_StrippedMaximumLODLevel, "m_StrippedMaximumLODLevel");
    // Stored data are never indexed before they are checked.
    if constexpr (TransferFunction::IsReading())
        CheckConsistency();
}

QualitySettings::QualitySettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

void QualitySettings::Reset()
{
    Super::Reset();
    m_QualityLevels.clear();
    for (int i = 0; i < kDefaultLevelCount; ++i)
        m_QualityLevels.push_back(GetDefaultLevel(i));
    m_CurrentQuality = kDefaultLevelCount - 1;
}

// Keeps the list from being empty, which the code that indexes it relies on.
void QualitySettings::EnsureLevel()
{
    if (m_QualityLevels.empty())
        m_QualityLevels.push_back(GetDefaultLevel(kGoodLevel));
}

void QualitySettings::CheckConsistency()
{
    Super::CheckConsistency();
    EnsureLevel();
    for (QualityLevel& level : m_QualityLevels)
    {
        if (level.pixelLightCount < 0)
            level.pixelLightCount = 0;
        level.shadows = Clamp(level.shadows, 0, 2);
        level.shadowResolution = Clamp(level.shadowResolution, 0, 3);
        level.shadowProjection = Clamp(level.shadowProjection, 0, 1);
        level.shadowCascades = Clamp(level.shadowCascades, 1, 4);
        if (level.shadowCascades == 3)
            level.shadowCascades = 2;
        const int aa = level.antiAliasing;
        // Rounds down to 0, 2, 4 or 8: 1 becomes 0, 3 becomes 2, 7 becomes 4 and 16 becomes 8.
        level.antiAliasing = aa <= 1 ? 0 : (aa <= 3 ? 2 : (aa <= 7 ? 4 : 8));
        // Written as a negated test so that NaN, which fails this comparison, becomes 0 just as
        // negative values do.
        if (!(level.shadowDistance >= 0.0f))
            level.shadowDistance = 0.0f;
        level.blendWeights = Clamp(level.blendWeights, 1, 4);
        if (level.blendWeights == 3)
            level.blendWeights = 2;
        level.textureQuality = Clamp(level.textureQuality, 0, 10);
        level.anisotropicTextures = Clamp(level.anisotropicTextures, 0, 3);
        level.vSyncCount = Clamp(level.vSyncCount, 0, 2);
        if (!(level.lodBias > 0.0f))
            level.lodBias = 0.0f;
        level.maximumLODLevel = Clamp(level.maximumLODLevel, 0, 7);
    }
    // The index is checked against the list as it now stands, since loaded data may name a level
    // that does not exist.
    SetCurrentIndex(m_CurrentQuality);
}

void QualitySettings::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    EnsureLevel();
    // The loaded index serves as the default when no preference is stored. A stored preference may
    // lie outside this list, so it goes through the clamp.
    const int preference = PlayerPrefs::GetInt(kQualityPreference, m_CurrentQuality);
    SetCurrentIndex(preference);
    // There is no previous level and expensive is false, so the same-resolution request is left
    // out during loading.
    ApplySettings(-1, false);
}

void QualitySettings::SetCurrentIndex(int index)
{
    const int last = static_cast<int>(m_QualityLevels.size()) - 1;
    // With six levels, 9 becomes 5 and -3 becomes 0. An empty list has last = -1, and the inner
    // test turns that into 0 rather than -1.
    m_CurrentQuality = index < 0 ? 0 : (index > last ? (last < 0 ? 0 : last) : index);
}

// Being const, it cannot repair the list, so a bad index yields a default level built once and
// shared. Otherwise the returned reference points into the list and is valid only until the list
// changes.
const QualitySettings::QualityLevel& QualitySettings::GetCurrent() const
{
    if (m_CurrentQuality < 0 || static_cast<size_t>(m_CurrentQuality) >= m_QualityLevels.size())
    {
        static const QualityLevel good = GetDefaultLevel(kGoodLevel);
        return good;
    }
    return m_QualityLevels[static_cast<size_t>(m_CurrentQuality)];
}

// Edits the current level in place; negative values become 0. The two calls first guarantee that
// the indexed level exists.
void QualitySettings::SetShadowDistance(float value)
{
    EnsureLevel();
    SetCurrentIndex(m_CurrentQuality);
    m_QualityLevels[static_cast<size_t>(m_CurrentQuality)].shadowDistance = value < 0.0f ? 0.0f : value;
}

void QualitySettings::ApplySettings(int previous, bool expensive)
{
    EnsureLevel();
    SetCurrentIndex(m_CurrentQuality);
    const QualityLevel& level = GetCurrent();
    SetAnisotropicFilteringMode(level.anisotropicTextures);
    SetMasterTextureLimit(level.textureQuality, true);
    LODGroupManager* manager = GetLODGroupManager();
    if (manager != nullptr)
        manager->SetLODBias(level.lodBias);
    int maximum = level.maximumLODLevel;
    // The stripped limit can only raise the maximum, and only while the world plays: 0 with a
    // stripped limit of 2 gives 2.
    if (IsWorldPlaying() && m_StrippedMaximumLODLevel > maximum)
        maximum = m_StrippedMaximumLODLevel;
    if (manager != nullptr)
        manager->SetMaximumLODLevel(maximum);
    // A previous index of -1, or one past the list, means there is nothing to compare with.
    // Otherwise the request goes out only if anti-aliasing or the vertical sync count differs.
    if (expensive && previous >= 0 && static_cast<size_t>(previous) < m_QualityLevels.size())
    {
        const QualityLevel& before = m_QualityLevels[static_cast<size_t>(previous)];
        if ((before.antiAliasing != level.antiAliasing || before.vSyncCount != level.vSyncCount) &&
            g_SameResolutionRequester != nullptr)
            g_SameResolutionRequester();
    }
}

QualitySettings* GetQualitySettingsPtr()
{
    return static_cast<QualitySettings*>(GetManagerFromContext(kQualitySettings));
}

bool GetCurrentAntiAliasing(int& value)
{
    const QualitySettings* settings = GetQualitySettingsPtr();
    // On failure value keeps what the caller put there.
    if (settings == nullptr)
        return false;
    value = settings->GetCurrent().antiAliasing;
    return true;
}
