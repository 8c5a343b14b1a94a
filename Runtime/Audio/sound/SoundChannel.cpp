/*
 * Carries one playing of a sound from request to end, whether or not the kit has given it a
 * channel yet. Until SetFMODChannel binds a kit channel, setters store their values in m_Buffer
 * and mark them in its two masks. Binding installs the end callback, reads the base frequency and
 * replays the buffer, after which setters call the kit directly. Handles reach the instance
 * through a shared weak block that is emptied on destruction, so they do not keep the playing
 * alive. The kit's end callback deletes the instance, whose destructor takes it off the lists of
 * its sound and of the manager.
 */
#include "Runtime/Audio/sound/SoundChannel.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/Utilities/WeakPtrSharedData.h"

using namespace FMOD;

// The block shared by an instance and its handles. It can outlive the instance: the destructor
// clears target, and handles that still hold the block then read null instead of a dangling
// pointer.
class SoundChannelWeakData final : public WeakPtrSharedData
{
public:
    explicit SoundChannelWeakData(SoundChannelInstance* target) : WeakPtrSharedData(kMemAudio), target(target) {}
    void OnTargetDestroyed() override { target = nullptr; }
    SoundChannelInstance* target;
};

namespace
{
// Erases by value and keeps the order of the rest. An item that is not in the list changes
// nothing, so the destructor can call it for lists the channel may have left already.
template<class T>
void EraseChannel(std::vector<T*>& list, T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
}

// ---- handle

SoundChannel::SoundChannel(SoundChannelInstance* instance)
{
    // A null instance, or one whose weak block is gone, leaves the handle empty. Otherwise the
    // handle takes its own reference on the block, which Release gives back.
    if (instance != nullptr && instance->m_WeakData != nullptr)
    {
        m_Data = instance->m_WeakData;
        m_Data->AddRef();
    }
}

SoundChannel::~SoundChannel()
{
    Release();
}

// Gives up the reference without touching the playing itself: a sound goes on when its last
// channel handle is dropped. The member is cleared first, so a second Release, such as the one
// from the destructor, has no block left to give back.
void SoundChannel::Release()
{
    WeakPtrSharedData* data = m_Data;
    m_Data = nullptr;
    WeakPtrSharedData::Release(data);
}

// Null both for an empty handle and for one whose playing has ended. The arrow operator returns
// this pointer unchecked, so callers that may hold an ended channel have to test IsValid first.
SoundChannelInstance* SoundChannel::GetInstance() const
{
    return m_Data != nullptr ? static_cast<SoundChannelWeakData*>(m_Data)->target : nullptr;
}

// The new instance is not owned by the returned handle. It is freed by the end callback while
// bound, or by the sound instance or the manager if it never got a kit channel.
SoundChannel SoundChannel::Create(const SoundHandle& sound, bool paused)
{
    SoundChannelInstance* instance = ORVEX_NEW(SoundChannelInstance, kMemAudio)(sound, paused);
    return SoundChannel(instance);
}

// ---- instance

SoundChannelInstance::SoundChannelInstance(const SoundHandle& sound, bool paused)
    : m_Sound(sound), m_WeakData(ORVEX_NEW(SoundChannelWeakData, kMemAudio)(this))
{
    // ParameterBuffer has no initializers of its own. Without clearing, random mask bits would
    // make Apply send garbage to the kit, and getDelay would return garbage for a delay nobody
    // set.
    std::memset(&m_Buffer, 0, sizeof m_Buffer);
    // The kit is later given the address of m_UserData, which holds this pointer, so an instance
    // must stay at its address for as long as it is bound.
    m_UserData.Set(this);
    this->paused = paused;
    // The local owner is the sound instance, not the member of the same name, which stays null
    // until a source claims the channel. Being on both lists lets the sound stop its channels and
    // lets the manager update them each round.
    if (SoundHandleInstance* owner = m_Sound.GetInstance())
        owner->m_Channels.push_back(this);
    if (SoundManager* manager = GetSoundManager())
        manager->m_Channels.push_back(this);
}

// Runs for ended, refused and stopped channels alike. The order matters: the source is told first,
// then the lists are cleaned, then handles go empty, then the kit channel is cut off, and the
// sound reference is dropped last.
SoundChannelInstance::~SoundChannelInstance()
{
    if (owner != nullptr)
    {
        // The member is cleared before the call, so whatever the source does in OnChannelEnded
        // finds a channel that no longer has an owner.
        AudioManagedSource* source = owner;
        owner = nullptr;
        source->OnChannelEnded(this);
    }
    // The sound is gone from here if it was disposed first, since disposing empties its handles.
    // In that case its lists are left alone.
    if (SoundHandleInstance* sound = m_Sound.GetInstance())
    {
        EraseChannel(sound->m_Channels, this);
        EraseChannel(sound->m_PendingChannels, this);
    }
    if (SoundManager* manager = GetSoundManager())
        EraseChannel(manager->m_Channels, this);
    if (m_WeakData != nullptr)
    {
        // From here on every SoundChannel still held outside reports an empty handle. The block
        // itself lives on until the last of them lets go.
        m_WeakData->OnTargetDestroyed();
        WeakPtrSharedData::Release(m_WeakData);
        m_WeakData = nullptr;
    }
    if (m_FMODChannel != nullptr)
    {
        // Destroyed other than by the kit's end callback: the kit must not
        // call back into freed memory.
        m_FMODChannel->setUserData(nullptr);
        // With user data and callback removed before stop, the end that stop causes cannot reach
        // FMODChannelCallback and delete this instance a second time.
        m_FMODChannel->setCallback(nullptr);
        m_FMODChannel->stop();
        m_FMODChannel = nullptr;
    }
    // May dispose the sound if this was the last outside reference and its load has ended. Done
    // after the erasing above, so that Dispose does not find this half-destroyed channel in
    // m_Channels and try to stop it.
    m_Sound.Release();
}

// A null argument leaves the stored vector as it was. When unbound, a bit is set just for the
// vectors that were given; when bound, both pointers go to the kit as they are.
FMOD_RESULT SoundChannelInstance::set3DAttributes(const FMOD_VECTOR* pos, const FMOD_VECTOR* vel)
{
    SOUND_MAIN_THREAD_ONLY();
    if (pos != nullptr)
        m_Buffer.position = *pos;
    if (vel != nullptr)
        m_Buffer.velocity = *vel;
    if (m_FMODChannel == nullptr)
    {
        m_Buffer.flags3D |= (pos != nullptr ? ParameterBuffer::kPosition : 0) |
                            (vel != nullptr ? ParameterBuffer::kVelocity : 0);
        // Apply returns at once unless this bit is set, so each buffering path has to set it next
        // to its own bit.
        m_Buffer.flags |= ParameterBuffer::kAnything;
        return FMOD_OK;
    }
    const FMOD_RESULT r = m_FMODChannel->set3DAttributes(pos, vel);
    FMOD_CHECKED_AS(r, "m_FMODChannel->set3DAttributes(pos, vel)");
    return r;
}

// Body shared by the simple setters: store the value, then either mark it for Apply and return, or
// make the kit call. It declares r in the calling function, so it can stand there just once and
// the code after it runs for a bound channel alone. Since commas split macro arguments, a STORE
// with several assignments must be wrapped in parentheses. The thread check expands inside each
// setter and so names that setter.
#define BUFFERED_SETTER(MASK_FIELD, FLAG, STORE, CALL, TEXT)                                                           \
    SOUND_MAIN_THREAD_ONLY();                                                                                          \
    STORE;                                                                                                             \
    if (m_FMODChannel == nullptr)                                                                                      \
    {                                                                                                                  \
        m_Buffer.MASK_FIELD |= (FLAG);                                                                                 \
        m_Buffer.flags |= ParameterBuffer::kAnything;                                                                  \
        return FMOD_OK;                                                                                                \
    }                                                                                                                  \
    const FMOD_RESULT r = (CALL);                                                                                      \
    FMOD_CHECKED_AS(r, TEXT)

FMOD_RESULT SoundChannelInstance::set3DConeOrientation(FMOD_VECTOR* orientation)
{
    BUFFERED_SETTER(flags3D, ParameterBuffer::kConeOrientation,
                    if (orientation != nullptr) m_Buffer.coneOrientation = *orientation,
                    m_FMODChannel->set3DConeOrientation(orientation),
                    "m_FMODChannel->set3DConeOrientation(orientation)");
    return r;
}

FMOD_RESULT SoundChannelInstance::set3DConeSettings(float insideconeangle, float outsideconeangle, float outsidevolume)
{
    // kConeSettings is 7 << 3, or 0x38: one bit for each of the three values, which are set and
    // cleared together because the kit takes them in one call.
    BUFFERED_SETTER(flags3D, ParameterBuffer::kConeSettings,
                    (m_Buffer.coneInsideAngle = insideconeangle, m_Buffer.coneOutsideAngle = outsideconeangle,
                     m_Buffer.coneOutsideVolume = outsidevolume),
                    m_FMODChannel->set3DConeSettings(insideconeangle, outsideconeangle, outsidevolume),
                    "m_FMODChannel->set3DConeSettings(insideconeangle, outsideconeangle, outsidevolume)");
    return r;
}

FMOD_RESULT SoundChannelInstance::set3DDopplerLevel(float dopplerlevel)
{
    BUFFERED_SETTER(flags3D, ParameterBuffer::kDoppler, m_Buffer.dopplerLevel = dopplerlevel,
                    m_FMODChannel->set3DDopplerLevel(dopplerlevel), "m_FMODChannel->set3DDopplerLevel(dopplerlevel)");
    return r;
}

FMOD_RESULT SoundChannelInstance::set3DMinMaxDistance(float minDist, float maxDist)
{
    // kDistances is 3 << 7, or 0x180, which marks both distances at once.
    BUFFERED_SETTER(flags3D, ParameterBuffer::kDistances, (m_Buffer.minDistance = minDist, m_Buffer.maxDistance = maxDist),
                    m_FMODChannel->set3DMinMaxDistance(minDist, maxDist),
                    "m_FMODChannel->set3DMinMaxDistance(minDist, maxDist)");
    return r;
}

FMOD_RESULT SoundChannelInstance::set3DPanLevel(float panlevel)
{
    BUFFERED_SETTER(flags3D, ParameterBuffer::kPanLevel, m_Buffer.panLevel = panlevel,
                    m_FMODChannel->set3DPanLevel(std::clamp(panlevel, 0.0f, 1.0f)),
                    "m_FMODChannel->set3DPanLevel(clamp(panlevel, 0.0f, 1.0f))");
    return r;
}

FMOD_RESULT SoundChannelInstance::set3DSpread(float spread)
{
    BUFFERED_SETTER(flags3D, ParameterBuffer::kSpread, m_Buffer.spread = spread, m_FMODChannel->set3DSpread(spread),
                    "m_FMODChannel->set3DSpread(spread)");
    return r;
}

FMOD_RESULT SoundChannelInstance::setChannelGroup(FMOD::ChannelGroup* group)
{
    // The group's bit lives in flags3D although it is not a 3D setting, so Apply has to look for
    // it there. The pointer is kept, not the group, so the group must still exist when the buffer
    // is applied.
    BUFFERED_SETTER(flags3D, ParameterBuffer::kGroup, m_Buffer.channelGroup = group,
                    m_FMODChannel->setChannelGroup(group), "m_FMODChannel->setChannelGroup(group)");
    return r;
}

// Both words are stored even for a bound channel, because getDelay answers from the buffer and
// does not ask the kit.
FMOD_RESULT SoundChannelInstance::setDelay(FMOD_DELAYTYPE delaytype, uint32_t delayhi, uint32_t delaylo)
{
    SOUND_MAIN_THREAD_ONLY();
    // The type is used as an array index and as a shift count, so a value outside the range is
    // refused before either use.
    if (delaytype < 0 || delaytype >= FMOD_DELAYTYPE_MAX)
        return FMOD_ERR_INVALID_PARAM;
    m_Buffer.delayHigh[delaytype] = delayhi;
    m_Buffer.delayLow[delaytype] = delaylo;
    // One bit for each word of this type: type 1 gives 0x02 for the high word and 0x20 for the low
    // word, together 0x22.
    const uint16_t bits = ParameterBuffer::DelayHighFlag(delaytype) | ParameterBuffer::DelayLowFlag(delaytype);
    if (m_FMODChannel == nullptr)
    {
        m_Buffer.flags |= bits | ParameterBuffer::kAnything;
        return FMOD_OK;
    }
    // The kit gets the value right below, so a mark left from buffering would make a later Apply
    // send it again. The complement is computed as int, hence the cast back to 16 bits.
    m_Buffer.flags &= static_cast<uint16_t>(~bits);
    FMOD_CHECKED_AS(m_FMODChannel->setDelay(delaytype, delayhi, delaylo),
                    "m_FMODChannel->setDelay(delaytype, delayhi, delaylo)");
    return FMOD_OK;
}

// Returns the words last passed to setDelay, or zeros if there were none. Either pointer may be
// null when the caller wants just one word.
FMOD_RESULT SoundChannelInstance::getDelay(FMOD_DELAYTYPE delaytype, uint32_t* delayhi, uint32_t* delaylo)
{
    SOUND_MAIN_THREAD_ONLY();
    if (delaytype < 0 || delaytype >= FMOD_DELAYTYPE_MAX)
        return FMOD_ERR_INVALID_PARAM;
    if (delayhi != nullptr)
        *delayhi = m_Buffer.delayHigh[delaytype];
    if (delaylo != nullptr)
        *delaylo = m_Buffer.delayLow[delaytype];
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::setMute(bool mute)
{
    BUFFERED_SETTER(flags, ParameterBuffer::kMute, m_Buffer.mute = mute, m_FMODChannel->setMute(mute),
                    "m_FMODChannel->setMute(mute)");
    return r;
}

FMOD_RESULT SoundChannelInstance::setPan(float pan)
{
    BUFFERED_SETTER(flags, ParameterBuffer::kPan, m_Buffer.pan = pan, m_FMODChannel->setPan(pan),
                    "m_FMODChannel->setPan(pan)");
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::setPriority(int priority)
{
    BUFFERED_SETTER(flags, ParameterBuffer::kPriority, m_Buffer.priority = priority,
                    m_FMODChannel->setPriority(priority), "m_FMODChannel->setPriority(priority)");
    return r;
}

FMOD_RESULT SoundChannelInstance::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* reverbproperties)
{
    SOUND_MAIN_THREAD_ONLY();
    if (reverbproperties != nullptr)
        m_Buffer.reverb = *reverbproperties;
    if (m_FMODChannel == nullptr)
    {
        m_Buffer.flags |= ParameterBuffer::kReverb | ParameterBuffer::kAnything;
        return FMOD_OK;
    }
    FMOD_CHECKED_AS(m_FMODChannel->setReverbProperties(reverbproperties),
                    "m_FMODChannel->setReverbProperties(reverbproperties)");
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* reverbproperties)
{
    SOUND_MAIN_THREAD_ONLY();
    // The buffered copy is written first, so an unbound channel still gives an answer. For a bound
    // one the kit's values then replace it.
    if (reverbproperties == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *reverbproperties = m_Buffer.reverb;
    if (m_FMODChannel != nullptr)
        FMOD_CHECKED_AS(m_FMODChannel->getReverbProperties(reverbproperties),
                        "m_FMODChannel->getReverbProperties(reverbproperties)");
    return FMOD_OK;
}

// The position counts PCM samples. Besides waiting for a kit channel, it can wait for a bound one
// that cannot seek yet.
FMOD_RESULT SoundChannelInstance::SetPositionPCM(uint32_t position)
{
    SOUND_MAIN_THREAD_ONLY();
    m_Buffer.positionPCM = position;
    if (m_FMODChannel == nullptr)
    {
        m_Buffer.flags |= ParameterBuffer::kPositionPCM | ParameterBuffer::kAnything;
        return FMOD_OK;
    }
    const FMOD_RESULT result = m_FMODChannel->setPosition(position, FMOD_TIMEUNIT_PCM);
    // A stream may refuse a seek while it is busy. The position stays marked in the buffer and
    // Update tries it again, so the caller sees FMOD_OK for a seek that is still to come.
    if (result == FMOD_ERR_NOTREADY)
        m_Buffer.flags |= ParameterBuffer::kPositionPCM | ParameterBuffer::kAnything;
    else
        FMOD_CHECKED_AS(result, "result");
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::SetLoop(bool loop)
{
    SOUND_MAIN_THREAD_ONLY();
    m_Buffer.loop = loop;
    if (m_FMODChannel == nullptr)
    {
        m_Buffer.flags |= ParameterBuffer::kLoop | ParameterBuffer::kAnything;
        return FMOD_OK;
    }
    FMOD_CHECKED_AS(m_FMODChannel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF),
                    "m_FMODChannel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF)");
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::isPlaying(bool* playing)
{
    SOUND_MAIN_THREAD_ONLY();
    if (playing == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // A channel without a kit channel counts as not playing, even if it is waiting for its sound
    // to load. IsPending tells the two apart.
    if (m_FMODChannel == nullptr)
    {
        *playing = false;
        return FMOD_OK;
    }
    const FMOD_RESULT r = m_FMODChannel->isPlaying(playing);
    FMOD_CHECKED_AS(r, "m_FMODChannel->isPlaying(playing)");
    return r;
}

// Binds the instance to its kit channel and ends its pending state. Null merely unbinds it. The
// user data goes in before the callback, so that the callback can find its instance from the first
// call on.
void SoundChannelInstance::SetFMODChannel(FMOD::Channel* fmodchannel)
{
    SOUND_MAIN_THREAD_ONLY();
    m_FMODChannel = fmodchannel;
    if (fmodchannel == nullptr)
        return;
    m_Pending = false;
    FMOD_CHECKED(fmodchannel->setUserData(&m_UserData));
    FMOD_CHECKED(fmodchannel->setCallback(FMODChannelCallback));
    // Has to be read before the buffer is applied: UpdatePitch multiplies this rate by the pitch,
    // and reading it after a pitch change would count the pitch twice.
    FMOD_CHECKED(fmodchannel->getFrequency(&m_BaseFrequency));
    ApplyBufferedParameters();
}

// Replays the buffer, then the fields the source writes directly. The pause state comes last, so a
// channel that was started paused is not heard before its volume, pitch and position are set.
void SoundChannelInstance::ApplyBufferedParameters()
{
    if (m_FMODChannel == nullptr)
        return;
    m_Buffer.Apply(m_FMODChannel);
    UpdateVolume();
    UpdatePitch();
    UpdatePauseState();
}

void SoundChannelInstance::UpdateVolume()
{
    if (m_FMODChannel != nullptr)
    {
        const float mixVolume = volume;
        FMOD_CHECKED(m_FMODChannel->setVolume(mixVolume));
    }
}

void SoundChannelInstance::UpdatePitch()
{
    // m_Pitch is a factor on the sound's own rate: a base of 44100 and a pitch of 1.5 set 66150.
    // The stored base is not changed, so repeated calls do not add up.
    if (m_FMODChannel != nullptr)
        FMOD_CHECKED(m_FMODChannel->setFrequency(m_Pitch * m_BaseFrequency));
}

void SoundChannelInstance::UpdatePauseState()
{
    if (m_FMODChannel != nullptr)
        FMOD_CHECKED(m_FMODChannel->setPaused(paused));
}

void SoundChannelInstance::Stop()
{
    SOUND_MAIN_THREAD_ONLY();
    // A pending instance has no kit channel to stop, so it is marked here, and the manager deletes
    // it where it would have been bound.
    if (m_Pending)
        m_StoppedWhilePending = true;
    // Must stay the last statement: the end callback deletes this instance during the call, so no
    // member may be touched afterwards.
    if (m_FMODChannel != nullptr)
        FMOD_CHECKED(m_FMODChannel->stop());
}

// Retries a seek the kit refused earlier. The mark is cleared on success alone, so a refusal
// leaves it for the next round.
void SoundChannelInstance::Update()
{
    if (m_FMODChannel != nullptr && (m_Buffer.flags & ParameterBuffer::kPositionPCM) != 0)
        if (m_FMODChannel->setPosition(m_Buffer.positionPCM, FMOD_TIMEUNIT_PCM) == FMOD_OK)
            m_Buffer.flags &= static_cast<uint16_t>(~ParameterBuffer::kPositionPCM);
}

// The kit calls this for several events, but just the end of a channel matters here. It destroys
// the instance, so code that may trigger an end must not use the instance afterwards.
FMOD_RESULT SoundChannelInstance::FMODChannelCallback(FMOD_CHANNEL* fmodchannel, FMOD_CHANNEL_CALLBACKTYPE type, void*,
                                                      void*)
{
    SOUND_MAIN_THREAD_ONLY();
    SoundUserDataGeneric* userData = nullptr;
    FMOD_CHECKED_AS(fmodchannel->getUserData((void**)&userData), "fmodchannel->getUserData ((void**)&userData)");
    if (userData == nullptr || type != FMOD_CHANNEL_CALLBACKTYPE_END)
        return FMOD_OK;
    // Get compares the type tag and gives null for user data that belongs to another type, so a
    // foreign owner is not cast to a channel instance.
    SoundChannelInstance* owner = userData->Get<SoundChannelInstance>();
    if (owner == nullptr)
        return FMOD_OK;
    FMOD_CHECKED(fmodchannel->setUserData(NULL));
    // Cleared before the delete, so the destructor skips its kit section and does not stop a
    // channel that is already ending.
    owner->m_FMODChannel = nullptr;
    ORVEX_DELETE(owner, kMemAudio);
    return FMOD_OK;
}

// ---- buffer

void ParameterBuffer::Apply(FMOD::Channel* channel)
{
    // Each block below sends one setting and then clears its bit, so a second call sends nothing
    // again unless a setter has marked something in between.
    if ((flags & kAnything) == 0)
        return;
    flags &= static_cast<uint16_t>(~kAnything);
    if (flags & kMute)
    {
        FMOD_CHECKED(channel->setMute(mute));
        flags &= static_cast<uint16_t>(~kMute);
    }
    if (flags & kLoop)
    {
        channel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF);
        flags &= static_cast<uint16_t>(~kLoop);
    }
    if (flags & kPositionPCM)
    {
        const unsigned int position_pcm = positionPCM;
        FMOD_CHECKED(channel->setPosition(position_pcm, FMOD_TIMEUNIT_PCM));
        flags &= static_cast<uint16_t>(~kPositionPCM);
    }
    if (flags3D & kGroup)
    {
        FMOD::ChannelGroup* group = channelGroup;
        FMOD_CHECKED(channel->setChannelGroup(group));
        flags3D &= static_cast<uint16_t>(~kGroup);
    }
    if (flags & kPriority)
    {
        FMOD_CHECKED(channel->setPriority(priority));
        flags &= static_cast<uint16_t>(~kPriority);
    }
    if (flags & kReverb)
    {
        FMOD_REVERB_CHANNELPROPERTIES& reverbproperties = reverb;
        FMOD_CHECKED(channel->setReverbProperties(&reverbproperties));
        flags &= static_cast<uint16_t>(~kReverb);
    }
    // The two words of a delay travel in one kit call. The high word's bit decides whether to
    // send, and both bits are cleared together, as setDelay sets them together.
    unsigned int* delayhi = delayHigh;
    unsigned int* delaylo = delayLow;
    if (flags & DelayHighFlag(FMOD_DELAYTYPE_DSPCLOCK_START))
    {
        FMOD_CHECKED(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, delayhi[FMOD_DELAYTYPE_DSPCLOCK_START], delaylo[FMOD_DELAYTYPE_DSPCLOCK_START]));
        flags &= static_cast<uint16_t>(~(DelayHighFlag(1) | DelayLowFlag(1)));
    }
    if (flags & DelayHighFlag(FMOD_DELAYTYPE_DSPCLOCK_END))
    {
        FMOD_CHECKED(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, delayhi[FMOD_DELAYTYPE_DSPCLOCK_END], delaylo[FMOD_DELAYTYPE_DSPCLOCK_END]));
        flags &= static_cast<uint16_t>(~(DelayHighFlag(2) | DelayLowFlag(2)));
    }
    if (flags & DelayHighFlag(FMOD_DELAYTYPE_DSPCLOCK_PAUSE))
    {
        FMOD_CHECKED(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_PAUSE, delayhi[FMOD_DELAYTYPE_DSPCLOCK_PAUSE], delaylo[FMOD_DELAYTYPE_DSPCLOCK_PAUSE]));
        flags &= static_cast<uint16_t>(~(DelayHighFlag(3) | DelayLowFlag(3)));
    }
    if (flags & kPan)
    {
        FMOD_CHECKED(channel->setPan(pan));
        flags &= static_cast<uint16_t>(~kPan);
    }
    // The kit takes position and velocity in one call, so a position set without a velocity goes
    // out with the stored velocity, which is zero at the start.
    if (flags3D & kPosition)
    {
        FMOD_VECTOR& pos = position;
        FMOD_VECTOR& vel = velocity;
        FMOD_CHECKED(channel->set3DAttributes(&pos, &vel));
        flags3D &= static_cast<uint16_t>(~(kPosition | kVelocity));
    }
    if (flags3D & kConeOrientation)
    {
        FMOD_VECTOR& orientation = coneOrientation;
        FMOD_CHECKED(channel->set3DConeOrientation(&orientation));
        flags3D &= static_cast<uint16_t>(~kConeOrientation);
    }
    // Tests the three-bit mask as a whole. The setter marks all three bits, so the three values
    // sent here come from the same call.
    if (flags3D & kConeSettings)
    {
        const float insideconeangle = coneInsideAngle, outsideconeangle = coneOutsideAngle,
                    outsidevolume = coneOutsideVolume;
        FMOD_CHECKED(channel->set3DConeSettings(insideconeangle, outsideconeangle, outsidevolume));
        flags3D &= static_cast<uint16_t>(~kConeSettings);
    }
    if (flags3D & kDoppler)
    {
        const float dopplerlevel = dopplerLevel;
        FMOD_CHECKED(channel->set3DDopplerLevel(dopplerlevel));
        flags3D &= static_cast<uint16_t>(~kDoppler);
    }
    if (flags3D & kDistances)
    {
        const float minDist = minDistance, maxDist = maxDistance;
        FMOD_CHECKED(channel->set3DMinMaxDistance(minDist, maxDist));
        flags3D &= static_cast<uint16_t>(~kDistances);
    }
    if (flags3D & kPanLevel)
    {
        const float panlevel = panLevel;
        FMOD_CHECKED(channel->set3DPanLevel(panlevel));
        flags3D &= static_cast<uint16_t>(~kPanLevel);
    }
    if (flags3D & kSpread)
    {
        FMOD_CHECKED(channel->set3DSpread(spread));
        flags3D &= static_cast<uint16_t>(~kSpread);
    }
}
