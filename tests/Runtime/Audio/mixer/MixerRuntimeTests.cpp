#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/FMOD/SoundData.h"
#include "Platform/FMOD/fmod_headless.h"
#include "Runtime/Audio/AudioTypes.h"
#include "Runtime/Audio/mixer/AudioMixerRuntime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MixerConstantBuilder.h"

namespace mixer_tests
{
using namespace audio::mixer;
using namespace FMOD;
using orvex::test::MixerConstantBuilder;

// A kit on its manual output, a looping sound of 0.5, and a mixer built in
// this allocator.
class MixerRuntimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Headless::DeviceConfig device;
        device.manual = true;
        Headless::SetDeviceConfig(device);
        ASSERT_EQ(FMOD_OK, System_Create(&system));
        system->setSoftwareFormat(48000, FMOD_SOUND_FORMAT_PCM16, 0, 8, 1);
        ASSERT_EQ(FMOD_OK, system->init(64, 0, nullptr));
        system->getMasterChannelGroup(&master);
        // The engine's master unit advances the DSP clock the effects read
        // (a side chain is kept only across consecutive blocks).
        FMOD_DSP_DESCRIPTION clock{};
        clock.read = [](FMOD_DSP_STATE*, float* in, float* out, unsigned int length, int channels, int) -> FMOD_RESULT {
            std::copy(in, in + length * static_cast<unsigned int>(channels), out);
            GetAudioDSPClockRecord().tick.fetch_add(length);
            return FMOD_OK;
        };
        ASSERT_EQ(FMOD_OK, system->createDSP(&clock, &tick));
        master->addDSP(tick, nullptr);
        data::BankEntry entry;
        entry.format = 5;
        entry.rate = 48000;
        entry.samples = std::vector<float>(48000, 0.5f);
        bank = data::EncodeBank({entry});
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        info.length = static_cast<unsigned int>(bank.size());
        Sound* banked = nullptr;
        ASSERT_EQ(FMOD_OK, system->createSound(reinterpret_cast<const char*>(bank.data()),
                                               FMOD_OPENMEMORY | FMOD_LOOP_NORMAL | FMOD_2D, &info, &banked));
        banked->getSubSound(0, &sound);
    }
    void TearDown() override
    {
        if (runtime != nullptr)
            DestroyAudioMixerRuntime(runtime, *constant, system, allocator);
        if (constant != nullptr)
            DestroyMixerConstant(constant, allocator);
        tick->release();
        system->release();
        Headless::SetDeviceConfig(Headless::DeviceConfig());
    }
    void Build(const MixerConstantBuilder& builder, bool suspend = false, int start = 0)
    {
        constant = builder.Build(allocator);
        ASSERT_NE(nullptr, constant);
        const char* why = nullptr;
        ASSERT_TRUE(CheckMixerConstant(*constant, nullptr, &why)) << why;
        runtime = CreateAudioMixerRuntime(*constant, system, allocator, start, suspend);
        ASSERT_NE(nullptr, runtime);
    }
    Channel* PlayInto(int group)
    {
        Channel* channel = nullptr;
        EXPECT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
        channel->setChannelGroup(GetGroupChannelGroup(*constant, *runtime, MixerConstantBuilder::GroupGUID(group)));
        return channel;
    }
    // The level of the last of n blocks (a fader ramps over the first).
    float Level(int blocks)
    {
        std::vector<float> out;
        Headless::MixBlocks(system, blocks, &out);
        return out.empty() ? 0.0f : out[out.size() - 2];
    }
    void Update(float dt = 0.02f, float threshold = 0.0f)
    {
        UpdateAudioMixerRuntime(*constant, *runtime, system, dt, threshold);
    }

    System* system = nullptr;
    ChannelGroup* master = nullptr;
    DSP* tick = nullptr;
    Sound* sound = nullptr;
    std::vector<uint8_t> bank;
    galvrin::memory::GalvrinAllocator allocator{kMemAudio};
    AudioMixerConstant* constant = nullptr;
    AudioMixerRuntime* runtime = nullptr;
};

// Master (volume 0, pitch 1) over "Music" (volume 2) and "Voice" (volume 3).
MixerConstantBuilder TwoGroups(std::vector<float> values = {0.0f, 1.0f, -6.0f, 0.0f})
{
    MixerConstantBuilder b;
    b.AddGroup("Master", -1, 0, 1);
    b.AddGroup("Music", 0, 2, 1);
    b.AddGroup("Voice", 0, 3, 1);
    b.AddSnapshot({"Snapshot", values});
    return b;
}

TEST(MixerNumbers, DecibelsGoThroughTheFastPowersAndMinus80IsSilence)
{
    for (int i = -10; i <= 10; ++i)
        EXPECT_EQ(std::ldexp(1.0f, i), FastExp2(static_cast<float>(i))) << i;
    EXPECT_NEAR(std::sqrt(2.0f), FastExp2(0.5f), 0.01f);
    EXPECT_EQ(FastExp2(-127.0f), FastExp2(-500.0f)) << "held at -127";
    // Stored values reach here: a NaN counts as -127, a huge one as 127.
    EXPECT_EQ(FastExp2(-127.0f), FastExp2(std::nanf("")));
    EXPECT_EQ(FastExp2(127.0f), FastExp2(4.4e19f));
    EXPECT_TRUE(std::isfinite(DecibelsToGain(1e30f)));
    EXPECT_EQ(FastExp2(3.322996f * 2.0f), FastPow10(2.0f)) << "the mixer's own factor";
    EXPECT_EQ(0.0f, DecibelsToGain(-80.0f));
    EXPECT_EQ(0.0f, DecibelsToGain(-120.0f));
    EXPECT_GT(DecibelsToGain(-79.9f), 0.0f);
    EXPECT_LT(DecibelsToGain(-79.9f), 2e-4f);
    EXPECT_NEAR(0.5f, DecibelsToGain(-6.0206f), 0.01f);
    EXPECT_EQ(1.0f, DecibelsToGain(0.0f));
}

TEST_F(MixerRuntimeTest, ASoundRoutedIntoAGroupIsHeardAtTheGroupsVolumeOnceTheMixerIsRouted)
{
    Build(TwoGroups());
    Channel* channel = PlayInto(1);
    EXPECT_EQ(0.0f, Level(2)) << "silent under the mute group until routed";
    AttachMixerOutput(*runtime, master);
    EXPECT_NEAR(0.5f * DecibelsToGain(-6.0f), Level(2), 1e-4f) << "the group's volume once, not twice";
    channel->stop();
}

TEST_F(MixerRuntimeTest, TransitionsFollowTheirCurvesAndTimeZeroLandsAtOnce)
{
    MixerConstantBuilder b;
    b.AddGroup("Master", -1, 0, 1);
    b.AddSnapshot({"From", {0, 1, 0, 0, 0, 0, 0, 0}});
    // Values 2-7 move along curves 0-5 to 1; value 0 (linear by default) to -10.
    b.AddSnapshot({"To", {-10, 1, 1, 1, 1, 1, 1, 1}, {{2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}}});
    b.Expose("Volume", 0);
    Build(b);
    TransitionToSnapshotIndex(*runtime, 1, 2.0f);
    Update(0.0f);
    EXPECT_EQ(0.0f, runtime->currentValues[6]) << "jump at start: not before progress";
    Update(1.0f);  // progress 0.5
    const float expected[] = {0.5f, 0.5f, 0.25f, std::sqrt(0.5f), 1.0f, 0.0f};
    for (int curve = 0; curve < 6; ++curve)
        EXPECT_NEAR(expected[curve], runtime->currentValues[2 + curve], 1e-6f) << "curve " << curve;
    EXPECT_NEAR(-5.0f, runtime->currentValues[0], 1e-6f);
    // Re-issued to the same target: the progress goes on, at the new time.
    TransitionToSnapshotIndex(*runtime, 1, 4.0f);
    Update(1.0f);  // 0.75
    EXPECT_NEAR(0.75f, runtime->currentValues[2], 1e-6f);
    EXPECT_EQ(0.0f, runtime->currentValues[7]) << "jump at end: only at 1";
    Update(1.0f);
    EXPECT_EQ(1.0f, runtime->currentValues[7]);
    // An override holds every frame until cleared; time 0 lands at once.
    SetExposedOverride(*runtime, 0, -3.0f);
    TransitionToSnapshotIndex(*runtime, 0, 0.0f);
    Update(0.0f);
    EXPECT_EQ(-3.0f, runtime->currentValues[0]);
    EXPECT_EQ(0.0f, runtime->currentValues[2]) << "back on the first snapshot at once";
    ClearExposedOverride(*runtime, 0);
    Update(0.0f);
    EXPECT_EQ(0.0f, runtime->currentValues[0]);
}

TEST_F(MixerRuntimeTest, SoloAndMuteSendSourcesOfTheOtherGroupsToTheMuteGroup)
{
    MixerConstantBuilder b;
    b.AddGroup("Master", -1, 0, 1);
    b.AddGroup("Music", 0, 0, 1);
    b.AddGroup("Drums", 1, 0, 1);
    b.AddGroup("Voice", 0, 0, 1, true);  // muted
    b.AddSnapshot({"Snapshot", {0, 1}});
    Build(b);
    EvaluateMuteSolo(*constant, *runtime);
    auto group = [this](int g) { return GetGroupChannelGroup(*constant, *runtime, MixerConstantBuilder::GroupGUID(g)); };
    EXPECT_EQ(runtime->groupChannelGroups[1], group(1));
    EXPECT_EQ(runtime->muteGroup, group(3)) << "muted";
    EXPECT_EQ(nullptr, GetGroupChannelGroup(*constant, *runtime, GUID()));
    // Solo "Music": it and "Drums" stay; the master, "Voice" go to the mute group.
    constant->groups[1].solo = true;
    EvaluateMuteSolo(*constant, *runtime);
    EXPECT_EQ(runtime->muteGroup, group(0));
    EXPECT_EQ(runtime->groupChannelGroups[1], group(1));
    EXPECT_EQ(runtime->groupChannelGroups[2], group(2));
    EXPECT_EQ(runtime->muteGroup, group(3));
    // Heard: a source in the soloed group's child plays through its muted ancestors.
    AttachMixerOutput(*runtime, master);
    Channel* drums = PlayInto(2);
    EXPECT_NEAR(0.5f, Level(2), 1e-4f);
    drums->stop();
    Channel* voice = PlayInto(3);
    EXPECT_EQ(0.0f, Level(2));
    voice->stop();
}

TEST_F(MixerRuntimeTest, AnIdleMixerSuspendsOnceItsLevelFallsAndWakesWhenASourcePlays)
{
    Build(TwoGroups(), true);
    DSP* head = nullptr;
    runtime->groupChannelGroups[0]->getDSPHead(&head);
    bool active = true;
    head->getActive(&active);
    EXPECT_FALSE(active) << "nothing plays: the first update suspended it";
    EXPECT_EQ(-1, runtime->vuFaders[0].holdCounter.load());
    AttachMixerOutput(*runtime, master);
    const float threshold = FastPow10(0.1f * -80.0f);
    Channel* channel = PlayInto(1);
    EXPECT_EQ(0.0f, Level(2)) << "suspended: nothing processes";
    Update(0.02f, threshold);
    head->getActive(&active);
    EXPECT_TRUE(active) << "a playing source wakes it";
    Update(0.02f, threshold);
    EXPECT_EQ(48000, runtime->vuFaders[0].holdCounter.load()) << "one second of hold-off once awake";
    EXPECT_GT(Level(4), 0.1f);
    channel->stop();
    // The hold-off runs down and the level decays (0.1 s time constant)
    // below -80 dB, then the next update suspends it.
    Level(50);
    Update(0.02f, threshold);
    head->getActive(&active);
    EXPECT_TRUE(active) << "the level is not low enough yet";
    Level(60);
    Update(0.02f, threshold);
    head->getActive(&active);
    EXPECT_FALSE(active);
    // Without suspension the threshold is 0: never.
    Update(0.02f, 0.0f);
    DestroyAudioMixerRuntime(runtime, *constant, system, allocator);
    runtime = CreateAudioMixerRuntime(*constant, system, allocator, 0, false);
    runtime->groupChannelGroups[0]->getDSPHead(&head);
    head->getActive(&active);
    EXPECT_TRUE(active);
}

TEST_F(MixerRuntimeTest, EffectsAreBuiltByTypeMissingOnesAreReportedAndTheBypassRuleHolds)
{
    MixerConstantBuilder b;
    b.AddGroup("Master", -1, 0, 1);
    b.AddGroup("Fx", 0, 0, 1, false, false, true);  // bypasses its effects
    b.AddEffect({3, 0, 2, {3}});                       // 0: a low-pass, wet at value 2
    b.AddEffect({kEffectSend, 0, 2, {}, 3});           // 1: a send to a non-target: no unit, no message
    b.AddEffect({2, 0});                               // 2: a type the kit lacks
    b.AddEffect({1000, 0});                            // 3: a plug-in nobody registered
    b.AddEffect({-1, 1, 0});                           // 4: a plain unit on the bypassing group
    b.AddEffect({kEffectEmbeddedFader, 0});            // 5
    b.AddPluginName("Nope Plug");
    b.AddSnapshot({"Snapshot", {0, 1, -80, 500}});
    orvex::test::LogCapture log;
    Build(b);
    EXPECT_NE(nullptr, runtime->effects[0].dsp);
    EXPECT_EQ(nullptr, runtime->effects[1].dsp);
    EXPECT_EQ(nullptr, runtime->effects[2].dsp);
    EXPECT_EQ(nullptr, runtime->effects[3].dsp);
    EXPECT_NE(nullptr, runtime->effects[4].dsp);
    EXPECT_EQ(1u, log.LogEntriesContaining("Could not initialise internal audio effect").size());
    EXPECT_EQ(1u, log.LogEntriesContaining("Instantiation of DSP effect of type 2 failed").size()) << log.AllText();
    EXPECT_EQ(1u, log.LogEntriesContaining("Audio effect Nope Plug could not be found.").size());
    EXPECT_EQ(1u, log.LogEntriesContaining("AudioMixer: Instantiation").size()) << "not for the plug-in or the send";
    // Wet -80 dB bypasses the low-pass; its parameter reached the unit.
    bool bypassed = false;
    runtime->effects[0].dsp->getBypass(&bypassed);
    EXPECT_TRUE(bypassed);
    float cutoff = 0;
    runtime->effects[0].dsp->getParameter(0, &cutoff, nullptr, 0);
    EXPECT_EQ(500.0f, cutoff);
    ApplyEffectBypass(*constant, *runtime);
    runtime->effects[4].dsp->getBypass(&bypassed);
    EXPECT_FALSE(bypassed) << "a built-in (negative) type is never bypassed";
    // The embedded fader takes the group's volume from the VU fader.
    EXPECT_EQ(nullptr, runtime->groupFaderDSPs[0]);
    EXPECT_NE(nullptr, runtime->groupFaderDSPs[1]);
}

TEST_F(MixerRuntimeTest, ASendFeedsADucksSideChainAndTheDuckedGroupQuietens)
{
    MixerConstantBuilder b;
    b.AddGroup("Master", -1, 0, 1);
    b.AddGroup("Voice", 0, 0, 1);
    b.AddGroup("Music", 0, 0, 1);
    b.AddEffect({kEffectSend, 1, 0, {}, 1});  // voice to the music's duck, at 0 dB
    // Threshold -30 dB, ratio 4, attack 0, release 0.3 s, make-up 0, knee 0, side chain only.
    b.AddEffect({kEffectDuckVolume, 2, kNoIndex, {2, 3, 4, 5, 6, 7, 8}});
    b.sideChainBuffers = 1;
    b.AddSnapshot({"Snapshot", {0, 1, -30, 4, 0, 0.3f, 0, 0, 1}});
    Build(b);
    AttachMixerOutput(*runtime, master);
    Channel* music = PlayInto(2);
    const float alone = Level(3);
    EXPECT_NEAR(0.5f, alone, 1e-3f) << "no side chain, no ducking";
    Channel* voice = PlayInto(1);
    voice->setVolume(0.0f);
    EXPECT_NEAR(0.5f, Level(3), 1e-3f) << "a silent voice ducks nothing";
    voice->setVolume(1.0f);
    const float both = Level(3) - 0.5f;  // the voice's own 0.5 is in the mix
    EXPECT_LT(both, 0.5f * 0.5f) << "the music is ducked";
    EXPECT_GT(both, 0.0f);
    voice->stop();
    music->stop();
}

TEST_F(MixerRuntimeTest, AStoredVolumeBeyondAnySampleIsBoundedAndLeavesTheFiltersAlive)
{
    // Three nested groups at +1000 dB each, a low-pass in the middle one,
    // which hears what the innermost passes on.
    MixerConstantBuilder b;
    b.AddGroup("Master", -1, 0, 1);
    b.AddGroup("Loud", 0, 0, 1);
    b.AddGroup("Louder", 1, 0, 1);
    b.AddEffect({3, 1, kNoIndex, {2}});
    b.AddSnapshot({"Wild", {1000.0f, 1.0f, 20000.0f}});
    b.AddSnapshot({"Tame", {0.0f, 1.0f, 20000.0f}});
    Build(b);
    AttachMixerOutput(*runtime, master);
    Channel* channel = PlayInto(2);
    std::vector<float> out;
    Headless::MixBlocks(system, 3, &out);
    for (float v : out)
        ASSERT_TRUE(std::fabs(v) <= 1e6f) << v;
    EXPECT_EQ(0.0f, out[out.size() - 2]) << "beyond the kit's loudest sample: silence";
    TransitionToSnapshotIndex(*runtime, 1, 0.0f);
    Update(0.0f);
    EXPECT_NEAR(0.5f, Level(8), 0.01f) << "the filter was never fed an infinite sample";
    channel->stop();
}
}
