#pragma once
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"

// The project's quality levels (class 47, manager-context entry 11), lowest
// quality first, and the level in use. Every consumer reads the current
// level's fields when it needs them; applying a level hands texture
// filtering and limit to the textures and the LOD bias and maximum level to
// the LOD group manager.
class QualitySettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(QualitySettings, GlobalGameManager, 47)
    DECLARE_OBJECT_SERIALIZE()
public:
    // One level ("QualitySetting"); a new one is "Fastest"'s values.
    struct QualityLevel
    {
        DECLARE_SERIALIZE(QualitySetting)
        // Bytes of a level with an empty name in a stream: the readers check a
        // stored count of levels against them before making any.
        static constexpr size_t kMinimumByteSize = 80;

        std::string name = "Fastest";
        int pixelLightCount = 0;
        int shadows = 0;  // 0 none, 1 hard only, 2 all
        int shadowResolution = 0;
        int shadowProjection = 1;  // 0 close fit, 1 stable fit
        int shadowCascades = 1;
        float shadowDistance = 15.0f;
        float shadowCascade2Split = 1.0f / 3.0f;
        Vector3f shadowCascade4Split{0.06666667f, 0.2f, 0.46666667f};
        int blendWeights = 1;
        int textureQuality = 1;
        int anisotropicTextures = 0;
        int antiAliasing = 0;
        int vSyncCount = 0;
        bool softParticles = false;
        bool softVegetation = false;
        bool realtimeReflectionProbes = false;
        bool billboardsFaceCameraPosition = false;
        float lodBias = 0.3f;
        int maximumLODLevel = 0;
        int particleRaycastBudget = 4;
        // Not in the stored form: every level, read or built in, has 512.
        float unserializedTrailing = 512.0f;
    };
    typedef QualityLevel QualitySetting;
    enum
    {
        kDefaultLevelCount = 6,
        kGoodLevel = 3
    };

    QualitySettings(MemLabelId label, ObjectCreationMode mode);

    // The six default levels, "Fantastic" (5) in use.
    void Reset() override;
    // At least one level, every field and the current index clamped.
    void CheckConsistency() override;
    // The level the "OrvexGraphicsQuality" preference names (clamped), applied.
    void OnAfterLoad(int mode) override;

    // The level in use; a list not yet filled answers the "Good" defaults.
    const QualityLevel& GetCurrent() const;
    int GetCurrentIndex() const { return m_CurrentQuality; }
    // Out-of-range indices are clamped into the list.
    void SetCurrentIndex(int index);
    // Makes the current level's settings take effect; with expensive, a
    // change of anti-aliasing or vertical sync from the previous level asks
    // for the present resolution again (the display surface is rebuilt).
    void ApplySettings(int previous = -1, bool expensive = false);
    float GetShadowDistance() const { return GetCurrent().shadowDistance; }
    void SetShadowDistance(float value);
    int GetStrippedMaximumLODLevel() const { return m_StrippedMaximumLODLevel; }
    void SetStrippedMaximumLODLevel(int level) { m_StrippedMaximumLODLevel = level; }

    std::vector<QualityLevel>& GetLevels() { return m_QualityLevels; }
    // The six default levels by index: 0 "Fastest" .. 5 "Fantastic".
    static QualityLevel GetDefaultLevel(int index);

private:
    // Never indexes an empty list: repairs it as CheckConsistency does.
    void EnsureLevel();

    std::vector<QualityLevel> m_QualityLevels;
    int m_StrippedMaximumLODLevel = 0;
    int m_CurrentQuality = 0;
};

// The manager-context entry 11, or null.
QualitySettings* GetQualitySettingsPtr();
inline QualitySettings* GetQualitySettings()
{
    return GetQualitySettingsPtr();
}
// Whether quality settings exist; when they do, value is the current level's
// anti-aliasing.
bool GetCurrentAntiAliasing(int& value);

// What asks the screen for the resolution it already has (pending request
// or current one); the player installs it with its screen manager.
typedef void (*SameResolutionRequester)();
void SetSameResolutionRequester(SameResolutionRequester requester);
