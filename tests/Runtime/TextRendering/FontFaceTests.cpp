/*
 * Compares the faces, metrics and glyphs of dynamic fonts with what FreeType gives when called
 * directly on the same files. Reference loads a glyph on its own library, Render collects the
 * outputs of RenderGlyph, and ExpectSameGlyph compares the two. Further tests follow the search
 * for a face through the font's own cache, its fallback fonts and the system fonts, which
 * SystemFonts makes available for one scope. Styles are bits throughout: 1 is bold, 2 is italic
 * and 3 is both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Classes/Orvex/FontLookup.h"
#include "Platform/Services/FontDescriptors.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/FontFreeType.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;
using namespace TextRenderingPrivate;

namespace
{
// FreeType itself, on a library of its own: the reference for glyphs.
struct Reference
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit Reference(const char* path)
    {
        FT_Init_FreeType(&library);
        FT_New_Face(library, path, 0, &face);
    }
    // The face goes first: FT_Done_FreeType also destroys the faces still open on its library, so
    // the reverse order would release this one twice.
    ~Reference()
    {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    // The glyph as the font should give it: 8-bit gray (mono expanded to
    // 0/255), with the transform of a synthetic style when asked.
    struct Glyph
    {
        int width, rows, left, top;
        float advance;
        std::vector<uint8_t> pixels;
    };
    // xx and xy are 16.16 fixed-point numbers, where 0x10000 is 1.0. The tests pass 0x14000 for xx
    // to widen by 1.25 and 0x4000 for xy to shear by 0.25.
    Glyph Load(uint32_t code, int size, FT_Int32 flags, FT_Fixed xx = 0x10000, FT_Fixed xy = 0)
    {
        FT_Matrix m{xx, xy, 0, 0x10000};
        // The face remembers its transform, so it is set on each call; otherwise a plain glyph
        // loaded after a styled one would come out widened or sheared.
        FT_Set_Transform(face, &m, nullptr);
        // The size is in 1/64 points, and at 72 dpi a point is one pixel: 16 becomes 1024, which
        // is 16 pixels.
        FT_Set_Char_Size(face, 0, size * 64, 72, 72);
        FT_Load_Char(face, code, flags | FT_LOAD_RENDER);
        const FT_Bitmap& b = face->glyph->bitmap;
        // horiAdvance is in 1/64 pixels and is rounded to a whole pixel: 600 / 64 = 9.375 gives 9.
        // FreeType does not apply the transform to these metrics, so a widened glyph keeps its
        // plain advance.
        Glyph g{static_cast<int>(b.width), static_cast<int>(b.rows), face->glyph->bitmap_left, face->glyph->bitmap_top,
                static_cast<float>(std::floor(face->glyph->metrics.horiAdvance / 64.0 + 0.5)), {}};
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.width; ++x)
            {
                // Rows are pitch bytes apart, which may be more than the width. In a mono bitmap
                // each byte holds eight pixels with the leftmost in the high bit, so x = 10 reads
                // byte 1 shifted right by 5.
                const uint8_t* row = b.buffer + y * b.pitch;
                g.pixels.push_back(b.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255
                                                                      : row[x]);
            }
        return g;
    }
};

// The outputs start at -7 so that a test can tell one that RenderGlyph left alone from one it set
// to 0.
struct Rendered
{
    const uint8_t* pixels = nullptr;
    int width = -7, rows = -7, pitch = -7;
    Rectf vert{-7, -7, -7, -7};
    float advance = -7.0f;
};

Rendered Render(Font& font, int code, int size, int style)
{
    Rendered r;
    r.pixels = font.RenderGlyph(r.width, r.rows, r.pitch, r.vert, r.advance, code, size, style);
    return r;
}

// vert.y is the bitmap's top measured from the ascent and not from the baseline: a top of 12 under
// an ascent of 15 gives -3. The height is negative because the quad extends downward. A failed
// ASSERT here returns from this helper only, and the calling test goes on.
void ExpectSameGlyph(const Reference::Glyph& expected, const Rendered& got, float ascent)
{
    ASSERT_EQ(expected.width, got.width);
    ASSERT_EQ(expected.rows, got.rows);
    EXPECT_EQ(expected.advance, got.advance);
    EXPECT_EQ(static_cast<float>(expected.left), got.vert.x);
    EXPECT_EQ(static_cast<float>(expected.top) - ascent, got.vert.y);
    EXPECT_EQ(-static_cast<float>(expected.rows), got.vert.height);
    ASSERT_NE(nullptr, got.pixels);
    // Differing pixels are counted so that a wrong glyph reports one number and not a failure for
    // each pixel. The sizes were asserted equal above, which keeps the index into expected.pixels
    // in range.
    size_t differing = 0;
    for (int y = 0; y < got.rows; ++y)
        for (int x = 0; x < got.width; ++x)
            differing += got.pixels[y * got.pitch + x] != expected.pixels[static_cast<size_t>(y * got.width + x)];
    EXPECT_EQ(0u, differing);
}

// The shell's font lookup over a folder of copies, for the test's length.
struct SystemFonts
{
    // The shell is handed the address of this member, so the object has to outlive each font
    // lookup made through it; the destructor withdraws the pointer.
    ShellDeviceServices services{};
    explicit SystemFonts(const std::vector<std::string>& files)
    {
        const std::string folder = TestPath("system-fonts");
        std::filesystem::create_directories(folder);
        for (const std::string& file : files)
        {
            const std::string target = folder + "/" + std::filesystem::path(file).filename().string();
            // The copies outlast the object, and copy_file throws when its target already exists,
            // so files left by an earlier use are kept.
            if (!std::filesystem::exists(target))
                std::filesystem::copy_file(file, target);
        }
        orvex::text::SetFontFolders({folder});
        services.systemFontPath = &GetSystemFontPath;
        SetShellDeviceServices(&services);
    }
    ~SystemFonts()
    {
        SetShellDeviceServices(nullptr);
        // The folder list is global state, so it is set back to the system's folder for the tests
        // that follow.
        orvex::text::SetFontFolders({"/usr/share/fonts"});
    }
    // Builds the path in the same way as the constructor, so that it equals the path under which
    // the copy can be registered.
    static std::string Copy(const char* path)
    {
        return TestPath("system-fonts") + "/" + std::filesystem::path(path).filename().string();
    }
};

TEST(FontFaces, EmbeddedFacesGiveTheFamilyARegularEntryAndTheMetrics)
{
    ASSERT_NE(nullptr, GetFreeTypeLibrary());
    FontHolder regular;
    MakeDynamicFont(regular, kDejaVuSansPath, 16);
    // No stored names: "Arial" first, then the family goes in front.
    EXPECT_EQ(std::vector<std::string>({"DejaVu Sans", "Arial"}), regular->GetFontNames());
    EXPECT_NE(nullptr, regular->GetFaceCache().Find(FaceKey{"DejaVu Sans", 0}));
    Reference ref(kDejaVuSansPath);
    FT_Set_Pixel_Sizes(ref.face, 16, 0);
    const float ppem = ref.face->size->metrics.y_ppem;
    // The expected value is scaled from font units without rounding: an ascender of 1900 in an em
    // of 2048 gives 14.84 at 16 pixels. FreeType's own scaled ascender is rounded to whole pixels
    // and would not match.
    EXPECT_FLOAT_EQ(ref.face->ascender * ppem / ref.face->units_per_EM, regular->GetAscent());
    EXPECT_FLOAT_EQ(ref.face->height * ppem / ref.face->units_per_EM, regular->GetLineSpacing());

    FontHolder bold;
    // With false the fixture leaves loading to the test, so the names can be replaced before
    // OnAfterLoad puts the family in front of them.
    MakeDynamicFont(bold, kDejaVuSansBoldPath, 16, false);
    bold->GetFontNames() = {"Mine"};
    bold->OnAfterLoad(0);
    EXPECT_EQ(std::vector<std::string>({"DejaVu Sans", "Mine"}), bold->GetFontNames());
    // A bold file is entered twice, under its own style 1 and under style 0, so a request for the
    // plain family still finds a face.
    EXPECT_EQ(2u, bold->GetFaceCache().Size());
    EXPECT_NE(nullptr, bold->GetFaceCache().Find(FaceKey{"DejaVu Sans", 1}));
    EXPECT_NE(nullptr, bold->GetFaceCache().Find(FaceKey{"DejaVu Sans", 0}));

    FontHolder broken;
    MakeDynamicFont(broken, kDejaVuSansPath, 16, false);
    // Cut to 100 bytes, the data is no longer a font that FreeType opens; the load logs this and
    // leaves the cache empty.
    broken->GetFontData().resize(100);
    LogCapture log;
    broken->OnAfterLoad(0);
    EXPECT_EQ(1u, log.LogEntriesContaining("Failed to load font from memory").size());
    EXPECT_TRUE(broken->GetFaceCache().Empty());
}

TEST(FontFaces, GlyphsEqualFreeTypesOwnForEachRenderingMode)
{
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16);
    Reference ref(kDejaVuSansPath);
    struct Mode
    {
        int mode;
        FT_Int32 flags;
    };
    // Each rendering mode is paired with the FreeType load flags that must give the same pixels.
    // Modes 0 and 3 share theirs.
    for (const Mode& m : {Mode{0, FT_LOAD_NO_HINTING}, Mode{1, FT_LOAD_DEFAULT}, Mode{2, FT_LOAD_TARGET_MONO},
                          Mode{3, FT_LOAD_NO_HINTING}})
    {
        holder->SetFontRenderingMode(m.mode);
        // The codes are a, g, W, 1 and e with an acute accent, which covers a descender, a wide
        // glyph, a digit and a code outside ASCII.
        for (uint32_t code : {0x61u, 0x67u, 0x57u, 0x31u, 0x00E9u})
            for (int size : {11, 16, 33})
            {
                SCOPED_TRACE(testing::Message() << "mode " << m.mode << " code " << code << " size " << size);
                ExpectSameGlyph(ref.Load(code, size, m.flags), Render(*holder.font, code, size, 0),
                                holder->GetAscent());
            }
    }
    // Monochrome glyphs arrive as 0 or 255 only.
    holder->SetFontRenderingMode(2);
    const Rendered mono = Render(*holder.font, 'W', 20, 0);
    ASSERT_NE(nullptr, mono.pixels);
    for (int y = 0; y < mono.rows; ++y)
        for (int x = 0; x < mono.width; ++x)
            ASSERT_TRUE(mono.pixels[y * mono.pitch + x] == 0 || mono.pixels[y * mono.pitch + x] == 255) << x << "," << y;

    LogCapture log;
    holder->SetFontRenderingMode(9);
    // An unknown mode logs one error and still draws, with the same flags as mode 0.
    ExpectSameGlyph(ref.Load('a', 16, FT_LOAD_NO_HINTING), Render(*holder.font, 'a', 16, 0), holder->GetAscent());
    EXPECT_EQ(1u, log.LogEntriesContaining("Unknown font rendering mode.").size());
}

TEST(FontFaces, SyntheticStylesWidenAndShearOnlyFacesThatLackThem)
{
    Reference regularRef(kDejaVuSansPath);
    FontHolder regular;
    MakeDynamicFont(regular, kDejaVuSansPath, 16);
    // Style 1 widens to 1.25 (0x14000), style 2 shears by 0.25 (0x4000) and style 3 does both.
    ExpectSameGlyph(regularRef.Load('m', 16, FT_LOAD_NO_HINTING, 0x14000), Render(*regular.font, 'm', 16, 1),
                    regular->GetAscent());
    ExpectSameGlyph(regularRef.Load('m', 16, FT_LOAD_NO_HINTING, 0x10000, 0x4000), Render(*regular.font, 'm', 16, 2),
                    regular->GetAscent());
    ExpectSameGlyph(regularRef.Load('m', 16, FT_LOAD_NO_HINTING, 0x14000, 0x4000), Render(*regular.font, 'm', 16, 3),
                    regular->GetAscent());

    // A face bold by itself is not widened again; an oblique one not sheared.
    Reference boldRef(kDejaVuSansBoldPath);
    FontHolder bold;
    MakeDynamicFont(bold, kDejaVuSansBoldPath, 16);
    // The reference is loaded without a transform, so a second widening of the bold face would
    // show up as a different bitmap.
    ExpectSameGlyph(boldRef.Load('m', 16, FT_LOAD_NO_HINTING), Render(*bold.font, 'm', 16, 1), bold->GetAscent());
    Reference obliqueRef(kDejaVuSansObliquePath);
    FontHolder oblique;
    MakeDynamicFont(oblique, kDejaVuSansObliquePath, 16);
    // Style 3 asks for bold and italic, but this face already slants, so only the widening is
    // expected.
    ExpectSameGlyph(obliqueRef.Load('m', 16, FT_LOAD_NO_HINTING, 0x14000), Render(*oblique.font, 'm', 16, 3),
                    oblique->GetAscent());
}

TEST(FontFaces, SpacesAndFacelessCharacters)
{
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16);
    Reference ref(kDejaVuSansPath);
    // A space has a null bitmap but still gets its advance. That sets it apart from a character no
    // face can draw, where the advance stays at -7, so a caller cannot judge by the null pointer
    // alone.
    const Rendered space = Render(*holder.font, ' ', 16, 0);
    EXPECT_EQ(nullptr, space.pixels);
    EXPECT_EQ(0, space.width * space.rows);
    EXPECT_EQ(ref.Load(' ', 16, FT_LOAD_NO_HINTING).advance, space.advance);
    EXPECT_GT(space.advance, 0.0f);

    // No name, fallback font, system font or built-in font draws it: null,
    // and the outputs stay as they were.
    for (uint32_t code : {0xE000u /* private use: DejaVu has none */})
    {
        const Rendered none = Render(*holder.font, static_cast<int>(code), 16, 0);
        EXPECT_EQ(nullptr, none.pixels);
        EXPECT_EQ(-7, none.width);
        EXPECT_EQ(-7.0f, none.advance);
        EXPECT_EQ(-7.0f, none.vert.x);
    }
    // This font has neither embedded data nor a family that can be found, so it ends up without a
    // face and Render leaves the width untouched.
    FontHolder faceless;
    faceless->SetConvertCase(Font::kDynamicFont);
    faceless->GetFontNames() = {"No Such Family"};
    faceless->OnAfterLoad(0);
    EXPECT_EQ(-7, Render(*faceless.font, 'a', 16, 0).width);

    // Sizes no texture could hold are not rasterised.
    for (int size : {-1, 4097, 1 << 30})
        EXPECT_EQ(-7, Render(*holder.font, 'a', size, 0).width) << size;
}

TEST(FontFaces, NamesWithStyleWordsFallbackFontsAndTheLookupOrder)
{
    // " Bold" and " Italic" come off the name and become style bits.
    FontHolder boldOblique;
    MakeDynamicFont(boldOblique, "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf", 16);
    ASSERT_NE(nullptr, boldOblique->GetFaceCache().Find(FaceKey{"DejaVu Sans", 3}));
    const FallbackFontList none;
    // The requested style is 0; the words in the name add 1 for bold and 2 for italic, which makes
    // key style 3. The empty fallback list means that the face can only come from the cache passed
    // in.
    FT_Face face = SelectFaceForCharacter(boldOblique->GetFaceCache(), {"DejaVu Sans Bold Italic"}, none, 0, 'a');
    EXPECT_EQ(boldOblique->GetFaceCache().Find(FaceKey{"DejaVu Sans", 3}), face);

    // A font without faces finds them in its fallback font's cache.
    FontHolder user;
    // This font has no data of its own, so the face found below can only be the fallback's, and
    // comparing pointers shows that it is the same face.
    user->SetConvertCase(Font::kDynamicFont);
    user->SetFontSize(16);
    user->GetFontNames() = {"DejaVu Sans"};
    user->GetFallbackFonts().push_back(PPtr<Font>(boldOblique.font->GetInstanceID()));
    user->OnAfterLoad(0);
    EXPECT_EQ(boldOblique->GetFaceCache().Find(FaceKey{"DejaVu Sans", 0}),
              FindCachedFace(user->GetFaceCache(), FaceKey{"DejaVu Sans", 0}, user->GetFallbackFonts()));
    EXPECT_NE(nullptr, Render(*user.font, 'a', 16, 0).pixels);
    EXPECT_TRUE(user->GetFaceCache().Empty()) << "a fallback's faces are not copied";
    // A style the family's cache lacks falls back to its regular face.
    EXPECT_EQ(boldOblique->GetFaceCache().Find(FaceKey{"DejaVu Sans", 0}),
              FindFaceWithGlyph(user->GetFaceCache(), FaceKey{"DejaVu Sans", 2}, user->GetFallbackFonts(), 'a'));
}

TEST(FontFaces, SystemFontsComeThroughTheShellAndKeepTheCanonicalStyle)
{
    // Without embedded data or a fallback, the shell's lookup is the source left for this font's
    // face.
    FontHolder lonely;
    lonely->SetConvertCase(Font::kDynamicFont);
    lonely->SetFontSize(16);
    lonely->GetFontNames() = {"DejaVu Sans"};
    {
        // The object must exist before OnAfterLoad and Render search for a face, and the closing
        // brace takes the service away again for the checks at the end of the test.
        SystemFonts fonts({kDejaVuSansPath, "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf"});
        lonely->OnAfterLoad(0);
        Reference ref(kDejaVuSansPath);
        ExpectSameGlyph(ref.Load('k', 16, FT_LOAD_NO_HINTING), Render(*lonely.font, 'k', 16, 0), lonely->GetAscent());
        EXPECT_GT(lonely->GetAscent(), 0.0f);

        // "ExtraLight" and "Book" faces both say style 0: the canonical name
        // wins whichever came first; a later non-canonical face never replaces it.
        const std::string light = SystemFonts::Copy("/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf");
        const std::string book = SystemFonts::Copy(kDejaVuSansPath);
        // Both files claim the same key, so the order light, book, light tries a replacement by
        // each of them.
        RegisterFontFile(light);
        RegisterFontFile(book);
        std::string path;
        int index = -1;
        ASSERT_TRUE(FindSystemFontEntry(FaceKey{"DejaVu Sans", 0}, path, index));
        Reference bookRef(book.c_str());
        // The style name is read from the installed file, since it may be "Book" or "Regular". The
        // exact path is compared only for the canonical "Regular"; the check against the light
        // file holds either way.
        const bool bookIsCanonical = std::string(bookRef.face->style_name) == "Regular";
        RegisterFontFile(light);
        ASSERT_TRUE(FindSystemFontEntry(FaceKey{"DejaVu Sans", 0}, path, index));
        if (bookIsCanonical)
        {
            EXPECT_EQ(book, path);
        }
        EXPECT_NE(light, path) << "a face without the canonical name never replaces an entry";
    }
    // Without the shell's service no system font is found.
    FontHolder unknown;
    unknown->SetConvertCase(Font::kDynamicFont);
    unknown->GetFontNames() = {"Family Nobody Installed"};
    unknown->OnAfterLoad(0);
    EXPECT_EQ(nullptr, FindCachedFace(unknown->GetFaceCache(), FaceKey{"Family Nobody Installed", 0}, {}));
    // With the service withdrawn the result is an empty path, even for a family that was found a
    // moment ago.
    EXPECT_EQ("", GetSystemFontPathFromShell("DejaVu Sans"));
}

TEST(FontFaces, FaceKeysOrderByNameBytesThenStyle)
{
    struct Case
    {
        FaceKey a, b;
        bool less;
    };
    // The name decides first and a prefix sorts before the longer name, so "Ab" with style 3 comes
    // before "Abc" with style 0. Style counts only between equal names. Equal keys are not less
    // than each other, which an ordered lookup relies on.
    const Case cases[] = {{{"Ab", 3}, {"Abc", 0}, true},  {{"Abc", 0}, {"Ab", 3}, false},
                          {{"Ab", 0}, {"Ab", 1}, true},   {{"Ab", 1}, {"Ab", 1}, false},
                          {{"B", 0}, {"Ab", 0}, false},   {{"", 2}, {"a", 0}, true}};
    for (const Case& c : cases)
        EXPECT_EQ(c.less, c.a < c.b) << c.a.name << "/" << c.a.style << " < " << c.b.name << "/" << c.b.style;
}
}

namespace
{
TEST(FontFaces, AFontWithoutANameTableLoadsUnderTheStandInName)
{
    FontHolder holder;
    holder->SetConvertCase(Font::kDynamicFont);
    holder->SetFontSize(10);
    const std::vector<uint8_t> tiny = MakeTinyTrueType();
    holder->GetFontData().assign(tiny.begin(), tiny.end());
    holder->OnAfterLoad(0);
    ASSERT_FALSE(holder->GetFontNames().empty());
    // The text is compared exactly, including its spelling, so it has to change together with the
    // string in the font code.
    EXPECT_EQ("Unreadeable font name.", holder->GetFontNames().front());
    EXPECT_EQ(8.0f, holder->GetAscent()) << "800 of 1000 units at 10 pixels";
    const Rendered block = Render(*holder.font, 'A', 10, 0);
    ASSERT_NE(nullptr, block.pixels);
    // At 10 pixels for 1000 units, a pixel is 100 units: 4 by 6 pixels are 400 by 600 units, and
    // the advance of 6 is 600. The top at 6 minus the ascent of 8 puts vert.y at -2.
    EXPECT_EQ(4, block.width);
    EXPECT_EQ(6, block.rows);
    EXPECT_EQ(6.0f, block.advance);
    EXPECT_EQ(1.0f, block.vert.x);
    EXPECT_EQ(6.0f - 8.0f, block.vert.y);
}
}
