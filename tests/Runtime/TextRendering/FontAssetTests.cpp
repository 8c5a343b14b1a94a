/*
 * Checks the stored side of a Font: its class registration, character lookup, advances,
 * serialization and the conversion of older stored versions. The query tests run on the fixture
 * that MakeStaticFont fills, whose start offset of 32 turns code 65 into index 33. The
 * serialization tests share one path: a font yields a type tree and a byte image, a fresh Font
 * reads them back, and the two are compared. The legacy tests take bytes from WriteLegacyFont
 * instead and, for grids, go on to OnAfterLoad, which finishes the conversion once a texture is
 * set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/TextRendering/Font.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;
using TextRenderingPrivate::CharacterInfo;
using TextRenderingPrivate::Font;

namespace
{
// Matched as a substring of captured log entries, so rewording the message in the font brings the
// count to 0 and fails the test.
constexpr const char* kOverrideError = "Font size and style overrides are only supported for dynamic fonts.";

TEST(FontAsset, RegistersInPlaceOfItsPlaceholderWithTheDefaults)
{
    // The global g_FontClassReplacement registers the real classes during static initialisation,
    // so ID 128 already belongs to a real Font when this body runs.
    EXPECT_FALSE(IsPlaceholderClass(128));
    EXPECT_EQ(128, ClassNameToID("Font"));
    EXPECT_TRUE(IsDerivedFrom(128, 130));
    ScopedObject<Font> font;
    ASSERT_NE(nullptr, dynamic_cast<Font*>(static_cast<Object*>(font.object)));
    EXPECT_EQ(1, font->GetCharacterSpacing());
    EXPECT_EQ(0.1f, font->GetPixelScale());
    EXPECT_EQ(256u, font->GetTextureWidth());
    EXPECT_EQ(256u, font->GetTextureHeight());
    EXPECT_EQ(1u, font->GetPackingCellSide());
    // Kerning and convert case are moved off their defaults first, so that Reset has something to
    // undo: 3 goes back to 1 and -2 back to 0.
    font->SetKerning(3.0f);
    font->SetConvertCase(-2);
    font->Reset();
    EXPECT_EQ(1.0f, font->GetKerning());
    EXPECT_EQ(0.1f, font->GetLineSpacing());
    EXPECT_EQ(0, font->GetConvertCase());
}

TEST(FontAsset, StaticFontQueriesMapCodesAndNormaliseSizes)
{
    FontHolder holder;
    MakeStaticFont(holder);
    Font& font = *holder.font;
    EXPECT_EQ(33, font.MapCodeToIndex(65));
    Rectf vert, uv;
    // Starts as true so that the false expected below can only come from GetGlyphQuad writing it.
    bool flipped = true;
    font.GetGlyphQuad('B', 0, 0, vert, uv, flipped);
    EXPECT_EQ(Rectf(1.0f, -2.0f, 8.0f, -12.0f).width, vert.width);
    EXPECT_EQ(0.125f, uv.x);
    EXPECT_FALSE(flipped);
    EXPECT_EQ(11.0f, font.GetCharacterAdvance('B', 0, 0));
    EXPECT_EQ(11.0f, font.GetCharacterAdvance('B', 16, 0)) << "the font's own size is the default size";
    // Kerning multiplies the advance and is not added to it: 11 * 2 = 22, where a sum would give
    // 13. It goes back to 1 so that the later advances are plain again.
    font.SetKerning(2.0f);
    EXPECT_EQ(22.0f, font.GetCharacterAdvance('B', 0, 0));
    font.SetKerning(1.0f);
    // Absent: zero rectangles, not present.
    font.GetGlyphQuad('Z', 0, 0, vert, uv, flipped);
    // vert still held the 8-wide quad of 'B' before the call, so a 0 here proves that a missing
    // character overwrites the outputs.
    EXPECT_EQ(0.0f, vert.width);
    EXPECT_EQ(0.0f, font.GetCharacterAdvance('Z', 0, 0));
    EXPECT_FALSE(font.TouchCharacter('Z', 0, 0));
    EXPECT_TRUE(font.TouchCharacter('A', 0, 0));

    struct Case
    {
        int convertCase;
        int code;
        int index;
    };
    // Case conversion comes before the start offset is subtracted. With mode 1, 'a' (97) becomes
    // 'A' (65) and then index 33; with mode 2, 'A' becomes 97 and then 65; mode 0 leaves 97, which
    // also gives 65.
    for (const Case& c : {Case{1, 'a', 'A' - 32}, Case{2, 'A', 'a' - 32}, Case{0, 'a', 'a' - 32}})
    {
        font.SetConvertCase(c.convertCase);
        EXPECT_EQ(c.index, font.MapCodeToIndex(c.code)) << c.convertCase;
    }
    // Left at the last mode or at 0, the advance query below must see 'A' unconverted; mode 2
    // would look up 'a' instead.
    font.SetConvertCase(0);

    LogCapture log;
    // Size 20 and style 1 both differ from the font's own, yet the call logs a single error and
    // answers with the default advance of 'A'.
    EXPECT_EQ(10.0f, font.GetCharacterAdvance('A', 20, 1)) << "overrides dropped on a static font";
    EXPECT_EQ(1u, log.LogEntriesContaining(kOverrideError).size());
}

TEST(FontAsset, CharacterIndexAtOffsetSumsAdvances)
{
    FontHolder holder;
    MakeStaticFont(holder);
    const uint16_t abc[] = {'A', 'B', 'C'};  // advances 10, 11, 12
    struct Case
    {
        float offset;
        uint32_t index;
    };
    // The running sums are 10, 21 and 33, and the result counts the characters that end at or
    // before the offset. So 9.9 gives 0, exactly 10.0 gives 1, and 20.9 still gives 1. A negative
    // offset gives 0 and one past the end stops at the length, 3.
    for (const Case& c : {Case{-1.0f, 0}, Case{9.9f, 0}, Case{10.0f, 1}, Case{20.9f, 1}, Case{33.0f, 3}, Case{1e9f, 3}})
        EXPECT_EQ(c.index, holder->CharacterIndexAtOffset(abc, 3, 0, 0, c.offset)) << c.offset;
    const uint16_t withAbsent[] = {'A', 'Z', 'B'};
    // The offset of 100 lies beyond 'A', so the walk reaches the absent 'Z'. That makes the whole
    // query fail with all bits set; 'Z' is not skipped as a character of width zero.
    EXPECT_EQ(0xFFFFFFFFu, holder->CharacterIndexAtOffset(withAbsent, 3, 0, 0, 100.0f));
}

TEST(FontAsset, LookupKeepsTheLaterTableEntryAndTheEarlierListEntry)
{
    ScopedObject<Font> font;
    auto& rects = font->GetCharacterRects();
    CharacterInfo a;
    a.index = 40;
    a.width = 1.0f;
    CharacterInfo b = a;
    b.width = 2.0f;
    CharacterInfo high = a;
    high.index = 300;
    high.width = 3.0f;
    CharacterInfo highAgain = high;
    highAgain.width = 4.0f;
    CharacterInfo unnumbered;
    unnumbered.width = 5.0f;  // index -1 becomes its position, 4
    for (const CharacterInfo& info : {a, b, high, highAgain, unnumbered})
        rects.push_back(info);
    // The five entries are sorted by index: those below 256 go into the direct table, the others
    // into the sorted list. Index 40 appears twice and the table slot is overwritten, 1 then 2.
    // Index 300 appears twice and the list keeps the first, 3 and not 4.
    font->RebuildCharacterLookup();
    ASSERT_EQ(256u, font->GetCharacterTable().size());
    EXPECT_EQ(2.0f, font->GetCharacterTable()[40].width);
    ASSERT_EQ(1u, font->GetSortedCharacters().size());
    EXPECT_EQ(3.0f, font->GetSortedCharacters()[0].width);
    EXPECT_EQ(5.0f, font->GetCharacterTable()[4].width);
    // Code 300 is past the 256-entry table, so this answer has to come through the sorted list.
    EXPECT_EQ(3.0f, font->GetCharacterAdvance(300, 0, 0));
}

// Kerning pairs, font data and fallbacks are compared by count only, so callers check contents
// where these matter. Character rectangles are left out, because a dynamic font does not store
// them and the two sides then differ.
void ExpectSameFont(Font& a, Font& b)
{
    EXPECT_EQ(a.GetAsciiStartOffset(), b.GetAsciiStartOffset());
    EXPECT_EQ(a.GetLineSpacing(), b.GetLineSpacing());
    EXPECT_EQ(a.GetFontSize(), b.GetFontSize());
    EXPECT_EQ(a.GetConvertCase(), b.GetConvertCase());
    EXPECT_EQ(a.GetTexture(), b.GetTexture());
    EXPECT_EQ(a.GetKerningValues().size(), b.GetKerningValues().size());
    EXPECT_EQ(a.GetFontNames(), b.GetFontNames());
    EXPECT_EQ(a.GetFontData().size(), b.GetFontData().size());
    EXPECT_EQ(a.GetDefaultStyle(), b.GetDefaultStyle());
    EXPECT_EQ(a.GetFontRenderingMode(), b.GetFontRenderingMode());
    EXPECT_EQ(a.GetFallbackFonts().size(), b.GetFallbackFonts().size());
}

TEST(FontAsset, RoundTripsThroughEveryBackend)
{
    FontHolder staticFont;
    MakeStaticFont(staticFont);
    staticFont->SetDefaultStyle(2);
    staticFont->SetFontRenderingMode(1);
    staticFont->GetFontNames() = {"One", "Two"};
    // The font is its own fallback, which puts a live instance ID in the list without needing a
    // second font.
    staticFont->GetFallbackFonts().push_back(PPtr<Font>(staticFont.font->GetInstanceID()));

    const TypeTree tree = ObjectTypeTree(*staticFont.font);
    EXPECT_STREQ("Font", tree.Root().GetTypeName());
    // Version 4 is the layout written now; the legacy tests further down feed versions 1 and 3.
    EXPECT_EQ(4, tree.Root()->m_Version);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*staticFont.font);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<Font> read;
        ASSERT_TRUE(ReadObjectBytes(*read.object, bytes, tree, reader));
        ExpectSameFont(*staticFont.font, *read.object);
        // An assertion and not an expectation, because back() and the index checks below are
        // pointless or invalid once the sizes differ.
        ASSERT_EQ(staticFont->GetCharacterRects().size(), read->GetCharacterRects().size());
        EXPECT_EQ(37, read->GetCharacterRects().back().index);
        EXPECT_EQ(14.0f, read->GetCharacterRects().back().width);
        EXPECT_EQ(-1.0f, read->GetKerningValues()[0].second);
        EXPECT_EQ('V', read->GetKerningValues()[1].first.second);
    }
    // The reference visitor reaches the material, the texture and the fallbacks.
    struct Collect : GenerateIDFunctor
    {
        std::vector<InstanceID> seen;
        InstanceID GenerateInstanceID(InstanceID id, TransferMetaFlags) override
        {
            // Returning the ID unchanged keeps the visit read-only for the font's references.
            seen.push_back(id);
            return id;
        }
    } collect;
    PPtrVisitTransfer visit(collect, false);
    staticFont.font->VirtualRedirectTransfer(visit);
    // The fallback pushed above is one of the three, so a change to that setup changes this count.
    EXPECT_EQ(3u, collect.seen.size());

    // A dynamic font keeps names, data and settings and stores no characters.
    FontHolder dynamicFont;
    MakeDynamicFont(dynamicFont, kDejaVuSansPath, 16, false);
    dynamicFont->GetFontNames() = {"DejaVu Sans"};
    // One character is added on purpose: the empty list after reading then shows that writing
    // skipped it, and not that there was nothing to write.
    dynamicFont->GetCharacterRects().push_back(CharacterInfo());
    const TypeTree dynamicTree = ObjectTypeTree(*dynamicFont.font);
    const dynamic_array<uint8_t> dynamicBytes = WriteObjectBytes(*dynamicFont.font);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<Font> read;
        ASSERT_TRUE(ReadObjectBytes(*read.object, dynamicBytes, dynamicTree, reader));
        ExpectSameFont(*dynamicFont.font, *read.object);
        EXPECT_TRUE(read->GetCharacterRects().empty());
        EXPECT_EQ(0, std::memcmp(dynamicFont->GetFontData().data(), read->GetFontData().data(),
                                 read->GetFontData().size()));
    }
}

TEST(FontAsset, DamagedStoredFontsLeaveTheReadersInsideTheirBytes)
{
    FontHolder holder;
    MakeStaticFont(holder);
    holder->GetFontData().assign(1000, 7);
    holder->GetFontNames() = {"Name"};
    const TypeTree tree = ObjectTypeTree(*holder.font);
    dynamic_array<uint8_t> bytes = WriteObjectBytes(*holder.font);
    // keep is how many bytes the reader is given. The odd step of 37 makes the cuts fall at
    // different alignments, and the 1000 data bytes put many of them inside the font data array.
    for (Reader reader : kAllReaders)
        for (size_t keep = 0; keep < bytes.size(); keep += 37)
        {
            ScopedObject<Font> read;
            // The result is ignored, since the test is about the array's length: with 37 bytes
            // given, a stored length of 1000 must not produce more than 37 bytes of font data.
            ReadObjectBytes(*read.object, bytes, tree, reader, keep);
            EXPECT_LE(read->GetFontData().size(), keep) << ReaderName(reader) << " " << keep;
        }
    // A stored size that no int32 holds reads as 0 (the field is an int32
    // stored as a float, right after the font data).
    holder->GetFontData().assign({0xAB, 0xCD, 0xEF, 0x12});
    // The four marker bytes show where the font data ends, so the test finds the size field
    // without computing the layout. The tree made earlier still fits, because it describes the
    // fields and not the array's length.
    const dynamic_array<uint8_t> marked = WriteObjectBytes(*holder.font);
    size_t at = 0;
    for (size_t i = 0; i + 4 <= marked.size(); ++i)
        if (std::memcmp(marked.data() + i, "\xAB\xCD\xEF\x12", 4) == 0)
            at = i + 4;
    // A match at position 0 would already give 4, so 0 can only mean that the marker was not
    // found.
    ASSERT_NE(0u, at);
    // Converting NaN or a value beyond about 2.147e9 either way to int32 is undefined in C++, so
    // these need a check before the cast. 24.9 is in range and is cut to 24, not rounded to 25.
    for (float stored : {std::numeric_limits<float>::quiet_NaN(), 3e9f, -3e9f, 24.9f})
    {
        dynamic_array<uint8_t> patched = marked;
        std::memcpy(patched.data() + at, &stored, 4);
        ScopedObject<Font> read;
        ASSERT_TRUE(ReadObjectBytes(*read.object, patched, tree, Reader::Stream));
        EXPECT_EQ(stored == 24.9f ? 24 : 0, read->GetFontSize()) << stored;
    }
}

TEST(FontAsset, OldVersionsConvertLineSpacingAndGridFonts)
{
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        LegacyFontBytes v1;
        WriteLegacyFont(v1, 1, 2.5f, 0, 0, 0, {});
        ScopedObject<Font> one;
        ASSERT_TRUE(ReadLegacyFont(*one.object, v1, swapped));
        // Line spacing from version 1 gains 1 on reading, 2.5 to 3.5, while the version 3 font
        // below keeps its stored 1.0.
        EXPECT_EQ(3.5f, one->GetLineSpacing());

        // 16 x 16 cells on a 256-pixel texture, code 40 (index 8 past the
        // start offset 32) 0.5 wide.
        LegacyFontBytes v3;
        WriteLegacyFont(v3, 3, 1.0f, 32, 16, 16, {{40, 0.5f}, {41, 0.75f}});
        FontHolder grid;
        grid.texture->InitTexture(256, 256, 1);
        // Reading replaces the texture reference, so it is saved here and put back before
        // OnAfterLoad, which needs the texture's 256 pixels to size the cells.
        const PPtr<Texture> texture = grid->GetTexture();
        ASSERT_TRUE(ReadLegacyFont(*grid.font, v3, swapped));
        grid->SetTexture(texture);
        EXPECT_EQ(1.0f, grid->GetLineSpacing());
        // Between reading and OnAfterLoad the pixel scale is negative, here -16; OnAfterLoad turns
        // it into 1/16.
        EXPECT_EQ(-16.0f, grid->GetPixelScale());
        ASSERT_EQ(256u, grid->GetCharacterRects().size());
        // Cells run row by row, so 1 * 16 + 1 = 17. Rows count from the top while v grows upward:
        // the lower edge of row 1 is at 1 - 2/16 = 0.875.
        const CharacterInfo& cell = grid->GetCharacterRects()[17];  // column 1, row 1
        EXPECT_EQ(1.0f / 16, cell.uv.x);
        EXPECT_EQ(1.0f - 1.0f / 16 - 1.0f / 16, cell.uv.y);
        grid->OnAfterLoad(1);
        EXPECT_EQ(1.0f / 16, grid->GetPixelScale());
        // A cell is 256 / 16 = 16 pixels wide. Index 0 has no stored width and advances by the
        // full 16; index 8 is code 40 and advances by 16 * 0.5 = 8.
        EXPECT_EQ(16.0f, grid->GetCharacterRects()[0].vert.width);
        EXPECT_EQ(-16.0f, grid->GetCharacterRects()[0].vert.height);
        EXPECT_EQ(16.0f, grid->GetCharacterRects()[0].width);
        EXPECT_EQ(8.0f, grid->GetCharacterRects()[8].width);
        EXPECT_EQ(16.0f, grid->GetLineSpacing());
    }
}

TEST(FontAsset, GridCountsThatCannotBeCellsAddNone)
{
    struct Case
    {
        int x, y;
    };
    // Zero and negative counts give no cells, and 300 x 300 = 90000 is over the limit of 65536.
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so a limit applied to a 32-bit product
    // would let it through.
    for (const Case& c : {Case{0, 5}, Case{5, 0}, Case{-3, 4}, Case{300, 300}, Case{65536, 65536}})
    {
        LegacyFontBytes v3;
        WriteLegacyFont(v3, 3, 1.0f, 0, c.x, c.y, {});
        ScopedObject<Font> font;
        ASSERT_TRUE(ReadLegacyFont(*font.object, v3, false));
        EXPECT_TRUE(font->GetCharacterRects().empty()) << c.x << " x " << c.y;
        EXPECT_EQ(0.25f, font->GetPixelScale()) << "as read";
    }
    LegacyFontBytes largest;
    // The upper bound is inclusive: 256 x 256 = 65536 cells are still built.
    WriteLegacyFont(largest, 3, 1.0f, 0, 256, 256, {});
    ScopedObject<Font> font;
    ASSERT_TRUE(ReadLegacyFont(*font.object, largest, false));
    EXPECT_EQ(65536u, font->GetCharacterRects().size());
}

TEST(FontAsset, DynamicFontWithoutNamesLoadsAsArial)
{
    FontHolder holder;
    // The convert case field doubles as the mark of a dynamic font, so it has to be set before
    // OnAfterLoad for the names to be looked at.
    holder->SetConvertCase(Font::kDynamicFont);
    holder->SetFontSize(16);
    LogCapture log;
    holder->OnAfterLoad(0);
    EXPECT_EQ(1u, log.LogEntriesContaining("Font does not contain font names!").size());
    EXPECT_EQ(std::vector<std::string>{"Arial"}, holder->GetFontNames());
}
}
