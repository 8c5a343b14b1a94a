/*
 * Checks how vertex layouts are shared, turned into device declarations and cached.
 * DeclarationDevice stands in for the graphics device and records the channel records it is asked
 * for, so a request answered from a layout's cache shows up as no new entry. The fixture installs
 * that device before each test, then clears it and resets the graphics caps; the layout registry
 * is global and keeps its entries from test to test. Tests set defaultVertexChannelsMask to choose
 * whether a missing colour is filled in from a default stream.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <new>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "tests/Runtime/Meshes/ChannelBits.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
using namespace mesh_tests;
typedef std::array<ChannelInfo, kShaderChannelCount> Records;

// Keeps the records of every declaration asked for, one new declaration each.
class DeclarationDevice : public orvex::test::RecordingGfxDevice
{
public:
    // Has no content of its own; the tests compare declarations by address.
    struct Declaration : VertexDeclaration
    {
    };
    VertexDeclaration* GetVertexDeclaration(const ChannelInfo* channels) override
    {
        // Copied by value, so the tests can look at the records after the caller's array is gone.
        Records records;
        std::copy(channels, channels + kShaderChannelCount, records.begin());
        asked.push_back(records);
        made.push_back(std::make_unique<Declaration>());
        return made.back().get();
    }
    std::vector<Records> asked;
    // Held by pointer, so addresses already handed out stay valid when the vector grows. Entry i
    // answers request i in asked.
    std::vector<std::unique_ptr<Declaration>> made;
};

class VertexLayoutTest : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override
    {
        // The device is a member and dies after this call, so the global pointer has to be cleared
        // first.
        SetGfxDevice(nullptr);
        // Undoes the defaultVertexChannelsMask a test has set, which would otherwise carry over
        // into the next one.
        ResetGraphicsCaps();
    }
    // A fresh layout per test (the registry is global): a stride byte no
    // other test uses makes the records distinct.
    static VertexLayout Make(uint32_t mask, const uint32_t* streams, int32_t id = 1000)
    {
        VertexData data;
        EXPECT_TRUE(data.Resize(1, mask, 0, streams, kDefaultChannelFormats));
        return VertexLayout(id, data.GetChannels());
    }
    static bool Same(const ChannelInfo& a, const ChannelInfo& b)
    {
        // Braced records in the tests follow this field order: {1, 12, kChannelFormatColor, 4} is
        // stream 1, byte 12, colour format, dimension 4.
        return a.stream == b.stream && a.offset == b.offset && a.format == b.format && a.dimension == b.dimension;
    }
    DeclarationDevice device;
};


TEST_F(VertexLayoutTest, EqualRecordsShareOneLayoutAndNewFormatsCountOn)
{
    VertexLayoutRegistry& registry = GetVertexLayoutRegistry();
    ChannelInfo a[kShaderChannelCount] = {};
    MakeSingleStreamChannels(kPos | kColor, kDefaultChannelFormats, a);
    // A second array with equal content, so the match has to be made on the records and not on the
    // address.
    ChannelInfo b[kShaderChannelCount] = {};
    MakeSingleStreamChannels(kPos | kColor, kDefaultChannelFormats, b);
    VertexLayout* first = registry.GetLayout(a);
    EXPECT_EQ(first, registry.GetLayout(b));
    EXPECT_EQ(first, registry.GetLayoutForChannelMask(kPos | kColor));
    EXPECT_EQ(kPos | kColor, first->GetChannelMask());

    ChannelInfo c[kShaderChannelCount] = {};
    MakeSingleStreamChannels(kPos | kColor | (1u << kShaderChannelTangent), kDefaultChannelFormats, c);
    // A format no other test (nor an earlier run of this one) asks for.
    static int runs = 0;
    // The registry outlives the test, so on a repeated run in one process the same offset would
    // find the old layout and the count would not grow.
    c[kShaderChannelTangent].offset = static_cast<uint8_t>(201 + runs++);
    const size_t before = registry.GetLayoutCount();
    VertexLayout* third = registry.GetLayout(c);
    EXPECT_EQ(before + 1, registry.GetLayoutCount());
    // IDs follow the count: with 4 layouts before, the new one gets ID 5.
    EXPECT_EQ(int32_t(before) + 1, third->GetID());
    VertexLayoutHandle handle(kPos | kColor);
    EXPECT_EQ(first, handle.Get());
}

TEST_F(VertexLayoutTest, MissingTexCoordReadsTheLowerOneAndColourReadsTheDefaultStream)
{
    VertexLayout layout = Make(kPos | kUV0, kSingleStreamMasks);
    GetGraphicsCaps().defaultVertexChannelsMask = kColor;  // the GLES device
    layout.GetVertexDeclaration(kPos | kColor | kUV0 | kUV1);
    ASSERT_EQ(1u, device.asked.size());
    const Records& gles = device.asked[0];
    // The layout has no second texture coordinate, so that channel repeats the record of the
    // first: same stream, same offset.
    EXPECT_TRUE(Same(layout.GetChannels()[kShaderChannelTexCoord0], gles[kShaderChannelTexCoord1]));
    // The mesh fills stream 0, so the default colour comes from stream 1, at byte 4.
    EXPECT_TRUE(Same(ChannelInfo{1, 4, kChannelFormatColor, 4}, gles[kShaderChannelColor]));
    // A dimension of 0 marks a channel as absent; normals were not asked for.
    EXPECT_EQ(0, gles[kShaderChannelNormal].dimension);

    GetGraphicsCaps().defaultVertexChannelsMask = 0;  // Metal: nothing defaulted
    // A new layout has nothing cached, so the request is sure to reach the device and asked.back()
    // is its record.
    VertexLayout metal = Make(kPos | kUV0, kSingleStreamMasks);
    metal.GetVertexDeclaration(kPos | kColor);
    EXPECT_EQ(0, device.asked.back()[kShaderChannelColor].dimension);

    // Buffers for the GLES draw: the colour's default stream follows the mesh's.
    GetGraphicsCaps().defaultVertexChannelsMask = kColor;
    MeshBuffers buffers;
    buffers.streamCount = 1;
    // Colour and normal are both wanted and both missing from the mesh, but just the colour is in
    // the defaults mask, so one stream is added.
    AddDefaultVertexStreams(buffers, 3, kPos | kColor | kNormal, kPos);
    ASSERT_EQ(2, buffers.streamCount);
    EXPECT_EQ(8u, buffers.streams[1].stride);
    EXPECT_NE(nullptr, buffers.streams[1].buffer);
    MeshBuffers full;
    full.streamCount = kMaxVertexStreams;
    AddDefaultVertexStreams(full, 3, kColor, 0);
    // With no free slot the count must stay put, or the stream would be written past the end of
    // the array.
    EXPECT_EQ(kMaxVertexStreams, full.streamCount);
}

TEST_F(VertexLayoutTest, DeclarationCacheKeysOnMaskAndSecondLayout)
{
    GetGraphicsCaps().defaultVertexChannelsMask = kColor;
    VertexLayout layout = Make(kPos | kNormal | kUV0, kSingleStreamMasks, 1001);
    VertexLayout colours = Make(kColor, kSingleStreamMasks, 1002);
    VertexLayout normals = Make(kNormal | kColor, kSingleStreamMasks, 1003);

    VertexDeclaration* plain = layout.GetVertexDeclaration(kPos | kUV0);
    // The layout has no tangent and none is defaulted, so that bit drops out before the cache
    // lookup and the key equals the one above.
    EXPECT_EQ(plain, layout.GetVertexDeclaration(kPos | kUV0 | (1u << kShaderChannelTangent)));  // masked away
    // The mask asks for no colour, yet the second layout still gets a declaration of its own
    // because it is part of the key.
    VertexDeclaration* withColours = layout.GetVertexDeclaration(kPos | kUV0, &colours);
    VertexDeclaration* withNormals = layout.GetVertexDeclaration(kPos | kUV0, &normals);
    EXPECT_NE(plain, withColours);
    EXPECT_NE(withColours, withNormals);
    EXPECT_EQ(withColours, layout.GetVertexDeclaration(kPos | kUV0, &colours));
    // Five calls but three requests: the tangent variant and the repeat with colours came from the
    // cache.
    EXPECT_EQ(3u, device.asked.size());
    EXPECT_EQ(3u, layout.GetCachedDeclarationCount());

    // The second mesh's colour, in the stream after the first mesh's; its
    // normal overrides the first mesh's.
    layout.GetVertexDeclaration(kPos | kNormal | kColor, &normals);
    const Records& both = device.asked.back();
    // In the second layout the normal takes bytes 0 to 11 and the colour starts at 12. Its stream
    // 0 becomes stream 1, after the one stream of the first layout.
    EXPECT_TRUE(Same(ChannelInfo{1, 12, kChannelFormatColor, 4}, both[kShaderChannelColor]));
    EXPECT_TRUE(Same(ChannelInfo{1, 0, kChannelFormatFloat, 3}, both[kShaderChannelNormal]));

    // A new device (made where the old one was, as the allocator may) gets
    // declarations of its own: the old device's went with it.
    SetGfxDevice(nullptr);
    device.~DeclarationDevice();
    // Built at the same address, so a cache that compared device pointers would miss the change.
    // The fixture later destroys this object as its member.
    new (&device) DeclarationDevice();
    SetGfxDevice(&device);
    VertexDeclaration* again = layout.GetVertexDeclaration(kPos | kUV0);
    EXPECT_EQ(1u, device.asked.size());
    EXPECT_EQ(device.made.back().get(), again);
    // Four declarations were cached before the switch; all of them have to go, leaving the one
    // just made.
    EXPECT_EQ(1u, layout.GetCachedDeclarationCount());
}

TEST_F(VertexLayoutTest, ChannelOnlyTheSecondLayoutHasNeedsTheMask)
{
    GetGraphicsCaps().defaultVertexChannelsMask = 0;
    VertexLayout layout = Make(kPos, kSingleStreamMasks, 1004);
    VertexLayout extra = Make(kColor | (1u << kShaderChannelTexCoord2), kSingleStreamMasks, 1005);
    layout.GetVertexDeclaration(kPos | kColor | (1u << kShaderChannelTexCoord2), &extra);
    const Records& r = device.asked.back();
    // The second layout does have a colour, but with an empty defaults mask it is not taken over.
    // The previous test, with colour in that mask, does get it.
    EXPECT_EQ(0, r[kShaderChannelColor].dimension);  // Metal cannot gain colours this way
    // The other channel does come through, at byte 4 behind the 4-byte colour, although the colour
    // itself was dropped.
    EXPECT_TRUE(Same(ChannelInfo{1, 4, kChannelFormatFloat, 2}, r[kShaderChannelTexCoord2]));
}
}
