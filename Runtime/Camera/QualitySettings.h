#pragma once
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Serialize/SerializeTraits.h"

// The project's quality levels and the level in use. What the player reads
// of a level so far: its vertical-sync count (0 off, 1 every refresh, 2 every
// second refresh), its anti-aliasing sample count and its shadow settings
// (kept at a new level's values until the levels' stored form carries them).
// The camera subsystem grows the levels with the rest of their settings.
class QualitySettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(QualitySettings, GlobalGameManager, 47)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct QualityLevel
    {
        DECLARE_SERIALIZE(QualitySetting)

        std::string name;
        int vSyncCount = 0;
        int antiAliasing = 0;
        int shadows = 0;  // 0 none, 1 hard only, 2 all
        int shadowProjection = 1;  // 0 close fit, 1 stable fit
        int shadowCascades = 1;
        float shadowDistance = 15.0f;
        // Not stored yet: a new level's values.
        int pixelLightCount = 4;
        bool softParticles = false;
        bool softVegetation = false;
    };

    QualitySettings(MemLabelId label, ObjectCreationMode mode);

    // One "Default" level again, in use.
    void Reset() override;
    // The current index back into the level list.
    void CheckConsistency() override;

    const QualityLevel& GetCurrent() const { return m_QualityLevels[static_cast<size_t>(m_CurrentQuality)]; }
    int GetCurrentIndex() const { return m_CurrentQuality; }
    // Out-of-range indices are clamped into the list.
    void SetCurrentIndex(int index);
    // Makes the current level's settings take effect (after a level load).
    void ApplySettings();

    std::vector<QualityLevel>& GetLevels() { return m_QualityLevels; }

private:
    int m_CurrentQuality;
    std::vector<QualityLevel> m_QualityLevels;
};

// The manager-context entry 11, or null.
QualitySettings* GetQualitySettingsPtr();
// Whether quality settings exist; when they do, value is the current level's
// anti-aliasing.
bool GetCurrentAntiAliasing(int& value);
