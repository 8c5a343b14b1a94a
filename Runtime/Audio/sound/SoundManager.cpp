/*
 * Opens kit sounds, shares them between handles, starts channels on them and frees them once they
 * are no longer used. An instance moves from m_Loading to m_Loaded as Update polls the kit;
 * disposing moves it to m_Disposed, and if its load is still running it waits in m_DisposedLoading
 * before it is destroyed. Dispose merely queues an instance, while DestroyInstance frees it, so
 * pointers stay valid until a later step of Update. Channels asked for during a load wait as
 * pending and are started by Update. Many calls here can change the lists, which is why loops walk
 * copies.
 */
#include "Runtime/Audio/sound/SoundManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "Runtime/Utilities/WeakPtrSharedData.h"

using namespace FMOD;

// ---- guards

namespace
{
// The default for a loop that no longer makes progress. The message also goes to stderr, since the
// log may not be written out before the program ends.
void AbortStuck(const char* message)
{
    LogMessage(message, 0, "", __LINE__, kLogModeError);
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}
// Shared by all watchdogs, so a handler set through SetStuckHandler also applies to loops that are
// already running.
SoundLoopWatchdog::StuckHandler g_StuckHandler = &AbortStuck;

template<class T>
void Erase(std::vector<T*>& list, T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
template<class T>
bool Contains(const std::vector<T*>& list, T* item)
{
    // Compares pointers without following them, so it may be asked about an item that has been
    // freed since the list was copied. Loops over copied lists rely on this.
    return std::find(list.begin(), list.end(), item) != list.end();
}
}

// Returns quietly on the main thread and ends the program on another one. The lists and states in
// this code have no locks and depend on this check.
void SoundCheckMainThread(const char* function)
{
    if (Thread::CurrentThreadIsMainThread())
        return;
    LogMessageFormat(kLogModeError, "", __LINE__, 0, "Function %s may only be called from main thread!", function);
    // The log may not reach a console from this thread before the end.
    std::fprintf(stderr, "Function %s may only be called from main thread!\n", function);
    std::abort();
}

SoundLoopWatchdog::SoundLoopWatchdog(const char* file, int line) : m_File(file), m_Line(line), m_Start(GetTimeSinceStartup())
{
}

void SoundLoopWatchdog::Check()
{
    // Reports once at most. With a start at 100.0 s, a round at 114.9 s returns here and one at
    // 115.0 s reports. If a replaced handler returns, the loop simply goes on.
    if (m_Reported || GetTimeSinceStartup() - m_Start < 15.0)
        return;
    m_Reported = true;
    char message[512];
    std::snprintf(message, sizeof message, "Stuck in loop at %s line %d", m_File, m_Line);
    g_StuckHandler(message);
}

void SoundLoopWatchdog::SetStuckHandler(StuckHandler handler)
{
    // Null brings the aborting default back, so the pointer called in Check is not null.
    g_StuckHandler = handler != nullptr ? handler : &AbortStuck;
}

// ---- handles

class SoundHandleWeakData final : public WeakPtrSharedData
{
public:
    // The block shared by a sound instance and its handles. Its reference count also decides the
    // sound's life: ReleaseIfNotReferenced reads it to see whether outside handles are left.
    explicit SoundHandleWeakData(SoundHandleInstance* target) : WeakPtrSharedData(kMemAudio), target(target) {}
    void OnTargetDestroyed() override { target = nullptr; }
    SoundHandleInstance* target;
};

SoundHandle::SoundHandle(Instance* instance)
{
    // An instance that was disposed has no weak block any more, so a handle made from it is empty.
    if (instance != nullptr && instance->m_WeakData != nullptr)
    {
        m_Data = instance->m_WeakData;
        m_Data->AddRef();
    }
}

SoundHandle::~SoundHandle()
{
    Release();
}

SoundHandleInstance* SoundHandle::GetInstance() const
{
    return m_Data != nullptr ? static_cast<SoundHandleWeakData*>(m_Data)->target : nullptr;
}

// Unlike a channel handle, a sound handle can end what it points to: dropping the last outside one
// disposes a sound whose load has ended.
void SoundHandle::Release()
{
    SoundHandleWeakData* data = static_cast<SoundHandleWeakData*>(m_Data);
    if (data == nullptr)
        return;
    m_Data = nullptr;
    // Read before the reference is given back, since that may free the block. The check for
    // remaining handles comes after it, so that it sees the lowered count.
    SoundHandleInstance* instance = data->target;
    WeakPtrSharedData::Release(data);
    if (instance != nullptr)
        instance->ReleaseIfNotReferenced();
}

int SoundHandle::GetLoadState() const
{
    SoundHandleInstance* instance = GetInstance();
    return instance != nullptr ? instance->m_LoadState : kLoadStateNone;
}

// The handle passes itself by reference because CreateChannel may point it at a sibling instance.
// After the call it can name another sound instance than before.
SoundChannel SoundHandle::CreateChannel(bool paused)
{
    SOUND_MAIN_THREAD_ONLY();
    SoundHandleInstance* instance = GetInstance();
    if (instance == nullptr || instance->m_LoadState == kFailed)
        return SoundChannel();
    return instance->CreateChannel(*this, paused);
}

// A new instance is a ring of one, linked to itself both ways, so the ring code needs no null
// checks. It also holds the first reference on its own weak block.
SoundHandleInstance::SoundHandleInstance()
    : m_PreviousSibling(this), m_NextSibling(this),
      m_WeakData(ORVEX_NEW(SoundHandleWeakData, kMemAudio)(this))
{
    m_UserData.Set(this);
}

SoundHandleInstance::~SoundHandleInstance()
{
    // Already null if the instance came through Dispose or DestroyInstance, which empty the
    // handles earlier.
    if (m_WeakData != nullptr)
    {
        m_WeakData->OnTargetDestroyed();
        WeakPtrSharedData::Release(m_WeakData);
        m_WeakData = nullptr;
    }
}

// Inserts this instance right behind other in a circular list of instances opened for the same
// sound. With a ring of first and second, a third joining after first gives first, third, second.
void SoundHandleInstance::JoinRingAfter(SoundHandleInstance* other)
{
    LeaveRing();
    m_PreviousSibling = other;
    m_NextSibling = other->m_NextSibling;
    // The old neighbour is reached through other's next pointer, so that pointer has to be changed
    // last.
    other->m_NextSibling->m_PreviousSibling = this;
    other->m_NextSibling = this;
}

void SoundHandleInstance::LeaveRing()
{
    m_PreviousSibling->m_NextSibling = m_NextSibling;
    m_NextSibling->m_PreviousSibling = m_PreviousSibling;
    // Linking back to itself makes a second call harmless: leaving a ring of one changes nothing.
    m_PreviousSibling = m_NextSibling = this;
}

// Moves the load forward by one step at most: from bank to sub-sound or straight to loaded, or
// from sub-sound to loaded. It does not wait, so callers poll it.
void SoundHandleInstance::UpdateLoadState()
{
    SOUND_MAIN_THREAD_ONLY();
    if (m_LoadState == SoundHandle::kLoadingBank && m_FSB != nullptr)
    {
        FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
        // A failed query says nothing about the load itself, so the state stays and the next call
        // asks again.
        if (m_FSB->getOpenState(&state, nullptr, nullptr, nullptr) != FMOD_OK)
            return;
        if (state == FMOD_OPENSTATE_READY)
        {
            FMOD_CHECKED(m_FSB->setUserData(&m_UserData));
            int numSubSounds = 0;
            FMOD_CHECKED(m_FSB->getNumSubSounds(&numSubSounds));
            if (numSubSounds < 1)
            {
                // A file without sub-sounds is itself the sound. The pointer is moved, not copied,
                // so DestroyInstance releases it once and as m_Sound.
                m_Sound = m_FSB;
                m_FSB = nullptr;
                m_LoadState = SoundHandle::kLoaded;
            }
            else if (m_SubSoundIndex < 0 || m_SubSoundIndex >= numSubSounds)
                // An index the bank does not have can never load: fail now
                // rather than ask again every frame.
                m_LoadState = SoundHandle::kFailed;
            else if (m_FSB->getSubSound(m_SubSoundIndex, &m_Sound) == FMOD_OK)
                m_LoadState = SoundHandle::kLoadingSubSound;
        }
        else if (state == FMOD_OPENSTATE_ERROR)
            m_LoadState = SoundHandle::kFailed;
    }
    else if (m_LoadState == SoundHandle::kLoadingSubSound && m_Sound != nullptr)
    {
        // The sub-sound has an open state of its own and may still be loading after its bank is
        // ready.
        FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
        if (m_Sound->getOpenState(&state, nullptr, nullptr, nullptr) != FMOD_OK)
            return;
        if (state == FMOD_OPENSTATE_READY)
        {
            FMOD_CHECKED(m_Sound->setUserData(&m_UserData));
            m_LoadState = SoundHandle::kLoaded;
        }
        else if (state == FMOD_OPENSTATE_ERROR)
            m_LoadState = SoundHandle::kFailed;
    }
}

// A count of one means that just the instance's own reference is left. Channels hold a sound
// handle too, so a sound with channels is not disposed here, and neither is one that is still
// loading.
void SoundHandleInstance::ReleaseIfNotReferenced()
{
    if (m_WeakData != nullptr && m_WeakData->GetRefCount() == 1 &&
        (m_LoadState == SoundHandle::kLoaded || m_LoadState == SoundHandle::kFailed))
        Dispose();
}

// Stops the channels, empties all handles, leaves the ring and queues the instance for
// destruction. It does not free the memory, which Update does later. Repeated and nested calls
// return at once.
void SoundHandleInstance::Dispose()
{
    SOUND_MAIN_THREAD_ONLY();
    if (m_Disposing || m_Disposed)
        return;
    m_Disposing = true;
    // Stopping a channel deletes it and drops its sound reference. This extra handle keeps the
    // count above one meanwhile, and by the time it is released its target is already null, so it
    // does not lead back here.
    SoundHandle keep(this);
    // Stopping a bound channel removes it from m_Channels, and its source may react by ending
    // others. Hence the copy, and the check that a channel is still listed before it is used.
    // Pending channels are just marked and stay listed.
    for (SoundChannelInstance* channel : std::vector<SoundChannelInstance*>(m_Channels))
        if (Contains(m_Channels, channel))
            channel->Stop();
    if (m_WeakData != nullptr)
    {
        // Comes after the stops, because a dying channel finds the lists it must leave through its
        // sound handle.
        m_WeakData->OnTargetDestroyed();
        WeakPtrSharedData::Release(m_WeakData);
        m_WeakData = nullptr;
    }
    LeaveRing();
    if (SoundManager* manager = GetSoundManager())
        manager->DisposeSound(this);
    // Touching a member here is valid because DisposeSound queues the instance and does not delete
    // it.
    m_Disposing = false;
}

// On false the channel stays pending and is still the caller's to keep or free. Update leaves it
// in the list and tries again in its next round.
bool SoundHandleInstance::PlayPending(SoundChannelInstance* channel)
{
    AudioManager* audio = GetAudioManagerPtr();
    FMOD::System* system = audio != nullptr ? audio->GetFMODSystem() : nullptr;
    if (system == nullptr)
        return false;
    FMOD::Channel* kitChannel = nullptr;
    // Started paused whatever the channel wants. SetFMODChannel sends the buffered settings first
    // and the wanted pause state last, so no sound comes out with wrong settings.
    const FMOD_RESULT r = system->playSound(FMOD_CHANNEL_FREE, m_Sound, true, &kitChannel);
    if (r == FMOD_OK)
    {
        channel->SetFMODChannel(kitChannel);
        return true;
    }
    // Running out of channels and a busy stream can happen in normal use and are warnings; other
    // results are logged as errors. All three name the clip as context.
    if (r == FMOD_ERR_CHANNEL_ALLOC)
        LogMessage("Ran out of virtual channels. Sound will not be played.", 0, "", __LINE__, kLogModeWarning,
                   m_ClipInstanceID);
    else if (r == FMOD_ERR_NOTREADY)
        LogMessageFormat(kLogModeWarning, "", __LINE__, m_ClipInstanceID,
                         "Streaming system overload -- deferring playback. FMOD Error: %s", GetFMODErrorText(r));
    else
        LogMessageFormat(kLogModeError, "", __LINE__, m_ClipInstanceID, "Sound could not be played. FMOD Error: %s",
                         GetFMODErrorText(r));
    return false;
}

// Returns an empty channel if the sound cannot be played, a bound one if the kit starts it now, or
// a pending one that is to be bound later. The pending channel can be configured like a bound one,
// since its settings are buffered.
SoundChannel SoundHandleInstance::CreateChannel(SoundHandle& handle, bool paused)
{
    SOUND_MAIN_THREAD_ONLY();
    if (m_LoadState == SoundHandle::kFailed)
        return SoundChannel();
    if (m_Disposed)
    {
        LogMessage("Error: Trying to play disposed sound!\n", 0, "", __LINE__, kLogModeError, m_ClipInstanceID);
        return SoundChannel();
    }
    SoundManager* manager = GetSoundManager();
    if (manager == nullptr)
        return SoundChannel();
    // Such a sound can carry one channel at a time, so a further channel needs another instance of
    // the same resource.
    if ((m_Flags & kOneChannelPerSound) != 0 && !m_Channels.empty())
    {
        // forceNew is needed here: without it the lookup could hand back this very instance, which
        // is already in use.
        SoundHandle sibling = manager->GetHandle(m_Resource, m_SubSoundIndex, m_Mode, m_Flags, m_Clip, true);
        SoundHandleInstance* other = sibling.GetInstance();
        if (other == nullptr)
            return SoundChannel();
        // Joining the ring lets DynamicUnload find the sibling later from whichever member it
        // starts with.
        other->JoinRingAfter(this);
        if (other->m_LoadState == SoundHandle::kFailed)
        {
            other->Dispose();
            return SoundChannel();
        }
        // Redirects the caller's handle, so from here on it follows the sibling that carries the
        // new channel.
        handle = sibling;
        // The recursion ends after one level, because the new sibling has no channels yet and
        // passes the check above.
        if (other->m_LoadState == SoundHandle::kLoaded)
            return other->CreateChannel(handle, paused);
        SoundChannel channel = SoundChannel::Create(handle, paused);
        channel->m_Pending = true;
        other->m_PendingChannels.push_back(channel.GetInstance());
        return channel;
    }
    // The channel must refer to this instance, whatever the caller's handle names. The local
    // handle also holds a reference while the kit is called.
    SoundHandle self(this);
    if (m_LoadState == SoundHandle::kLoaded)
    {
        // Created before the kit is asked, so a refusal further down has to undo it.
        SoundChannel channel = SoundChannel::Create(self, paused);
        AudioManager* audio = GetAudioManagerPtr();
        FMOD::Channel* kitChannel = nullptr;
        // Without an audio system the result is set to an error by hand, so this case takes the
        // same clean-up path as a refusal by the kit.
        const FMOD_RESULT r = audio != nullptr && audio->GetFMODSystem() != nullptr
                                  ? audio->GetFMODSystem()->playSound(FMOD_CHANNEL_FREE, m_Sound, paused, &kitChannel)
                                  : FMOD_ERR_UNINITIALIZED;
        if (r == FMOD_OK)
        {
            channel->SetFMODChannel(kitChannel);
            return channel;
        }
        if (r == FMOD_ERR_NOTREADY)
        {
            LogMessageFormat(kLogModeWarning, "", __LINE__, m_ClipInstanceID,
                             "Streaming system overload -- deferring playback. FMOD Error: %s", GetFMODErrorText(r));
            channel->m_Pending = true;
            m_PendingChannels.push_back(channel.GetInstance());
            return channel;
        }
        if (r == FMOD_ERR_CHANNEL_ALLOC)
            LogMessage("Ran out of virtual channels. Sound will not be played.", 0, "", __LINE__, kLogModeWarning,
                       m_ClipInstanceID);
        else
            LogMessageFormat(kLogModeError, "", __LINE__, m_ClipInstanceID, "Sound could not be played. FMOD Error: %s",
                             GetFMODErrorText(r));
        // Nobody will bind this instance: it goes now.
        SoundChannelInstance* orphan = channel.GetInstance();
        // The pointer had to be read first, as the handle is empty after this. Deleting the
        // instance then takes it off the lists of the sound and of the manager.
        channel.Release();
        ORVEX_DELETE(orphan, kMemAudio);
        return SoundChannel();
    }
    // The sound is still loading. For an instance in m_Loading, Update starts the waiting channels
    // as soon as the load is done.
    SoundChannel channel = SoundChannel::Create(self, paused);
    channel->m_Pending = true;
    m_PendingChannels.push_back(channel.GetInstance());
    return channel;
}

// ---- manager

SoundManager* GetSoundManager()
{
    // Null while there is no audio manager, for example during shutdown, so callers check the
    // result each time.
    AudioManager* audio = GetAudioManagerPtr();
    return audio != nullptr ? audio->GetSoundManager() : nullptr;
}

SoundManager::SoundManager()
{
    GetGlobalCallbacks().exitPlayMode.Register(&SoundManager::OnExitPlayMode);
}

// Lets running loads finish, disposes what is loaded, waits until that is destroyed, and frees
// leftover channels last. The callback is removed first, so it cannot be called on the way out.
SoundManager::~SoundManager()
{
    GetGlobalCallbacks().exitPlayMode.Unregister(&SoundManager::OnExitPlayMode);
    AudioManager* audio = GetAudioManagerPtr();
    FMOD::System* system = audio != nullptr ? audio->GetFMODSystem() : nullptr;
    {
        SoundLoopWatchdog watchdog(__FILE__, __LINE__);
        // Update polls the loads and system->update lets the kit work on them. Both are needed for
        // the lists to drain, and the watchdog ends the wait if they do not.
        while (!m_Loading.empty() || !m_DisposedLoading.empty())
        {
            Update();
            if (system != nullptr)
                system->update();
            if (!m_Loading.empty() || !m_DisposedLoading.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            watchdog.Check();
        }
    }
    // Dispose takes the instance off m_Loaded, so the loop walks a copy.
    for (SoundHandleInstance* instance : std::vector<SoundHandleInstance*>(m_Loaded))
        instance->Dispose();
    FlushDisposedSounds();
    // Channels that never got a kit channel are the manager's to free.
    for (SoundChannelInstance* channel : std::vector<SoundChannelInstance*>(m_Channels))
        ORVEX_DELETE(channel, kMemAudio);
}

// Sets the loop range for clips of one compression format and leaves others alone. Both ends are
// moved by 2112 frames: 2 seconds at 44100 frames per second end at 88200 + 2112 = 90312.
void SoundManager::ApplyLoopPoints(FMOD::Sound* sound, const SoundClipInfo* clip)
{
    if (sound == nullptr || clip == nullptr || clip->GetSoundCompressionFormat() != 7)
        return;
    const float end = clip->GetSoundLength() * static_cast<float>(clip->GetSoundFrequency()) + 2112.0f;
    // Converting a float beyond the range of unsigned int is undefined, so the value is limited
    // first. 4294967040 is the largest float below 2^32; from there on the result is 0xffffffff,
    // and zero, negative or NaN gives 0.
    const unsigned int endFrame = end >= 4294967040.0f ? 0xffffffffu : end > 0.0f ? static_cast<unsigned int>(end) : 0u;
    sound->setLoopPoints(2112, FMOD_TIMEUNIT_PCM, endFrame, FMOD_TIMEUNIT_PCM);
}

// Returns a shareable loaded instance with the same resource, index and mode, or opens a new one.
// An empty handle means failure. With FMOD_NONBLOCKING the sound comes back still loading;
// otherwise the load is polled before returning.
SoundHandle SoundManager::GetHandle(const StreamedResource& resource, int subSoundIndex, FMOD_MODE mode, uint32_t flags,
                                    const SoundClipInfo* clip, bool forceNew)
{
    SOUND_MAIN_THREAD_ONLY();
    // Just m_Loaded is searched, so two requests during a load open the sound twice. The found
    // instance keeps the flags and clip it was opened with.
    if (!forceNew)
        for (SoundHandleInstance* instance : m_Loaded)
            if (instance->m_Resource == resource && instance->m_SubSoundIndex == subSoundIndex &&
                instance->m_Mode == mode && (instance->m_Flags & SoundHandleInstance::kShareable) != 0)
                return SoundHandle(instance);
    AudioManager* audio = GetAudioManagerPtr();
    FMOD::System* system = audio != nullptr ? audio->GetFMODSystem() : nullptr;
    if (system == nullptr)
        return SoundHandle();
    // The kit takes 32-bit offsets and lengths: a range beyond them cannot
    // be opened as asked, and cutting it would play other bytes.
    if (resource.m_Offset > 0xffffffffu || resource.m_Size > 0xffffffffu)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, clip != nullptr ? clip->GetSoundClipInstanceID() : 0,
                         "Error: Cannot create FMOD::Sound instance for resource %s, (%s)", resource.m_Source.c_str(),
                         GetFMODErrorText(FMOD_ERR_INVALID_PARAM));
        return SoundHandle();
    }
    SoundHandleInstance* instance = ORVEX_NEW(SoundHandleInstance, kMemAudio)();
    instance->m_SubSoundIndex = subSoundIndex;
    instance->m_LoadState = SoundHandle::kLoadingBank;
    instance->m_Mode = mode;
    instance->m_Flags = flags;
    instance->m_Resource = resource;
    instance->m_Clip = clip;
    instance->m_ClipInstanceID = clip != nullptr ? clip->GetSoundClipInstanceID() : 0;
    // Listed before the kit is called. Update polls m_Loading alone, so the choice of list decides
    // whether the load is followed from frame to frame.
    const bool nonBlocking = (mode & FMOD_NONBLOCKING) != 0;
    (nonBlocking ? m_Loading : m_Loaded).push_back(instance);
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.suggestedsoundtype = nonBlocking ? 0 : FMOD_SOUND_TYPE_FSB;
    // The kit stores this pointer, so a sound met later in the kit can be traced back to its
    // instance through the type tag.
    info.userdata = &instance->m_UserData;
    info.fileoffset = static_cast<unsigned int>(resource.m_Offset);
    info.length = static_cast<unsigned int>(resource.m_Size);
    FMOD_RESULT r = system->createSound(resource.m_Source.c_str(), mode, &info, &instance->m_FSB);
    // The file was not in the suggested format, so the second try leaves the type to the kit to
    // find out.
    if (r == FMOD_ERR_FORMAT)
    {
        info.suggestedsoundtype = 0;
        r = system->createSound(resource.m_Source.c_str(), mode, &info, &instance->m_FSB);
    }
    if (r != FMOD_OK)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, instance->m_ClipInstanceID,
                         "Error: Cannot create FMOD::Sound instance for resource %s, (%s)", resource.m_Source.c_str(),
                         GetFMODErrorText(r));
        // DestroyInstance releases what m_FSB points to, so it must be null when nothing was
        // created.
        instance->m_FSB = nullptr;
        DestroyInstance(instance);
        return SoundHandle();
    }
    if (nonBlocking)
    {
        ApplyLoopPoints(instance->m_FSB, clip);
        return SoundHandle(instance);
    }
    // The load failed, so the instance is destroyed at once. No handle to it has been given out
    // yet.
    if (!AwaitLoading(*instance))
    {
        DestroyInstance(instance);
        return SoundHandle();
    }
    ApplyLoopPoints(instance->m_Sound, clip);
    return SoundHandle(instance);
}

// Opens a sound from a name and caller-made settings, without bank or sub-sound steps. The handle
// is replaced on every path, and is empty whenever the result is not FMOD_OK.
FMOD_RESULT SoundManager::createSound(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info,
                                      SoundHandle& handle, uint32_t flags, const SoundClipInfo* clip)
{
    SOUND_MAIN_THREAD_ONLY();
    AudioManager* audio = GetAudioManagerPtr();
    FMOD::System* system = audio != nullptr ? audio->GetFMODSystem() : nullptr;
    if (system == nullptr)
    {
        handle = SoundHandle();
        return FMOD_ERR_UNINITIALIZED;
    }
    SoundHandleInstance* instance = ORVEX_NEW(SoundHandleInstance, kMemAudio)();
    // The kit sound goes straight into m_Sound, so there is no bank to wait for and the state
    // starts as loaded.
    instance->m_LoadState = SoundHandle::kLoaded;
    instance->m_Flags = flags;
    instance->m_Clip = clip;
    instance->m_ClipInstanceID = clip != nullptr ? clip->GetSoundClipInstanceID() : 0;
    instance->m_Mode = mode;
    ((mode & FMOD_NONBLOCKING) != 0 ? m_Loading : m_Loaded).push_back(instance);
    // Overwrites the user data in the caller's structure, so the instance can be found from the
    // kit sound.
    if (info != nullptr)
        info->userdata = &instance->m_UserData;
    const FMOD_RESULT r = system->createSound(name, mode, info, &instance->m_Sound);
    if (r != FMOD_OK)
    {
        instance->m_Sound = nullptr;
        DestroyInstance(instance);
        handle = SoundHandle();
        return r;
    }
    if ((mode & FMOD_NONBLOCKING) != 0 || AwaitLoading(*instance))
    {
        ApplyLoopPoints(instance->m_Sound, clip);
        handle = SoundHandle(instance);
        return FMOD_OK;
    }
    DestroyInstance(instance);
    handle = SoundHandle();
    return FMOD_ERR_FILE_NOTFOUND;
}

// Wraps a kit sound that was created elsewhere. The instance takes it over: destroying the
// instance releases the sound, so the caller must not release it as well.
SoundHandle SoundManager::GetHandleFromFMODSound(FMOD::Sound* sound, uint32_t flags, const SoundClipInfo* clip)
{
    SOUND_MAIN_THREAD_ONLY();
    if (sound == nullptr)
        return SoundHandle();
    // A loaded sound that already has an instance gets a handle to that one. Two instances for one
    // sound would release it twice.
    for (SoundHandleInstance* instance : m_Loaded)
        if (instance->m_Sound == sound)
            return SoundHandle(instance);
    SoundHandleInstance* instance = ORVEX_NEW(SoundHandleInstance, kMemAudio)();
    instance->m_Sound = sound;
    instance->m_Flags = flags;
    instance->m_Clip = clip;
    instance->m_ClipInstanceID = clip != nullptr ? clip->GetSoundClipInstanceID() : 0;
    FMOD_CHECKED_AS(sound->getMode(&instance->m_Mode), "sound->getMode(&instance->m_Mode)");
    instance->m_LoadState = SoundHandle::kLoaded;
    m_Loaded.push_back(instance);
    return SoundHandle(instance);
}

// Gives the load up to two steps, enough for a bank and then its sub-sound: the first call reaches
// kLoadingSubSound, the second kLoaded, and the third round returns. The result is false for
// kFailed alone, and true for a load that is still going on.
bool SoundManager::AwaitLoading(SoundHandleInstance& instance)
{
    for (int poll = 0; poll < 3; ++poll)
    {
        if (instance.m_LoadState == SoundHandle::kLoaded || instance.m_LoadState == SoundHandle::kFailed)
            return instance.m_LoadState != SoundHandle::kFailed;
        if (poll == 2)
            break;
        instance.UpdateLoadState();
    }
    return instance.m_LoadState != SoundHandle::kFailed;
}

// An update may end channels, so the loop walks a copy and skips those that have left the list
// since.
void SoundManager::UpdateChannels()
{
    for (SoundChannelInstance* channel : std::vector<SoundChannelInstance*>(m_Channels))
        if (Contains(m_Channels, channel))
            channel->Update();
}

// One round of the manager: retry seeks, advance loads and start waiting channels, poll the
// disposed loads, then destroy what is in the disposed queue. A sound that fails in this round is
// disposed above and destroyed at the end of the same round.
void SoundManager::Update()
{
    SOUND_MAIN_THREAD_ONLY();
    UpdateChannels();
    for (SoundHandleInstance* instance : std::vector<SoundHandleInstance*>(m_Loading))
    {
        // Work on an earlier instance may have disposed this one, which takes it off m_Loading.
        if (!Contains(m_Loading, instance))
            continue;
        instance->UpdateLoadState();
        if (instance->m_LoadState == SoundHandle::kLoaded && !instance->m_PendingChannels.empty())
        {
            bool anyLive = false;
            for (SoundChannelInstance* channel : std::vector<SoundChannelInstance*>(instance->m_PendingChannels))
            {
                if (channel->m_StoppedWhilePending)
                {
                    // Taken off the list before the delete. Deleting may drop the sound's last
                    // reference and dispose it, which is harmless here because disposing leaves
                    // the memory in place.
                    Erase(instance->m_PendingChannels, channel);
                    // Nobody will bind it: free it here.
                    ORVEX_DELETE(channel, kMemAudio);
                    continue;
                }
                anyLive = true;
                // The kit refused, so the channel stays in the pending list and the instance stays
                // in m_Loading. Both are tried again in the next round.
                if (!instance->PlayPending(channel))
                    continue;
                channel->m_Pending = false;
                Erase(instance->m_PendingChannels, channel);
            }
            // All waiting channels were stopped before the sound was ready, so there is nothing
            // left to play and the sound is disposed.
            if (!anyLive)
                instance->Dispose();
            else if (instance->m_PendingChannels.empty())
            {
                // The instance moves on when the last waiting channel is bound, and from then on
                // GetHandle can share it.
                Erase(m_Loading, instance);
                m_Loaded.push_back(instance);
            }
        }
        else if (instance->m_LoadState == SoundHandle::kLoaded)
        {
            Erase(m_Loading, instance);
            m_Loaded.push_back(instance);
        }
        else if (instance->m_LoadState == SoundHandle::kFailed)
            instance->Dispose();
    }
    // These were disposed in the middle of a load. Their handles are empty already, but the kit
    // sound is kept until the load has ended one way or the other.
    for (SoundHandleInstance* instance : std::vector<SoundHandleInstance*>(m_DisposedLoading))
    {
        instance->UpdateLoadState();
        if (instance->m_LoadState == SoundHandle::kLoaded || instance->m_LoadState == SoundHandle::kFailed)
        {
            Erase(m_DisposedLoading, instance);
            DestroyInstance(instance);
        }
    }
    std::vector<SoundHandleInstance*> disposed;
    // Destroying an instance takes it off all lists and could disturb a walk over m_Disposed
    // itself. The swap empties the queue first, and whatever is disposed meanwhile waits for the
    // next round.
    disposed.swap(m_Disposed);
    for (SoundHandleInstance* instance : disposed)
        if (instance->m_LoadState == SoundHandle::kLoaded || instance->m_LoadState == SoundHandle::kFailed)
            DestroyInstance(instance);
        else
            m_DisposedLoading.push_back(instance);
}

// Puts the instance in the queue for destruction and off the other lists, so it is in one list at
// a time. The flag keeps it from being queued twice.
void SoundManager::DisposeSound(SoundHandleInstance* instance)
{
    if (instance->m_Disposed)
        return;
    Unlist(instance);
    m_Disposed.push_back(instance);
    instance->m_Disposed = true;
}

// Disposes a sound together with all its siblings. The ring is written down first, because each
// Dispose takes its member out of the ring and would end the walk after one step.
void SoundManager::DynamicUnload(SoundHandleInstance* instance)
{
    std::vector<SoundHandleInstance*> ring;
    SoundHandleInstance* i = instance;
    do
    {
        ring.push_back(i);
        i = i->m_NextSibling;
    } while (i != instance);
    for (SoundHandleInstance* member : ring)
        member->Dispose();
}

// Blocks until each disposed sound is destroyed, including those whose load has yet to end. Update
// does the work, so other loads and channels advance as well while this waits.
void SoundManager::FlushDisposedSounds()
{
    AudioManager* audio = GetAudioManagerPtr();
    FMOD::System* system = audio != nullptr ? audio->GetFMODSystem() : nullptr;
    SoundLoopWatchdog watchdog(__FILE__, __LINE__);
    while (!m_Disposed.empty() || !m_DisposedLoading.empty())
    {
        Update();
        if (system != nullptr)
            system->update();
        if (!m_Disposed.empty() || !m_DisposedLoading.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        watchdog.Check();
    }
}

void SoundManager::Unlist(SoundHandleInstance* instance)
{
    Erase(m_Loading, instance);
    Erase(m_Loaded, instance);
    Erase(m_Disposed, instance);
    Erase(m_DisposedLoading, instance);
}

// Frees an instance for good: channels first, while they can still find their sound, then handles,
// ring and kit sound. No pointer to the instance may be used afterwards.
void SoundManager::DestroyInstance(SoundHandleInstance* instance)
{
    for (SoundChannelInstance* channel : std::vector<SoundChannelInstance*>(instance->m_Channels))
    {
        if (!Contains(instance->m_Channels, channel))
            continue;
        // A channel without a kit channel gets no end callback, so it is deleted by hand. A bound
        // one is deleted by its callback during Stop.
        if (channel->m_StoppedWhilePending || channel->m_FMODChannel == nullptr)
            ORVEX_DELETE(channel, kMemAudio);  // never bound: nobody else frees it
        else
            channel->Stop();
    }
    if (instance->m_WeakData != nullptr)
    {
        instance->m_WeakData->OnTargetDestroyed();
        WeakPtrSharedData::Release(instance->m_WeakData);
        instance->m_WeakData = nullptr;
    }
    instance->LeaveRing();
    // A sub-sound belongs to its bank and goes with it, so just one of the two is released.
    // m_Sound is released by itself when there is no bank.
    if (instance->m_FSB != nullptr)
        FMOD_CHECKED_AS(instance->m_FSB->release(), "m_FSB->release()");
    else if (instance->m_Sound != nullptr)
        FMOD_CHECKED_AS(instance->m_Sound->release(), "m_Sound->release()");
    // Comes right before the delete so that no list keeps a pointer to freed memory.
    Unlist(instance);
    ORVEX_DELETE(instance, kMemAudio);
}

void SoundManager::RegisterModifiedClip(AudioClip* clip)
{
    // Erasing first keeps each clip in the list once. Registering a clip again moves it to the
    // end.
    Erase(m_ModifiedClips, clip);
    m_ModifiedClips.push_back(clip);
}

// Disposes the clip's sound with all its siblings and drops the clip from the list. A clip without
// a sound is just dropped. The clip itself is not freed.
void SoundManager::UnloadDynamicClip(AudioClip* clip)
{
    if (SoundHandleInstance* instance = clip->GetSoundHandle().GetInstance())
        DynamicUnload(instance);
    Erase(m_ModifiedClips, clip);
}

// Drops the list entry alone and leaves the clip's sound as it is, whereas UnloadDynamicClip also
// disposes it.
void SoundManager::ForgetClip(AudioClip* clip)
{
    Erase(m_ModifiedClips, clip);
}

void SoundManager::OnExitPlayMode()
{
    // Clips loaded or unloaded at run time are read again here once clips
    // exist; the player never leaves play mode.
}
