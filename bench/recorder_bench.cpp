// The camera view's recorder at the phone's size (750 x 1334 pixels):
// - one frame through the screen recorder (the crop, the draw into a pooled
//   buffer, the conversion, the encoding, the append) within 40 ms and within
//   1.3x of converting and encoding the same pixels directly, allocating no
//   pixel memory of its own;
// - a snapshot of a view showing a picture of that size within 1.5x of the
//   engine view's read-back of its frame (the bottom-first rows turned);
// - merging 10 s of picture and sound within 3x of copying both files.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NativeIOS/Tools/Recorder/ZQCapture.h"
#include "NativeIOS/ZQCaptureUtilities.h"
#include "Platform/Folders.h"
#include "Platform/Media/AssetExport.h"
#include "Platform/Media/AssetWriter.h"
#include "Platform/Media/WavFile.h"
#include "Platform/RegularFiles.h"
#include "Platform/Services/ImageContext.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/GLTestContext.h"

namespace
{
using namespace orvex;
constexpr int kWidth = 750, kHeight = 1334;

// The process's private temporary folder (removed at exit).
std::string Folder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A camera-like picture: a gradient moved by the frame.
std::shared_ptr<ui::Image> Picture(int width, int height, int shift)
{
    auto image = std::make_shared<ui::Image>();
    image->SetSize(width, height);
    uint8_t* p = image->MutablePixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 4)
        {
            p[0] = uint8_t((x + shift) * 255 / width);
            p[1] = uint8_t((y + 2 * shift) * 255 / height);
            p[2] = uint8_t((x + y) / 8 + shift);
            p[3] = 255;
        }
    return image;
}

const std::vector<std::shared_ptr<ui::Image>>& Pictures()
{
    static const std::vector<std::shared_ptr<ui::Image>> pictures = {Picture(kWidth, kHeight, 0),
                                                                    Picture(kWidth, kHeight, 9)};
    return pictures;
}

struct Alternating : ZQCaptureDelegate
{
    size_t next = 0;
    std::shared_ptr<const ui::Image> getImageBuf() override { return Pictures()[next++ % Pictures().size()]; }
    void recordingFinished(const std::string&) override {}
    void recordingFaild(const void*) override {}
};

void BM_RecordFrame(benchmark::State& state)
{
    SetCachesPath(Folder().c_str());
    ZQCapture capture;
    capture.setDelegate(std::make_shared<Alternating>());
    capture.setFrameRate(12);
    capture.setVsize({kWidth, kHeight});
    if (!capture.startRecording1())
        return state.SkipWithError("the recorder did not start");
    // No run loop turns here: the frames come only from the calls below, one tick apart.
    const double start = ui::RunLoop::Main().Now() + capture.spaceDate();
    int64_t tick = 0;
    for (auto _ : state)
        capture.getFrame(start + double(tick++) / 12);
    // After the timed loop.
    capture.stopRecording();
}
BENCHMARK(BM_RecordFrame)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<2000, 3>);

// The same pixels in ARGB buffers, appended to the movie writer directly.
void BM_ConvertAndEncode(benchmark::State& state)
{
    const std::string path = Folder() + "/direct.mov";
    std::string error;
    auto writer = media::AssetWriter::Create("file://" + path, media::kFileTypeQuickTimeMovie, &error);
    media::VideoOutputSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.averageBitRate = int64_t(kWidth) * kHeight;
    auto input = media::AssetWriterInput::Create(settings);
    input->SetExpectsMediaDataInRealTime(true);
    auto adaptor = media::AssetWriterInputPixelBufferAdaptor::Create(input, cv::kPixelFormat32ARGB);
    writer->AddInput(input);
    if (!writer->StartWriting())
        return state.SkipWithError(writer->GetError().c_str());
    writer->StartSessionAtSourceTime(media::MediaTime::Zero());
    std::vector<media::PixelBufferRef> buffers;
    for (const std::shared_ptr<ui::Image>& picture : Pictures())
    {
        media::PixelBufferRef buffer;
        cv::PixelBufferCreate(kWidth, kHeight, cv::kPixelFormat32ARGB, false, false, &buffer);
        ui::DrawImageIntoARGB(buffer->GetBaseAddress(), kWidth, kHeight, buffer->GetBytesPerRow(), *picture,
                              ui::Rect{0, 0, kWidth, kHeight});
        buffers.push_back(buffer);
    }
    int64_t tick = 0;
    for (auto _ : state)
    {
        if (!adaptor->AppendPixelBuffer(buffers[size_t(tick) % buffers.size()],
                                        media::MediaTime::Make(tick * 1000 / 12, 1000)))
            return state.SkipWithError("refused");
        ++tick;
    }
    std::atomic<bool> done{false};
    writer->FinishWriting([&] { done = true; });
    while (!done)
        std::this_thread::yield();
}
BENCHMARK(BM_ConvertAndEncode)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<2000, 3>);

// The engine view's frame as its layer's capture reads it back at a
// present: the framebuffer's pixels (bottom row first), turned into a
// picture top row first, as the engine view hands it to the compositor.
std::shared_ptr<ui::Image> ReadBackFrame(const test::TestFramebuffer& framebuffer)
{
    const std::vector<uint8_t> presented = framebuffer.Read(0, 0, kWidth, kHeight);
    auto frame = std::make_shared<ui::Image>();
    frame->SetSize(kWidth, kHeight);
    const size_t row = size_t(kWidth) * 4;
    for (int y = 0; y < kHeight; ++y)
        std::copy(presented.begin() + std::ptrdiff_t(size_t(kHeight - 1 - y) * row),
                  presented.begin() + std::ptrdiff_t(size_t(kHeight - y) * row), frame->MutablePixels() + size_t(y) * row);
    return frame;
}

void BM_ReadBackFrame(benchmark::State& state)
{
    if (!test::MakeTestGLContextCurrent())
        return state.SkipWithError("no OpenGL ES context");
    test::TestFramebuffer framebuffer(kWidth, kHeight);
    framebuffer.Clear(0.2f, 0.5f, 0.8f, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadBackFrame(framebuffer)->GetPixels().data());
}
BENCHMARK(BM_ReadBackFrame)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// A 375 x 667-point view whose layer shows the frame read back, as the
// engine view's does.
class FrameView : public ui::View
{
public:
    using View::View;
    std::shared_ptr<const ui::Image> GetLayerContents() const override { return frame; }
    std::shared_ptr<const ui::Image> frame;
};

// The snapshot: the frame read back, its view drawn into an image context at scale 2.
void BM_Snapshot(benchmark::State& state)
{
    if (!test::MakeTestGLContextCurrent())
        return state.SkipWithError("no OpenGL ES context");
    test::TestFramebuffer framebuffer(kWidth, kHeight);
    framebuffer.Clear(0.2f, 0.5f, 0.8f, 1);
    auto view = std::make_shared<FrameView>(ui::Rect{0, 0, kWidth / 2.0, kHeight / 2.0});
    for (auto _ : state)
    {
        view->frame = ReadBackFrame(framebuffer);
        ui::ImageContext context({kWidth / 2.0, kHeight / 2.0}, false, 2);
        context.DrawViewHierarchy(*view, ui::Rect{0, 0, kWidth / 2.0, kHeight / 2.0});
        benchmark::DoNotOptimize(context.TakeImage());
    }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// Ten seconds of the recorder's movie and the microphone's sound, made once.
struct TenSeconds
{
    std::string movie = Folder() + "/ten.mov";
    std::string sound = Folder() + "/ten.wav";
    TenSeconds()
    {
        SetCachesPath(Folder().c_str());
        {
            ZQCapture capture;
            capture.setDelegate(std::make_shared<Alternating>());
            capture.setFrameRate(12);
            capture.setVsize({kWidth, kHeight});
            capture.startRecording1();
            const double start = ui::RunLoop::Main().Now() + capture.spaceDate();
            // Smoke runs measure nothing: a second is enough there.
            const int ticks = orvex::bench::IsSmokeRun() ? 12 : 120;
            for (int tick = 0; tick < ticks; ++tick)
                capture.getFrame(start + tick / 12.0);
            capture.stopRecording();
        }
        std::rename(ZQCapture::tempFilePath().c_str(), movie.c_str());
        std::vector<int16_t> samples(orvex::bench::IsSmokeRun() ? 44100 : 441000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t((i * 37) % 2000 - 1000);
        ui::WriteFileAtomically(sound, media::MakeWav(media::WavFormat(), samples.data(), samples.size()));
    }
};

const TenSeconds& Recording()
{
    static const TenSeconds recording;
    return recording;
}

void BM_MergeTenSeconds(benchmark::State& state)
{
    const TenSeconds& recording = Recording();
    for (auto _ : state)
    {
        std::atomic<bool> done{false};
        if (!ZQCaptureUtilities::mergeVideo(recording.movie, recording.sound,
                                            [&](const std::string&, const void*) { done = true; }))
            return state.SkipWithError("no merge");
        while (!done)
            std::this_thread::yield();
    }
}
BENCHMARK(BM_MergeTenSeconds)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<1000, 3>);

void BM_CopyBothFiles(benchmark::State& state)
{
    const TenSeconds& recording = Recording();
    for (auto _ : state)
    {
        for (const std::string* path : {&recording.movie, &recording.sound})
        {
            std::vector<uint8_t> bytes;
            if (!platform::ReadRegularFile(*path, bytes, uint64_t(1) << 30) ||
                !ui::WriteFileAtomically(Folder() + "/copy", bytes))
                return state.SkipWithError("copy failed");
        }
    }
}
BENCHMARK(BM_CopyBothFiles)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<1000, 3>);

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::milliseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(40)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_RecordFrame", "Budget/40", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RecordFrame", "BM_ConvertAndEncode", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_Snapshot", "BM_ReadBackFrame", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_MergeTenSeconds", "BM_CopyBothFiles", 3.0);
