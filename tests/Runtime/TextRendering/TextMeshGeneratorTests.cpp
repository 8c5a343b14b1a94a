#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;
using namespace TextRenderingPrivate;

namespace
{
// One layout of text with the font: the generator and its vertices.
struct Laid
{
    std::vector<uint16_t> text;
    dynamic_array<UIVertex> vertices;
    TextMeshGenerator generator;
    bool prepared = false, fits = false;
    Laid(Font& font, const std::vector<uint16_t>& units, const TextMeshSettings& settings)
        : text(units), vertices(4 * (units.size() + 1), UIVertex{}),
          generator(text.data(), static_cast<int>(text.size()), font, settings, vertices)
    {
        prepared = generator.Prepare();
        fits = prepared && generator.Layout();
    }
    Vector3f At(size_t vertex) const { return vertices[vertex].position; }
};

std::vector<uint16_t> TextUnits(const std::string& text)
{
    return std::vector<uint16_t>(text.begin(), text.end());
}

void ExpectPosition(const Vector3f& expected, const Vector3f& got, const std::string& what)
{
    EXPECT_EQ(expected.x, got.x) << what;
    EXPECT_EQ(expected.y, got.y) << what;
    EXPECT_EQ(expected.z, got.z) << what;
}

class TextLayout : public testing::Test
{
protected:
    void SetUp() override { MakeStaticFont(staticFont); }
    FontHolder staticFont;
};

TEST_F(TextLayout, EmptyTextIsOneLineWithTheEndMark)
{
    Laid laid(*staticFont.font, {}, TextMeshSettings());
    EXPECT_TRUE(laid.fits);
    EXPECT_EQ(0, laid.generator.GetCharacterCount());
    ASSERT_EQ(1u, laid.generator.GetLineHeights().size());
    EXPECT_EQ(20.0f, laid.generator.GetLineHeights()[0]) << "B: 16 x 20 / 16";
    EXPECT_EQ(20.0f, laid.generator.GetTotalHeight());
    EXPECT_EQ(0.0f, laid.generator.GetMaxLineWidth());
    for (int v = 0; v < 4; ++v)
        ExpectPosition(Vector3f(0, 0, 0), laid.At(v), "end mark");
    EXPECT_TRUE(laid.generator.GetIndices(0).empty());
}

TEST_F(TextLayout, TwoCharactersWithTheirKerningQuadsAndIndices)
{
    Laid laid(*staticFont.font, TextUnits("AB"), TextMeshSettings());
    ASSERT_TRUE(laid.fits);
    // 'A' at 0: vert {1, -2, 8, -12}; 'B' after 10 less the pair's 1.
    const Vector3f expected[] = {{1, 2, 0},  {9, 2, 0},  {9, 14, 0},  {1, 14, 0},
                                 {10, 2, 0}, {18, 2, 0}, {18, 14, 0}, {10, 14, 0},
                                 {20, 0, 0}, {20, 0, 0}, {20, 0, 0},  {20, 0, 0}};
    for (size_t v = 0; v < 12; ++v)
        ExpectPosition(expected[v], laid.At(v), "vertex " + std::to_string(v));
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 0, 2, 3, 0, 5, 6, 4, 6, 7, 4}),
              std::vector<uint16_t>(laid.generator.GetIndices(0).begin(), laid.generator.GetIndices(0).end()));
    // Texture coordinates of 'B' (index 1): uv {1/8, 0.75, 1/8, -0.25}.
    EXPECT_EQ(0.125f, laid.vertices[4].uv0.x);
    EXPECT_EQ(0.5f, laid.vertices[4].uv0.y);
    EXPECT_EQ(0.25f, laid.vertices[5].uv0.x);
    EXPECT_EQ(0.125f, laid.vertices[7].uv0.x);
    EXPECT_EQ(0.75f, laid.vertices[7].uv0.y);
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), laid.vertices[6].color);
    EXPECT_EQ(10.0f, laid.generator.GetCursorPositions()[1].x) << "before the kerning";
    EXPECT_EQ(20.0f, laid.generator.GetCursorPositions()[2].x);
    EXPECT_EQ(11.0f, laid.generator.GetAdvances()[1]);
    EXPECT_EQ(Rectf(0, 0, 20, 20).width, laid.generator.GetTextRect().width);
}

TEST_F(TextLayout, WrappingAtBlanksAndInsideWords)
{
    TextMeshSettings wrap;
    wrap.wrapWidth = 25.0f;
    // "AB CD": C does not fit after the blank: the line breaks there.
    Laid words(*staticFont.font, TextUnits("AB CD"), wrap);
    ASSERT_TRUE(words.fits);
    EXPECT_EQ((std::vector<int32_t>{0, 3}), std::vector<int32_t>(words.generator.GetLineStarts().begin(),
                                                                 words.generator.GetLineStarts().end()));
    ExpectPosition(Vector3f(1, 22, 0), words.At(12), "C starts the second line");
    EXPECT_EQ(40.0f, words.generator.GetTotalHeight());
    EXPECT_EQ(Vector2f(0, 20).y, words.generator.GetCursorPositions()[3].y);

    // "ABCDE": no blank, so the word breaks before the first letter that does not fit.
    Laid word(*staticFont.font, TextUnits("ABCDE"), wrap);
    ASSERT_TRUE(word.fits);
    EXPECT_EQ((std::vector<int32_t>{0, 2, 4}), std::vector<int32_t>(word.generator.GetLineStarts().begin(),
                                                                    word.generator.GetLineStarts().end()));
    ExpectPosition(Vector3f(1, 22, 0), word.At(8), "C");
    ExpectPosition(Vector3f(1, 42, 0), word.At(16), "E");

    // Right alignment: the wrapped line's trailing blank does not count for
    // its width, but does for the widest line.
    wrap.alignment = 2;
    Laid right(*staticFont.font, TextUnits("AB CD"), wrap);
    ExpectPosition(Vector3f(1 - 20, 2, 0), right.At(0), "A moved by the line's 20 without the blank");
    EXPECT_GE(right.generator.GetMaxLineWidth(), 25.0f);

    // A height limit below the second line: the layout stops and says so.
    TextMeshSettings low = TextMeshSettings();
    low.wrapWidth = 25.0f;
    low.maxHeight = 30.0f;
    Laid cut(*staticFont.font, TextUnits("AB CD"), low);
    EXPECT_TRUE(cut.prepared);
    EXPECT_FALSE(cut.fits);
    EXPECT_EQ(1u, cut.generator.GetLineStarts().size());
}

TEST_F(TextLayout, TabsAlignmentAndTheCharacterLimit)
{
    TextMeshSettings settings;  // tab size 4 x the blank's 5
    Laid tabs(*staticFont.font, {'\t', 'A', '\t', '\t', 'B'}, settings);
    EXPECT_EQ(20.0f, tabs.generator.GetCursorPositions()[1].x);
    EXPECT_EQ(40.0f, tabs.generator.GetCursorPositions()[3].x) << "from 30 to the next stop";
    EXPECT_EQ(60.0f, tabs.generator.GetCursorPositions()[4].x);

    settings.alignment = 1;
    Laid centred(*staticFont.font, TextUnits("B"), settings);
    EXPECT_EQ(1.0f - 5.0f, centred.At(0).x) << "width 11 moves by floor(-5.5 + 0.5)";
    EXPECT_EQ(-6.0f, centred.generator.GetTextRect().x) << "-(11 / 2 rounded)";

    LogCapture log;
    std::vector<uint16_t> many(16383, 'A');
    Laid cut(*staticFont.font, many, TextMeshSettings());
    EXPECT_EQ(1u, log.LogEntriesContaining("String too long for TextMeshGenerator. Cutting off characters.").size());
    EXPECT_EQ(16382, cut.generator.GetCharacterCount());
    EXPECT_EQ(6u * 16382, cut.generator.GetIndices(0).size());
}

TEST_F(TextLayout, RichTextColoursMaterialsAndQuads)
{
    TextMeshSettings rich;
    rich.richText = true;
    LogCapture log;
    Laid laid(*staticFont.font, TextUnits("A<color=#f00>B</color><material=9>C</material>"), rich);
    ASSERT_TRUE(laid.fits);
    EXPECT_EQ(1u, log.LogEntriesContaining("Only 8 materials are allowed per TextMesh.").size());
    EXPECT_EQ(1, laid.generator.GetMaterialCount());
    // The tag characters get degenerate quads at the cursor; B is red.
    const size_t b = 4 * 13;
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), laid.vertices[b].color);
    ExpectPosition(Vector3f(10, 0, 0), laid.At(4), "'<' of the colour tag");
    ExpectPosition(Vector3f(10, 2, 0), laid.At(b), "B after A and the pair's -1 (kerning reaches across tags)");

    Laid materials(*staticFont.font, TextUnits("A<material=2>B</material>"), rich);
    EXPECT_EQ(3, materials.generator.GetMaterialCount());
    EXPECT_EQ(6u, materials.generator.GetIndices(0).size());
    EXPECT_EQ(6u, materials.generator.GetIndices(2).size());

    // A quad of height A (ascent 0 here: a static font) is a zero-height
    // image; of ascent 12 it is 12 tall and as wide as its rectangle asks.
    staticFont->SetAscent(12.0f);
    Laid quad(*staticFont.font, TextUnits("A<quad width=0.5 height=0.5>B"), rich);
    const size_t q = 4 * 27;  // the tag's last unit
    ExpectPosition(Vector3f(10, 0, 0), quad.At(q), "top left");
    ExpectPosition(Vector3f(10 + 12, 12, 0), quad.At(q + 2), "w = 12 x 0.5 / 0.5");
    EXPECT_EQ(0.5f, quad.vertices[q].uv0.y);
    EXPECT_EQ(22.0f, quad.generator.GetCursorPositions()[28].x) << "B after the image";
    EXPECT_EQ(12u, quad.generator.GetIndices(0).size() - 6u);
}

TEST(TextLayoutDynamic, PositionsFollowFreeTypesRoundedAdvancesAndSizedRunsShiftTheBaseline)
{
    const int maxTextureSize = GetGraphicsCaps().maxTextureSize;
    GetGraphicsCaps().maxTextureSize = 4096;
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16);
    const std::string text = "Hello, World! Ta";
    Laid laid(*holder.font, TextUnits(text), TextMeshSettings());
    ASSERT_TRUE(laid.fits);

    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    FT_Face face = nullptr;
    FT_New_Face(library, kDejaVuSansPath, 0, &face);
    FT_Set_Char_Size(face, 0, 16 * 64, 72, 72);
    // A dynamic font carries no kerning pairs (they come from a static font's
    // asset), so the pen moves by FreeType's rounded advances alone, though
    // FreeType's own kern table has pairs here ("Wo", "Ta").
    float x = 0.0f;
    for (size_t i = 0; i < text.size(); ++i)
    {
        EXPECT_EQ(x, laid.generator.GetCursorPositions()[i].x) << "before '" << text[i] << "'";
        FT_Load_Glyph(face, FT_Get_Char_Index(face, static_cast<FT_ULong>(text[i])), FT_LOAD_NO_HINTING);
        x += static_cast<float>(std::floor(face->glyph->metrics.horiAdvance / 64.0 + 0.5));
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    // A run at twice the size makes the line taller and moves the line's
    // glyphs down by the ascent's growth.
    TextMeshSettings rich;
    rich.richText = true;
    Laid plain(*holder.font, TextUnits("ab"), rich);
    Laid sized(*holder.font, TextUnits("a<size=32>b</size>"), rich);
    const float base = plain.generator.GetLineHeights()[0];
    ASSERT_EQ(1u, sized.generator.GetLineHeights().size());
    const float tall = sized.generator.GetLineHeights()[0];
    EXPECT_EQ(std::floor(32 * holder->GetLineSpacing() / 16 + 0.5f), tall);
    auto shiftFor = [&](float height) {
        return std::floor(holder->GetAscent() * ((16 * height / holder->GetLineSpacing()) / 16 - 1) + 0.5f);
    };
    EXPECT_GT(shiftFor(tall), shiftFor(base));
    EXPECT_EQ(plain.At(0).y - shiftFor(base) + shiftFor(tall), sized.At(0).y)
        << "'a' moved down to the taller line's baseline";
    EXPECT_GT(tall, base);
    GetGraphicsCaps().maxTextureSize = maxTextureSize;
}
}
