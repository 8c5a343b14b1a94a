/*
 * Runs the sound manager and the audio effect wrappers against a headless FMOD whose output is
 * advanced by hand. The fixture puts a fresh audio manager in the manager context, writes a bank
 * of two tones to disk and restores the context afterwards. Tests open sounds through handles, let
 * updates carry them from loading to loaded or failed and from disposed to destroyed, and read the
 * manager's counts between steps. Settings made on a channel while its sound loads are buffered
 * and reach the kit in a later update. The effect tests call a wrapper's read callback directly,
 * or offer plug-in definitions through the registry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FMOD/fmod.h"
#include "Platform/FMOD/fmod_headless.h"
#include "Runtime/Audio/AudioEffect.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/RenderingPlugins.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace sound_manager_tests
{
using namespace FMOD;

// The comma operator runs the registration for its side effect during static initialization, ahead
// of the first SetUp, which makes the audio manager by its class id.
const bool g_Registered = (RegisterAudioClasses(), true);

// A clip as the loop-point rule reads it.
struct FakeClip final : SoundClipInfo
{
    // The defaults describe a clip of no length at 44100 Hz, while the bank on disk is at 48000
    // Hz. Loop points computed from the clip therefore differ from ones computed from the file:
    // two seconds are 88200 frames here and 96000 there.
    int32_t compression = 0;
    float length = 0.0f;
    int32_t frequency = 44100;
    int32_t GetSoundClipInstanceID() const override { return 4242; }
    int32_t GetSoundCompressionFormat() const override { return compression; }
    float GetSoundLength() const override { return length; }
    int32_t GetSoundFrequency() const override { return frequency; }
};

// A running kit on a manual output with a bank of two tones on disk.
class SoundManagerTest : public ::testing::Test
{
protected:
    // The order matters: first the output device, then the manager, then its entry in the context,
    // and last OnAfterLoad, after which a sound manager must exist. The earlier context entry is
    // kept for TearDown to put back.
    void SetUp() override
    {
        m_Device = std::make_unique<orvex::test::ManualAudioDevice>();
        m_Previous = GetManagerFromContext(kAudioManager);
        audio = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kAudioManager, audio);
        audio->OnAfterLoad(0);
        ASSERT_NE(nullptr, GetSoundManager());
        bank = ::testing::TempDir() + "sound-manager.bank";
        // Sub-sound 0 is a tenth of a second at 48000 Hz, short enough to play out in a few mixed
        // blocks. Sub-sound 1 lasts about 2.76 seconds, long enough to contain the loop end at
        // frame 90312 that a later test expects.
        ASSERT_TRUE(orvex::test::WriteToneBank(
            bank, {orvex::test::ConstantTone(4800, 0.5f), orvex::test::ConstantTone(132300, 0.25f)}, 48000));
    }
    // The manager is destroyed while its output device still exists; the device goes last. Handles
    // and channels held in a test's local variables are gone by now, because the test body ends
    // before TearDown runs.
    void TearDown() override
    {
        DestroySingleObject(audio);
        SetManagerInContext(kAudioManager, m_Previous);
        m_Device.reset();
    }
    SoundHandle Open(int subSound, FMOD_MODE mode = FMOD_2D | FMOD_LOOP_OFF, uint32_t flags = 0,
                     const SoundClipInfo* clip = nullptr, bool forceNew = false)
    {
        // Both range fields are zero, so the bank is named without an explicit part of the file.
        // The defaults ask for a blocking, unshared, non-looping 2D sound.
        return GetSoundManager()->GetHandle(StreamedResource{bank, 0, 0}, subSound, mode, flags, clip, forceNew);
    }
    // Frames until every pending load ended.
    void UpdateUntilLoaded(const SoundHandle& handle)
    {
        // The wait looks at this one handle. A failed load ends it too, so a caller that needs a
        // loaded sound has to check for that itself. An ASSERT in a helper leaves just the helper,
        // not the calling test.
        ASSERT_TRUE(orvex::test::WaitUntil([&] {
            if (handle.GetLoadState() == SoundHandle::kLoaded || handle.GetLoadState() == SoundHandle::kFailed)
                return true;
            GetSoundManager()->Update();
            return false;
        }));
    }
    // Owned by the fixture: made in SetUp, destroyed in TearDown. A test that replaces it must
    // leave a live manager here.
    AudioManager* audio = nullptr;
    std::string bank;

private:
    std::unique_ptr<orvex::test::ManualAudioDevice> m_Device;
    Object* m_Previous = nullptr;
};

TEST_F(SoundManagerTest, SharedHandlesDisposeAtTheLastAndDestroyOnTheNextUpdate)
{
    SoundManager& sounds = *GetSoundManager();
    // Sharing needs the flag and an equal request: the same resource, sub-sound and mode yield one
    // instance with two references.
    SoundHandle first = Open(0, FMOD_2D | FMOD_LOOP_OFF, SoundHandleInstance::kShareable);
    SoundHandle second = Open(0, FMOD_2D | FMOD_LOOP_OFF, SoundHandleInstance::kShareable);
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(first.GetInstance(), second.GetInstance());
    EXPECT_EQ(1u, sounds.GetLoadedCount());
    SoundHandle other = Open(0, FMOD_3D | FMOD_LOOP_OFF, SoundHandleInstance::kShareable);
    EXPECT_NE(first.GetInstance(), other.GetInstance()) << "another mode is another sound";
    other.Release();
    first.Release();
    // The counts are unsigned, so a disposed count of 0 would wrap to a huge number and fail here
    // as well. Releasing the first handle adds nothing, since the second still refers to the
    // shared instance.
    EXPECT_EQ(0u, sounds.GetDisposedCount() - 1) << "only the other mode's sound was disposed";
    second.Release();
    EXPECT_EQ(2u, sounds.GetDisposedCount());
    EXPECT_EQ(0u, sounds.GetLoadedCount());
    sounds.Update();
    EXPECT_EQ(0u, sounds.GetDisposedCount());
}

TEST_F(SoundManagerTest, BankSubSoundsAndTheBadIndexFailTheLoad)
{
    SoundHandle tone = Open(1);
    ASSERT_EQ(SoundHandle::kLoaded, tone.GetLoadState());
    unsigned int length = 0;
    // The length tells the two tones apart: sub-sound 0 would report 4800 frames.
    tone.GetInstance()->GetSound()->getLength(&length, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(132300u, length);

    // The bank holds sub-sounds 0 and 1. With non-blocking loading the bad index can't be noticed
    // at the call, so the handle starts out valid.
    SoundHandle loading = Open(7, FMOD_2D | FMOD_NONBLOCKING);
    ASSERT_TRUE(loading.IsValid());
    orvex::test::WaitUntil([&] {
        if (loading.GetLoadState() != SoundHandle::kLoadingBank)
            return true;
        // The instance is polled directly instead of through the manager, because a manager update
        // would also remove the failed instance before its state could be read.
        loading.GetInstance()->UpdateLoadState();
        return false;
    });
    EXPECT_EQ(SoundHandle::kFailed, loading.GetLoadState()) << "a sub-sound the bank lacks never loads";
    // A failed sound gives an invalid channel, not one that waits for a load that has already
    // ended.
    SoundChannel none = loading.CreateChannel(false);
    EXPECT_FALSE(none.IsValid());
    GetSoundManager()->Update();
    EXPECT_FALSE(loading.IsValid()) << "the failed instance went in the next update";

    orvex::test::LogCapture log;
    EXPECT_FALSE(Open(7).IsValid()) << "blocking: failed at once";
    SoundHandle missing = GetSoundManager()->GetHandle(StreamedResource{bank + ".none", 0, 0}, 0, FMOD_2D, 0,
                                                       nullptr, false);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_TRUE(log.Contains("Error: Cannot create FMOD::Sound instance for resource " + bank + ".none, (File not found.)"))
        << log.AllText();
}

TEST_F(SoundManagerTest, RangesBeyond32BitsAreRefusedNotCut)
{
    orvex::test::LogCapture log;
    // Both ranges would look harmless if cut to 32 bits: the offset 2^32 would become 0, the start
    // of the bank, and the size 2^32 + 12 would become 12. Refusing them shows that the full
    // 64-bit values are checked.
    for (StreamedResource r : {StreamedResource{bank, 1ull << 32, 16}, StreamedResource{bank, 0, (1ull << 32) + 12}})
    {
        EXPECT_FALSE(GetSoundManager()->GetHandle(r, 0, FMOD_2D, 0, nullptr, false).IsValid());
    }
    EXPECT_EQ(2u, log.CountContaining("Error: Cannot create FMOD::Sound instance for resource " + bank));
    // A refused request must leave no instance behind, neither loaded nor still loading.
    EXPECT_EQ(0u, GetSoundManager()->GetLoadedCount() + GetSoundManager()->GetLoadingCount());
}

TEST_F(SoundManagerTest, LoopPointsOfCompressionFormatSevenSkipTheDecoderDelay)
{
    FakeClip clip;
    clip.compression = 7;
    clip.length = 2.0f;
    // The clip decides the loop, not the file: 2.0 s at 44100 Hz are 88200 frames, and the start
    // moves by 2112, so the end is 2112 + 88200 = 90312.
    SoundHandle tone = Open(1, FMOD_2D | FMOD_LOOP_NORMAL, 0, &clip);
    unsigned int start = 0, end = 0;
    tone.GetInstance()->GetSound()->getLoopPoints(&start, FMOD_TIMEUNIT_PCM, &end, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(2112u, start);
    EXPECT_EQ(90312u, end);
    // The same clip with another format starts its loop at frame 0, so the shift depends on the
    // compression format alone.
    clip.compression = 2;
    SoundHandle plain = Open(1, FMOD_3D | FMOD_LOOP_NORMAL, 0, &clip);
    plain.GetInstance()->GetSound()->getLoopPoints(&start, FMOD_TIMEUNIT_PCM, &end, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(0u, start);
}

// A non-blocking sound's channel buffers what is set while it loads and
// applies it in the fixed order when the kit channel is bound.
TEST_F(SoundManagerTest, PendingChannelsApplyTheirBufferInOrderWhenBound)
{
    SoundHandle sound = Open(0, FMOD_3D | FMOD_NONBLOCKING);
    SoundChannel channel = sound.CreateChannel(true);
    ASSERT_TRUE(channel.IsValid());
    // The sound is still loading, so the channel exists without a kit channel, and the setters
    // below can do no more than fill its buffer.
    EXPECT_EQ(nullptr, channel->GetFMODChannel());
    const FMOD_VECTOR position{1, 2, 3};
    channel->set3DAttributes(&position, nullptr);
    channel->setPan(-0.5f);
    channel->SetLoop(true);
    channel->setMute(true);
    channel->set3DPanLevel(1.5f);
    channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 777);
    // The high word starts at 9 to prove that getDelay writes it: the buffered delay is 0 and 777,
    // and an untouched output would still hold 9.
    uint32_t hi = 9, lo = 0;
    channel->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
    EXPECT_EQ(0u, hi);
    EXPECT_EQ(777u, lo);
    channel->volume = 0.5f;
    // Logging starts before the load can finish in an update, so the calls that bind the channel
    // are all recorded.
    Headless::SetCallLogging(audio->GetFMODSystem(), true);
    UpdateUntilLoaded(sound);
    // The helper returns as soon as the sound counts as loaded; one more update makes sure that
    // its waiting channel has been bound.
    GetSoundManager()->Update();
    ASSERT_NE(nullptr, channel->GetFMODChannel());
    std::vector<std::string> calls;
    // Keeps the calls on channels and drops getUserData, a plain lookup whose number and place are
    // not part of the order under test.
    for (const std::string& c : Headless::TakeCallLog(audio->GetFMODSystem()))
        if (c.rfind("Channel::", 0) == 0 && c != "Channel::getUserData")
            calls.push_back(c);
    // The order differs from the order of the setters above: pan was set after the position but is
    // applied before it. Unpausing or pausing comes last, when everything else is in place, so no
    // block is mixed with half of the settings.
    const std::vector<std::string> expected = {
        "Channel::setUserData", "Channel::setCallback",   "Channel::getFrequency", "Channel::setMute",
        "Channel::setMode",     "Channel::setDelay",      "Channel::setPan",       "Channel::set3DAttributes",
        "Channel::set3DPanLevel", "Channel::setVolume",   "Channel::setFrequency", "Channel::setPaused"};
    EXPECT_EQ(expected, calls);
    unsigned int klo = 0;
    // Reads the delay back from the kit itself, not from the channel's own copy.
    channel->GetFMODChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, nullptr, &klo);
    EXPECT_EQ(777u, klo);
    // Bound: the delay is still kept, the pan level clamped on the direct call.
    orvex::test::LogCapture log;
    EXPECT_EQ(FMOD_OK, channel->set3DPanLevel(1.5f));
    EXPECT_EQ(0u, log.Count()) << log.AllText();
    channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, 1, 2);
    channel->getDelay(FMOD_DELAYTYPE_DSPCLOCK_END, &hi, &lo);
    EXPECT_EQ(1u, hi);
    EXPECT_EQ(2u, lo);
}

TEST_F(SoundManagerTest, AChannelStoppedWhileItsSoundLoadsDisposesTheSound)
{
    SoundHandle sound = Open(0, FMOD_2D | FMOD_NONBLOCKING);
    // The raw pointer is used after the handle is released; that works because the instance
    // outlives its handles while the load runs and a channel is pending.
    SoundHandleInstance* instance = sound.GetInstance();
    SoundChannel channel = sound.CreateChannel(false);
    // There is no kit channel to stop yet, so the stop is just remembered and the channel stays
    // valid until the load has ended.
    channel->Stop();
    EXPECT_TRUE(channel->WasStoppedWhilePending());
    sound.Release();
    EXPECT_EQ(instance->GetPendingChannelCount(), 1u) << "nothing happens while loading";
    orvex::test::WaitUntil([&] {
        if (!channel.IsValid())
            return true;
        GetSoundManager()->Update();
        return false;
    });
    EXPECT_FALSE(channel.IsValid()) << "the stopped channel left without a kit channel";
    GetSoundManager()->Update();
    // With the sound handle released and the stopped channel gone, nothing holds the sound, and it
    // must have left all three lists.
    EXPECT_EQ(0u, GetSoundManager()->GetLoadedCount() + GetSoundManager()->GetLoadingCount() +
                      GetSoundManager()->GetDisposedCount());
    EXPECT_EQ(0u, GetSoundManager()->GetChannelCount());
}

TEST_F(SoundManagerTest, OneChannelPerSoundOpensSiblingsThatUnloadTogether)
{
    SoundHandle sound = Open(1, FMOD_2D | FMOD_CREATESTREAM, SoundHandleInstance::kOneChannelPerSound);
    SoundHandleInstance* first = sound.GetInstance();
    SoundChannel a = sound.CreateChannel(false);
    // The first channel occupies the first sound, so this call opens a second instance of the same
    // resource and points the handle at it.
    SoundChannel b = sound.CreateChannel(false);
    ASSERT_TRUE(a.IsValid() && b.IsValid());
    SoundHandleInstance* second = sound.GetInstance();
    EXPECT_NE(first, second) << "the caller's handle moved to the new sound";
    // The siblings form a ring. With two members, each one's next sibling is the other.
    EXPECT_EQ(second, first->GetNextSibling());
    EXPECT_EQ(first, second->GetNextSibling());
    // The caller's handle has moved on to the second sound, so a handle of its own is needed to
    // see the first one go when the second is unloaded.
    SoundHandle keepFirst(first);
    GetSoundManager()->DynamicUnload(second);
    EXPECT_FALSE(keepFirst.IsValid());
    EXPECT_FALSE(sound.IsValid());
    EXPECT_FALSE(a.IsValid() || b.IsValid()) << "their channels were stopped";
}

TEST_F(SoundManagerTest, AnInstanceDisposedWhileLoadingIsDestroyedOnceItsLoadEnds)
{
    SoundHandle sound = Open(1, FMOD_2D | FMOD_NONBLOCKING);
    SoundHandleInstance* instance = sound.GetInstance();
    ASSERT_NE(nullptr, instance);
    // Disposing takes effect for the handles at once, even though the load is still running and
    // the sound can't be released yet.
    instance->Dispose();
    EXPECT_FALSE(sound.IsValid());
    // Nothing refers to it any more; the manager polls it until the kit has
    // finished loading, then releases it.
    SoundManager& sounds = *GetSoundManager();
    orvex::test::WaitUntil([&] {
        // An instance may be counted as disposed or as loading during this time, so the wait ends
        // when both counts are zero.
        if (sounds.GetDisposedCount() + sounds.GetLoadingCount() == 0)
            return true;
        sounds.Update();
        return false;
    });
    sounds.FlushDisposedSounds();
    EXPECT_EQ(0u, sounds.GetDisposedCount() + sounds.GetLoadingCount() + sounds.GetLoadedCount());
}

// A stream that cannot seek yet: the position is kept and tried every frame.
TEST_F(SoundManagerTest, APCMPositionTheStreamRefusesIsRetriedEveryFrame)
{
    // These are static because the callbacks below are plain function pointers and can't capture
    // locals. They are set again at the start, since static values survive a repeated run of the
    // test.
    static int refusals = 0;
    static unsigned int seekedTo = 0;
    refusals = 2;
    seekedTo = 0;
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.numchannels = 1;
    info.defaultfrequency = 48000;
    info.format = FMOD_SOUND_FORMAT_PCMFLOAT;
    // The length is in bytes: 48000 mono float samples of 4 bytes, one second of silence. Position
    // 1234 lies well inside it.
    info.length = 48000 * 4;
    info.pcmreadcallback = [](FMOD_SOUND*, void* data, unsigned int bytes) -> FMOD_RESULT {
        std::memset(data, 0, bytes);
        return FMOD_OK;
    };
    info.pcmsetposcallback = [](FMOD_SOUND*, int, unsigned int position, FMOD_TIMEUNIT) -> FMOD_RESULT {
        if (refusals > 0)
        {
            --refusals;
            return FMOD_ERR_NOTREADY;
        }
        seekedTo = position;
        return FMOD_OK;
    };
    SoundHandle sound;
    ASSERT_EQ(FMOD_OK, GetSoundManager()->createSound("script", FMOD_OPENUSER | FMOD_CREATESTREAM | FMOD_2D, &info,
                                                      sound, 0, nullptr));
    SoundChannel channel = sound.CreateChannel(true);
    ASSERT_NE(nullptr, channel->GetFMODChannel());
    orvex::test::LogCapture log;
    // The first of the two refusals is used up here, yet the caller gets FMOD_OK, because the
    // position is kept for later.
    EXPECT_EQ(FMOD_OK, channel->SetPositionPCM(1234));
    EXPECT_EQ(0u, seekedTo);
    GetSoundManager()->Update();
    EXPECT_EQ(0u, seekedTo) << "refused a second time";
    // No refusals are left, so this attempt reaches the end of the callback and records 1234.
    GetSoundManager()->Update();
    EXPECT_EQ(1234u, seekedTo);
    GetSoundManager()->Update();
    EXPECT_EQ(0, refusals);
    // Refusals that are being retried must not be reported as errors, or a slow stream would fill
    // the log every frame.
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

// A source told of its channel's end.
struct EndRecorder final : AudioManagedSource
{
    // The source interface requires these two; the tests here only count ends.
    void ApplyScheduledStart(uint64_t) override {}
    void UpdatePauseState() override {}
    void OnChannelEnded(SoundChannelInstance*) override { ++ended; }
    int ended = 0;
};

TEST_F(SoundManagerTest, EndsComeFromTheKitInUpdateAndInStop)
{
    SoundHandle sound = Open(0);
    EndRecorder source;
    SoundChannel played = sound.CreateChannel(false);
    played->owner = &source;
    SoundChannel stopped = sound.CreateChannel(false);
    stopped->owner = &source;
    // Stop delivers the end before it returns: the handle is already invalid and the owner has
    // been told once.
    stopped->Stop();
    EXPECT_FALSE(stopped.IsValid());
    EXPECT_EQ(1, source.ended);
    Headless::MixBlocks(audio->GetFMODSystem(), 8, nullptr);  // 4800 frames play out
    bool playing = true;
    played->isPlaying(&playing);
    EXPECT_FALSE(playing);
    EXPECT_TRUE(played.IsValid()) << "ended in the mixer, delivered by the update";
    // The kit runs channel callbacks inside its own update, on the calling thread. That is why the
    // owner hears of the end here and not while the blocks were mixed.
    audio->GetFMODSystem()->update();
    EXPECT_FALSE(played.IsValid());
    EXPECT_EQ(2, source.ended);

    // An end for a channel whose user data is someone else's is ignored.
    FMOD::Channel* raw = nullptr;
    // Played straight through the kit, so the sound manager knows nothing of this channel.
    ASSERT_EQ(FMOD_OK, audio->GetFMODSystem()->playSound(FMOD_CHANNEL_FREE, sound.GetInstance()->GetSound(), true, &raw));
    int foreign = 5;
    raw->setUserData(&foreign);
    // The callback must recognize that the pointer isn't one of its channel instances. Taking the
    // address of an int for one would corrupt memory; instead it returns FMOD_OK and leaves the
    // user data as it was.
    EXPECT_EQ(FMOD_OK, SoundChannelInstance::FMODChannelCallback(raw, FMOD_CHANNEL_CALLBACKTYPE_END, nullptr, nullptr));
    void* still = nullptr;
    raw->getUserData(&still);
    EXPECT_EQ(&foreign, still);
    raw->stop();
}

TEST_F(SoundManagerTest, DisposedSoundsRefuseToPlay)
{
    SoundHandle sound = Open(0);
    SoundHandleInstance* instance = sound.GetInstance();
    // A second handle made from the raw instance. Disposing the instance has to invalidate both,
    // although neither was released.
    SoundHandle again(instance);
    orvex::test::LogCapture log;
    instance->Dispose();
    EXPECT_FALSE(sound.IsValid() || again.IsValid());
    GetSoundManager()->Update();
}

TEST(SoundGuardsDeathTest, OtherThreadsMayNotTouchSounds)
{
    // The threadsafe style runs the test binary again for the child process instead of only
    // forking, which matters because threads may already be running here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread worker([] { SoundHandle().CreateChannel(false); });
            worker.join();
        },
        "may only be called from main thread!");
}

TEST(SoundGuards, TheWatchdogFiresAfterFifteenSecondsOfTheEngineClock)
{
    static std::string reported;
    reported.clear();
    SoundLoopWatchdog::SetStuckHandler([](const char* message) { reported = message; });
    // The clock is set before the watchdog is made, so its time starts at 10.0. The first check
    // comes at 24.9, after 14.9 seconds, and stays quiet; the second comes after 15.1 seconds and
    // reports.
    SetManualTimeSinceStartupForTests(10.0);
    SoundLoopWatchdog watchdog("Runtime/Audio/sound/SoundManager.cpp", 99);
    AdvanceManualTimeSinceStartupForTests(14.9);
    watchdog.Check();
    EXPECT_EQ("", reported);
    AdvanceManualTimeSinceStartupForTests(0.2);
    watchdog.Check();
    EXPECT_EQ("Stuck in loop at Runtime/Audio/sound/SoundManager.cpp line 99", reported);
    // The clock and the handler are process-wide; left in place they would affect the tests that
    // follow.
    ClearManualTimeSinceStartupForTests();
    SoundLoopWatchdog::SetStuckHandler(nullptr);
}

// ---- effect wrappers

struct EffectProbe
{
    // What the process callback below sees and returns. It is a plain function pointer without
    // captures, so the values are static, and a test that changes them has to reset them.
    static int processed;
    static int32_t result;
    static std::vector<uint64_t> ticks;
};
int EffectProbe::processed = 0;
int32_t EffectProbe::result = 0;
std::vector<uint64_t> EffectProbe::ticks;

AudioEffectDefinition ProbeDefinition(const char* name, bool sideChain)
{
    AudioEffectDefinition d{};
    d.structSize = sizeof d;
    d.parameterSize = sizeof(AudioEffectParameterDefinition);
    std::strncpy(d.name, name, sizeof d.name);  // may fill all 32 bytes
    d.flags = sideChain ? 1 : 0;
    // Passes the input through and records the tick of the block. A result other than 0 stands for
    // failure.
    d.process = [](AudioEffectState* state, float* in, float* out, uint32_t length, int32_t inch, int32_t) -> int32_t {
        ++EffectProbe::processed;
        EffectProbe::ticks.push_back(state->currentTick);
        std::memcpy(out, in, sizeof(float) * length * static_cast<size_t>(inch));
        return EffectProbe::result;
    };
    return d;
}

TEST_F(SoundManagerTest, EffectReadsFollowTheClockAndClearTheSideChain)
{
    AudioEffectDefinition definition = ProbeDefinition("Probe", true);
    AudioEffectHolder holder(definition, true);
    std::vector<float> sideChain(512 * 2, 1.0f);
    DSP* dsp = holder.CreateDSP(audio->GetFMODSystem(), nullptr, sideChain.data());
    ASSERT_NE(nullptr, dsp);
    // One DSP made from the holder brings the wrapper's reference count to two.
    EXPECT_EQ(2, holder.GetWrapper()->GetReferenceCount());
    FMOD_DSP_DESCRIPTION& kit = holder.GetWrapper()->GetDescription();
    // A hand-made state lets the test call the kit's read callback itself, so it decides the tick
    // of each block and no mixing is involved.
    FMOD_DSP_STATE state{dsp, nullptr, 0};
    std::vector<float> in(512 * 2, 0.5f), out(512 * 2, 0.0f);
    AudioDSPClockRecord& clock = GetAudioDSPClockRecord();
    // The clock record is shared by the whole process, so its tick is put back at the end.
    const uint64_t savedTick = clock.tick.load();
    struct Read
    {
        uint64_t tick;
        bool zeroedBefore;  // the buffer read as zero inside process
        bool zeroedAfter;
    };
    // 1000 then 1512: the second block continues the first, cleared after.
    // Then 3000: a gap, cleared before.
    clock.tick = 1000;
    // Blocks are 512 frames long: 1000 + 512 = 1512, so the next block follows without a gap.
    // After that 1512 + 512 = 2024 would be expected, and 3000 is a jump.
    kit.read(&state, in.data(), out.data(), 512, 2, 2);
    // Filled again with ones before each block, so a zero found afterwards was written during that
    // read.
    std::fill(sideChain.begin(), sideChain.end(), 1.0f);
    clock.tick = 1512;
    kit.read(&state, in.data(), out.data(), 512, 2, 2);
    EXPECT_EQ(0.0f, sideChain[0]) << "continuous: cleared after processing";
    std::fill(sideChain.begin(), sideChain.end(), 1.0f);
    clock.tick = 3000;
    kit.read(&state, in.data(), out.data(), 512, 2, 2);
    EXPECT_EQ(0.0f, sideChain[0]) << "a gap: cleared before";
    EXPECT_EQ((std::vector<uint64_t>{1000, 1512, 3000}), EffectProbe::ticks);
    // A failing plug-in must not pass for a working one: its nonzero result becomes an FMOD error.
    EffectProbe::result = 1;
    EXPECT_EQ(FMOD_ERR_UNSUPPORTED, kit.read(&state, in.data(), out.data(), 512, 2, 2));
    EffectProbe::result = 0;
    EffectProbe::ticks.clear();
    clock.tick = savedTick;
}

TEST_F(SoundManagerTest, AWithdrawnPluginDefinitionReleasesItsInstances)
{
    // The first name is exactly 32 characters long and fills the array without a terminator, so
    // reading the name has to stop at the array's size. Definitions and list are static because
    // the registered callback hands out pointers to them.
    static AudioEffectDefinition offered[2] = {ProbeDefinition("Offered effect with a full name!", false),
                                               ProbeDefinition("Second", false)};
    static AudioEffectDefinition* list[2] = {&offered[0], &offered[1]};
    static int released = 0;
    released = 0;
    offered[1].release = [](AudioEffectState*) -> int32_t {
        ++released;
        return 0;
    };
    // How many definitions the plug-in offers. Lowering it later withdraws the second one without
    // touching the registration.
    static int32_t count = 2;
    const int before = GetRenderingPluginCount();
    RenderingPluginRecord record;
    record.getAudioEffectDefinitions = [](AudioEffectDefinition*** definitions) -> int32_t {
        *definitions = list;
        return count;
    };
    RenderingPluginRegistry::Add(nullptr, record);
    int n = 0;
    AudioEffectHolder** holders = GetAudioEffectDefinitions(n);
    ASSERT_EQ(2, n);
    EXPECT_EQ(holders, GetAudioEffectDefinitions(n)) << "offered again: the same holders";
    EXPECT_EQ(2, n);
    // Looks the effect up by name, so the test doesn't depend on the order of the holders.
    AudioEffectHolder* second = holders[0]->GetName() == "Second" ? holders[0] : holders[1];
    // The release callback belongs to effect instances, so one must exist for the count to show
    // anything.
    DSP* dsp = second->CreateDSP(audio->GetFMODSystem(), nullptr, nullptr);
    ASSERT_NE(nullptr, dsp);
    count = 1;
    holders = GetAudioEffectDefinitions(n);
    ASSERT_EQ(1, n);
    EXPECT_EQ("Offered effect with a full name!", holders[0]->GetName()) << "all 32 bytes, unterminated";
    EXPECT_EQ(1, released) << "its instance was released with its holder";
    // Removes the record added here but keeps the ones that were registered earlier. The next
    // query then finds no definitions and drops the remaining holder.
    RenderingPluginRegistry::TruncateForTests(before);
    count = 2;
    GetAudioEffectDefinitions(n);
    EXPECT_EQ(0, n);
}
}
