#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/CollectorSignals.h"
#include "Platform/FMOD/SoundData.h"
#include "Platform/FMOD/fmod.h"
#include "Platform/FMOD/fmod_headless.h"

// The kit's objects behind its interface classes. Everything here is guarded
// by its system's mixer lock (SystemImpl::lock), recursive so that DSP
// callbacks on the mixer thread and release callbacks may read their own
// unit's user data.
namespace FMOD
{
// The system's mixer lock, recursive. A thread the managed runtime's
// collector stops waits for it by sleeping (Platform/CollectorSignals.h):
// the mixer thread runs script filters and readers holding it, and a
// collection they start must still stop a thread waiting here.
class KitMutex
{
public:
    void lock() { orvex::platform::LockLettingStopsIn(*m_Mutex.native_handle()); }
    void unlock() { m_Mutex.unlock(); }
    bool try_lock() { return m_Mutex.try_lock(); }

private:
    std::recursive_mutex m_Mutex;
};

struct SystemImpl;
struct ChannelGroupImpl;
struct ChannelImpl;

struct DSPConnectionImpl final : DSPConnection
{
    struct DSPImpl* input = nullptr;
    struct DSPImpl* output = nullptr;
    float mix = 1.0f;
};

enum class DSPKind
{
    kEffect,       // a user unit or a named pass-through
    kGroupHead,    // a group's head: applies the group's volume and mute
    kGroupMix,     // where a group's channels and sub-groups meet
    kChannelUnit,  // one channel's resampled sound
    kOutput,       // the sound card: the root of the graph
};

struct DSPImpl final : DSP
{
    SystemImpl* system = nullptr;
    DSPKind kind = DSPKind::kEffect;
    FMOD_DSP_DESCRIPTION description{};
    FMOD_DSP_STATE state{};
    ChannelGroupImpl* group = nullptr;
    ChannelImpl* channel = nullptr;
    std::vector<DSPConnectionImpl*> inputs;
    std::vector<DSPConnectionImpl*> outputs;
    std::vector<float> parameters;
    bool active = true;
    bool bypass = false;
    void* userData = nullptr;
    uint64_t mixedBlock = ~0ull;
    std::vector<float> buffer;
};

struct SoundImpl final : Sound
{
    SystemImpl* system = nullptr;
    SoundImpl* parent = nullptr;
    std::vector<SoundImpl*> subSounds;
    FMOD_MODE mode = 0;
    FMOD_SOUND_TYPE type = 0;
    std::atomic<int> openState{FMOD_OPENSTATE_READY};
    data::DecodedSound pcm;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;  // inclusive
    void* userData = nullptr;
    // User sounds: samples come from the callbacks.
    FMOD_SOUND_PCMREADCALLBACK pcmRead = nullptr;
    FMOD_SOUND_PCMSETPOSCALLBACK pcmSetPos = nullptr;
    bool userStream = false;
    uint64_t userLengthFrames = 0;
    int playingChannels = 0;
    bool released = false;
    // A stream whose file was still arriving when it opened (a download):
    // its file stays open and each System::update reads what came since.
    struct GrowingFile
    {
        void* handle = nullptr;
        void* userData = nullptr;
        FMOD_FILE_READCALLBACK read = nullptr;
        FMOD_FILE_CLOSECALLBACK close = nullptr;
        uint64_t expected = 0;  // the size the file reported at open
        std::vector<uint8_t> bytes;
        size_t decodedBytes = 0;  // what the samples were last decoded from
        FMOD_CREATESOUNDEXINFO info{};
        bool hasInfo = false;
    };
    std::unique_ptr<GrowingFile> growing;
};

struct ChannelGroupImpl final : ChannelGroup
{
    SystemImpl* system = nullptr;
    std::string name;
    ChannelGroupImpl* parent = nullptr;
    std::vector<ChannelGroupImpl*> children;
    DSPImpl* head = nullptr;
    DSPImpl* mix = nullptr;
    float volume = 1.0f;
    float overrideVolume = 1.0f;
    float pitch = 1.0f;
    bool mute = false;
};

struct ChannelImpl final : Channel
{
    SystemImpl* system = nullptr;
    bool inUse = false;
    bool ended = false;  // ended in the mixer, end callback not yet delivered
    SoundImpl* sound = nullptr;
    // A unit played as the sound (playDSP): its read makes the signal.
    DSPImpl* generator = nullptr;
    DSPImpl* unit = nullptr;
    ChannelGroupImpl* group = nullptr;
    double position = 0.0;  // frames into the sound
    float frequency = 0.0f;
    float volume = 1.0f;
    float pan = 0.0f;
    bool mute = false;
    bool paused = false;
    int priority = 128;
    FMOD_MODE mode = 0;
    int loopCount = -1;
    uint64_t delay[FMOD_DELAYTYPE_MAX] = {};
    FMOD_CHANNEL_CALLBACK callback = nullptr;
    void* userData = nullptr;
    FMOD_VECTOR position3D{}, velocity3D{}, coneOrientation{0, 0, 1};
    float coneInside = 360.0f, coneOutside = 360.0f, coneOutsideVolume = 1.0f;
    float minDistance = 1.0f, maxDistance = 10000.0f;
    float dopplerLevel = 1.0f, panLevel3D = 1.0f, spread = 0.0f;
    FMOD_REVERB_CHANNELPROPERTIES reverb{};
    // What System::update computed for 3D sounds.
    float gain3D = 1.0f, pan3D = 0.0f, doppler3D = 1.0f;
    bool isVirtual = false;
    // Leftover frames of a user stream between blocks.
    std::vector<float> streamCarry;
};

struct ReverbImpl final : Reverb
{
    SystemImpl* system = nullptr;
    FMOD_VECTOR position{};
    float minDistance = 0.0f, maxDistance = 0.0f;
    FMOD_REVERB_PROPERTIES properties{};
    bool active = true;
    void* userData = nullptr;
};

struct SystemImpl final : System
{
    KitMutex lock;
    Headless::DeviceConfig device;
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
    int driver = 0;
    FMOD_SPEAKERMODE speakerMode = 2;
    unsigned int blockLength = 1024;
    int blockCount = 4;
    int rate = 48000;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_PCM16;
    int resampler = 1;
    int softwareChannels = 32;
    bool initialised = false;
    FMOD_FILE_OPENCALLBACK fileOpen = nullptr;
    FMOD_FILE_CLOSECALLBACK fileClose = nullptr;
    FMOD_FILE_READCALLBACK fileRead = nullptr;
    FMOD_FILE_SEEKCALLBACK fileSeek = nullptr;
    FMOD_SYSTEM_CALLBACK systemCallback = nullptr;
    FMOD_3D_ROLLOFFCALLBACK rolloffCallback = nullptr;
    float dopplerScale = 1.0f, distanceFactor = 1.0f, rolloffScale = 1.0f;
    FMOD_VECTOR listenerPos{}, listenerVel{}, listenerForward{0, 0, 1}, listenerUp{0, 1, 0};
    void* userData = nullptr;

    std::atomic<uint64_t> dspClock{0};
    uint64_t blockSerial = 0;
    DSPImpl* outputUnit = nullptr;
    // The global reverb: a delay-network reverb over the channels' sends,
    // at the blend of the 3D reverbs System::update last made (presence 0:
    // no reverb reaches the listener, nothing is sent or computed). It
    // hears the sends of the block before, so that where the graph reaches
    // it does not matter.
    DSPImpl* sfxReverb = nullptr;
    std::vector<ReverbImpl*> reverbs;
    float reverbPresence = 0.0f;
    std::vector<float> reverbSend;      // the last block's sends, which the unit reads
    std::vector<float> reverbSendNext;  // this block's, as the channels render
    ChannelGroupImpl* master = nullptr;
    std::vector<ChannelGroupImpl*> groups;
    std::vector<DSPImpl*> dsps;
    std::vector<SoundImpl*> sounds;
    std::vector<ChannelImpl*> channels;  // every channel object made, live or not
    std::deque<ChannelImpl*> freeChannels;
    int maxChannels = 0;
    int liveChannels = 0;

    bool deviceChangePending = false;
    bool deviceSelectFails = false;
    bool logging = false;
    std::vector<std::string> callLog;

    // The real-time mixer thread and the non-blocking loader thread.
    std::thread mixerThread;
    std::thread loaderThread;
    std::mutex threadLock;  // guards the two flags and the load queue; taken after `lock` or alone
    std::condition_variable threadWake;
    bool stopThreads = false;
    std::deque<SoundImpl*> loadQueue;
    struct PendingLoad
    {
        SoundImpl* sound;
        std::string name;
        std::vector<uint8_t> memory;
        bool fromMemory;
        FMOD_CREATESOUNDEXINFO info;
        bool hasInfo;
    };
    std::deque<PendingLoad> pendingLoads;
    FILE* wavFile = nullptr;
    uint64_t wavFrames = 0;

    void Log(const char* call)
    {
        if (logging)
            callLog.emplace_back(call);
    }
    // Mixes one block into out (stereo, blockLength frames); lock held.
    void MixBlock(float* out);
};

SystemImpl* ImplOf(System* system);

// The graph and channel helpers the object operations share; lock held.
namespace kit
{
// Takes a unit out of its chain: what read it reads its first input instead.
void RemoveFromChain(DSPImpl* unit);
void Connect(DSPImpl* output, DSPImpl* input, DSPConnectionImpl** made = nullptr);
void Disconnect(DSPConnectionImpl* connection);
void DestroyUnit(SystemImpl* system, DSPImpl* unit);
void DestroySound(SystemImpl* system, SoundImpl* sound);
// Delivers a channel's end (the end callback without the lock).
void StopAndCallBack(SystemImpl* system, std::unique_lock<KitMutex>& held, ChannelImpl* channel);
void AttachToGroup(ChannelImpl* channel, ChannelGroupImpl* group);
// The description of one of the kit's own effects (name empty when it has none).
FMOD_DSP_DESCRIPTION DescribeEffect(FMOD_DSP_TYPE type);
// Blends the active reverbs by the listener's distance into the global unit.
void BlendReverbs(SystemImpl* system);
}
}
