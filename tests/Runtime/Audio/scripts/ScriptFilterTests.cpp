// Script components whose "OnAudioFilterRead" filters or makes a source's
// sound: on the kit's manual output, where the reads run on the main thread
// as the test mixes, and on its real-time output, where they run on the
// kit's mixer thread.
#include "tests/Runtime/Mono/components/ComponentFixture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FMOD/SoundData.h"
#include "Platform/FMOD/fmod_headless.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/ScriptBufferPool.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Threads/Thread.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace component_tests
{
namespace
{
// Registers the audio classes while the program's statics are initialised, ahead of the fixture's
// calls to Object::Produce. The comma expression only gives the variable a value.
const bool g_AudioRegistered = (RegisterAudioClasses(), true);

// Points at element 0 of the array passed as the first argument, so what a script writes through
// it lands in the lent array itself.
float* Samples(const ScriptingArguments& arguments)
{
    auto array = reinterpret_cast<ScriptingArrayPtr>(arguments.GetObject(0));
    return static_cast<float*>(ScriptingArrayElementAddress(array, 0, sizeof(float)));
}
// Counts floats over all channels, not frames: 1024 stereo frames give 2048.
uint32_t Length(const ScriptingArguments& arguments)
{
    return ScriptingArrayLength(reinterpret_cast<ScriptingArrayPtr>(arguments.GetObject(0)));
}

// What the scripts saw: written by the reading thread, read after the mix.
struct Seen
{
    // FilterScript raises this last, after the other fields are stored, so a thread that sees the
    // new count also sees that block's length, channels and array.
    std::atomic<int> reads{0};
    std::atomic<uint32_t> length{0};
    std::atomic<int> channels{0};
    // Kept to compare which array was lent, not to read samples from it.
    std::atomic<ScriptingObjectPtr> array{nullptr};
    // Only ever set to true, so one read off the main thread is enough to leave it set.
    std::atomic<bool> offMainThread{false};
};

// The kit on a manual output, a clip of 4800 frames of 0.5 (loaded in the
// background), and a speaker: a game object with a source.
class ScriptFilterTest : public ScriptComponentTest
{
protected:
    // The audio manager is started before the clip and the source are made. The clip's fields
    // describe the bank just written: one channel at 48000 Hz, starting at offset 0.
    void SetUp() override
    {
        ScriptComponentTest::SetUp();
        StartAudio(FMOD::Headless::DeviceConfig{});
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the path, so two tests of this fixture don't write or remove
        // each other's bank.
        m_Bank = ::testing::TempDir() + "script-filter-" + test->name() + ".bank";
        ASSERT_TRUE(orvex::test::WriteToneBank(m_Bank, {orvex::test::ConstantTone(4800, 0.5f)}, 48000));
        clip = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->m_Resource = StreamedResource{m_Bank, 0, 0};
        // With no preload and a background load, the clip is not ready when Play is called;
        // PlayClip has to wait for its channel.
        clip->m_PreloadAudioData = false;
        clip->m_LoadInBackground = true;
        clip->m_Frequency = 48000;
        clip->m_Channels = 1;
        speaker = &orvex::test::MakeGameObject("speaker");
        source = static_cast<AudioSource*>(AddComponent(*speaker, AudioSource::kClassID));
        ASSERT_NE(nullptr, source);
    }
    // Takes things down in the reverse of their use: the scene with its sources and scripts, then
    // the clip, then the manager, and only then the bank file. The manager and device
    // configuration found by the first StartAudio are put back before the base class tears down.
    void TearDown() override
    {
        ClearScene();
        // Null when SetUp stopped at the bank's assertion, before the clip was made.
        if (clip != nullptr)
            DestroySingleObject(clip);
        DestroySingleObject(audio);
        SetManagerInContext(kAudioManager, m_Previous);
        FMOD::Headless::SetDeviceConfig(m_PreviousDevice);
        std::remove(m_Bank.c_str());
        ScriptComponentTest::TearDown();
    }
    // A new audio manager on the device (the manual output unless asked).
    void StartAudio(FMOD::Headless::DeviceConfig device, bool manual = true)
    {
        // A manager made by an earlier call is destroyed here. The context's manager and the
        // device configuration are saved on the first call only, so a second call can't overwrite
        // them with the fixture's own.
        if (audio != nullptr)
            DestroySingleObject(audio);
        else
        {
            m_Previous = GetManagerFromContext(kAudioManager);
            m_PreviousDevice = FMOD::Headless::GetDeviceConfig();
        }
        // The argument wins over whatever the caller put in device.manual. The configuration is
        // set before the manager is made and loaded.
        device.manual = manual;
        FMOD::Headless::SetDeviceConfig(device);
        audio = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kAudioManager, audio);
        audio->OnAfterLoad(0);
    }
    // One frame of audio: the module's update, then blocks mixed.
    std::vector<float> Mix(int blocks)
    {
        // The update runs even for 0 blocks, which is how PlayClip moves loading along without
        // mixing sound. The result is interleaved stereo, so at 1024 frames a block Mix(1) gives
        // 2048 floats and frame 100 starts at index 200.
        GetIAudio()->Update();
        std::vector<float> out;
        FMOD::Headless::MixBlocks(audio->GetFMODSystem(), blocks, &out);
        return out;
    }
    // Plays the clip and mixes blocks once its channel is bound.
    std::vector<float> PlayClip(int blocks)
    {
        source->SetAudioClip(clip);
        source->Play();
        // Each failed try runs one module update through Mix(0), which keeps nothing, so the
        // returned samples come only from blocks mixed after the channel is bound.
        orvex::test::WaitUntil([&] {
            if (source->GetChannel()->GetFMODChannel() != nullptr)
                return true;
            Mix(0);
            return false;
        });
        // A wait that ran out is recorded as a failure here, but the blocks are still mixed and
        // returned, so callers can index the result.
        EXPECT_NE(nullptr, source->GetChannel()->GetFMODChannel());
        return Mix(blocks);
    }
    // A script whose "OnAudioFilterRead" records what it is lent into seen,
    // then runs body on the samples (null: leaves them).
    static ScriptingClassPtr FilterScript(const std::string& name, Seen& seen,
                                          std::function<void(float*, uint32_t, int)> body)
    {
        // Seen is captured by reference and has to outlive every call of the script; body is
        // copied into it. The last list gives the method's parameter types, a float array and an
        // int, which the lambda reads as arguments 0 and 1.
        return Script(name, {MethodSpec{"OnAudioFilterRead",
                                        [&seen, body](MonoBehaviour*, const ScriptingArguments& arguments) {
                                            seen.length = Length(arguments);
                                            seen.channels = arguments.GetInt(1);
                                            seen.array = arguments.GetObject(0);
                                            if (!Thread::CurrentThreadIsMainThread())
                                                seen.offMainThread = true;
                                            if (body)
                                                body(Samples(arguments), Length(arguments), arguments.GetInt(1));
                                            ++seen.reads;
                                            return nullptr;
                                        },
                                        {mrt::ArrayClassOf(&mrt::kSingleClass), &mrt::kInt32Class}}});
    }
    // Length already covers all channels, so the loop needs no channel count and the third
    // parameter is ignored.
    static std::function<void(float*, uint32_t, int)> Scale(float factor)
    {
        return [factor](float* samples, uint32_t length, int) {
            for (uint32_t i = 0; i < length; ++i)
                samples[i] *= factor;
        };
    }

    // Owned by the fixture and replaced by each StartAudio, so a pointer taken from it, such as
    // its buffer pool, doesn't outlive that call.
    AudioManager* audio = nullptr;
    AudioClip* clip = nullptr;
    // The speaker and its source belong to the scene: after ClearScene both pointers are stale
    // until they are assigned again, as the mixer thread test does.
    GameObject* speaker = nullptr;
    AudioSource* source = nullptr;

private:
    // The manager that was in the context before the fixture's; it is put back and not destroyed.
    Object* m_Previous = nullptr;
    FMOD::Headless::DeviceConfig m_PreviousDevice;
    std::string m_Bank;
};

// Plays the clip once without a script to show it is heard at 0.5, then with one that halves it,
// so 0.5 * 0.5 = 0.25 can only come from the script.
TEST_F(ScriptFilterTest, AScriptFilterIsLentEachBlockInPlaceAndItsResultIsHeard)
{
    const std::vector<float> plain = PlayClip(2);
    ASSERT_FLOAT_EQ(0.5f, plain[2 * 100]);
    source->Stop();

    Seen seen;
    MonoBehaviour& script = AddScript(*speaker, FilterScript("HalfVolume", seen, Scale(0.5f)));
    FMOD::DSP* dsp = script.GetAudioFilterDSP();
    ASSERT_NE(nullptr, dsp) << "made when the component was enabled";
    // Starts as the opposite of what is expected, so a getBypass that wrote nothing would fail the
    // check.
    bool bypassed = true;
    ASSERT_EQ(FMOD::FMOD_OK, dsp->getBypass(&bypassed));
    EXPECT_FALSE(bypassed);

    const std::vector<float> heard = PlayClip(3);
    EXPECT_FLOAT_EQ(0.25f, heard[2 * 100]);
    // Frame 3000, right channel: in the third block, which holds frames 2048 to 3071, and still
    // inside the clip's 4800. Together with the sample above it covers both channels and a later
    // block.
    EXPECT_FLOAT_EQ(0.25f, heard[2 * 3000 + 1]);
    // A 1024-frame stereo block is 2048 floats with 2 channels, in the
    // pool's own array: a block of the usual size makes no managed object.
    EXPECT_EQ(2048u, seen.length.load());
    EXPECT_EQ(2, seen.channels.load());
    const ScriptingObjectPtr first = seen.array.load();
    // The count is kept per thread. It covers the script's reads because the manual output runs
    // them on this thread, inside Mix.
    const uint64_t before = mrt::GetThreadAllocationCount();
    Mix(2);
    EXPECT_EQ(before, mrt::GetThreadAllocationCount());
    EXPECT_EQ(first, seen.array.load());
    EXPECT_EQ(2048, audio->GetScriptBufferPool().GetFilterBufferLength());
    source->Stop();

    // A source disabled and enabled again (its clean-up released the unit)
    // still hears the enabled script.
    source->SetEnabled(false);
    source->SetEnabled(true);
    EXPECT_FLOAT_EQ(0.25f, PlayClip(1)[2 * 100]);
}

// The script spoils the first sample and then throws on every block, so the test can tell a
// dropped result from one that was copied out half done.
TEST_F(ScriptFilterTest, AThrowingOrDisabledScriptPassesTheSoundUnchanged)
{
    Seen seen;
    MonoBehaviour& script = AddScript(
        *speaker, Script("Thrower", {MethodSpec{"OnAudioFilterRead",
                                                [&seen](MonoBehaviour*, const ScriptingArguments& arguments)
                                                    -> ScriptingObjectPtr {
                                                    Samples(arguments)[0] = 9.0f;
                                                    ++seen.reads;
                                                    ThrowManagedException("System", "InvalidOperationException", "%s",
                                                                          "no filtering today");
                                                },
                                                {mrt::ArrayClassOf(&mrt::kSingleClass), &mrt::kInt32Class}}}));
    orvex::test::LogCapture log;
    // Four blocks are 4096 frames, so frame 3000 below is in the third of them, after earlier
    // throws.
    const std::vector<float> heard = PlayClip(4);
    EXPECT_FLOAT_EQ(0.5f, heard[2 * 100]) << "what the script wrote before it threw is dropped";
    EXPECT_FLOAT_EQ(0.5f, heard[2 * 3000]);
    const auto thrown = log.LogEntriesContaining("no filtering today");
    // Compares the log with the script's own count, so the test doesn't depend on exactly how many
    // blocks were mixed; the next line sets the floor at one entry for each of the four.
    EXPECT_EQ(static_cast<size_t>(seen.reads.load()), thrown.size()) << "logged on every block";
    EXPECT_GE(thrown.size(), 4u);
    for (const auto& entry : thrown)
        EXPECT_EQ(script.GetInstanceID(), entry.instanceID);

    // Disabled: bypassed in place and never called; a block that reaches
    // the read meanwhile passes unchanged.
    script.SetEnabled(false);
    FMOD::DSP* dsp = script.GetAudioFilterDSP();
    ASSERT_NE(nullptr, dsp);
    bool bypassed = false;
    dsp->getBypass(&bypassed);
    EXPECT_TRUE(bypassed);
    const int reads = seen.reads.load();
    Mix(2);
    // Calls the read directly with the script's unit, because a bypassed unit isn't reached
    // through the mix. The block is 1024 frames of 2 channels, hence 2048 floats.
    FMOD::FMOD_DSP_STATE state{dsp, nullptr, 0};
    std::vector<float> in(2048, 0.5f), out(2048, 0.5f);
    EXPECT_EQ(FMOD::FMOD_OK, AudioCustomFilter::ReadCallback(&state, in.data(), out.data(), 1024, 2, 2));
    EXPECT_EQ(reads, seen.reads.load());
    EXPECT_EQ(std::vector<float>(2048, 0.5f), out);
    // The count taken while disabled must grow with one mixed block, which shows that the bypass
    // is lifted again.
    script.SetEnabled(true);
    Mix(1);
    EXPECT_GT(seen.reads.load(), reads) << "enabled again";
}

TEST_F(ScriptFilterTest, ABlockOfAnotherSizeGetsANewArrayAndThePoolKeepsItsOwnAcrossARestart)
{
    Seen seen;
    MonoBehaviour& script = AddScript(*speaker, FilterScript("Counter", seen, nullptr));
    FMOD::DSP* dsp = script.GetAudioFilterDSP();
    ASSERT_NE(nullptr, dsp);
    FMOD::FMOD_DSP_STATE state{dsp, nullptr, 0};
    // Room for the largest block used below, 2048 frames of 2 channels.
    std::vector<float> in(4096, 0.25f), out(4096, 0.0f);
    // A first block of the usual size shows which array is the pool's own, for comparing with the
    // later ones.
    AudioCustomFilter::ReadCallback(&state, in.data(), out.data(), 1024, 2, 2);
    const ScriptingObjectPtr own = seen.array.load();
    struct Block
    {
        unsigned int frames;
        int channels;
        // Frames times channels: 512 x 2 and 1024 x 1 both give 1024.
        uint32_t expectedLength;
        bool poolArray;
    };
    // The usual size comes last on purpose: getting the pool's own array back there shows that the
    // three other sizes did not replace it.
    for (const Block& b : {Block{512, 2, 1024, false}, Block{1024, 1, 1024, false}, Block{2048, 2, 4096, false},
                           Block{1024, 2, 2048, true}})
    {
        AudioCustomFilter::ReadCallback(&state, in.data(), out.data(), b.frames, b.channels, 2);
        EXPECT_EQ(b.expectedLength, seen.length.load()) << b.frames << "x" << b.channels;
        EXPECT_EQ(b.channels, seen.channels.load());
        EXPECT_EQ(b.poolArray, seen.array.load() == own) << b.frames << "x" << b.channels;
        // The script has no body, so the input's 0.25 must come back. Looking at the last float of
        // the block shows that its whole length was copied.
        EXPECT_EQ(0.25f, out[b.expectedLength - 1]) << "the script's array back out";
    }

    // Restarted with blocks of 512 frames: every block now gets a new array;
    // the pool keeps its 2048 floats. The enabled filter's unit is made again
    // unbypassed, a disabled one's bypassed.
    Seen other;
    MonoBehaviour& disabled = AddScript(*speaker, FilterScript("Disabled", other, nullptr));
    // Disabled before the restart, so its unit has to be made again from the component's state and
    // not from an enable call.
    disabled.SetEnabled(false);
    // The new settings take effect with the OnAfterLoad that follows; the block length is read
    // back to be sure before anything depends on it.
    audio->SetSettings(audio->GetSpeakerMode(), 48000, 512, 512, 32);
    audio->OnAfterLoad(0);
    unsigned int blockLength = 0;
    audio->GetFMODSystem()->getDSPBufferSize(&blockLength, nullptr);
    ASSERT_EQ(512u, blockLength);
    EXPECT_EQ(2048, audio->GetScriptBufferPool().GetFilterBufferLength());
    ASSERT_NE(nullptr, script.GetAudioFilterDSP());
    ASSERT_NE(nullptr, disabled.GetAudioFilterDSP());
    // One variable serves both checks: true before the unit expected to be unbypassed, then false,
    // left by that check, before the one expected to be bypassed.
    bool bypassed = true;
    script.GetAudioFilterDSP()->getBypass(&bypassed);
    EXPECT_FALSE(bypassed);
    disabled.GetAudioFilterDSP()->getBypass(&bypassed);
    EXPECT_TRUE(bypassed);
    PlayClip(2);
    // 512 frames of 2 channels, which no longer matches the pool's 2048 floats, so the array lent
    // is not the pool's.
    EXPECT_EQ(1024u, seen.length.load());
    EXPECT_NE(own, seen.array.load());
    EXPECT_EQ(0, other.reads.load());
}

TEST_F(ScriptFilterTest, TheClipPoolLendsItsOwnArrayOrANewOneStartingWithIt)
{
    ScriptBufferPool& pool = audio->GetScriptBufferPool();
    // Held to the end of the test, since the pool's clip array is both asked for and written to
    // under this lock.
    MutexLock held(pool.GetClipMutex());
    ScriptingArrayPtr own = pool.GetClipBuffer(ScriptBufferPool::kClipBufferLength);
    ASSERT_NE(nullptr, own);
    ASSERT_EQ(4096u, ScriptingArrayLength(own));
    EXPECT_EQ(own, pool.GetClipBuffer(4096));
    auto* values = static_cast<float*>(ScriptingArrayElementAddress(own, 0, sizeof(float)));
    // Counts from 1, so no copied value is 0 and the zeros after the pool's 4096 can't be mistaken
    // for copied ones.
    for (int i = 0; i < 4096; ++i)
        values[i] = static_cast<float>(i + 1);
    // The longer array holds 1 to 4096 followed by 4096 zeros; the shorter one holds just 1 to
    // 1024. Neither is the pool's own.
    for (int n : {8192, 1024})
    {
        ScriptingArrayPtr lent = pool.GetClipBuffer(n);
        ASSERT_NE(nullptr, lent);
        EXPECT_NE(own, lent);
        ASSERT_EQ(static_cast<uint32_t>(n), ScriptingArrayLength(lent));
        const auto* got = static_cast<const float*>(ScriptingArrayElementAddress(lent, 0, sizeof(float)));
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(i < 4096 ? static_cast<float>(i + 1) : 0.0f, got[i]) << n << " at " << i;
    }
    // A negative length gives null, not an array.
    EXPECT_EQ(nullptr, pool.GetClipBuffer(-1));
}

TEST_F(ScriptFilterTest, WithoutAClipTheFirstScriptFilterIsTheSound)
{
    Seen seen;
    // Adds to the samples instead of setting them, so hearing exactly 0.2 also proves that the
    // block it was handed was silent.
    MonoBehaviour& script = AddScript(*speaker, FilterScript("Generator", seen, [](float* samples, uint32_t length, int) {
                                          for (uint32_t i = 0; i < length; ++i)
                                              samples[i] += 0.2f;
                                      }));
    source->Play();
    ASSERT_TRUE(source->IsPlaying());
    // The source has no clip; what it plays is the script's own unit.
    EXPECT_EQ(script.GetAudioFilterDSP(), source->GetPlayingDSP());
    const std::vector<float> heard = Mix(2);
    EXPECT_FLOAT_EQ(0.2f, heard[0]) << "made from silence";
    EXPECT_FLOAT_EQ(0.2f, heard.back());
    EXPECT_EQ(2048u, seen.length.load());
    source->Stop();
    EXPECT_FALSE(source->IsPlaying());
    EXPECT_EQ(nullptr, source->GetPlayingDSP());
    // One block of 1024 stereo frames, all zero: once stopped, the source no longer runs the
    // script's unit.
    EXPECT_EQ(std::vector<float>(2048, 0.0f), Mix(1));

    // The listener on the same object takes the script filter once the
    // source no longer plays it; then the source may not, and says so.
    auto* ears = static_cast<AudioListener*>(AddComponent(*speaker, AudioListener::kClassID));
    ASSERT_NE(nullptr, ears);
    orvex::test::LogCapture log;
    source->Play();
    EXPECT_FALSE(source->IsPlaying());
    const auto conflict = log.LogEntriesContaining("GameObject has both an AudioSource and an AudioListener attached.");
    ASSERT_EQ(1u, conflict.size()) << log.AllText();
    EXPECT_EQ(source->GetInstanceID(), conflict[0].instanceID);
    EXPECT_NE(std::string::npos, conflict[0].message.find("it was attached to the AudioListener first"));
    // It still filters every source through the listener's group.
    EXPECT_FLOAT_EQ(0.2f, Mix(1)[0]);
}

// The order decides who gets the script's unit: the source plays it first, then the low-pass and
// the listener are added. The listener must report the conflict and leave that unit alone, but
// still take the low-pass.
TEST_F(ScriptFilterTest, AListenerSkipsAScriptFilterItsSourcePlaysButTakesTheBuiltInFilters)
{
    Seen seen;
    AddScript(*speaker, FilterScript("Generator", seen, nullptr));
    source->Play();
    ASSERT_TRUE(source->IsPlaying());
    auto* lowPass = static_cast<AudioLowPassFilter*>(AddComponent(*speaker, AudioLowPassFilter::kClassID));
    ASSERT_NE(nullptr, lowPass);
    // Capturing starts after Play, so the entries found come from adding the listener.
    orvex::test::LogCapture log;
    auto* ears = static_cast<AudioListener*>(AddComponent(*speaker, AudioListener::kClassID));
    ASSERT_NE(nullptr, ears);
    // Once as it is enabled, once as the added component is announced.
    const auto conflict = log.LogEntriesContaining("GameObject has both an AudioSource and an AudioListener attached.");
    // Asks for at least one entry, not an exact number, as the message can be logged at both of
    // those moments. Each must name the listener, the one that was turned away.
    ASSERT_FALSE(conflict.empty()) << log.AllText();
    for (const auto& entry : conflict)
        EXPECT_EQ(ears->GetInstanceID(), entry.instanceID);
    EXPECT_TRUE(source->IsPlaying());
    // Null until getOutput fills it in; a unit connected to nothing would leave the last check
    // without an output.
    FMOD::DSP* output = nullptr;
    ASSERT_NE(nullptr, lowPass->GetExistingDSP());
    EXPECT_EQ(FMOD::FMOD_OK, lowPass->GetExistingDSP()->getOutput(0, &output, nullptr));
    EXPECT_NE(nullptr, output) << "the low-pass is in the listener's chain";
}

TEST_F(ScriptFilterTest, WithAudioDisabledNoUnitIsMadeAndTheScriptIsNeverCalled)
{
    StartAudio(FMOD::Headless::DeviceConfig{});
    // Set before the script is added, because enabling the component is what would otherwise make
    // its unit.
    audio->SetDisableAudio(true);
    Seen seen;
    MonoBehaviour& script = AddScript(*speaker, FilterScript("Silent", seen, Scale(0.0f)));
    EXPECT_EQ(nullptr, script.GetAudioFilterDSP());
    // Asking outright for a unit to be created gives null as well.
    EXPECT_EQ(nullptr, script.GetOrCreateAudioFilterDSP());
    source->Play();
    EXPECT_EQ(0, seen.reads.load());
    audio->SetDisableAudio(false);
}

// On the real-time output the reads run on the kit's mixer thread, attached
// for each call, while the main thread makes garbage and collects; a script
// that allocates every block and throws now and then still filters the
// sound, which the output's file holds.
TEST_F(ScriptFilterTest, TheMixerThreadRunsTheScriptWhileTheMainThreadCollects)
{
    // SetUp's speaker and source go before StartAudio destroys the manager they were made under;
    // both are made again below on the real-time output.
    ClearScene();
    const std::string wav = ::testing::TempDir() + "script-filter-mixer-thread.wav";
    FMOD::Headless::DeviceConfig device;
    device.wavPath = wav;
    StartAudio(device, false);
    speaker = &orvex::test::MakeGameObject("live speaker");
    source = static_cast<AudioSource*>(AddComponent(*speaker, AudioSource::kClassID));
    ASSERT_NE(nullptr, source);
    Seen seen;
    // Shared between the two threads: the script counts on the mixer thread while the loop below
    // polls.
    std::atomic<int> blocks{0};
    AddScript(*speaker, Script("Allocating", {MethodSpec{"OnAudioFilterRead",
                                                         [&](MonoBehaviour*, const ScriptingArguments& arguments) {
                                                             // Counts from 1, so the first block to throw is the
                                                             // seventh. Among 24 blocks those are 7, 14 and 21.
                                                             const int block = ++blocks;
                                                             if (!Thread::CurrentThreadIsMainThread())
                                                                 seen.offMainThread = true;
                                                             // Makes garbage on the mixer thread in every block,
                                                             // so allocation there overlaps with the collections
                                                             // on the main thread.
                                                             mrt::ArrayNew(&mrt::kSingleClass, 512);
                                                             if (block % 7 == 0)
                                                                 ThrowManagedException("System", "InvalidOperationException",
                                                                                       "%s", "every seventh block");
                                                             float* samples = Samples(arguments);
                                                             for (uint32_t i = 0; i < Length(arguments); ++i)
                                                                 samples[i] = 0.125f;
                                                             return nullptr;
                                                         },
                                                         {mrt::ArrayClassOf(&mrt::kSingleClass), &mrt::kInt32Class}}}));
    source->Play();
    ASSERT_TRUE(source->IsPlaying());
    // A limit on the wait: if the mixer thread stops calling the script, the loop ends and the
    // assertion after it fails, where it would otherwise hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (blocks.load() < 24 && std::chrono::steady_clock::now() < deadline)
    {
        // Fresh garbage before every collection, so each Collect has something to free while the
        // mixer thread may be inside the script.
        for (int i = 0; i < 100; ++i)
            mrt::ArrayNew(&mrt::kSingleClass, 256);
        mrt::Collect();
        GetIAudio()->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(blocks.load(), 24);
    source->Stop();
    EXPECT_TRUE(seen.offMainThread.load());
    // The script captures this test's locals by reference, so it is removed here while they still
    // exist, and before StartAudio replaces the manager.
    ClearScene();
    StartAudio(FMOD::Headless::DeviceConfig{});  // closes the real-time output and completes its file

    FILE* f = std::fopen(wav.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    // Reads at most 8 MiB, then shrinks the buffer to what was read, so the decoder sees only
    // bytes of the file.
    std::vector<uint8_t> bytes(8 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    std::remove(wav.c_str());
    FMOD::data::DecodedSound mixed;
    ASSERT_EQ(FMOD::data::Result::kOk, FMOD::data::DecodeWav(bytes.data(), bytes.size(), mixed));
    // Every sample is the script's or, in a block that threw, the silence it
    // was handed.
    size_t filtered = 0;
    for (float v : mixed.samples)
    {
        // Nothing in between is allowed: a block that was half written, or mixed with another,
        // would show up as some third value.
        ASSERT_TRUE(v == 0.0f || std::fabs(v - 0.125f) < 1e-6f) << v;
        filtered += v != 0.0f ? 1 : 0;
    }
    // Of 24 blocks three throw, which leaves 21 filtered ones of 2048 floats; asking for 20 leaves
    // one block to spare.
    EXPECT_GE(filtered, static_cast<size_t>(20 * 2048));
}
}
}
