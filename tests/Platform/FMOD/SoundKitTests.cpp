/*
 * Plays small generated sounds through the sound kit on a headless output and compares the mixed
 * samples and result codes with values worked out by hand. The fixture sets a manual device,
 * creates and initialises a system, and hands out sounds encoded in memory; a test plays one,
 * pulls blocks with Mix and reads interleaved stereo floats. Time passes there by mixing, while
 * update delivers the end of a channel and reads more of a growing stream. The tests at the end
 * use a real-time device instead, which writes a WAV file that they decode after close.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FMOD/SoundData.h"
#include "Platform/FMOD/fmod.h"
#include "Platform/FMOD/fmod_headless.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/MpegFixtures.h"
#include "tests/support/WaitUntil.h"

namespace sound_kit_tests
{
using namespace FMOD;

// A system on a manual 48 kHz stereo output with 256-frame blocks.
class SoundKitTest : public ::testing::Test
{
protected:
    // The order matters: the device configuration is in place before the system is created, and
    // the buffer size, format and voice count are set before init, which fixes them.
    void SetUp() override
    {
        Headless::DeviceConfig device;
        // A manual device mixes when MixBlocks asks for it, so clock values and sample positions
        // are exact and don't depend on how fast the machine runs.
        device.manual = true;
        Headless::SetDeviceConfig(device);
        ASSERT_EQ(FMOD_OK, System_Create(&system));
        ASSERT_EQ(FMOD_OK, system->setDSPBufferSize(256, 4));
        ASSERT_EQ(FMOD_OK, system->setSoftwareFormat(48000, FMOD_SOUND_FORMAT_PCM16, 0, 8, 1));
        ASSERT_EQ(FMOD_OK, system->init(64, 0, nullptr));
    }
    void TearDown() override
    {
        // Releases whichever system the member points to, also one that a test put in place of the
        // first, and then restores the default device for the tests that follow.
        system->release();
        Headless::SetDeviceConfig(Headless::DeviceConfig());
    }
    // A mono sound from a bank of one sub-sound of the given samples.
    Sound* OpenSamples(const std::vector<float>& samples, int rate, FMOD_MODE mode = FMOD_LOOP_OFF | FMOD_2D,
                       uint32_t loopStart = 0, uint32_t loopEnd = 0)
    {
        data::BankEntry entry;
        entry.format = 5;
        entry.rate = rate;
        entry.samples = samples;
        entry.loopStart = loopStart;
        entry.loopEnd = loopEnd;
        // The bytes are kept in a member so that they outlive this call. A second call replaces
        // them.
        bank = data::EncodeBank({entry});
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        // With FMOD_OPENMEMORY the name argument is a pointer to the data, so this length is what
        // tells the library where the data ends.
        info.length = static_cast<unsigned int>(bank.size());
        Sound* bankSound = nullptr;
        EXPECT_EQ(FMOD_OK, system->createSound(reinterpret_cast<const char*>(bank.data()), mode | FMOD_OPENMEMORY,
                                               &info, &bankSound));
        Sound* sub = nullptr;
        EXPECT_EQ(FMOD_OK, bankSound->getSubSound(0, &sub));
        return sub;
    }
    // One block of the fixture's system is 256 frames, or 512 floats: frame i has its left sample
    // at 2 * i and its right one at 2 * i + 1.
    std::vector<float> Mix(int blocks)
    {
        std::vector<float> out;
        EXPECT_EQ(FMOD_OK, Headless::MixBlocks(system, blocks, &out));
        return out;
    }
    System* system = nullptr;
    std::vector<uint8_t> bank;
};

// Frame i holds (i + 1) / 1024, so the first frame is already audible and a sample's value tells
// which source frame it came from. Division by 1024 keeps the values exact in a float.
std::vector<float> Ramp(int n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(i + 1) / 1024.0f;
    return v;
}

TEST_F(SoundKitTest, ChannelPlaysThroughGroupVolumesPanAndEnds)
{
    Sound* sound = OpenSamples(Ramp(300), 48000);
    ChannelGroup *outer = nullptr, *inner = nullptr, *master = nullptr;
    ASSERT_EQ(FMOD_OK, system->createChannelGroup("outer", &outer));
    ASSERT_EQ(FMOD_OK, system->createChannelGroup("inner", &inner));
    ASSERT_EQ(FMOD_OK, system->getMasterChannelGroup(&master));
    ASSERT_EQ(FMOD_OK, outer->addGroup(inner));
    outer->setVolume(0.5f);
    inner->setVolume(0.5f);
    Channel* channel = nullptr;
    // Started paused, so that the group, the pan and the callback are all set before the first
    // sample is mixed.
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel));
    channel->setChannelGroup(inner);
    channel->setPan(0.5f);  // left at half
    // The callback is a plain function pointer, so its lambda can't capture and counts in a
    // static. The reset below keeps a repeated run from starting with the old count.
    static int ended = 0;
    ended = 0;
    channel->setCallback([](FMOD_CHANNEL*, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*) -> FMOD_RESULT {
        ended += type == FMOD_CHANNEL_CALLBACKTYPE_END ? 1 : 0;
        return FMOD_OK;
    });
    EXPECT_EQ(0.0f, Mix(1)[0]);  // paused
    channel->setPaused(false);
    std::vector<float> out = Mix(2);
    for (int i : {0, 100, 299 - 256})
    {
        // The nested groups multiply: 0.5 x 0.5 = 0.25. For frame 100 the right side is 101 / 1024
        // x 0.25, about 0.0247, and the pan halves that on the left.
        const float v = (i + 1) / 1024.0f * 0.25f;
        EXPECT_NEAR(v * 0.5f, out[static_cast<size_t>(2 * i)], 1e-6f) << i;
        EXPECT_NEAR(v, out[static_cast<size_t>(2 * i + 1)], 1e-6f) << i;
    }
    // Frame 300 is the first past the 300-frame sound. The right side is read because the pan
    // leaves it the louder one.
    EXPECT_EQ(0.0f, out[2 * 300 + 1]);
    bool playing = true;
    EXPECT_EQ(FMOD_OK, channel->isPlaying(&playing));
    EXPECT_FALSE(playing);
    EXPECT_EQ(0, ended) << "the end is delivered by update, on the caller's thread";
    system->update();
    EXPECT_EQ(1, ended);
    // Between the end and the update the handle still answered, with playing false. Once update
    // has delivered the end, the handle is stale.
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, channel->isPlaying(&playing));
}

TEST_F(SoundKitTest, DelaysAreSampleExactOnTheDSPClock)
{
    Sound* sound = OpenSamples(std::vector<float>(4000, 1.0f), 48000);
    Mix(2);  // clock at 512
    unsigned int hi = 0, lo = 0;
    system->getDSPClock(&hi, &lo);
    ASSERT_EQ(512u, lo);
    Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel));
    // Delays are absolute clock values, not offsets from the play call. Start 812 is frame 300 of
    // the next mix and end 1212 is frame 700; both fall inside a 256-frame block, so rounding to
    // block edges would show.
    channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 512 + 300);
    channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, 0, 512 + 700);
    channel->setPaused(false);
    std::vector<float> out = Mix(4);
    EXPECT_EQ(0.0f, out[2 * 299]);
    EXPECT_EQ(1.0f, out[2 * 300]);
    // The end is exclusive: frame 699 is the last one heard and frame 700 is silent, although the
    // sound has 4000 frames.
    EXPECT_EQ(1.0f, out[2 * 699]);
    EXPECT_EQ(0.0f, out[2 * 700]);
    system->update();
    bool playing = true;
    EXPECT_NE(FMOD_OK, channel->isPlaying(&playing));
}

TEST_F(SoundKitTest, LoopPointsAndStopCallback)
{
    Sound* sound = OpenSamples(Ramp(10), 48000, FMOD_LOOP_NORMAL | FMOD_2D);
    // Both loop points are inclusive: frames 2 to 5 hold the values 3 to 6, so the output runs 1
    // to 6 and then goes back to 3.
    ASSERT_EQ(FMOD_OK, sound->setLoopPoints(2, FMOD_TIMEUNIT_PCM, 5, FMOD_TIMEUNIT_PCM));
    // The last frame of ten is 9, so an end of 10 is refused. The samples checked below show that
    // the earlier points stay in force.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, sound->setLoopPoints(2, FMOD_TIMEUNIT_PCM, 10, FMOD_TIMEUNIT_PCM));
    Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    std::vector<float> out = Mix(1);
    const int expected[] = {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 3};
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR(expected[i] / 1024.0f, out[static_cast<size_t>(2 * i)], 1e-6f) << i;
    static bool stoppedInside = false;
    stoppedInside = false;
    channel->setCallback([](FMOD_CHANNEL*, FMOD_CHANNEL_CALLBACKTYPE, void*, void*) -> FMOD_RESULT {
        stoppedInside = true;
        return FMOD_OK;
    });
    // A stop calls back before it returns, with no update in between, unlike a sound that ends by
    // itself.
    EXPECT_EQ(FMOD_OK, channel->stop());
    EXPECT_TRUE(stoppedInside);
}

TEST_F(SoundKitTest, PitchResamplesLinearlyThroughGroupPitch)
{
    Sound* sound = OpenSamples(Ramp(100), 24000);
    ChannelGroup* group = nullptr;
    system->createChannelGroup("g", &group);
    group->setPitch(1.5f);
    Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    // The channel is already playing when it joins the group, but nothing has been mixed yet, so
    // the group's pitch applies from the first frame.
    channel->setChannelGroup(group);
    // 24 kHz at pitch 1.5 into 48 kHz: 0.75 source frames per output frame.
    std::vector<float> out = Mix(1);
    // Output frame 3 reads source position 2.25, between 3 / 1024 and 4 / 1024, which gives 3.25 /
    // 1024. On a ramp linear interpolation is exact, and 40 frames reach only position 29.25 of
    // the 100.
    for (int i = 0; i < 40; ++i)
        EXPECT_NEAR((1.0f + 0.75f * i) / 1024.0f, out[static_cast<size_t>(2 * i)], 1e-6f) << i;
}

TEST_F(SoundKitTest, AddDSPInsertsBelowTheHeadAndRoutingReachesTheOutput)
{
    Sound* sound = OpenSamples(std::vector<float>(600, 0.5f), 48000);
    FMOD_DSP_DESCRIPTION doubler{};
    std::snprintf(doubler.name, sizeof doubler.name, "Doubler");
    // The buffers are interleaved, so the loop covers length times channels values. It writes as
    // many as it reads, which relies on equal input and output channel counts.
    doubler.read = [](FMOD_DSP_STATE*, float* in, float* out, unsigned int length, int inch, int) -> FMOD_RESULT {
        for (unsigned int i = 0; i < length * static_cast<unsigned int>(inch); ++i)
            out[i] = in[i] * 2.0f;
        return FMOD_OK;
    };
    DSP* dsp = nullptr;
    ASSERT_EQ(FMOD_OK, system->createDSP(&doubler, &dsp));
    ChannelGroup* master = nullptr;
    system->getMasterChannelGroup(&master);
    ASSERT_EQ(FMOD_OK, master->addDSP(dsp, nullptr));
    DSP* head = nullptr;
    master->getDSPHead(&head);
    DSP* below = nullptr;
    // A unit added to a group becomes the head's first input, so the group's mix passes through it
    // before it reaches the head.
    ASSERT_EQ(FMOD_OK, head->getInput(0, &below, nullptr));
    EXPECT_EQ(dsp, below);
    Channel* channel = nullptr;
    system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel);
    EXPECT_FLOAT_EQ(1.0f, Mix(1)[0]);
    dsp->setBypass(true);
    EXPECT_FLOAT_EQ(0.5f, Mix(1)[0]);
    dsp->setBypass(false);
    dsp->setActive(false);
    // This third block starts at frame 512 of a 600-frame sound, so the zero comes from the
    // inactive unit and not from the sound having ended.
    EXPECT_FLOAT_EQ(0.0f, Mix(1)[0]) << "an inactive unit suspends its part of the mix";
    // The unit is taken out of the group's chain before it is released.
    dsp->remove();
    EXPECT_EQ(FMOD_OK, dsp->release());
}

TEST_F(SoundKitTest, OnlyTheMostImportantChannelsAreRealVoices)
{
    // The number of real voices has to be set before init, so the fixture's system is replaced.
    // The new one keeps the default buffer size, which makes one block 1024 frames here rather
    // than 256.
    system->release();
    ASSERT_EQ(FMOD_OK, System_Create(&system));
    system->setSoftwareChannels(1);
    ASSERT_EQ(FMOD_OK, system->init(2, 0, nullptr));
    Sound* sound = OpenSamples(std::vector<float>(4000, 0.25f), 48000);
    Channel *low = nullptr, *high = nullptr, *third = nullptr;
    system->playSound(FMOD_CHANNEL_FREE, sound, false, &low);
    system->playSound(FMOD_CHANNEL_FREE, sound, false, &high);
    // The system was initialised with two channels and both are taken, so a third play finds none.
    // The single software channel limits what is mixed, not what can be played.
    EXPECT_EQ(FMOD_ERR_CHANNEL_ALLOC, system->playSound(FMOD_CHANNEL_FREE, sound, false, &third));
    // A lower number is more important, so the channel at 10 gets the one real voice. Both play
    // 0.25, so a sum of 0.5 would mean that both were mixed.
    low->setPriority(200);
    high->setPriority(10);
    EXPECT_FLOAT_EQ(0.25f, Mix(1)[0]);
    bool isVirtual = false;
    low->isVirtual(&isVirtual);
    EXPECT_TRUE(isVirtual);
    unsigned int position = 0;
    low->getPosition(&position, FMOD_TIMEUNIT_PCM);
    // The silent channel moved on by the whole 1024-frame block, so it would come back at the
    // right place if it became real again.
    EXPECT_EQ(1024u, position) << "a virtual voice keeps its place";
}

TEST_F(SoundKitTest, NonBlockingOpenIsNotReadyUntilLoaded)
{
    data::BankEntry a, b;
    a.samples = std::vector<float>(100, 0.1f);
    b.samples = std::vector<float>(50, 0.2f);
    // The open goes on after createSound returns, so the bytes sit in the fixture's member, which
    // outlives the loading. The sub-sounds differ in length, 100 and 50 frames, so a length tells
    // which one was returned.
    bank = data::EncodeBank({a, b});
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.length = static_cast<unsigned int>(bank.size());
    Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(reinterpret_cast<const char*>(bank.data()),
                                           FMOD_OPENMEMORY | FMOD_NONBLOCKING, &info, &sound));
    FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
    // Polls until the state leaves loading, whether for ready or for an error; the assertion after
    // it tells the two apart.
    orvex::test::WaitUntil([&] {
        sound->getOpenState(&state, nullptr, nullptr, nullptr);
        return state != FMOD_OPENSTATE_LOADING;
    });
    ASSERT_EQ(FMOD_OPENSTATE_READY, state);
    int count = 0;
    sound->getNumSubSounds(&count);
    EXPECT_EQ(2, count);
    Sound* sub = nullptr;
    // Two sub-sounds have the indexes 0 and 1, so the count itself is the first index refused.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, sound->getSubSound(2, &sub));
    unsigned int length = 0;
    ASSERT_EQ(FMOD_OK, sound->getSubSound(1, &sub));
    sub->getLength(&length, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(50u, length);
    EXPECT_EQ(FMOD_OK, sound->release());
}

// Damaged data of each format is refused with the format error, never read
// past its end.
TEST_F(SoundKitTest, DamagedDataIsRefused)
{
    std::vector<uint8_t> wav = data::EncodeWav16(std::vector<float>(64, 0.5f), 1, 22050);
    std::vector<uint8_t> badFormat = wav;
    badFormat[20] = 2;  // ADPCM
    std::vector<uint8_t> hugeBank = data::EncodeBank({data::BankEntry{2, 1, 44100, {0.5f}}});
    hugeBank[12 + 12] = 0xff;  // frames far past the data
    hugeBank[12 + 13] = 0xff;
    // The last byte of a little-endian eight-byte offset gets 0x80, which sets bit 63: read as a
    // signed number, the offset would be negative.
    std::vector<uint8_t> farOffset = data::EncodeBank({data::BankEntry{2, 1, 44100, {0.5f}}});
    farOffset[12 + 16 + 7] = 0x80;  // offset beyond 63 bits
    const std::vector<uint8_t> ogg = {'O', 'g', 'g', 'S', 0, 2, 0, 0};
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        FMOD_RESULT expected;
    };
    // The undamaged WAV goes first as the control: it shows that the refusals below come from the
    // damage and not from the way the sounds are opened.
    const Case cases[] = {
        {"wav", wav, FMOD_OK},
        {"wav cut in its header", std::vector<uint8_t>(wav.begin(), wav.begin() + 30), FMOD_ERR_FORMAT},
        {"wav of an unknown encoding", badFormat, FMOD_ERR_FORMAT},
        {"bank with frames past its data", hugeBank, FMOD_ERR_FORMAT},
        {"bank with a far offset", farOffset, FMOD_ERR_FORMAT},
        {"ogg", ogg, FMOD_ERR_FORMAT},
        {"nothing known", {1, 2, 3}, FMOD_ERR_FORMAT},
    };
    for (const Case& c : cases)
    {
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        info.length = static_cast<unsigned int>(c.bytes.size());
        Sound* sound = nullptr;
        EXPECT_EQ(c.expected, system->createSound(reinterpret_cast<const char*>(c.bytes.data()), FMOD_OPENMEMORY,
                                                  &info, &sound))
            << c.name;
        // The pointer starts null for each case, so only a sound that was really made is released.
        if (sound != nullptr)
            sound->release();
    }
}

// A reverb's properties become the reverb unit's delays in samples: a value
// that is not finite is refused and the reverb keeps what it had.
TEST_F(SoundKitTest, AReverbRefusesPropertiesThatAreNotFinite)
{
    Reverb* reverb = nullptr;
    ASSERT_EQ(FMOD_OK, system->createReverb(&reverb));
    const FMOD_VECTOR at{0, 0, 0};
    ASSERT_EQ(FMOD_OK, reverb->set3DAttributes(&at, 10.0f, 20.0f));
    ASSERT_EQ(FMOD_OK, reverb->setActive(true));
    FMOD_REVERB_PROPERTIES good{};
    good.Room = -1000;
    good.DecayTime = 1.5f;
    good.DecayHFRatio = 0.8f;
    good.ReflectionsDelay = 0.02f;
    good.ReverbDelay = 0.04f;
    good.HFReference = 5000.0f;
    good.LFReference = 250.0f;
    good.Diffusion = good.Density = 100.0f;
    ASSERT_EQ(FMOD_OK, reverb->setProperties(&good));
    // Pointers to members let one loop body try four fields with three bad values each, twelve
    // refusals in all.
    for (float FMOD_REVERB_PROPERTIES::*field :
         {&FMOD_REVERB_PROPERTIES::ReflectionsDelay, &FMOD_REVERB_PROPERTIES::ReverbDelay,
          &FMOD_REVERB_PROPERTIES::DecayTime, &FMOD_REVERB_PROPERTIES::Diffusion})
        for (float bad : {NAN, INFINITY, -INFINITY})
        {
            // Starts from the good set every time, so that exactly one field is bad and the
            // refusal can be put down to it.
            FMOD_REVERB_PROPERTIES p = good;
            p.*field = bad;
            EXPECT_EQ(FMOD_ERR_INVALID_PARAM, reverb->setProperties(&p)) << bad;
            FMOD_REVERB_PROPERTIES kept{};
            ASSERT_EQ(FMOD_OK, reverb->getProperties(&kept));
            EXPECT_EQ(good.*field, kept.*field) << bad;
        }
    // After the refusals a real sound is mixed with the reverb active. A NaN or an infinity that
    // had slipped into its delays or decay would show in these samples.
    Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, OpenSamples(std::vector<float>(2000, 0.5f), 48000), false,
                                         &channel));
    ASSERT_EQ(FMOD_OK, system->update());
    for (float v : Mix(4))
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(FMOD_OK, reverb->release());
}

// MPEG audio decodes through libavcodec to the samples that were encoded
// (within the codec's loss), after an ID3 tag; damaged frames are skipped.
TEST_F(SoundKitTest, MpegAudioDecodesToItsSignal)
{
    std::vector<float> stereo(2 * 48000);
    for (size_t i = 0; i < stereo.size() / 2; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
    std::vector<uint8_t> mp2 = orvex::test::EncodeMp2(stereo, 48000);
    ASSERT_GT(mp2.size(), 1000u);
    // The last size byte is 20 and does not count the ten-byte header, so the tag takes 30 bytes;
    // the resize below fills it with zeros up to there.
    const uint8_t id3[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    std::vector<uint8_t> tagged(id3, id3 + 10);
    tagged.resize(30, 0);
    tagged.insert(tagged.end(), mp2.begin(), mp2.end());
    data::DecodedSound decoded;
    ASSERT_EQ(data::Result::kOk, data::DecodeMpeg(tagged.data(), tagged.size(), decoded));
    EXPECT_EQ(2, decoded.channels);
    EXPECT_EQ(48000, decoded.rate);
    ASSERT_GE(decoded.Frames(), 48000u);
    // The encoder and decoder delay the signal: find the lag of best match.
    double best = 1e9;
    // Compares 2000 frames of the left channel, starting at frame 2000 to stay clear of the
    // codec's ramp-in. The furthest frame read is 3999 + 1199 = 5198, well inside the 48000
    // asserted above.
    for (size_t lag = 0; lag < 1200; ++lag)
    {
        double error = 0.0;
        for (size_t i = 2000; i < 4000; ++i)
            error += std::fabs(decoded.samples[2 * (i + lag)] - stereo[2 * i]);
        best = std::min(best, error / 2000.0);
    }
    // A mean difference of 0.02 is 4 percent of the tone's 0.5 amplitude.
    EXPECT_LT(best, 0.02) << "mean difference at the best lag";

    // Through the kit: sniffed from memory, played.
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.length = static_cast<unsigned int>(mp2.size());
    Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(reinterpret_cast<const char*>(mp2.data()), FMOD_OPENMEMORY, &info, &sound));
    FMOD_SOUND_TYPE type = 0;
    sound->getFormat(&type, nullptr, nullptr, nullptr);
    EXPECT_EQ(FMOD_SOUND_TYPE_MPEG, type);
    std::vector<uint8_t> damaged = mp2;
    // Damage begins at byte 400, so the first header stays whole and the data is still recognised
    // as MPEG. After that every 97th byte is changed.
    for (size_t i = 400; i < damaged.size(); i += 97)
        damaged[i] ^= 0x5a;
    EXPECT_NE(data::Result::kNotThisFormat, data::DecodeMpeg(damaged.data(), damaged.size(), decoded));
    sound->release();
}

TEST_F(SoundKitTest, TrackerModulesRenderThroughTheirSong)
{
    const std::vector<uint8_t> mod = orvex::test::MakeSquareWaveMod();
    ASSERT_EQ(FMOD_SOUND_TYPE_MOD, data::SniffSoundType(mod.data(), mod.size()));
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.length = static_cast<unsigned int>(mod.size());
    Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(reinterpret_cast<const char*>(mod.data()), FMOD_OPENMEMORY | FMOD_ACCURATETIME,
                                           &info, &sound));
    unsigned int ms = 0;
    // A tick lasts 2500 / 125 = 20 ms, so 64 rows of 6 ticks take 64 x 6 x 20 = 7680 ms.
    // FMOD_ACCURATETIME asks for the length to be worked out exactly rather than estimated.
    sound->getLength(&ms, FMOD_TIMEUNIT_MS);
    // 64 rows at speed 6 and 125 BPM, and the last row's short release.
    EXPECT_GE(ms, 7680u);
    EXPECT_LT(ms, 7900u);
    Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    std::vector<float> out = Mix(8);
    float peak = 0.0f;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f) << "the square wave is heard";
    std::vector<uint8_t> cut(mod.begin(), mod.begin() + 600);
    // The length must follow the shorter buffer: the old one would let the reader run past the end
    // of the cut copy.
    info.length = static_cast<unsigned int>(cut.size());
    Sound* broken = nullptr;
    EXPECT_EQ(FMOD_ERR_FORMAT, system->createSound(reinterpret_cast<const char*>(cut.data()), FMOD_OPENMEMORY, &info,
                                                   &broken));
    sound->release();
}

// A file that arrives piece by piece (a download), read through file
// callbacks: what has come so far.
struct ArrivingFile
{
    // The whole encoded file is here from the start, and received says how much of it a read may
    // see. Raising received is how a test lets more of the download arrive.
    std::vector<uint8_t> bytes;
    size_t received = 0;
    size_t position = 0;
    static FMOD_RESULT Open(const char* name, int, unsigned int* size, void** handle, void** user)
    {
        // The name is no path: OpenStream passes the object's own address in its place, and it is
        // cast back here. The size reported is that of the whole file, as for a download whose
        // length is known in advance.
        auto* file = reinterpret_cast<ArrivingFile*>(const_cast<char*>(name));
        *size = static_cast<unsigned int>(file->bytes.size());
        *handle = *user = file;
        return FMOD_OK;
    }
    // Nothing to free: the test owns the object, which has to outlive the sound that reads from
    // it.
    static FMOD_RESULT Close(void*, void*) { return FMOD_OK; }
    static FMOD_RESULT Read(void* handle, void* buffer, unsigned int size, unsigned int* got, void*)
    {
        auto* file = static_cast<ArrivingFile*>(handle);
        const size_t n = std::min<size_t>(file->received - file->position, size);
        std::copy_n(file->bytes.data() + file->position, n, static_cast<uint8_t*>(buffer));
        file->position += n;
        *got = static_cast<unsigned int>(n);
        // A short read hands over what there is and reports the end of the file as well. With 1000
        // bytes received and the position at 900, a request for 256 copies 100 and answers
        // FMOD_ERR_FILE_EOF.
        return n < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
    }
    static FMOD_RESULT Seek(void* handle, unsigned int position, void*)
    {
        static_cast<ArrivingFile*>(handle)->position = position;
        return FMOD_OK;
    }

    // An MP2 of seconds of a 330 Hz tone at 48 kHz, of which the share has arrived.
    explicit ArrivingFile(double seconds, size_t shareDivisor)
    {
        std::vector<float> stereo(static_cast<size_t>(48000 * seconds) * 2);
        for (size_t i = 0; i < stereo.size() / 2; ++i)
            stereo[2 * i] = stereo[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 330.0 * i / 48000.0));
        bytes = orvex::test::EncodeMp2(stereo, 48000);
        // The share is a divisor: 4 means that a quarter of the bytes has arrived, 8 an eighth.
        received = bytes.size() / shareDivisor;
    }
    // The kit's stream of it, read through the callbacks above.
    FMOD_RESULT OpenStream(System* system, Sound** sound)
    {
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        info.useropen = &Open;
        info.userclose = &Close;
        info.userread = &Read;
        info.userseek = &Seek;
        return system->createSound(reinterpret_cast<const char*>(this), FMOD_CREATESTREAM | FMOD_LOOP_OFF | FMOD_2D,
                                   &info, sound);
    }
};

// A looping channel on a download waits at the end of what arrived rather
// than wrap to the start; once the file is whole it loops.
TEST_F(SoundKitTest, ADownloadLoopsOnlyOnceItIsWhole)
{
    ArrivingFile file(0.5, 4);
    ASSERT_FALSE(file.bytes.empty());
    Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, file.OpenStream(system, &sound));
    Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    // The stream was opened with looping off, so the loop is switched on for this channel.
    ASSERT_EQ(FMOD_OK, channel->setMode(FMOD_LOOP_NORMAL));
    // Counts left samples above a small threshold, starting at a given frame. Zero crossings of
    // the tone are not counted, so the limits below leave some room.
    auto audible = [](const std::vector<float>& mix, size_t from) {
        size_t n = 0;
        for (size_t i = from; i < mix.size() / 2; ++i)
            n += std::fabs(mix[2 * i]) > 1e-3f ? 1 : 0;
        return n;
    };
    // Half a second: the quarter that arrived, then silence (no wrap).
    const std::vector<float> waiting = Mix(94);
    // The 94 blocks are 24064 frames, and a quarter of the half-second song is about 6000. From
    // frame 12000 on, twice as far as what arrived, a wrap to the start would be heard.
    EXPECT_GT(audible(waiting, 0), 4000u);
    EXPECT_EQ(0u, audible(waiting, 12000)) << "waits at the end of what arrived";
    bool playing = false;
    channel->isPlaying(&playing);
    // Waiting for data is not an end: the channel has to stay alive to go on when the rest comes.
    EXPECT_TRUE(playing);
    file.received = file.bytes.size();
    ASSERT_EQ(FMOD_OK, system->update());
    // Two seconds: the rest of the half-second song, then its loops.
    const std::vector<float> looping = Mix(94 * 4);
    EXPECT_GT(audible(looping, 0), 60000u) << "loops once whole";
    // Released here because the stream reads from the local file object, which is gone before
    // TearDown releases the system.
    sound->release();
}

// The real-time mixer plays a stream while the main thread's updates read
// what arrives of it, more slowly than it plays (so the channel waits at the
// end of what came): the whole song is heard, then the channel ends.
TEST(SoundKitOutput, AStreamGrowsUnderTheRealTimeMixerUntilItsFileIsWhole)
{
    ArrivingFile file(1.0, 8);
    ASSERT_FALSE(file.bytes.empty());
    Headless::DeviceConfig device;
    device.wavPath = ::testing::TempDir() + "kit-stream.wav";
    Headless::SetDeviceConfig(device);
    System* system = nullptr;
    ASSERT_EQ(FMOD_OK, System_Create(&system));
    ASSERT_EQ(FMOD_OK, system->init(8, 0, nullptr));
    Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, file.OpenStream(system, &sound));
    Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    bool playing = true;
    // The limit of 2000 rounds of at least 5 ms makes a channel that never ends fail the test
    // instead of hanging it.
    for (int frame = 0; frame < 2000 && playing; ++frame)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // An eighth is there at the start and each round adds a four-hundredth, so the rest needs
        // about 350 rounds, or 1.75 s at the least, for a song of one second. That is what makes
        // the mixer run out of data on the way.
        file.received = std::min(file.bytes.size(), file.received + file.bytes.size() / 400);
        ASSERT_EQ(FMOD_OK, system->update());
        channel->isPlaying(&playing);
    }
    EXPECT_FALSE(playing) << "the channel ends once the whole file played";
    // The output is closed before its WAV file is opened, so the file is complete when it is read.
    ASSERT_EQ(FMOD_OK, system->close());
    sound->release();
    system->release();
    Headless::SetDeviceConfig(Headless::DeviceConfig());
    FILE* f = std::fopen(device.wavPath.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::vector<uint8_t> bytes(16 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    data::DecodedSound mixed;
    ASSERT_EQ(data::Result::kOk, data::DecodeWav(bytes.data(), bytes.size(), mixed));
    size_t audible = 0;
    for (size_t i = 0; i < mixed.Frames(); ++i)
        audible += std::fabs(mixed.samples[2 * i]) > 1e-3f ? 1 : 0;
    // A second of tone, less its zero crossings and the codec's ramp-in.
    EXPECT_GT(audible, 44000u);
    // The waits between pieces are silent and add nothing to the count. A piece played twice or a
    // wrap to the start would push it above the second's 48000 frames and past this limit.
    EXPECT_LT(audible, 50000u);
}

TEST(SoundKitOutput, RealTimeOutputWritesWavAndThreadsJoinAtClose)
{
    Headless::DeviceConfig device;
    device.wavPath = ::testing::TempDir() + "kit-output.wav";
    Headless::SetDeviceConfig(device);
    System* system = nullptr;
    ASSERT_EQ(FMOD_OK, System_Create(&system));
    ASSERT_EQ(FMOD_OK, system->init(8, 0, nullptr));
    unsigned int lo = 0;
    // The mixer runs by itself here, so the clock is polled until it has passed 4096 frames, for
    // at most 60 seconds.
    orvex::test::WaitUntil([&] {
        system->getDSPClock(nullptr, &lo);
        return lo >= 4096;
    }, 60.0, std::chrono::milliseconds(2));
    EXPECT_GE(lo, 4096u);
    // Blocks can be pulled by hand only from a manual device; this one is already being mixed in
    // real time.
    EXPECT_EQ(FMOD_ERR_UNSUPPORTED, Headless::MixBlocks(system, 1, nullptr));
    ASSERT_EQ(FMOD_OK, system->close());
    system->release();
    Headless::SetDeviceConfig(Headless::DeviceConfig());
    FILE* f = std::fopen(device.wavPath.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::vector<uint8_t> bytes(1 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    data::DecodedSound decoded;
    ASSERT_EQ(data::Result::kOk, data::DecodeWav(bytes.data(), bytes.size(), decoded));
    EXPECT_EQ(2, decoded.channels);
    // The clock had reached 4096 before the close, so the file must hold at least that many
    // frames. Fewer would mean that mixed blocks were lost on the way to it.
    EXPECT_GE(decoded.Frames(), 4096u);
}
}
