/*
 * Checks sprites from their defaults through loading and storing to deletion, and then the
 * outlines made from their textures. Texture coordinates are not stored with a current sprite:
 * OnAfterLoad computes them from positions, the UV transform and the texture size, and waits while
 * the texture cannot be found. Small Old structs write the earlier stored form, so that a
 * converting read into a real Sprite can be tested. The outline tests use textures of uniform
 * alpha, which makes the expected corners plain arithmetic on the rectangle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteOutline.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
const bool g_SpriteClassesRegistered = (RegisterTextureClasses(), RegisterSpriteClasses(), true);

// A readable RGBA32 texture, every pixel of the given alpha.
void MakeTexture(Texture2D& texture, int w, int h, uint8_t alpha)
{
    ASSERT_TRUE(texture.InitTexture(w, h, kTexFormatRGBA32));
    std::vector<ColorRGBA32> pixels(static_cast<size_t>(w * h), ColorRGBA32(255, 255, 255, alpha));
    ASSERT_TRUE(texture.SetAllPixels32(0, pixels.data(), w * h));
}

TEST(Sprite, RegistrationDefaultsBoundsAndChannels)
{
    ASSERT_TRUE(g_SpriteClassesRegistered);
    EXPECT_FALSE(IsPlaceholderClass(213));
    EXPECT_EQ(213, ClassNameToID("Sprite"));
    EXPECT_TRUE(IsDerivedFrom(213, 130));
    ScopedObject<Sprite> sprite;
    // The detour through Object* makes this a real run-time check of the created class, which a
    // cast from Sprite* to Sprite* would not be.
    ASSERT_NE(nullptr, dynamic_cast<Sprite*>(static_cast<Object*>(sprite.object)));
    EXPECT_EQ(100.0f, sprite->GetPixelsToUnits());
    EXPECT_TRUE(sprite->GetRenderData().uvDirty);
    EXPECT_EQ(1.0f, sprite->GetRenderData().uvTransform.x);
    EXPECT_EQ(0.0f, sprite->GetRenderData().uvTransform.y);

    sprite->SetRect(Rectf(0, 0, 200, 100));
    AABB bounds = sprite->GetBounds();
    EXPECT_EQ(Vector3f(0, 0, 0), bounds.GetCenter());
    // At 100 pixels to the unit, 200x100 pixels are 2x1 units, and the extent is half of that. The
    // depth of 0.1 does not come from the rectangle.
    EXPECT_EQ(Vector3f(1.0f, 0.5f, 0.1f), bounds.GetExtent());
    sprite->SetOffset(Vector2f(50, 0));
    // The offset moves the centre the opposite way: 50 pixels become -0.5 units. The two arguments
    // in the next check are added on top, giving -0.5 + 2 = 1.5 and 0 + 2 = 2.
    EXPECT_EQ(Vector3f(-0.5f, 0, 0), sprite->GetBounds().GetCenter());
    EXPECT_EQ(Vector3f(1.5f, 2.0f, 0), sprite->GetBounds(2.0f, 2.0f).GetCenter());

    // Asking for nothing still gives bits 0, 2 and 3, and asking for all eight gives everything
    // except bits 4 to 6.
    EXPECT_EQ(0x0Du, GetSpriteVertexChannels(0));
    EXPECT_EQ(0x8Fu, GetSpriteVertexChannels(0xFFu));
}

TEST(Sprite, CoordinatesWaitForTheirTextureAndReloadsMarkThemDirty)
{
    ScopedObject<Sprite> sprite;
    // A reference into the sprite, so the checks below see what OnAfterLoad and the texture reload
    // change.
    SpriteRenderData& rd = sprite->GetRenderData();
    SpriteVertex vertex;
    vertex.pos = Vector3f(32, 16, 0);
    vertex.uv = Vector2f(9, 9);
    rd.vertices.push_back(vertex);
    rd.texture = PPtr<Texture2D>(123456);  // resolves to nothing
    sprite->OnAfterLoad(0);
    EXPECT_TRUE(rd.uvDirty);
    EXPECT_EQ(9.0f, rd.vertices[0].uv.x) << "old coordinates kept";

    ScopedObject<Texture2D> texture;
    MakeTexture(*texture, 64, 64, 255);
    rd.texture = texture.object;
    sprite->OnAfterLoad(0);
    EXPECT_FALSE(rd.uvDirty);
    // With the default transform the position is divided by the texture size: 32 / 64 = 0.5 and 16
    // / 64 = 0.25.
    EXPECT_EQ(0.5f, rd.vertices[0].uv.x);
    EXPECT_EQ(0.25f, rd.vertices[0].uv.y);

    // The texture reload marks every sprite; the next OnAfterLoad computes.
    ReloadAllTextures(false, false, false, true);
    EXPECT_TRUE(rd.uvDirty);
    // x and y are the scale and offset for u, z and w those for v. This gives (32 * 2 + 0) / 64 =
    // 1 and (16 * 1 + 16) / 64 = 0.5.
    rd.uvTransform = Vector4f(2, 0, 1, 16);
    sprite->OnAfterLoad(0);
    EXPECT_EQ(1.0f, rd.vertices[0].uv.x);
    EXPECT_EQ(0.5f, rd.vertices[0].uv.y);
}

// The stored form of a version-1 sprite, whose vertices held their
// coordinates too.
struct OldVertex
{
    Vector3f pos;
    Vector2f uv;
    // The macro is given the name of the class this struct stands in for, not its own. The two
    // structs below do the same.
    DECLARE_SERIALIZE(SpriteVertex)
};
template<class TransferFunction>
void OldVertex::Transfer(TransferFunction& transfer)
{
    // Marks the written vertices as the old version, whose coordinates a reader has to take from
    // the data.
    transfer.SetVersion(1);
    transfer.Transfer(pos, "pos");
    transfer.Transfer(uv, "uv");
}
struct OldRenderData
{
    PPtr<Texture2D> texture;
    dynamic_array<OldVertex> vertices;
    dynamic_array<uint16_t> indices;
    Rectf textureRect;
    Vector2f textureRectOffset{0, 0};
    uint32_t settingsRaw = 0x55;
    Vector4f uvTransform{1, 0, 1, 0};
    DECLARE_SERIALIZE(SpriteRenderData)
};
template<class TransferFunction>
void OldRenderData::Transfer(TransferFunction& transfer)
{
    // The order of these calls fixes the order of the bytes, and the names go into the type tree
    // that describes them to the converting read.
    transfer.Transfer(texture, "texture");
    transfer.Transfer(vertices, "vertices");
    transfer.Transfer(indices, "indices");
    // An odd number of 16-bit indices, such as the three used below, ends two bytes past a
    // multiple of four. The padding comes before the 4-byte fields that follow.
    transfer.Align();
    transfer.Transfer(textureRect, "textureRect");
    transfer.Transfer(textureRectOffset, "textureRectOffset");
    transfer.Transfer(settingsRaw, "settingsRaw");
    transfer.Transfer(uvTransform, "uvTransform");
}
struct OldSprite
{
    std::string name = "old";
    Rectf rect{1, 2, 30, 40};
    Vector2f offset{3, 4};
    Vector4f border{1, 2, 3, 4};
    float pixelsToUnits = 50.0f;
    uint32_t extrude = 2;
    OldRenderData rd;
    DECLARE_SERIALIZE(Sprite)
};
template<class TransferFunction>
void OldSprite::Transfer(TransferFunction& transfer)
{
    // These are the field names of the stored sprite and not of this struct, because the
    // converting read has only the tree to match old data to new fields.
    transfer.Transfer(name, "m_Name");
    transfer.Transfer(rect, "m_Rect");
    transfer.Transfer(offset, "m_Offset");
    transfer.Transfer(border, "m_Border");
    transfer.Transfer(pixelsToUnits, "m_PixelsToUnits");
    transfer.Transfer(extrude, "m_Extrude");
    transfer.Transfer(rd, "m_RD");
    transfer.Align();
}

TEST(Sprite, StoredFormsRoundTripAndVersionOneVerticesKeepTheirCoordinates)
{
    ScopedObject<Sprite> source;
    source->SetName("hero");
    source->SetRect(Rectf(4, 8, 16, 32));
    source->SetPixelsToUnits(32.0f);
    source->SetExtrude(3);
    SpriteRenderData& rd = source->GetRenderData();
    for (int i = 0; i < 3; ++i)
    {
        SpriteVertex v;
        v.pos = Vector3f(static_cast<float>(i), static_cast<float>(2 * i), 0);
        // A marker value: if it came back after reading, the coordinates would have been stored.
        v.uv = Vector2f(7, 7);
        rd.vertices.push_back(v);
    }
    rd.indices = {0, 1, 2};
    rd.settingsRaw = 0xABCD;
    // Written once and then read by each kind of reader, so the readers are all judged on the same
    // bytes.
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
    const TypeTree tree = ObjectTypeTree(*source);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<Sprite> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_STREQ("hero", read->GetName());
        EXPECT_EQ(32.0f, read->GetPixelsToUnits());
        EXPECT_EQ(3u, read->GetExtrude());
        EXPECT_EQ(16.0f, read->GetRect().width);
        ASSERT_EQ(3u, read->GetRenderData().vertices.size());
        // Vertex i was given y = 2 * i, so the third one has 4.
        EXPECT_EQ(4.0f, read->GetRenderData().vertices[2].pos.y);
        EXPECT_NE(7.0f, read->GetRenderData().vertices[2].uv.x) << "coordinates are not stored";
        EXPECT_EQ(3u, read->GetRenderData().indices.size());
        EXPECT_EQ(0xABCDu, read->GetRenderData().settingsRaw);
    }

    OldSprite old;
    old.rd.vertices.resize_initialized(2);
    old.rd.vertices[1].pos = Vector3f(5, 6, 0);
    old.rd.vertices[1].uv = Vector2f(0.25f, 0.75f);
    // The indices must stay below the two vertices, or the load would drop the mesh and the
    // coordinate checks would have nothing to look at.
    old.rd.indices = {0, 1, 1};
    ScopedObject<Sprite> read;
    // The old layout differs from the current one, so this read goes through the converting reader
    // with the tree of the old value.
    ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
    ASSERT_EQ(2u, read->GetRenderData().vertices.size());
    EXPECT_EQ(5.0f, read->GetRenderData().vertices[1].pos.x);
    // No texture is set, so OnAfterLoad has nothing to compute from and the stored coordinates
    // stay in place.
    EXPECT_EQ(0.25f, read->GetRenderData().vertices[1].uv.x);
    EXPECT_EQ(0.75f, read->GetRenderData().vertices[1].uv.y);
    EXPECT_EQ(0x55u, read->GetRenderData().settingsRaw);
    EXPECT_EQ(50.0f, read->GetPixelsToUnits());
}

TEST(Sprite, IndicesPastTheVerticesDropTheMeshAtLoad)
{
    ScopedObject<Sprite> source;
    source->SetName("broken");
    SpriteRenderData& rd = source->GetRenderData();
    rd.vertices.resize_initialized(3);
    // Three vertices allow indices 0 to 2, so 3 is the smallest index out of range.
    rd.indices = {0, 1, 3};
    ScopedObject<Sprite> read;
    LogCapture log;
    // Dropping the mesh does not make the read fail; the sprite is still usable, only without
    // vertices and indices.
    ASSERT_TRUE(ReadObjectBytes(*read, WriteObjectBytes(*source), ObjectTypeTree(*source), Reader::Stream));
    const auto entries = log.LogEntriesContaining("Sprite 'broken' has indices past its 3 vertices");
    ASSERT_EQ(1u, entries.size());
    // The message belongs to the object being loaded, not to the one the bytes were written from.
    EXPECT_EQ(read->GetInstanceID(), entries[0].instanceID);
    EXPECT_TRUE(read->GetRenderData().vertices.empty());
    EXPECT_TRUE(read->GetRenderData().indices.empty());
}

// A user that counts the deletion notices it receives.
struct CountingUser : AssetUser
{
    // The link that goes into the sprite's user list lives inside the user and points back to it,
    // so the sprite can reach the user through the node.
    AssetUserNode node{this};
    int notices = 0;
    void OnUsedAssetDeleted() override { ++notices; }
};

TEST(Sprite, DeletionWaitsOnAPendingFenceAndTellsItsUsers)
{
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    CountingUser a, b;
    {
        // The inner scope ends the sprite's life while the device and both users still exist, so
        // that what its deletion does to them can be checked.
        ScopedObject<Sprite> sprite;
        sprite->GetUsers().push_back(a.node);
        sprite->GetUsers().push_back(b.node);
        sprite->SetRenderFence(42);
    }
    // Exactly one wait, on the fence that was set.
    EXPECT_EQ((std::vector<uint32_t>{42}), device.waitedFences);
    EXPECT_EQ(1, a.notices);
    EXPECT_EQ(1, b.notices);
    // A node left in the list of a deleted sprite would point into freed memory, so deletion has
    // to unlink it.
    EXPECT_FALSE(a.node.IsInList());
    {
        ScopedObject<Sprite> quiet;
    }
    EXPECT_EQ(1u, device.waitedFences.size()) << "no pending fence, no device call";
    // The device is local to this test, so the global pointer must be cleared before it goes out
    // of scope.
    SetGfxDevice(nullptr);
}

// ---- outlines of sprites

TEST(SpriteOutline, BlocksAreWidenedToWholePixelsAndLimitedToTheTexture)
{
    ScopedObject<Texture2D> texture;
    MakeTexture(*texture, 16, 16, 255);
    const PPtr<Texture2D> ref(texture.object);
    SpriteOutlinePaths paths;
    // (0.5, 0, 10, 10) reads columns 0..10: an 11x10 block, L = 5.5 - 0.5.
    GenerateSpriteOutline(ref, Rectf(0.5f, 0, 10, 10), Vector2f(0, 0), 0, 1, 0, 1.0f, 0.0f, paths);
    ASSERT_EQ(1u, paths.size());
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const Vector2f& p : paths[0])
    {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // With L = 5 the block's columns 0 to 11 become -5 to 6, and its ten rows become -5 to 5. The
    // extra column shows only on the right.
    EXPECT_EQ(-5.0f, minX);
    EXPECT_EQ(6.0f, maxX);
    EXPECT_EQ(-5.0f, minY);
    EXPECT_EQ(5.0f, maxY);

    struct Case
    {
        Rectf rect;
        bool produces;
    };
    const Case cases[] = {
        {Rectf(8, 0, 9, 16), true},            // right edge at W + 1: clamped
        {Rectf(8, 0, 10, 16), false},          // W + 2
        {Rectf(-1, 0, 4, 4), false},           // left of the texture
        {Rectf(0, 0, NAN, 4), false},          // not a number
        {Rectf(0, 0, 3.0e38f, 4), false},      // far past it
        {Rectf(20, 0, -8, 4), false},          // starts past W, ends inside: turned inside out
        {Rectf(0, 40, 4, -36), false},         // the same downwards
        {Rectf(3.0e19f, 0, -3.0e19f, 4), false},  // a left edge past 64-bit integers
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rect.x << ", " << c.rect.width);
        SpriteOutlinePaths out(1);
        // A marker path that a refused rectangle must leave alone.
        out[0].push_back(Vector2f(99, 99));
        GenerateSpriteOutline(ref, c.rect, Vector2f(0, 0), 0, 1, 0, 1.0f, 0.0f, out);
        ASSERT_EQ(1u, out.size());
        // An accepted rectangle on this opaque texture also gives a single path, so the number of
        // paths says nothing. The output counts as replaced when the path no longer consists of
        // the one marker point.
        EXPECT_EQ(c.produces, out[0].size() != 1 || out[0][0].x != 99.0f);
    }
}

TEST(SpriteOutline, AnOpaqueSquareIsItsRectangleAndColliderOutlinesShift)
{
    ScopedObject<Texture2D> texture;
    MakeTexture(*texture, 100, 100, 255);
    ScopedObject<Sprite> sprite;
    sprite->SetRect(Rectf(0, 0, 100, 100));
    sprite->GetRenderData().texture = texture.object;
    SpriteOutlinePaths paths;
    sprite->GenerateOutline(200, 1, paths, -1, 0.25f);
    ASSERT_EQ(1u, paths.size());
    ASSERT_EQ(4u, paths[0].size());
    for (const Vector2f& p : paths[0])
    {
        // The 100-pixel square is one unit wide and centred, so each corner is 0.5 from the middle
        // on both axes. Taking the absolute value leaves the starting corner and the order open.
        EXPECT_EQ(0.5f, std::fabs(p.x));
        EXPECT_EQ(0.5f, std::fabs(p.y));
    }
    SpriteOutlinePaths shifted;
    // Uses the same settings as the call above, so the points correspond one to one and differ
    // only by the shift.
    GetSpriteOutlineForCollider(shifted, *sprite, Vector2f(1, 2), 200, 1, 0.25f);
    ASSERT_EQ(1u, shifted.size());
    ASSERT_EQ(paths[0].size(), shifted[0].size());
    for (size_t i = 0; i < paths[0].size(); ++i)
    {
        EXPECT_EQ(paths[0][i].x + 1.0f, shifted[0][i].x);
        EXPECT_EQ(paths[0][i].y + 2.0f, shifted[0][i].y);
    }

    // Transparent pixels give no paths; unreadable ones the message.
    ScopedObject<Texture2D> clear;
    MakeTexture(*clear, 8, 8, 0);
    sprite->GetRenderData().texture = clear.object;
    sprite->SetRect(Rectf(0, 0, 8, 8));
    // paths still holds the square from above, so an empty result shows that a successful run
    // without solid pixels clears the old output.
    sprite->GenerateOutline(0, 1, paths, 0, 0.5f);
    EXPECT_TRUE(paths.empty());
    clear->ReleaseTextureData();
    // Two empty paths can be told apart from both a cleared list and a new outline, which makes it
    // visible that the failed call leaves the output alone.
    paths.resize_initialized(2);
    LogCapture log;
    sprite->GenerateOutline(0, 1, paths, 0, 0.5f);
    EXPECT_EQ(1u, log.CountContaining("Sprite outline generation failed - could not read texture pixel data. Did you "
                                      "forget to make the texture readable?"));
    EXPECT_EQ(2u, paths.size()) << "left as it was";
}
}
