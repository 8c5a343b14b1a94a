#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Platform/Media/Capture.h"
#include "Platform/Media/MediaAsset.h"
#include "Platform/Media/MediaPlayback.h"
#include "Platform/Net/URLConnection.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/OperationQueue.h"
#include "Platform/Services/UIKit.h"
#include "tests/support/HostilePaths.h"
#include "tests/support/MovieFixtures.h"
#include "tests/support/TestFolders.h"
#include "tests/support/WaitUntil.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace orvex::media;

namespace
{
TEST(MediaTime, ComparesAcrossTimescalesAndKeepsInvalidFirst)
{
    EXPECT_EQ(CompareMediaTime(MediaTime::Make(1, 25), MediaTime::Make(24, 600)), 0);
    EXPECT_LT(CompareMediaTime(MediaTime::Make(1, 30), MediaTime::Make(1, 25)), 0);
    EXPECT_GT(CompareMediaTime(MediaTime::Make(INT64_MAX / 2, 3), MediaTime::Make(INT64_MAX / 2, 4)), 0);
    EXPECT_LT(CompareMediaTime(MediaTime(), MediaTime::Zero()), 0);
    EXPECT_EQ(CompareMediaTime(MediaTime(), MediaTime()), 0);
    EXPECT_DOUBLE_EQ(MediaTime().Seconds(), 0.0);
}

TEST(MediaTime, FileURLsRoundTripAndOthersHaveNoPath)
{
    const std::string path = "/tmp/a movie#1.mp4";
    const std::string url = FileURLWithPath(path);
    EXPECT_TRUE(IsFileURL(url));
    EXPECT_EQ(FilePathFromURL(url), path);
    EXPECT_EQ(FilePathFromURL("file://localhost/x/y.mov"), "/x/y.mov");
    EXPECT_FALSE(IsFileURL("http://example.invalid/a.mp4"));
    EXPECT_EQ(FilePathFromURL("http://example.invalid/a.mp4"), "");
}

TEST(PixelBuffer, PackedBGRAWithNestingLocks)
{
    EXPECT_EQ(MakePixelBuffer(0, 4), nullptr);
    PixelBufferRef buffer = MakePixelBuffer(100, 3);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetBytesPerRow(), 400u);
    EXPECT_EQ(buffer->GetPixelFormat(), kPixelFormat32BGRA);
    EXPECT_TRUE(buffer->openGLESCompatible);
    EXPECT_EQ(buffer->UnlockBaseAddress(kPixelBufferLockReadOnly), orvex::cv::kReturnInvalidArgument);
    buffer->LockBaseAddress(kPixelBufferLockReadOnly);
    buffer->LockBaseAddress(0);
    EXPECT_TRUE(buffer->IsLocked());
    EXPECT_EQ(buffer->UnlockBaseAddress(0), orvex::cv::kReturnSuccess);
    EXPECT_EQ(buffer->UnlockBaseAddress(kPixelBufferLockReadOnly), orvex::cv::kReturnSuccess);
    EXPECT_FALSE(buffer->IsLocked());
}

// ---- capture

struct RecordingDelegate : CaptureVideoDataOutputDelegate
{
    std::vector<SampleBufferRef> samples;
    void CaptureOutputDidOutputSampleBuffer(CaptureVideoDataOutput&, const SampleBufferRef& sample) override
    {
        samples.push_back(sample);
    }
};

// A session of the device's camera into a BGRA output at 352 x 288 and the
// frame rate given, not yet running.
struct SessionParts
{
    std::shared_ptr<CaptureSession> session;
    std::shared_ptr<CaptureVideoDataOutput> output;
};
SessionParts SessionOf(const CaptureDeviceRef& device, int framesPerSecond)
{
    SessionParts parts{CaptureSession::Create(), CaptureVideoDataOutput::Create()};
    parts.session->AddInput(CaptureDeviceInput::Create(device));
    parts.session->AddOutput(parts.output);
    parts.session->SetSessionPreset(kCaptureSessionPreset352x288);
    parts.output->SetMinFrameDuration(MediaTime::Make(1, framesPerSecond));
    return parts;
}

TEST(CaptureSession, DeliversPresetSizedFramesOnTheMainQueueWhileRunning)
{
    auto device = std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack);
    device->SetSupportedPresets({kCaptureSessionPreset352x288});
    auto session = CaptureSession::Create();
    auto input = CaptureDeviceInput::Create(device);
    auto output = CaptureVideoDataOutput::Create();
    ASSERT_TRUE(input && output);
    EXPECT_TRUE(session->AddInput(input));
    EXPECT_FALSE(session->AddInput(input));
    EXPECT_TRUE(session->AddOutput(output));
    EXPECT_FALSE(session->SetSessionPreset(kCaptureSessionPreset640x480));
    EXPECT_TRUE(session->SetSessionPreset(kCaptureSessionPreset352x288));
    output->SetMinFrameDuration(MediaTime::Make(1, 200));
    RecordingDelegate delegate;
    output->SetSampleBufferDelegateOnMainQueue(&delegate);

    session->StartRunning();
    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return delegate.samples.size() >= 3; }, 10.0));
    session->StopRunning();
    const size_t delivered = delegate.samples.size();
    orvex::net::RunMainLoopOnce(0.05);
    EXPECT_EQ(delegate.samples.size(), delivered) << "no frame after the session stopped";

    const SampleBufferRef& sample = delegate.samples[1];
    ASSERT_TRUE(sample->imageBuffer);
    EXPECT_EQ(sample->imageBuffer->GetWidth(), 352);
    EXPECT_EQ(sample->imageBuffer->GetHeight(), 288);
    EXPECT_EQ(sample->imageBuffer->GetPixelFormat(), kPixelFormat32BGRA);
    sample->imageBuffer->LockBaseAddress(kPixelBufferLockReadOnly);
    const uint8_t* row = sample->imageBuffer->GetBaseAddress() + sample->imageBuffer->GetBytesPerRow() * 7;
    EXPECT_EQ(row[5 * 4 + 0], 5);
    EXPECT_EQ(row[5 * 4 + 1], 7);
    EXPECT_EQ(row[5 * 4 + 3], 255);
    sample->imageBuffer->UnlockBaseAddress(kPixelBufferLockReadOnly);
    EXPECT_LT(CompareMediaTime(delegate.samples[0]->presentationTime, delegate.samples[1]->presentationTime), 0);
}

TEST(CaptureSession, AHeldCameraGivesEveryFrameTheHeldNumberUntilLetGo)
{
    auto device = std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack);
    device->SetHeldFrameNumber(200);
    auto [session, output] = SessionOf(device, 200);
    RecordingDelegate delegate;
    output->SetSampleBufferDelegateOnMainQueue(&delegate);
    const auto red = [](const SampleBufferRef& sample) {
        sample->imageBuffer->LockBaseAddress(kPixelBufferLockReadOnly);
        const int value = sample->imageBuffer->GetBaseAddress()[sample->imageBuffer->GetBytesPerRow() * 3 + 2];
        sample->imageBuffer->UnlockBaseAddress(kPixelBufferLockReadOnly);
        return value;
    };
    session->StartRunning();
    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return delegate.samples.size() >= 3; }, 10.0));
    for (const SampleBufferRef& sample : delegate.samples)
        EXPECT_EQ(200, red(sample));
    // Let go: the frames carry their own numbers again, which go on counting.
    device->SetHeldFrameNumber(-1);
    const size_t held = delegate.samples.size();
    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return delegate.samples.size() >= held + 3; }, 10.0));
    session->StopRunning();
    EXPECT_NE(red(delegate.samples[held + 1]), red(delegate.samples[held + 2]));
    EXPECT_LT(CompareMediaTime(delegate.samples[0]->presentationTime, delegate.samples.back()->presentationTime), 0);
}

TEST(CaptureSession, DropsFramesWhileOneIsStillQueued)
{
    auto device = std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack);
    auto [session, output] = SessionOf(device, 500);
    RecordingDelegate delegate;
    output->SetSampleBufferDelegateOnMainQueue(&delegate);
    session->StartRunning();
    // Nobody turns the main loop: frames pile up only as discards.
    orvex::test::WaitUntil([&] { return output->GetDiscardedFrameCount() >= 5; });
    session->StopRunning();
    EXPECT_GE(output->GetDiscardedFrameCount(), 5u);
    orvex::net::RunMainLoopOnce(0);
    EXPECT_TRUE(delegate.samples.empty()) << "a frame queued before the stop is not delivered";
}

// ---- frame folders

// A 4 x 2 NV21 PGM whose luma bytes are all the value given.
std::string Nv21Frame(char luma)
{
    return std::string("P5\n# NV21\n4 2\n255\n") + std::string(8, luma) + std::string(4, '\x80');
}

uint8_t FirstLuma(const PixelBufferRef& frame)
{
    return frame ? frame->GetBaseAddressOfPlane(0)[0] : 0;
}

class FrameFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Folder = orvex::test::TestPath("frame-folder");
        ::mkdir(m_Folder.c_str(), 0755);
        ASSERT_TRUE(orvex::test::WriteTestFile(m_Folder + "/good.pgm", Nv21Frame('\x21')));
        ASSERT_TRUE(orvex::test::WriteTestFile(orvex::test::TestPath("outside.pgm"), Nv21Frame('\x77')));
        orvex::test::MakeHostilePaths(m_Folder, ".pgm");
        ::symlink("/proc/self/mem", (m_Folder + "/mem.pgm").c_str());
    }
    void TearDown() override
    {
        orvex::test::RemoveHostilePaths(m_Folder, ".pgm");
        ::unlink((m_Folder + "/mem.pgm").c_str());
        ::unlink((m_Folder + "/good.pgm").c_str());
        ::unlink((m_Folder + "/MetaInfo.xml").c_str());
        ::rmdir(m_Folder.c_str());
    }
    // Every frame the source makes from the folder is the good one.
    void ExpectOnlyTheGoodFrame(const CaptureFrameSourceRef& source)
    {
        ASSERT_TRUE(source);
        for (uint64_t index = 0; index < 12; ++index)
        {
            const PixelBufferRef frame = source->NextFrame(index, 640, 480);
            ASSERT_TRUE(frame) << index;
            EXPECT_EQ(FirstLuma(frame), 0x21) << index;
            EXPECT_EQ(frame->GetWidth(), 4);
        }
    }
    std::string m_Folder;
};

// A recording's description may name anything: only regular files right in
// the folder are its frames. "..", "." and the folder's own name used to
// reach the image decoder as a folder, whose read threw through the capture
// thread.
TEST_F(FrameFolder, ARecordingNamesOnlyRegularFilesInItsFolder)
{
    std::string meta = "<Sequence><Frameset>";
    for (const char* name : {"..", ".", "", "folder.pgm", "fifo.pgm", "locked.pgm", "gone.pgm", "mem.pgm",
                             "../outside.pgm", "good.pgm", "/etc/passwd"})
        meta += std::string("<Frame filename='") + name + "'/>";
    meta += "</Frameset><CaptureInfo frameRate='25'/></Sequence>";
    ASSERT_TRUE(orvex::test::WriteTestFile(m_Folder + "/MetaInfo.xml", meta));
    const CaptureFrameSourceRef source = MakeFolderFrameSource(m_Folder);
    ExpectOnlyTheGoodFrame(source);
    EXPECT_DOUBLE_EQ(source->FrameIntervalSeconds(), 1.0 / 25);
}

// A folder without a description gives its ".pgm" and ".png" regular
// files; a description too deep for the parser (which recursed until the
// stack ran out) is no description.
TEST_F(FrameFolder, AFolderListsOnlyItsRegularFrameFilesAndRefusesADeepDescription)
{
    ExpectOnlyTheGoodFrame(MakeFolderFrameSource(m_Folder));
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    ASSERT_TRUE(orvex::test::WriteTestFile(m_Folder + "/MetaInfo.xml", deep));
    const CaptureFrameSourceRef source = MakeFolderFrameSource(m_Folder);
    ExpectOnlyTheGoodFrame(source);
    EXPECT_EQ(source->FrameIntervalSeconds(), 0);
    // The good frame gone too: nothing left to make.
    ::unlink((m_Folder + "/good.pgm").c_str());
    EXPECT_FALSE(MakeFolderFrameSource(m_Folder));
    EXPECT_FALSE(MakeFolderFrameSource(m_Folder + "/fifo.pgm"));
}

// ---- the device settings' camera

class SettingsCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Folder = orvex::test::TestPath("settings-camera");
        std::filesystem::remove_all(m_Folder);
        std::filesystem::create_directories(m_Folder + "/frames");
        // 4 x 2: a red 2 x 2 block, then a blue one.
        std::vector<uint8_t> rgb;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                rgb.insert(rgb.end(), {uint8_t(x < 2 ? 255 : 0), 0, uint8_t(x < 2 ? 0 : 255)});
        std::vector<uint8_t> png;
        ASSERT_TRUE(orvex::ui::EncodePng24(rgb.data(), 4, 2, 12, png));
        ASSERT_TRUE(orvex::test::WriteTestFile(m_Folder + "/frames/0001.png", std::string(png.begin(), png.end())));
        SetVideoCaptureDevices({});
    }
    void TearDown() override
    {
        orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());
        SetVideoCaptureDevices({});
        std::filesystem::remove_all(m_Folder);
    }
    // The cameras listed once the settings file holds these lines.
    const std::vector<CaptureDeviceRef>& CamerasOf(const std::string& lines)
    {
        const std::string path = m_Folder + "/device.txt";
        EXPECT_TRUE(orvex::test::WriteTestFile(path, lines));
        EXPECT_TRUE(orvex::ui::LoadDeviceSettings(path.c_str()));
        return VideoCaptureDevices();
    }
    std::string m_Folder;
};

// The settings' back camera plays their folder (relative to the settings
// file) in colour, as the kit's background shader turns '420v' back into
// red and blue, with the calibration scaled to the frame size asked for.
TEST_F(SettingsCamera, TheSettingsListABackCameraPlayingTheirFolderInColour)
{
    const auto& cameras = CamerasOf("backCameraFrames = frames\nbackCameraCalibration = 640 480 500 510 320 240\n");
    ASSERT_EQ(cameras.size(), 1u);
    const CaptureDeviceRef camera = cameras[0];
    EXPECT_EQ(camera->GetLocalizedName(), "Back Camera");
    EXPECT_EQ(camera->GetPosition(), CaptureDevicePosition::kBack);
    const CaptureCalibration half = camera->GetCalibration(320, 240);
    EXPECT_DOUBLE_EQ(half.focalX, 250);
    EXPECT_DOUBLE_EQ(half.focalY, 255);
    EXPECT_DOUBLE_EQ(half.centreX, 160);
    ASSERT_TRUE(camera->GetFrameSource());
    const PixelBufferRef frame = camera->GetFrameSource()->NextFrame(0, 640, 480);
    ASSERT_TRUE(frame);
    const uint8_t* luma = frame->GetBaseAddressOfPlane(0);
    const uint8_t* chroma = frame->GetBaseAddressOfPlane(1);
    EXPECT_EQ(luma[0], 82);   // red: 16 + 66 * 255 / 256
    EXPECT_EQ(luma[3], 41);   // blue: 16 + 25 * 255 / 256
    EXPECT_EQ(chroma[0], 90);  // red's Cb, Cr
    EXPECT_EQ(chroma[1], 240);
    EXPECT_EQ(chroma[2], 240);  // blue's
    EXPECT_EQ(chroma[3], 110);
    // A BGRA output (a web-cam texture's) of it shows the same frames in
    // colour, not the synthetic pattern: red, then blue, within the
    // rounding of the way there and back.
    {
        auto [session, output] = SessionOf(camera, 200);
        RecordingDelegate delegate;
        output->SetSampleBufferDelegateOnMainQueue(&delegate);
        session->StartRunning();
        ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return !delegate.samples.empty(); }, 10.0));
        session->StopRunning();
        const PixelBufferRef& bgra = delegate.samples[0]->imageBuffer;
        ASSERT_EQ(bgra->GetPixelFormat(), kPixelFormat32BGRA);
        ASSERT_EQ(bgra->GetWidth(), 4);
        const uint8_t* pixels = bgra->GetBaseAddress() + bgra->GetBytesPerRow();
        const int expected[2][4] = {{0, 0, 255, 255}, {255, 0, 0, 255}};  // B, G, R, A of red and of blue
        for (int block = 0; block < 2; ++block)
            for (int channel = 0; channel < 4; ++channel)
                EXPECT_NEAR(pixels[(block * 2 + 1) * 4 + channel], expected[block][channel], 3)
                    << "block " << block << " channel " << channel;
    }
    // The same camera while the settings stay; a list set by code stands
    // over it until an empty one gives it back.
    EXPECT_EQ(VideoCaptureDevices()[0], camera);
    auto own = std::make_shared<CaptureDevice>("Front", CaptureDevicePosition::kFront);
    SetVideoCaptureDevices({own});
    EXPECT_EQ(VideoCaptureDevices()[0], own);
    SetVideoCaptureDevices({});
    ASSERT_EQ(VideoCaptureDevices().size(), 1u);
    EXPECT_EQ(VideoCaptureDevices()[0]->GetLocalizedName(), "Back Camera");
}

TEST_F(SettingsCamera, NoFramesNoCameraAndABadCalibrationKeepsTheSyntheticOne)
{
    EXPECT_TRUE(CamerasOf("").empty());
    EXPECT_TRUE(CamerasOf("backCameraFrames = missing\n").empty());
    EXPECT_TRUE(CamerasOf("backCameraFrames = " + m_Folder + "/device.txt\n").empty());
    for (const char* calibration : {"640 480 500", "640 480 500 510 320 240 1", "0 480 500 510 320 240",
                                    "640 480 -5 510 320 240", "640 480 500 510 320 240 x", "640 480 nan 1 2 3"})
    {
        const auto& cameras = CamerasOf(std::string("backCameraFrames = frames\nbackCameraCalibration = ") +
                                        calibration + "\n");
        ASSERT_EQ(cameras.size(), 1u) << calibration;
        EXPECT_DOUBLE_EQ(cameras[0]->GetCalibration(640, 480).focalX, 600) << calibration;
    }
}

// Under a fixed-step loop the camera keeps the loop's clock: nothing while
// the loop stands, then every frame in order, none dropped and none before
// its time on the loop's clock.
TEST(CaptureSession, UnderAFixedStepLoopFramesKeepTheLoopsClockAndNoneIsDropped)
{
    orvex::ui::RunLoop& loop = orvex::ui::RunLoop::Main();
    loop.SetFixedStep(true);
    auto device = std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack);
    auto [session, output] = SessionOf(device, 30);
    struct : CaptureVideoDataOutputDelegate
    {
        std::vector<std::pair<double, double>> times;  // presentation, loop clock at delivery
        double start = 0;
        void CaptureOutputDidOutputSampleBuffer(CaptureVideoDataOutput&, const SampleBufferRef& sample) override
        {
            times.emplace_back(sample->presentationTime.Seconds(), orvex::ui::RunLoop::Main().Now() - start);
        }
    } delegate;
    output->SetSampleBufferDelegateOnMainQueue(&delegate);
    delegate.start = loop.Now();
    session->StartRunning();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(output->GetDiscardedFrameCount(), 0u);
    // A turn that takes a little while, as an engine frame does.
    orvex::test::WaitUntil([&] {
        if (delegate.times.size() >= 20)
            return true;
        loop.RunOnce();
        return false;
    });
    session->StopRunning();
    loop.SetFixedStep(false);
    ASSERT_GE(delegate.times.size(), 20u);
    EXPECT_EQ(output->GetDiscardedFrameCount(), 0u);
    for (size_t i = 0; i < delegate.times.size(); ++i)
    {
        EXPECT_NEAR(delegate.times[i].first, double(i) / 30, 1e-6) << i;
        EXPECT_GE(delegate.times[i].second + 1e-9, double(i + 1) / 30) << i;
    }
}

// A frame of a fixed-step loop that waits for the camera sees exactly the
// frames the loop's clock has made due (30 a second over 60 turns a
// second), however the threads are scheduled; a session
// that delivers on the main queue is not waited for (the main thread is the
// one waiting).
TEST(CaptureSession, AFixedStepTurnThatWaitsSeesEveryFrameItsClockMadeDue)
{
    orvex::ui::RunLoop& loop = orvex::ui::RunLoop::Main();
    loop.SetFixedStep(true);
    auto device = std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack);
    auto [session, output] = SessionOf(device, 30);
    struct : CaptureVideoDataOutputDelegate
    {
        std::atomic<int> frames{0};
        void CaptureOutputDidOutputSampleBuffer(CaptureVideoDataOutput&, const SampleBufferRef&) override
        {
            // A consumer that takes its time.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            frames.fetch_add(1);
        }
    } delegate;
    orvex::foundation::OperationQueue queue;
    output->SetSampleBufferDelegate(&delegate, &queue);
    const double start = loop.Now();
    session->StartRunning();
    for (int turn = 1; turn <= 40; ++turn)
    {
        loop.RunOnce();
        ASSERT_TRUE(WaitForLockStepFrames(5.0)) << turn;
        EXPECT_EQ(delegate.frames.load(), int((loop.Now() - start) * 30 + 1e-9)) << turn;
    }
    EXPECT_GE(delegate.frames.load(), 19);
    session->StopRunning();
    queue.WaitUntilAllOperationsAreFinished();
    loop.SetFixedStep(false);
    EXPECT_EQ(output->GetDiscardedFrameCount(), 0u);

    // Not lock-stepped without the fixed step: nothing to wait for.
    auto [free, freeOutput] = SessionOf(device, 30);
    freeOutput->SetSampleBufferDelegate(&delegate, &queue);
    free->StartRunning();
    EXPECT_TRUE(WaitForLockStepFrames(0));
    free->StopRunning();
    queue.WaitUntilAllOperationsAreFinished();
}

// ---- movies

class MovieFile : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_Path = orvex::test::TestPath("standin-movie.mp4");
        std::string error;
        ASSERT_TRUE(orvex::test::WriteTestMovie(s_Path, 5, 10, true, &error)) << error;
    }
    static std::string s_Path;
};
std::string MovieFile::s_Path;

TEST_F(MovieFile, AssetReportsTracksDurationAndPlayability)
{
    URLAssetRef asset = URLAsset::Create(FileURLWithPath(s_Path));
    bool completed = false;
    asset->LoadValuesAsynchronously({"tracks", "playable"}, [&] { orvex::net::DispatchAsyncMain([&] { completed = true; }); });
    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return completed; }, 10.0));
    EXPECT_EQ(asset->StatusOfValueForKey("tracks", nullptr), KeyValueStatus::kLoaded);
    EXPECT_TRUE(asset->IsPlayable());
    const auto video = asset->GetTracksWithMediaType(kMediaTypeVideo);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].naturalWidth, 64);
    EXPECT_EQ(video[0].naturalHeight, 48);
    EXPECT_EQ(asset->GetTracksWithMediaType(kMediaTypeAudio).size(), 1u);
    EXPECT_GE(asset->GetDuration().Seconds(), 0.45);
    EXPECT_LE(asset->GetDuration().Seconds(), 0.7);

    URLAssetRef missing = URLAsset::Create(FileURLWithPath(s_Path + ".absent"));
    missing->LoadValues();
    MediaErrorRef error;
    EXPECT_EQ(missing->StatusOfValueForKey("tracks", &error), KeyValueStatus::kFailed);
    EXPECT_TRUE(error);
    EXPECT_FALSE(missing->IsPlayable());
}

TEST_F(MovieFile, ReaderDecodesEveryFrameAsBGRAInOrder)
{
    URLAssetRef asset = URLAsset::Create(FileURLWithPath(s_Path));
    asset->LoadValues();
    MediaErrorRef error;
    AssetReaderRef reader = AssetReader::Create(asset, &error);
    ASSERT_TRUE(reader) << (error ? error->localizedFailureReason : "");
    auto audio = AssetReaderTrackOutput::Create(asset->GetTracksWithMediaType(kMediaTypeAudio)[0], kPixelFormat32BGRA);
    EXPECT_FALSE(reader->CanAddOutput(audio));
    EXPECT_EQ(AssetReaderTrackOutput::Create(asset->GetTracksWithMediaType(kMediaTypeVideo)[0], 0x34323076), nullptr);
    auto output = AssetReaderTrackOutput::Create(asset->GetTracksWithMediaType(kMediaTypeVideo)[0], kPixelFormat32BGRA);
    ASSERT_TRUE(reader->CanAddOutput(output));
    reader->AddOutput(output);
    reader->SetTimeRange(MediaTime::Zero(), asset->GetDuration());
    ASSERT_TRUE(reader->StartReading());

    for (int frame = 0; frame < 5; ++frame)
    {
        SampleBufferRef sample = output->CopyNextSampleBuffer();
        ASSERT_TRUE(sample) << "frame " << frame;
        EXPECT_EQ(CompareMediaTime(sample->presentationTime, MediaTime::Make(frame, 10)), 0) << frame;
        uint8_t r, g, b;
        orvex::test::TestMovieFrameColor(frame, r, g, b);
        sample->imageBuffer->LockBaseAddress(kPixelBufferLockReadOnly);
        const uint8_t* pixel = sample->imageBuffer->GetBaseAddress() + sample->imageBuffer->GetBytesPerRow() * 20 + 30 * 4;
        EXPECT_NEAR(pixel[0], b, 6) << frame;
        EXPECT_NEAR(pixel[1], g, 6) << frame;
        EXPECT_NEAR(pixel[2], r, 6) << frame;
        sample->imageBuffer->UnlockBaseAddress(kPixelBufferLockReadOnly);
    }
    EXPECT_EQ(output->CopyNextSampleBuffer(), nullptr);
    EXPECT_EQ(reader->GetStatus(), AssetReaderStatus::kCompleted);
}

TEST_F(MovieFile, ReaderRefusesRemoteURLsAndFilesThatAreNoMovie)
{
    const std::string remote = "http://example.invalid/movie.mp4";
    SetRemoteURLResolver([](const std::string&) { return MovieFile::s_Path; });
    URLAssetRef asset = URLAsset::Create(remote);
    asset->LoadValues();
    EXPECT_TRUE(asset->IsPlayable()) << "the resolver stands in for the download";
    MediaErrorRef error;
    EXPECT_EQ(AssetReader::Create(asset, &error), nullptr);
    EXPECT_TRUE(error);
    SetRemoteURLResolver(nullptr);

    const std::string junk = orvex::test::TestPath("junk.mp4");
    ASSERT_TRUE(orvex::test::WriteTestFile(junk, "this is no movie at all"));
    error.reset();
    EXPECT_EQ(AssetReader::Create(URLAsset::Create(FileURLWithPath(junk)), &error), nullptr);
    EXPECT_TRUE(error);
}

double g_ManualClock = 0;
double ManualClock()
{
    return g_ManualClock;
}

TEST_F(MovieFile, PlayerTimeRunsWithTheClockAndStopsAtTheEndOnce)
{
    SetMediaClockForTesting(&ManualClock);
    g_ManualClock = 100;
    URLAssetRef asset = URLAsset::Create(FileURLWithPath(s_Path));
    PlayerItemRef item = PlayerItem::Create(asset);
    std::vector<PlayerItemStatus> statuses;
    item->ObserveStatus(this, [&](PlayerItem& observed) { statuses.push_back(observed.GetStatus()); });
    PlayerRef player = Player::Create(item);
    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return statuses.size() >= 2; }, 10.0));
    EXPECT_EQ(statuses, (std::vector<PlayerItemStatus>{PlayerItemStatus::kUnknown, PlayerItemStatus::kReadyToPlay}));

    int ends = 0;
    orvex::foundation::NotificationCenter::Default().AddObserver(
        this, kPlayerItemDidPlayToEndTimeNotification, [&](const orvex::foundation::Notification& n) {
            ends += n.object == item.get() ? 1 : 0;
        });
    player->Play();
    g_ManualClock += 0.25;
    EXPECT_NEAR(player->GetCurrentTime().Seconds(), 0.25, 0.01);
    player->Pause();
    g_ManualClock += 5;
    EXPECT_NEAR(player->GetCurrentTime().Seconds(), 0.25, 0.01);
    player->Play();
    g_ManualClock += 5;
    EXPECT_NEAR(player->GetCurrentTime().Seconds(), item->GetDuration().Seconds(), 0.01);
    EXPECT_EQ(player->GetRate(), 0.0f);
    player->GetCurrentTime();
    orvex::net::RunMainLoopOnce(0);
    EXPECT_EQ(ends, 1);
    orvex::foundation::NotificationCenter::Default().RemoveObserver(this);
    SetMediaClockForTesting(nullptr);
}
}
