/*
 * Drives audio sources through a running kit and checks the mixed samples, the channel attributes
 * and the stored bytes that result. Sound advances when Frame mixes blocks; Frame(0) or a bare
 * module Update passes on the sources' state without playing samples, so a test can look at the
 * kit between two moments. With a clip that loads in the background the FMOD channel is null at
 * first, so those tests poll for it before they touch the channel. Curves, modes and bypass flags
 * are written straight into the source's fields and take effect at the next update or call that
 * reads them. The last tests leave playback aside and cover serialization, reference remapping and
 * the upgrade of older data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FMOD/fmod_headless.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"
#include "tests/support/WaitUntil.h"
#include "tests/Runtime/Audio/AudioSourceFixture.h"

namespace audio_source_tests
{
using namespace FMOD;

// The content script's road: assign, play before the sound loaded, hear it
// at the source's volume, played out without loop, loop set while playing,
// stop.
TEST_F(AudioSourceTest, AClipPlaysLoopsAndStops)
{
    source->SetAudioClip(clip);
    source->SetVolume(0.5f);
    source->Play();
    EXPECT_TRUE(source->IsPlaying()) << "playing while its sound still loads";
    std::vector<float> heard;
    // Polls with Frame(0), which lets the module bind the loaded sound but mixes no blocks, so
    // none of the clip's 4800 frames are used up before the samples are checked.
    orvex::test::WaitUntil([&] {
        if (source->GetChannel()->GetFMODChannel() != nullptr)
            return true;
        Frame(0);
        return false;
    });
    ASSERT_NE(nullptr, source->GetChannel()->GetFMODChannel());
    heard = Frame(2);
    EXPECT_FLOAT_EQ(0.25f, heard[0]) << "the bank's 0.5 at volume 0.5";
    EXPECT_FLOAT_EQ(0.25f, heard[1]);
    // Together with the two blocks above, these run past the clip's 4800 frames. Frame updates
    // before it mixes, so the extra Frame(0) gives the module an update after the clip has ended.
    Frame(4);
    Frame(0);
    EXPECT_FALSE(source->IsPlaying()) << "played out without loop";

    source->Play();
    Frame(1);
    // The loop is set one block into playback, so it has to reach the channel already playing. The
    // last sample of the ten blocks is 0.25 only if the clip wrapped round; otherwise it would be
    // silence.
    source->SetLoop(true);
    heard = Frame(10);
    EXPECT_FLOAT_EQ(0.25f, heard.back()) << "looping past the clip's length";
    EXPECT_TRUE(source->IsPlaying());
    source->Stop();
    EXPECT_FALSE(source->IsPlaying());
    // IsPlaying alone would not prove silence, so one more block is mixed and its first sample has
    // to be zero.
    EXPECT_EQ(0.0f, Frame(1)[0]);
}

TEST_F(AudioSourceTest, PlayRulesAndPitchWarnings)
{
    orvex::test::LogCapture log;
    // Without a clip, Play does nothing and logs nothing either; the count of zero is what
    // separates this from the disabled case below.
    source->Play();
    EXPECT_FALSE(source->IsPlaying()) << "no clip: nothing";
    EXPECT_EQ(0u, log.Count());
    source->SetEnabled(false);
    source->SetAudioClip(clip);
    source->Play();
    EXPECT_TRUE(log.Contains("Can not play a disabled audio source"));
    source->SetEnabled(true);
    // Drops the message about the disabled source, so the checks below see only what the pitch
    // calls log.
    log.Clear();
    source->SetPitch(std::numeric_limits<float>::infinity());
    source->SetPitch(std::numeric_limits<float>::quiet_NaN());
    // Infinity and NaN are tried with the clip as it was; the negative pitch is tried once its
    // format is 2 and its load type 1, and the refusal is checked for that pair only.
    clip->m_CompressionFormat = 2;
    clip->m_LoadType = 1;
    source->SetPitch(-1.0f);
    // Each refused value leaves the old pitch in place, so after three refusals it is still 1.
    EXPECT_EQ(1.0f, source->GetPitch());
    EXPECT_TRUE(log.Contains("Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!"));
    EXPECT_TRUE(log.Contains("Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!"));
    EXPECT_TRUE(log.Contains("Attempt to set pitch to a negative value in AudioSource::SetPitch ignored!"));
    source->SetMaxDistance(source->GetMinDistance());
    EXPECT_EQ(source->GetMinDistance(), source->GetMaxDistance()) << "the setter accepts it";
    // The setter lets the two distances be equal; the consistency check is what lifts the maximum
    // just above the minimum, by 0.000001.
    source->CheckConsistency();
    EXPECT_FLOAT_EQ(source->GetMinDistance() + 0.000001f, source->GetMaxDistance());
}

TEST_F(AudioSourceTest, ADelayedStartMovesLaterByAPause)
{
    // Loads the sound without the background road, so that a single update after Play is enough to
    // have a channel whose delay can be read.
    clip->m_LoadInBackground = false;
    Frame(1);
    source->SetAudioClip(clip);
    // A negative argument acts as a delay in seconds: 0.5 s at 48000 frames a second is the 24000
    // frames expected below.
    source->Play(-0.5);
    Frame(0);
    unsigned int length = 0;
    audio->GetFMODSystem()->getDSPBufferSize(&length, nullptr);
    // Frame(0) mixed nothing, so this is still the clock from which the update worked out the
    // start. Mixing a block first would shift the expected value.
    const uint64_t clockAtUpdate = audio->GetDSPClock();
    uint32_t hi = 0, lo = 0;
    source->GetChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
    EXPECT_EQ(clockAtUpdate + 24000, lo);
    audio->SetPause(true);
    // The DSP clock runs on through the pause. Three blocks pass, so ending the pause has to push
    // the start back by 3 x length, or the sound would come in that much too early.
    Frame(3);
    audio->SetPause(false);
    source->GetChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
    EXPECT_EQ(clockAtUpdate + 24000 + 3 * length, lo);
}

TEST_F(AudioSourceTest, SourcesPlayThroughTheirGroupsIntoTheManagersGroups)
{
    source->SetAudioClip(clip);
    source->Play();
    // The dry group feeds the wet group, which feeds the manager's effects group; each link is
    // checked by asking the child for its parent.
    ChannelGroup* parent = nullptr;
    source->GetDryGroup()->getParentGroup(&parent);
    EXPECT_EQ(source->GetWetGroup(), parent);
    source->GetWetGroup()->getParentGroup(&parent);
    EXPECT_EQ(audio->GetChannelGroup_FX_UseVolume(), parent);
    source->m_BypassEffects = true;
    source->m_BypassListenerEffects = true;
    // Setting the flags does not move the groups; AssignChannelGroups reads them. With both set,
    // the dry group hangs directly under the manager's group without effects and no longer under
    // the wet one.
    source->AssignChannelGroups();
    source->GetDryGroup()->getParentGroup(&parent);
    EXPECT_EQ(audio->GetChannelGroup_NoFX_UseVolume(), parent);
    // The kit closing releases the source's groups; a later play makes them again.
    audio->SetSettings(2, 44100, 0, 512, 32);
    // The same call that SetUp makes to start the manager; it comes before Play, which needs a
    // running kit to make the groups in.
    audio->OnAfterLoad(0);
    source->Play();
    EXPECT_NE(nullptr, source->GetDryGroup());
}

// Distance attenuation by mode: logarithmic from MinDistance, linear between
// the distances, the custom curve over MaxDistance; anything else none.
TEST_F(AudioSourceTest, RolloffModesAttenuateByDistance)
{
    // A curve with a single key has the same value everywhere, so mode 2 gives 0.25 at whatever
    // distance it is asked.
    AnimationCurve quarter{kMemAudio};
    quarter.AddKey(Keyframe(0.0f, 0.25f));
    source->m_RolloffCustomCurve = quarter;
    struct Case
    {
        // Logarithmic gain is minDistance / distance, 1/2 at distance 2, and 1 at or inside the
        // minimum. Linear gain is (11 - 6) / (11 - 1) = 0.5 at 6 and 0 past the maximum. The
        // degenerate rows guard the divisions: equal distances in mode 1 and a maximum of 0 in
        // mode 2 both give full gain, as does the unknown mode 3.
        int mode;
        float minDistance, maxDistance, distance, gain;
    } const cases[] = {
        {0, 1, 500, 0.5f, 1.0f}, {0, 1, 500, 1, 1.0f}, {0, 1, 500, 2, 0.5f}, {0, 1, 500, 0, 1.0f},
        {1, 1, 11, 6, 0.5f},     {1, 1, 11, 20, 0.0f}, {1, 4, 4, 100, 1.0f}, {2, 1, 500, 100, 0.25f},
        {2, 0, 0, 100, 1.0f},    {3, 1, 2, 100, 1.0f},
    };
    for (const Case& c : cases)
    {
        source->m_RolloffMode = c.mode;
        source->SetMinDistance(c.minDistance);
        source->SetMaxDistance(c.maxDistance);
        EXPECT_FLOAT_EQ(c.gain, source->GetRolloffVolume(c.distance))
            << "mode " << c.mode << " distances " << c.minDistance << "-" << c.maxDistance << " at " << c.distance;
    }

    // The project's "Rolloff Scale" (2, as stored) stretches the logarithmic
    // distance beyond MinDistance: 1 + 2 x (2 - 1) = 3 gives a third.
    audio->SetVolume(0.25f);
    // The scale is changed through the manager's stored form: write its bytes, patch one float,
    // read them back.
    dynamic_array<uint8_t> settings = orvex::test::WriteObjectBytes(*audio, 0);
    const float volume = 0.25f, scale = 2.0f;
    size_t at = 0;
    // Looks for the volume's bit pattern in steps of four bytes and keeps eight bytes in reach,
    // for the volume and the float after it. The first match counts, so no aligned field stored
    // before the volume may also hold 0.25. Without a match, at + 8 ends beyond the size and the
    // assertion stops the test before the patch.
    while (at + 8 <= settings.size() && std::memcmp(settings.data() + at, &volume, 4) != 0)
        at += 4;
    ASSERT_LE(at + 8, settings.size());
    std::memcpy(settings.data() + at + 4, &scale, 4);  // the field after the volume
    orvex::test::ReadObjectBytes(*audio, settings);
    // Confirms that the patched bytes really were the scale; a changed field order would show here
    // and not as a puzzling gain below.
    ASSERT_EQ(2.0f, audio->GetRolloffScale());
    // The table's last row left mode 3 and distances 1 and 2 behind, so the source is set up
    // afresh.
    source->m_RolloffMode = 0;
    source->SetMinDistance(1);
    source->SetMaxDistance(500);
    EXPECT_FLOAT_EQ(1.0f / 3.0f, source->GetRolloffVolume(2));
    EXPECT_FLOAT_EQ(1.0f, source->GetRolloffVolume(1)) << "within MinDistance nothing changes";
}

// Each update hands the kit the source's place, motion and facing, and with a
// listener the pan level, reverb send and spread its curves give at the
// distance; the kit attenuates through the source's rolloff.
TEST_F(AudioSourceTest, TheThreeDUpdateFollowsTheObjectAndItsDistanceCurves)
{
    // Makes a curve that has one value at every distance, so a check does not depend on where
    // along the axis the curve is read.
    auto oneKey = [](float value) {
        AnimationCurve curve{kMemAudio};
        curve.AddKey(Keyframe(0.0f, value));
        return curve;
    };
    source->SetAudioClip(clip);
    // The distance curves run over distance / MaxDistance, so with 8 here the source at distance 2
    // reads them at 0.25.
    source->SetMaxDistance(8.0f);
    source->m_SpreadCustomCurve = oneKey(0.25f);
    source->m_PanLevelCustomCurve = oneKey(1.0f);
    source->Play();
    orvex::test::WaitUntil([&] {
        if (source->GetChannel()->GetFMODChannel() != nullptr)
            return true;
        Frame(0);
        return false;
    });
    Channel* channel = source->GetChannel()->GetFMODChannel();
    ASSERT_NE(nullptr, channel);
    // Keeps the channel playing through the many updates and mixed blocks below.
    source->SetLoop(true);
    float panLevel = -1, spread = -1;
    // The pan level before any listener exists, kept to show that the next update leaves it alone.
    channel->get3DPanLevel(&panLevel);

    // No listener: place and motion only.
    Transform& place = source->GetGameObject().GetComponentTransform();
    place.SetPosition(Vector3f(0, 0, 2));
    place.SetRotation(Quaternionf(0, 0.70710678f, 0, 0.70710678f));  // a quarter turn: facing +x
    GetIAudio()->Update();
    FMOD_VECTOR position{}, velocity{}, facing{};
    channel->get3DAttributes(&position, &velocity);
    channel->get3DConeOrientation(&facing);
    EXPECT_EQ(2.0f, position.z);
    EXPECT_FLOAT_EQ(2.0f * GetTimeManager().GetInvDeltaTime(), velocity.z) << "the step's movement times the rate";
    EXPECT_NEAR(1.0f, facing.x, 1e-5f);
    EXPECT_NEAR(0.0f, facing.z, 1e-5f);
    // Starts from -1 so that a getter that wrote nothing could not pass for an unchanged pan
    // level.
    float unchanged = -1;
    channel->get3DPanLevel(&unchanged);
    EXPECT_EQ(panLevel, unchanged) << "without a listener the curves are not applied";
    // Mode 2 is the update once per frame; a source under a rigid body reports 1.
    EXPECT_EQ(2, source->GetVelocityUpdateMode());

    // A listener at the origin: the distance curves at 2 / 8.
    GameObject& ears = orvex::test::MakeGameObject("ears");
    AddComponent(ears, AudioListener::kClassID);
    AnimationCurve falling{kMemAudio};
    for (Keyframe key : {Keyframe(0.0f, 1.0f), Keyframe(1.0f, 0.0f)})
    {
        // Slopes of -1 at both ends make the curve a straight line from 1 to 0, so its value at
        // 0.25 is exactly 0.75. With flat slopes it would ease in and out and give another value.
        key.inSlope = key.outSlope = -1.0f;
        falling.AddKey(key);
    }
    source->m_PanLevelCustomCurve = falling;
    struct Send
    {
        // Up to 1 the mix becomes hundredths of a decibel: 2000 x log10(0.5) is about -602, and 1
        // gives 0. A mix of 0 has no logarithm and gets the floor of -10000. The top value 1.1
        // gives 1000, where the logarithm would give only about 83. The bypass forces the floor
        // whatever the mix.
        float mix;
        bool bypass;
        int room;
    } const sends[] = {{0.0f, false, -10000}, {0.5f, false, -602}, {1.0f, false, 0}, {1.1f, false, 1000},
                       {1.1f, true, -10000}};
    for (const Send& send : sends)
    {
        source->m_ReverbZoneMixCustomCurve = oneKey(send.mix);
        source->m_BypassReverbZones = send.bypass;
        GetIAudio()->Update();
        FMOD_REVERB_CHANNELPROPERTIES reverb{};
        channel->getReverbProperties(&reverb);
        EXPECT_EQ(send.room, reverb.Room) << "mix " << send.mix << (send.bypass ? " bypassed" : "");
    }
    channel->get3DPanLevel(&panLevel);
    channel->get3DSpread(&spread);
    EXPECT_FLOAT_EQ(0.75f, panLevel) << "the falling curve at a quarter of MaxDistance";
    // The spread curve's 0.25 is a share of the full circle: 0.25 x 360 = 90 degrees.
    EXPECT_FLOAT_EQ(90.0f, spread);
    // The source has not moved since the updates in the loop above, so the movement per step, and
    // with it the velocity, is back to zero.
    channel->get3DAttributes(nullptr, &velocity);
    EXPECT_EQ(0.0f, velocity.z) << "standing still";

    // Heard through the kit, which asks the source: linear rolloff from 1 to
    // 8 leaves 6/7 at distance 2, logarithmic from 1 halves it.
    source->m_PanLevelCustomCurve = oneKey(1.0f);
    // The pan level is back at 1, so the distance gain applies in full; at 0.75 it would be only
    // partly mixed in. Linear gain is (8 - 2) / (8 - 1) = 6/7 of the tone's 0.5.
    source->m_RolloffMode = 1;
    GetIAudio()->Update();
    EXPECT_FLOAT_EQ(0.5f * 6.0f / 7.0f, Frame(1)[0]);
    source->m_RolloffMode = 0;
    GetIAudio()->Update();
    EXPECT_FLOAT_EQ(0.25f, Frame(1)[0]);
    // Logarithmic gain at distance 2 was 1/2. Raising the minimum to 2 puts the source on the edge
    // of the full-volume zone, so the tone's whole 0.5 comes through.
    source->SetMinDistance(2.0f);
    GetIAudio()->Update();
    EXPECT_FLOAT_EQ(0.5f, Frame(1)[0]) << "within MinDistance: no attenuation";
}

// Listeners hand the kit their place, velocity (the frame's movement times
// the frame rate) and orientation; the last one enabled is the active one.
// Under a rigid body (on the object or an ancestor) the source's 3D update
// runs on the fixed step, not the frame; a body on the object itself gives
// its velocity from the physics module, one above it leaves the movement.
TEST_F(AudioSourceTest, UnderARigidBodyTheSourceUpdatesOnTheFixedStep)
{
    // Answers velocity queries by the body's instance ID in place of the physics module.
    orvex::test::FakePhysics physics;
    SetIPhysics(&physics);
    struct Case
    {
        bool bodyOnTheSource;
        Vector3f bodyVelocity;
    };
    // In the second case the body sits on the parent and reports 9 on each axis. That value must
    // not appear: the velocity has to come from the source's own movement.
    for (const Case& c : {Case{true, Vector3f(3, 0, 0)}, Case{false, Vector3f(9, 9, 9)}})
    {
        GameObject& cart = orvex::test::MakeGameObject("cart");
        GameObject& speaker = orvex::test::MakeGameObject("speaker", cart.GetTransformComponent());
        Component* body = AddComponent(c.bodyOnTheSource ? speaker : cart, AudioManager::kRigidbodyClassID);
        ASSERT_NE(nullptr, body);
        physics.rigidbodyVelocities = {{body->GetInstanceID(), c.bodyVelocity}};
        AudioSource& moving = *static_cast<AudioSource*>(AddComponent(speaker, AudioSource::kClassID));
        moving.SetAudioClip(clip);
        moving.SetLoop(true);
        moving.Play();
        orvex::test::WaitUntil([&] {
            if (moving.GetChannel()->GetFMODChannel() != nullptr)
                return true;
            // Both steps run while waiting, since a source under a body gets its 3D update from
            // FixedUpdate while Frame drives the module's frame update.
            Frame(0);
            GetIAudio()->FixedUpdate();
            return false;
        });
        Channel* channel = moving.GetChannel()->GetFMODChannel();
        ASSERT_NE(nullptr, channel);
        GetIAudio()->Update();
        EXPECT_EQ(1, moving.GetVelocityUpdateMode()) << c.bodyOnTheSource;

        // Moves the source, then runs only the frame update: the channel must still be at 0. The
        // fixed step that follows carries the 4 over.
        speaker.GetComponentTransform().SetPosition(Vector3f(0, 0, 4));
        GetIAudio()->Update();
        FMOD_VECTOR position{}, velocity{};
        channel->get3DAttributes(&position, &velocity);
        EXPECT_EQ(0.0f, position.z) << "the frame's update leaves it";
        GetIAudio()->FixedUpdate();
        channel->get3DAttributes(&position, &velocity);
        EXPECT_EQ(4.0f, position.z) << c.bodyOnTheSource;
        if (c.bodyOnTheSource)
            EXPECT_EQ(3.0f, velocity.x);
        else
            EXPECT_FLOAT_EQ(4.0f * GetTimeManager().GetInvDeltaTime(), velocity.z);
        // The source loops and its objects live on until TearDown, so it is stopped before the
        // next case starts its own.
        moving.Stop();
    }
    // The fake is a local of this test, so the pointer to it is cleared before it goes out of
    // scope.
    SetIPhysics(nullptr);
}

TEST_F(AudioSourceTest, ListenersReportTheirMovementAndTheLastEnabledIsActive)
{
    GameObject& ears = orvex::test::MakeGameObject("ears");
    AudioListener& first = *static_cast<AudioListener*>(AddComponent(ears, AudioListener::kClassID));
    EXPECT_EQ(&first, audio->GetAudioListener());
    GameObject& other = orvex::test::MakeGameObject("other ears");
    AudioListener& second = *static_cast<AudioListener*>(AddComponent(other, AudioListener::kClassID));
    EXPECT_EQ(&second, audio->GetAudioListener());
    // The listener about to be disabled is put far away; were its place reported in error,
    // position.x would be 9 and not 1.
    other.GetComponentTransform().SetPosition(Vector3f(9, 9, 9));
    ears.GetComponentTransform().SetPosition(Vector3f(1, 0, 0));
    second.SetEnabled(false);
    EXPECT_EQ(&first, audio->GetAudioListener());
    first.UpdateListener();
    FMOD_VECTOR position{}, velocity{}, forward{}, up{};
    audio->GetFMODSystem()->get3DListenerAttributes(0, &position, &velocity, &forward, &up);
    EXPECT_EQ(1.0f, position.x);
    EXPECT_FLOAT_EQ(1.0f * GetTimeManager().GetInvDeltaTime(), velocity.x) << "the jump times the frame rate";
    EXPECT_EQ(1.0f, forward.z);
    EXPECT_EQ(1.0f, up.y);
    // The first call remembered the new place, so a second one without movement measures a step of
    // zero.
    first.UpdateListener();
    audio->GetFMODSystem()->get3DListenerAttributes(0, nullptr, &velocity, nullptr, nullptr);
    EXPECT_EQ(0.0f, velocity.x) << "standing still";
    GetIAudio()->Update();
    EXPECT_EQ(2, first.GetVelocityUpdateMode()) << "no rigid body: per frame";
}

TEST_F(AudioSourceTest, StoredFieldsAndCurvesRoundTripAndAreRepaired)
{
    // Components of no game object, so that the stored owner is nobody.
    AudioSource* stored = static_cast<AudioSource*>(Object::Produce(AudioSource::kClassID, 0, kMemBaseObject, kCreateDefault));
    // Filled later by the stream reader, then used for the reference visit and the repairs, so
    // that the stored object stays as it was set up.
    AudioSource& copy = *static_cast<AudioSource*>(Object::Produce(AudioSource::kClassID, 0, kMemBaseObject, kCreateDefault));
    stored->SetAudioClip(clip);
    stored->SetVolume(0.3f);
    stored->SetPitch(1.5f);
    stored->SetLoop(true);
    stored->SetPriority(7);
    stored->SetMaxDistance(42.0f);
    stored->m_RolloffMode = 2;
    stored->m_BypassReverbZones = true;
    stored->m_RolloffCustomCurve.AddKey(Keyframe(0.25f, 0.75f));
    // The bytes as written, the type tree that describes them, and each
    // reader: native, byte-swapped (the other order, swapped along the tree)
    // and converting (by the tree).
    const TypeTree tree = orvex::test::ObjectTypeTree(*stored);
    for (orvex::test::Reader reader : orvex::test::kAllReaders)
    {
        // A new object for each reader, so a field one reader skips cannot pass on a value left by
        // the one before.
        AudioSource& read = *static_cast<AudioSource*>(Object::Produce(AudioSource::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(orvex::test::ReadObjectBytes(read, orvex::test::WriteObjectBytes(*stored, 0), tree, reader))
            << orvex::test::ReaderName(reader);
        EXPECT_EQ(clip, read.GetAudioClip()) << orvex::test::ReaderName(reader);
        EXPECT_FLOAT_EQ(0.3f, read.GetVolume()) << orvex::test::ReaderName(reader);
        EXPECT_FLOAT_EQ(1.5f, read.GetPitch()) << orvex::test::ReaderName(reader);
        EXPECT_TRUE(read.GetLoop()) << orvex::test::ReaderName(reader);
        EXPECT_FLOAT_EQ(42.0f, read.GetMaxDistance()) << orvex::test::ReaderName(reader);
        EXPECT_EQ(2, read.m_RolloffMode) << orvex::test::ReaderName(reader);
        EXPECT_TRUE(read.m_BypassReverbZones) << orvex::test::ReaderName(reader);
        ASSERT_EQ(stored->m_RolloffCustomCurve.GetKeyCount(), read.m_RolloffCustomCurve.GetKeyCount())
            << orvex::test::ReaderName(reader);
        // Evaluated exactly at the added key's time, where the curve has the key's own value
        // whatever its slopes are.
        EXPECT_FLOAT_EQ(0.75f, read.m_RolloffCustomCurve.Evaluate(0.25f)) << orvex::test::ReaderName(reader);
        DestroySingleObject(&read);
    }
    ASSERT_TRUE(orvex::test::ReadObjectBytes(copy, orvex::test::WriteObjectBytes(*stored, 0), tree,
                                             orvex::test::Reader::Stream));
    // The reference visit: the component's game object and the output group
    // (neither set), then the clip, which a remapping visitor replaces.
    {
        // Records each reference in the order of the visit and points the set ones at another
        // object. A zero ID stays zero, so an unset owner or output group does not turn into a
        // reference to the clip.
        struct Remap : GenerateIDFunctor
        {
            std::vector<InstanceID> seen;
            InstanceID to = 0;
            InstanceID GenerateInstanceID(InstanceID id, TransferMetaFlags) override
            {
                seen.push_back(id);
                return id != 0 ? to : 0;
            }
        } remap;
        AudioClip* other = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        remap.to = other->GetInstanceID();
        PPtrVisitTransfer visit(remap, true);
        copy.VirtualRedirectTransfer(visit);
        EXPECT_EQ((std::vector<InstanceID>{0, 0, clip->GetInstanceID()}), remap.seen);
        EXPECT_EQ(other, copy.GetAudioClip());
        // Puts the old clip back before the replacement is destroyed, so the copy does not go on
        // referring to a dead object.
        copy.SetAudioClip(clip);
        DestroySingleObject(other);
    }

    // Repairs: empty curves get their defaults, single keys are bounded
    // (the reverb mix to 1.1, not 1).
    struct Case
    {
        float reverbValue;
        float expected;
    };
    // The three values lie inside, above and below the range 0 to 1.1: 1.05 is kept although it is
    // over 1, 1.5 drops to 1.1 and -2 rises to 0.
    for (const Case& c : {Case{1.05f, 1.05f}, Case{1.5f, 1.1f}, Case{-2.0f, 0.0f}})
    {
        copy.m_ReverbZoneMixCustomCurve.GetKey(0).value = c.reverbValue;
        copy.CheckConsistency();
        EXPECT_FLOAT_EQ(c.expected, copy.m_ReverbZoneMixCustomCurve.GetKey(0).value) << c.reverbValue;
    }
    // Reset restores the default curves: a rolloff of two keys from 1 down to 0, and a pan level
    // of 0.
    copy.Reset();
    ASSERT_EQ(2, copy.m_RolloffCustomCurve.GetKeyCount());
    EXPECT_EQ(1.0f, copy.m_RolloffCustomCurve.GetKey(0).value);
    EXPECT_EQ(0.0f, copy.m_RolloffCustomCurve.GetKey(1).value);
    EXPECT_EQ(0.0f, copy.m_PanLevelCustomCurve.GetKey(0).value);
    // These two sit on no game object that would take them along, so the test destroys them
    // itself.
    DestroySingleObject(stored);
    DestroySingleObject(&copy);
}

TEST_F(AudioSourceTest, LegacyRolloffBecomesACurveOfDoublingDistances)
{
    source->ConvertLegacyRolloff(1.0f, 0.0f, 1.0f);
    const AnimationCurve& curve = source->m_RolloffCustomCurve;
    std::vector<float> times;
    for (int i = 0; i < curve.GetKeyCount(); ++i)
        times.push_back(curve.GetKey(i).time);
    // Index 0 is time 0, indices 1 to 13 are 0.1 x 2^0 up to 0.1 x 2^12 = 409.6, and index 14 is
    // the end at 500.
    ASSERT_EQ(15u, times.size()) << "0, 0.1 doubling to 409.6, then 500";
    EXPECT_EQ(0.0f, times.front());
    EXPECT_FLOAT_EQ(409.6f, times[13]);
    EXPECT_EQ(500.0f, times.back());
    for (int i = 0; i < curve.GetKeyCount(); ++i)
    {
        const Keyframe& key = curve.GetKey(i);
        // Full volume up to distance 1 and the inverse of the distance beyond: the key at 1.6
        // holds 0.625, the one at 500 holds 0.002.
        EXPECT_FLOAT_EQ(key.time <= 1.0f ? 1.0f : 1.0f / key.time, key.value) << key.time;
    }
    EXPECT_EQ(0.0f, curve.GetKey(0).inSlope);
    EXPECT_EQ(0.0f, curve.GetKey(14).outSlope) << "the end keys have flat slopes";
}

// Older stored versions: 2 kept the curves' time axis in world units and is
// scaled by 1 / MaxDistance (only when that is positive and finite); 3 reads
// as it is and is only marked upgraded.
TEST_F(AudioSourceTest, OlderVersionsUpgradeTheirCurves)
{
    struct Case
    {
        int version;
        float maxDistance;
        float expectedTime;
        float expectedSlope;
        bool upgraded;
    };
    // For version 2 with maximum 100, time 50 becomes 50 / 100 = 0.5 and the slope 2 x 100 = 200,
    // since a shorter axis makes the same curve steeper. With maximum 0 the factor is not finite,
    // so the key stays as it is, yet the source is still marked. Version 4 is neither scaled nor
    // marked.
    const Case cases[] = {
        {2, 100.0f, 0.5f, 200.0f, true},
        {2, 0.0f, 50.0f, 2.0f, true},
        {3, 100.0f, 50.0f, 2.0f, true},
        {4, 100.0f, 50.0f, 2.0f, false},
    };
    for (const Case& c : cases)
    {
        AudioSource* stored = static_cast<AudioSource*>(Object::Produce(AudioSource::kClassID, 0, kMemBaseObject, kCreateDefault));
        AudioSource* read = static_cast<AudioSource*>(Object::Produce(AudioSource::kClassID, 0, kMemBaseObject, kCreateDefault));
        // A minimum of 0 keeps the maximum of 0 in the second row from lying below it.
        stored->SetMinDistance(0.0f);
        stored->SetMaxDistance(c.maxDistance);
        Keyframe key(50.0f, 0.5f);
        key.inSlope = key.outSlope = 2.0f;
        stored->m_RolloffCustomCurve.AddKey(key);
        TypeTree tree = orvex::test::ObjectTypeTree(*stored);
        // The bytes are the same in every case; only the version in the tree's root differs. The
        // converting reader goes by the tree, so this number alone selects the upgrade.
        tree.GetNode(tree.Root()).m_Version = static_cast<int16_t>(c.version);
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read, orvex::test::WriteObjectBytes(*stored, 0), tree,
                                                 orvex::test::Reader::Converting));
        ASSERT_EQ(1, read->m_RolloffCustomCurve.GetKeyCount()) << c.version;
        EXPECT_FLOAT_EQ(c.expectedTime, read->m_RolloffCustomCurve.GetKey(0).time) << c.version << " " << c.maxDistance;
        EXPECT_FLOAT_EQ(c.expectedSlope, read->m_RolloffCustomCurve.GetKey(0).outSlope) << c.version;
        EXPECT_EQ(c.upgraded, read->m_UpgradedFromOldVersion) << c.version;
        DestroySingleObject(stored);
        DestroySingleObject(read);
    }
}
}
