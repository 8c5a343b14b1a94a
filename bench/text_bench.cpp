// Glyphs into a dynamic font's texture: the 95 printable ASCII characters at
// size 16 into a fresh texture (DejaVu Sans, the direct upload path on the
// null device) against a plain FreeType loop loading and rendering the same
// glyphs; and the same request again, every character present, against a
// 2 microsecond budget. Text meshes: a new cache entry for 1,000 characters
// of wrapped rich text (glyphs present) against a 150 microsecond budget and
// a plain FreeType layout loop; a cache hit against 1 microsecond; the
// expiry over 1,000 live entries against 20 microseconds. The scripted
// generator: a best-fit populate of 200 characters over sizes 10 to 40 (glyphs
// present) against 1 millisecond. A text mesh's rebuild of 200 characters
// (cache hit) against 60 microseconds.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <chrono>
#include <cmath>
#include <string>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextGenerator.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/FontFixtures.h"

using TextRenderingPrivate::CachedTextMesh;

namespace
{
// The global's constructor runs during static initialisation, so the classes are registered before
// any benchmark can start the engine through Bench.
struct Replacement
{
    Replacement()
    {
        RegisterTextureClasses();
        RegisterMeshClasses();
        RegisterTextRenderingClasses();
    }
} g_Replacement;

// About 1,000 units of words, some bold or coloured.
std::string RichParagraph()
{
    static const char* const kWords[] = {"layout", "of", "the", "quick", "brown", "text", "meshes", "wraps", "at",
                                         "blanks"};
    std::string text;
    // Words 3, 10, 17 and so on are bold, words 5, 16, 27 coloured; word 38 fits both rules and
    // becomes bold, as that test comes first. Tags count towards the 1,000 units: a bold "quick"
    // with its blank takes 13.
    for (int i = 0; text.size() < 1000; ++i)
    {
        const char* word = kWords[i % 10];
        if (i % 7 == 3)
            text += std::string("<b>") + word + "</b> ";
        else if (i % 11 == 5)
            text += std::string("<color=#ff8000>") + word + "</color> ";
        else
            text += std::string(word) + " ";
    }
    // The last word usually overshoots, so the text is cut to exactly 1,000 units, even if that
    // falls inside a word or a tag.
    return text.substr(0, 1000);
}
// Used by both Request and the plain layout, so that the two wrap at the same width.
constexpr float kWrapWidth = 300.0f;

// Codes 32 (the blank) to 126; 127 is a control character and stays out.
std::vector<uint16_t> PrintableAscii()
{
    std::vector<uint16_t> codes;
    for (uint16_t c = 32; c < 127; ++c)
        codes.push_back(c);
    return codes;
}

// The null device and its texture limit are in place before the dynamic font is made. The font
// then lives as long as the process.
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

// Built on first use and shared, so glyphs put into the font's texture by one benchmark are still
// there for the next. A benchmark that needs them present requests them itself, as it may also run
// alone under a filter.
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
        // Without the reset only the first iteration would render glyphs, and the rest would
        // measure the case where all are present. It runs with the clock paused because only the
        // filling is of interest.
        font.ResetDynamicTexture();
        state.ResumeTiming();
        const bool all = font.EnsureCharacters(bench.ascii.data(), static_cast<int>(bench.ascii.size()), 16, 0);
        orvex::bench::KeepValue(all);
    }
}
BENCHMARK(BM_EnsureAsciiIntoAFreshTexture)->Apply(orvex::bench::Measure<300, 3>);

// DejaVu Sans at 16 pixels on a FreeType library of its own: the baselines'.
struct PlainFace
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    PlainFace()
    {
        FT_Init_FreeType(&library);
        FT_New_Face(library, orvex::test::kDejaVuSansPath, 0, &face);
        // FreeType takes sizes in 64ths of a point, and at 72 dots an inch a point is a pixel, so
        // 16 * 64 means 16 pixels. A width of 0 stands for the same as the height.
        FT_Set_Char_Size(face, 0, 16 * 64, 72, 72);
    }
    ~PlainFace()
    {
        // The face goes first: closing the library also destroys its faces, and the handle would
        // then be dangling.
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
};

void BM_PlainFreeTypeLoop(benchmark::State& state)
{
    const PlainFace plain;
    FT_Face face = plain.face;
    const std::vector<uint16_t> ascii = PrintableAscii();
    for (auto _ : state)
    {
        long pixels = 0;
        for (uint16_t code : ascii)
        {
            const FT_UInt glyph = FT_Get_Char_Index(face, code);
            // A face has a single glyph slot that each load overwrites, so a glyph must be
            // rendered and read before the next is loaded.
            FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            pixels += face->glyph->bitmap.width;
        }
        orvex::bench::KeepValue(pixels);
    }
}
BENCHMARK(BM_PlainFreeTypeLoop)->Apply(orvex::bench::Measure<300, 3>);

void BM_EnsureAsciiAllPresent(benchmark::State& state)
{
    TextBench& bench = Bench();
    TextRenderingPrivate::Font& font = *bench.font->font;
    // Puts the characters into the texture before the clock starts, so that each timed call finds
    // all of them.
    font.EnsureCharacters(bench.ascii.data(), static_cast<int>(bench.ascii.size()), 16, 0);
    for (auto _ : state)
        orvex::bench::KeepValue(
            font.EnsureCharacters(bench.ascii.data(), static_cast<int>(bench.ascii.size()), 16, 0));
}
BENCHMARK(BM_EnsureAsciiAllPresent)->Apply(orvex::bench::Measure<300, 3>);

// Everything but the text is fixed here, so two requests with the same text ask for the same
// entry, and a different text asks for a new one. The benchmarks below rely on this to choose
// between a hit and a miss.
CachedTextMesh* Request(TextBench& bench, const UTF16String& text)
{
    return TextRenderingPrivate::GetCachedTextMesh(text, bench.font->font, 0, 0, true, true,
                                                   ColorRGBA32(255, 255, 255, 255), 16, kWrapWidth, 4.0f, 1.0f, 0);
}

void BM_CachedTextMeshNewEntry(benchmark::State& state)
{
    TextBench& bench = Bench();
    const UTF16String text(RichParagraph());
    TextRenderingPrivate::FlushCachedTextMeshes();
    Request(bench, text);  // every glyph in the texture
    for (auto _ : state)
    {
        state.PauseTiming();
        // Empties the mesh cache with the clock paused, so that every timed request has to lay out
        // the text again. The font's texture is not reset, which keeps glyph rendering out of the
        // figure.
        TextRenderingPrivate::FlushCachedTextMeshes();
        state.ResumeTiming();
        orvex::bench::KeepValue(Request(bench, text));
    }
    TextRenderingPrivate::FlushCachedTextMeshes();
}
BENCHMARK(BM_CachedTextMeshNewEntry)->Apply(orvex::bench::Measure<300, 3>);

// What a layout must do at least: glyph indices, unhinted advances and
// kerning from FreeType, a greedy wrap at the same width and four vertices
// a character into memory made beforehand.
void BM_PlainFreeTypeLayout(benchmark::State& state)
{
    const PlainFace plain;
    FT_Face face = plain.face;
    const std::string text = RichParagraph();
    // Twelve floats a character, for four corners of three coordinates, with room for one
    // character more. Allocated outside the loop so that only layout is timed.
    std::vector<float> vertices(4 * 3 * (text.size() + 1));
    for (auto _ : state)
    {
        // x and y are the pen. wordStartX is the pen position where the current word began, or 0
        // while the line holds no blank yet.
        float x = 0.0f, y = 0.0f, wordStartX = 0.0f;
        size_t wordStart = 0;
        FT_UInt previous = 0;
        for (size_t i = 0; i < text.size(); ++i)
        {
            const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(text[i]));
            FT_Fixed advance = 0;
            FT_Get_Advance(face, glyph, FT_LOAD_NO_HINTING, &advance);
            // 0 means that no glyph came before. It is also FreeType's index for a missing
            // character, so no kerning is applied after one.
            if (previous != 0)
            {
                FT_Vector kerning{0, 0};
                FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kerning);
                x += static_cast<float>(kerning.x) / 64.0f;
            }
            // The advance is in 65,536ths of a pixel, while the kerning above is in 64ths. Adding
            // a half before the floor rounds to whole pixels: 9.77 becomes 10.
            const float a = std::floor(static_cast<float>(advance) / 65536.0f + 0.5f);
            if (text[i] == ' ')
            {
                // A blank never causes a wrap itself; it only marks where the next word starts,
                // which is where a line may be broken.
                wordStart = i + 1;
                wordStartX = x + a;
            }
            else if (x + a > kWrapWidth && wordStartX > 0.0f)
            {
                // Moves the letters of the word already written to the next line. With a word
                // start at 280, the pen at 296 and an advance of 9, the end at 305 passes 300: the
                // letters shift left by 280 and the pen goes to 16. Character i is not in the
                // loop, as it is written below with the new pen.
                for (size_t k = wordStart; k < i; ++k)
                    for (int v = 0; v < 4; ++v)
                    {
                        vertices[(4 * k + v) * 3] -= wordStartX;
                        vertices[(4 * k + v) * 3 + 1] += 19.0f;
                    }
                x -= wordStartX;
                y += 19.0f;
                // The word now starts its line. The zero also keeps a word wider than the line
                // from being wrapped again and again, as the test above asks for a start beyond 0.
                wordStartX = 0.0f;
            }
            float* v = &vertices[4 * 3 * i];
            v[0] = x, v[1] = y, v[2] = 0, v[3] = x + a, v[4] = y, v[5] = 0;
            v[6] = x + a, v[7] = y + 12, v[8] = 0, v[9] = x, v[10] = y + 12, v[11] = 0;
            x += a;
            previous = glyph;
        }
        orvex::bench::KeepValue(vertices[7]);
    }
}
BENCHMARK(BM_PlainFreeTypeLayout)->Apply(orvex::bench::Measure<300, 3>);

void BM_CachedTextMeshHit(benchmark::State& state)
{
    TextBench& bench = Bench();
    const UTF16String text(RichParagraph());
    TextRenderingPrivate::FlushCachedTextMeshes();
    // Creates the entry before the clock starts. Nothing in the loop flushes or expires the cache,
    // so the same request can be answered from it.
    Request(bench, text);
    for (auto _ : state)
        orvex::bench::KeepValue(Request(bench, text));
    TextRenderingPrivate::FlushCachedTextMeshes();
}
BENCHMARK(BM_CachedTextMeshHit)->Apply(orvex::bench::Measure<300, 3>);

void BM_ExpireOver1000LiveEntries(benchmark::State& state)
{
    TextBench& bench = Bench();
    TextRenderingPrivate::FlushCachedTextMeshes();
    // The number makes each text different, so the requests do not share entries.
    for (int i = 0; i < 1000; ++i)
        Request(bench, UTF16String("entry " + std::to_string(i)));
    for (auto _ : state)
        TextRenderingPrivate::ExpireCachedTextMeshes();
    orvex::bench::KeepValue(TextRenderingPrivate::GetCachedTextMeshCount());
    TextRenderingPrivate::FlushCachedTextMeshes();
}
BENCHMARK(BM_ExpireOver1000LiveEntries)->Apply(orvex::bench::Measure<300, 3>);

void BM_BestFitPopulate200Characters(benchmark::State& state)
{
    TextBench& bench = Bench();
    TextRenderingPrivate::TextGenerator generator;
    TextRenderingPrivate::TextGeneratorSettings settings;
    settings.text = RichParagraph().substr(0, 200);
    settings.font = bench.font->font;
    settings.fontSize = 30;
    settings.richText = true;
    settings.resizeTextForBestFit = true;
    settings.resizeTextMinSize = 10;
    settings.resizeTextMaxSize = 40;
    settings.textAnchor = 4;
    settings.generationExtents = Vector2f(300.0f, 200.0f);
    settings.pivot = Vector2f(0.5f, 0.5f);
    // Uses the very settings of the loop, so the glyphs of each size tried are rendered before
    // timing. Changing the settings after this call would bring glyph rendering into the first
    // iteration.
    generator.Populate(settings);  // every size's glyphs in the texture
    for (auto _ : state)
    {
        generator.Populate(settings);
        orvex::bench::KeepValue(generator.GetVertexCount());
    }
}
BENCHMARK(BM_BestFitPopulate200Characters)->Apply(orvex::bench::Measure<300, 3>);

// A text mesh's rebuild: the cache's entry (a hit after the first) copied
// through the anchor, alignment and character-size transform.
void BM_TextMeshUpdateMesh200Characters(benchmark::State& state)
{
    TextBench& bench = Bench();
    auto* mesh = static_cast<TextRenderingPrivate::TextMesh*>(
        Object::Produce(TextRenderingPrivate::TextMesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    mesh->Reset();
    mesh->m_Text = RichParagraph().substr(0, 200);
    mesh->m_Font = PPtr<TextRenderingPrivate::Font>(bench.font->font);
    mesh->m_Anchor = 4;
    mesh->m_Alignment = 1;
    // The first rebuild makes the cache entry, so the timed ones measure the copy and not the
    // layout.
    mesh->UpdateMesh();
    for (auto _ : state)
        mesh->UpdateMesh();
    orvex::bench::KeepValue(mesh->GetOwnMesh());
    // The mesh was produced by hand without a game object to own it, so it is destroyed here,
    // before the cache is emptied for the next benchmark.
    DestroySingleObject(mesh);
    TextRenderingPrivate::FlushCachedTextMeshes();
}
BENCHMARK(BM_TextMeshUpdateMesh200Characters)->Apply(orvex::bench::Measure<300, 3>);

// Spins for the given number of microseconds, which turns a fixed time limit into a benchmark that
// others can be compared with by ratio.
void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// The library appends the argument to the name, so Arg(150) registers "Budget/150". Each budget
// named in a target below needs its argument here; a new limit of 40 microseconds would need
// Arg(40).
BENCHMARK(Budget)->Arg(1000)->Arg(150)->Arg(60)->Arg(20)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_EnsureAsciiIntoAFreshTexture", "BM_PlainFreeTypeLoop", 1.3);
// Against a budget the factor is 1.0, so the number after the slash is the limit itself: at most 2
// microseconds here.
ORVEX_BENCH_TARGET_WITHIN("BM_EnsureAsciiAllPresent", "Budget/2", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CachedTextMeshNewEntry", "Budget/150", 1.0);
// A second target for the same benchmark: the fixed limit above bounds the absolute time, and this
// one the cost relative to the plain layout on the same machine.
ORVEX_BENCH_TARGET_WITHIN("BM_CachedTextMeshNewEntry", "BM_PlainFreeTypeLayout", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_CachedTextMeshHit", "Budget/1", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ExpireOver1000LiveEntries", "Budget/20", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BestFitPopulate200Characters", "Budget/1000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_TextMeshUpdateMesh200Characters", "Budget/60", 1.0);
