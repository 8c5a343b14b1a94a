/*
 * Calls the process callbacks of the mixer's built-in effects directly, on an effect state filled
 * in by hand, and compares the samples that come out. Faders and sends find their settings through
 * the state's effectData, which the test owns, while the duck makes its own data in create and
 * drops it in release. Sends, the receive and the duck meet in the state's side-chain buffer: a
 * send adds to it, the others read it. Most inputs are constant, so that a gain can be read
 * straight off the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Audio/mixer/AudioMixerEffects.h"

namespace mixer_tests
{
using namespace audio::mixer;

// What the kit's wrapper hands a process callback.
struct Host
{
    // Value-initialized, so fields the constructor does not set are zero or null.
    AudioEffectState state{};
    // Both pointers are only borrowed: the data and the side chain must outlive the Host. The
    // definition's create is not called, so the data has to be ready for processing.
    explicit Host(void* data, float* sideChain = nullptr, uint32_t rate = 48000)
    {
        state.structSize = 64;
        state.sampleRate = rate;
        state.effectData = data;
        state.sideChainBuffer = sideChain;
    }
    // Runs one block of in.size() / channels frames, so 1024 stereo samples are 512 frames. The
    // input must hold whole frames.
    std::vector<float> Process(const AudioEffectDefinition& d, std::vector<float> in, int channels = 2)
    {
        // Filled with a value the tests never expect, so a sample the effect fails to write stands
        // out.
        std::vector<float> out(in.size(), -7.0f);
        EXPECT_EQ(0, d.process(&state, in.data(), out.data(), static_cast<uint32_t>(in.size() / channels), channels,
                               channels));
        return out;
    }
};

TEST(MixerEffects, TheFaderPassesUnityAndRampsAnyOtherTargetOverTheBlock)
{
    // With an input of 1 each output sample is the gain itself.
    const std::vector<float> ones(2 * 512, 1.0f);
    struct Case
    {
        float current, target;
        bool gainEnabled;
        // The first gain and the one the ramp is heading for, then the fader's stored gain once
        // the block is done.
        float first, last, currentAfter;  // of the block's gains
    };
    const Case cases[] = {
        {0.0f, 1.0005f, true, 1.0f, 1.0f, 0.0f},      // within 0.001 of 1: passed as is
        {0.5f, 1.0f, true, 1.0f, 1.0f, 0.5f},         // exactly 1: pass-through at once, no ramp
        {1.0f, 0.998f, true, 1.0f, 0.998f, 0.998f},   // ramps and scales
        {0.0f, 0.5f, true, 0.0f, 0.5f, 0.5f},         // a linear ramp over exactly the block
        {0.3f, 0.5f, false, 1.0f, 1.0f, 0.3f},        // not this fader's volume
    };
    for (const Case& c : cases)
    {
        FaderState fader;
        fader.currentGain = c.current;
        fader.targetGain = c.target;
        fader.flags = c.gainEnabled ? uint32_t{kFaderGainEnabled} : 0u;
        Host host(&fader);
        const std::vector<float> out = host.Process(GetVUFaderDefinition(), ones);
        EXPECT_NEAR(c.first, out[0], 1e-6f) << c.current << " to " << c.target;
        EXPECT_NEAR(c.first, out[1], 1e-6f) << "both channels of a frame alike";
        // The last frame's gain is one step short of the target.
        const float step = c.first == c.last ? 0.0f : (c.target - c.current) / 512.0f;
        EXPECT_NEAR(c.last - step, out.back(), 1e-5f) << c.current << " to " << c.target;
        // A ramp leaves the stored gain at its target, while a pass-through leaves it as it was:
        // 0.5 stays 0.5 though the block was heard at 1.
        EXPECT_NEAR(c.currentAfter, fader.currentGain, 1e-5f) << c.current << " to " << c.target;
        if (c.current == 0.0f && c.target == 0.5f)
        {
            // Looks at the ramp's inside as well as its ends: frame 256 is half way, so its gain
            // is 0.25.
            for (int f = 0; f < 512; f += 64)
                EXPECT_NEAR(0.5f * f / 512.0f, out[2 * f], 1e-5f) << "frame " << f;
        }
    }
    // The embedded fader processes alike.
    FaderState embedded;
    // Current and target gain are equal, so there is no ramp and an arbitrary sample shows the
    // gain.
    embedded.targetGain = 0.25f;
    embedded.currentGain = 0.25f;
    embedded.flags = kFaderGainEnabled;
    Host host(&embedded);
    EXPECT_FLOAT_EQ(0.25f, host.Process(GetEmbeddedFaderDefinition(), ones)[100]);
}

// Every stereo frame, the odd last one included, gets its own gain on both
// of its samples, whether the block is processed in place or not.
TEST(MixerEffects, EachStereoFrameOfARampGetsItsOwnGain)
{
    // Odd on purpose: code that handles frames in twos or fours has one left over.
    constexpr uint32_t kFrames = 301;
    std::vector<float> in(2 * kFrames);
    // No two samples are alike, so a gain given to the wrong frame or a swapped channel changes
    // the result.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.25f + 0.001f * static_cast<float>(i);
    for (const bool inPlace : {false, true})
    {
        FaderState fader;
        fader.currentGain = 0.2f;
        fader.targetGain = 0.8f;
        fader.flags = kFaderGainEnabled;
        Host host(&fader);
        // In place, the output starts as a copy of the input and is also the source. The vector in
        // stays untouched either way and is what the expected values are worked out from.
        std::vector<float> out = inPlace ? in : std::vector<float>(in.size(), -7.0f);
        float* source = inPlace ? out.data() : in.data();
        EXPECT_EQ(0, GetVUFaderDefinition().process(&host.state, source, out.data(), kFrames, 2, 2));
        // The gain of frame f is 0.2 + f * 0.6 / 301, so the last frame, 300, gets about 0.798 and
        // not yet 0.8.
        const float step = (0.8f - 0.2f) / static_cast<float>(kFrames);
        for (uint32_t f = 0; f < kFrames; ++f)
            for (uint32_t c = 0; c < 2; ++c)
                EXPECT_FLOAT_EQ(in[2 * f + c] * (0.2f + step * static_cast<float>(f)), out[2 * f + c])
                    << "frame " << f << ", channel " << c << (inPlace ? ", in place" : "");
        EXPECT_FLOAT_EQ(0.8f, fader.currentGain);
    }
}

TEST(MixerEffects, AWatchedFaderMeasuresItsLevelAndCountsItsHoldOffDown)
{
    FaderState fader;
    // Only the watch is on; the level and the counter are kept without the gain flag.
    fader.flags = kFaderSuspendWatch;
    // Fast enough for one block to bring the level within 1e-6 of where it is heading, up in the
    // first block and down in the second.
    fader.levelCoefficient = 0.5f;
    fader.holdCounter = 700;
    Host host(&fader);
    host.Process(GetVUFaderDefinition(), std::vector<float>(2 * 512, -0.5f));
    EXPECT_NEAR(0.25f, fader.level.load(), 1e-6f) << "the squared peak, smoothed";
    // The counter goes down by frames, not samples: 700 - 512 = 188. The next block would take it
    // to -324 and is held at 0.
    EXPECT_EQ(188, fader.holdCounter.load());
    host.Process(GetVUFaderDefinition(), std::vector<float>(2 * 512, 0.0f));
    EXPECT_EQ(0, fader.holdCounter.load()) << "not below 0";
    EXPECT_LT(fader.level.load(), 1e-6f);
    // A negative counter is a state of its own, distinct from one that has run out at 0, so
    // processing must not touch it.
    fader.holdCounter = -1;
    host.Process(GetVUFaderDefinition(), std::vector<float>(2 * 512, 0.0f));
    EXPECT_EQ(-1, fader.holdCounter.load()) << "a suspended mixer's counter stays";
}

TEST(MixerEffects, DuckVolumeDucksBelowItsSideChainAboveTheThreshold)
{
    const AudioEffectDefinition& duck = GetDuckVolumeDefinition();
    EXPECT_STREQ("Duck Volume", duck.name);
    EXPECT_EQ(1u, duck.flags) << "a side-chain target";
    ASSERT_EQ(7u, duck.parameterCount);
    const char* names[] = {"Threshold", "Ratio", "Attack Time", "Release Time", "Make-up Gain", "Knee", "Sidechain Mix"};
    const float defaults[] = {-10, 2, 0.1f, 0.3f, 0, 10, 1};
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_STREQ(names[i], duck.parameters[i].name);
        EXPECT_EQ(defaults[i], duck.parameters[i].defaultValue);
    }
    struct Case
    {
        float sidechainMix, side;
        // At ratio 2, 10 dB over the threshold becomes 5 dB over, a cut of 5 dB: 10^(-5/20) =
        // 10^-0.25, about 0.562.
        float expectedGain;
    };
    // Threshold -10 dB, ratio 2, knee 0, attack 0: a detector of power 1 is
    // 10 dB over the threshold, so the gain is 10^-0.25; a silent detector
    // leaves the make-up gain (1).
    const Case cases[] = {
        {1.0f, 1.0f, std::pow(10.0f, -0.25f)},  // the side chain alone
        {1.0f, 0.0f, 1.0f},                     // a silent side chain, a loud input: no ducking
        {0.0f, 0.0f, std::pow(10.0f, -0.25f)},  // mix 0: its own input detects
    };
    for (const Case& c : cases)
    {
        AudioEffectState state{};
        state.sampleRate = 48000;
        // create puts the duck's data into the state, so it comes before the first setting;
        // release comes last and clears the pointer.
        ASSERT_EQ(0, duck.create(&state));
        // In the order of the names above: threshold, ratio, attack, release, make-up gain, knee
        // and side-chain mix.
        const float settings[] = {-10, 2, 0, 0, 0, 0, c.sidechainMix};
        for (int i = 0; i < 7; ++i)
            duck.setFloatParameter(&state, i, settings[i]);
        duck.setFloatParameter(&state, 9, 123.0f);  // ignored
        // The state keeps a bare pointer to this buffer, so it has to live until the block has
        // been processed.
        std::vector<float> side(2 * 256, c.side);
        state.sideChainBuffer = side.data();
        std::vector<float> in(2 * 256, 1.0f), out(in.size(), 0.0f);
        ASSERT_EQ(0, duck.process(&state, in.data(), out.data(), 256, 2, 2));
        EXPECT_NEAR(c.expectedGain, out[0], 1e-4f) << "attack 0 follows at once; mix " << c.sidechainMix;
        EXPECT_NEAR(c.expectedGain, out.back(), 1e-4f);
        duck.release(&state);
        EXPECT_EQ(nullptr, state.effectData);
    }
    // A slow attack reaches the ducked gain only gradually.
    AudioEffectState state{};
    state.sampleRate = 48000;
    duck.create(&state);
    // An attack of 0.1 s is 4800 frames at 48000 Hz and the block has 256, so the gain has started
    // to fall by its end but is still well above 10^-0.25.
    const float slow[] = {-10, 2, 0.1f, 0.3f, 0, 0, 1};
    for (int i = 0; i < 7; ++i)
        duck.setFloatParameter(&state, i, slow[i]);
    std::vector<float> side(2 * 256, 1.0f), in(2 * 256, 1.0f), out(in.size(), 0.0f);
    state.sideChainBuffer = side.data();
    duck.process(&state, in.data(), out.data(), 256, 2, 2);
    EXPECT_FLOAT_EQ(1.0f, out[0]);
    EXPECT_LT(out.back(), 1.0f);
    EXPECT_GT(out.back(), std::pow(10.0f, -0.25f));
    duck.release(&state);
}

TEST(MixerEffects, SendsAddToTheirTargetsSideChainWhichTheReceiveAdds)
{
    EXPECT_STREQ("Send", GetSendDefinition().name);
    EXPECT_EQ(0u, GetSendDefinition().flags);
    EXPECT_EQ(1u, GetReceiveDefinition().flags);
    // One buffer shared by the receive and both sends, and not cleared in between, so the order
    // matters: the receive runs first while it is silent, then the sends add up in it.
    std::vector<float> side(2 * 64, 0.0f);
    // A silent receive passes its input.
    Host receive(nullptr, side.data());
    EXPECT_EQ(std::vector<float>(2 * 64, 0.3f), receive.Process(GetReceiveDefinition(), std::vector<float>(2 * 64, 0.3f)));
    MixerEffectRecord half, quarter;
    half.wetLevel = 0.5f;
    quarter.wetLevel = 0.25f;
    Host first(&half, side.data()), second(&quarter, side.data());
    // The wet level scales only what goes to the side chain; the send's own output equals its
    // input exactly, whatever the level.
    EXPECT_EQ(std::vector<float>(2 * 64, 0.4f), first.Process(GetSendDefinition(), std::vector<float>(2 * 64, 0.4f)))
        << "a send passes its input";
    second.Process(GetSendDefinition(), std::vector<float>(2 * 64, 0.8f));
    EXPECT_FLOAT_EQ(0.4f, side[5]) << "0.5 x 0.4 + 0.25 x 0.8";
    // Its input of 0.1 plus the 0.4 gathered in the side chain.
    EXPECT_FLOAT_EQ(0.5f, receive.Process(GetReceiveDefinition(), std::vector<float>(2 * 64, 0.1f))[7]);
    // The five definitions have to report the same two structure sizes.
    for (const AudioEffectDefinition* d : {&GetEmbeddedFaderDefinition(), &GetVUFaderDefinition(),
                                           &GetDuckVolumeDefinition(), &GetSendDefinition(), &GetReceiveDefinition()})
    {
        EXPECT_EQ(136u, d->structSize);
        EXPECT_EQ(64u, d->parameterSize);
    }
}
}
