/*
 * Drives a dynamic font through a recording graphics device and checks the glyph rectangles, uvs,
 * pixels and uploads that come out. Most tests make a font, ask for characters with Ensure, then
 * read back GetCharacterRects, GetCornerPoints or the device's upload lists. Expected values come
 * from RenderGlyph, from a packing walk written out in the test, or from a second font filled one
 * glyph at a time. The graphics caps are global state, so the fixture sets them before a test and
 * puts them back after it. A cap that a test changes must be changed before its font is made.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/TextRendering/Font.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/Runtime/TextRendering/TextTestScope.h"
#include "tests/support/RecordingGfxDevice.h"

using namespace orvex::test;
using namespace TextRenderingPrivate;

namespace
{
// Matched against the log by its text, so a change to the wording the font logs has to be made
// here too.
constexpr const char* kTooLarge =
    "Failed to generate dynamic font texture, because all the needed characters do not fit onto a single texture. "
    "Try using less text or a smaller font size.";

// The recording device with a largest texture side, and either upload path.
class DynamicFontTexture : public testing::Test
{
protected:
    // The caps are copied before they are changed, since TearDown writes the whole copy back. The
    // scope member already exists by now, because gtest constructs the fixture before it calls
    // SetUp.
    void SetUp() override
    {
        m_Caps = GetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
        GetGraphicsCaps().updatesTexturesThroughCPUCopy = false;
    }
    void TearDown() override
    {
        GetGraphicsCaps() = m_Caps;
    }
    // Separates characters in use now from those of earlier frames, which a rebuild may drop.
    // Requests made without a call to this between them count as one frame.
    static void NextFrame()
    {
        if (TimeManager* time = GetTimeManagerPtr())
            time->Update();
    }
    // Widens char by char, so the text has to stay within ASCII: where char is signed, a byte
    // above 0x7f would turn into a code near 0xffff.
    static std::vector<uint16_t> Codes(const std::string& text) { return {text.begin(), text.end()}; }
    // A size of 0 asks for the font's own size, so for a font of size 16 the sizes 0 and 16 name
    // the same characters.
    static bool Ensure(Font& font, const std::vector<uint16_t>& codes, int size = 0, int style = 0)
    {
        return font.EnsureCharacters(codes.data(), static_cast<int>(codes.size()), size, style);
    }
    // Distinct printable codes from first on.
    static std::vector<uint16_t> Run(uint16_t first, int count)
    {
        // Run(32, 95) gives 32 to 126, the printable ASCII codes.
        std::vector<uint16_t> codes;
        for (int i = 0; i < count; ++i)
            codes.push_back(static_cast<uint16_t>(first + i));
        return codes;
    }

    // Must stay declared before device, which is a reference into it and is bound when the fixture
    // is constructed.
    TextTestScope scope;
    RecordingGfxDevice& device = scope.device;

private:
    GraphicsCaps m_Caps;
};

TEST_F(DynamicFontTexture, LoadingMakesTheTextureAndItsCellSide)
{
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16);
    EXPECT_EQ(256, holder.texture->GetDataWidth());
    EXPECT_EQ(256, holder.texture->GetDataHeight());
    EXPECT_EQ(1, holder.texture->GetTextureFormat());
    // A 256 x 256 texture thus holds four packing cells, two across and two down.
    EXPECT_EQ(128u, holder->GetPackingCellSide());
    EXPECT_TRUE(holder.texture->IsUnreloadable());
    ASSERT_FALSE(device.subUploads2D.empty());
    // The last upload made by loading is the clear: one zero byte for each pixel, over the whole
    // texture. Later glyph uploads leave out their padding, so its pixels depend on this.
    const auto& clear = device.subUploads2D.back();
    EXPECT_EQ(256, clear.width);
    EXPECT_EQ(256, clear.height);
    EXPECT_EQ(std::vector<uint8_t>(256 * 256, 0), clear.bytes);
    EXPECT_TRUE(holder->GetCharacterRects().empty());

    // A static font has nothing to make.
    FontHolder fixed;
    MakeStaticFont(fixed);
    // Both calls report success although no texture is built, so callers need not tell static
    // fonts from dynamic ones.
    EXPECT_TRUE(fixed->ResetDynamicTexture());
    EXPECT_TRUE(Ensure(*fixed.font, Codes("AB")));
}

TEST_F(DynamicFontTexture, GlyphsArePackedPaddedRotatedAndUploaded)
{
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16, false);
    // Padding and spacing are set before OnAfterLoad is called by hand, so that the texture is
    // made with them in place.
    holder->SetCharacterPadding(1);
    holder->SetCharacterSpacing(1);
    holder->OnAfterLoad(0);
    Font& font = *holder.font;
    // Drops the clear made by loading, so that index 0 below is the upload of the glyph.
    device.subUploads2D.clear();

    int W = 0, R = 0, pitch = 0;
    Rectf vert;
    float advance = 0;
    // Measures the glyph directly; W, R, vert and advance are what the packed record is compared
    // with. The next check matters because a glyph wider than tall would be stored turned and swap
    // the sizes below.
    ASSERT_NE(nullptr, font.RenderGlyph(W, R, pitch, vert, advance, 'H', 16, 0));
    ASSERT_LE(W, R) << "an upright glyph";
    ASSERT_TRUE(Ensure(font, Codes("H\x01\x1f")));
    ASSERT_EQ(1u, font.GetCharacterRects().size()) << "control characters never enter";
    const CharacterInfo& h = font.GetCharacterRects()[0];
    EXPECT_FALSE(h.flipped);
    // The first glyph of the cell at its origin; its packing rectangle is the
    // glyph, the spacing and a padding on each side, its uv the glyph and padding.
    const int w = W + 1 + 2, hh = R + 1 + 2;
    // The corner at the origin is used up and leaves one to the right and one below. With W = 10
    // and R = 12 the packing rectangle is 13 x 15, so the corners are (13, 0) and (0, 15).
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{w, 0}, {0, hh}}), font.GetCornerPoints());
    EXPECT_FLOAT_EQ((W + 2) / 256.0f, h.uv.width);
    // The uv starts at the far edge and runs back, hence the negative height. With R = 12, y is
    // 14/256 and the height is -14/256, which ends at 0.
    EXPECT_FLOAT_EQ(-(R + 2) / 256.0f, h.uv.height);
    EXPECT_FLOAT_EQ(0.0f, h.uv.x);
    EXPECT_FLOAT_EQ((R + 2) / 256.0f, h.uv.y);
    // Padding moves the quad out by one pixel on each side to match the larger uv, while the
    // advance below stays that of the bare glyph.
    EXPECT_EQ(vert.x - 1, h.vert.x);
    EXPECT_EQ(vert.width + 2, h.vert.width);
    EXPECT_EQ(vert.height - 2, h.vert.height);
    EXPECT_EQ(advance, h.width);
    ASSERT_EQ(1u, device.subUploads2D.size());
    // The upload begins one padding in from the cell's origin and covers the bare glyph only.
    EXPECT_EQ(1, device.subUploads2D[0].x);
    EXPECT_EQ(1, device.subUploads2D[0].y);
    EXPECT_EQ(W, device.subUploads2D[0].width);
    EXPECT_EQ(1, device.subUploads2D[0].format);

    // A glyph wider than tall is stored turned: rows become columns.
    const uint8_t* dash = font.RenderGlyph(W, R, pitch, vert, advance, 0x2014, 16, 0);
    ASSERT_NE(nullptr, dash);
    ASSERT_GT(W, R);
    // Copied before Ensure renders again, so the comparison does not depend on the returned
    // pointer staying valid.
    std::vector<uint8_t> source(dash, dash + static_cast<size_t>(R) * pitch);
    ASSERT_TRUE(Ensure(font, {0x2014}));
    const CharacterInfo& turned = font.GetCharacterRects().back();
    EXPECT_TRUE(turned.flipped);
    const auto& upload = device.subUploads2D.back();
    ASSERT_EQ(R, upload.width);
    ASSERT_EQ(W, upload.height);
    // Source column i of row j lands in row W - 1 - i, column R - 1 - j. With W = 3 and R = 2, the
    // first source pixel goes to index 5, the last byte, and pixel (2, 1) goes to index 0.
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < R; ++j)
            ASSERT_EQ(source[static_cast<size_t>(j) * pitch + i], upload.bytes[static_cast<size_t>(W - i) * R - 1 - j]);
    EXPECT_FLOAT_EQ((R + 2) / 256.0f, turned.uv.width);

    // Present characters are only touched; sizes and styles are apart.
    const size_t uploads = device.subUploads2D.size();
    ASSERT_TRUE(Ensure(font, Codes("HH")));
    EXPECT_EQ(uploads, device.subUploads2D.size());
    ASSERT_TRUE(Ensure(font, Codes("H"), 20, 1));
    // The three records are the 'H' of size 16, the dash, and the 'H' of size 20 with style 1.
    EXPECT_EQ(3u, font.GetCharacterRects().size());
    EXPECT_EQ(20, font.GetCharacterRects().back().size);
    EXPECT_EQ(1, font.GetCharacterRects().back().style);
    EXPECT_TRUE(font.TouchCharacter('H', 20, 1));
    EXPECT_FALSE(font.TouchCharacter('H', 20, 0));
}

TEST_F(DynamicFontTexture, FullTexturesGrowTallerThenWider)
{
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16);
    Font& font = *holder.font;
    // All in one frame: what is in use and what is new always outnumber 80 %
    // of the texture's characters, so every full texture grows.
    std::vector<std::pair<uint32_t, uint32_t>> sizes{{256u, 256u}};
    std::vector<uint16_t> all;
    // Steps by the run length, so no code is asked for twice. The upper bound ends the loop if the
    // texture should stop growing.
    for (uint16_t first = 'A'; sizes.size() < 3 && first < 0x2000; first += 8)
    {
        const std::vector<uint16_t> run = Run(first, 8);
        ASSERT_TRUE(Ensure(font, run, 64));
        all.insert(all.end(), run.begin(), run.end());
        if (sizes.back() != std::make_pair(font.GetTextureWidth(), font.GetTextureHeight()))
            sizes.emplace_back(font.GetTextureWidth(), font.GetTextureHeight());
    }
    // The height doubles first, then the width catches up, so the texture is either square or
    // twice as tall as wide.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{256u, 256u}, {256u, 512u}, {512u, 512u}}), sizes);
    EXPECT_EQ(512, holder.texture->GetDataWidth());
    EXPECT_EQ(256u, font.GetPackingCellSide()) << "P(4 x 64)";
    for (uint16_t code : all)
        EXPECT_TRUE(font.TouchCharacter(code, 64, 0) || font.GetCharacterAdvance(code, 64, 0) == 0.0f) << code;
}

TEST_F(DynamicFontTexture, PackedGlyphsNeverOverlapAndStayInsideTheTexture)
{
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16, false);
    holder->SetCharacterPadding(2);
    // Without spacing, neighbouring uv boxes may touch, which makes this the tightest packing the
    // overlap check can meet.
    holder->SetCharacterSpacing(0);
    holder->OnAfterLoad(0);
    Font& font = *holder.font;
    std::vector<uint16_t> codes = Run(32, 95);
    const std::vector<uint16_t> more = Run(0xC0, 64);
    codes.insert(codes.end(), more.begin(), more.end());
    ASSERT_TRUE(Ensure(font, codes, 0));
    ASSERT_TRUE(Ensure(font, Run('A', 26), 30));
    struct Box
    {
        int x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    const float tw = static_cast<float>(font.GetTextureWidth()), th = static_cast<float>(font.GetTextureHeight());
    for (const CharacterInfo& c : font.GetCharacterRects())
    {
        // Rounding undoes the division by the texture size, giving back whole pixels. As the uv
        // height is negative, uv.y is the lower edge y1, and y0 is found by adding the height.
        const int x0 = static_cast<int>(std::lround(c.uv.x * tw));
        const int y1 = static_cast<int>(std::lround(c.uv.y * th));
        const Box box{x0, y1 + static_cast<int>(std::lround(c.uv.height * th)), x0 + static_cast<int>(std::lround(c.uv.width * tw)), y1};
        ASSERT_GE(box.x0, 0);
        ASSERT_GE(box.y0, 0);
        ASSERT_LE(box.x1, static_cast<int>(tw));
        ASSERT_LE(box.y1, static_cast<int>(th));
        // The boxes are half-open: one ending at x = 14 and another starting at 14 share an edge
        // but do not overlap.
        for (const Box& other : boxes)
            ASSERT_FALSE(box.x0 < other.x1 && other.x0 < box.x1 && box.y0 < other.y1 && other.y0 < box.y1)
                << "glyph " << c.index << " overlaps another";
        if (box.x1 > box.x0 && box.y1 > box.y0)
            boxes.push_back(box);
    }
    // The two requests name 185 characters. This bound keeps the test from passing on a nearly
    // empty list, as boxes without area are not counted.
    EXPECT_GT(boxes.size(), 150u);
}

// The packing as plainly written: corners in order of x + y then x, each
// candidate tested against every placed rectangle, the slides made one
// pixel at a time. The font's own search must place every glyph there.
TEST_F(DynamicFontTexture, GlyphsLandWhereAPlainCornerWalkPutsThem)
{
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16, false);
    holder->SetCharacterPadding(2);
    holder->SetCharacterSpacing(1);
    holder->OnAfterLoad(0);
    Font& font = *holder.font;
    std::vector<uint16_t> codes = Run(33, 94);
    const std::vector<uint16_t> more = Run(0xC0, 40);
    codes.insert(codes.end(), more.begin(), more.end());

    struct Box
    {
        int x, y, w, h;
    };
    // Corners on the same diagonal are ordered by x, so (0, 3) comes before (3, 0). Two points
    // compare equal only if they are the same point, so the set drops nothing but true duplicates.
    const auto order = [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
        return a.first + a.second != b.first + b.second ? a.first + a.second < b.first + b.second : a.first < b.first;
    };
    const int side = static_cast<int>(font.GetPackingCellSide());
    std::set<std::pair<int, int>, decltype(order)> corners(order);
    std::vector<Box> placed;
    // Tests against the cell's bounds and then against what is placed in this cell. Rejecting
    // negative positions is also what ends the slides below.
    const auto isFree = [&](int x, int y, int w, int h) {
        if (x < 0 || y < 0 || x + w > side || y + h > side)
            return false;
        for (const Box& r : placed)
            if (x < r.x + r.w && y < r.y + r.h && r.x < x + w && r.y < y + h)
                return false;
        return true;
    };
    corners.insert({0, 0});
    // Carries over from glyph to glyph: a search starts after the corner used last, not at the
    // first corner, and this decides which free corner wins.
    auto cursor = corners.begin();
    int cell = 0;
    std::vector<std::pair<int, int>> expected;
    for (uint16_t code : codes)
    {
        int W = 0, R = 0, pitch = 0;
        Rectf vert;
        float advance = 0;
        font.RenderGlyph(W, R, pitch, vert, advance, code, 16, 0);
        // Follows the font's rule of storing wide glyphs turned; a square one stays upright.
        if (W > R)
            std::swap(W, R);
        // Spacing of 1 plus padding of 2 on both sides: a 9 x 12 glyph takes 14 x 17.
        const int w = W + 1 + 4, h = R + 1 + 4;
        auto taken = corners.end();
        for (;;)
        {
            // Searches from the cursor to the end, then wraps round to the corners before it. Both
            // loops stop at the first fit.
            for (auto it = cursor; it != corners.end() && taken == corners.end(); ++it)
                if (isFree(it->first, it->second, w, h))
                    taken = it;
            for (auto it = corners.begin(); it != cursor && taken == corners.end(); ++it)
                if (isFree(it->first, it->second, w, h))
                    taken = it;
            if (taken != corners.end())
                break;
            // No corner of this cell fits, so the walk moves on and does not come back to it, even
            // if a smaller glyph would still fit there. Clearing the corners invalidates the
            // cursor, so it is set anew.
            ++cell;
            ASSERT_LT(cell, 4) << "the walk needs no larger texture";
            corners.clear();
            placed.clear();
            cursor = corners.insert({0, 0}).first;
        }
        int x = taken->first, y = taken->second;
        // Slides left as far as possible and only then up. The other order could end at a
        // different place.
        while (isFree(x - 1, y, w, h))
            --x;
        while (isFree(x, y - 1, w, h))
            --y;
        placed.push_back({x, y, w, h});
        // The cursor moves on before the erase, which invalidates only the erased iterator.
        // Corners inserted afterwards do not move it, so those that sort before it are reached
        // after the wrap.
        cursor = std::next(taken);
        corners.erase(taken);
        // The new corners start from the place after sliding, not from the corner that was taken.
        // For a 14 x 17 rectangle at (0, 0) they are (14, 0) and (0, 17).
        corners.insert({x + w, y});
        corners.insert({x, y + h});
        // Cells run left to right, then down. With a side of 128, cells 0 to 3 start at (0, 0),
        // (128, 0), (0, 128) and (128, 128).
        const int origin = cell * side;
        expected.emplace_back(x + origin % 256, y + (origin / 256) * side);
    }

    ASSERT_TRUE(Ensure(font, codes, 16));
    // A texture that had grown would lay out its cells differently, and the expected places would
    // no longer apply.
    ASSERT_EQ(256u, font.GetTextureWidth());
    ASSERT_EQ(256u, font.GetTextureHeight());
    EXPECT_GT(cell, 0) << "the walk spans cells";
    const auto& rects = font.GetCharacterRects();
    ASSERT_EQ(codes.size(), rects.size());
    for (size_t i = 0; i < rects.size(); ++i)
    {
        // The codes are distinct, so record i belongs to codes[i]. Adding the negative uv height
        // to uv.y gives the top edge, which is what the walk recorded.
        const int X = static_cast<int>(std::lround(rects[i].uv.x * 256.0f));
        const int Y = static_cast<int>(std::lround((rects[i].uv.y + rects[i].uv.height) * 256.0f));
        EXPECT_EQ(expected[i], std::make_pair(X, Y)) << "code " << codes[i];
    }
}

// A request is rendered in batches and packed after each: every character
// lands, uploads and is recorded as when each is placed in turn (repeats,
// control characters, characters no face draws, which are placed again at
// each repeat, sizes and styles outside the batch, a batch ended by its
// pixels, glyphs too large for a batch).
TEST_F(DynamicFontTexture, BatchedRequestsPlaceAsOneCharacterAtATime)
{
    struct Request
    {
        std::vector<uint16_t> codes;
        int size, style;
    };
    // The space after \x1f ends the hex escape; a hex digit in its place would become part of it.
    std::vector<uint16_t> mixed = Codes("Hello, World! \x01\x1f ~_-=mw");
    mixed.insert(mixed.end(), {0x80, 0x9f, 0x80, 0xe9, 0xff, 0x100, 0x20ac, 0xe000, 0xe9, 'H'});
    std::vector<uint16_t> latin = Run(32, 95), high = Run(0xa0, 96);
    latin.insert(latin.end(), high.begin(), high.end());
    const struct
    {
        int fontSize;
        uint32_t side;
        // The requests of a case go to the same pair of fonts in turn, so the second use of mixed
        // finds its drawn characters already there. The sides are large enough that no rebuild
        // gets in the way.
        std::vector<Request> requests;
    } kCases[] = {
        {16, 512, {{mixed, 0, 0}, {Codes("Hello"), 20, 0}, {Codes("Hello"), 0, 1}, {mixed, 0, 0}, {latin, 0, 0}}},
        {64, 2048, {{latin, 0, 0}}},
        {300, 2048, {{Codes("W.M,Q@ i"), 0, 0}}},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.fontSize);
        FontHolder batched, single;
        for (FontHolder* holder : {&batched, &single})
        {
            MakeDynamicFont(*holder, kDejaVuSansPath, c.fontSize, false);
            (*holder)->SetCharacterPadding(1);
            (*holder)->SetCharacterSpacing(1);
            (*holder)->SetTextureSize(c.side, c.side);
            (*holder)->OnAfterLoad(0);
        }
        for (const Request& request : c.requests)
        {
            device.subUploads2D.clear();
            ASSERT_TRUE(Ensure(*batched.font, request.codes, request.size, request.style));
            // Both fonts upload to the same device, so the list has to be copied before it is
            // cleared for the second font.
            const auto batchedUploads = device.subUploads2D;
            device.subUploads2D.clear();
            const int size = request.size == 0 ? c.fontSize : request.size;
            // Does by hand what Ensure does for a request: skips control characters, touches what
            // is present and places the rest. The size is resolved above because these calls are
            // given the actual size, not 0.
            for (uint16_t code : request.codes)
                if (code >= 32 && !single->TouchCharacter(code, size, request.style))
                {
                    ASSERT_TRUE(single->PlaceGlyph(code, size, request.style));
                }

            ASSERT_EQ(c.side, batched->GetTextureWidth()) << "no rebuild";
            // Equal corners mean that the state left for the next request agrees as well, not just
            // the glyphs placed so far.
            EXPECT_EQ(single->GetCornerPoints(), batched->GetCornerPoints());
            const auto& expected = single->GetCharacterRects();
            const auto& got = batched->GetCharacterRects();
            ASSERT_EQ(expected.size(), got.size());
            for (size_t i = 0; i < got.size(); ++i)
            {
                SCOPED_TRACE(i);
                EXPECT_EQ(expected[i].index, got[i].index);
                EXPECT_EQ(expected[i].uv, got[i].uv);
                EXPECT_EQ(expected[i].vert, got[i].vert);
                EXPECT_EQ(expected[i].width, got[i].width);
                EXPECT_EQ(expected[i].size, got[i].size);
                EXPECT_EQ(expected[i].style, got[i].style);
                EXPECT_EQ(expected[i].flipped, got[i].flipped);
            }
            ASSERT_EQ(device.subUploads2D.size(), batchedUploads.size());
            for (size_t i = 0; i < batchedUploads.size(); ++i)
            {
                const auto &a = batchedUploads[i], &b = device.subUploads2D[i];
                EXPECT_EQ(std::make_tuple(b.x, b.y, b.width, b.height), std::make_tuple(a.x, a.y, a.width, a.height));
                EXPECT_EQ(b.bytes, a.bytes) << "upload " << i;
            }
        }
    }
}

TEST_F(DynamicFontTexture, AFullTextureIsFirstRebuiltAtItsSizeWithWhatIsInUse)
{
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16);
    Font& font = *holder.font;
    // Fill it over frames: characters of earlier frames drop out at a rebuild.
    uint16_t next = 'A';
    // Each round is a new frame with four new codes, so little is in use when the texture fills
    // up. If the height stays at 256, the loop ends after 80 rounds, or 320 characters.
    while (font.GetTextureHeight() == 256u && next < 0x180)
    {
        NextFrame();
        ASSERT_TRUE(Ensure(font, Run(next, 4), 40));
        next += 4;
    }
    EXPECT_EQ(256u, font.GetTextureHeight()) << "rebuilt at the same size rather than grown";
    // Only characters placed since the last rebuild, and those kept by it, remain of the hundreds
    // requested.
    EXPECT_LT(font.GetCharacterRects().size(), 20u);
    // The last code requested belongs to the current frame and has to survive, while 'A' was last
    // used in the first frame.
    EXPECT_TRUE(font.TouchCharacter(next - 1, 40, 0));
    EXPECT_FALSE(font.TouchCharacter('A', 40, 0)) << "dropped at the rebuild";
}

TEST_F(DynamicFontTexture, MoreThanTheLargestTextureHoldsFailsOnceForTheCall)
{
    // Lowered before the font is made. The texture can still grow from 256 to 512 on each side,
    // and that is where the failing request leaves it.
    GetGraphicsCaps().maxTextureSize = 512;
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16);
    LogCapture log;
    EXPECT_FALSE(Ensure(*holder.font, Run('A', 90), 100));
    // Many of the 90 characters may find no room, but the message is logged once for the whole
    // call.
    EXPECT_EQ(1u, log.LogEntriesContaining(kTooLarge).size());
    EXPECT_EQ(512u, holder->GetTextureWidth());
    EXPECT_EQ(512u, holder->GetTextureHeight());
    // Texture and characters stay usable at the limit.
    log.Clear();
    EXPECT_TRUE(Ensure(*holder.font, Codes("ok"), 16));
    EXPECT_TRUE(log.LogEntries().empty());
}

TEST_F(DynamicFontTexture, TheCPUCopyPathWritesThePixelsAndUploadsOncePerCall)
{
    // Set before loading, because the texture has to be made readable for its pixels to be written
    // on the CPU.
    GetGraphicsCaps().updatesTexturesThroughCPUCopy = true;
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16);
    EXPECT_TRUE(holder.texture->IsReadable());
    device.subUploads2D.clear();
    const size_t before = device.uploads2D.size();
    ASSERT_TRUE(Ensure(*holder.font, Codes("Hi!")));
    EXPECT_TRUE(device.subUploads2D.empty());
    // Three glyphs cause a single upload of the texture and no partial ones.
    EXPECT_EQ(before + 1, device.uploads2D.size());

    int W = 0, R = 0, pitch = 0;
    Rectf vert;
    float advance = 0;
    const uint8_t* glyph = holder->RenderGlyph(W, R, pitch, vert, advance, 'H', 16, 0);
    ASSERT_NE(nullptr, glyph);
    // The texture's rows are 256 bytes apart, while the rendered glyph's rows are pitch bytes
    // apart, so the two are indexed separately.
    const uint8_t* pixels = holder.texture->GetTextureData()->GetData();
    // 'H' went first, at (padding 0, 0) of the first cell.
    for (int y = 0; y < R; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(glyph[y * pitch + x], pixels[y * 256 + x]) << x << "," << y;
    ASSERT_TRUE(Ensure(*holder.font, Codes("Hi!")));
    EXPECT_EQ(before + 1, device.uploads2D.size()) << "nothing added, nothing uploaded";
}

TEST_F(DynamicFontTexture, CharactersNoFaceDrawsAreStoredEmptyAndRebuildsResetEveryFont)
{
    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16);
    // Records keep the order of the request, so index 0 below is 0xE000, which no face draws. It
    // still gets a record, with no width and no uv area.
    ASSERT_TRUE(Ensure(*holder.font, {0xE000, 'x'}));
    ASSERT_EQ(2u, holder->GetCharacterRects().size());
    EXPECT_EQ(0.0f, holder->GetCharacterRects()[0].width);
    EXPECT_EQ(0.0f, holder->GetCharacterRects()[0].uv.width);
    EXPECT_GT(holder->GetCharacterAdvance('x', 16, 0), 0.0f);

    // Empties the records without a new request being made, so 'x', which had an advance above,
    // now reports 0 until it is asked for again.
    RebuildAllDynamicFontTextures();
    EXPECT_TRUE(holder->GetCharacterRects().empty());
    EXPECT_EQ(0.0f, holder->GetCharacterAdvance('x', 16, 0));
}
}
