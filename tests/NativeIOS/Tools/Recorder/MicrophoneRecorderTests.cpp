// The microphone recorder on the fixed-step run loop: the documents file
// "<name>.wav" in 44.1 kHz 16-bit mono, as long as the recording ran
// (pauses excluded), from the device settings' microphone; pauses and
// resumes by notification; one report per recording; the shared audio
// settings in play-and-record through the loudspeaker.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "NativeIOS/Tools/Recorder/NerimAudioRecordAndTransCoding.h"
#include "Platform/Folders.h"
#include "Platform/Media/MoviePlayer.h"
#include "Platform/Media/WavFile.h"
#include "Platform/RegularFiles.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "tests/support/FixedStepRunLoop.h"

namespace
{
using orvex::foundation::NotificationCenter;
using orvex::foundation::Value;

struct Reports : NerimAudioRecordAndTransCodingDelegate
{
    int count = 0;
    void wavComplete() override { ++count; }
};

class MicrophoneRecorder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDocumentsPath(documents.c_str());
        ::mkdir(documents.c_str(), 0700);
        orvex::media::AudioSession::Shared().ResetForTests();
        microphone.setDelegate(&reports);
    }
    void TearDown() override
    {
        SetDocumentsPath(nullptr);
        orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());
    }

    // The samples of the file, checked to be 44.1 kHz 16-bit mono.
    std::vector<int16_t> Samples(const std::string& path)
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(orvex::platform::ReadRegularFile(path, bytes, 1 << 24)) << path;
        orvex::media::WavFormat format;
        std::vector<int16_t> samples;
        std::string error;
        EXPECT_TRUE(orvex::media::ParseWav(bytes.data(), bytes.size(), format, samples, &error)) << error;
        EXPECT_EQ(format.sampleRate, 44100u);
        EXPECT_EQ(format.channels, 1);
        EXPECT_EQ(format.bitsPerSample, 16);
        return samples;
    }
    static void Post(int64_t value)
    {
        const orvex::foundation::ValuePtr number = Value::Integer(value);
        NotificationCenter::Default().Post(NerimAudioRecordAndTransCoding::kToRecordOrPauseNotification, number.get());
    }

    orvex::test::FixedStepRunLoop fixed;
    std::string documents = ::testing::TempDir() + "/Documents";
    Reports reports;
    NerimAudioRecordAndTransCoding microphone;
};

TEST_F(MicrophoneRecorder, RecordsTheTimeItRanIntoTheDocumentsFileAndReportsOnce)
{
    orvex::ui::DeviceSettings settings;
    settings.microphone = "tone";
    orvex::ui::SetDeviceSettings(settings);
    microphone.beginRecordByFileName("vedioPath");
    EXPECT_EQ(microphone.recordFilePath(), documents + "/vedioPath.wav");
    const orvex::media::AudioSession& session = orvex::media::AudioSession::Shared();
    EXPECT_EQ(session.GetCategory(), "AVAudioSessionCategoryPlayAndRecord");
    EXPECT_TRUE(session.IsActive());
    EXPECT_EQ(session.GetRouteOverride(), orvex::media::AudioSession::kRouteOverrideSpeaker);
    ASSERT_NE(microphone.recorder(), nullptr);
    EXPECT_FALSE(microphone.recorder()->IsMeteringEnabled());
    EXPECT_TRUE(microphone.recorder()->IsRecording());

    // 1 s recorded, 0.5 s paused by notification, 0.5 s more, then paused and ended.
    orvex::test::FixedStepRunLoop::RunFor(1.0);
    Post(0);
    EXPECT_TRUE(microphone.nowPause());
    orvex::test::FixedStepRunLoop::RunFor(0.5);
    Post(1);
    EXPECT_FALSE(microphone.nowPause());
    orvex::test::FixedStepRunLoop::RunFor(0.5);
    microphone.pauseRecord();
    microphone.endRecord();
    EXPECT_EQ(reports.count, 1);
    EXPECT_EQ(microphone.recorder(), nullptr);
    EXPECT_EQ(NotificationCenter::Default().ObserverCount(NerimAudioRecordAndTransCoding::kToRecordOrPauseNotification), 0u);
    const std::vector<int16_t> samples = Samples(documents + "/vedioPath.wav");
    EXPECT_NEAR(double(samples.size()), 1.5 * 44100, 44100.0 / 60 * 2);
    // The tone: 440 Hz, a quarter of full scale.
    EXPECT_NEAR(samples[25], 8192 * std::sin(2 * M_PI * 440 * 25 / 44100.0), 1);
    EXPECT_TRUE(microphone.nowPause()) << "only a start clears the pause";

    // A second end, still marked paused, reports nothing again.
    microphone.endRecord();
    EXPECT_EQ(reports.count, 1);
    EXPECT_EQ(orvex::media::AudioSession::Shared().GetRouteOverride(), orvex::media::AudioSession::kRouteOverrideSpeaker)
        << "the settings stay after the recording";
}

TEST_F(MicrophoneRecorder, IdleEndsAndNotificationsDoNothing)
{
    microphone.endRecord();
    Post(0);
    Post(1);
    EXPECT_EQ(reports.count, 0);
    EXPECT_FALSE(microphone.nowPause());

    // A begin that replaces a running recording stops the first (its file is
    // whole) and records the second; the WAVE file of the settings is the source.
    std::vector<int16_t> source(441);
    for (size_t k = 0; k < source.size(); ++k)
        source[k] = int16_t(k * 10);
    orvex::media::WavFormat format;
    const std::string wav = ::testing::TempDir() + "/heard.wav";
    ASSERT_TRUE(orvex::ui::WriteFileAtomically(wav, orvex::media::MakeWav(format, source.data(), source.size())));
    orvex::ui::DeviceSettings settings;
    settings.microphone = wav;
    orvex::ui::SetDeviceSettings(settings);
    microphone.beginRecordByFileName("first");
    orvex::test::FixedStepRunLoop::RunFor(0.25);
    microphone.beginRecordByFileName("second name");
    orvex::test::FixedStepRunLoop::RunFor(0.5);
    microphone.endRecord();
    EXPECT_EQ(reports.count, 1);
    EXPECT_NEAR(double(Samples(documents + "/first.wav").size()), 0.25 * 44100, 1500);
    const std::vector<int16_t> second = Samples(documents + "/second name.wav");
    EXPECT_NEAR(double(second.size()), 0.5 * 44100, 1500);
    EXPECT_EQ(second[450], source[450 % 441]) << "the source repeats";
}

// The WAVE reader refuses what is no 16-bit PCM or runs past its bytes.
TEST(WavFile, TheReaderTakesOnlyWholeSixteenBitPcm)
{
    const int16_t samples[3] = {1, -2, 3};
    const std::vector<uint8_t> good = orvex::media::MakeWav(orvex::media::WavFormat(), samples, 3);
    const auto with = [&](size_t at, uint8_t byte) {
        std::vector<uint8_t> bytes = good;
        bytes[at] = byte;
        return bytes;
    };
    const struct
    {
        std::vector<uint8_t> bytes;
        bool taken;
    } files[] = {
        {good, true},
        {std::vector<uint8_t>(good.begin(), good.end() - 1), false},  // data cut short
        {with(20, 3), false},                                          // float samples
        {with(34, 8), false},                                          // 8 bits
        {with(43, 0x7F), false},                                       // a data length past the end
        {with(19, 0x7F), false},                                       // a format length past the end
        {with(0, 'X'), false},
    };
    for (const auto& file : files)
    {
        orvex::media::WavFormat format;
        std::vector<int16_t> read;
        std::string error;
        EXPECT_EQ(orvex::media::ParseWav(file.bytes.data(), file.bytes.size(), format, read, &error), file.taken) << error;
        if (file.taken)
        {
            EXPECT_EQ(read, (std::vector<int16_t>{1, -2, 3}));
        }
    }
}
}
