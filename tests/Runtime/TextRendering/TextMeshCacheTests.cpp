/*
 * Exercises the text mesh cache through its free functions: requests return entries that are
 * compared by pointer, so equal pointers mean a hit and different ones a separate entry. Entries
 * live in state shared by the whole process and age with the time manager's frames, which is why
 * the fixture flushes after each test. Expiry happens here only when a test asks for it, after
 * moving the frames on. The later tests cover meshes destroyed behind the cache's back and the
 * mapping between characters and positions.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/Runtime/TextRendering/TextTestScope.h"

using namespace orvex::test;
using namespace TextRenderingPrivate;

namespace
{
const ColorRGBA32 kWhite(255, 255, 255, 255);

class TextMeshCacheTest : public testing::Test
{
protected:
    void SetUp() override { MakeStaticFont(font); }
    // Runs before the fixture's members are destroyed, so the entries go while the font they were
    // laid out with still exists.
    void TearDown() override { FlushCachedTextMeshes(); }
    CachedTextMesh* Get(const std::string& text, int anchor = 0, int alignment = 0, ColorRGBA32 color = kWhite,
                        int fontSize = 0)
    {
        const UTF16String units(text);
        return GetCachedTextMesh(units, font.font, anchor, alignment, false, true, color, fontSize, 0.0f, 4.0f, 1.0f,
                                 0);
    }
    // Advances the frame count only; an entry that has grown too old stays until
    // ExpireCachedTextMeshes is called.
    static void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            GetTimeManager().Update();
    }
    // Declared before the font, so it is constructed first and destroyed last, outliving the font.
    TextTestScope scope;
    FontHolder font;
};

TEST_F(TextMeshCacheTest, EntriesMatchOnEverySettingAndAnchorNineMatchesAny)
{
    // Anchor 4 lies in the middle column (4 % 3 = 1), so alignment 3 is stored as 1 and the
    // explicit request for 1 below finds the same entry.
    CachedTextMesh* centred = Get("AB", 4, 3);
    EXPECT_EQ(1, centred->alignment) << "alignment 3 from the anchor's column";
    EXPECT_EQ(centred, Get("AB", 4, 1));
    EXPECT_EQ(centred, Get("AB", 9, 0)) << "anchor 9 matches any anchor and alignment";
    EXPECT_NE(centred, Get("AB", 4, 1, ColorRGBA32(255, 0, 0, 255))) << "another colour, another entry";
    EXPECT_NE(centred, Get("AC", 4, 1));
    // White "AB", red "AB" and "AC"; the other two requests were hits and added nothing.
    EXPECT_EQ(3u, GetCachedTextMeshCount());
    // The text must be new: for "AB", anchor 9 would return the existing entry and its anchor of
    // 4.
    CachedTextMesh* any = Get("BA", 9, 0);
    EXPECT_EQ(0, any->anchor) << "9 is stored as 0";

    // The entry's mesh: four vertices a character and the end mark, one
    // submesh, bounds from the text rectangle.
    ASSERT_NE(nullptr, centred->GetMesh());
    EXPECT_EQ(12u, centred->GetMesh()->GetVertexCount());
    EXPECT_EQ(61u, centred->GetMesh()->GetHideFlags());
    EXPECT_EQ(1u, centred->GetMesh()->GetSubMeshCount());
    // Six indices for each of the two characters; the end mark has vertices but no triangles.
    EXPECT_EQ(12u, centred->GetMesh()->GetTotalIndexCount());
    // A advances 10 and B 11, less 1 for the pair's kerning; centring then puts the left edge at
    // minus half of that 20.
    EXPECT_EQ(20.0f, centred->rect.width);
    EXPECT_EQ(-10.0f, centred->rect.x);
}

TEST_F(TextMeshCacheTest, OverridesOnAStaticFontWarnOncePerEntry)
{
    // Must exist before the first request, since that is the one that logs.
    LogCapture log;
    CachedTextMesh* first = Get("AB", 0, 0, kWhite, 20);
    EXPECT_EQ(0, first->fontSize);
    EXPECT_EQ(first, Get("AB", 0, 0, kWhite, 20));
    EXPECT_EQ(first, Get("AB", 0, 0, kWhite, 0)) << "the override plays no part in the match";
    EXPECT_EQ(1u, log.LogEntriesContaining("Font size and style overrides are only supported for dynamic fonts.").size());
}

TEST_F(TextMeshCacheTest, EntriesExpireAfterFiveUnusedFrames)
{
    CachedTextMesh* entry = Get("ABC");
    // Expiring on every pass also shows that the expiry call does not itself count as a use.
    for (int frame = 1; frame <= 5; ++frame)
    {
        Frames(1);
        ExpireCachedTextMeshes();
        ASSERT_EQ(1u, GetCachedTextMeshCount()) << frame << " frames after its use";
    }
    Frames(1);
    ExpireCachedTextMeshes();
    EXPECT_EQ(0u, GetCachedTextMeshCount()) << "six frames after its use";
    (void)entry;
    // A request keeps it alive.
    Get("ABC");
    // Eight frames pass in total, beyond the limit, but only four since the second request.
    Frames(4);
    Get("ABC");
    Frames(4);
    ExpireCachedTextMeshes();
    EXPECT_EQ(1u, GetCachedTextMeshCount());
}

// A teardown that destroys every object takes the cache's meshes too: the
// cache must neither touch nor destroy them again (ASan in the test preset),
// and a later request of the entry gets a mesh again.
TEST_F(TextMeshCacheTest, MeshesDestroyedBeforeTheCacheAreNeitherUsedNorDestroyedAgain)
{
    CachedTextMesh* entry = Get("AB");
    ASSERT_NE(nullptr, entry->GetMesh());
    DestroySingleObject(entry->GetMesh());
    EXPECT_EQ(nullptr, entry->GetMesh());
    // The same entry comes back, so the request was a hit that rebuilt only the mesh.
    ASSERT_EQ(entry, Get("AB"));
    ASSERT_NE(nullptr, entry->GetMesh()) << "built again on request";
    EXPECT_EQ(12u, entry->GetMesh()->GetVertexCount());

    // Gone again, then expired, and another gone before the flush.
    DestroySingleObject(entry->GetMesh());
    // Six frames is the first age at which an unused entry is dropped.
    Frames(6);
    ExpireCachedTextMeshes();
    EXPECT_EQ(0u, GetCachedTextMeshCount());
    DestroySingleObject(Get("CD")->GetMesh());
    FlushCachedTextMeshes();
    EXPECT_EQ(0u, GetCachedTextMeshCount());
}

TEST_F(TextMeshCacheTest, CursorQueries)
{
    CachedTextMesh* entry = Get("AB");
    const Rectf rect(100, 50, 200, 40);
    Vector2f unshifted;
    EXPECT_EQ(100.0f, entry->GetCursorPosition(rect, -1, &unshifted).x) << "index -1 is character 0";
    EXPECT_EQ(0.0f, unshifted.x);
    EXPECT_EQ(120.0f, entry->GetCursorPosition(rect, 99).x) << "past the end: after the last character";
    EXPECT_EQ(110.0f, entry->GetCursorPosition(rect, 1).x);
    EXPECT_EQ(50.0f, entry->GetCursorPosition(rect, 1).y);
    struct Case
    {
        float x;
        int index;
    };
    // The nearer character boundary wins: boundaries at 100, 110 and 120 switch at 105 and 115,
    // and points outside clamp to 0 or 2.
    for (const Case& c : {Case{100, 0}, Case{104.9f, 0}, Case{105.1f, 1}, Case{114, 1}, Case{116, 2}, Case{500, 2},
                          Case{-50, 0}})
        EXPECT_EQ(c.index, entry->GetCharacterIndexAt(rect, Vector2f(c.x, 55))) << c.x;

    CachedTextMesh* empty = Get("");
    EXPECT_EQ(0, empty->GetCharacterIndexAt(rect, Vector2f(130, 60)));
    // Anchors: lower right puts the text's bottom right at the rectangle's.
    CachedTextMesh* lower = Get("AB", 8, 2);
    // The origin's x is the right edge, 100 + 200, while its y is the top of the text, hence the
    // bottom edge 50 + 40 less the height.
    const Vector2f origin = GetTextAnchorPosition(*lower, rect);
    EXPECT_EQ(300.0f, origin.x);
    EXPECT_EQ(90.0f - lower->rect.height, origin.y);
}
}
