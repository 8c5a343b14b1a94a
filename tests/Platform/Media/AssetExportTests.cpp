// The pass-through export of a composition: a movie's pictures and a WAVE
// file's sound, each a time range placed at 0, copied without re-encoding
// into one QuickTime movie (the index first when optimised for network
// use), ranges cut where they end; presets, file types and sources it
// cannot use fail the export, whose completion still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Media/AssetExport.h"
#include "Platform/Media/AssetWriter.h"
#include "Platform/Media/WavFile.h"
#include "Platform/RegularFiles.h"
#include "Platform/Services/Image.h"

namespace
{
using namespace orvex::media;

// A movie of frames at 100 ms steps from 0.
std::string WriteMovie(const std::string& path, int frames)
{
    std::string error;
    auto writer = AssetWriter::Create("file://" + path, kFileTypeQuickTimeMovie, &error);
    VideoOutputSettings settings;
    settings.width = 64;
    settings.height = 48;
    // The order matters: the adaptor wraps the input, the input joins the writer before writing
    // starts, and the session opens at zero so that frame 0, timed at 0, is not left out as
    // earlier than the session.
    auto input = AssetWriterInput::Create(settings);
    auto adaptor = AssetWriterInputPixelBufferAdaptor::Create(input, orvex::cv::kPixelFormat32ARGB);
    writer->AddInput(input);
    EXPECT_TRUE(writer->StartWriting());
    writer->StartSessionAtSourceTime(MediaTime::Zero());
    for (int k = 0; k < frames; ++k)
    {
        PixelBufferRef buffer = adaptor->GetPixelBufferPool()->CreatePixelBuffer();
        // The 48 rows must match settings.height. The fill sets all four bytes of a pixel, alpha
        // included, to one value that wraps at 256: frame 6 gets 240, frame 7 gets 280 - 256 = 24.
        std::fill(buffer->GetBaseAddress(), buffer->GetBaseAddress() + buffer->GetBytesPerRow() * 48, uint8_t(40 * k));
        EXPECT_TRUE(adaptor->AppendPixelBuffer(buffer, MediaTime::Make(100 * k, 1000)));
    }
    // Atomic because the completion may run on another thread. The lambda holds it by reference,
    // so the wait below must end before this function returns.
    std::atomic<bool> done{false};
    writer->FinishWriting([&] { done = true; });
    while (!done)
        std::this_thread::yield();
    return path;
}

// A constant level of 1000, counted at 44100 samples a second: 2.0 s makes 88200 samples. The file
// lasts the given seconds if the default WavFormat() means one 16-bit channel at that rate.
std::string WriteSound(const std::string& path, double seconds)
{
    std::vector<int16_t> samples(size_t(seconds * 44100), 1000);
    EXPECT_TRUE(orvex::ui::WriteFileAtomically(path, MakeWav(WavFormat(), samples.data(), samples.size())));
    return path;
}

// Values are loaded here because callers read the duration and the track lists straight away.
URLAssetRef Load(const std::string& path)
{
    URLAssetRef asset = URLAsset::Create("file://" + path);
    asset->LoadValues();
    return asset;
}

// Runs the export and waits for its completion.
AssetExportSessionStatus Export(const std::shared_ptr<AssetExportSession>& session)
{
    // The status is read after the completion has run, when the export has settled. An export that
    // never called its completion would hang here, so the failure cases below also prove that the
    // call is made.
    std::atomic<bool> done{false};
    session->ExportAsynchronously([&] { done = true; });
    while (!done)
        std::this_thread::yield();
    return session->GetStatus();
}

TEST(AssetExport, PicturesAndSoundAreCopiedIntoOneMovieIndexFirst)
{
    const std::string dir = ::testing::TempDir();
    URLAssetRef movie = Load(WriteMovie(dir + "/pictures.mov", 10));
    URLAssetRef sound = Load(WriteSound(dir + "/sound.wav", 2.0));
    auto composition = std::make_shared<MutableComposition>();
    // An unsupported media type gives no track at all.
    EXPECT_EQ(composition->AddMutableTrack("text"), nullptr);
    auto audio = composition->AddMutableTrack(kMediaTypeAudio);
    auto video = composition->AddMutableTrack(kMediaTypeVideo);
    // The refused range must leave the audio track empty, as the real sound goes in at the same
    // place next.
    EXPECT_FALSE(audio->InsertTimeRange({MediaTime::Zero(), sound->GetDuration()}, *movie,
                                        movie->GetTracksWithMediaType(kMediaTypeVideo)[0], MediaTime::Zero()))
        << "a picture track is no sound";
    // The sound cut to the first second.
    ASSERT_TRUE(audio->InsertTimeRange({MediaTime::Zero(), MediaTime::Make(1, 1)}, *sound,
                                       sound->GetTracksWithMediaType(kMediaTypeAudio)[0], MediaTime::Zero()));
    ASSERT_TRUE(video->InsertTimeRange({MediaTime::Zero(), movie->GetDuration()}, *movie,
                                       movie->GetTracksWithMediaType(kMediaTypeVideo)[0], MediaTime::Zero()));
    // An unsupported preset is turned down at creation, before there is a session to run.
    EXPECT_EQ(AssetExportSession::Create(composition, "AVAssetExportPresetHighestQuality"), nullptr);
    auto session = AssetExportSession::Create(composition, kAssetExportPresetPassthrough);
    session->SetOutputURL("file://" + dir + "/merged.mov");
    session->SetOutputFileType(kFileTypeQuickTimeMovie);
    session->SetShouldOptimizeForNetworkUse(true);
    // Fatal on failure, since the checks below all read the merged file.
    ASSERT_EQ(Export(session), AssetExportSessionStatus::kCompleted) << session->GetError();

    URLAssetRef merged = Load(dir + "/merged.mov");
    ASSERT_EQ(merged->GetTracksWithMediaType(kMediaTypeVideo).size(), 1u);
    ASSERT_EQ(merged->GetTracksWithMediaType(kMediaTypeAudio).size(), 1u);
    // The sound source lasts 2 s, so a cut that was ignored would give a length near 2.0 and fail
    // here.
    EXPECT_NEAR(merged->GetDuration().Seconds(), 1.0, 0.05);
    AssetReaderRef reader = AssetReader::Create(merged, nullptr);
    auto output = AssetReaderTrackOutput::Create(merged->GetTracksWithMediaType(kMediaTypeVideo)[0], kPixelFormat32BGRA);
    reader->AddOutput(output);
    ASSERT_TRUE(reader->StartReading());
    int frames = 0;
    // The counter doubles as the frame's index: the fourth picture, frames == 3, is due at 0.3 s.
    // A null sample ends the loop.
    for (SampleBufferRef sample; (sample = output->CopyNextSampleBuffer()) != nullptr; ++frames)
        EXPECT_NEAR(sample->presentationTime.Seconds(), 0.1 * frames, 1e-3);
    EXPECT_EQ(frames, 10) << "the pictures as written, not re-encoded away";

    // The index ("moov") comes before the media ("mdat").
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(orvex::platform::ReadRegularFile(dir + "/merged.mov", bytes, 1 << 24));
    // Built from the byte range, so zero bytes inside the movie do not end the text early.
    const std::string text(bytes.begin(), bytes.end());
    // Compares first occurrences. A missing "moov" gives npos, the largest value, and fails.
    EXPECT_LT(text.find("moov"), text.find("mdat"));
}

TEST(AssetExport, ExportsItCannotMakeFailAndStillComplete)
{
    const std::string dir = ::testing::TempDir();
    URLAssetRef movie = Load(WriteMovie(dir + "/short.mov", 2));
    auto composition = std::make_shared<MutableComposition>();
    composition->AddMutableTrack(kMediaTypeVideo)
        ->InsertTimeRange({MediaTime::Zero(), movie->GetDuration()}, *movie,
                          movie->GetTracksWithMediaType(kMediaTypeVideo)[0], MediaTime::Zero());
    struct Case
    {
        const char* url;
        const char* type;
    };
    // Each row breaks one thing: a folder that should not exist, a URL that is not a file, and a
    // file type other than QuickTime.
    const Case cases[] = {
        {"file:///nonexistent-folder/out.mov", kFileTypeQuickTimeMovie},
        {"http://example.com/out.mov", kFileTypeQuickTimeMovie},
        {"file:///tmp/out.mp4", "public.mpeg-4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        // A new session for each row keeps status and error text from carrying over; the
        // composition is shared.
        auto session = AssetExportSession::Create(composition, kAssetExportPresetPassthrough);
        session->SetOutputURL(c.url);
        session->SetOutputFileType(c.type);
        EXPECT_EQ(Export(session), AssetExportSessionStatus::kFailed);
        EXPECT_FALSE(session->GetError().empty());
    }
    // A source gone by the time of the export.
    ::unlink((dir + "/short.mov").c_str());
    // The composition and the output settings are usable here, which leaves the deleted source as
    // the reason to fail.
    auto session = AssetExportSession::Create(composition, kAssetExportPresetPassthrough);
    session->SetOutputURL("file://" + dir + "/gone.mov");
    session->SetOutputFileType(kFileTypeQuickTimeMovie);
    EXPECT_EQ(Export(session), AssetExportSessionStatus::kFailed);
    struct stat st;
    // A non-zero result from stat means that nothing was found at the output path.
    EXPECT_NE(::stat((dir + "/gone.mov").c_str(), &st), 0) << "no half movie left";
}
}
