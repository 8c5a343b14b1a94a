#pragma once
#include <cstdint>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Audio/sound/SoundGuards.h"
#include "Runtime/Audio/sound/SoundHandle.h"

class AudioManagedSource;
class SoundChannelInstance;

// Parameters set on a channel before the kit gave it one, applied in a fixed
// order when it does.
struct ParameterBuffer
{
    FMOD::FMOD_VECTOR position, velocity, coneOrientation;
    float coneInsideAngle, coneOutsideAngle, coneOutsideVolume;
    float dopplerLevel, minDistance, maxDistance, panLevel, spread;
    FMOD::ChannelGroup* channelGroup;
    uint32_t delayHigh[FMOD::FMOD_DELAYTYPE_MAX];
    uint32_t delayLow[FMOD::FMOD_DELAYTYPE_MAX];
    float pan;
    uint32_t positionPCM;
    int32_t priority;
    FMOD::FMOD_REVERB_CHANNELPROPERTIES reverb;
    bool mute;
    bool loop;
    // First mask: 0 position, 1 velocity, 2 cone orientation, 3-5 cone
    // settings, 6 Doppler, 7-8 distances, 9 3D pan level, 10 spread, 12 group.
    uint16_t flags3D;
    // Second mask: 0-3 / 4-7 high / low delay word of each type, 8 pan, 9 PCM
    // position, 11 priority, 12 reverb, 13 mute, 14 loop, 15 anything.
    uint16_t flags;

    enum : uint16_t
    {
        kPosition = 1 << 0, kVelocity = 1 << 1, kConeOrientation = 1 << 2, kConeSettings = 7 << 3,
        kDoppler = 1 << 6, kDistances = 3 << 7, kPanLevel = 1 << 9, kSpread = 1 << 10, kGroup = 1 << 12,
    };
    enum : uint16_t
    {
        kPan = 1 << 8, kPositionPCM = 1 << 9, kPriority = 1 << 11, kReverb = 1 << 12, kMute = 1 << 13,
        kLoop = 1 << 14, kAnything = 1 << 15,
    };
    static uint16_t DelayHighFlag(int type) { return static_cast<uint16_t>(1u << type); }
    static uint16_t DelayLowFlag(int type) { return static_cast<uint16_t>(1u << (type + 4)); }

    // Sends what is buffered to the channel in the fixed order.
    void Apply(FMOD::Channel* channel);
};

// A counted weak handle to one playing of a sound; empty once it ended.
class SoundChannel : public SoundWeakHandle<SoundChannel>
{
public:
    SoundChannel() = default;
    explicit SoundChannel(SoundChannelInstance* instance);
    SoundChannel(const SoundChannel& other) = default;
    SoundChannel& operator=(const SoundChannel& other) = default;
    ~SoundChannel();

    static SoundChannel Create(const SoundHandle& sound, bool paused);
    SoundChannelInstance* operator->() const { return GetInstance(); }
    SoundChannelInstance* GetInstance() const;
    bool IsValid() const { return GetInstance() != nullptr; }
    void Release();

private:
    friend class SoundChannelInstance;
};

// One playing of a sound: it exists before the kit gives it a channel and
// buffers what is set meanwhile; then it forwards each setting to the kit
// channel at once. It destroys itself when the kit reports the channel's end.
// Main thread only.
class SoundChannelInstance
{
public:
    static constexpr const char* kSoundUserDataName =
        "static const char *SoundUserDataGeneric::GetUserDataString() [T = SoundChannelInstance]";

    SoundChannelInstance(const SoundHandle& sound, bool paused);
    virtual ~SoundChannelInstance();

    FMOD::FMOD_RESULT set3DAttributes(const FMOD::FMOD_VECTOR* pos, const FMOD::FMOD_VECTOR* vel);
    FMOD::FMOD_RESULT set3DConeOrientation(FMOD::FMOD_VECTOR* orientation);
    FMOD::FMOD_RESULT set3DConeSettings(float insideconeangle, float outsideconeangle, float outsidevolume);
    FMOD::FMOD_RESULT set3DDopplerLevel(float dopplerlevel);
    FMOD::FMOD_RESULT set3DMinMaxDistance(float minDist, float maxDist);
    FMOD::FMOD_RESULT set3DPanLevel(float panlevel);
    FMOD::FMOD_RESULT set3DSpread(float spread);
    FMOD::FMOD_RESULT setChannelGroup(FMOD::ChannelGroup* group);
    FMOD::FMOD_RESULT setDelay(FMOD::FMOD_DELAYTYPE delaytype, uint32_t delayhi, uint32_t delaylo);
    FMOD::FMOD_RESULT getDelay(FMOD::FMOD_DELAYTYPE delaytype, uint32_t* delayhi, uint32_t* delaylo);
    FMOD::FMOD_RESULT setMute(bool mute);
    FMOD::FMOD_RESULT setPan(float pan);
    FMOD::FMOD_RESULT setPriority(int priority);
    FMOD::FMOD_RESULT setReverbProperties(const FMOD::FMOD_REVERB_CHANNELPROPERTIES* reverbproperties);
    FMOD::FMOD_RESULT getReverbProperties(FMOD::FMOD_REVERB_CHANNELPROPERTIES* reverbproperties);
    FMOD::FMOD_RESULT SetPositionPCM(uint32_t position);
    FMOD::FMOD_RESULT SetLoop(bool loop);
    FMOD::FMOD_RESULT isPlaying(bool* playing);

    void SetFMODChannel(FMOD::Channel* channel);
    FMOD::Channel* GetFMODChannel() const { return m_FMODChannel; }
    void ApplyBufferedParameters();
    void UpdateVolume();
    void UpdatePitch();
    void UpdatePauseState();
    // A pending instance is marked so that it never starts; a bound one is
    // stopped in the kit, whose end callback destroys it before this returns.
    void Stop();
    void Update();

    const SoundHandle& GetSoundHandle() const { return m_Sound; }
    bool WasStoppedWhilePending() const { return m_StoppedWhilePending; }
    bool IsPending() const { return m_Pending; }

    // What the owning source writes directly, then applies with the update
    // operations above.
    float volume = 1.0f;
    float m_Pitch = 1.0f;
    bool paused = false;
    AudioManagedSource* owner = nullptr;

    static FMOD::FMOD_RESULT FMODChannelCallback(FMOD::FMOD_CHANNEL* channel, FMOD::FMOD_CHANNEL_CALLBACKTYPE type,
                                                 void* data1, void* data2);

private:
    friend class SoundChannel;
    friend class SoundManager;
    friend class SoundHandleInstance;

    ParameterBuffer m_Buffer;
    SoundUserDataGeneric m_UserData;
    FMOD::Channel* m_FMODChannel = nullptr;
    SoundHandle m_Sound;
    float m_BaseFrequency = 1.0f;
    bool m_StoppedWhilePending = false;
    bool m_Pending = false;
    class SoundChannelWeakData* m_WeakData = nullptr;
};
