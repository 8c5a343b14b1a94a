/*
 * Drives one reverb of the sound kit from a zone's position, distances and preset. AddToManager
 * creates or reactivates the kit reverb and lists the zone with the audio manager, whose frame
 * update then calls Update to resend position and distances. The reverb's properties go out
 * separately, through ApplyReverb, when the reverb is set up or the zone is loaded. Removing the
 * zone from the manager silences the reverb but keeps it; ReleaseReverb is what frees it. A null
 * m_FMODReverb means there is no kit reverb, and the methods rely on that.
 */
#include "Runtime/Audio/AudioReverbZone.h"

#include <algorithm>

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Audio/ReverbPresets.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/FloatMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

IMPLEMENT_REGISTER_CLASS(AudioReverbZone, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioReverbZone)

namespace
{
// Gives the manager when audio is enabled and the kit has a system, else null, so one null test
// covers all three conditions.
AudioManager* RunningAudio()
{
    AudioManager* manager = GetAudioManagerPtr();
    return manager != nullptr && !manager->IsAudioDisabled() && manager->GetFMODSystem() != nullptr ? manager
                                                                                                     : nullptr;
}
}

AudioReverbZone::AudioReverbZone(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode)
{
    CopyPresetToFields();
}

AudioReverbZone::~AudioReverbZone()
{
    // Repeats the work of CleanupBeforeDelete; after that call the reverb pointer is already null
    // and the release does nothing.
    ReleaseReverb();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveReverbZone(this);
}

// Values are read as stored, with no range check; CheckConsistency does that. The kit reverb is a
// runtime object and is not transferred.
template<class TransferFunction>
void AudioReverbZone::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_MinDistance, "m_MinDistance");
    transfer.Transfer(m_MaxDistance, "m_MaxDistance");
    transfer.Transfer(m_ReverbPreset, "m_ReverbPreset");
    transfer.Transfer(m_Room, "m_Room");
    transfer.Transfer(m_RoomHF, "m_RoomHF");
    transfer.Transfer(m_DecayTime, "m_DecayTime");
    transfer.Transfer(m_DecayHFRatio, "m_DecayHFRatio");
    transfer.Transfer(m_Reflections, "m_Reflections");
    transfer.Transfer(m_ReflectionsDelay, "m_ReflectionsDelay");
    transfer.Transfer(m_Reverb, "m_Reverb");
    transfer.Transfer(m_ReverbDelay, "m_ReverbDelay");
    transfer.Transfer(m_HFReference, "m_HFReference");
    transfer.Transfer(m_RoomRolloffFactor, "m_RoomRolloffFactor");
    transfer.Transfer(m_Diffusion, "m_Diffusion");
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_LFReference, "m_LFReference");
    transfer.Transfer(m_RoomLF, "m_RoomLF");
}

void AudioReverbZone::CheckConsistency()
{
    Super::CheckConsistency();
    // A NaN distance would reach the kit's blend: it counts as 0.
    m_MinDistance = m_MinDistance >= 0.0f ? m_MinDistance : 0.0f;
    // Needs the corrected minimum from the step above: with minimum 10 and maximum 5 the maximum
    // becomes 10. A NaN maximum fails the comparison and also becomes the minimum.
    m_MaxDistance = m_MaxDistance >= m_MinDistance ? m_MaxDistance : m_MinDistance;
    // Integers cannot hold a NaN, so a plain clamp is enough: 500 becomes 0 and -12000 becomes
    // -10000.
    m_Room = std::clamp(m_Room, -10000, 0);
    m_RoomHF = std::clamp(m_RoomHF, -10000, 0);
    m_RoomLF = std::clamp(m_RoomLF, -10000, 0);
    m_DecayTime = ClampedOrLow(m_DecayTime, 0.1f, 20.0f);
    m_DecayHFRatio = ClampedOrLow(m_DecayHFRatio, 0.1f, 2.0f);
    m_Reflections = std::clamp(m_Reflections, -10000, 1000);
    m_ReflectionsDelay = ClampedOrLow(m_ReflectionsDelay, 0.0f, 0.3f);
    m_Reverb = std::clamp(m_Reverb, -10000, 2000);
    m_ReverbDelay = ClampedOrLow(m_ReverbDelay, 0.0f, 0.1f);
    m_HFReference = ClampedOrLow(m_HFReference, 1000.0f, 20000.0f);
    m_LFReference = ClampedOrLow(m_LFReference, 20.0f, 1000.0f);
    m_RoomRolloffFactor = ClampedOrLow(m_RoomRolloffFactor, 0.0f, 10.0f);
    m_Diffusion = ClampedOrLow(m_Diffusion, 0.0f, 100.0f);
    m_Density = ClampedOrLow(m_Density, 0.0f, 100.0f);
}

void AudioReverbZone::Reset()
{
    Super::Reset();
    m_MinDistance = 10.0f;
    m_MaxDistance = 15.0f;
    // Set before the copy, which reads m_ReverbPreset to choose its values.
    m_ReverbPreset = 1;
    CopyPresetToFields();
}

// A preset found in the table is returned whole and the zone's own fields are ignored. For any
// other preset the result is built from the fields, with fixed values for the members that have no
// field.
FMOD::FMOD_REVERB_PROPERTIES AudioReverbZone::GetReverbProperties(int preset) const
{
    if (const FMOD::FMOD_REVERB_PROPERTIES* table = GetReverbPreset(preset))
        return *table;
    FMOD::FMOD_REVERB_PROPERTIES p{};
    p.Instance = 0;
    p.Environment = -1;
    p.EnvDiffusion = 1.0f;
    p.Room = m_Room;
    p.RoomHF = m_RoomHF;
    p.RoomLF = m_RoomLF;
    p.DecayTime = m_DecayTime;
    p.DecayHFRatio = m_DecayHFRatio;
    p.DecayLFRatio = 1.0f;
    p.Reflections = m_Reflections;
    p.ReflectionsDelay = m_ReflectionsDelay;
    p.Reverb = m_Reverb;
    p.ReverbDelay = m_ReverbDelay;
    p.ModulationTime = 0.25f;
    p.ModulationDepth = 0.0f;
    p.HFReference = m_HFReference;
    p.LFReference = m_LFReference;
    p.Diffusion = m_Diffusion;
    p.Density = m_Density;
    p.Flags = 0x33f;
    return p;
}

// Makes the fields show the chosen preset. With a preset outside the table, GetReverbProperties
// returns these same fields, so they keep their values, apart from the rolloff factor, which is
// set to 0 in both cases.
void AudioReverbZone::CopyPresetToFields()
{
    const FMOD::FMOD_REVERB_PROPERTIES p = GetReverbProperties(m_ReverbPreset);
    m_Room = p.Room;
    m_RoomHF = p.RoomHF;
    m_RoomLF = p.RoomLF;
    m_DecayTime = p.DecayTime;
    m_DecayHFRatio = p.DecayHFRatio;
    m_Reflections = p.Reflections;
    m_ReflectionsDelay = p.ReflectionsDelay;
    m_Reverb = p.Reverb;
    m_ReverbDelay = p.ReverbDelay;
    m_HFReference = p.HFReference;
    m_LFReference = p.LFReference;
    m_Diffusion = p.Diffusion;
    m_Density = p.Density;
    m_RoomRolloffFactor = 0.0f;
}

void AudioReverbZone::CreateReverb()
{
    AudioManager* manager = RunningAudio();
    if (manager == nullptr)
        return;
    // A reverb left over from an earlier RemoveFromManager is reused.
    if (m_FMODReverb == nullptr)
    {
        const FMOD::FMOD_RESULT result = manager->GetFMODSystem()->createReverb(&m_FMODReverb);
        if (result != FMOD::FMOD_OK)
        {
            // Other methods take a non-null pointer for a usable reverb, so it is cleared after a
            // failure.
            m_FMODReverb = nullptr;
            // The kit's text alone.
            LogMessage(GetFMODErrorText(result), 0, "", __LINE__, kLogModeError, GetInstanceID());
            return;
        }
    }
    // Undoes the setActive(false) of RemoveFromManager when the reverb is a reused one.
    m_FMODReverb->setActive(true);
    // Must follow the creation, so that the units of a newly made reverb are also moved under the
    // master group.
    manager->RouteSFXReverbUnits();
    ApplyReverb();
    // Runs a kit update now instead of waiting for the next one.
    FMOD_CHECKED(manager->GetFMODSystem()->update());
}

// The caller must have checked m_FMODReverb, as ApplyReverb and Update do. A zone without a game
// object or transform is placed at the origin.
void AudioReverbZone::Send3DAttributes()
{
    Transform* transform = GetGameObjectPtr() != nullptr ? GetGameObject().GetTransformComponent() : nullptr;
    const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f(0, 0, 0);
    const FMOD::FMOD_VECTOR at{position.x, position.y, position.z};
    m_FMODReverb->set3DAttributes(&at, m_MinDistance, m_MaxDistance);
}

void AudioReverbZone::ApplyReverb()
{
    if (m_FMODReverb == nullptr)
        return;
    Send3DAttributes();
    const FMOD::FMOD_REVERB_PROPERTIES properties = GetReverbProperties(m_ReverbPreset);
    m_FMODReverb->setProperties(&properties);
}

void AudioReverbZone::ReleaseReverb()
{
    if (m_FMODReverb != nullptr)
        m_FMODReverb->release();
    m_FMODReverb = nullptr;
}

// Resends position and distances but not the reverb properties; a changed preset or field reaches
// the kit through ApplyReverb.
void AudioReverbZone::Update()
{
    if (RunningAudio() == nullptr || m_FMODReverb == nullptr)
        return;
    Send3DAttributes();
}

// The zone is listed even if no reverb could be made; Update then returns early on the null
// pointer.
void AudioReverbZone::AddToManager()
{
    CreateReverb();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddReverbZone(this);
}

void AudioReverbZone::RemoveFromManager()
{
    // Deactivated rather than released, so that enabling the zone again can reuse it.
    if (m_FMODReverb != nullptr)
        m_FMODReverb->setActive(false);
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveReverbZone(this);
}

void AudioReverbZone::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // For a table preset this replaces the loaded values with the table's. It runs before
    // ApplyReverb, which does nothing if the zone has no reverb yet.
    CopyPresetToFields();
    ApplyReverb();
}

void AudioReverbZone::CleanupBeforeDelete()
{
    ReleaseReverb();
    // Leaves the manager's list while the object is still whole, so that later frame updates do
    // not reach a deleted zone.
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveReverbZone(this);
    Super::CleanupBeforeDelete();
}
