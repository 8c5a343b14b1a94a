// Glyphs into a dynamic font's texture: the 95 printable ASCII characters at
// size 16 into a fresh texture (DejaVu Sans, the direct upload path on the
// null device) against a plain FreeType loop loading and rendering the same
// glyphs; and the same request again, every character present, against a
// 2 microsecond budget.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/TextRendering/Font.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/FontFixtures.h"

namespace
{
struct Replacement
{
    Replacement()
    {
        RegisterTextureClasses();
        TextRenderingPrivate::Font::RegisterClassCallbacks();
    }
} g_Replacement;

std::vector<uint16_t> PrintableAscii()
{
    std::vector<uint16_t> codes;
    for (uint16_t c = 32; c < 127; ++c)
        codes.push_back(c);
    return codes;
}

struct TextBench
{
    orvex::test::FontHolder* font = nullptr;
    std::vector<uint16_t> ascii = PrintableAscii();
    TextBench()
    {
        orvex::bench::StartObjectModelEngine();
        SetGfxDevice(new GfxDeviceNull());
        GetGraphicsCaps().maxTextureSize = 4096;
        font = new orvex::test::FontHolder();
        orvex::test::MakeDynamicFont(*font, orvex::test::kDejaVuSansPath, 16);
    }
};

TextBench& Bench()
{
    static TextBench bench;
    return bench;
}

void BM_EnsureAsciiIntoAFreshTexture(benchmark::State& state)
{
    TextBench& bench = Bench();
    TextRenderingPrivate::Font& font = *bench.font->font;
    for (auto _ : state)
    {
        state.PauseTiming();
        font.ResetDynamicTexture();
        state.ResumeTiming();
        const bool all = font.EnsureCharacters(bench.ascii.data(), static_cast<int>(bench.ascii.size()), 16, 0);
        orvex::bench::KeepValue(all);
    }
}
BENCHMARK(BM_EnsureAsciiIntoAFreshTexture)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainFreeTypeLoop(benchmark::State& state)
{
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    FT_Face face = nullptr;
    FT_New_Face(library, orvex::test::kDejaVuSansPath, 0, &face);
    FT_Set_Char_Size(face, 0, 16 * 64, 72, 72);
    const std::vector<uint16_t> ascii = PrintableAscii();
    for (auto _ : state)
    {
        long pixels = 0;
        for (uint16_t code : ascii)
        {
            const FT_UInt glyph = FT_Get_Char_Index(face, code);
            FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            pixels += face->glyph->bitmap.width;
        }
        orvex::bench::KeepValue(pixels);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_PlainFreeTypeLoop)->Apply(orvex::bench::Measure<300, 3>);

void BM_EnsureAsciiAllPresent(benchmark::State& state)
{
    TextBench& bench = Bench();
    TextRenderingPrivate::Font& font = *bench.font->font;
    font.EnsureCharacters(bench.ascii.data(), static_cast<int>(bench.ascii.size()), 16, 0);
    for (auto _ : state)
        orvex::bench::KeepValue(
            font.EnsureCharacters(bench.ascii.data(), static_cast<int>(bench.ascii.size()), 16, 0));
}
BENCHMARK(BM_EnsureAsciiAllPresent)->Apply(orvex::bench::Measure<300, 3>);

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(2)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_EnsureAsciiIntoAFreshTexture", "BM_PlainFreeTypeLoop", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_EnsureAsciiAllPresent", "Budget/2", 1.0);
