#pragma once
#include <cstdint>

#include "Platform/FMOD/fmod.h"
#include "Runtime/BaseClasses/Behaviour.h"

// A place with its own reverb: one 3D reverb of the kit at the game object's
// position, heard fully inside the minimum distance, fading to nothing at
// the maximum (the kit blends the zones by the listener's distance). Its
// properties come from one of the 27 environments or, with preset 27 (or
// any other number past the table), from its own fields. Levels in
// millibels, times in seconds. Main thread only.
class AudioReverbZone : public Behaviour
{
    REGISTER_DERIVED_CLASS(AudioReverbZone, Behaviour, 167)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kUserPreset = 27;

    AudioReverbZone(MemLabelId label, ObjectCreationMode mode);
    ~AudioReverbZone() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void Reset() override;
    // Moves the reverb with the game object (properties are not re-sent).
    void Update() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // The environment of a preset; past the table, the zone's own fields.
    FMOD::FMOD_REVERB_PROPERTIES GetReverbProperties(int preset) const;
    // The preset's values into the fields (the room rolloff always to 0).
    void CopyPresetToFields();
    void CreateReverb();
    // Position, distances and properties to the kit's reverb.
    void ApplyReverb();
    void ReleaseReverb();
    FMOD::Reverb* GetFMODReverb() const { return m_FMODReverb; }

    float m_MinDistance = 10.0f;
    float m_MaxDistance = 15.0f;
    int32_t m_ReverbPreset = 1;
    int32_t m_Room = 0;
    int32_t m_RoomHF = 0;
    float m_DecayTime = 0.0f;
    float m_DecayHFRatio = 0.0f;
    int32_t m_Reflections = 0;
    float m_ReflectionsDelay = 0.0f;
    int32_t m_Reverb = 0;
    float m_ReverbDelay = 0.0f;
    float m_HFReference = 0.0f;
    float m_RoomRolloffFactor = 0.0f;
    float m_Diffusion = 0.0f;
    float m_Density = 0.0f;
    float m_LFReference = 0.0f;
    int32_t m_RoomLF = 0;

private:
    void Send3DAttributes();
    FMOD::Reverb* m_FMODReverb = nullptr;
};
