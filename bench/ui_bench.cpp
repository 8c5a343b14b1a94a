// The screens' compositor at the screen scale: a home-screen-sized tree
// (banner picture, three tiles with icons and titles, the bar's title) at
// 750 x 1334 within 30 ms; a picture drawn over the whole canvas within 2x
// of a plain bilinear resample of the same pixels; the seven-row ranking
// list laid out and composited within 30 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "NativeIOS/ListViewControllers.h"
#include "NativeIOS/Video.h"
#include "Platform/Services/Compositor.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/Label.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"

namespace
{
using namespace orvex::ui;
constexpr double kWidth = 375, kHeight = 667, kScale = 2;

// The red byte rises along x and the green byte along y, so neighbouring pixels differ and
// blending them gives real values rather than one flat colour. A zero width or height skips the
// loops, so the divisions by them never run.
std::shared_ptr<Image> Gradient(int width, int height)
{
    auto image = std::make_shared<Image>();
    image->SetSize(width, height);
    // The pointer is taken after SetSize and steps 4 bytes per pixel with no jump between rows,
    // which relies on rows being packed at exactly width * 4 bytes.
    uint8_t* p = image->MutablePixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 4)
        {
            // Integer division keeps the ramp below 255: at width 375 the last column gives 374 *
            // 255 / 375 = 254.
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = 128;
            p[3] = 255;
        }
    return image;
}

std::shared_ptr<Label> Title(const Rect& frame, const char* text, double size)
{
    auto label = std::make_shared<Label>(frame);
    label->SetText(text);
    label->SetFont(kBoldSystemFontName, size);
    label->SetTextAlignment(Label::kTextAlignmentCenter);
    return label;
}

void BM_CompositeHomeScreen(benchmark::State& state)
{
    auto root = std::make_shared<View>(Rect{0, 0, kWidth, kHeight});
    root->SetBackgroundColor(Color::FromBytes(240, 240, 240));
    auto bar = std::make_shared<View>(Rect{0, 0, kWidth, 64});
    bar->SetBackgroundColor(Color{1, 1, 1, 1});
    bar->AddSubview(Title(Rect{0, 20, kWidth, 44}, "Toy Catalogue", 17));
    root->AddSubview(bar);
    auto banner = std::make_shared<ImageView>(Rect{0, 64, kWidth, 200});
    // The 375 x 200 frame covers 750 x 400 pixels at scale 2, the same size as this picture.
    banner->SetImage(Gradient(750, 400));
    banner->SetContentMode(2);
    banner->SetClipsToBounds(true);
    root->AddSubview(banner);
    // One image is shared by the three tiles. Its 120 x 120 pixels go to an 80 x 80 frame, which
    // is 160 x 160 on the canvas.
    const std::shared_ptr<Image> icon = Gradient(120, 120);
    for (int k = 0; k < 3; ++k)
    {
        // Tops fall at 274, 399 and 524, leaving 10 between tiles; the last ends at 639, inside
        // the 667 height. 125.0 keeps the sum a double, since a non-constant int would be a
        // narrowing conversion in the braces.
        auto tile = std::make_shared<View>(Rect{10, 274 + k * 125.0, kWidth - 20, 115});
        tile->SetBackgroundColor(Color{1, 1, 1, 1});
        tile->GetLayer().cornerRadius = 4;
        tile->GetLayer().masksToBounds = true;
        auto picture = std::make_shared<ImageView>(Rect{15, 17, 80, 80});
        picture->SetImage(icon);
        tile->AddSubview(picture);
        tile->AddSubview(Title(Rect{110, 40, 200, 30}, "AR camera", 18));
        root->AddSubview(tile);
    }
    // The tree is built once above, so only compositing is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(Composite(*root, kScale).rgba.data());
}
BENCHMARK(BM_CompositeHomeScreen)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// A 375 x 667 picture over the 750 x 1334 canvas.
void BM_DrawPicture(benchmark::State& state)
{
    auto root = std::make_shared<ImageView>(Rect{0, 0, kWidth, kHeight});
    root->SetImage(Gradient(int(kWidth), int(kHeight)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Composite(*root, kScale).rgba.data());
}
BENCHMARK(BM_DrawPicture)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// The same resample as a plain loop: each target pixel's centre mapped back,
// four source pixels blended per channel.
void BM_BilinearResample(benchmark::State& state)
{
    // Source and target sizes must stay equal to those of BM_DrawPicture, or the ratio between the
    // two loses its meaning.
    const std::shared_ptr<Image> source = Gradient(int(kWidth), int(kHeight));
    const int sw = source->GetWidth(), sh = source->GetHeight();
    const int tw = int(kWidth * kScale), th = int(kHeight * kScale);
    std::vector<uint8_t> target;
    for (auto _ : state)
    {
        // The buffer's memory is reused after the first pass, but each pass still clears all 750 *
        // 1334 * 4 = 4,002,000 bytes within the timing.
        target.assign(size_t(tw) * size_t(th) * 4, 0);
        const uint8_t* s = source->GetPixels().data();
        for (int y = 0; y < th; ++y)
        {
            // Row 0 maps to 0.5 * 667 / 1334 - 0.5 = -0.25 and is clamped to 0; row 1 maps to
            // 0.25; row 1333 maps to 666.25 and is clamped to 666.
            const double v = std::clamp((y + 0.5) * sh / th - 0.5, 0.0, double(sh - 1));
            // After the clamp v is not negative, so the cast rounds down. At v = 666 both rows are
            // 666, which keeps the read inside the source.
            const int y0 = int(v), y1 = std::min(y0 + 1, sh - 1);
            const double fy = v - y0;
            for (int x = 0; x < tw; ++x)
            {
                const double u = std::clamp((x + 0.5) * sw / tw - 0.5, 0.0, double(sw - 1));
                const int x0 = int(u), x1 = std::min(x0 + 1, sw - 1);
                const double fx = u - x0;
                for (int k = 0; k < 4; ++k)
                {
                    auto at = [&](int px, int py) { return double(s[(size_t(py) * size_t(sw) + size_t(px)) * 4 + size_t(k)]); };
                    // The four weights sum to 1, so the result stays within 0 to 255 and fits the
                    // byte. With fx = fy = 0.25 they are 0.5625, 0.1875, 0.1875 and 0.0625.
                    const double value = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                         (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                    target[(size_t(y) * size_t(tw) + size_t(x)) * 4 + size_t(k)] = uint8_t(std::lround(value));
                }
            }
        }
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(BM_BilinearResample)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_RankListLayoutAndComposite(benchmark::State& state)
{
    application::SetKeyWindow(std::make_shared<Window>(Rect{0, 0, kWidth, kHeight}));
    Videos videos;
    videos.initVideos();
    for (auto _ : state)
    {
        // A new controller on each pass keeps layout in the measurement; reusing one would let
        // later passes start from a view already made.
        auto list = std::make_shared<RankViewController>();
        list->setVideos(videos.videos());
        benchmark::DoNotOptimize(Composite(*list->GetView(), kScale).rgba.data());
    }
}
BENCHMARK(BM_RankListLayoutAndComposite)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// A yardstick rather than a workload: it spins for the given milliseconds, so a fixed time limit
// can be written as a ratio between two benchmarks.
void Budget(benchmark::State& state)
{
    const auto length = std::chrono::milliseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// The argument becomes part of the registered name, giving the "Budget/30" used by the targets
// below.
BENCHMARK(Budget)->Arg(30)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);
}

// Targets find benchmarks by name, so renaming a function or changing the argument means changing
// these strings too.
ORVEX_BENCH_TARGET_WITHIN("BM_CompositeHomeScreen", "Budget/30", 1.0);
// This limit moves with the machine's speed: if the plain resample takes 10 ms, the picture may
// take 20 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_DrawPicture", "BM_BilinearResample", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RankListLayoutAndComposite", "Budget/30", 1.0);
