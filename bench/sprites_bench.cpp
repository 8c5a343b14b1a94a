// Atlas packing against the copies it makes: 64 RGBA32 textures of 128 x 128
// packed into a 1024 x 1024 atlas (placement, the atlas made and cleared,
// each texture blitted into its region), and the same 64 regions filled by
// plain Copy blits into a ready image. The outline generator on a 1024 x 1024
// sprite holding a spiral one pixel wide (gaps of three pixels, which the
// extraction's one-pixel growth leaves open): one path of some hundred
// thousand traced points, outlined in well under a second (the plain,
// quadratic simplifier takes minutes).
#include <benchmark/benchmark.h>

#include <cstring>

#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Sprites/AtlasPacking.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteOutline.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
constexpr int kCount = 64;
constexpr int kSide = 128;
constexpr int kAtlas = 1024;
constexpr int kSpiral = 1024;

struct SpritesBench
{
    std::vector<Texture2D*> textures;
    Texture2D* atlas = nullptr;
    Texture2D* spiral = nullptr;
    PixelImage target{kAtlas, kAtlas, kTexFormatRGBA32};

    SpritesBench()
    {
        RegisterTextureClasses();
        RegisterSpriteClasses();
        orvex::bench::StartObjectModelEngine(false);
        for (int i = 0; i < kCount; ++i)
        {
            Texture2D* texture = Make();
            texture->InitTexture(kSide, kSide, kTexFormatRGBA32);
            std::vector<uint8_t>& bytes = scratch;
            bytes.assign(static_cast<size_t>(kSide * kSide * 4), static_cast<uint8_t>(i * 3));
            std::memcpy(texture->GetTextureData()->GetData(), bytes.data(), bytes.size());
            textures.push_back(texture);
        }
        atlas = Make();
        spiral = Make();
        spiral->InitTexture(kSpiral, kSpiral, kTexFormatRGBA32);
        DrawSpiral(spiral->GetTextureData()->GetData());
    }
    static Texture2D* Make()
    {
        return static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    }
    // A square spiral inwards from the border: walls one pixel wide, turns
    // every time the next wall would come within three pixels of the last.
    static void DrawSpiral(uint8_t* rgba)
    {
        std::memset(rgba, 0, static_cast<size_t>(kSpiral) * kSpiral * 4);
        int left = 1, top = 1, right = kSpiral - 2, bottom = kSpiral - 2;
        auto set = [&](int x, int y) { rgba[(static_cast<size_t>(y) * kSpiral + x) * 4 + 3] = 255; };
        while (right - left > 8 && bottom - top > 8)
        {
            for (int x = left; x <= right; ++x)
                set(x, top);
            for (int y = top; y <= bottom; ++y)
                set(right, y);
            for (int x = right; x >= left; --x)
                set(x, bottom);
            top += 4;
            for (int y = bottom; y >= top; --y)
                set(left, y);
            left += 4;
            right -= 4;
            bottom -= 4;
        }
    }
    std::vector<uint8_t> scratch;
};

SpritesBench& Bench()
{
    static SpritesBench bench;
    return bench;
}

void BM_PackTextures(benchmark::State& state)
{
    SpritesBench& bench = Bench();
    std::vector<Rectf> rects(kCount);
    for (auto _ : state)
    {
        if (!PackTextures(*bench.atlas, kAtlas, kCount, bench.textures.data(), rects.data(), 0, false))
            state.SkipWithError("not packed");
        benchmark::DoNotOptimize(bench.atlas->GetTextureData()->GetData());
    }
}
BENCHMARK(BM_PackTextures)->Apply(orvex::bench::Measure<1000, 3>);

void BM_CopyBlits(benchmark::State& state)
{
    SpritesBench& bench = Bench();
    for (auto _ : state)
    {
        for (int i = 0; i < kCount; ++i)
        {
            ImageRef source;
            bench.textures[static_cast<size_t>(i)]->GetTextureData()->GetImageRef(source, 0, 0);
            ImageRef region = bench.target.ClipImage((i % 8) * kSide, (i / 8) * kSide, kSide, kSide);
            region.BlitImage(source, ImageBlitMode::Copy);
        }
        benchmark::DoNotOptimize(bench.target.GetImageData());
    }
}
BENCHMARK(BM_CopyBlits)->Apply(orvex::bench::Measure<1000, 3>);

void BM_GenerateSpriteOutline(benchmark::State& state)
{
    SpritesBench& bench = Bench();
    SpriteOutlinePaths paths;
    for (auto _ : state)
    {
        GenerateSpriteOutline(bench.spiral, Rectf(0, 0, kSpiral, kSpiral), Vector2f(0, 0), 0, 1, 0, 100.0f, 0.25f,
                              paths);
        benchmark::DoNotOptimize(paths.data());
    }
    // One "byte" per outline: at least one per second.
    state.SetBytesProcessed(state.iterations());
}
BENCHMARK(BM_GenerateSpriteOutline)->Unit(benchmark::kMillisecond)->Iterations(2);
}

ORVEX_BENCH_TARGET_WITHIN("BM_PackTextures", "BM_CopyBlits", 1.5);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_GenerateSpriteOutline/iterations:2", 1.0);
