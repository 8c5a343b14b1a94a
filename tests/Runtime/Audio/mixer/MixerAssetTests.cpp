/*
 * Tests mixer assets from their stored bytes to the samples heard. The fixture writes a built
 * constant behind a mixer's own fields, reads it back into the mixer and starts it; a source then
 * plays a constant tone into one of its groups, and the level heard gives the gain. On top of that
 * come exposed values, snapshots, routing between mixers, plug-in effects and the mixer thread.
 * The last, parameterized test destroys or reloads clips, groups and mixers under a playing
 * source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Runtime/Audio/mixer/AudioMixer.h"
#include "Runtime/Audio/mixer/AudioMixerConstant.h"
#include "Runtime/Audio/mixer/AudioMixerRuntime.h"
#include "Runtime/Player/RenderingPlugins.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/Runtime/Audio/AudioSourceFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MixerBytes.h"
#include "tests/support/MixerConstantBuilder.h"
#include "tests/support/TransferRoundTrip.h"

namespace audio_source_tests
{
using namespace audio::mixer;
using orvex::test::MixerConstantBuilder;

namespace
{
// Makes an object with its default state through the engine's factory. The cast is unchecked and
// relies on kClassID matching T; the caller destroys the object.
template<class T>
T* Make()
{
    return static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}
}

// Mixers read from their stored form as a bundle would give them: the
// builder's constant after the mixer's own fields.
class MixerAssetTest : public AudioSourceTest
{
protected:
    // Builds the mixer's snapshot and group objects, writes the mixer with the builder's constant
    // and reads those bytes back into the same mixer before starting it. The caller destroys the
    // mixer. New groups are appended to the member list, so a test that loads a second mixer
    // clears the list first, or groups[1] would still be the first mixer's.
    AudioMixer* LoadMixer(const MixerConstantBuilder& builder, const char* name, bool corrupt = false)
    {
        AudioMixer* mixer = Make<AudioMixer>();
        mixer->SetName(name);
        for (size_t i = 0; i < builder.snapshots.size(); ++i)
        {
            AudioMixerSnapshot* snapshot = Make<AudioMixerSnapshot>();
            // Snapshots are matched to the constant by name, so the object takes the name the
            // builder uses.
            snapshot->SetName(builder.snapshots[i].name.c_str());
            snapshot->m_AudioMixer = mixer;
            mixer->m_Snapshots.push_back(PPtr<AudioMixerSnapshot>(snapshot));
        }
        for (size_t g = 0; g < builder.groups.size(); ++g)
        {
            AudioMixerGroup* group = Make<AudioMixerGroup>();
            group->SetName(builder.groupNames[g].c_str());
            group->m_AudioMixer = mixer;
            // The id comes from the builder's own function of the index, which ties this group
            // object to the group with the same index in the constant.
            group->m_GroupID = MixerConstantBuilder::GroupGUID(static_cast<uint32_t>(g));
            groups.push_back(group);
            if (g == 0)
                mixer->m_MasterGroup = group;
        }
        mixer->CheckConsistency();
        // The type tree describes the layout of the bytes for the reader.
        const TypeTree tree = orvex::test::ObjectTypeTree(*mixer);
        galvrin::memory::GalvrinAllocator scratch(kMemAudio);
        AudioMixerConstant* constant = builder.Build(scratch);
        if (corrupt)
            constant->groups[0].volumeIndex = 999;
        dynamic_array<uint8_t> bytes;
        {
            orvex::test::LogCapture quiet;  // a mixer without a constant writes an empty one, with an error
            bytes = orvex::test::MixerBytesWithConstant(*mixer, *constant);
        }
        // The bytes hold their own copy by now. The constant has to go back to the allocator it
        // was built with.
        DestroyMixerConstant(constant, scratch);
        // Reading fills in the constant; OnAfterLoad then checks it and starts the mixer, which is
        // why it comes second.
        EXPECT_TRUE(orvex::test::ReadObjectBytes(*mixer, bytes, tree, orvex::test::Reader::Stream));
        mixer->OnAfterLoad(0);
        return mixer;
    }
    // Master (volume 0) over "Music" (volume 1): snapshots "Normal" and
    // "Quiet"; "MusicVolume" exposed.
    static MixerConstantBuilder MusicMixer()
    {
        MixerConstantBuilder b;
        // Arguments are the name, the parent's index (-1 for the root) and indices into the
        // snapshot's values. Both groups share value 2, which is 1.0 in both snapshots, so only
        // the volumes differ.
        b.AddGroup("Master", -1, 0, 2);
        b.AddGroup("Music", 0, 1, 2);
        b.AddSnapshot({"Normal", {0.0f, -6.0f, 1.0f}});
        b.AddSnapshot({"Quiet", {0.0f, -20.0f, 1.0f}});
        b.Expose("MusicVolume", 1);
        return b;
    }
    // Plays the looping clip into the group and returns a sample from the end of the frames heard,
    // or 0 if there are none. A null group sends the source to the manager's output. The source is
    // stopped again, so each call measures from a new start.
    float PlayThrough(AudioMixerGroup* group)
    {
        source->m_OutputAudioMixerGroup = group;
        source->SetAudioClip(clip);
        source->SetLoop(true);
        source->Play();
        WaitForChannel();
        const std::vector<float> heard = Frame(3);
        source->Stop();
        return heard.empty() ? 0.0f : heard[heard.size() - 2];
    }
    std::vector<AudioMixerGroup*> groups;
};

TEST_F(MixerAssetTest, ASourceRoutedIntoAGroupIsHeardAtItsVolumeAndTheSnapshotsAndFloatsMoveIt)
{
    AudioMixer* mixer = LoadMixer(MusicMixer(), "Music Mixer");
    ASSERT_NE(nullptr, mixer->GetConstant());
    ASSERT_EQ(1u, audio->GetMixers().size());
    // The tone is 0.5 and -6 dB is a factor of about 0.501, so about 0.2506 is expected. The
    // Master group adds 0 dB and leaves that unchanged.
    EXPECT_NEAR(0.5f * DecibelsToGain(-6.0f), PlayThrough(groups[1]), 1e-4f);
    EXPECT_NEAR(0.5f, PlayThrough(nullptr), 1e-4f) << "no group: the manager's";

    orvex::test::LogCapture log;
    EXPECT_TRUE(mixer->SetFloat("MusicVolume", 0.0f));
    // The override of 0 dB replaces the snapshot's -6 dB instead of adding to it, which brings
    // back the full 0.5.
    EXPECT_NEAR(0.5f, PlayThrough(groups[1]), 1e-4f) << "the override";
    EXPECT_FALSE(mixer->SetFloat("Nothing", 1.0f));
    const auto unknown = log.LogEntriesContaining("Exposed name does not exist: Nothing");
    ASSERT_EQ(1u, unknown.size());
    // The log entry carries the mixer's instance id, so the message can be traced to the object.
    EXPECT_EQ(mixer->GetInstanceID(), unknown[0].instanceID);
    EXPECT_NEAR(0.5f, PlayThrough(groups[1]), 1e-4f) << "unchanged by the unknown name";

    EXPECT_TRUE(mixer->TransitionToSnapshot(mixer->m_Snapshots[1]));
    EXPECT_NEAR(0.5f, PlayThrough(groups[1]), 1e-4f) << "the override holds over the snapshot";
    EXPECT_TRUE(mixer->ClearFloat("MusicVolume"));
    // Without the override the snapshot chosen earlier shows through: -20 dB is a factor of 0.1,
    // giving 0.05.
    EXPECT_NEAR(0.5f * DecibelsToGain(-20.0f), PlayThrough(groups[1]), 1e-4f);
    // An override of +3 dB is set first, so the reset has two things to undo. If it survived, the
    // level would be about 0.71; if the Quiet snapshot stayed, it would be 0.05.
    mixer->SetFloat("MusicVolume", 3.0f);
    mixer->ResetToStartSnapshot();
    EXPECT_NEAR(0.5f * DecibelsToGain(-6.0f), PlayThrough(groups[1]), 1e-4f) << "start snapshot, no overrides";

    // Unknown snapshot names fall back to index 0 with an error.
    AudioMixerSnapshot* stray = Make<AudioMixerSnapshot>();
    stray->SetName("Elsewhere");
    EXPECT_EQ(0, mixer->GetSnapshotIndex(stray));
    EXPECT_EQ(1u, log.LogEntriesContaining("Snapshot name does not exist: Elsewhere").size());
    // With audio disabled: false, nothing logged.
    log.Clear();
    // The same unknown name logged an error above, so the silence here comes from the disabled
    // audio.
    audio->SetDisableAudio(true);
    EXPECT_FALSE(mixer->SetFloat("Nothing", 1.0f));
    EXPECT_TRUE(log.LogEntries().empty()) << log.AllText();
    audio->SetDisableAudio(false);
    DestroySingleObject(stray);
    DestroySingleObject(mixer);
    // A destroyed mixer must also leave the manager's list, which would otherwise hold a dangling
    // pointer.
    EXPECT_TRUE(audio->GetMixers().empty());
}

TEST_F(MixerAssetTest, MixersWithoutAConstantOrRoutedIntoOneAreNotInitializedAndPlayToTheDevice)
{
    orvex::test::LogCapture log;
    // The corrupt flag sets a volume index of 999 while the constant has just three values, so the
    // check has to reject it before the index is used.
    AudioMixer* corrupt = LoadMixer(MusicMixer(), "Broken", true);
    EXPECT_EQ(nullptr, corrupt->GetConstant()) << "a constant that fails the check is dropped";
    EXPECT_EQ(1u, log.LogEntriesContaining("The mixer constant of 'Broken' is corrupt").size()) << log.AllText();
    // Kept before the list is cleared, since the child mixer is routed into this group next.
    AudioMixerGroup* brokenGroup = groups[1];
    log.Clear();
    EXPECT_FALSE(corrupt->SetFloat("MusicVolume", 1.0f));
    EXPECT_EQ(1u, log.LogEntriesContaining("Mixer is not initialized").size());

    // A mixer routed into the broken one goes to the device output.
    groups.clear();
    AudioMixer* child = LoadMixer(MusicMixer(), "Child");
    child->m_OutputGroup = brokenGroup;
    log.Clear();
    // (Its start re-routes every mixer, so the errors come more than once.)
    child->RouteOutput();
    EXPECT_GE(log.LogEntriesContaining("Mixer is not initialized").size(), 1u) << log.AllText();
    EXPECT_GE(log.LogEntriesContaining("Invalid AudioMixerGroup output for mixer: Child, routing directly to device "
                                       "output.")
                  .size(),
              1u);
    // The child still works on its own: the failed routing changes where its output goes, not its
    // gain.
    EXPECT_NEAR(0.5f * DecibelsToGain(-6.0f), PlayThrough(groups[1]), 1e-4f);

    // Deleting a mixer releases every mixer routed into it.
    groups.clear();
    AudioMixer* parent = LoadMixer(MusicMixer(), "Parent");
    // The list was cleared before the parent was loaded, so groups[1] is the parent's Music group.
    child->m_OutputGroup = groups[1];
    child->RouteOutput();
    ASSERT_NE(nullptr, child->GetRuntime());
    // The child's DSPs feed into the parent's, so its runtime can't outlive the parent. The child
    // object itself remains and can still be asked for a value, which it refuses like a mixer that
    // was never started.
    DestroySingleObject(parent);
    EXPECT_EQ(nullptr, child->GetConstant());
    EXPECT_EQ(nullptr, child->GetRuntime());
    log.Clear();
    EXPECT_FALSE(child->SetFloat("MusicVolume", 1.0f));
    EXPECT_EQ(1u, log.LogEntriesContaining("Mixer is not initialized").size());
    DestroySingleObject(child);
    DestroySingleObject(corrupt);
}

TEST_F(MixerAssetTest, RunTimeCopiesGetFreshIdentitiesAndTheStoredFormsRoundTrip)
{
    AudioMixer* mixer = LoadMixer(MusicMixer(), "Music Mixer");
    AudioMixerSnapshot* quiet = mixer->m_Snapshots[1];
    const GUID loaded = quiet->m_SnapshotID;
    // The argument tells where the object comes from: 0 for one that was loaded, 4 for one made at
    // run time. A copy that kept its id would be mistaken for the original.
    quiet->OnAfterLoad(0);
    EXPECT_EQ(loaded, quiet->m_SnapshotID) << "loaded: kept";
    quiet->OnAfterLoad(4);
    EXPECT_NE(loaded, quiet->m_SnapshotID) << "made at run time: a fresh one";
    // The lookup uses the name, so a new id doesn't break the link to the constant.
    EXPECT_EQ(1, mixer->GetSnapshotIndex(quiet)) << "still found by name";
    const GUID group = groups[1]->m_GroupID;
    groups[1]->OnAfterLoad(4);
    EXPECT_NE(group, groups[1]->m_GroupID);

    // Group, snapshot and mixer through every reader.
    groups[1]->m_Children.push_back(PPtr<AudioMixerGroup>(groups[0]));
    for (orvex::test::Reader reader : orvex::test::kAllReaders)
    {
        AudioMixerGroup* readGroup = Make<AudioMixerGroup>();
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*readGroup, orvex::test::WriteObjectBytes(*groups[1], 0),
                                                 orvex::test::ObjectTypeTree(*groups[1]), reader));
        EXPECT_EQ(groups[1]->m_GroupID, readGroup->m_GroupID) << orvex::test::ReaderName(reader);
        EXPECT_EQ(mixer, static_cast<AudioMixer*>(readGroup->m_AudioMixer));
        ASSERT_EQ(1u, readGroup->m_Children.size());
        AudioMixerSnapshot* readSnapshot = Make<AudioMixerSnapshot>();
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*readSnapshot, orvex::test::WriteObjectBytes(*quiet, 0),
                                                 orvex::test::ObjectTypeTree(*quiet), reader));
        EXPECT_EQ(quiet->m_SnapshotID, readSnapshot->m_SnapshotID);
        AudioMixer* readMixer = Make<AudioMixer>();
        // Set before the bytes are written, so the value read back must have travelled through
        // them.
        mixer->m_SuspendThreshold = -60.0f;
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*readMixer, orvex::test::WriteObjectBytes(*mixer, 0),
                                                 orvex::test::ObjectTypeTree(*mixer), reader));
        // The constant is written with the mixer, so each reader has to rebuild it, both groups
        // included.
        ASSERT_NE(nullptr, readMixer->GetConstant()) << orvex::test::ReaderName(reader);
        EXPECT_EQ(2u, readMixer->GetConstant()->groupCount);
        EXPECT_EQ(-60.0f, readMixer->m_SuspendThreshold);
        EXPECT_EQ(2u, readMixer->m_Snapshots.size());
        DestroySingleObject(readMixer);
        DestroySingleObject(readSnapshot);
        DestroySingleObject(readGroup);
    }
    DestroySingleObject(mixer);
}

// A plug-in that halves its input and adds its side chain, and one whose
// instances cannot be made.
AudioEffectDefinition PluginDefinition(const char* name, AudioEffectCallback create)
{
    AudioEffectDefinition d;
    // Zeroing the whole struct leaves the callbacks that aren't set here null.
    std::memset(&d, 0, sizeof d);
    d.structSize = sizeof d;
    d.parameterSize = sizeof(AudioEffectParameterDefinition);
    d.flags = 1;
    std::strncpy(d.name, name, sizeof d.name);
    d.create = create;
    d.process = [](AudioEffectState* state, float* in, float* out, uint32_t length, int32_t channels,
                   int32_t) -> int32_t {
        // The buffers are interleaved, so one loop over length times channels covers them. The
        // side chain may be absent and then counts as silence.
        for (uint32_t i = 0; i < length * static_cast<uint32_t>(channels); ++i)
            out[i] = 0.5f * in[i] + (state->sideChainBuffer != nullptr ? state->sideChainBuffer[i] : 0.0f);
        return 0;
    };
    return d;
}

TEST_F(MixerAssetTest, RegisteredPluginsAreBuiltAndTheirStateKnowsWhenTheirGroupIsMuted)
{
    static AudioEffectDefinition offered[2] = {
        PluginDefinition("Half Plug", nullptr),
        PluginDefinition("Refusing Plug", [](AudioEffectState*) -> int32_t { return 1; })};
    static AudioEffectDefinition* list[2] = {&offered[0], &offered[1]};
    const int before = GetRenderingPluginCount();
    RenderingPluginRecord record;
    record.getAudioEffectDefinitions = [](AudioEffectDefinition*** definitions) -> int32_t {
        *definitions = list;
        return 2;
    };
    RenderingPluginRegistry::Add(nullptr, record);
    MixerConstantBuilder b = MusicMixer();
    // The types 1000 and 1001 select the plug-in names added below, in that order; the second
    // number places both effects in the Music group.
    b.AddEffect({1000, 1});
    b.AddEffect({1001, 1});
    b.AddPluginName("Half Plug");
    b.AddPluginName("Refusing Plug");
    b.sideChainBuffers = 2;  // both take a side chain
    orvex::test::LogCapture log;
    AudioMixer* mixer = LoadMixer(b, "Plugged");
    ASSERT_NE(nullptr, mixer->GetConstant()) << log.AllText();
    // Half of 0.5 is 0.25, and -6 dB makes it about 0.125. The effect that couldn't be made is
    // left out and doesn't silence the group.
    EXPECT_NEAR(0.25f * DecibelsToGain(-6.0f), PlayThrough(groups[1]), 1e-4f) << "halved by the plug-in";
    EXPECT_EQ(1u, log.LogEntriesContaining("Audio effect Refusing Plug could not be found.").size()) << log.AllText();
    EXPECT_EQ(1u, log.LogEntriesContaining("AudioMixer: Instantiation of DSP effect of type 0 failed.").size());
    FMOD::DSP* dsp = mixer->GetRuntime()->effects[0].dsp;
    ASSERT_NE(nullptr, dsp);
    EXPECT_NE(nullptr, mixer->GetRuntime()->effects[0].sideChainBuffer);
    void* userData = nullptr;
    dsp->getUserData(&userData);
    ASSERT_NE(nullptr, userData);
    // The wrapper stores the plug-in's state as the DSP's user data, which lets the test read the
    // flags the plug-in would see.
    auto* state = static_cast<AudioEffectState*>(userData);
    EXPECT_EQ(0u, state->flags & 4u);
    SetGroupMuted(*mixer->GetConstant(), *mixer->GetRuntime(), 1, true);
    // Bit 4 is the muted flag. It must follow the group both ways, so that a plug-in can stop
    // relying on being heard and start again.
    EXPECT_EQ(4u, state->flags & 4u);
    SetGroupMuted(*mixer->GetConstant(), *mixer->GetRuntime(), 1, false);
    EXPECT_EQ(0u, state->flags & 4u);
    DestroySingleObject(mixer);
    // The mixer is destroyed first, because its effects use these definitions. The query
    // afterwards lets the holders of the withdrawn plug-ins go.
    RenderingPluginRegistry::TruncateForTests(before);
    int n = 0;
    GetAudioEffectDefinitions(n);
}

// On the real-time output the mixer's faders run on the kit's mixer thread
// while the main thread moves the exposed volume every frame and the
// runtime writes their targets and reads their levels.
TEST_F(MixerAssetTest, TheMixerThreadRunsTheFadersWhileTheMainThreadMovesTheMixer)
{
    // The device configuration is read when a manager starts, so the fixture's manager is
    // destroyed and a new one made after the configuration has changed.
    DestroySingleObject(audio);
    FMOD::Headless::DeviceConfig live;
    FMOD::Headless::SetDeviceConfig(live);
    audio = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    SetManagerInContext(kAudioManager, audio);
    audio->OnAfterLoad(0);
    AudioMixer* mixer = LoadMixer(MusicMixer(), "Live");
    ASSERT_NE(nullptr, mixer->GetConstant());
    source->m_OutputAudioMixerGroup = groups[1];
    source->SetAudioClip(clip);
    source->SetLoop(true);
    source->Play();
    float loudest = 0.0f;
    // Runs for a fixed time instead of a fixed number of frames, giving the mixer thread real time
    // to run alongside. With 2 ms of sleep per frame that is at most about 200 frames.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int frame = 0; std::chrono::steady_clock::now() < deadline; ++frame)
    {
        // The target changes every frame, so the fader is kept moving while the mixer thread works
        // on it.
        mixer->SetFloat("MusicVolume", frame % 2 == 0 ? -6.0f : -12.0f);
        GetIAudio()->Update();
        // The mixer thread writes the level while this thread reads it, hence the atomic load.
        // Fader 0 belongs to the Master group, which the music passes through.
        if (AudioMixerRuntime* runtime = mixer->GetRuntime())
            loudest = std::max(loudest, runtime->vuFaders[0].level.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(source->IsPlaying());
    EXPECT_GT(loudest, 0.0f) << "the master fader measured the music on the mixer thread";
    source->Stop();
    DestroySingleObject(mixer);
}

namespace
{
// Clips and mixers destroyed or read again while a source plays them (its
// sound loading in the background, or heard through a mixer's group): the
// frames after it stay sound (a sound already playing lasts while its
// channel plays it), and the source plays again what is left of them.
struct PlayingCase
{
    const char* name;
    bool throughMixer;  // the source plays into the mixer's "Music" group
    bool waitForSound;  // the clip's sound has loaded
    // Takes references so that a case can null the clip or the mixer or shorten the group list.
    // The test reads those values afterwards to decide what can still be played and what is left
    // to destroy.
    void (*change)(AudioClip*& clip, AudioMixer*& mixer, std::vector<AudioMixerGroup*>& groups);
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes of the struct.
void PrintTo(const PlayingCase& c, std::ostream* out)
{
    *out << c.name;
}

class AssetUnderASourceTest : public MixerAssetTest, public ::testing::WithParamInterface<PlayingCase>
{
};

const PlayingCase kPlayingCases[] = {
    {"ClipDestroyedWhileHeard", false, true,
     [](AudioClip*& clip, AudioMixer*&, std::vector<AudioMixerGroup*>&) {
         // The null pointer tells the test that there is no clip left to play.
         DestroySingleObject(clip);
         clip = nullptr;
     }},
    {"ClipDestroyedWhileItsSoundLoads", false, false,
     [](AudioClip*& clip, AudioMixer*&, std::vector<AudioMixerGroup*>&) {
         // Nothing waits for the sound in this case, so the clip goes right after Play, while its
         // load can still be running.
         DestroySingleObject(clip);
         clip = nullptr;
     }},
    {"ClipReadAgainWhileHeard", false, true,
     [](AudioClip*& clip, AudioMixer*&, std::vector<AudioMixerGroup*>&) { clip->OnAfterLoad(0); }},
    {"MixerDestroyedWhileHeard", true, true,
     [](AudioClip*&, AudioMixer*& mixer, std::vector<AudioMixerGroup*>& groups) {
         DestroySingleObject(mixer);
         mixer = nullptr;
         // These pointers belong to the destroyed mixer and must not be used for routing again.
         groups.clear();
     }},
    {"GroupDestroyedWhileHeard", true, true,
     [](AudioClip*&, AudioMixer*&, std::vector<AudioMixerGroup*>& groups) {
         // Index 1 is the Music group the source plays into. The mixer stays, so the test still
         // destroys it at the end.
         DestroySingleObject(groups[1]);
         groups.erase(groups.begin() + 1);
     }},
    {"MixerReadAgainWhileHeard", true, true,
     [](AudioClip*&, AudioMixer*& mixer, std::vector<AudioMixerGroup*>&) { mixer->OnAfterLoad(0); }},
};

TEST_P(AssetUnderASourceTest, LeavesTheSourceSound)
{
    const PlayingCase& c = GetParam();
    AudioMixer* mixer = c.throughMixer ? LoadMixer(MusicMixer(), "Music Mixer") : nullptr;
    if (mixer != nullptr)
        source->m_OutputAudioMixerGroup = groups[1];
    source->SetAudioClip(clip);
    source->SetLoop(true);
    source->Play();
    // The loading case skips this on purpose: waiting would let the load finish and turn it into
    // the case of a clip that is heard.
    if (c.waitForSound)
    {
        WaitForChannel();
        ASSERT_GT(Frame(2).back(), 0.0f) << "heard";
    }
    c.change(clip, mixer, groups);
    // Depending on the case the sound may go on or fall silent, and both are accepted. A sample
    // that isn't finite would point to memory read after its release.
    for (int frame = 0; frame < 4; ++frame)
        for (float sample : Frame(2))
            ASSERT_TRUE(std::isfinite(sample)) << "frame " << frame;
    source->Stop();
    if (clip == nullptr)
    {
        // Playing with the destroyed clip must end quietly instead of starting a channel.
        source->Play();
        Frame(1);
        EXPECT_FALSE(source->IsPlaying()) << "nothing left to play";
    }
    // Still a working source: it plays a new clip through what is left.
    if (clip != nullptr)
    {
        source->Play();
        WaitForChannel();
        EXPECT_GT(Frame(2).back(), 0.0f) << "heard again";
        source->Stop();
    }
    if (mixer != nullptr)
        DestroySingleObject(mixer);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Assets, AssetUnderASourceTest, ::testing::ValuesIn(kPlayingCases),
                         [](const ::testing::TestParamInfo<PlayingCase>& info) { return info.param.name; });
}
}
