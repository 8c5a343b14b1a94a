// The movie writer: ARGB frames at millisecond times into an H.264
// QuickTime movie that the movie reader decodes back to the same pictures
// (upright, near the colours given); frames before the session's start left
// out, a time not after the last refused; no frame at all finishes a movie
// without a video track; the pool hands back buffers once let go.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "Platform/Media/AssetWriter.h"
#include "Platform/Media/MediaAsset.h"

namespace
{
using namespace orvex::media;

struct Movie
{
    std::shared_ptr<AssetWriter> writer;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
};

Movie Start(const std::string& path, int width, int height)
{
    Movie movie;
    std::string error;
    movie.writer = AssetWriter::Create("file://" + path, kFileTypeQuickTimeMovie, &error);
    EXPECT_NE(movie.writer, nullptr) << error;
    VideoOutputSettings settings;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = int64_t(width) * height * 8;
    std::shared_ptr<AssetWriterInput> input = AssetWriterInput::Create(settings);
    input->SetExpectsMediaDataInRealTime(true);
    movie.adaptor = AssetWriterInputPixelBufferAdaptor::Create(input, orvex::cv::kPixelFormat32ARGB);
    EXPECT_TRUE(movie.writer->CanAddInput(input));
    movie.writer->AddInput(input);
    EXPECT_TRUE(movie.writer->StartWriting()) << movie.writer->GetError();
    movie.writer->StartSessionAtSourceTime(MediaTime::Make(0, 1000));
    return movie;
}

void Finish(const Movie& movie)
{
    std::atomic<bool> done{false};
    movie.writer->FinishWriting([&] { done = true; });
    while (!done)
        std::this_thread::yield();
    EXPECT_EQ(movie.writer->GetStatus(), AssetWriterStatus::kCompleted) << movie.writer->GetError();
}

// Frame k: the top half red-ish, the bottom half a grey of k.
void Fill(PixelBuffer& buffer, int k)
{
    for (int y = 0; y < buffer.GetHeight(); ++y)
        for (int x = 0; x < buffer.GetWidth(); ++x)
        {
            uint8_t* p = buffer.GetBaseAddress() + size_t(y) * buffer.GetBytesPerRow() + size_t(x) * 4;
            const bool top = y < buffer.GetHeight() / 2;
            p[0] = 255;
            p[1] = top ? 220 : uint8_t(20 * k);
            p[2] = top ? 40 : uint8_t(20 * k);
            p[3] = top ? 40 : uint8_t(20 * k);
        }
}

TEST(AssetWriter, ArgbFramesBecomeAnH264MovieThatDecodesToTheSamePictures)
{
    const std::string path = ::testing::TempDir() + "/output.mov";
    Movie movie = Start(path, 64, 48);
    std::shared_ptr<PixelBufferPool> pool = movie.adaptor->GetPixelBufferPool();
    ASSERT_NE(pool, nullptr);
    // Times in milliseconds at 12 frames a second, shifted by 250 ms: the
    // first three fall before 0 and are left out.
    int appended = 0;
    for (int k = 0; k < 9; ++k)
    {
        PixelBufferRef buffer = pool->CreatePixelBuffer();
        ASSERT_NE(buffer, nullptr);
        Fill(*buffer, k);
        const int64_t time = int64_t(k * 1000.0 / 12 - 250);
        appended += movie.adaptor->AppendPixelBuffer(buffer, MediaTime::Make(time, 1000)) ? 1 : 0;
    }
    EXPECT_EQ(appended, 9);
    EXPECT_EQ(pool->GetBufferCount(), 1u) << "each buffer let go is handed out again";
    PixelBufferRef late = pool->CreatePixelBuffer();
    EXPECT_FALSE(movie.adaptor->AppendPixelBuffer(late, MediaTime::Make(416, 1000))) << "not after the last frame";
    EXPECT_EQ(movie.writer->GetWrittenFrameCount(), 6);
    Finish(movie);
    EXPECT_FALSE(movie.adaptor->AppendPixelBuffer(late, MediaTime::Make(900, 1000))) << "finished";

    URLAssetRef asset = URLAsset::Create("file://" + path);
    asset->LoadValues();
    const std::vector<AssetTrack> tracks = asset->GetTracksWithMediaType(kMediaTypeVideo);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].naturalWidth, 64);
    AssetReaderRef reader = AssetReader::Create(asset, nullptr);
    auto output = AssetReaderTrackOutput::Create(tracks[0], kPixelFormat32BGRA);
    reader->AddOutput(output);
    ASSERT_TRUE(reader->StartReading());
    int frame = 3;
    for (SampleBufferRef sample; (sample = output->CopyNextSampleBuffer()) != nullptr; ++frame)
    {
        SCOPED_TRACE(frame);
        const PixelBuffer& image = *sample->imageBuffer;
        // BGRA: the top red-ish, the bottom the frame's grey (upright).
        const uint8_t* top = image.GetBaseAddress() + size_t(5) * image.GetBytesPerRow() + 20 * 4;
        const uint8_t* bottom = image.GetBaseAddress() + size_t(40) * image.GetBytesPerRow() + 20 * 4;
        EXPECT_NEAR(top[2], 220, 8);
        EXPECT_NEAR(top[1], 40, 8);
        EXPECT_NEAR(bottom[1], 20 * frame, 8);
        EXPECT_NEAR(sample->presentationTime.Seconds(), (frame * 1000.0 / 12 - 250) / 1000, 0.002);
    }
    EXPECT_EQ(frame, 9);
}

TEST(AssetWriter, NoFrameFinishesAMovieWithoutAVideoTrackAndBadSettingsAreRefused)
{
    const std::string path = ::testing::TempDir() + "/empty.mov";
    Movie movie = Start(path, 32, 32);
    Finish(movie);
    URLAssetRef asset = URLAsset::Create("file://" + path);
    asset->LoadValues();
    EXPECT_TRUE(asset->GetTracksWithMediaType(kMediaTypeVideo).empty());

    VideoOutputSettings settings;
    settings.width = 0;
    settings.height = 10;
    EXPECT_EQ(AssetWriterInput::Create(settings), nullptr);
    settings.width = 10;
    settings.codec = "jpeg";
    EXPECT_EQ(AssetWriterInput::Create(settings), nullptr);
    EXPECT_EQ(AssetWriter::Create("http://example.com/a.mov", kFileTypeQuickTimeMovie, nullptr), nullptr);
    EXPECT_EQ(AssetWriter::Create("file:///tmp/a.mp4", "public.mpeg-4", nullptr), nullptr);
    settings.codec = kVideoCodecH264;
    EXPECT_EQ(AssetWriterInputPixelBufferAdaptor::Create(AssetWriterInput::Create(settings), kPixelFormat32BGRA), nullptr);
}
}
