/*
 * Runs AudioClip against a real audio manager on a manual output device. The fixture puts its own
 * manager into the context, writes a bank with one tone and points a clip at it; the tests then
 * change the clip's fields and call its load methods. They cover the stored form, the choice of
 * load mode, loading and unloading at run time, disabled audio and a restart of the kit. TearDown
 * undoes the setup, so the manager that was there before returns to the context.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/FMOD/fmod.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace audio_clip_tests
{
using namespace FMOD;

// The comma expression registers the classes while the program's globals are initialised, before a
// fixture asks Object::Produce for them.
const bool g_Registered = (RegisterAudioClasses(), true);

// A running kit on a manual output, a bank of one tone on disk and a clip
// naming it.
class AudioClipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The device comes first, so it is in place when the manager starts the kit in
        // OnAfterLoad.
        m_Device = std::make_unique<orvex::test::ManualAudioDevice>();
        // Kept so that TearDown can put it back; the context has one slot for the audio manager.
        m_Previous = GetManagerFromContext(kAudioManager);
        audio = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kAudioManager, audio);
        audio->OnAfterLoad(0);
        const std::string bank = ::testing::TempDir() + "audio-clip.bank";
        // 4800 samples at 48000 Hz last 0.1 seconds, matching the length, frequency and single
        // channel set on the clip below.
        ASSERT_TRUE(orvex::test::WriteToneBank(bank, {orvex::test::ConstantTone(4800, 0.5f)}, 48000));
        clip = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->m_Resource = StreamedResource{bank, 0, 0};
        clip->m_Frequency = 48000;
        clip->m_Channels = 1;
        clip->m_Length = 0.1f;
    }
    void TearDown() override
    {
        // Taken down in the opposite order of use: the clip while its manager still exists, then
        // the manager, and the device after both.
        DestroySingleObject(clip);
        DestroySingleObject(audio);
        SetManagerInContext(kAudioManager, m_Previous);
        m_Device.reset();
    }
    AudioManager* audio = nullptr;
    AudioClip* clip = nullptr;

private:
    std::unique_ptr<orvex::test::ManualAudioDevice> m_Device;
    Object* m_Previous = nullptr;
};

// The clip's stored form through every reader (native, byte-swapped along
// its type tree, converting by the tree), with the 64-bit resource range.
TEST_F(AudioClipTest, TheStoredFormRoundTripsThroughEveryReader)
{
    // The values set here differ from field to field where they can, so a skipped or swapped field
    // shows up after reading.
    clip->SetName("Hum");
    clip->m_LoadType = 1;
    clip->m_BitsPerSample = 16;
    clip->m_IsTrackerFormat = true;
    clip->m_SubsoundIndex = 3;
    clip->m_PreloadAudioData = false;
    clip->m_LoadInBackground = true;
    clip->m_Legacy3D = true;
    // Both numbers need more than 32 bits. Cut to 32 bits, 0x100000001 would come back as 1.
    clip->m_Resource = StreamedResource{"archive:/CAB-x/CAB-x.resource", 0x123456789ull, 0x100000001ull};
    clip->m_CompressionFormat = 5;
    const TypeTree tree = orvex::test::ObjectTypeTree(*clip);
    for (orvex::test::Reader reader : orvex::test::kAllReaders)
    {
        // A new object for each reader, so values left by the previous reader cannot hide a field
        // that was not read.
        orvex::test::ScopedObject<AudioClip> read;
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read, orvex::test::WriteObjectBytes(*clip, 0), tree, reader))
            << orvex::test::ReaderName(reader);
        const char* name = orvex::test::ReaderName(reader);
        EXPECT_STREQ("Hum", read->GetName()) << name;
        EXPECT_EQ(1, read->m_LoadType) << name;
        EXPECT_EQ(1, read->m_Channels) << name;
        EXPECT_EQ(48000, read->m_Frequency) << name;
        EXPECT_EQ(16, read->m_BitsPerSample) << name;
        EXPECT_FLOAT_EQ(0.1f, read->m_Length) << name;
        EXPECT_TRUE(read->m_IsTrackerFormat) << name;
        EXPECT_EQ(3, read->m_SubsoundIndex) << name;
        EXPECT_FALSE(read->m_PreloadAudioData) << name;
        EXPECT_TRUE(read->m_LoadInBackground) << name;
        EXPECT_TRUE(read->m_Legacy3D) << name;
        EXPECT_EQ(clip->m_Resource, read->m_Resource) << name;
        EXPECT_EQ(5, read->m_CompressionFormat) << name;
    }
}

TEST_F(AudioClipTest, LoadModesFollowTheClipsSettings)
{
    struct Case
    {
        const char* name;
        int loadType;
        int channels;
        int compression;
        bool tracker;
        bool background;
        FMOD_MODE mode;
        uint32_t flags;
    };
    // Compare rows to see what a setting changes: background alone turns 0x152 into 0x10152, and
    // the hardware format turns 0x252 into 0x232. Six channels turn a compressed load into a
    // stream unless the compression is 0. A tracker clip adds 0x4000 and ignores background
    // loading, so its row has no 0x10000.
    const Case cases[] = {
        {"decompress on load", 0, 2, 2, false, false, 0x152, 0},
        {"compressed in memory", 1, 2, 2, false, false, 0x252, 0},
        {"streaming", 2, 2, 2, false, false, 0xD2, 2},
        {"background", 0, 2, 2, false, true, 0x10152, 0},
        {"hardware format", 1, 2, 4, false, false, 0x232, 0},
        {"six channels compressed stream", 1, 6, 2, false, false, 0xD2, 2},
        {"six channels, PCM kept compressed", 1, 6, 0, false, false, 0x252, 0},
        {"tracker compressed", 1, 2, 0, true, false, 0x4252, 2},
        {"tracker decompressed in background blocks", 0, 2, 0, true, true, 0x4152, 0},
        {"tracker streamed", 2, 2, 0, true, false, 0x40D2, 2},
    };
    for (const Case& c : cases)
    {
        clip->m_LoadType = c.loadType;
        clip->m_Channels = c.channels;
        clip->m_CompressionFormat = c.compression;
        clip->m_IsTrackerFormat = c.tracker;
        clip->m_LoadInBackground = c.background;
        // One capture per case, so the tracker warning of one row is not found again in the next.
        orvex::test::LogCapture log;
        // A background load may not be done when ReloadSound returns, so its result is not
        // required there; the sound instance must exist either way.
        ASSERT_TRUE(clip->ReloadSound() || c.background) << c.name;
        SoundHandleInstance* instance = clip->GetSoundHandle().GetInstance();
        ASSERT_NE(nullptr, instance) << c.name;
        EXPECT_EQ(c.mode, instance->GetMode()) << c.name;
        uint32_t flags = 0;
        int loadType = 0;
        // Asks the clip for its flags directly, while the mode above was read from the opened
        // sound.
        clip->GetLoadMode(flags, loadType);
        EXPECT_EQ(c.flags, flags) << c.name;
        // The warning must appear exactly when both settings are on, and stay away in the other
        // rows.
        EXPECT_EQ(c.tracker && c.background,
                  log.Contains("At present background loading of tracked music files is not supported"))
            << c.name;
    }
}

// Follows one clip through load, play and unload, then switches it to preloading. The order
// matters: the clip must be unloaded before the second half, where the run-time calls are refused.
TEST_F(AudioClipTest, RunTimeLoadingAndUnloadingRules)
{
    orvex::test::LogCapture log;
    clip->m_PreloadAudioData = false;
    clip->LoadSound();
    EXPECT_EQ(0, clip->GetLoadState()) << "neither preloaded nor loaded at run time";
    EXPECT_FALSE(clip->UnloadAudioData()) << "nothing loaded";
    EXPECT_TRUE(clip->LoadAudioData());
    EXPECT_EQ(SoundHandle::kLoaded, clip->GetLoadState());
    // A clip loaded at run time is kept in the sound manager's list of modified clips until it is
    // unloaded, which the empty list further down confirms.
    ASSERT_EQ(1u, GetSoundManager()->GetModifiedClips().size());
    EXPECT_FALSE(clip->LoadAudioData()) << "already loaded";
    SoundChannel channel = clip->CreateChannel(true, 5000);
    ASSERT_TRUE(channel.IsValid());
    // Both start with values other than the expected ones, so a getDelay that wrote nothing would
    // fail the checks. The clock is a 64-bit number in two halves, and 5000 fits in the low one.
    uint32_t hi = 1, lo = 0;
    channel->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
    EXPECT_EQ(0u, hi);
    EXPECT_EQ(5000u, lo);
    EXPECT_TRUE(clip->UnloadAudioData());
    EXPECT_FALSE(channel.IsValid()) << "its channel stopped with the sound";
    EXPECT_EQ(0, clip->GetLoadState());
    EXPECT_TRUE(GetSoundManager()->GetModifiedClips().empty());
    // None of the steps so far may log, including the two that were refused.
    EXPECT_EQ(0u, log.Count()) << log.AllText();

    clip->m_PreloadAudioData = true;
    EXPECT_FALSE(clip->UnloadAudioData());
    EXPECT_TRUE(log.Contains("Currently only clips that are not pre-loaded can be unloaded via UnloadAudioData()."));
    EXPECT_FALSE(clip->LoadAudioData()) << "preloaded";
    // A preloaded clip opens its sound as it loads, and plays on demand.
    clip->OnAfterLoad(0);
    // The state was 0 before OnAfterLoad, so the sound was opened by that call.
    EXPECT_EQ(SoundHandle::kLoaded, clip->GetLoadState());
}

// With audio disabled, loading and unloading still return true although the load state stays 0, so
// callers cannot take true as proof of a loaded sound. ReloadSound returns false instead, and
// CreateChannel gives an invalid channel.
TEST_F(AudioClipTest, DisabledAudioLoadsNothingAndReportsSuccess)
{
    audio->SetDisableAudio(true);
    clip->m_PreloadAudioData = false;
    EXPECT_TRUE(clip->LoadAudioData());
    EXPECT_TRUE(clip->UnloadAudioData());
    EXPECT_FALSE(clip->ReloadSound());
    EXPECT_EQ(0, clip->GetLoadState());
    EXPECT_FALSE(clip->CreateChannel(false, 0).IsValid());
    audio->SetDisableAudio(false);
}

TEST_F(AudioClipTest, ARestartOfTheKitReopensTheClipsSound)
{
    // The sound must be open before the restart, as the test is about getting it back.
    ASSERT_TRUE(clip->ReloadSound());
    audio->SetSettings(2, 44100, 0, 512, 32);
    audio->OnAfterLoad(0);
    // Nothing was called on the clip in between: the restart itself must have reopened its sound.
    EXPECT_EQ(SoundHandle::kLoaded, clip->GetLoadState());
    EXPECT_NE(nullptr, clip->GetSoundHandle().GetInstance());
}
}
