// The screen recorder on the fixed-step run loop: ticks 1/12 s apart shifted
// by spaceDate, frames decoded back as the pictures given (upright), small
// pictures at the bottom left and large ones cut to the top left; a second
// start refused, an idle stop silent; a thread that never turns its loop
// takes no frames and still finishes and reports its movie.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "NativeIOS/Tools/Recorder/ZQCapture.h"
#include "Platform/Folders.h"
#include "Platform/Media/MediaAsset.h"
#include "tests/support/FixedStepRunLoop.h"

namespace
{
using namespace orvex::media;
using orvex::ui::Image;

struct Colour
{
    uint8_t r, g, b;
};

// A picture of one colour, or two: the top half the first.
std::shared_ptr<Image> Picture(int width, int height, Colour top, Colour bottom)
{
    auto image = std::make_shared<Image>();
    image->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const Colour c = y < height / 2 ? top : bottom;
            uint8_t* p = image->MutablePixels() + (size_t(y) * width + x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    return image;
}

struct Source : ZQCaptureDelegate
{
    std::mutex lock;
    std::vector<std::shared_ptr<const Image>> pictures;  // handed out in turn, the last kept
    size_t next = 0;
    std::vector<std::string> finished;
    int failed = 0;

    std::shared_ptr<const Image> getImageBuf() override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (pictures.empty())
            return nullptr;
        return pictures[std::min(next++, pictures.size() - 1)];
    }
    void recordingFinished(const std::string& path) override { finished.push_back(path); }
    void recordingFaild(const void*) override { ++failed; }
};

struct Frame
{
    double seconds;
    PixelBufferRef pixels;  // BGRA
};

std::vector<Frame> Decode(const std::string& path, size_t* videoTracks = nullptr)
{
    std::vector<Frame> frames;
    URLAssetRef asset = URLAsset::Create("file://" + path);
    asset->LoadValues();
    const std::vector<AssetTrack> tracks = asset->GetTracksWithMediaType(kMediaTypeVideo);
    if (videoTracks != nullptr)
        *videoTracks = tracks.size();
    if (tracks.empty())
        return frames;
    AssetReaderRef reader = AssetReader::Create(asset, nullptr);
    auto output = AssetReaderTrackOutput::Create(tracks[0], kPixelFormat32BGRA);
    reader->AddOutput(output);
    EXPECT_TRUE(reader->StartReading());
    for (SampleBufferRef sample; (sample = output->CopyNextSampleBuffer()) != nullptr;)
        frames.push_back({sample->presentationTime.Seconds(), sample->imageBuffer});
    return frames;
}

Colour At(const PixelBuffer& frame, int x, int y)
{
    const uint8_t* p = frame.GetBaseAddress() + size_t(y) * frame.GetBytesPerRow() + size_t(x) * 4;
    return Colour{p[2], p[1], p[0]};
}

void ExpectNear(Colour got, Colour want, const char* where)
{
    EXPECT_NEAR(got.r, want.r, 10) << where;
    EXPECT_NEAR(got.g, want.g, 10) << where;
    EXPECT_NEAR(got.b, want.b, 10) << where;
}

// The PSNR of the decoded frame against the picture (colour channels).
double Psnr(const PixelBuffer& frame, const Image& picture)
{
    double squared = 0;
    for (int y = 0; y < picture.GetHeight(); ++y)
        for (int x = 0; x < picture.GetWidth(); ++x)
        {
            const Colour got = At(frame, x, y);
            const uint8_t* want = picture.GetPixels().data() + (size_t(y) * picture.GetWidth() + x) * 4;
            squared += std::pow(got.r - want[0], 2) + std::pow(got.g - want[1], 2) + std::pow(got.b - want[2], 2);
        }
    const double mse = squared / (3.0 * picture.GetWidth() * picture.GetHeight());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class ScreenRecorder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::mkdir(caches.c_str(), 0700);
        SetCachesPath(caches.c_str());
        capture.setDelegate(source);
    }
    void TearDown() override { SetCachesPath(nullptr); }

    // Turns the main loop until its clock has moved on, each frame written before the next turn.
    void Run(double seconds)
    {
        const double end = orvex::ui::RunLoop::Main().Now() + seconds;
        while (orvex::ui::RunLoop::Main().Now() < end - 1e-9)
        {
            orvex::ui::RunLoop::Main().RunOnce();
            while (capture.isWriting())
                std::this_thread::yield();
        }
    }

    const std::string caches = ::testing::TempDir() + "/recorder-caches";
    orvex::test::FixedStepRunLoop loop;
    std::shared_ptr<Source> source = std::make_shared<Source>();
    ZQCapture capture;
};

TEST_F(ScreenRecorder, TicksAtTheFrameRateBecomeAnUprightMovieShiftedBySpaceDate)
{
    EXPECT_EQ(capture.frameRate(), 10u);
    capture.setFrameRate(12);
    // One bit per pixel a second: large enough flat pictures still come out near their colours.
    capture.setVsize({320, 240});
    const Colour colours[] = {{230, 40, 40}, {40, 200, 60}, {50, 60, 220}, {240, 240, 240}};
    for (int k = 0; k < 16; ++k)
        source->pictures.push_back(Picture(320, 240, colours[k % 4], colours[(k + 1) % 4]));
    ASSERT_TRUE(capture.startRecording1());
    EXPECT_FLOAT_EQ(capture.spaceDate(), 0.25f);
    EXPECT_FALSE(capture.startRecording1()) << "already recording";
    Run(1.0 + 1.0 / 24);
    // A frame time not after the last is refused, with the writer's warning.
    orvex::foundation::ClearLoggedLines();
    capture.writeVideoFrameAtTime(MediaTime::Make(0, 1000), *source->pictures[0]);
    EXPECT_EQ(orvex::foundation::LoggedLines(), std::vector<std::string>{"Warning:  Unable to write buffer to video"});
    capture.stopRecording();
    ASSERT_EQ(source->finished, std::vector<std::string>{caches + "/output.mov"});
    EXPECT_EQ(source->failed, 0);
    EXPECT_FALSE(capture.isRecording());

    // Ticks 0..12 at k/12 s are stamped k x 83.3 - 250 ms: the first three fall before 0.
    const std::vector<Frame> frames = Decode(caches + "/output.mov");
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE(i);
        const int tick = int(i) + 3;
        EXPECT_NEAR(frames[i].seconds, std::floor(float(tick * 1000.0 / 12 - 250)) / 1000, 0.0015);
        // The picture of the tick (the delegate's tick-th), top half on top.
        EXPECT_GE(Psnr(*frames[i].pixels, *source->pictures[size_t(tick)]), 35);
    }
    EXPECT_NEAR(frames.back().seconds, 0.750, 1e-6) << "a frame 1 s in is stamped 750 ms";

    // Stopped: nothing more, and an idle stop reports nothing.
    capture.stopRecording();
    EXPECT_EQ(source->finished.size(), 1u);
    orvex::foundation::ClearLoggedLines();
    capture.writeVideoFrameAtTime(MediaTime::Make(5000, 1000), *source->pictures[0]);
    EXPECT_EQ(orvex::foundation::LoggedLines(), std::vector<std::string>{"Not ready for video data"});
}

TEST_F(ScreenRecorder, SmallPicturesSitAtTheBottomLeftAndLargeOnesAreCutToTheTopLeft)
{
    capture.setFrameRate(4);
    capture.setVsize({256, 256});
    const Colour red{230, 40, 40}, green{40, 200, 60}, blue{50, 60, 220};
    // Ticks 0..2 fall before the shift of 0.75 s; ticks 3 (at 0 ms) and 4 are kept.
    for (int k = 0; k < 3; ++k)
        source->pictures.push_back(Picture(16, 16, red, red));
    source->pictures.push_back(Picture(64, 32, red, red));       // small
    source->pictures.push_back(Picture(512, 384, green, blue));  // large: its top 256 rows are 192 green, 64 blue
    ASSERT_TRUE(capture.startRecording1());
    Run(1.1);
    capture.stopRecording();
    const std::vector<Frame> frames = Decode(caches + "/output.mov");
    ASSERT_EQ(frames.size(), 2u);
    ExpectNear(At(*frames[0].pixels, 16, 240), red, "small: bottom left");
    ExpectNear(At(*frames[0].pixels, 192, 240), {0, 0, 0}, "small: nothing right of it");
    ExpectNear(At(*frames[0].pixels, 16, 32), {0, 0, 0}, "small: nothing above it");
    ExpectNear(At(*frames[1].pixels, 32, 32), green, "large: its top left");
    ExpectNear(At(*frames[1].pixels, 224, 240), blue, "large: the rows just below its middle");
}

TEST_F(ScreenRecorder, AThreadThatNeverTurnsItsLoopFinishesAFramelessMovieAndReportsIt)
{
    capture.setFrameRate(12);
    capture.setVsize({32, 32});
    source->pictures.push_back(Picture(32, 32, {200, 0, 0}, {200, 0, 0}));
    std::thread warmUp([&] {
        ASSERT_TRUE(capture.startRecording1());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        capture.stopRecording();
    });
    // The main loop turning does not fire the other thread's timer.
    Run(0.5);
    warmUp.join();
    EXPECT_EQ(source->next, 0u) << "no picture asked for";
    ASSERT_EQ(source->finished.size(), 1u);
    size_t videoTracks = 1;
    EXPECT_TRUE(Decode(source->finished[0], &videoTracks).empty());
    EXPECT_EQ(videoTracks, 0u);
}
}
