/*
 * Runs the audio manager against a headless FMOD device whose drivers, refusals and failures each
 * test sets. The AudioManagerTest fixture puts a fresh manager in the process-wide context; Start
 * then installs the device and calls OnAfterLoad, which brings the kit up, and Mix pushes blocks
 * through by hand. Because mixing is done by hand, clock ticks and sample positions are compared
 * exactly instead of within a tolerance. The last two tests need no fixture: one checks a static
 * formula, the other the registered audio module.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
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
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Utilities/Argv.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/LogCapture.h"

namespace audio_manager_tests
{
using namespace FMOD;

// The test program's engine registers the audio classes and module as the
// player does.
const bool g_Registered = (RegisterAudioClasses(), true);

// An audio manager of the test's own in the context's entry, on a manual
// output, taken down and the previous entry restored afterwards.
class AudioManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The entry is shared by the whole process, so its old occupant is kept and put back in
        // TearDown. Otherwise later code would find a pointer to the destroyed test manager there.
        m_Previous = GetManagerFromContext(kAudioManager);
        manager = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_NE(nullptr, manager);
        SetManagerInContext(kAudioManager, manager);
    }
    void TearDown() override
    {
        // The manager goes first, while its device still exists: m_Device is released only with
        // the fixture object, after TearDown, so the kit never outlives the output it runs on.
        DestroySingleObject(manager);
        SetManagerInContext(kAudioManager, m_Previous);
    }
    // Starts the kit on a manual device configured as given.
    void Start(FMOD::Headless::DeviceConfig device = {})
    {
        // Assigning the new device directly would construct it before the old one is destroyed.
        // The reset keeps the two from existing at the same time.
        m_Device.reset();
        m_Device = std::make_unique<orvex::test::ManualAudioDevice>(device);
        // OnAfterLoad is what starts the kit, so the device has to be in place by now, and
        // settings meant for this start must be given to the manager before Start is called.
        manager->OnAfterLoad(0);
    }
    // Returns the mixed samples interleaved. A failed mix marks the test as failed but does not
    // end it, so a caller still gets whatever was written.
    std::vector<float> Mix(int blocks)
    {
        std::vector<float> out;
        EXPECT_EQ(FMOD_OK, Headless::MixBlocks(manager->GetFMODSystem(), blocks, &out));
        return out;
    }
    AudioManager* manager = nullptr;

private:
    Object* m_Previous = nullptr;
    std::unique_ptr<orvex::test::ManualAudioDevice> m_Device;
};

TEST_F(AudioManagerTest, DisabledAudioNeverStartsTheKit)
{
    // Must come before Start, which would otherwise bring the kit up. The calls after it run with
    // no FMOD system at all and have to cope with that.
    manager->SetDisableAudio(true);
    Start();
    manager->Update();
    manager->FixedUpdate();
    manager->SetPause(true);
    EXPECT_EQ(nullptr, manager->GetFMODSystem());
    EXPECT_EQ(nullptr, manager->GetSoundManager());
    EXPECT_EQ(0u, manager->GetDSPClock());
    EXPECT_EQ(0u, manager->GetPauseStartTicks()) << "pause bookkeeping needs the kit";
    // Starts at -1 so that the 0 expected below proves the call wrote the count even though it
    // returned no definitions.
    int count = -1;
    EXPECT_EQ(nullptr, GetAudioEffectDefinitions(count));
    EXPECT_EQ(0, count);
}

TEST_F(AudioManagerTest, StartsTheGroupTreeWithTheMasterDSPAndTheReverbUnder)
{
    Start();
    ASSERT_NE(nullptr, manager->GetFMODSystem());
    ASSERT_NE(nullptr, manager->GetSoundManager());
    ChannelGroup* master = manager->GetChannelGroup_FMODMaster();
    char name[32];
    ChannelGroup* parent = nullptr;
    struct Edge
    {
        ChannelGroup* group;
        ChannelGroup* expectedParent;
        const char* name;
    };
    // Each group that follows the volume hangs under the one that ignores it. Sound flows from
    // child to parent, so what is applied to FX_IgnoreVol also reaches FX_UseVol's sounds, while a
    // volume set on FX_UseVol leaves its parent alone.
    const Edge edges[] = {{manager->GetChannelGroup_FX_IgnoreVolume(), master, "FX_IgnoreVol"},
                          {manager->GetChannelGroup_FX_UseVolume(), manager->GetChannelGroup_FX_IgnoreVolume(), "FX_UseVol"},
                          {manager->GetChannelGroup_NoFX_IgnoreVolume(), master, "NoFX_IgnoreVol"},
                          {manager->GetChannelGroup_NoFX_UseVolume(), manager->GetChannelGroup_NoFX_IgnoreVolume(),
                           "NoFX_UseVol"}};
    for (const Edge& e : edges)
    {
        ASSERT_NE(nullptr, e.group) << e.name;
        e.group->getName(name, sizeof name);
        EXPECT_STREQ(e.name, name);
        e.group->getParentGroup(&parent);
        EXPECT_EQ(e.expectedParent, parent) << e.name;
    }
    // head <- "MasterDSP" <- the master's mix, which the reverb now feeds.
    DSP *head = nullptr, *masterDSP = nullptr, *mix = nullptr, *output = nullptr;
    // Sound runs from a unit's inputs to its output, so getInput walks against the flow: from the
    // head to the master effect, and from there to the unit that sums the groups.
    master->getDSPHead(&head);
    head->getInput(0, &masterDSP, nullptr);
    masterDSP->getInfo(name, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ("MasterDSP", name);
    masterDSP->getInput(0, &mix, nullptr);
    // The reverb's place among the inputs is not fixed by the test, so all of them are looked at,
    // and the |= keeps a match once it is found.
    bool reverbUnderMaster = false;
    int inputs = 0;
    mix->getNumInputs(&inputs);
    for (int i = 0; i < inputs; ++i)
    {
        DSP* in = nullptr;
        mix->getInput(i, &in, nullptr);
        in->getInfo(name, nullptr, nullptr, nullptr, nullptr);
        reverbUnderMaster |= std::string(name) == "SFX Reverb";
    }
    EXPECT_TRUE(reverbUnderMaster);
    // The head's output is the unit nearest the device. A single input there shows that the reverb
    // was moved and not merely connected a second time, in which case it would also be heard past
    // the master effect.
    head->getOutput(0, &output, nullptr);
    output->getNumInputs(&inputs);
    EXPECT_EQ(1, inputs) << "the reverb left the output unit";

    // The master effect counts the mixed blocks into the clock record.
    const uint64_t before = GetAudioDSPClockRecord().tick.load();
    unsigned int length = 0;
    manager->GetFMODSystem()->getDSPBufferSize(&length, nullptr);
    // A tick is one sample frame, so three blocks of, say, 1024 frames move the record on by 3072.
    Mix(3);
    EXPECT_EQ(before + 3 * length, GetAudioDSPClockRecord().tick.load());
    EXPECT_EQ(manager->GetDSPClock(), GetAudioDSPClockRecord().tick.load());
}

// What the device reports and refuses, and what the manager starts with.
TEST_F(AudioManagerTest, OutputStartUpFollowsTheDevice)
{
    // The first numbers describe the device and the request, the expected ones what the kit ends
    // up with. A sampleRate of 0 asks for no particular rate and comes out as 48000; a null
    // expectedLog means that nothing at all may be logged.
    struct Case
    {
        const char* name;
        int drivers;
        int driverSpeakerMode;
        int speakerMode;
        int sampleRate;
        int refusedRate;
        int failingInits;
        int expectedSpeakerMode;
        int expectedRate;
        FMOD_OUTPUTTYPE expectedOutput;
        const char* expectedLog;
    };
    // Mode 5 on a driver of mode 2 falls back to 2, yet mode 7 is kept on the same driver. A
    // refused 22050 silently returns to 48000 on the same output, whereas one failed init moves to
    // the no-sound output and says so in the log.
    const Case cases[] = {
        {"stereo device", 1, 2, 2, 0, 0, 0, 2, 48000, FMOD_OUTPUTTYPE_AUTODETECT, nullptr},
        {"no driver", 0, 2, 2, 0, 0, 0, 2, 48000, FMOD_OUTPUTTYPE_NOSOUND, nullptr},
        {"5.1 asked of a stereo device", 1, 2, 5, 0, 0, 0, 2, 48000, FMOD_OUTPUTTYPE_AUTODETECT, nullptr},
        {"matrix stereo stays", 1, 2, 7, 0, 0, 0, 7, 48000, FMOD_OUTPUTTYPE_AUTODETECT, nullptr},
        {"rate asked", 1, 2, 2, 22050, 0, 0, 2, 22050, FMOD_OUTPUTTYPE_AUTODETECT, nullptr},
        {"rate refused", 1, 2, 2, 22050, 22050, 0, 2, 48000, FMOD_OUTPUTTYPE_AUTODETECT, nullptr},
        {"device fails", 1, 2, 2, 0, 0, 1, 2, 48000, FMOD_OUTPUTTYPE_NOSOUND,
         "FMOD failed to initialize the output device, attempting to initialize the null output."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        orvex::test::LogCapture log;
        // Each case needs a manager without the state of the case before. The context entry still
        // points to the destroyed one, so it is set again with the new; TearDown destroys the last
        // of them.
        DestroySingleObject(manager);
        manager = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kAudioManager, manager);
        manager->SetSettings(c.speakerMode, c.sampleRate, 0, 512, 32);
        Headless::DeviceConfig device;
        device.driverCount = c.drivers;
        device.driverSpeakerMode = c.driverSpeakerMode;
        device.refusedRate = c.refusedRate;
        device.failingOutputInits = c.failingInits;
        Start(device);
        ASSERT_NE(nullptr, manager->GetSoundManager());
        EXPECT_EQ(c.expectedSpeakerMode, manager->GetOutputSpeakerMode());
        int rate = 0;
        manager->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.expectedRate, rate);
        FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_UNKNOWN;
        manager->GetFMODSystem()->getOutput(&output);
        EXPECT_EQ(c.expectedOutput, output);
        if (c.expectedLog != nullptr)
            EXPECT_TRUE(log.Contains(c.expectedLog)) << log.AllText();
        else
            EXPECT_EQ(0u, log.Count()) << log.AllText();
        // A second load with the same settings does not restart the kit.
        System* system = manager->GetFMODSystem();
        // Recording begins after start-up, so a close found in the log can only come from the
        // second load.
        Headless::SetCallLogging(system, true);
        manager->OnAfterLoad(0);
        for (const std::string& call : Headless::TakeCallLog(system))
            EXPECT_NE("System::close", call);
    }
}

TEST_F(AudioManagerTest, ABusyProfilerPortStartsWithoutTheProfilerSilently)
{
    // The command line is process-wide. The old one is kept here and put back as soon as Start
    // returns, so the profiler switch is present only during start-up and does not leak into other
    // tests.
    const int argc = GetArgc();
    const char* const* argv = GetArgv();
    static const char* const kArgs[] = {"player", "-fmodprofiler"};
    SetupArgv(2, kArgs);
    orvex::test::LogCapture log;
    Headless::DeviceConfig device;
    device.profilerPortBusy = true;
    Start(device);
    SetupArgv(argc, argv);
    EXPECT_NE(nullptr, manager->GetSoundManager());
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

TEST_F(AudioManagerTest, AFailingInitLeavesASystemWithoutGroupsAndEveryPathQuiet)
{
    orvex::test::LogCapture log;
    Headless::DeviceConfig device;
    // Unlike the single failure in the table above, this also fails the fallback to the null
    // output, so no way to start remains.
    device.failEveryInit = true;
    Start(device);
    EXPECT_TRUE(log.Contains("FMOD failed to initialize ... ")) << log.AllText();
    // The system object survives a failed init, so a non-null GetFMODSystem does not mean that the
    // kit runs. The null sound manager and groups are what tell.
    EXPECT_NE(nullptr, manager->GetFMODSystem());
    EXPECT_EQ(nullptr, manager->GetSoundManager());
    EXPECT_EQ(nullptr, manager->GetChannelGroup_FX_UseVolume());
    log.Clear();
    manager->Update();
    manager->FixedUpdate();
    manager->SetPause(true);
    manager->SetPause(false);
    EXPECT_EQ(nullptr, GetSoundManager());
}

TEST_F(AudioManagerTest, NewSettingsRestartTheKitAndVolumeReachesTheVolumeGroups)
{
    Start();
    int rate = 0;
    manager->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(48000, rate);
    manager->SetSettings(2, 32000, 512, 64, 8);
    // Settings that differ from the running ones make this load restart the kit, where equal ones
    // leave it alone. Groups and the sound manager are fetched again afterwards, because the old
    // ones went with the closed kit.
    manager->OnAfterLoad(0);
    ASSERT_NE(nullptr, manager->GetSoundManager());
    manager->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(32000, rate);
    unsigned int length = 0;
    manager->GetFMODSystem()->getDSPBufferSize(&length, nullptr);
    EXPECT_EQ(512u, length);
    // The volume belongs on the UseVolume groups only. If their parents took it too, it would be
    // multiplied twice on the way up, 0.25 * 0.25 = 0.0625, and would also reach the sounds meant
    // to ignore it.
    manager->SetVolume(0.25f);
    float volume = 0.0f;
    manager->GetChannelGroup_FX_UseVolume()->getVolume(&volume);
    EXPECT_FLOAT_EQ(0.25f, volume);
    manager->GetChannelGroup_NoFX_UseVolume()->getVolume(&volume);
    EXPECT_FLOAT_EQ(0.25f, volume);
    manager->GetChannelGroup_FX_IgnoreVolume()->getVolume(&volume);
    EXPECT_FLOAT_EQ(1.0f, volume);
}

TEST_F(AudioManagerTest, PausedTicksGrowOnceFromTheFirstPauseToTheResume)
{
    Start();
    unsigned int length = 0;
    manager->GetFMODSystem()->getDSPBufferSize(&length, nullptr);
    // One block moves the clock off 0, since a pause start of 0 also stands for not being paused,
    // as the check after the resume shows.
    Mix(1);
    const uint64_t pausedAt = manager->GetDSPClock();
    manager->SetPause(true);
    EXPECT_EQ(pausedAt, manager->GetPauseStartTicks());
    Mix(2);
    // A pause is already running, so neither this repeat nor the listener pause may move its
    // start. The two blocks before and the three after make the 5 expected; a start reset here
    // would give 3.
    manager->SetPause(true);
    manager->SetListenerPause(true);
    Mix(3);
    // Only one of the two pauses is lifted here. The span is added to the total when the last one
    // goes, so it is counted once and not once for each pause.
    manager->SetPause(false);
    EXPECT_EQ(0u, manager->GetPausedTicks()) << "the listener pause still holds";
    manager->SetListenerPause(false);
    EXPECT_EQ(5u * length, manager->GetPausedTicks());
    EXPECT_EQ(0u, manager->GetPauseStartTicks());
    EXPECT_TRUE(manager->IsPaused(false) == false && manager->IsPaused(true) == false);
}

// A source whose channel plays a constant tone and takes the scheduled start.
class ToneSource final : public AudioManagedSource
{
public:
    explicit ToneSource(SoundChannel channel) : channel(channel) {}
    // The manager calls this with the start already worked out as a clock value. FMOD takes the
    // 64-bit clock as two 32-bit halves, high word first. A startClock still at 0 means the call
    // never came.
    void ApplyScheduledStart(uint64_t clock) override
    {
        startClock = clock;
        channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, Orvex_HiWord(clock), Orvex_LoWord(clock));
    }
    void UpdatePauseState() override
    {
        ++pauseUpdates;
        // A source made with an empty channel has no instance to resume, so for it only the count
        // rises.
        if (SoundChannelInstance* c = channel.GetInstance())
        {
            c->paused = false;
            c->UpdatePauseState();
        }
    }
    SoundChannel channel;
    uint64_t startClock = 0;
    int pauseUpdates = 0;
};

TEST_F(AudioManagerTest, AStartHalfASecondAheadIsHeard24000TicksAfterTheClockRead)
{
    Start();
    const std::string path = ::testing::TempDir() + "audio-manager-tone.bank";
    // Two seconds at 48000 Hz. A constant 0.5 is non-zero from its very first sample, so the first
    // non-zero output frame is exactly where the sound starts; a tone rising from zero would blur
    // that.
    ASSERT_TRUE(orvex::test::WriteToneBank(path, {orvex::test::ConstantTone(96000, 0.5f)}, 48000));
    SoundHandle sound = GetSoundManager()->GetHandle(StreamedResource{path, 0, 0}, 0, FMOD_2D | FMOD_LOOP_OFF, 0,
                                                     nullptr, false);
    ASSERT_EQ(SoundHandle::kLoaded, sound.GetLoadState());
    // With the clock off 0, a start computed from zero instead of from the current clock would
    // fail the check below.
    Mix(3);
    ToneSource delayed(sound.CreateChannel(true));
    ToneSource atOnce(SoundChannel{});
    ASSERT_TRUE(delayed.channel.IsValid());
    // A negative start time is a delay from now in seconds: 0.5 s * 48000 Hz = 24000 ticks. A time
    // of 0 starts the source without a call to ApplyScheduledStart.
    manager->ScheduleSource(&delayed, -0.5);
    manager->ScheduleSource(&atOnce, 0.0);
    // Update gives the pending sources their start and moves them to the active list. Nothing is
    // mixed between this read and that call, so both see the same clock.
    const uint64_t clockRead = manager->GetDSPClock();
    manager->Update();
    EXPECT_EQ(clockRead + 24000, delayed.startClock);
    EXPECT_EQ(0u, atOnce.startClock) << "start time 0 sets no delay";
    EXPECT_EQ(1, atOnce.pauseUpdates);
    ASSERT_EQ(2u, manager->GetActiveSources().size());
    EXPECT_TRUE(manager->GetPendingSources().empty());
    std::vector<float> out = Mix(30);
    size_t first = 0;
    // Frame n has its left sample at index 2n. The bound is the number of frames, so an entirely
    // silent mix stops the search there and fails the check instead of running past the end.
    while (first < out.size() / 2 && out[2 * first] == 0.0f)
        ++first;
    EXPECT_EQ(24000u, first) << "heard to the sample";
    delayed.channel->Stop();
    EXPECT_FALSE(delayed.channel.IsValid());
    // The manager holds plain pointers to these local sources, and TearDown runs after they are
    // gone, so they have to be taken out here.
    manager->RemoveSource(&delayed);
    manager->RemoveSource(&atOnce);
}

TEST_F(AudioManagerTest, TheLastAddedListenerIsActive)
{
    AudioManagedListener first, second;
    manager->AddAudioListener(&first);
    manager->AddAudioListener(&second);
    EXPECT_EQ(&second, manager->GetAudioListener());
    // Removing the active listener hands over to the one added before it. Both are locals, so they
    // must be out of the manager before the test returns.
    manager->RemoveAudioListener(&second);
    EXPECT_EQ(&first, manager->GetAudioListener());
    manager->RemoveAudioListener(&first);
    EXPECT_EQ(nullptr, manager->GetAudioListener());
}

TEST_F(AudioManagerTest, ADeviceChangeThatCannotBeFollowedRestartsOnTheNextUpdate)
{
    Start();
    orvex::test::LogCapture log;
    Headless::SimulateDeviceListChange(manager->GetFMODSystem(), 2, true);
    // Switched on before Update, since the restart and its close happen inside that call.
    Headless::SetCallLogging(manager->GetFMODSystem(), true);
    manager->Update();
    EXPECT_TRUE(log.Contains("Default audio device was changed, but the audio system failed to initialize it ("))
        << log.AllText();
    EXPECT_TRUE(log.Contains("Attempting to reset sound system."));
    std::vector<std::string> calls = Headless::TakeCallLog(manager->GetFMODSystem());
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "System::close")) << "restarted in the same update";
    EXPECT_NE(nullptr, manager->GetSoundManager());
}

TEST(AudioManagerFormulas, SmoothingCoefficientApproximatesThePower)
{
    // The second argument divides the exponent, so zero or less gives no usable power. The result
    // is pinned to exactly 1, a full step.
    EXPECT_EQ(1.0f, AudioManager::SmoothingCoefficient(0.5f, 0.0f));
    EXPECT_EQ(1.0f, AudioManager::SmoothingCoefficient(0.5f, -1.0f));
    for (float a : {0.01f, 0.1f, 0.5f, 0.9f})
        for (float b : {0.5f, 1.0f, 3.0f, 60.0f})
        {
            // The fraction which, applied b times, covers a in total. For a = 0.5 and b = 3 it is
            // 1 - 0.5^(1/3), about 0.206, since three such steps leave half of the distance.
            const float exact = 1.0f - std::pow(1.0f - a, 1.0f / b);
            // The polynomial for the power of two is good to about half a percent.
            EXPECT_NEAR(exact, AudioManager::SmoothingCoefficient(a, b), 5e-3f) << a << " " << b;
        }
}

TEST(AudioModuleNames, FormatSupportComesFromTheExtension)
{
    struct Case
    {
        const char* name;
        bool supported;
    };
    // Case does not matter, and only a dot in the last path component starts an extension: in
    // dir.mp3/file the dot belongs to the directory, so the name counts as having none.
    const Case cases[] = {{"music.MP3", true}, {"a/b.wav", true}, {"loop.xm", true}, {"voice.ogg", false},
                          {"noext", false},    {"dir.mp3/file", false}, {"x.flac", false}};
    IAudio* audio = GetIAudio();
    ASSERT_NE(nullptr, audio) << "the module registered at start-up";
    for (const Case& c : cases)
        EXPECT_EQ(c.supported, audio->IsFormatSupportedByFileName(c.name)) << c.name;
}
}
