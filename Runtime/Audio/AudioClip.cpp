/*
 * Turns a clip's stored settings into an FMOD sound, hands out channels from it and lets it go
 * again. OnAfterLoad goes through ReloadSound, which replaces m_Sound with what CreateSound
 * returns; LoadAudioData and CreateChannel go through LoadSound, which takes its mode from
 * GetLoadMode and its handle from the sound manager. For a clip that is not preloaded,
 * m_LoadedAtRunTime decides whether LoadSound may open anything. CleanupBeforeDelete cuts the ties
 * to the manager, the web request and the sound, and the destructor frees the extra data.
 */
#include "Runtime/Audio/AudioClip.h"

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(SampleClip, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(SampleClip)
IMPLEMENT_REGISTER_CLASS(AudioClip, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioClip)

using namespace FMOD;

// A missing manager counts as disabled, so callers may run before the audio manager exists or
// after it is gone.
bool IsAudioDisabledForClips()
{
    AudioManager* manager = GetAudioManagerPtr();
    return manager == nullptr || manager->IsAudioDisabled();
}

SampleClip::SampleClip(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

template<class TransferFunction>
void SampleClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

int SampleClip::GetLoadState() const
{
    if (IsAudioDisabledForClips())
        return SoundHandle::kLoadStateNone;
    return m_Sound.GetLoadState();
}

AudioClip::AudioClip(MemLabelId label, ObjectCreationMode mode) : SampleClip(label, mode) {}

// Also writes the fields declared in SampleClip, whose own Transfer only forwards to its base. The
// order is the stored layout, so moving a line changes the format. m_LoadedAtRunTime is left out:
// it is run-time state.
template<class TransferFunction>
void AudioClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LoadType, "m_LoadType");
    transfer.Transfer(m_Channels, "m_Channels");
    transfer.Transfer(m_Frequency, "m_Frequency");
    transfer.Transfer(m_BitsPerSample, "m_BitsPerSample");
    transfer.Transfer(m_Length, "m_Length");
    transfer.Transfer(m_IsTrackerFormat, "m_IsTrackerFormat");
    transfer.Align();
    transfer.Transfer(m_SubsoundIndex, "m_SubsoundIndex");
    transfer.Transfer(m_PreloadAudioData, "m_PreloadAudioData");
    transfer.Transfer(m_LoadInBackground, "m_LoadInBackground");
    transfer.Transfer(m_Legacy3D, "m_Legacy3D");
    transfer.Align();
    transfer.Transfer(m_Resource, "m_Resource");
    transfer.Transfer(m_CompressionFormat, "m_CompressionFormat");
    transfer.Align();
}

FMOD_MODE AudioClip::GetLoadMode(uint32_t& flags, int& loadType) const
{
    const bool hardware = m_CompressionFormat == 4 || m_CompressionFormat == 5;
    const FMOD_MODE base = FMOD_3D | FMOD_LOOP_NORMAL | (hardware ? FMOD_HARDWARE : FMOD_SOFTWARE);
    FMOD_MODE mode = base;
    flags = 0;
    if (m_IsTrackerFormat)
    {
        // Tracker clips never get FMOD_NONBLOCKING, even with m_LoadInBackground set, so their
        // load blocks.
        mode |= FMOD_ACCURATETIME;
        flags = m_LoadType == 1 ? static_cast<uint32_t>(SoundHandleInstance::kOneChannelPerSound) : 0u;
    }
    else if (m_LoadInBackground)
        mode |= FMOD_NONBLOCKING;
    loadType = m_LoadType;
    // Only the local load type changes; m_LoadType keeps its value. For example, 6 channels with
    // load type 1 and compression format 1 become load type 2 and open as a stream, while format 0
    // stays at 1.
    if (m_Channels > 2 && loadType == 1 && m_CompressionFormat != 0)
        loadType = 2;
    switch (loadType)
    {
    case 2:
        // An FMOD stream plays on one channel at a time, so this overrides whatever the tracker
        // branch chose.
        flags = SoundHandleInstance::kOneChannelPerSound;
        return mode | FMOD_CREATESTREAM;
    case 1: return mode | FMOD_CREATECOMPRESSEDSAMPLE;
    case 0: return mode | FMOD_CREATESAMPLE;
    default: return 0;
    }
}

void AudioClip::LoadSound()
{
    if (IsAudioDisabledForClips() || (!m_PreloadAudioData && !m_LoadedAtRunTime) || m_Resource.m_Source.empty())
        return;
    SoundManager* sounds = GetSoundManager();
    if (sounds == nullptr)
        return;
    if (m_IsTrackerFormat && m_LoadInBackground)
        LogMessage("At present background loading of tracked music files is not supported and will therefore block "
                   "the system. Consider changing the load type of the AudioClip such that it is loaded when the "
                   "scene is initialized.",
                   0, "", __LINE__, kLogModeError, GetInstanceID());
    uint32_t flags = 0;
    int loadType = 0;
    const FMOD_MODE mode = GetLoadMode(flags, loadType);
    // GetLoadMode answers mode 0 for such a type, which must not reach the sound manager; m_Sound
    // stays as it was.
    if (loadType < 0 || loadType > 2)
        return;
    m_Sound = sounds->GetHandle(m_Resource, m_SubsoundIndex, mode, flags, this, false);
}

bool AudioClip::ReloadSound()
{
    if (IsAudioDisabledForClips())
        return false;
    m_Sound.Release();
    m_Sound = CreateSound();
    return m_Sound.IsValid();
}

void AudioClip::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if ((mode & 0x20) != 0)
        return;
    ReloadSound();
}

bool AudioClip::LoadAudioData()
{
    if (IsAudioDisabledForClips())
        return true;
    if (m_LoadedAtRunTime || m_PreloadAudioData)
        return false;
    // Must be set before LoadSound, which returns at once for a clip that is neither preloaded nor
    // marked here. The result true does not prove that a sound was opened; GetLoadState tells
    // that.
    m_LoadedAtRunTime = true;
    LoadSound();
    if (SoundManager* sounds = GetSoundManager())
        sounds->RegisterModifiedClip(this);
    return true;
}

bool AudioClip::UnloadAudioData()
{
    if (IsAudioDisabledForClips())
        return true;
    if (m_PreloadAudioData)
    {
        LogMessage("Currently only clips that are not pre-loaded can be unloaded via UnloadAudioData().", 0, "",
                   __LINE__, kLogModeError, GetInstanceID());
        return false;
    }
    if (!m_LoadedAtRunTime)
        return false;
    const int state = m_Sound.GetLoadState();
    // Only warns: the unload goes ahead even while the sound is still loading.
    if (state != SoundHandle::kLoaded && state != SoundHandle::kFailed)
        LogMessage("Dynamically unloading a sound that hasn't finished loading yet. If you see this message a lot, "
                   "some scripts may be doing too many dynamic load/unload operations which will negatively affect "
                   "performance.",
                   0, "", __LINE__, kLogModeWarning, GetInstanceID());
    // Lets a later LoadAudioData work again; until then CreateChannel cannot reopen the sound
    // through LoadSound.
    m_LoadedAtRunTime = false;
    if (SoundManager* sounds = GetSoundManager())
        sounds->UnloadDynamicClip(this);
    m_Sound.Release();
    return true;
}

SoundChannel AudioClip::CreateChannel(bool paused, uint64_t start)
{
    if (IsAudioDisabledForClips())
        return SoundChannel();
    if (!m_Sound.IsValid())
        LoadSound();
    SoundChannel channel = m_Sound.CreateChannel(paused);
    // FMOD takes the 64-bit DSP clock as two 32-bit halves: a start of 48000 gives high 0 and low
    // 48000.
    if (channel.IsValid() && start != 0)
        CheckFMODResult(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, Orvex_HiWord(start), Orvex_LoWord(start)),
                        __FILE__, __LINE__,
                        "channel->setDelay (FMOD_DELAYTYPE_DSPCLOCK_START, Orvex_HiWord(startTime), "
                        "Orvex_LoWord(startTime))",
                        GetInstanceID());
    return channel;
}

void AudioClip::CleanupBeforeDelete()
{
    if (SoundManager* sounds = GetSoundManager())
        sounds->ForgetClip(this);
    if (m_Extra != nullptr)
    {
        // The kit may read the sound until the sound manager releases it,
        // after this clip is gone: its callbacks must no longer find the clip.
        if (SoundHandleInstance* instance = m_Sound.GetInstance())
            if (instance->GetSound() != nullptr && (m_Extra->movie != nullptr || m_Extra->scriptFed != 0))
                FMOD_CHECKED(instance->GetSound()->setUserData(nullptr));
        ReleaseWebStream();
    }
    // Comes after the block above, which reaches the FMOD sound through this handle.
    m_Sound.Release();
    Super::CleanupBeforeDelete();
}

AudioClip::~AudioClip()
{
    if (m_Extra != nullptr)
    {
        // CleanupBeforeDelete keeps m_Extra, so this can be the second call for one clip and must
        // cope with a request already let go.
        ReleaseWebStream();
        ORVEX_DELETE(m_Extra, kMemAudio);
    }
}
