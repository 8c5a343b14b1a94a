/*
 * Implements the public calls on sounds, channels, channel groups, DSP units, connections and
 * reverbs as a thin layer over the Impl struct behind each handle. A call casts this to its Impl,
 * takes the lock of the system that owns it, checks its arguments, then reads or writes fields
 * there, so one lock per system guards the shared lists and the DSP graph. Most setters just store
 * a value; stopping, attaching, joining and destroying go through the kit helpers. Groups form a
 * tree that the graph mirrors, a child's head feeding its parent's mix, so the two have to change
 * together. Release calls detach an object from those that still point at it before freeing it.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Platform/FMOD/KitInternal.h"

namespace FMOD
{
// Declares me, sys and held in the caller's scope, so use it once per function, as a full
// statement and not under an if without braces. NAME must be a string literal because it is joined
// to the type: OBJECT_LOCK(Sound, "release") logs "Sound::release". held is a unique_lock rather
// than a lock_guard so that a method can drop it around a wait or a callback; otherwise it is held
// until return.
#define OBJECT_LOCK(TYPE, NAME)                                                                                        \
    TYPE##Impl* me = static_cast<TYPE##Impl*>(this);                                                                  \
    SystemImpl* sys = me->system;                                                                                      \
    std::unique_lock<KitMutex> held(sys->lock);                                                            \
    sys->Log(#TYPE "::" NAME)

// ---- Sound

FMOD_RESULT Sound::release()
{
    OBJECT_LOCK(Sound, "release");
    // Sub-sounds are handed out by getSubSound as plain Sound pointers, so a caller can try to
    // release one on its own. That is refused before anything has changed.
    if (me->parent != nullptr)
        return FMOD_ERR_INVALID_PARAM;  // a sub-sound goes with its bank
    // The lock is dropped during the wait so that a loader which needs it can finish, and it is
    // taken again before the channel list is read. The wait has no time limit and ends on any
    // state other than loading, a failed load included.
    if (me->openState == FMOD_OPENSTATE_LOADING)
    {
        // The loader still writes it: wait for the load to end first.
        held.unlock();
        while (me->openState == FMOD_OPENSTATE_LOADING)
            std::this_thread::yield();
        held.lock();
    }
    // Channels playing it or its sub-sounds end now, with their callbacks.
    for (size_t i = 0; i < sys->channels.size(); ++i)
    {
        // The list is walked by index, with size and element read afresh each turn, because ending
        // a channel runs a user callback in the middle of the walk.
        ChannelImpl* c = sys->channels[i];
        // The null test comes first because a channel playing a DSP unit has no sound to take a
        // parent from. The parent test catches channels that play a sub-sound of this bank.
        if (c->inUse && c->sound != nullptr && (c->sound == me || c->sound->parent == me))
            kit::StopAndCallBack(sys, held, c);
    }
    // Has to come after the loop: until then channels still hold pointers to this sound or to its
    // sub-sounds.
    kit::DestroySound(sys, me);
    return FMOD_OK;
}

FMOD_RESULT Sound::getOpenState(FMOD_OPENSTATE* openstate, unsigned int* percentbuffered, bool* starving, bool* diskbusy)
{
    OBJECT_LOCK(Sound, "getOpenState");
    // The state is read once, so the outputs below agree with one another even if a load ends
    // during the call.
    const int state = me->openState;
    if (openstate != nullptr)
        *openstate = static_cast<FMOD_OPENSTATE>(state);
    // There is no partial progress: the figure is 100 when ready and 0 in any other state, loading
    // and error alike.
    if (percentbuffered != nullptr)
        *percentbuffered = state == FMOD_OPENSTATE_READY ? 100 : 0;
    if (starving != nullptr)
        *starving = false;
    if (diskbusy != nullptr)
        *diskbusy = state == FMOD_OPENSTATE_LOADING;
    return FMOD_OK;
}

FMOD_RESULT Sound::getNumSubSounds(int* numsubsounds)
{
    OBJECT_LOCK(Sound, "getNumSubSounds");
    if (numsubsounds == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // The sub-sound list counts as valid only once the sound is ready. Until then the caller gets
    // NOTREADY, its output stays untouched and it can poll getOpenState.
    if (me->openState != FMOD_OPENSTATE_READY)
        return FMOD_ERR_NOTREADY;
    *numsubsounds = static_cast<int>(me->subSounds.size());
    return FMOD_OK;
}

FMOD_RESULT Sound::getSubSound(int index, Sound** subsound)
{
    OBJECT_LOCK(Sound, "getSubSound");
    if (subsound == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *subsound = nullptr;
    // The output was set to null just above, so a caller that ignores the error code holds null
    // rather than an old pointer.
    if (me->openState != FMOD_OPENSTATE_READY)
        return FMOD_ERR_NOTREADY;
    // The negative test must come first, since a cast of -1 to size_t would give a huge number
    // instead of a plain refusal. With 3 sub-sounds the valid indexes are 0 to 2.
    if (index < 0 || static_cast<size_t>(index) >= me->subSounds.size())
        return FMOD_ERR_INVALID_PARAM;
    *subsound = me->subSounds[static_cast<size_t>(index)];
    return FMOD_OK;
}

FMOD_RESULT Sound::getLength(unsigned int* length, FMOD_TIMEUNIT lengthtype)
{
    OBJECT_LOCK(Sound, "getLength");
    if (length == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // A sound fed by a read callback takes its length from userLengthFrames; other sounds take it
    // from their PCM data. setLoopPoints picks its length in the same way.
    const uint64_t frames = me->pcmRead != nullptr ? me->userLengthFrames : me->pcm.Frames();
    uint64_t value = frames;
    // Works in 64 bits, as frames * 1000 would overflow 32 bits after about 4.3 million frames.
    // 66150 frames at 44100 Hz give 1500 ms; a rate of zero gives 0 instead of a division by zero.
    // The result is capped at the largest unsigned int, not wrapped.
    if (lengthtype == FMOD_TIMEUNIT_MS)
        value = me->pcm.rate > 0 ? frames * 1000 / static_cast<uint64_t>(me->pcm.rate) : 0;
    else if (lengthtype == FMOD_TIMEUNIT_PCMBYTES)
        value = frames * static_cast<uint64_t>(std::max(me->pcm.channels, 0)) * 2;
    else if (lengthtype != FMOD_TIMEUNIT_PCM)
        return FMOD_ERR_INVALID_PARAM;
    *length = static_cast<unsigned int>(std::min<uint64_t>(value, 0xffffffffu));
    return FMOD_OK;
}

FMOD_RESULT Sound::getFormat(FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels, int* bits)
{
    OBJECT_LOCK(Sound, "getFormat");
    if (type != nullptr)
        *type = me->type;
    if (format != nullptr)
        *format = static_cast<FMOD_SOUND_FORMAT>(me->pcm.format);
    if (channels != nullptr)
        *channels = me->pcm.channels;
    // 8, 24 and 16 bits are matched by name, and any other format reports 32.
    if (bits != nullptr)
        *bits = me->pcm.format == FMOD_SOUND_FORMAT_PCM8 ? 8 : me->pcm.format == FMOD_SOUND_FORMAT_PCM24 ? 24
                : me->pcm.format == FMOD_SOUND_FORMAT_PCM16 ? 16 : 32;
    return FMOD_OK;
}

FMOD_RESULT Sound::getDefaults(float* frequency, float* volume, float* pan, int* priority)
{
    OBJECT_LOCK(Sound, "getDefaults");
    // The sound's own sample rate is the one default that varies. Volume 1, centre pan and
    // priority 128 are constants here, with no setter for them on the sound.
    if (frequency != nullptr)
        *frequency = static_cast<float>(me->pcm.rate);
    if (volume != nullptr)
        *volume = 1.0f;
    if (pan != nullptr)
        *pan = 0.0f;
    if (priority != nullptr)
        *priority = 128;
    return FMOD_OK;
}

FMOD_RESULT Sound::getMode(FMOD_MODE* mode)
{
    OBJECT_LOCK(Sound, "getMode");
    if (mode == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *mode = me->mode;
    return FMOD_OK;
}

FMOD_RESULT Sound::setMode(FMOD_MODE mode)
{
    OBJECT_LOCK(Sound, "setMode");
    // Only the loop and 2D/3D bits change after opening.
    const FMOD_MODE loopBits = FMOD_LOOP_OFF | FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI;
    // Loop bits and 2D/3D bits are two separate groups, and a group with no bit in the argument
    // keeps its old value. Passing just FMOD_3D to a sound set to LOOP_NORMAL and 2D gives
    // LOOP_NORMAL and 3D. Other bits in the argument are ignored without an error.
    if ((mode & loopBits) != 0)
        me->mode = (me->mode & ~loopBits) | (mode & loopBits);
    if ((mode & (FMOD_2D | FMOD_3D)) != 0)
        me->mode = (me->mode & ~(FMOD_2D | FMOD_3D)) | (mode & (FMOD_2D | FMOD_3D));
    return FMOD_OK;
}

FMOD_RESULT Sound::setLoopPoints(unsigned int loopstart, FMOD_TIMEUNIT loopstarttype, unsigned int loopend,
                                 FMOD_TIMEUNIT loopendtype)
{
    OBJECT_LOCK(Sound, "setLoopPoints");
    // Loop points are accepted in PCM frames and no other unit. Equal start and end pass this
    // test, but a start after the end does not.
    if (loopstarttype != FMOD_TIMEUNIT_PCM || loopendtype != FMOD_TIMEUNIT_PCM || loopstart > loopend)
        return FMOD_ERR_INVALID_PARAM;
    const uint64_t frames = me->pcmRead != nullptr ? me->userLengthFrames : me->pcm.Frames();
    // The end point is the index of a frame, not a count: for 1000 frames the largest accepted end
    // is 999. The start needs no test of its own because it is not above the end. An empty sound
    // can't take loop points at all.
    if (frames == 0 || loopend >= frames)
        return FMOD_ERR_INVALID_PARAM;
    me->loopStart = loopstart;
    me->loopEnd = loopend;
    return FMOD_OK;
}

FMOD_RESULT Sound::getLoopPoints(unsigned int* loopstart, FMOD_TIMEUNIT, unsigned int* loopend, FMOD_TIMEUNIT)
{
    OBJECT_LOCK(Sound, "getLoopPoints");
    // The two time unit arguments are unnamed and unused: the values come back in PCM frames, as
    // setLoopPoints stored them.
    if (loopstart != nullptr)
        *loopstart = me->loopStart;
    if (loopend != nullptr)
        *loopend = me->loopEnd;
    return FMOD_OK;
}

FMOD_RESULT Sound::setUserData(void* userdata)
{
    OBJECT_LOCK(Sound, "setUserData");
    // The pointer is stored as it is and never read through or freed in these calls, so what it
    // points at stays the caller's.
    me->userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT Sound::getUserData(void** userdata)
{
    OBJECT_LOCK(Sound, "getUserData");
    if (userdata == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *userdata = me->userData;
    return FMOD_OK;
}

FMOD_RESULT Sound::getSystemObject(System** system)
{
    OBJECT_LOCK(Sound, "getSystemObject");
    if (system == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *system = sys;
    return FMOD_OK;
}

// ---- Channel

#define CHANNEL_LOCK(NAME)                                                                                             \
    OBJECT_LOCK(Channel, NAME);                                                                                        \
    if (!me->inUse)                                                                                                    \
    return FMOD_ERR_INVALID_HANDLE

FMOD_RESULT Channel::stop()
{
    OBJECT_LOCK(Channel, "stop");
    // Uses OBJECT_LOCK rather than CHANNEL_LOCK so that an ended channel gives OK here instead of
    // an invalid handle error.
    if (!me->inUse)
        return FMOD_OK;  // ended already: stopping again is harmless
    // Gets held as well as the channel because the user's end callback runs as part of the stop.
    // Code added after this call can't assume the channel is unchanged.
    kit::StopAndCallBack(sys, held, me);
    return FMOD_OK;
}

FMOD_RESULT Channel::isPlaying(bool* isplaying)
{
    OBJECT_LOCK(Channel, "isPlaying");
    // The output is written before the handle is judged, so a finished channel yields both false
    // and INVALID_HANDLE. CHANNEL_LOCK would return early and leave the caller's bool unset. A
    // channel marked ended but still in use reports false with OK.
    if (isplaying == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *isplaying = me->inUse && !me->ended;
    return me->inUse ? FMOD_OK : FMOD_ERR_INVALID_HANDLE;
}

FMOD_RESULT Channel::setPaused(bool paused)
{
    // CHANNEL_LOCK is OBJECT_LOCK plus an early INVALID_HANDLE return when the channel is not in
    // use. Its last line has no semicolon, so the one written here completes the return statement.
    CHANNEL_LOCK("setPaused");
    me->paused = paused;
    return FMOD_OK;
}

FMOD_RESULT Channel::getPaused(bool* paused)
{
    CHANNEL_LOCK("getPaused");
    if (paused == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *paused = me->paused;
    return FMOD_OK;
}

FMOD_RESULT Channel::setVolume(float volume)
{
    CHANNEL_LOCK("setVolume");
    // NaN has to be refused before the clamp, because std::clamp would pass it through and it
    // would be stored as the volume. Infinity is refused too, while finite values out of range are
    // quietly pulled in: 1.5 becomes 1.
    if (!std::isfinite(volume))
        return FMOD_ERR_INVALID_PARAM;
    me->volume = std::clamp(volume, 0.0f, 1.0f);
    return FMOD_OK;
}

FMOD_RESULT Channel::getVolume(float* volume)
{
    CHANNEL_LOCK("getVolume");
    if (volume == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *volume = me->volume;
    return FMOD_OK;
}

FMOD_RESULT Channel::setFrequency(float frequency)
{
    CHANNEL_LOCK("setFrequency");
    if (!std::isfinite(frequency))
        return FMOD_ERR_INVALID_PARAM;
    // Zero is a valid result, and negative values end up there too, so a negative frequency can't
    // be used to play backwards.
    me->frequency = std::clamp(frequency, 0.0f, 768000.0f);
    return FMOD_OK;
}

FMOD_RESULT Channel::getFrequency(float* frequency)
{
    CHANNEL_LOCK("getFrequency");
    if (frequency == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *frequency = me->frequency;
    return FMOD_OK;
}

FMOD_RESULT Channel::setPan(float pan)
{
    CHANNEL_LOCK("setPan");
    if (!std::isfinite(pan))
        return FMOD_ERR_INVALID_PARAM;
    // -1 is full left, 0 the centre and 1 full right; finite values beyond the ends are clamped
    // rather than refused.
    me->pan = std::clamp(pan, -1.0f, 1.0f);
    return FMOD_OK;
}

FMOD_RESULT Channel::setMute(bool mute)
{
    CHANNEL_LOCK("setMute");
    me->mute = mute;
    return FMOD_OK;
}

FMOD_RESULT Channel::setPriority(int priority)
{
    CHANNEL_LOCK("setPriority");
    // Unlike volume and pan, a priority outside 0 to 256 is an error and the old one stays. Both
    // ends are valid, which makes 257 levels.
    if (priority < 0 || priority > 256)
        return FMOD_ERR_INVALID_PARAM;
    me->priority = priority;
    return FMOD_OK;
}

FMOD_RESULT Channel::setPosition(unsigned int position, FMOD_TIMEUNIT postype)
{
    CHANNEL_LOCK("setPosition");
    // A channel plays either a sound or a generator unit. With a generator the request is accepted
    // and does nothing; with neither there is nothing to seek in.
    SoundImpl* s = me->sound;
    if (s == nullptr)
        return me->generator != nullptr ? FMOD_OK : FMOD_ERR_INVALID_HANDLE;  // a unit has no position
    uint64_t frame = position;
    // Widened to 64 bits before the multiplication, which would overflow 32 bits at 44100 Hz from
    // about 97 seconds on. 1500 ms at 44100 Hz is frame 66150; fractions of a frame are dropped.
    if (postype == FMOD_TIMEUNIT_MS)
        frame = static_cast<uint64_t>(position) * static_cast<uint64_t>(s->pcm.rate) / 1000;
    else if (postype != FMOD_TIMEUNIT_PCM)
        return FMOD_ERR_INVALID_PARAM;
    if (s->pcmRead != nullptr)
    {
        // Without a seek callback the sound's owner can't be told to move, so the call fails
        // before the position changes.
        if (s->pcmSetPos == nullptr)
            return FMOD_ERR_UNSUPPORTED;
        // A user sound seeks through its owner; the lock is not held there.
        FMOD_SOUND_PCMSETPOSCALLBACK seek = s->pcmSetPos;
        // User code runs next and may call back into this API, so the lock must not be held across
        // it. The callback pointer was copied while the lock still was.
        held.unlock();
        const FMOD_RESULT r = seek(s, 0, static_cast<unsigned int>(frame), FMOD_TIMEUNIT_PCM);
        held.lock();
        // A failed seek leaves the old position and the carried data in place, and the callback's
        // own error goes back to the caller.
        if (r != FMOD_OK)
            return r;
        // The channel may have ended while the lock was free, so the check that CHANNEL_LOCK made
        // at the start is repeated before any write.
        if (!me->inUse)
            return FMOD_ERR_INVALID_HANDLE;
        // The position moves only once the owner has accepted the seek. Data carried over from
        // before the seek is dropped with it, or old audio would be heard ahead of the new
        // position.
        me->position = static_cast<double>(frame);
        me->streamCarry.clear();
        return FMOD_OK;
    }
    // Frame numbers start at 0, so the length itself is out of range: 1000 frames allow 0 to 999.
    // An empty sound refuses each position.
    if (frame >= s->pcm.Frames())
        return FMOD_ERR_INVALID_PARAM;
    me->position = static_cast<double>(frame);
    return FMOD_OK;
}

FMOD_RESULT Channel::getPosition(unsigned int* position, FMOD_TIMEUNIT postype)
{
    CHANNEL_LOCK("getPosition");
    // A channel that plays a generator unit has no sound, so the call reports an invalid parameter
    // even when the pointer is good.
    if (position == nullptr || me->sound == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // The stored position is a double and can lie between two frames; the cast drops the fraction.
    // For milliseconds the whole frame is then scaled in 64 bits, so frame 66150 at 44100 Hz gives
    // 1500.
    uint64_t frame = static_cast<uint64_t>(me->position);
    if (postype == FMOD_TIMEUNIT_MS)
        frame = me->sound->pcm.rate > 0 ? frame * 1000 / static_cast<uint64_t>(me->sound->pcm.rate) : 0;
    *position = static_cast<unsigned int>(std::min<uint64_t>(frame, 0xffffffffu));
    return FMOD_OK;
}

FMOD_RESULT Channel::setDelay(FMOD_DELAYTYPE delaytype, unsigned int delayhi, unsigned int delaylo)
{
    CHANNEL_LOCK("setDelay");
    // The type is used as an array index below, so this test also keeps the access in bounds.
    // Types up to and including END_MS are refused, although they belong to the enum.
    if (delaytype <= FMOD_DELAYTYPE_END_MS || delaytype >= FMOD_DELAYTYPE_MAX)
        return FMOD_ERR_INVALID_PARAM;
    // Joins the halves into one 64-bit value. The cast must come before the shift, as shifting a
    // 32-bit value by 32 is undefined. High 1 and low 2 give 4294967298, which getDelay splits
    // into 1 and 2 again.
    me->delay[delaytype] = (static_cast<uint64_t>(delayhi) << 32) | delaylo;
    return FMOD_OK;
}

FMOD_RESULT Channel::getDelay(FMOD_DELAYTYPE delaytype, unsigned int* delayhi, unsigned int* delaylo)
{
    CHANNEL_LOCK("getDelay");
    if (delaytype <= FMOD_DELAYTYPE_END_MS || delaytype >= FMOD_DELAYTYPE_MAX)
        return FMOD_ERR_INVALID_PARAM;
    if (delayhi != nullptr)
        *delayhi = static_cast<unsigned int>(me->delay[delaytype] >> 32);
    // The cast keeps the low 32 bits. Either half can be skipped by passing null.
    if (delaylo != nullptr)
        *delaylo = static_cast<unsigned int>(me->delay[delaytype]);
    return FMOD_OK;
}

FMOD_RESULT Channel::setMode(FMOD_MODE mode)
{
    CHANNEL_LOCK("setMode");
    const FMOD_MODE loopBits = FMOD_LOOP_OFF | FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI;
    // Follows the same rule as Sound::setMode but changes this channel's copy of the mode, so the
    // sound and other channels playing it keep theirs.
    if ((mode & loopBits) != 0)
        me->mode = (me->mode & ~loopBits) | (mode & loopBits);
    if ((mode & (FMOD_2D | FMOD_3D)) != 0)
        me->mode = (me->mode & ~(FMOD_2D | FMOD_3D)) | (mode & (FMOD_2D | FMOD_3D));
    return FMOD_OK;
}

FMOD_RESULT Channel::getMode(FMOD_MODE* mode)
{
    CHANNEL_LOCK("getMode");
    if (mode == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *mode = me->mode;
    return FMOD_OK;
}

FMOD_RESULT Channel::setLoopCount(int loopcount)
{
    CHANNEL_LOCK("setLoopCount");
    // -1 is the lowest value allowed and in FMOD means looping without end; 0 means play once.
    if (loopcount < -1)
        return FMOD_ERR_INVALID_PARAM;
    me->loopCount = loopcount;
    return FMOD_OK;
}

FMOD_RESULT Channel::setChannelGroup(ChannelGroup* group)
{
    CHANNEL_LOCK("setChannelGroup");
    // A null group is not an error: it sends the channel back to the master group.
    kit::AttachToGroup(me, group != nullptr ? static_cast<ChannelGroupImpl*>(group) : sys->master);
    return FMOD_OK;
}

FMOD_RESULT Channel::getChannelGroup(ChannelGroup** group)
{
    CHANNEL_LOCK("getChannelGroup");
    if (group == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *group = me->group;
    return FMOD_OK;
}

FMOD_RESULT Channel::setCallback(FMOD_CHANNEL_CALLBACK callback)
{
    // Works on a channel that is not in use too, so a callback can be cleared after play has
    // ended.
    OBJECT_LOCK(Channel, "setCallback");
    me->callback = callback;
    return FMOD_OK;
}

namespace
{
bool Finite(const FMOD_VECTOR& v)
{
    // One NaN or infinite part is enough to reject the vector.
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
}

FMOD_RESULT Channel::set3DAttributes(const FMOD_VECTOR* pos, const FMOD_VECTOR* vel)
{
    CHANNEL_LOCK("set3DAttributes");
    // Both vectors are checked before either is stored, so a bad velocity can't leave a new
    // position behind. A null vector means keep the present value, and both may be null.
    if ((pos != nullptr && !Finite(*pos)) || (vel != nullptr && !Finite(*vel)))
        return FMOD_ERR_INVALID_PARAM;
    if (pos != nullptr)
        me->position3D = *pos;
    if (vel != nullptr)
        me->velocity3D = *vel;
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DMinMaxDistance(float mindistance, float maxdistance)
{
    CHANNEL_LOCK("set3DMinMaxDistance");
    // Written as negated comparisons because a comparison with NaN is false, so NaN is refused as
    // well. An infinite minimum needs no test: the maximum would have to be infinite too, and that
    // is refused. Equal distances are allowed.
    if (!(mindistance >= 0.0f) || !(maxdistance >= mindistance) || !std::isfinite(maxdistance))
        return FMOD_ERR_INVALID_PARAM;
    me->minDistance = mindistance;
    me->maxDistance = maxdistance;
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DConeOrientation(FMOD_VECTOR* orientation)
{
    CHANNEL_LOCK("set3DConeOrientation");
    if (orientation == nullptr || !Finite(*orientation))
        return FMOD_ERR_INVALID_PARAM;
    me->coneOrientation = *orientation;
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DConeSettings(float insideconeangle, float outsideconeangle, float outsidevolume)
{
    CHANNEL_LOCK("set3DConeSettings");
    // The inner angle can't exceed the outer one, and NaN fails the negated tests. An outside
    // volume above 1 is not an error and is cut to 1 below.
    if (!(insideconeangle >= 0.0f) || !(outsideconeangle >= insideconeangle) || !(outsidevolume >= 0.0f))
        return FMOD_ERR_INVALID_PARAM;
    me->coneInside = insideconeangle;
    me->coneOutside = outsideconeangle;
    me->coneOutsideVolume = std::min(outsidevolume, 1.0f);
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DDopplerLevel(float level)
{
    CHANNEL_LOCK("set3DDopplerLevel");
    // Out of range is an error here, not a clamp, and the form of the test refuses NaN too. Both 0
    // and 5 are accepted.
    if (!(level >= 0.0f && level <= 5.0f))
        return FMOD_ERR_INVALID_PARAM;
    me->dopplerLevel = level;
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DPanLevel(float level)
{
    CHANNEL_LOCK("set3DPanLevel");
    if (!std::isfinite(level))
        return FMOD_ERR_INVALID_PARAM;
    // Finite values are clamped to 0 for plain 2D panning up to 1 for full 3D placement.
    me->panLevel3D = std::clamp(level, 0.0f, 1.0f);
    return FMOD_OK;
}

FMOD_RESULT Channel::set3DSpread(float angle)
{
    CHANNEL_LOCK("set3DSpread");
    // The angle is in degrees and both ends are accepted; 361 is an error and is not wrapped to 1.
    if (!(angle >= 0.0f && angle <= 360.0f))
        return FMOD_ERR_INVALID_PARAM;
    me->spread = angle;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DAttributes(FMOD_VECTOR* pos, FMOD_VECTOR* vel)
{
    CHANNEL_LOCK("get3DAttributes");
    if (pos != nullptr)
        *pos = me->position3D;
    if (vel != nullptr)
        *vel = me->velocity3D;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DConeOrientation(FMOD_VECTOR* orientation)
{
    CHANNEL_LOCK("get3DConeOrientation");
    if (orientation == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *orientation = me->coneOrientation;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DPanLevel(float* level)
{
    CHANNEL_LOCK("get3DPanLevel");
    if (level == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *level = me->panLevel3D;
    return FMOD_OK;
}

FMOD_RESULT Channel::get3DSpread(float* angle)
{
    CHANNEL_LOCK("get3DSpread");
    if (angle == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *angle = me->spread;
    return FMOD_OK;
}

FMOD_RESULT Channel::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* prop)
{
    CHANNEL_LOCK("setReverbProperties");
    if (prop == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // The structure is copied whole and its fields are not checked, so the caller may reuse or
    // free its own at once.
    me->reverb = *prop;
    return FMOD_OK;
}

FMOD_RESULT Channel::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* prop)
{
    CHANNEL_LOCK("getReverbProperties");
    if (prop == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *prop = me->reverb;
    return FMOD_OK;
}

FMOD_RESULT Channel::isVirtual(bool* isvirtual)
{
    CHANNEL_LOCK("isVirtual");
    if (isvirtual == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *isvirtual = me->isVirtual;
    return FMOD_OK;
}

FMOD_RESULT Channel::getCurrentSound(Sound** sound)
{
    CHANNEL_LOCK("getCurrentSound");
    // While a generator unit plays, the result is null with OK, so callers must test the pointer
    // as well as the code.
    if (sound == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *sound = me->sound;
    return FMOD_OK;
}

FMOD_RESULT Channel::getDSPHead(DSP** dsp)
{
    CHANNEL_LOCK("getDSPHead");
    if (dsp == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *dsp = me->unit;
    return FMOD_OK;
}

FMOD_RESULT Channel::setUserData(void* userdata)
{
    // Clearable during the end callback, after the channel left play.
    OBJECT_LOCK(Channel, "setUserData");
    me->userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT Channel::getUserData(void** userdata)
{
    // Readable during the end callback, after the channel left play.
    OBJECT_LOCK(Channel, "getUserData");
    if (userdata == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *userdata = me->userData;
    return FMOD_OK;
}

// ---- ChannelGroup

FMOD_RESULT ChannelGroup::release()
{
    // Works in a fixed order: move channels and sub-groups away, leave the parent's list, free
    // inserted units, then destroy the group's head and mix. Destroying those two earlier would
    // break units still joined to them.
    OBJECT_LOCK(ChannelGroup, "release");
    if (me == sys->master)
        return FMOD_ERR_INVALID_PARAM;
    // Its channels and sub-groups move to its parent (or the master).
    ChannelGroupImpl* to = me->parent != nullptr ? me->parent : sys->master;
    // Channels not in use are skipped; they have nothing to move.
    for (ChannelImpl* c : sys->channels)
        if (c->inUse && c->group == me)
            kit::AttachToGroup(c, to);
    // Each child moves in both structures: its head leaves this group's mix and joins the new
    // parent's, and its parent pointer and list entry follow. The walk uses a copy of the list, so
    // changes to the original can't disturb it.
    for (ChannelGroupImpl* child : std::vector<ChannelGroupImpl*>(me->children))
    {
        // Ends only because Disconnect takes the connection out of this outputs list. Taking from
        // the back means no index or iterator has to stay valid.
        while (!child->head->outputs.empty())
            kit::Disconnect(child->head->outputs.back());
        child->parent = to;
        to->children.push_back(child);
        kit::Connect(to->mix, child->head);
    }
    if (me->parent != nullptr)
    {
        auto& siblings = me->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), me), siblings.end());
    }
    // Units the caller inserted stay the caller's: detach them.
    std::vector<DSPImpl*> chain;
    // Follows input 0 from the head down to the mix and collects what lies between. For head <- E
    // <- mix the list is just E. The units are gathered before any connection is cut, since the
    // walk needs those connections.
    for (DSPImpl* d = me->head; d != nullptr && d != me->mix;)
    {
        DSPImpl* next = d->inputs.empty() ? nullptr : d->inputs[0]->input;
        if (d != me->head)
            chain.push_back(d);
        d = next;
    }
    for (DSPImpl* d : chain)
    {
        while (!d->inputs.empty())
            kit::Disconnect(d->inputs.back());
        while (!d->outputs.empty())
            kit::Disconnect(d->outputs.back());
    }
    // Head and mix belong to the group, unlike the units in the chain list, so they go with it.
    kit::DestroyUnit(sys, me->head);
    kit::DestroyUnit(sys, me->mix);
    sys->groups.erase(std::remove(sys->groups.begin(), sys->groups.end(), me), sys->groups.end());
    // The lock is still held here and is released on return. That works because held refers to the
    // system's mutex, which outlives the group, and not to anything inside me.
    delete me;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::addGroup(ChannelGroup* group)
{
    OBJECT_LOCK(ChannelGroup, "addGroup");
    ChannelGroupImpl* child = static_cast<ChannelGroupImpl*>(group);
    // The master is the root of the tree, so it can't become a child.
    if (child == nullptr || child == me || child == sys->master)
        return FMOD_ERR_INVALID_PARAM;
    // Walks from this group up to the root. If A holds B, then B.addGroup(A) visits B, then A,
    // finds the child and refuses.
    for (ChannelGroupImpl* g = me; g != nullptr; g = g->parent)
        if (g == child)
            return FMOD_ERR_INVALID_PARAM;  // would make a loop
    // A group has one parent at a time, so the old list entry and the old output must go before
    // the new ones are made, or it would be heard through both. Adding a group that is already a
    // child here just moves it to the end of the list.
    if (child->parent != nullptr)
    {
        auto& siblings = child->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    while (!child->head->outputs.empty())
        kit::Disconnect(child->head->outputs.back());
    child->parent = me;
    me->children.push_back(child);
    kit::Connect(me->mix, child->head);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::addDSP(DSP* dsp, DSPConnection** connection)
{
    OBJECT_LOCK(ChannelGroup, "addDSP");
    DSPImpl* unit = static_cast<DSPImpl*>(dsp);
    // The unit must belong to the same system, since one lock covers one graph, and must have no
    // outputs, meaning it is not already feeding something. Otherwise it would sit in two chains.
    if (unit == nullptr || unit->system != sys || unit->kind != DSPKind::kEffect || !unit->outputs.empty())
        return FMOD_ERR_INVALID_PARAM;
    // Below the head: head <- unit <- what the head read before.
    DSPConnectionImpl* below = me->head->inputs.empty() ? nullptr : me->head->inputs[0];
    DSPImpl* previous = below != nullptr ? below->input : nullptr;
    // The unit pointer was saved first because the connection can't be relied on after Disconnect.
    if (below != nullptr)
        kit::Disconnect(below);
    DSPConnectionImpl* made = nullptr;
    kit::Connect(me->head, unit, &made);
    // The new unit must be input 0 of the head.
    auto& in = me->head->inputs;
    // Connect puts the new input last, and this moves it to the front while the rest keep their
    // order: [A, B, unit] becomes [unit, A, B]. It matters because the chain walks in this code
    // follow input 0.
    std::rotate(in.begin(), in.end() - 1, in.end());
    if (previous != nullptr)
        kit::Connect(unit, previous);
    // The connection returned is the one between the head and the new unit, not the one below the
    // unit.
    if (connection != nullptr)
        *connection = made;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getDSPHead(DSP** dsp)
{
    OBJECT_LOCK(ChannelGroup, "getDSPHead");
    if (dsp == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *dsp = me->head;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getParentGroup(ChannelGroup** group)
{
    OBJECT_LOCK(ChannelGroup, "getParentGroup");
    if (group == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *group = me->parent;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getNumGroups(int* numgroups)
{
    OBJECT_LOCK(ChannelGroup, "getNumGroups");
    if (numgroups == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *numgroups = static_cast<int>(me->children.size());
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getGroup(int index, ChannelGroup** group)
{
    OBJECT_LOCK(ChannelGroup, "getGroup");
    // The index counts direct children only, in list order. Removing or re-adding a group shifts
    // the later ones.
    if (group == nullptr || index < 0 || static_cast<size_t>(index) >= me->children.size())
        return FMOD_ERR_INVALID_PARAM;
    *group = me->children[static_cast<size_t>(index)];
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getNumChannels(int* numchannels)
{
    OBJECT_LOCK(ChannelGroup, "getNumChannels");
    if (numchannels == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    int n = 0;
    // Groups keep no list of their channels, so the number is counted from the system's list.
    // Channels in sub-groups are not included.
    for (ChannelImpl* c : sys->channels)
        n += c->inUse && c->group == me ? 1 : 0;
    *numchannels = n;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getChannel(int index, Channel** channel)
{
    OBJECT_LOCK(ChannelGroup, "getChannel");
    if (channel == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    int n = 0;
    // n goes up only for channels that match, because the tests to its left stop the expression
    // early. With matches at slots 2, 5 and 7, index 1 gives slot 5. A negative or too large index
    // matches nothing and ends in the error below.
    for (ChannelImpl* c : sys->channels)
        if (c->inUse && c->group == me && n++ == index)
        {
            *channel = c;
            return FMOD_OK;
        }
    return FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT ChannelGroup::setVolume(float volume)
{
    OBJECT_LOCK(ChannelGroup, "setVolume");
    if (!std::isfinite(volume))
        return FMOD_ERR_INVALID_PARAM;
    me->volume = std::clamp(volume, 0.0f, 1.0f);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getVolume(float* volume)
{
    OBJECT_LOCK(ChannelGroup, "getVolume");
    if (volume == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *volume = me->volume;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::overrideVolume(float volume)
{
    OBJECT_LOCK(ChannelGroup, "overrideVolume");
    if (!std::isfinite(volume))
        return FMOD_ERR_INVALID_PARAM;
    // Kept in its own field, so getVolume does not show it. The limit is 16 here, against 1 for
    // setVolume.
    me->overrideVolume = std::clamp(volume, 0.0f, 16.0f);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setPitch(float pitch)
{
    OBJECT_LOCK(ChannelGroup, "setPitch");
    // The first test refuses negatives and NaN, the second infinity. Large finite values are cut
    // to 16, and 0 is allowed.
    if (!(pitch >= 0.0f) || !std::isfinite(pitch))
        return FMOD_ERR_INVALID_PARAM;
    me->pitch = std::min(pitch, 16.0f);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getPitch(float* pitch)
{
    OBJECT_LOCK(ChannelGroup, "getPitch");
    if (pitch == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *pitch = me->pitch;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setMute(bool mute)
{
    OBJECT_LOCK(ChannelGroup, "setMute");
    me->mute = mute;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getName(char* name, int namelen)
{
    OBJECT_LOCK(ChannelGroup, "getName");
    if (name == nullptr || namelen < 1)
        return FMOD_ERR_INVALID_PARAM;
    // Cuts the name to fit and always ends it with a zero: with namelen 8, "explosions" comes back
    // as "explosi". The caller is not told that it was cut.
    std::snprintf(name, static_cast<size_t>(namelen), "%s", me->name.c_str());
    return FMOD_OK;
}

// ---- DSP

FMOD_RESULT DSP::release()
{
    OBJECT_LOCK(DSP, "release");
    if (me->kind != DSPKind::kEffect || me == sys->sfxReverb)
        return FMOD_ERR_INVALID_PARAM;  // the kit's own units go with their owners
    // A channel it plays on ends; out of its chain, so what it sat between
    // stays joined.
    for (size_t i = 0; i < sys->channels.size(); ++i)
        if (sys->channels[i]->inUse && sys->channels[i]->generator == me)
            kit::StopAndCallBack(sys, held, sys->channels[i]);
    // Done after the channels have ended and before the unit is destroyed, so neighbours are
    // joined to each other and no connection is left to a freed unit.
    kit::RemoveFromChain(me);
    // The plug-in's own release runs while its state still exists, so it can free what it keeps
    // there. Its result is not looked at, and the unit goes either way.
    if (me->description.release != nullptr)
        me->description.release(&me->state);
    kit::DestroyUnit(sys, me);
    return FMOD_OK;
}

FMOD_RESULT DSP::getSystemObject(System** system)
{
    OBJECT_LOCK(DSP, "getSystemObject");
    if (system == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *system = sys;
    return FMOD_OK;
}

FMOD_RESULT DSP::addInput(DSP* target, DSPConnection** connection)
{
    OBJECT_LOCK(DSP, "addInput");
    DSPImpl* input = static_cast<DSPImpl*>(target);
    // A unit can't feed itself, and both must be of one system, because the lock taken here covers
    // that system's graph alone.
    if (input == nullptr || input == me || input->system != sys)
        return FMOD_ERR_INVALID_PARAM;
    DSPConnectionImpl* made = nullptr;
    kit::Connect(me, input, &made);
    if (connection != nullptr)
        *connection = made;
    return FMOD_OK;
}

FMOD_RESULT DSP::disconnectFrom(DSP* target)
{
    OBJECT_LOCK(DSP, "disconnectFrom");
    DSPImpl* other = static_cast<DSPImpl*>(target);
    // Walks a copy because Disconnect changes the list during the loop. A null target matches
    // every connection, so it cuts both sides completely; a given target is cut wherever it is an
    // input or an output.
    for (DSPConnectionImpl* c : std::vector<DSPConnectionImpl*>(me->inputs))
        if (other == nullptr || c->input == other)
            kit::Disconnect(c);
    for (DSPConnectionImpl* c : std::vector<DSPConnectionImpl*>(me->outputs))
        if (other == nullptr || c->output == other)
            kit::Disconnect(c);
    return FMOD_OK;
}

FMOD_RESULT DSP::disconnectAll(bool inputs, bool outputs)
{
    OBJECT_LOCK(DSP, "disconnectAll");
    // The flag is tested first, so a side that was not asked for is left alone.
    while (inputs && !me->inputs.empty())
        kit::Disconnect(me->inputs.back());
    while (outputs && !me->outputs.empty())
        kit::Disconnect(me->outputs.back());
    return FMOD_OK;
}

FMOD_RESULT DSP::remove()
{
    OBJECT_LOCK(DSP, "remove");
    // The unit stays alive and still belongs to the caller, who can insert it again with addDSP
    // since it now has no outputs.
    kit::RemoveFromChain(me);
    return FMOD_OK;
}

namespace kit
{
// Out of a chain: its outputs read its first input instead.
void RemoveFromChain(DSPImpl* me)
{
    // For head <- me <- mix this saves mix as below and head as above, cuts both connections, then
    // joins head <- mix. Units are saved rather than connections, since the connections are about
    // to go. Inputs after the first are dropped and not joined again, and with no input the
    // readers simply lose this one.
    DSPImpl* below = me->inputs.empty() ? nullptr : me->inputs[0]->input;
    std::vector<DSPImpl*> above;
    for (DSPConnectionImpl* c : me->outputs)
        above.push_back(c->output);
    while (!me->inputs.empty())
        kit::Disconnect(me->inputs.back());
    while (!me->outputs.empty())
        kit::Disconnect(me->outputs.back());
    if (below != nullptr)
        for (DSPImpl* a : above)
        {
            kit::Connect(a, below);
            auto& in = a->inputs;
            // Moves the new connection to the front, as in addDSP, so walks along input 0 still
            // find the rest of the chain.
            std::rotate(in.begin(), in.end() - 1, in.end());
        }
}
}

FMOD_RESULT DSP::getNumInputs(int* numinputs)
{
    OBJECT_LOCK(DSP, "getNumInputs");
    if (numinputs == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *numinputs = static_cast<int>(me->inputs.size());
    return FMOD_OK;
}

FMOD_RESULT DSP::getNumOutputs(int* numoutputs)
{
    OBJECT_LOCK(DSP, "getNumOutputs");
    if (numoutputs == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *numoutputs = static_cast<int>(me->outputs.size());
    return FMOD_OK;
}

FMOD_RESULT DSP::getInput(int index, DSP** input, DSPConnection** inputconnection)
{
    OBJECT_LOCK(DSP, "getInput");
    if (index < 0 || static_cast<size_t>(index) >= me->inputs.size())
        return FMOD_ERR_INVALID_PARAM;
    // The index is a place in the present list, so it may name another connection after one is cut
    // or added. Both outputs are optional.
    DSPConnectionImpl* c = me->inputs[static_cast<size_t>(index)];
    if (input != nullptr)
        *input = c->input;
    if (inputconnection != nullptr)
        *inputconnection = c;
    return FMOD_OK;
}

FMOD_RESULT DSP::getOutput(int index, DSP** output, DSPConnection** outputconnection)
{
    OBJECT_LOCK(DSP, "getOutput");
    if (index < 0 || static_cast<size_t>(index) >= me->outputs.size())
        return FMOD_ERR_INVALID_PARAM;
    DSPConnectionImpl* c = me->outputs[static_cast<size_t>(index)];
    if (output != nullptr)
        *output = c->output;
    if (outputconnection != nullptr)
        *outputconnection = c;
    return FMOD_OK;
}

FMOD_RESULT DSP::setActive(bool active)
{
    OBJECT_LOCK(DSP, "setActive");
    me->active = active;
    return FMOD_OK;
}

FMOD_RESULT DSP::getActive(bool* active)
{
    OBJECT_LOCK(DSP, "getActive");
    if (active == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *active = me->active;
    return FMOD_OK;
}

FMOD_RESULT DSP::setBypass(bool bypass)
{
    OBJECT_LOCK(DSP, "setBypass");
    me->bypass = bypass;
    return FMOD_OK;
}

FMOD_RESULT DSP::getBypass(bool* bypass)
{
    OBJECT_LOCK(DSP, "getBypass");
    if (bypass == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *bypass = me->bypass;
    return FMOD_OK;
}

FMOD_RESULT DSP::setParameter(int index, float value)
{
    OBJECT_LOCK(DSP, "setParameter");
    if (index < 0 || static_cast<size_t>(index) >= me->parameters.size() || !std::isfinite(value))
        return FMOD_ERR_INVALID_PARAM;
    // Indexing paramdesc relies on parameters having one entry per description, which is why the
    // bounds test uses the size of parameters.
    const FMOD_DSP_PARAMETERDESC& d = me->description.paramdesc[index];
    // std::clamp is undefined when the low limit is above the high one, so the limits are put in
    // order first. With min 10 and max 0, a value of 12 becomes 10.
    value = std::clamp(value, std::min(d.min, d.max), std::max(d.min, d.max));
    // Stored before the plug-in hears of it, so the value stays even when its callback returns an
    // error.
    me->parameters[static_cast<size_t>(index)] = value;
    if (me->description.setparameter != nullptr)
        return me->description.setparameter(&me->state, index, value);
    return FMOD_OK;
}

FMOD_RESULT DSP::getParameter(int index, float* value, char* valuestr, int valuestrlen)
{
    OBJECT_LOCK(DSP, "getParameter");
    if (index < 0 || static_cast<size_t>(index) >= me->parameters.size())
        return FMOD_ERR_INVALID_PARAM;
    // Starts empty, so a unit without a getparameter callback gives the stored number and an empty
    // text.
    char text[32] = {0};
    float v = me->parameters[static_cast<size_t>(index)];
    if (me->description.getparameter != nullptr)
    {
        // The callback may replace both the number and the text. If it fails, its error is
        // returned and the caller's outputs are untouched.
        const FMOD_RESULT r = me->description.getparameter(&me->state, index, &v, text);
        if (r != FMOD_OK)
            return r;
    }
    if (value != nullptr)
        *value = v;
    if (valuestr != nullptr && valuestrlen > 0)
        std::snprintf(valuestr, static_cast<size_t>(valuestrlen), "%s", text);
    return FMOD_OK;
}

FMOD_RESULT DSP::getNumParameters(int* numparams)
{
    OBJECT_LOCK(DSP, "getNumParameters");
    if (numparams == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *numparams = static_cast<int>(me->parameters.size());
    return FMOD_OK;
}

FMOD_RESULT DSP::getInfo(char* name, unsigned int* version, int* channels, int* configwidth, int* configheight)
{
    OBJECT_LOCK(DSP, "getInfo");
    if (name != nullptr)
    {
        // Copies the whole fixed field, so the caller's buffer must hold at least 32 bytes. The
        // name may fill the field without a closing zero, hence the one forced into the last byte.
        std::memcpy(name, me->description.name, 32);
        name[31] = 0;
    }
    if (version != nullptr)
        *version = me->description.version;
    if (channels != nullptr)
        *channels = me->description.channels;
    if (configwidth != nullptr)
        *configwidth = 0;
    if (configheight != nullptr)
        *configheight = 0;
    return FMOD_OK;
}

FMOD_RESULT DSP::reset()
{
    OBJECT_LOCK(DSP, "reset");
    // The callback is optional; without one there is nothing to reset and the call succeeds. The
    // stored parameters are not changed here.
    return me->description.reset != nullptr ? me->description.reset(&me->state) : FMOD_OK;
}

FMOD_RESULT DSP::setUserData(void* userdata)
{
    OBJECT_LOCK(DSP, "setUserData");
    me->userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT DSP::getUserData(void** userdata)
{
    OBJECT_LOCK(DSP, "getUserData");
    if (userdata == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *userdata = me->userData;
    return FMOD_OK;
}

// ---- DSPConnection: connections carry no system pointer; their units do.

FMOD_RESULT DSPConnection::setMix(float volume)
{
    DSPConnectionImpl* me = static_cast<DSPConnectionImpl*>(this);
    // The lock is reached through the output unit; the input would do as well, since addInput
    // joins only units of one system. The connection must therefore still be joined when it is
    // used.
    std::lock_guard<KitMutex> held(me->output->system->lock);
    if (!std::isfinite(volume))
        return FMOD_ERR_INVALID_PARAM;
    // The top is 16 rather than 1, so a connection can also amplify. Values that are not finite
    // were refused above because the clamp would let NaN through.
    me->mix = std::clamp(volume, 0.0f, 16.0f);
    return FMOD_OK;
}

FMOD_RESULT DSPConnection::getMix(float* volume)
{
    DSPConnectionImpl* me = static_cast<DSPConnectionImpl*>(this);
    std::lock_guard<KitMutex> held(me->output->system->lock);
    if (volume == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *volume = me->mix;
    return FMOD_OK;
}

FMOD_RESULT DSPConnection::getInput(DSP** input)
{
    DSPConnectionImpl* me = static_cast<DSPConnectionImpl*>(this);
    std::lock_guard<KitMutex> held(me->output->system->lock);
    if (input == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *input = me->input;
    return FMOD_OK;
}

FMOD_RESULT DSPConnection::getOutput(DSP** output)
{
    DSPConnectionImpl* me = static_cast<DSPConnectionImpl*>(this);
    std::lock_guard<KitMutex> held(me->output->system->lock);
    if (output == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *output = me->output;
    return FMOD_OK;
}
}

namespace FMOD
{
// ---- Reverb

FMOD_RESULT Reverb::release()
{
    OBJECT_LOCK(Reverb, "release");
    // Leaves the system's list before it is freed, and both happen under the lock, so other code
    // holding that lock can't meet a freed entry.
    sys->reverbs.erase(std::remove(sys->reverbs.begin(), sys->reverbs.end(), me), sys->reverbs.end());
    delete me;
    return FMOD_OK;
}

FMOD_RESULT Reverb::set3DAttributes(const FMOD_VECTOR* position, float mindistance, float maxdistance)
{
    OBJECT_LOCK(Reverb, "set3DAttributes");
    // Distances and position are all checked before the distances are stored, and the position is
    // stored only when it passes, so a refused call changes nothing. A null position keeps the old
    // one.
    if (!std::isfinite(mindistance) || !std::isfinite(maxdistance) || mindistance < 0.0f ||
        maxdistance < mindistance)
        return FMOD_ERR_INVALID_PARAM;
    if (position != nullptr)
    {
        if (!std::isfinite(position->x) || !std::isfinite(position->y) || !std::isfinite(position->z))
            return FMOD_ERR_INVALID_PARAM;
        me->position = *position;
    }
    me->minDistance = mindistance;
    me->maxDistance = maxdistance;
    return FMOD_OK;
}

FMOD_RESULT Reverb::get3DAttributes(FMOD_VECTOR* position, float* mindistance, float* maxdistance)
{
    OBJECT_LOCK(Reverb, "get3DAttributes");
    if (position != nullptr)
        *position = me->position;
    if (mindistance != nullptr)
        *mindistance = me->minDistance;
    if (maxdistance != nullptr)
        *maxdistance = me->maxDistance;
    return FMOD_OK;
}

FMOD_RESULT Reverb::setProperties(const FMOD_REVERB_PROPERTIES* properties)
{
    OBJECT_LOCK(Reverb, "setProperties");
    if (properties == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // The blend averages these into the reverb unit, whose delays become
    // sample counts: a value that is not finite is refused here, as a
    // unit's parameter is.
    const FMOD_REVERB_PROPERTIES& p = *properties;
    // The braces build a std::initializer_list, which is why that header is included. A float
    // field later added to the properties has to be listed here to be checked. The copy is made
    // after the loop, so a refused set leaves the old one whole.
    for (float v : {p.EnvDiffusion, p.DecayTime, p.DecayHFRatio, p.DecayLFRatio, p.ReflectionsDelay, p.ReverbDelay,
                    p.ModulationTime, p.ModulationDepth, p.HFReference, p.LFReference, p.Diffusion, p.Density})
        if (!std::isfinite(v))
            return FMOD_ERR_INVALID_PARAM;
    me->properties = p;
    return FMOD_OK;
}

FMOD_RESULT Reverb::getProperties(FMOD_REVERB_PROPERTIES* properties)
{
    OBJECT_LOCK(Reverb, "getProperties");
    if (properties == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *properties = me->properties;
    return FMOD_OK;
}

FMOD_RESULT Reverb::setActive(bool active)
{
    OBJECT_LOCK(Reverb, "setActive");
    // The reverb keeps its place in the system's list and its settings while inactive, so
    // switching it on again needs no other call.
    me->active = active;
    return FMOD_OK;
}

FMOD_RESULT Reverb::getActive(bool* active)
{
    OBJECT_LOCK(Reverb, "getActive");
    if (active == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *active = me->active;
    return FMOD_OK;
}

FMOD_RESULT Reverb::setUserData(void* userdata)
{
    OBJECT_LOCK(Reverb, "setUserData");
    me->userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT Reverb::getUserData(void** userdata)
{
    OBJECT_LOCK(Reverb, "getUserData");
    if (userdata == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *userdata = me->userData;
    return FMOD_OK;
}
}
