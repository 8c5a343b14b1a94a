/*
 * Plays known tones through audio filters and checks the rendered samples, the parameters in the
 * DSP units and the filters' own fields. Tests on AudioSourceTest use a constant 0.5 tone of 4800
 * frames, those on AudioFilterTest a looping sine whose level PlayAndMeasure returns. A filter's
 * fields are plain data: writing one changes nothing in the sound until Update, enabling or the
 * audio manager's update sends it to the unit. The remaining tests cover clamping, reading old
 * data and a restart of the kit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Audio/AudioSourceFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

namespace audio_source_tests
{
using namespace FMOD;

// The level of the left channel of interleaved stereo from frame `from` on.
float RootMeanSquare(const std::vector<float>& stereo, size_t from)
{
    // Summed in double, so adding many small squares loses little precision.
    double sum = 0.0;
    size_t count = 0;
    // Steps over the right channel. With from = 1 the sum starts at index 2, the left sample of
    // the second frame; a start past the end leaves the count at 0 and the result is 0.
    for (size_t i = from * 2; i < stereo.size(); i += 2, ++count)
        sum += static_cast<double>(stereo[i]) * stereo[i];
    return count == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}

float Parameter(DSP* dsp, int index)
{
    // Starts at -1 so that an untouched value stands out. EXPECT is used because ASSERT cannot
    // return from a function that gives back a value.
    float value = -1.0f;
    EXPECT_EQ(FMOD_OK, dsp->getParameter(index, &value, nullptr, 0));
    return value;
}

// The source plays a looping 5 kHz sine of amplitude 0.5.
class AudioFilterTest : public AudioSourceTest
{
protected:
    // One second holds 5000 whole cycles, so the loop joins without a jump that would add other
    // frequencies.
    std::vector<float> Tone() const override { return orvex::test::SineTone(48000, 5000.0, 48000); }

    // The level heard from the source over eight blocks once playing.
    float PlayAndMeasure()
    {
        source->SetAudioClip(clip);
        source->SetLoop(true);
        source->Play();
        // The channel must exist before it is read in the next line and before blocks are
        // rendered.
        WaitForChannel();
        EXPECT_NE(nullptr, source->GetChannel()->GetFMODChannel());
        const std::vector<float> heard = Frame(8);
        // Stops the source so that the next measurement starts a fresh playback with the settings
        // of that moment.
        source->Stop();
        return RootMeanSquare(heard, 1024);  // past the filters' first transient
    }
};

TEST_F(AudioFilterTest, LowAndHighPassFiltersShapeTheHeardTone)
{
    const float plain = PlayAndMeasure();
    // A sine's level is its amplitude divided by the square root of two: 0.5 / 1.414 = 0.354.
    EXPECT_NEAR(0.5f / std::sqrt(2.0f), plain, 0.01f);
    struct Case
    {
        int classID;
        float cutoff;
        float lowest, highest;  // of the level against the plain one
    };
    // The tone lies at 5000 Hz, so a low pass at 500 removes it and one at 20000 lets it through;
    // for the high pass it is the other way round.
    const Case cases[] = {
        {AudioLowPassFilter::kClassID, 500.0f, 0.0f, 0.03f},
        {AudioLowPassFilter::kClassID, 20000.0f, 0.95f, 1.05f},
        {AudioHighPassFilter::kClassID, 500.0f, 0.95f, 1.05f},
        {AudioHighPassFilter::kClassID, 20000.0f, 0.0f, 0.1f},
    };
    for (const Case& c : cases)
    {
        Component* filter = AddComponent(source->GetGameObject(), c.classID);
        ASSERT_NE(nullptr, filter);
        // Each class has its own cutoff field, so the cast must match the class that was added.
        if (c.classID == AudioLowPassFilter::kClassID)
            static_cast<AudioLowPassFilter*>(filter)->m_CutoffFrequency = c.cutoff;
        else
            static_cast<AudioHighPassFilter*>(filter)->m_CutoffFrequency = c.cutoff;
        // The cutoff was written straight into the field, and Update passes it on to the unit.
        static_cast<AudioFilter*>(filter)->Update();
        const float ratio = PlayAndMeasure() / plain;
        EXPECT_GE(ratio, c.lowest) << c.classID << " at " << c.cutoff;
        EXPECT_LE(ratio, c.highest) << c.classID << " at " << c.cutoff;
        // Removed before the next case, so there is one filter in the chain at a time.
        DestroyObjectChecked(filter);
    }
    EXPECT_NEAR(plain, PlayAndMeasure(), 0.001f) << "a destroyed filter leaves the chain";
}

TEST_F(AudioSourceTest, AnEchoRepeatsItsSoundAfterItsDelayAndDecays)
{
    auto* echo = static_cast<AudioEchoFilter*>(AddComponent(source->GetGameObject(), AudioEchoFilter::kClassID));
    ASSERT_NE(nullptr, echo);
    DSP* dsp = echo->GetDSP();
    ASSERT_NE(nullptr, dsp);
    // A new echo's settings reach parameters 0, 1, 3 and 4.
    EXPECT_EQ(500.0f, Parameter(dsp, 0));
    EXPECT_EQ(0.5f, Parameter(dsp, 1));
    EXPECT_EQ(1.0f, Parameter(dsp, 3));
    EXPECT_EQ(1.0f, Parameter(dsp, 4));
    // 100 ms are 4800 frames at 48000 Hz, exactly the length of the sound, so the repeats follow
    // each other without overlap.
    echo->m_Delay = 100;
    echo->m_DryMix = 0.0f;
    echo->Update();
    EXPECT_EQ(100.0f, Parameter(dsp, 0));

    // 4800 frames of 0.5, played once: only the repeats are heard.
    source->SetAudioClip(clip);
    source->Play();
    WaitForChannel();
    const std::vector<float> heard = Frame(16);
    // Each sample is taken 100 frames into its section, on the left channel, hence the factor 2.
    EXPECT_EQ(0.0f, heard[2 * 100]) << "the dry sound is off";
    EXPECT_FLOAT_EQ(0.5f, heard[2 * (4800 + 100)]) << "the first repeat, 100 ms later";
    // The first repeat has the full level and each later one is multiplied by the decay ratio of
    // 0.5, which gives 0.5, 0.25 and 0.125.
    EXPECT_FLOAT_EQ(0.25f, heard[2 * (9600 + 100)]) << "the second, at the decay ratio";
    EXPECT_FLOAT_EQ(0.125f, heard[2 * (14400 + 100)]);
}

TEST_F(AudioFilterTest, ADisabledFilterIsBypassedInPlaceAndSendsItsSettingsBeforeItIsHeardAgain)
{
    auto* lowPass = static_cast<AudioLowPassFilter*>(AddComponent(source->GetGameObject(), AudioLowPassFilter::kClassID));
    lowPass->m_CutoffFrequency = 500.0f;
    lowPass->Update();
    const float filtered = PlayAndMeasure();
    DSP* dsp = lowPass->GetExistingDSP();
    ASSERT_NE(nullptr, dsp);
    DSP* above = nullptr;
    // Remembers the unit that the filter feeds, to show later that disabling did not take the
    // filter out of the chain.
    ASSERT_EQ(FMOD_OK, dsp->getOutput(0, &above, nullptr));

    lowPass->SetEnabled(false);
    bool bypass = false;
    dsp->getBypass(&bypass);
    EXPECT_TRUE(bypass);
    const float plain = PlayAndMeasure();
    EXPECT_GT(plain, 20.0f * filtered) << "bypassed while disabled";
    DSP* stillAbove = nullptr;
    dsp->getOutput(0, &stillAbove, nullptr);
    EXPECT_EQ(above, stillAbove) << "the chain keeps its place";

    // Written while the filter is disabled: the unit keeps 500 until SetEnabled(true) sends the
    // 800.
    lowPass->m_CutoffFrequency = 800.0f;
    EXPECT_EQ(500.0f, Parameter(dsp, 0)) << "nothing is sent while disabled";
    lowPass->SetEnabled(true);
    EXPECT_EQ(800.0f, Parameter(dsp, 0));
    dsp->getBypass(&bypass);
    EXPECT_FALSE(bypass);

    // Bypassing the source's effects leaves the filter inactive in the chain.
    source->m_BypassEffects = true;
    // Bypass on the source works through the unit's active state, a different switch from the
    // bypass flag, which was just seen to be off.
    EXPECT_NEAR(plain, PlayAndMeasure(), 0.01f);
    // Starts as true, so a failed read cannot pass for an inactive unit.
    bool active = true;
    dsp->getActive(&active);
    EXPECT_FALSE(active);
}

TEST_F(AudioSourceTest, FilterSettingsAreClampedAndTheLowPassCurveGetsItsFirstKey)
{
    auto make = [](int classID) { return Object::Produce(classID, 0, kMemBaseObject, kCreateDefault); };
    // The echo delay is compared as a signed value: 4294967295 is -1.
    for (const auto& [stored, expected] : {std::pair<uint32_t, uint32_t>{3, 10}, {6000, 5000}, {4294967295u, 10}, {700, 700}})
    {
        auto* echo = static_cast<AudioEchoFilter*>(make(AudioEchoFilter::kClassID));
        echo->m_Delay = stored;
        echo->m_DecayRatio = 2.0f;
        echo->CheckConsistency();
        EXPECT_EQ(expected, echo->m_Delay) << stored;
        EXPECT_EQ(1.0f, echo->m_DecayRatio);
        DestroySingleObject(echo);
    }
    struct LowPassCase
    {
        float cutoff, q;
        float expectedCutoff, expectedQ, firstKeyValue;
    };
    // The cutoff is held between 10 and 22000 and Q between 1 and 10. The first key is 1 - cutoff
    // / 22000 after clamping: 11000 gives 0.5, and 30000 becomes 22000 and gives 0.
    for (const LowPassCase& c : {LowPassCase{11000.0f, 0.5f, 11000.0f, 1.0f, 0.5f},
                                 LowPassCase{30000.0f, 20.0f, 22000.0f, 10.0f, 0.0f},
                                 LowPassCase{1.0f, 2.0f, 10.0f, 2.0f, 1.0f - 10.0f / 22000.0f}})
    {
        auto* lowPass = static_cast<AudioLowPassFilter*>(make(AudioLowPassFilter::kClassID));
        lowPass->m_CutoffFrequency = c.cutoff;
        lowPass->m_LowpassResonanceQ = c.q;
        lowPass->CheckConsistency();
        EXPECT_EQ(c.expectedCutoff, lowPass->m_CutoffFrequency) << c.cutoff;
        EXPECT_EQ(c.expectedQ, lowPass->m_LowpassResonanceQ) << c.q;
        ASSERT_EQ(1, lowPass->m_LowpassLevelCustomCurve.GetKeyCount());
        EXPECT_EQ(0.0f, lowPass->m_LowpassLevelCustomCurve.GetKey(0).time);
        EXPECT_FLOAT_EQ(c.firstKeyValue, lowPass->m_LowpassLevelCustomCurve.GetKey(0).value) << c.cutoff;
        // A second call finds a key already there and must not add another.
        lowPass->CheckConsistency();
        EXPECT_EQ(1, lowPass->m_LowpassLevelCustomCurve.GetKeyCount()) << "a curve with keys is kept";
        DestroySingleObject(lowPass);
    }
    auto* highPass = static_cast<AudioHighPassFilter*>(make(AudioHighPassFilter::kClassID));
    highPass->m_CutoffFrequency = -5.0f;
    highPass->m_HighpassResonanceQ = 0.0f;
    highPass->CheckConsistency();
    EXPECT_EQ(10.0f, highPass->m_CutoffFrequency);
    EXPECT_EQ(1.0f, highPass->m_HighpassResonanceQ);
    DestroySingleObject(highPass);
    auto* distortion = static_cast<AudioDistortionFilter*>(make(AudioDistortionFilter::kClassID));
    distortion->m_DistortionLevel = 3.0f;
    distortion->CheckConsistency();
    EXPECT_EQ(1.0f, distortion->m_DistortionLevel);
    // Reset goes back to the default of 0.5, not to the value before clamping.
    distortion->Reset();
    EXPECT_EQ(0.5f, distortion->m_DistortionLevel);
    DestroySingleObject(distortion);
}

TEST_F(AudioSourceTest, TheDistanceLowPassFollowsItsCurveFromTheSourceToMaxDistance)
{
    auto* lowPass = static_cast<AudioLowPassFilter*>(AddComponent(source->GetGameObject(), AudioLowPassFilter::kClassID));
    lowPass->m_CutoffFrequency = 3000.0f;
    // Clears the curve first, so that the key added next is the only one.
    lowPass->m_LowpassLevelCustomCurve.RemoveKeys(0, lowPass->m_LowpassLevelCustomCurve.GetKeyCount());
    lowPass->m_LowpassLevelCustomCurve.AddKey(Keyframe(0.0f, 0.5f));
    source->SetAudioClip(clip);
    source->SetLoop(true);
    source->Play();
    WaitForChannel();
    GameObject& ears = orvex::test::MakeGameObject("ears");
    AddComponent(ears, AudioListener::kClassID);
    GetIAudio()->Update();
    // If a single key were followed, its 0.5 would move the cutoff far from 3000, so the unchanged
    // value shows that it was not.
    EXPECT_EQ(3000.0f, lowPass->m_CutoffFrequency) << "one key leaves the cutoff alone";

    lowPass->m_LowpassLevelCustomCurve.RemoveKeys(0, 1);
    for (Keyframe key : {Keyframe(0.0f, 0.0f), Keyframe(1.0f, 1.0f)})
    {
        // Slopes of 1 at both ends make the curve a straight line from 0 to 1, so its value equals
        // its time.
        key.inSlope = key.outSlope = 1.0f;
        lowPass->m_LowpassLevelCustomCurve.AddKey(key);
    }
    Transform& place = source->GetGameObject().GetComponentTransform();
    // The curve is read at distance / 500, at most 1, and its value blends the cutoff from 22000
    // down to 10. At 250 that is 22000 - 0.5 * 21990 = 11005, and 600 already counts as the far
    // end.
    for (const auto& [distance, cutoff] : {std::pair{0.0f, 22000.0f}, {250.0f, 11005.0f}, {600.0f, 10.0f}})
    {
        place.SetPosition(Vector3f(0, 0, distance));
        GetIAudio()->Update();
        EXPECT_NEAR(cutoff, lowPass->m_CutoffFrequency, 0.5f) << distance << " of MaxDistance 500";
        EXPECT_NEAR(cutoff, Parameter(lowPass->GetExistingDSP(), 0), 0.5f) << "sent to the unit";
    }
}

TEST_F(AudioFilterTest, TheListenersFiltersShapeEverySourceAndFollowAKitRestart)
{
    // Measured before there is a listener with a filter, as the level to compare with.
    const float plain = PlayAndMeasure();
    GameObject& ears = orvex::test::MakeGameObject("ears");
    AddComponent(ears, AudioListener::kClassID);
    auto* lowPass = static_cast<AudioLowPassFilter*>(AddComponent(ears, AudioLowPassFilter::kClassID));
    lowPass->m_CutoffFrequency = 500.0f;
    lowPass->Update();
    EXPECT_LT(PlayAndMeasure(), 0.03f * plain) << "a filter added after the listener is attached";
    DSP* first = lowPass->GetExistingDSP();
    DSP* above = nullptr;
    first->getOutput(0, &above, nullptr);
    DSP* head = nullptr;
    audio->GetChannelGroup_FX_IgnoreVolume()->getDSPHead(&head);
    // The filter feeds the group's head unit directly, so it acts on the mix of the group and not
    // on one source.
    EXPECT_EQ(head, above) << "at the head of the listener's group";

    // The kit restarts: the unit goes with it and a new one is attached.
    audio->SetSettings(2, 48000, 512, 64, 8);
    audio->OnAfterLoad(0);
    // The pointers taken before the restart may not be used any more, so the unit is asked for
    // again.
    ASSERT_NE(nullptr, lowPass->GetExistingDSP());
    // The new unit has the cutoff without a call to Update from the test, so the field's value was
    // sent again when it was attached.
    EXPECT_EQ(500.0f, Parameter(lowPass->GetExistingDSP(), 0));
    EXPECT_LT(PlayAndMeasure(), 0.03f * plain) << "filtered after the restart";
}

TEST_F(AudioSourceTest, PlayingABuiltInFilterWithoutAClipIsRefusedWithAWarning)
{
    AddComponent(source->GetGameObject(), AudioLowPassFilter::kClassID);
    orvex::test::LogCapture log;
    // No clip was set on this source, and a built-in filter makes no sound of its own to play.
    source->Play();
    EXPECT_FALSE(source->IsPlaying());
    EXPECT_TRUE(log.Contains("Only custom filters can be played. Please add a custom filter or an audioclip to the "
                             "audiosource (speaker)."));
}

TEST_F(AudioSourceTest, ALowPassCurveFromBeforeVersionThreeIsScaledByTheSourcesMaxDistance)
{
    for (const auto& [version, expectedTime] : {std::pair{2, 0.5f}, {3, 250.0f}})
    {
        // Stored from a speaker whose source keeps MaxDistance 500, and read
        // back there (the stored form names the game object).
        GameObject& speaker = orvex::test::MakeGameObject(version < 3 ? "speaker 2" : "speaker 3");
        // The source must stand on the same object, because its MaxDistance is what the old curve
        // is scaled by.
        AddComponent(speaker, AudioSource::kClassID);
        auto* stored = static_cast<AudioLowPassFilter*>(AddComponent(speaker, AudioLowPassFilter::kClassID));
        ASSERT_NE(nullptr, stored);
        stored->m_LowpassLevelCustomCurve.RemoveKeys(0, stored->m_LowpassLevelCustomCurve.GetKeyCount());
        stored->m_LowpassLevelCustomCurve.AddKey(Keyframe(250.0f, 0.5f));
        TypeTree tree = orvex::test::ObjectTypeTree(*stored);
        // Changes only the version in the type tree, so the same stored bytes are read once as old
        // data and once as current data.
        tree.GetNode(tree.Root()).m_Version = static_cast<int16_t>(version);
        const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*stored, 0);
        // The stored filter goes before its successor is added, so the speaker has one low pass at
        // a time.
        DestroyObjectChecked(stored);
        auto* read = static_cast<AudioLowPassFilter*>(AddComponent(speaker, AudioLowPassFilter::kClassID));
        ASSERT_NE(nullptr, read);
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read, bytes, tree, orvex::test::Reader::Converting));
        // Reading merely marks the curve; OnAfterLoad then divides the time by MaxDistance. For
        // version 2 that is 250 / 500 = 0.5, while version 3 keeps 250.
        EXPECT_EQ(version < 3, read->m_NeedsCurveUpgrade);
        read->OnAfterLoad(0);
        ASSERT_EQ(1, read->m_LowpassLevelCustomCurve.GetKeyCount());
        EXPECT_FLOAT_EQ(expectedTime, read->m_LowpassLevelCustomCurve.GetKey(0).time) << version;
    }
}

TEST_F(AudioSourceTest, AReverbFiltersPresetOverridesTheEnvironmentAndItsTailOutlastsTheSound)
{
    auto* reverb = static_cast<AudioReverbFilter*>(AddComponent(source->GetGameObject(), AudioReverbFilter::kClassID));
    ASSERT_NE(nullptr, reverb);
    // These three are set before the preset to see which survive: the dry level and the
    // reflections delay do, and Room is replaced by the preset's -1000.
    reverb->m_DryLevel = -2000.0f;
    reverb->m_ReflectionsDelay = 0.01f;
    reverb->m_Room = -5000.0f;
    reverb->m_ReverbPreset = 1;
    reverb->Update();
    DSP* dsp = reverb->GetExistingDSP();
    ASSERT_NE(nullptr, dsp);
    EXPECT_EQ(-1000.0f, Parameter(dsp, 1)) << "the preset's Room";
    EXPECT_EQ(-100.0f, Parameter(dsp, 2)) << "and RoomHF";
    EXPECT_FLOAT_EQ(1.49f, Parameter(dsp, 3));
    EXPECT_EQ(-2602.0f, Parameter(dsp, 5));
    EXPECT_EQ(200.0f, Parameter(dsp, 7));
    EXPECT_EQ(-2000.0f, Parameter(dsp, 0)) << "the filter's own dry level stays";
    EXPECT_FLOAT_EQ(0.01f, Parameter(dsp, 6)) << "and its reflections delay";
    EXPECT_EQ(-1000.0f, reverb->m_Room) << "the fields show the preset";

    // 4800 frames of 0.5 played once: the generic room rings on after it.
    source->SetAudioClip(clip);
    source->Play();
    WaitForChannel();
    std::vector<float> heard = Frame(16);
    // -2000 mB are -20 dB, a factor of 0.1, so 0.5 becomes 0.05. The reflections start after 0.01
    // s, 480 frames, so frame 100 still has the dry sound alone.
    EXPECT_NEAR(0.05f, heard[2 * 100], 0.001f) << "the dry sound at -2000 mB before the reflections";
    // Starts at frame 9600, which is 4800 frames after the sound's end.
    const std::vector<float> tail(heard.begin() + 2 * 9600, heard.end());
    EXPECT_GT(RootMeanSquare(tail, 0), 0.003f) << "the tail 0.1 s after the sound ended";

    // The "off" environment leaves only the dry sound: silence after it.
    source->Stop();
    reverb->m_ReverbPreset = 0;
    reverb->Update();
    // Clears what still rings in the unit from the first playback, as it would spoil the check for
    // exact silence below.
    dsp->reset();
    source->Play();
    WaitForChannel();
    heard = Frame(16);
    EXPECT_NEAR(0.05f, heard[2 * 100], 0.001f) << "the dry sound again";
    // Shows that the dry sound did play for its 4800 frames, so the silence after it means
    // something.
    EXPECT_GT(RootMeanSquare(std::vector<float>(heard.begin(), heard.begin() + 2 * 4800), 0), 0.04f);
    EXPECT_EQ(0.0f, RootMeanSquare(std::vector<float>(heard.begin() + 2 * 9600, heard.end()), 0));

    // A negative preset is the user's own: the fields stay as set.
    reverb->m_ReverbPreset = -3;
    reverb->m_Room = -3000.0f;
    reverb->Update();
    EXPECT_EQ(-3000.0f, Parameter(dsp, 1));
    reverb->m_HFReference = 10.0f;
    reverb->m_LFReference = 20000.0f;
    reverb->m_RoomRolloff = 11.0f;
    reverb->CheckConsistency();
    // CheckConsistency raises the high reference to its minimum and lowers the other two to their
    // maximums.
    EXPECT_EQ(20.0f, reverb->m_HFReference);
    EXPECT_EQ(10000.0f, reverb->m_LFReference);
    EXPECT_EQ(10.0f, reverb->m_RoomRolloff);
}

TEST_F(AudioSourceTest, AChorusTapIsHeardAfterItsDelay)
{
    auto* chorus = static_cast<AudioChorusFilter*>(AddComponent(source->GetGameObject(), AudioChorusFilter::kClassID));
    ASSERT_NE(nullptr, chorus);
    DSP* dsp = chorus->GetDSP();
    ASSERT_NE(nullptr, dsp);
    // In the order of the unit's parameters 0 to 6, which is how the loop compares them.
    const float defaults[] = {0.5f, 0.5f, 0.5f, 0.5f, 40.0f, 0.8f, 0.03f};
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ(defaults[i], Parameter(dsp, i)) << i;
    // One unswept tap of 40 ms alone.
    chorus->m_DryMix = chorus->m_WetMix2 = chorus->m_WetMix3 = chorus->m_Depth = 0.0f;
    // With the dry sound and the other taps at zero, whatever is heard comes from this tap, and a
    // depth of zero keeps its delay still.
    chorus->m_WetMix1 = 1.0f;
    chorus->Update();
    source->SetAudioClip(clip);
    source->Play();
    WaitForChannel();
    const std::vector<float> heard = Frame(4);
    // Frame 1900 lies just before the delay of 1920 frames, so nothing has come through yet; frame
    // 2000 is 80 frames into the delayed sound.
    EXPECT_EQ(0.0f, heard[2 * 1900]);
    EXPECT_FLOAT_EQ(0.5f, heard[2 * 2000]) << "the sound 40 ms (1920 frames) later";
}
}
