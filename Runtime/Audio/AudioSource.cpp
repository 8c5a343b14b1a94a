/*
 * Plays one clip, or a script filter in place of a clip, on an FMOD channel and keeps that channel
 * in step with the component's fields and its place in the scene. Play builds two channel groups,
 * obtains a channel, hangs the object's filters on the wet group, pushes the fields and the 3D
 * state, and then hands the start to the manager. The setters store a value and pass it on to a
 * live channel, and ApplyParameters replays them for a new one. Update or FixedUpdate, whichever
 * the velocity mode selects, refreshes position, velocity and the distance curves. The channel
 * instance points back here through its owner, which RolloffCallback follows, so StopChannel and
 * the destructor clear that pointer.
 */
#include "Runtime/Audio/AudioSource.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/mixer/AudioMixer.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/FloatMath.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

IMPLEMENT_REGISTER_CLASS(AudioBehaviour, nullptr, nullptr, nullptr)
namespace
{
// A component added to the object may bring a new filter, so the whole chain is inserted again to
// keep it in component order. Before the first Play there is no wet group and ApplyFilters returns
// at once; Play then picks up the new filter itself.
void AudioSourceDidAddComponent(void* receiver, int, MessageData&)
{
    static_cast<AudioSource*>(static_cast<Object*>(receiver))->ApplyFilters();
}

void AudioSourcePostInitialize()
{
    RegisterMessageHandler(AudioSource::kClassID, kMessageOnDidAddComponent, &AudioSourceDidAddComponent, 2);
}
}

IMPLEMENT_REGISTER_CLASS(AudioSource, &AudioSourcePostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioSource)

using namespace FMOD;

AudioBehaviour::AudioBehaviour(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}

// Mode 0 means undecided: the first call asks the manager and stores the answer in the caller's
// field, so later calls reuse it. Update asks with step 2 and FixedUpdate with step 1, so a given
// mode lets at most one of them move the channel. If both did, the second would measure the
// movement since the first and get a wrong velocity.
bool AudioBehaviour::IsVelocityStep(int32_t& mode, int32_t step)
{
    if (mode == 0)
        mode = AudioManager::GetAutomaticVelocityUpdateMode(GetGameObject());
    return mode == step;
}

// One key makes a curve a constant: fully 3D panning, no spread, full reverb zone mix. The rolloff
// curve stays empty here and gets its keys from CheckConsistency or from loaded data.
AudioSource::AudioSource(MemLabelId label, ObjectCreationMode mode) : AudioBehaviour(label, mode)
{
    m_PanLevelCustomCurve.AddKey(Keyframe(0.0f, 1.0f));
    m_SpreadCustomCurve.AddKey(Keyframe(0.0f, 0.0f));
    m_ReverbZoneMixCustomCurve.AddKey(Keyframe(0.0f, 1.0f));
}

// The order of the calls is the layout of the stored data, so fields can't be reordered or dropped
// without a new version. Align follows the runs of flags to bring the stream back to its boundary
// before wider values.
template<class TransferFunction>
void AudioSource::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(4);
    if (transfer.IsOldVersion(1))
    {
        // The first form: a clip, its play flags and a rolloff by factor.
        m_UpgradedFromOldVersion = true;
        // These three exist only in the first form. They are read into locals, turned into curve
        // keys by ConvertLegacyRolloff and then forgotten; m_Volume must already be read, because
        // the conversion scales by it.
        float minVolume = 0.0f, maxVolume = 1.0f, rolloffFactor = 1.0f;
        transfer.Transfer(m_audioClip, "m_audioClip");
        transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
        transfer.Transfer(m_Volume, "m_Volume");
        transfer.Transfer(m_Pitch, "m_Pitch");
        transfer.Transfer(minVolume, "m_MinVolume");
        transfer.Transfer(maxVolume, "m_MaxVolume");
        transfer.Transfer(rolloffFactor, "m_RolloffFactor");
        transfer.Transfer(m_Loop, "Loop");
        ConvertLegacyRolloff(rolloffFactor, minVolume, maxVolume);
        // Mode 2 is the one in which GetRolloffVolume reads the custom curve, so the converted
        // keys are used.
        m_RolloffMode = 2;
        return;
    }
    // CheckConsistency reads this flag later to choose between 2D and 3D panning, which depends on
    // the clip.
    if (!transfer.IsCurrentVersion())
        m_UpgradedFromOldVersion = true;
    transfer.Transfer(m_OutputAudioMixerGroup, "OutputAudioMixerGroup");
    transfer.Transfer(m_audioClip, "m_audioClip");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake", kPlainEditorMask);
    transfer.Align();
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_Pitch, "m_Pitch");
    transfer.Transfer(m_Loop, "Loop");
    transfer.Transfer(m_Mute, "Mute");
    transfer.Align();
    transfer.Transfer(m_Priority, "Priority");
    transfer.Transfer(m_DopplerLevel, "DopplerLevel");
    transfer.Transfer(m_MinDistance, "MinDistance");
    transfer.Transfer(m_MaxDistance, "MaxDistance");
    transfer.Transfer(m_Pan2D, "Pan2D");
    transfer.Transfer(m_RolloffMode, "rolloffMode");
    transfer.Transfer(m_BypassEffects, "BypassEffects");
    transfer.Transfer(m_BypassListenerEffects, "BypassListenerEffects");
    transfer.Transfer(m_BypassReverbZones, "BypassReverbZones");
    transfer.Align();
    transfer.Transfer(m_RolloffCustomCurve, "rolloffCustomCurve");
    transfer.Transfer(m_PanLevelCustomCurve, "panLevelCustomCurve");
    transfer.Transfer(m_SpreadCustomCurve, "spreadCustomCurve");
    transfer.Transfer(m_ReverbZoneMixCustomCurve, "reverbZoneMixCustomCurve");
    // Version 2 kept distances in world units on the curves' time axis.
    // Only a positive, finite maximum distance can scale them: a stored 0
    // would put every key at infinity.
    if (transfer.IsOldVersion(2) && m_MaxDistance > 0.0f && std::isfinite(m_MaxDistance))
    {
        // With a maximum distance of 20, a key at 10 units moves to 0.5, the fraction of the
        // maximum at which UpdateChannel3D and GetRolloffVolume look the curves up. The maximum
        // and the curves must both have been read by now.
        const float factor = 1.0f / m_MaxDistance;
        m_RolloffCustomCurve.StretchTime(factor);
        m_PanLevelCustomCurve.StretchTime(factor);
        m_SpreadCustomCurve.StretchTime(factor);
    }
}

// Samples the old factor-based falloff into curve keys. The volume at distance e is m_Volume / ((e
// - 1) * f + 1), held between vMin and vMax: with volume 1 and factor 2, distance 3 gives 1 / 5 =
// 0.2. The upper limit is applied first, so vMin wins if the two are crossed.
void AudioSource::ConvertLegacyRolloff(float f, float vMin, float vMax)
{
    auto volumeAt = [&](float e) {
        // Close to the source the denominator can reach zero or below, as with e = 0 and f = 1;
        // the plain volume is used there in place of an infinite or negative one.
        const float denominator = (e - 1.0f) * f + 1.0f;
        float v = denominator > 0.0f ? m_Volume / denominator : m_Volume;
        v = std::min(v, vMax);
        return std::max(v, vMin);
    };
    m_RolloffCustomCurve.RemoveKeys(0, m_RolloffCustomCurve.GetKeyCount());
    m_RolloffCustomCurve.AddKey(Keyframe(0.0f, volumeAt(0.0f)));
    // A stored maximum distance of NaN or infinity would never end the loop.
    const float maxDistance = std::isfinite(m_MaxDistance) ? m_MaxDistance : 500.0f;
    // The step doubles because the falloff is steepest near the source: keys fall at 0.1, 0.2, 0.4
    // and so on. For a maximum of 500 the last one is at 409.6, making 13 keys between the two end
    // keys.
    for (float e = 0.1f; e < maxDistance; e *= 2.0f)
    {
        Keyframe key(e, volumeAt(e));
        // The slopes are differences over a tenth of the distance, one looking back and one
        // looking ahead. Separate sides keep the corner where the volume meets vMin or vMax from
        // being rounded off.
        key.inSlope = (volumeAt(e) - volumeAt(e - e / 10.0f)) / (e / 10.0f);
        key.outSlope = (volumeAt(e + e / 10.0f) - volumeAt(e)) / (e / 10.0f);
        m_RolloffCustomCurve.AddKey(key);
    }
    m_RolloffCustomCurve.AddKey(Keyframe(maxDistance, volumeAt(maxDistance)));
}

AudioSource::~AudioSource()
{
    // The manager and the channel instance both hold plain pointers to this source, so both are
    // cut before the memory goes. The owner is cleared only if it is still this source, as the
    // instance may belong to another by then.
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveSource(this);
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        if (instance->owner == this)
            instance->owner = nullptr;
    m_Channel.Release();
    // A script filter never reaches a source that is gone.
    for (AudioCustomFilter* filter : AudioCustomFilter::GetLiveFilters())
        if (filter->m_AudioSource == this)
            filter->m_AudioSource = nullptr;
}

// Brings loaded or reset fields into range. The distances are compared so that NaN fails the test
// and takes the fallback. The minimum is settled first because the maximum is measured against it:
// a minimum and maximum of 0 become 0 and 0.000001, which leaves the division by the maximum a
// divisor above zero.
void AudioSource::CheckConsistency()
{
    Super::CheckConsistency();
    m_Volume = ClampedOrLow(m_Volume, 0.0f, 1.0f);
    m_Priority = std::clamp(m_Priority, 0, 256);
    m_Pitch = ClampedOrLow(m_Pitch, -3.0f, 3.0f);
    m_DopplerLevel = ClampedOrLow(m_DopplerLevel, 0.0f, 5.0f);
    m_MinDistance = m_MinDistance >= 0.0f ? m_MinDistance : 0.0f;
    m_MaxDistance = m_MaxDistance >= m_MinDistance + 0.000001f ? m_MaxDistance : m_MinDistance + 0.000001f;
    // An empty curve gets the defaults and a single key has its value clamped; curves with two or
    // more keys are left as they are. Writing through the key reference bypasses the curve, hence
    // the explicit cache invalidation.
    auto repair = [](AnimationCurve& curve, std::initializer_list<Keyframe> defaults, float maxValue) {
        if (curve.GetKeyCount() == 0)
            for (const Keyframe& key : defaults)
                curve.AddKey(key);
        else if (curve.GetKeyCount() == 1)
        {
            float& value = curve.GetKey(0).value;
            value = ClampedOrLow(value, 0.0f, maxValue);
            curve.InvalidateCache();
        }
    };
    repair(m_RolloffCustomCurve, {Keyframe(0.0f, 1.0f), Keyframe(1.0f, 0.0f)}, 1.0f);
    repair(m_PanLevelCustomCurve, {Keyframe(0.0f, 0.0f)}, 1.0f);
    repair(m_SpreadCustomCurve, {Keyframe(0.0f, 0.0f)}, 1.0f);
    // The mix may go past 1 because UpdateChannel3D turns the excess into a boost: 1.1 gives about
    // +1000 millibels of room level.
    repair(m_ReverbZoneMixCustomCurve, {Keyframe(0.0f, 1.0f)}, 1.1f);
    // Data from an older version has no panning choice of its own when the curve is a single key,
    // so the clip decides: one not marked as legacy 3D makes the source 2D and takes it out of the
    // reverb zones. Curves with several keys were shaped on purpose and stay.
    if (m_UpgradedFromOldVersion && m_PanLevelCustomCurve.GetKeyCount() == 1)
        if (AudioClip* clip = m_audioClip; clip != nullptr && !clip->m_Legacy3D)
        {
            m_PanLevelCustomCurve.GetKey(0).value = 0.0f;
            m_PanLevelCustomCurve.InvalidateCache();
            if (m_ReverbZoneMixCustomCurve.GetKeyCount() == 1)
            {
                m_ReverbZoneMixCustomCurve.GetKey(0).value = 0.0f;
                m_ReverbZoneMixCustomCurve.InvalidateCache();
            }
        }
}

void AudioSource::Reset()
{
    Super::Reset();
    m_Volume = 1.0f;
    m_Pitch = 1.0f;
    m_Priority = 128;
    m_Loop = false;
    m_Pan2D = 0.0f;
    m_DopplerLevel = 1.0f;
    m_MinDistance = 1.0f;
    m_MaxDistance = 500.0f;
    m_ConeInsideAngle = m_ConeOutsideAngle = 360.0f;
    m_ConeOutsideVolume = 1.0f;
    m_RolloffMode = 0;
    m_BypassEffects = m_BypassListenerEffects = m_BypassReverbZones = false;
    m_Mute = false;
    m_PlayOnAwake = true;
    // Emptying the curves makes CheckConsistency below refill them with its defaults: a rolloff
    // from 1 to 0, pan level 0, spread 0 and reverb mix 1. The pan level therefore differs from
    // the constructor's 1.
    for (AnimationCurve* curve :
         {&m_RolloffCustomCurve, &m_PanLevelCustomCurve, &m_SpreadCustomCurve, &m_ReverbZoneMixCustomCurve})
        curve->RemoveKeys(0, curve->GetKeyCount());
    CheckConsistency();
}

void AudioSource::OnAfterLoad(int mode)
{
    if (IsAddedToManager())
    {
        // A channel may already be live when fields are loaded over it, so they are sent again.
        ApplyParameters();
        // Loaded, awakened from a file or made at run time: no velocity
        // toward where the object starts.
        if ((mode & (0x1 | 0x4 | 0x8)) != 0)
            if (Transform* transform = GetGameObject().GetTransformComponent())
                m_LastPosition = transform->GetPosition();
    }
    Super::OnAfterLoad(mode);
}

void AudioSource::AddToManager()
{
    if (m_PlayOnAwake && IsWorldPlaying())
        Play(0.0);
}

void AudioSource::RemoveFromManager()
{
    Stop();
    Cleanup();
}

AudioClip* AudioSource::GetAudioClip() const
{
    return m_audioClip;
}

// Each group is made once and kept until Cleanup. A failed creation puts the pointer back to null,
// so AssignChannelGroups leaves the routing alone and the next Play tries again.
void AudioSource::CreateChannelGroups()
{
    AudioManager& manager = GetAudioManager();
    if (manager.GetFMODSystem() == nullptr)
        return;
    if (m_dryGroup == nullptr &&
        !FMOD_CHECKED(GetAudioManager().GetFMODSystem()->createChannelGroup("ASrcDryGroup", &m_dryGroup)))
        m_dryGroup = nullptr;
    if (m_wetGroup == nullptr &&
        !FMOD_CHECKED(GetAudioManager().GetFMODSystem()->createChannelGroup("ASrcWetGroup", &m_wetGroup)))
        m_wetGroup = nullptr;
    AssignChannelGroups();
}

// Routes the sound. Normally the channel plays into the dry group, the dry group into the wet
// group that carries the filters, and the wet group into the output; with effects bypassed the dry
// group goes straight to the output. Groups are moved only if their parent differs, so repeated
// calls from ApplyParameters don't disturb a running mix.
void AudioSource::AssignChannelGroups()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || m_dryGroup == nullptr || m_wetGroup == nullptr)
        return;
    // The output group's channel group in its mixer, else the manager's.
    ChannelGroup* newParentGroup = nullptr;
    if (AudioMixerGroup* output = m_OutputAudioMixerGroup)
        if (AudioMixer* mixer = output->m_AudioMixer)
            newParentGroup = mixer->GetGroupChannelGroup(output->m_GroupID);
    if (newParentGroup == nullptr)
        newParentGroup = m_BypassListenerEffects ? manager->GetChannelGroup_NoFX_UseVolume()
                                                 : manager->GetChannelGroup_FX_UseVolume();
    if (newParentGroup == nullptr)
        return;
    ChannelGroup* parentGroup = nullptr;
    if (m_BypassEffects)
    {
        FMOD_CHECKED(m_dryGroup->getParentGroup(&parentGroup));
        if (parentGroup != newParentGroup)
            FMOD_CHECKED(newParentGroup->addGroup(m_dryGroup));
    }
    else
    {
        FMOD_CHECKED(m_dryGroup->getParentGroup(&parentGroup));
        if (parentGroup != m_wetGroup)
            FMOD_CHECKED(m_wetGroup->addGroup(m_dryGroup));
        FMOD_CHECKED(m_wetGroup->getParentGroup(&parentGroup));
        if (parentGroup != newParentGroup)
            FMOD_CHECKED(newParentGroup->addGroup(m_wetGroup));
    }
    // Bypassing effects leaves the filters in the chain, inactive.
    for (AudioFilter* filter : GetAudioFilters(GetGameObjectPtr()))
        if (DSP* dsp = filter->GetDSP())
            FMOD_CHECKED(dsp->setActive(!m_BypassEffects));
}

bool AudioSource::GetFilterDSPs(std::vector<DSP*>& dsps, bool create)
{
    dsps = GetGameObjectFilterDSPs(GetGameObjectPtr(), create);
    return !dsps.empty();
}

void AudioSource::ApplyFilters()
{
    if (m_wetGroup == nullptr)
        return;
    std::vector<DSP*> dsps;
    GetFilterDSPs(dsps, true);
    // Each goes in right below the group's head, so the first component's
    // filter hears the sound first.
    for (DSP* dsp : dsps)
    {
        // This filter is the sound source itself, played on the channel, so it must not also sit
        // in the effect chain.
        if (dsp == m_PlayingDSP)
            continue;
        // Filters may be in the chain from an earlier call, and taking them out first lets the
        // insertion rebuild the order. With filters A and B, A goes below the head, then B goes
        // between the head and A; sound runs up toward the head, so A processes it first.
        FMOD_CHECKED(dsp->remove());
        FMOD_CHECKED_AS(m_wetGroup->addDSP(dsp, nullptr), "m_wetGroup->addDSP(dsp, 0)");
    }
}

// Starts the clip from its beginning, or resumes a channel that is paused. On a resume the time
// argument is not used. Any other live channel is stopped and replaced.
void AudioSource::Play(double time)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->IsAudioDisabled())
        return;
    if (!IsAddedToManager())
    {
        LogMessage("Can not play a disabled audio source", 0, "", __LINE__, kLogModeWarning, GetInstanceID());
        return;
    }
    // The groups must exist before a channel is routed to the dry one, and before ApplyFilters,
    // which does nothing without a wet group.
    CreateChannelGroups();
    if (AudioMixerGroup* output = m_OutputAudioMixerGroup)
        if (AudioMixer* mixer = output->m_AudioMixer)
            mixer->WakeOutputChain();
    AudioClip* clip = m_audioClip;
    if (clip != nullptr && clip->GetLoadState() == SoundHandle::kLoadStateNone)
        clip->LoadAudioData();
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
    {
        instance->setChannelGroup(m_dryGroup);
        if (instance->paused)
        {
            ApplyParameters();
            m_Paused = false;
            UpdatePauseState();
            return;
        }
        // Only the channel is dropped here, not the whole source as in Stop, so a filter being
        // played stays noted in m_PlayingDSP and the manager keeps its entry until it is scheduled
        // anew.
        m_HasScheduledStart = false;
        StopChannel();
    }
    if (clip != nullptr)
    {
        m_Channel = clip->CreateChannel(true, 0);
        // The owner is set before anything is configured, because RolloffCallback answers full
        // volume for a channel without one.
        if (SoundChannelInstance* made = m_Channel.GetInstance())
            made->owner = this;
    }
    else if (!PlayFilterAsSound())
        return;
    SoundChannelInstance* instance = m_Channel.GetInstance();
    if (instance == nullptr)
        return;
    // Routing, filters, fields and 3D state are all in place before the source is scheduled and
    // UpdatePauseState writes the pause flag, so the first audible samples already have the right
    // volume and position.
    instance->setChannelGroup(m_dryGroup);
    ApplyFilters();
    ApplyParameters();
    UpdateChannel3D(m_Channel);
    instance->SetPositionPCM(0);
    manager->ScheduleSource(this, time);
    m_Paused = false;
    UpdatePauseState();
}

bool AudioSource::PlayFilterAsSound()
{
    // Without a clip the first filter is the sound: a script filter only.
    std::vector<DSP*> dsps;
    if (!GetFilterDSPs(dsps, true))
        return false;
    AudioCustomFilter* filter = AudioCustomFilter::FromDSP(dsps[0]);
    if (filter == nullptr)
    {
        const GameObject* object = GetGameObjectPtr();
        LogMessageFormat(kLogModeWarning, "", __LINE__, 0,
                         "Only custom filters can be played. Please add a custom filter or an audioclip to the "
                         "audiosource (%s).",
                         object != nullptr ? object->GetName() : "");
        return false;
    }
    // A filter serves either a listener or a source; one already taken by a listener is refused.
    if (filter->m_AudioListener != nullptr)
    {
        LogMessage(kScriptFilterConflictWarning, 0, "", __LINE__, kLogModeWarning, GetInstanceID());
        return false;
    }
    // Stop undoes these steps: it takes the filter off, clears its source and forgets
    // m_PlayingDSP. The filter is removed from any chain first, since it is about to feed a
    // channel directly.
    filter->m_AudioSource = this;
    m_PlayingDSP = dsps[0];
    FMOD_CHECKED_AS(m_PlayingDSP->remove(), "m_PlayingDSP->remove()");
    System* system = GetAudioManager().GetFMODSystem();
    Channel* fmodChannel = nullptr;
    // The channel starts paused, which gives Play time to set it up before it is heard. Running
    // out of channels is reported as a warning apart from the other results, which are errors.
    const FMOD_RESULT result = system->playDSP(FMOD_CHANNEL_FREE, m_PlayingDSP, true, &fmodChannel);
    if (result == FMOD_ERR_CHANNEL_ALLOC)
    {
        LogMessage("Ran out of virtual channels. Sound will not be played.", 0, "", __LINE__, kLogModeWarning,
                   GetInstanceID());
        return false;
    }
    if (result != FMOD_OK)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(), "Sound could not be played. FMOD Error: %s",
                         GetFMODErrorText(result));
        return false;
    }
    const FMOD_MODE mode = FMOD_SOFTWARE | FMOD_3D | FMOD_LOOP_NORMAL;
    FMOD_CHECKED_AS(fmodChannel->setMode(mode), "fmodChannel->setMode (mode)");
    int samplerate = 0;
    FMOD_CHECKED_AS(system->getSoftwareFormat(&samplerate, nullptr, nullptr, nullptr, nullptr, nullptr),
                    "GetAudioManager().GetFMODSystem()->getSoftwareFormat(&samplerate, NULL, NULL, NULL, NULL, NULL)");
    // Running the channel at the mixer's own rate means the filter's output is not resampled at
    // pitch 1: a 48000 Hz mixer gets a 48000 Hz channel.
    FMOD_CHECKED_AS(fmodChannel->setFrequency(static_cast<float>(samplerate)), "fmodChannel->setFrequency(samplerate)");
    // The handle is empty because no clip stands behind this sound. Wrapping the FMOD channel in
    // the usual instance lets the setters, the pause and the 3D update treat it like a clip's
    // channel.
    m_Channel = SoundChannel::Create(SoundHandle(), true);
    SoundChannelInstance* instance = m_Channel.GetInstance();
    instance->SetFMODChannel(fmodChannel);
    instance->owner = this;
    return true;
}

// Ends playback fully: the scheduled start, the channel, the filter used as a sound and the
// manager's entry. The channel stops before its filter is taken away. It may be called repeatedly,
// as RemoveFromManager does through Cleanup.
void AudioSource::Stop()
{
    m_HasScheduledStart = false;
    StopChannel();
    if (m_PlayingDSP != nullptr)
    {
        FMOD_CHECKED_AS(m_PlayingDSP->remove(), "m_PlayingDSP->remove()");
        if (AudioCustomFilter* filter = AudioCustomFilter::FromDSP(m_PlayingDSP))
            filter->m_AudioSource = nullptr;
        m_PlayingDSP = nullptr;
    }
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveSource(this);
}

void AudioSource::StopChannel()
{
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
    {
        // A pending channel outlives its stop until the sound manager drops
        // it, maybe after this source is gone: it reports to nobody.
        if (instance->owner == this)
            instance->owner = nullptr;
        instance->Stop();
    }
    m_Channel.Release();
}

bool AudioSource::IsPlaying() const
{
    SoundChannelInstance* instance = m_Channel.GetInstance();
    if (instance == nullptr)
        return false;
    bool playing = false;
    if (instance->isPlaying(&playing) != FMOD_OK)
        return false;
    // While the source itself is not paused, a channel that answers the query counts as playing,
    // even one held by the manager's global pause or waiting for a scheduled start.
    if (!m_Paused)
        return true;
    return playing && !instance->paused;
}

// Comparing ids lets the clip already set play on undisturbed. A different clip, or null with id
// 0, stops the source; the new clip does not start until Play is called.
void AudioSource::SetAudioClip(AudioClip* clip)
{
    const int32_t id = clip != nullptr ? clip->GetInstanceID() : 0;
    if (id == m_audioClip.GetInstanceID())
        return;
    Stop();
    m_audioClip = clip;
}

void AudioSource::SetVolume(float volume)
{
    m_Volume = volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f;
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
    {
        instance->volume = volume;
        instance->UpdateVolume();
    }
}

// A refused pitch changes neither the field nor the channel. Infinity and NaN are tested first,
// since NaN would slip through the sign test below.
void AudioSource::SetPitch(float pitch)
{
    if (std::isinf(pitch))
    {
        LogMessage("Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!", 0, "", __LINE__,
                   kLogModeWarning, GetInstanceID());
        return;
    }
    if (std::isnan(pitch))
    {
        LogMessage("Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!", 0, "", __LINE__,
                   kLogModeWarning, GetInstanceID());
        return;
    }
    AudioClip* clip = m_audioClip;
    // A negative pitch plays backward and needs the samples at hand. Either field being 0 allows
    // it, as does having no clip; a pitch of -1 with both non-zero is refused.
    if (pitch < 0.0f && clip != nullptr && clip->m_CompressionFormat != 0 && clip->m_LoadType != 0)
    {
        LogMessage("Attempt to set pitch to a negative value in AudioSource::SetPitch ignored! This is only supported "
                   "for AudioClips which are stored in an uncompressed format or will be decompressed at load time.",
                   0, "", __LINE__, kLogModeWarning, GetInstanceID());
        return;
    }
    m_Pitch = pitch;
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
    {
        instance->m_Pitch = pitch;
        instance->UpdatePitch();
    }
}

void AudioSource::SetPriority(int priority)
{
    m_Priority = std::clamp(priority, 0, 256);
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        instance->setPriority(priority);
}

void AudioSource::SetMute(bool mute)
{
    m_Mute = mute;
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        instance->setMute(mute);
}

void AudioSource::SetLoop(bool loop)
{
    m_Loop = loop;
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        instance->SetLoop(loop);
}

void AudioSource::SetDopplerLevel(float level)
{
    m_DopplerLevel = level >= 0.0f ? std::min(level, 5.0f) : 0.0f;
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        instance->set3DDopplerLevel(level);
}

// FMOD takes the two distances as a pair, so both setters send both.
void AudioSource::SetMinDistance(float distance)
{
    m_MinDistance = std::max(distance, 0.0f);
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        instance->set3DMinMaxDistance(m_MinDistance, m_MaxDistance);
}

void AudioSource::SetMaxDistance(float distance)
{
    m_MaxDistance = std::max(distance, m_MinDistance);
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        instance->set3DMinMaxDistance(m_MinDistance, m_MaxDistance);
}

void AudioSource::SetPan2D(float pan)
{
    m_Pan2D = std::clamp(pan, -1.0f, 1.0f);
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        instance->setPan(pan);
}

// Replays the stored fields through the setters. The minimum distance goes before the maximum,
// because SetMaxDistance holds its value at or above the minimum. Without a channel the setters
// just store the values again, while the group routing is still brought up to date.
void AudioSource::ApplyParameters()
{
    AssignChannelGroups();
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
        instance->set3DConeSettings(m_ConeInsideAngle, m_ConeOutsideAngle, m_ConeOutsideVolume);
    SetDopplerLevel(m_DopplerLevel);
    SetPitch(m_Pitch);
    SetPriority(m_Priority);
    SetMinDistance(m_MinDistance);
    SetMaxDistance(m_MaxDistance);
    SetPan2D(m_Pan2D);
    SetVolume(m_Volume);
    SetLoop(m_Loop);
    SetMute(m_Mute);
}

void AudioSource::ApplyScheduledStart(uint64_t dspClock)
{
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
    {
        // FMOD takes the 64-bit clock as two 32-bit words: 4294967301 is sent as high 1 and low 5.
        // The flag tells UpdatePauseState that there is a start time to move after a global pause.
        instance->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, Orvex_HiWord(dspClock), Orvex_LoWord(dspClock));
        m_HasScheduledStart = true;
    }
}

// Combines the source's own pause with the manager's. The start clock is 0 while no global pause
// is running, so only the changes into and out of one do any work, however often this is called.
void AudioSource::UpdatePauseState()
{
    AudioManager* manager = GetAudioManagerPtr();
    const bool paused = manager != nullptr && manager->IsPaused(false);
    if (paused && m_PauseStartClock == 0)
        m_PauseStartClock = manager->GetDSPClock();
    else if (!paused && m_PauseStartClock != 0)
    {
        // The DSP clock runs on during the pause, so a scheduled start must move by the time lost.
        // Paused at 48000 and resumed at 96000, a start set for 100000 moves to 148000.
        if (m_HasScheduledStart && manager != nullptr)
            ShiftScheduledDelays(manager->GetDSPClock() - m_PauseStartClock);
        m_PauseStartClock = 0;
    }
    if (SoundChannelInstance* instance = m_Channel.GetInstance())
    {
        instance->paused = m_Paused || paused;
        instance->UpdatePauseState();
    }
}

void AudioSource::ShiftScheduledDelays(uint64_t ticks)
{
    SoundChannelInstance* instance = m_Channel.GetInstance();
    if (instance == nullptr)
        return;
    uint32_t hi = 0, lo = 0;
    instance->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
    // The words are joined before adding so that a carry reaches the high one: high 0 and low
    // 4294967295 plus 1 gives high 1 and low 0. The cast comes first because a 32-bit value can't
    // be shifted by 32.
    const uint64_t start = ((static_cast<uint64_t>(hi) << 32) | lo) + ticks;
    instance->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, Orvex_HiWord(start), Orvex_LoWord(start));
}

void AudioSource::OnChannelEnded(SoundChannelInstance* instance)
{
    // A late notice from a channel that Play has since replaced must not release the new one.
    if (m_Channel.GetInstance() != instance)
        return;
    m_Channel.Release();
    m_HasScheduledStart = false;
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->UnscheduleSource(this);
}

// The filters' DSPs go before the groups they hang on. Nulling both group pointers lets a later
// Play create them again.
void AudioSource::Cleanup()
{
    Stop();
    ReleaseGameObjectFilterDSPs(GetGameObjectPtr());
    if (m_dryGroup != nullptr)
        FMOD_CHECKED(m_dryGroup->release());
    if (m_wetGroup != nullptr)
        FMOD_CHECKED(m_wetGroup->release());
    m_dryGroup = m_wetGroup = nullptr;
}

// ---- 3D

namespace
{
// A distance curve at the normalised distance, held within its keys; a
// one-key curve is its value.
float EvaluateDistanceCurve(const AnimationCurve& curve, float normalizedDistance)
{
    const int count = curve.GetKeyCount();
    if (count == 1)
        return curve.GetKey(0).value;
    if (count == 0)
        return curve.Evaluate(normalizedDistance);
    // Times past the keys take the nearest end: with keys at 0 and 1, a source 750 units away with
    // a maximum of 500 is looked up at 1, not 1.5.
    const float first = curve.GetKey(0).time, last = curve.GetKey(count - 1).time;
    // NaN (a zero MaxDistance at distance 0) falls to the first key.
    const float t = normalizedDistance >= first ? std::min(normalizedDistance, last) : first;
    return curve.Evaluate(t);
}
}

void AudioSource::Update()
{
    if (IsVelocityStep(m_VelocityUpdateMode, 2))
        UpdateAllChannels3D();
}

void AudioSource::FixedUpdate()
{
    if (IsVelocityStep(m_VelocityUpdateMode, 1))
        UpdateAllChannels3D();
}

void AudioSource::UpdateAllChannels3D()
{
    if (IsAddedToManager() && m_Channel.IsValid())
        UpdateChannel3D(m_Channel);
}

// Sends position, velocity and direction to the channel, then the values that depend on the
// distance to the listener. Returns false if there is no channel, its handle has expired or the
// object has no transform; without a listener the distance part is skipped and the result is still
// true.
bool AudioSource::UpdateChannel3D(const SoundChannel& channel)
{
    SoundChannelInstance* instance = channel.GetInstance();
    if (instance == nullptr)
        return false;
    bool playing = false;
    const FMOD_RESULT state = instance->isPlaying(&playing);
    // An expired handle is an ordinary end of playback and passes without a report; other errors
    // are reported and the update goes on.
    if (state == FMOD_ERR_INVALID_HANDLE)
        return false;
    FMOD_CHECKED_AS(state, "instance->isPlaying(&playing)");
    Transform* transform = GetGameObject().GetTransformComponent();
    if (transform == nullptr)
        return false;
    const Vector3f position = transform->GetPosition();
    Vector3f velocity;
    Component* body = GetGameObject().QueryComponentByClassID(AudioManager::kRigidbodyClassID);
    IPhysics* physics = GetIPhysics();
    // A rigidbody's velocity comes from physics. Otherwise it is the movement since the last
    // update times the inverse time step: 0.5 units in 0.02 seconds is 25 units per second, which
    // drives the Doppler shift.
    if (body != nullptr && physics != nullptr)
        velocity = physics->GetRigidbodyVelocity(*body);
    else
    {
        TimeManager* time = GetTimeManagerPtr();
        velocity = (position - m_LastPosition) * (time != nullptr ? time->GetInvDeltaTime() : 0.0f);
    }
    const Vector3f forward = NormalizeSafe(transform->TransformDirection(Vector3f(0, 0, 1)));
    FMOD_VECTOR orientation{forward.x, forward.y, forward.z};
    FMOD_CHECKED(instance->set3DConeOrientation(&orientation));
    const FMOD_VECTOR kitPosition{position.x, position.y, position.z};
    const FMOD_VECTOR kitVelocity{velocity.x, velocity.y, velocity.z};
    FMOD_CHECKED(instance->set3DAttributes(&kitPosition, &kitVelocity));

    AudioManager* manager = GetAudioManagerPtr();
    AudioManagedListener* listener = manager != nullptr ? manager->GetAudioListener() : nullptr;
    if (listener != nullptr)
    {
        const FMOD_VECTOR heard = listener->GetListenerPosition();
        const float distance = Magnitude(position - Vector3f(heard.x, heard.y, heard.z));
        const float normalized = distance / m_MaxDistance;
        FMOD_CHECKED(instance->set3DPanLevel(EvaluateDistanceCurve(m_PanLevelCustomCurve, normalized)));

        const float mix = m_BypassReverbZones ? 0.0f : EvaluateDistanceCurve(m_ReverbZoneMixCustomCurve, normalized);
        FMOD_REVERB_CHANNELPROPERTIES reverb{};
        // The current properties are read first so that only the room level changes when they are
        // written back.
        FMOD_CHECKED(instance->getReverbProperties(&reverb));
        // Converts the mix to millibels: 1.05 gives about +500, 1 gives 0, 0.5 gives -602 and 0.1
        // gives -2000. Zero has no logarithm, so it and anything below take -10000 directly.
        if (mix > 1.0f)
            reverb.Room = static_cast<int>((mix - 1.0f) * 10000.0f);
        else if (mix > 0.0f)
            reverb.Room = static_cast<int>(std::log10(mix) * 2000.0f);
        else
            reverb.Room = -10000;
        FMOD_CHECKED(instance->setReverbProperties(&reverb));

        // The curve's 0 to 1 stands for 0 to 360 degrees of spread. It is sent only when the
        // source has a clip.
        if (static_cast<AudioClip*>(m_audioClip) != nullptr)
            FMOD_CHECKED(instance->set3DSpread(EvaluateDistanceCurve(m_SpreadCustomCurve, normalized) * 360.0f));
        // The distance low-pass: 22 kHz at the source down to 10 Hz where
        // the curve reaches 1.
        auto* lowPass = static_cast<AudioLowPassFilter*>(QueryComponentByClassID(AudioLowPassFilter::kClassID));
        // A curve with fewer than two keys doesn't vary with distance, so the filter's own cutoff
        // is left alone. Otherwise a curve value of 0.5 gives 22000 - 10995 = 11005 Hz.
        if (lowPass != nullptr && lowPass->m_LowpassLevelCustomCurve.GetKeyCount() >= 2)
        {
            const float v = EvaluateDistanceCurve(lowPass->m_LowpassLevelCustomCurve, normalized);
            lowPass->m_CutoffFrequency = 22000.0f - 21990.0f * v;
            lowPass->Update();
        }
    }
    // Stored with or without a listener, so the next velocity is measured over one update and not
    // over a longer gap.
    m_LastPosition = position;
    return true;
}

// Gives the gain for a distance by rolloff mode: 0 is inverse distance, 1 is linear, 2 is the
// custom curve, and any other mode is full volume. The result is held between 0 and 1, which also
// flattens the inverse form inside the minimum distance and the linear form past the maximum.
float AudioSource::GetRolloffVolume(float distance) const
{
    const float minDistance = m_MinDistance, maxDistance = m_MaxDistance;
    float gain = 1.0f;
    switch (m_RolloffMode)
    {
        case 0:
        {
            AudioManager* manager = GetAudioManagerPtr();
            const float scale = manager != nullptr ? manager->GetRolloffScale() : 1.0f;
            // The scale stretches only the part beyond the minimum distance. With minimum 1,
            // distance 4 and scale 2 the distance becomes 7, so the gain falls from 0.25 to about
            // 0.14.
            if (minDistance < distance && scale != 1.0f)
                distance = minDistance + scale * (distance - minDistance);
            gain = minDistance / std::max(distance, 0.000001f);
            break;
        }
        case 1:
            // With minimum 10 and maximum 110, a distance of 60 gives 50 / 100 = 0.5. Equal or
            // crossed distances leave no range to fade over and give full volume.
            gain = maxDistance - minDistance <= 0.0f ? 1.0f : (maxDistance - distance) / (maxDistance - minDistance);
            break;
        case 2:
            gain = maxDistance <= 0.0f ? 1.0f : m_RolloffCustomCurve.Evaluate(distance / maxDistance);
            break;
        default:
            break;
    }
    // NaN fails both comparisons and becomes silence.
    return gain >= 0.0f ? std::min(gain, 1.0f) : 0.0f;
}

// FMOD passes only its channel, so the source is found through the user data and the instance's
// owner. A missing link gives full volume; this happens for a channel that outlives its source,
// whose owner has been cleared.
float AudioSource::RolloffCallback(FMOD_CHANNEL* channel, float distance)
{
    SoundUserDataGeneric* userData = nullptr;
    if (channel == nullptr || channel->getUserData(reinterpret_cast<void**>(&userData)) != FMOD_OK ||
        userData == nullptr)
        return 1.0f;
    SoundChannelInstance* instance = userData->Get<SoundChannelInstance>();
    if (instance == nullptr || instance->owner == nullptr)
        return 1.0f;
    return instance->owner->GetRolloffVolume(distance);
}
