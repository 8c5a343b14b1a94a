/*
 * Turns the constant read with a mixer asset into a running mixer on the kit, on demand. Most
 * operations first go through EnsureRuntime, which creates the runtime from the constant and then
 * settles mute, solo and effect bypass; after that they hand both to the free functions of
 * audio::mixer. Loading lists the mixer with the audio manager, and deletion releases what it
 * holds and takes it off the list. A runtime exists only together with its constant, so the
 * runtime has to be destroyed first. Groups are looked up in the constant by identifier, snapshots
 * by name.
 */
#include "Runtime/Audio/mixer/AudioMixer.h"

#include <cstring>

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/mixer/AudioMixerConstant.h"
#include "Runtime/Audio/mixer/AudioMixerRuntime.h"
#include "Runtime/Audio/mixer/MixerGUIDTransfer.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(AudioMixer, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioMixer)
IMPLEMENT_REGISTER_CLASS(AudioMixerGroup, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioMixerGroup)
IMPLEMENT_REGISTER_CLASS(AudioMixerSnapshot, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AudioMixerSnapshot)

using namespace audio::mixer;

namespace
{
AudioManager* MixerAudio()
{
    return GetAudioManagerPtr();
}

// A missing manager counts as disabled audio, so code past this test may use MixerAudio() without
// a null check, as RouteOutput and Update do.
bool MixerAudioDisabled()
{
    AudioManager* manager = MixerAudio();
    return manager == nullptr || manager->IsAudioDisabled();
}

// A plug-in registered as a side-chain target (what the check counts).
int IsSideChainPluginNamed(const char* name)
{
    int count = 0;
    AudioEffectHolder** holders = GetAudioEffectDefinitions(count);
    // The first holder with the name decides, whether or not its flag is set; later ones are not
    // looked at.
    for (int i = 0; i < count; ++i)
        if (holders[i] != nullptr && holders[i]->GetName() == name)
            return (holders[i]->GetWrapper()->GetDefinition().flags & 1u) != 0 ? 1 : 0;
    return 0;
}

// Run-time copies get identities of their own.
void FreshIdentityAtRunTime(int mode, GUID& id)
{
    // Without this bit the identifier read by Transfer stays, and for a group that is the one
    // looked up in the mixer's constant.
    if ((mode & 4) != 0)
        CreateGUID(id);
}
}

// ---- groups and snapshots

AudioMixerGroup::AudioMixerGroup(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Children(label)
{
}

template<class TransferFunction>
void AudioMixerGroup::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AudioMixer, "m_AudioMixer");
    transfer.Transfer(m_GroupID, "m_GroupID");
    transfer.Transfer(m_Children, "m_Children");
}

void AudioMixerGroup::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    FreshIdentityAtRunTime(mode, m_GroupID);
}

AudioMixerSnapshot::AudioMixerSnapshot(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

template<class TransferFunction>
void AudioMixerSnapshot::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AudioMixer, "m_AudioMixer");
    transfer.Transfer(m_SnapshotID, "m_SnapshotID");
}

void AudioMixerSnapshot::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    FreshIdentityAtRunTime(mode, m_SnapshotID);
}

// ---- the mixer

AudioMixer::AudioMixer(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode), m_Allocator(label) {}

// CleanupBeforeDelete may have done both steps already; they are repeated for a mixer destroyed
// without it.
AudioMixer::~AudioMixer()
{
    ReleaseRuntimeAndConstant();
    if (AudioManager* manager = MixerAudio())
        manager->RemoveMixer(this);
}

// Reads, writes and other transfers share this one function, so the order of the calls is the
// layout of the data: moving a field changes the format for all of them.
template<class TransferFunction>
void AudioMixer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_OutputGroup, "m_OutputGroup");
    transfer.Transfer(m_MasterGroup, "m_MasterGroup");
    transfer.Transfer(m_Snapshots, "m_Snapshots");
    transfer.Transfer(m_StartSnapshot, "m_StartSnapshot");
    transfer.Transfer(m_SuspendThreshold, "m_SuspendThreshold");
    transfer.Transfer(m_EnableSuspend, "m_EnableSuspend");
    // Pads after the single bool so that the constant starts aligned.
    transfer.Align();
    // The constant's memory must come from m_Allocator, because DestroyMixerConstant is later
    // given that same allocator. The caller's allocator is put back at the end.
    galvrin::memory::Allocator* before = transfer.GetGalvrinAllocator();
    transfer.SetGalvrinAllocator(&m_Allocator);
    if constexpr (TransferFunction::IsReading())
    {
        // A read starts from an empty constant: one read over another would
        // leave the old arrays behind.
        ReleaseRuntimeAndConstant();
        const bool kept = TransferMixerConstant(m_MixerConstant, transfer);
        const char* why = nullptr;
        // When the data ends early the check is skipped and `why` stays null, which selects the
        // message's fallback text. A constant that is null after the read is not reported here;
        // EnsureRuntime complains on first use.
        if (m_MixerConstant != nullptr && (!kept || !CheckMixerConstant(*m_MixerConstant, &IsSideChainPluginNamed, &why)))
        {
            // Nothing verifies a stored constant's invariants but this: a
            // mixer without one reports "Mixer is not initialized" on use.
            LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                             "The mixer constant of '%s' is corrupt (%s) and was not loaded.", GetName(),
                             why != nullptr ? why : "its data ends early");
            DestroyMixerConstant(m_MixerConstant, m_Allocator);
            m_MixerConstant = nullptr;
        }
    }
    else if constexpr (std::is_same_v<TransferFunction, StreamWriteTransfer>)
    {
        // A constant that is already loaded is written as it is; BuildMixerConstant is only asked
        // when there is none, and this class's own version returns null.
        AudioMixerConstant* written = m_MixerConstant;
        if (written == nullptr)
            written = BuildMixerConstant();
        if (written == nullptr)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                             "Unable to generate valid runtime data for serialization of AudioMixer: %s.", GetName());
            // An empty constant still goes out in its place, so that the data keeps its layout. It
            // lives on the stack and m_MixerConstant is left alone.
            AudioMixerConstant empty;
            AudioMixerConstant* pointer = &empty;
            TransferMixerConstant(pointer, transfer);
        }
        else
            TransferMixerConstant(written, transfer);
    }
    else
        TransferMixerConstant(m_MixerConstant, transfer);
    transfer.SetGalvrinAllocator(before);
}

// Only lists the mixer; the runtime waits until a call needs it.
void AudioMixer::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if (AudioManager* manager = MixerAudio())
        manager->AddMixer(this);
}

// A missing start snapshot is replaced by the first in the list; with an empty list it stays null.
void AudioMixer::CheckConsistency()
{
    Super::CheckConsistency();
    if (static_cast<AudioMixerSnapshot*>(m_StartSnapshot) == nullptr && !m_Snapshots.empty())
        m_StartSnapshot = m_Snapshots[0];
}

void AudioMixer::CleanupBeforeDelete()
{
    ReleaseRuntimeAndConstant();
    if (AudioManager* manager = MixerAudio())
    {
        // Other mixers may have their output attached under this one's channel groups (see
        // RouteOutput), so the manager is told to release those too.
        manager->ReleaseMixersRoutedTo(this);
        manager->RemoveMixer(this);
    }
    Super::CleanupBeforeDelete();
}

void AudioMixer::ReleaseRuntime()
{
    if (m_Runtime == nullptr)
        return;
    AudioManager* manager = MixerAudio();
    // The constant is dereferenced without a test: a runtime is only ever created from one, and
    // ReleaseRuntimeAndConstant drops the runtime first. The system passed is null when the
    // manager is gone.
    DestroyAudioMixerRuntime(m_Runtime, *m_MixerConstant, manager != nullptr ? manager->GetFMODSystem() : nullptr,
                             m_Allocator);
    m_Runtime = nullptr;
}

void AudioMixer::ReleaseRuntimeAndConstant()
{
    ReleaseRuntime();
    // Also reached with a null constant, on a first read or a second release, so
    // DestroyMixerConstant has to accept null.
    DestroyMixerConstant(m_MixerConstant, m_Allocator);
    m_MixerConstant = nullptr;
}

bool AudioMixer::EnsureRuntime()
{
    if (m_Runtime != nullptr)
        return true;
    AudioManager* manager = MixerAudio();
    FMOD::System* system = manager != nullptr ? manager->GetFMODSystem() : nullptr;
    if (m_MixerConstant == nullptr)
        BuildMixerConstant();  // none: a mixer cannot compile one at run time
    if (m_MixerConstant != nullptr && system != nullptr)
        m_Runtime = CreateAudioMixerRuntime(*m_MixerConstant, system, m_Allocator, GetStartSnapshotIndex(),
                                            m_EnableSuspend);
    if (m_Runtime == nullptr)
    {
        // Nothing remembers the failure: each later call tries again and logs again, Update
        // included.
        LogMessage("Mixer is not initialized", 0, "", __LINE__, kLogModeError, GetInstanceID());
        return false;
    }
    OnRuntimeCreated(0);
    // Needs m_Runtime already set, or it would return at once. It also has the manager reassign
    // outputs, and a call back into EnsureRuntime from there ends at its first test instead of
    // creating a second runtime.
    EvaluateMuteSolo();
    ApplyEffectBypass(*m_MixerConstant, *m_Runtime);
    return true;
}

void AudioMixer::EvaluateMuteSolo()
{
    if (m_Runtime == nullptr)
        return;
    audio::mixer::EvaluateMuteSolo(*m_MixerConstant, *m_Runtime);
    // A muted group hands out the mute group as its channel group, so a changed mute state takes
    // effect only once the outputs ask again.
    if (AudioManager* manager = MixerAudio())
        manager->ReassignAllOutputs();
}

// The tests run in this order because EnsureRuntime is what guarantees the constant and runtime
// used afterwards by this function and its callers. A subclass can refuse floats through
// CanSetFloats; that gives -1 without the warning.
int AudioMixer::FindExposedForFloats(const char* name)
{
    if (MixerAudioDisabled() || !EnsureRuntime() || !CanSetFloats())
        return -1;
    const int index = FindExposedParameterIndex(*m_MixerConstant, name);
    if (index < 0)
        LogMessageFormat(kLogModeWarning, "", __LINE__, GetInstanceID(), "Exposed name does not exist: %s",
                         name != nullptr ? name : "");
    return index;
}

bool AudioMixer::SetFloat(const char* name, float value)
{
    const int index = FindExposedForFloats(name);
    // The value goes to the runtime alone, so it does not outlive ReleaseRuntime.
    if (index >= 0)
        SetExposedOverride(*m_Runtime, index, value);
    return index >= 0;
}

bool AudioMixer::ClearFloat(const char* name)
{
    const int index = FindExposedForFloats(name);
    if (index >= 0)
        ClearExposedOverride(*m_Runtime, index);
    return index >= 0;
}

// Does not create a runtime: without one there are no overrides to clear.
void AudioMixer::ClearAllFloats()
{
    if (m_Runtime != nullptr)
        ClearAllExposedOverrides(*m_MixerConstant, *m_Runtime);
}

void AudioMixer::ResetToStartSnapshot()
{
    if (MixerAudioDisabled())
        return;
    ClearAllFloats();
    TransitionToSnapshot(m_StartSnapshot);
}

// True means that a transition was made, not that the snapshot was found: an unknown one logs an
// error and leads to index 0.
bool AudioMixer::TransitionToSnapshot(PPtr<AudioMixerSnapshot> snapshot)
{
    if (MixerAudioDisabled() || !EnsureRuntime())
        return false;
    TransitionToSnapshotIndex(*m_Runtime, GetSnapshotIndex(snapshot), 0.0f);
    OnTransitionedToSnapshot(snapshot);
    return true;
}

// The lookup uses the name and not m_SnapshotID, so a run-time copy with a fresh identifier still
// finds its entry while it keeps its name.
int AudioMixer::GetSnapshotIndex(PPtr<AudioMixerSnapshot> snapshot)
{
    if (m_MixerConstant == nullptr)
        return 0;
    AudioMixerSnapshot* object = snapshot;
    const char* name = object != nullptr ? object->GetName() : "";
    const int index = FindSnapshotIndex(*m_MixerConstant, name);
    if (index < 0)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(), "Snapshot name does not exist: %s", name);
        return 0;
    }
    return index;
}

int AudioMixer::GetStartSnapshotIndex()
{
    return GetSnapshotIndex(m_StartSnapshot);
}

FMOD::ChannelGroup* AudioMixer::GetGroupChannelGroup(const GUID& group)
{
    if (MixerAudioDisabled() || !EnsureRuntime())
        return nullptr;
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    return audio::mixer::GetGroupChannelGroup(*m_MixerConstant, *m_Runtime, group);
}

void AudioMixer::RouteOutput()
{
    if (MixerAudioDisabled() || !EnsureRuntime())
        return;
    AudioManager* manager = MixerAudio();
    FMOD::ChannelGroup* target = manager->GetChannelGroup_FX_UseVolume();
    if (AudioMixerGroup* output = m_OutputGroup)
    {
        // Asking the owner for the group creates the owner's runtime if necessary, so mixers can
        // be routed in any order. An output without an owner, one in this same mixer, or one whose
        // channel group cannot be had gives null, and the manager's group stays the target.
        AudioMixer* owner = output->m_AudioMixer;
        // A mixer routed into itself would loop the graph.
        FMOD::ChannelGroup* routed = owner != nullptr && owner != this ? owner->GetGroupChannelGroup(output->m_GroupID)
                                                                        : nullptr;
        if (routed != nullptr)
            target = routed;
        else
            LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                             "Invalid AudioMixerGroup output for mixer: %s, routing directly to device output.",
                             GetName());
    }
    AttachMixerOutput(*m_Runtime, target);
}

// This mixer's sound passes through each mixer further down, so all of them have to run, not just
// this one. The walk creates missing runtimes, stops at the first mixer that cannot have one, and
// ends at a mixer with no output or one routed into itself.
void AudioMixer::WakeOutputChain()
{
    // At most as many mixers as are loaded: a chain that loops back ends.
    AudioMixer* mixer = this;
    for (size_t steps = 0; mixer != nullptr && steps < 1024; ++steps)
    {
        if (MixerAudioDisabled() || !mixer->EnsureRuntime())
            return;
        SetSuspended(*mixer->m_Runtime, false);
        AudioMixerGroup* output = mixer->m_OutputGroup;
        AudioMixer* next = output != nullptr ? static_cast<AudioMixer*>(output->m_AudioMixer) : nullptr;
        mixer = next != mixer ? next : nullptr;
    }
}

void AudioMixer::Update(float deltaTime)
{
    if (MixerAudioDisabled() || !EnsureRuntime())
        return;
    // Converts decibels to a power ratio, not an amplitude: the default of -80 gives 10^(0.1 *
    // -80) = 10^-8. With suspending turned off the threshold is 0.
    const float threshold = m_EnableSuspend ? FastPow10(0.1f * m_SuspendThreshold) : 0.0f;
    UpdateAudioMixerRuntime(*m_MixerConstant, *m_Runtime, MixerAudio()->GetFMODSystem(), deltaTime, threshold);
}
