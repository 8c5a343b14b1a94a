/*
 * Checks reverb zones as plain data, as stored objects and as live components with an FMOD reverb.
 * The data tests make bare zones with NewZone; the live ones add a zone to a game object, which
 * enters it in the audio manager's list, and use the AudioSourceTest fixture's manager, source and
 * Frame. In the live tests a value travels from a field or transform to the reverb, and the checks
 * pin down which step carries it over: enabling, loading, a frame or a restart of the kit. The
 * last test measures the outcome in the mixed sound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/ReverbPresets.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Audio/AudioSourceFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

namespace audio_source_tests
{
using namespace FMOD;

namespace
{
// The zone belongs to no game object, so the caller owns it and has to end it with
// DestroySingleObject.
AudioReverbZone* NewZone()
{
    return static_cast<AudioReverbZone*>(
        Object::Produce(AudioReverbZone::kClassID, 0, kMemBaseObject, kCreateDefault));
}

// The level of interleaved stereo from frame `from` on.
float Level(const std::vector<float>& stereo, size_t from)
{
    // The root mean square over both channels: a steady 0.5 gives 0.5. The index is doubled
    // because a frame holds two samples. A start at or past the end gives 0, which looks the same
    // as silence, so callers must mix enough frames.
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = from * 2; i < stereo.size(); ++i, ++count)
        sum += static_cast<double>(stereo[i]) * stereo[i];
    return count == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}
}

TEST_F(AudioSourceTest, AZonesPropertiesComeFromItsPresetOrItsOwnFieldsWithinTheirClamps)
{
    AudioReverbZone* zone = NewZone();
    // A new zone holds the generic environment.
    EXPECT_EQ(1, zone->m_ReverbPreset);
    EXPECT_EQ(-1000, zone->m_Room);
    EXPECT_EQ(-100, zone->m_RoomHF);
    EXPECT_FLOAT_EQ(1.49f, zone->m_DecayTime);
    EXPECT_EQ(-2602, zone->m_Reflections);
    EXPECT_EQ(200, zone->m_Reverb);
    EXPECT_FLOAT_EQ(5000.0f, zone->m_HFReference);
    EXPECT_EQ(10.0f, zone->m_MinDistance);
    EXPECT_EQ(15.0f, zone->m_MaxDistance);

    // The user preset (and any number past the table, or below it) is built
    // from the fields.
    zone->m_Room = -1234;
    zone->m_DecayTime = 3.5f;
    for (int preset : {27, 100, -1})
    {
        const FMOD_REVERB_PROPERTIES p = zone->GetReverbProperties(preset);
        EXPECT_EQ(-1, p.Environment) << preset;
        EXPECT_EQ(0x33fu, p.Flags) << preset;
        EXPECT_EQ(-1234, p.Room) << preset;
        EXPECT_EQ(3.5f, p.DecayTime) << preset;
        EXPECT_EQ(1.0f, p.EnvDiffusion);
        EXPECT_EQ(0.25f, p.ModulationTime);
    }
    // Presets inside the table ignore the fields: m_Room is -1234 at this point, yet each number
    // yields the table's own room value.
    for (int preset = 0; preset < kReverbPresetCount; ++preset)
        EXPECT_EQ(GetReverbPreset(preset)->Room, zone->GetReverbProperties(preset).Room) << preset;
    zone->m_ReverbPreset = 27;
    // Set to something other than 0 first, so that the reset of the rolloff can be seen while the
    // room value stays.
    zone->m_RoomRolloffFactor = 4.0f;
    zone->CopyPresetToFields();
    EXPECT_EQ(-1234, zone->m_Room) << "the user's own values stay";
    EXPECT_EQ(0.0f, zone->m_RoomRolloffFactor) << "the rolloff always goes to 0";

    struct Clamp
    {
        float minDistance, maxDistance, hfReference, lfReference, reflectionsDelay;
        int room, reverb;
        float expectedMin, expectedMax, expectedHF, expectedLF, expectedDelay;
        int expectedRoom, expectedReverb;
    };
    // In the first row the maximum of 15 is lifted to the minimum of 20, and values beyond their
    // range go to the nearest bound, such as 0.5 to 0.3. In the second the minimum goes from -3 to
    // 0 before it limits the maximum, so -5 ends at 0 and not at -3. A NaN ends at the lower
    // bound.
    const Clamp clamps[] = {
        {20.0f, 15.0f, 500.0f, 10.0f, 0.5f, 10, 5000, 20.0f, 20.0f, 1000.0f, 20.0f, 0.3f, 0, 2000},
        {-3.0f, -5.0f, 30000.0f, 5000.0f, -1.0f, -20000, -20000, 0.0f, 0.0f, 20000.0f, 1000.0f, 0.0f, -10000, -10000},
        {NAN, NAN, 2000.0f, 300.0f, 0.1f, -500, 100, 0.0f, 0.0f, 2000.0f, 300.0f, 0.1f, -500, 100},
        // A stored NaN passes a plain clamp and would reach the kit's delays.
        {1.0f, 5.0f, NAN, NAN, NAN, 0, 0, 1.0f, 5.0f, 1000.0f, 20.0f, 0.0f, 0, 0},
    };
    for (const Clamp& c : clamps)
    {
        zone->m_MinDistance = c.minDistance;
        zone->m_MaxDistance = c.maxDistance;
        zone->m_HFReference = c.hfReference;
        zone->m_LFReference = c.lfReference;
        zone->m_ReflectionsDelay = c.reflectionsDelay;
        zone->m_Room = c.room;
        zone->m_Reverb = c.reverb;
        zone->CheckConsistency();
        EXPECT_EQ(c.expectedMin, zone->m_MinDistance) << c.minDistance;
        EXPECT_EQ(c.expectedMax, zone->m_MaxDistance) << c.maxDistance;
        EXPECT_EQ(c.expectedHF, zone->m_HFReference) << c.hfReference;
        EXPECT_EQ(c.expectedLF, zone->m_LFReference) << c.lfReference;
        EXPECT_FLOAT_EQ(c.expectedDelay, zone->m_ReflectionsDelay) << c.reflectionsDelay;
        EXPECT_EQ(c.expectedRoom, zone->m_Room) << c.room;
        EXPECT_EQ(c.expectedReverb, zone->m_Reverb) << c.reverb;
    }
    zone->Reset();
    EXPECT_EQ(1, zone->m_ReverbPreset);
    EXPECT_EQ(-1000, zone->m_Room);
    EXPECT_EQ(10.0f, zone->m_MinDistance);
    DestroySingleObject(zone);
}

TEST_F(AudioSourceTest, ALoadedZoneTakesItsPresetOverItsStoredFieldsInEveryReader)
{
    struct Stored
    {
        int preset, room;
        int expectedRoom;
    };
    // Presets 1 and 9 replace the stored -5000 with their own -1000; the user preset 27 keeps it.
    for (const Stored& s : {Stored{1, -5000, -1000}, Stored{27, -5000, -5000}, Stored{9, -5000, -1000}})
    {
        AudioReverbZone* stored = NewZone();
        stored->m_ReverbPreset = s.preset;
        stored->m_Room = s.room;
        // The distance is no part of a preset, so it has to survive the load whichever preset is
        // stored.
        stored->m_MaxDistance = 42.0f;
        const TypeTree tree = orvex::test::ObjectTypeTree(*stored);
        for (orvex::test::Reader reader : orvex::test::kAllReaders)
        {
            // A new zone for each reader, so that no reader passes on values left by another. Its
            // room starts at -1000, which makes the stored -5000 visible once it is read.
            AudioReverbZone* read = NewZone();
            ASSERT_TRUE(orvex::test::ReadObjectBytes(*read, orvex::test::WriteObjectBytes(*stored, 0), tree, reader))
                << orvex::test::ReaderName(reader);
            EXPECT_EQ(s.room, read->m_Room) << "as stored, before the load ends";
            // Reading only fills the fields; the preset is laid over them here. Code that runs
            // between the two steps sees the stored values.
            read->OnAfterLoad(0);
            EXPECT_EQ(s.preset, read->m_ReverbPreset) << orvex::test::ReaderName(reader);
            EXPECT_EQ(s.expectedRoom, read->m_Room) << s.preset << " " << orvex::test::ReaderName(reader);
            EXPECT_EQ(42.0f, read->m_MaxDistance) << orvex::test::ReaderName(reader);
            DestroySingleObject(read);
        }
        DestroySingleObject(stored);
    }
}

TEST_F(AudioSourceTest, AZonesReverbFollowsItsStatePositionAndTheKitsRestart)
{
    GameObject& place = orvex::test::MakeGameObject("hall");
    place.GetComponentTransform().SetPosition(Vector3f(5, 0, 0));
    auto* zone = static_cast<AudioReverbZone*>(AddComponent(place, AudioReverbZone::kClassID));
    ASSERT_NE(nullptr, zone);
    Reverb* reverb = zone->GetFMODReverb();
    ASSERT_NE(nullptr, reverb);
    // The lambda holds the reverb variable by reference, so after the restart it checks whatever
    // reverb is assigned then. The flag starts as the opposite of the expected state, so a
    // getActive that writes nothing fails.
    auto expectState = [&](bool active, float x, int room, const char* when) {
        bool isActive = !active;
        EXPECT_EQ(FMOD_OK, reverb->getActive(&isActive));
        EXPECT_EQ(active, isActive) << when;
        FMOD_VECTOR at{};
        float minDistance = 0, maxDistance = 0;
        EXPECT_EQ(FMOD_OK, reverb->get3DAttributes(&at, &minDistance, &maxDistance));
        EXPECT_EQ(x, at.x) << when;
        EXPECT_EQ(10.0f, minDistance) << when;
        EXPECT_EQ(15.0f, maxDistance) << when;
        FMOD_REVERB_PROPERTIES p{};
        EXPECT_EQ(FMOD_OK, reverb->getProperties(&p));
        EXPECT_EQ(room, p.Room) << when;
    };
    expectState(true, 5.0f, -1000, "made");
    ASSERT_EQ(1u, audio->GetReverbZones().size());

    // A field changed at run time waits for the next enabling; the position
    // follows every frame.
    zone->m_ReverbPreset = AudioReverbZone::kUserPreset;
    zone->m_Room = -3000;
    place.GetComponentTransform().SetPosition(Vector3f(7, 0, 0));
    Frame(0);
    expectState(true, 7.0f, -1000, "moved");
    zone->SetEnabled(false);
    EXPECT_EQ(reverb, zone->GetFMODReverb()) << "kept while disabled";
    EXPECT_TRUE(audio->GetReverbZones().empty());
    expectState(false, 7.0f, -1000, "disabled");
    // A disabled zone is off the manager's list and misses the frame's update, so the reverb stays
    // at 7.
    place.GetComponentTransform().SetPosition(Vector3f(8, 0, 0));
    Frame(0);
    expectState(false, 7.0f, -1000, "a disabled zone is not updated");
    // Enabling pushes the whole state at once: the position 8 set while disabled and the room
    // value -3000 changed before that.
    zone->SetEnabled(true);
    expectState(true, 8.0f, -3000, "enabled again");

    // A restart makes a new reverb with the same state.
    audio->SetSettings(audio->GetSpeakerMode(), 44100, 0, 512, 32);
    audio->OnAfterLoad(0);
    ASSERT_NE(nullptr, zone->GetFMODReverb());
    // The old reverb went with the closed system, so its pointer must not be used any more.
    reverb = zone->GetFMODReverb();
    expectState(true, 8.0f, -3000, "after the restart");
    DestroyObjectChecked(zone);
    // A zone that stayed listed after its destruction would leave the manager with a dangling
    // pointer for the next frame.
    EXPECT_TRUE(audio->GetReverbZones().empty());
}

TEST_F(AudioSourceTest, WithAudioDisabledAZoneMakesNoReverb)
{
    // Has to precede AddComponent, since a zone makes its reverb when it is added.
    audio->SetDisableAudio(true);
    auto* zone = static_cast<AudioReverbZone*>(AddComponent(orvex::test::MakeGameObject("quiet"), AudioReverbZone::kClassID));
    ASSERT_NE(nullptr, zone);
    EXPECT_EQ(nullptr, zone->GetFMODReverb());
    // Both calls must cope with the missing reverb, and neither may create one late.
    zone->Update();
    zone->OnAfterLoad(0);
    EXPECT_EQ(nullptr, zone->GetFMODReverb());
    audio->SetDisableAudio(false);
}

TEST_F(AudioSourceTest, AZonesTailIsHeardOnlyWhileTheListenerIsInsideItsMaximumDistance)
{
    // The sends follow the listener's distance to the source.
    ASSERT_NE(nullptr, AddComponent(orvex::test::MakeGameObject("ears"), AudioListener::kClassID));
    // Still null on the first play and seen by reference in the lambda, so the same steps serve
    // with and without a zone.
    AudioReverbZone* zone = nullptr;
    // 4800 frames of 0.5 played once at the listener; what follows the
    // sound's end (from frame 6144 on) is the tail. Each play starts from a
    // silent reverb: a long tail would still ring into the next.
    auto playAndTail = [&] {
        source->SetAudioClip(clip);
        source->Play();
        WaitForChannel();
        const std::vector<float> heard = Frame(12);
        source->Stop();
        // A block mixed while the zone is disabled lets the reverb fall silent, which the exact
        // zeros below depend on. A zone that is already disabled is skipped, or this would switch
        // it on behind the test's back.
        if (zone != nullptr && zone->GetEnabled())
        {
            zone->SetEnabled(false);
            Frame(1);
            zone->SetEnabled(true);
        }
        return Level(heard, 6144);
    };
    EXPECT_EQ(0.0f, playAndTail()) << "no zone, no tail";

    GameObject& place = orvex::test::MakeGameObject("hangar");
    zone = static_cast<AudioReverbZone*>(AddComponent(place, AudioReverbZone::kClassID));
    ASSERT_NE(nullptr, zone);
    zone->m_ReverbPreset = 10;  // a hangar: a 10 s decay
    // Changing the field alone would leave the generic environment in the running reverb; the load
    // step passes the preset on.
    zone->OnAfterLoad(0);
    const float inside = playAndTail();
    EXPECT_GT(inside, 0.01f) << "inside the minimum distance";

    // A quarter of the way in from the maximum distance, a quarter of it.
    place.GetComponentTransform().SetPosition(Vector3f(0, 0, 13.75f));
    // With a minimum of 10 and a maximum of 15 the share is (15 - 13.75) / (15 - 10) = 0.25.
    // Dividing by the level inside cancels the preset's own loudness.
    EXPECT_NEAR(0.25f, playAndTail() / inside, 0.02f);

    place.GetComponentTransform().SetPosition(Vector3f(0, 0, 20));
    EXPECT_EQ(0.0f, playAndTail()) << "past the maximum distance";

    place.GetComponentTransform().SetPosition(Vector3f(0, 0, 0));
    // The zone is back around the listener at full strength, so the silence can only come from the
    // source's flag.
    source->m_BypassReverbZones = true;
    EXPECT_EQ(0.0f, playAndTail()) << "a source that bypasses the zones sends nothing";
    source->m_BypassReverbZones = false;
    // Getting the first level back shows that the silent plays came from distance and bypass, not
    // from a reverb that had stopped working.
    EXPECT_NEAR(inside, playAndTail(), inside * 0.02f) << "and the same tail again";
    zone->SetEnabled(false);
    EXPECT_EQ(0.0f, playAndTail()) << "a disabled zone";
}
}
