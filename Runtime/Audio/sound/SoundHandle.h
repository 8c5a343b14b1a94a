#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Audio/sound/SoundGuards.h"
#include "Runtime/Audio/sound/SoundWeakHandle.h"
#include "Runtime/Files/StreamedResource.h"

class SoundChannel;
class SoundChannelInstance;
class SoundHandleInstance;

// What a sound instance needs of the clip it plays for: its instance ID for
// log context, and what the loop-point rule reads.
class SoundClipInfo
{
public:
    virtual ~SoundClipInfo() {}
    virtual int32_t GetSoundClipInstanceID() const = 0;
    virtual int32_t GetSoundCompressionFormat() const = 0;
    // Seconds and frames per second.
    virtual float GetSoundLength() const = 0;
    virtual int32_t GetSoundFrequency() const = 0;
};

// A counted weak handle to the kit sound opened for a clip; empty once its
// instance is gone. Main thread only.
class SoundHandle : public SoundWeakHandle<SoundHandle>
{
public:
    typedef SoundHandleInstance Instance;
    enum LoadState
    {
        kLoadStateNone = 0,
        kLoadingBank = 1,
        kLoadingSubSound = 2,
        kLoaded = 3,
        kFailed = 4
    };

    SoundHandle() = default;
    explicit SoundHandle(Instance* instance);
    SoundHandle(const SoundHandle& other) = default;
    SoundHandle& operator=(const SoundHandle& other) = default;
    ~SoundHandle();

    Instance* GetInstance() const;
    bool IsValid() const { return GetInstance() != nullptr; }
    // Drops this handle's reference (the instance is disposed when it was the
    // last outside one and its load ended).
    void Release();
    // 0 without an instance.
    int GetLoadState() const;
    // An empty channel when the handle is empty or the load failed.
    SoundChannel CreateChannel(bool paused);

private:
    friend class SoundHandleInstance;
};

// The owner of one kit sound.
class SoundHandleInstance
{
public:
    static constexpr const char* kSoundUserDataName =
        "static const char *SoundUserDataGeneric::GetUserDataString() [T = SoundHandle::Instance]";

    SoundHandleInstance();
    ~SoundHandleInstance();
    SoundHandleInstance(const SoundHandleInstance&) = delete;
    SoundHandleInstance& operator=(const SoundHandleInstance&) = delete;

    void UpdateLoadState();
    void Dispose();
    void ReleaseIfNotReferenced();
    SoundChannel CreateChannel(SoundHandle& handle, bool paused);

    int GetLoadState() const { return m_LoadState; }
    FMOD::Sound* GetSound() const { return m_Sound; }
    FMOD::Sound* GetBank() const { return m_FSB; }
    FMOD::FMOD_MODE GetMode() const { return m_Mode; }
    bool IsDisposed() const { return m_Disposed; }
    const StreamedResource& GetResource() const { return m_Resource; }
    SoundHandleInstance* GetNextSibling() const { return m_NextSibling; }
    size_t GetChannelCount() const { return m_Channels.size(); }
    size_t GetPendingChannelCount() const { return m_PendingChannels.size(); }
    int32_t GetClipInstanceID() const { return m_ClipInstanceID; }
    const SoundClipInfo* GetClip() const { return m_Clip; }

    enum : uint32_t
    {
        kShareable = 1,
        kOneChannelPerSound = 2
    };

private:
    friend class SoundManager;
    friend class SoundHandle;
    friend class SoundChannelInstance;

    void JoinRingAfter(SoundHandleInstance* other);
    void LeaveRing();
    // Binds a pending channel to a new kit channel: false (and the right
    // message) when the kit refused.
    bool PlayPending(SoundChannelInstance* channel);

    SoundUserDataGeneric m_UserData;
    int32_t m_SubSoundIndex = -1;
    std::vector<SoundChannelInstance*> m_Channels;
    FMOD::Sound* m_FSB = nullptr;
    FMOD::Sound* m_Sound = nullptr;
    int32_t m_LoadState = SoundHandle::kLoadingBank;
    FMOD::FMOD_MODE m_Mode = 0;
    int32_t m_ClipInstanceID = 0;
    const SoundClipInfo* m_Clip = nullptr;
    uint32_t m_Flags = 0;
    StreamedResource m_Resource;
    std::vector<SoundChannelInstance*> m_PendingChannels;
    SoundHandleInstance* m_PreviousSibling;
    SoundHandleInstance* m_NextSibling;
    bool m_Disposed = false;
    bool m_Disposing = false;
    class SoundHandleWeakData* m_WeakData;
};
