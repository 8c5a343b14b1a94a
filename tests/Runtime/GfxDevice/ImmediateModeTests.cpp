/*
 * Drives immediate-mode drawing, custom indexed draws and default channel streams against a
 * recording device, then compares the recorded draws, buffer sizes and calls with worked-out
 * numbers. VertexKeepingDevice adds a copy of the drawn vertices, taken inside DrawBuffers, so
 * positions and colours can still be checked after the draw. The parameterised tests run once with
 * the device's own buffer and once with the dynamic one; the others build their device locally.
 * Deliberately failing buffers and mappings check that a refusal ends in a log message or a closed
 * primitive, and in no draw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImmediateMode.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
// Keeps the vertices of every non-indexed or indexed draw from the
// immediate stride's buffer, read at draw time (the buffer is written again
// by the next chunk).
class VertexKeepingDevice : public orvex::test::RecordingGfxDevice
{
public:
    void DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                     const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     const ChannelAssignments& channels) override
    {
        RecordingGfxDevice::DrawBuffers(indices, streams, streamCount, ranges, rangeCount, declaration, channels);
        // The entry is added before the early return, so drawnVertices[i] still belongs to draw i
        // when nothing could be copied.
        drawnVertices.emplace_back();
        if (streamCount < 1 || streams[0].stride != sizeof(ImmediateVertexData) || rangeCount != 1)
            return;
        const size_t first = ranges[0].firstVertex;
        const size_t count = ranges[0].vertexCount;
        // The base version is called by name, so failWrites cannot block this read-back. The
        // mapping starts at offset 0 and spans first + count vertices, which is why the copy
        // starts at data + first.
        const auto* data = static_cast<const ImmediateVertexData*>(RecordingGfxDevice::BeginVertexBufferWrite(
            streams[0].buffer, 0, (first + count) * sizeof(ImmediateVertexData)));
        if (data != nullptr)
            drawnVertices.back().assign(data + first, data + first + count);
    }
    void* BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes) override
    {
        return failWrites ? nullptr : RecordingGfxDevice::BeginVertexBufferWrite(buffer, offset, bytes);
    }
    std::vector<std::vector<ImmediateVertexData>> drawnVertices;
    // Makes the override below DrawBuffers return null, as if the device could not provide a write
    // area.
    bool failWrites = false;
};

class ImmediateModeTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // Through the device's own buffer, or through the dynamic one.
        GetGraphicsCaps().immediateUsesDynamicVBO = GetParam();
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        device = std::make_unique<VertexKeepingDevice>();
        SetGfxDevice(device.get());
    }
    void TearDown() override
    {
        // The global pointer is dropped before the device it names is destroyed.
        SetGfxDevice(nullptr);
        device.reset();
        SetDynamicVBOFactory(nullptr);
        ResetGraphicsCaps();
    }
    uint32_t DrawnCount(size_t draw) const
    {
        // An indexed draw is measured in indices and a plain one in vertices, so the same
        // expectations hold whichever way a chunk is submitted.
        const MeshDrawRange& range = device->draws[draw].range;
        return range.indexCount != 0 ? range.indexCount : range.vertexCount;
    }
    std::unique_ptr<VertexKeepingDevice> device;
};

TEST_P(ImmediateModeTest, AStripOfAThousandVerticesDrawsAsTwoChunksWithoutAGap)
{
    device->ImmediateBegin(kPrimitiveTriangleStrip, nullptr);
    for (int i = 0; i < 1000; ++i)
    {
        device->ImmediateColor(0.5f, 0.25f, 0.125f, 1.0f);
        device->ImmediateVertex(static_cast<float>(i), 0.0f, 0.0f);
    }
    device->ImmediateEnd();
    ASSERT_EQ(2u, device->draws.size());
    // The first chunk takes vertices 0 to 767. The other 232 follow two repeated ones, giving 234.
    // Triangles add up too: 766 + 232 = 998, as for one strip of 1000. The restart at 766, an even
    // vertex, also keeps the strip's alternating winding in phase.
    EXPECT_EQ(768u, DrawnCount(0));
    EXPECT_EQ(234u, DrawnCount(1));
    EXPECT_EQ(kPrimitiveTriangleStrip, device->draws[1].range.topology);
    const auto& second = device->drawnVertices[1];
    ASSERT_EQ(234u, second.size());
    // The second chunk starts with the first one's last edge, then vertex 768.
    for (size_t i = 0; i < second.size(); ++i)
        EXPECT_EQ(static_cast<float>(766 + i), second[i].position[0]) << i;
    // Vertex 766 is a repeated one, so its colour has to be carried over along with its position.
    EXPECT_EQ(0.25f, second[0].color[1]);
    EXPECT_FALSE(device->IsImmediatePrimitiveOpen());
}

TEST_P(ImmediateModeTest, AFullTriangleChunkIsDrawnAtOnceAndTheEndDrawsNothingMore)
{
    device->ImmediateBegin(kPrimitiveTriangles, nullptr);
    for (int i = 0; i < 768; ++i)
        device->ImmediateVertex(static_cast<float>(i), 1.0f, 2.0f);
    // Checked before ImmediateEnd: the 768th vertex itself triggers the draw. 768 is 256 whole
    // triangles, so no vertex is carried into a next chunk.
    ASSERT_EQ(1u, device->draws.size());
    EXPECT_EQ(768u, DrawnCount(0));
    device->ImmediateEnd();
    EXPECT_EQ(1u, device->draws.size());
    // Attributes start afresh at every begin.
    device->ImmediateColor(0, 0, 0, 0);
    device->ImmediateTexCoord(7, 9, 9, 9);  // no such unit: ignored
    device->ImmediateBegin(kPrimitivePoints, nullptr);
    device->ImmediateTexCoord(3, 1, 2, 3);
    device->ImmediateVertex(0, 0, 0);
    device->ImmediateEnd();
    ASSERT_EQ(2u, device->draws.size());
    const ImmediateVertexData& point = device->drawnVertices[1].at(0);
    // The colour of 0 set before ImmediateBegin is gone and the default of 1 applies; likewise
    // unit 0 reads 0 below, while unit 3 keeps what was set after the begin.
    EXPECT_EQ(1.0f, point.color[0]);
    EXPECT_EQ(2.0f, point.texCoords[3][1]);
    EXPECT_EQ(0.0f, point.texCoords[0][1]);
}

TEST_P(ImmediateModeTest, QuadsWithoutNativeQuadsDrawAsIndexedTriangles)
{
    GetGraphicsCaps().hasNativeQuads = false;
    // Shape 0 is a cube about (1, 2, 3) reaching 0.5 along each axis, so a corner's x is 0.5 or
    // 1.5. These values are exact in binary, which permits the exact comparison below.
    device->ImmediateShape(0, 1.0f, 2.0f, 3.0f, 0.5f);
    ASSERT_EQ(1u, device->draws.size());
    const auto& drawn = device->draws[0];
    EXPECT_EQ(kPrimitiveTriangles, drawn.range.topology);
    // Six faces of two triangles with three indices each.
    ASSERT_EQ(36u, drawn.indices.size());
    if (!GetParam())  // the device's own quad indices (the dynamic buffer has its own)
    {
        // Quad 0 uses vertices 0 to 3, split into 1, 2, 0 and 2, 3, 0. The next quad repeats the
        // pattern shifted by four, hence 5, 6, 4.
        EXPECT_EQ((std::vector<uint16_t>{1, 2, 0, 2, 3, 0, 5, 6, 4}),
                  std::vector<uint16_t>(drawn.indices.begin(), drawn.indices.begin() + 9));
    }
    // Every corner of the cube once per face it touches.
    for (const ImmediateVertexData& v : device->drawnVertices[0])
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(0.5f, std::fabs(v.position[k] - (1.0f + k))) << k;
}

INSTANTIATE_TEST_SUITE_P(OwnAndDynamicBuffers, ImmediateModeTest, ::testing::Bool());

TEST(ImmediateShape, TheSolidIsADodecahedronAroundItsCentreWithOutwardFaces)
{
    VertexKeepingDevice device;
    SetGfxDevice(&device);
    device.ImmediateShape(1, 1.0f, -2.0f, 3.0f, 2.0f);
    // Detached before the assertions, because a failing ASSERT returns at once and the global
    // would then keep pointing at a destroyed local.
    SetGfxDevice(nullptr);
    ASSERT_EQ(1u, device.drawnVertices.size());
    const auto& v = device.drawnVertices[0];
    // Twelve pentagons, cut into three triangles each, make 36 triangles or 108 vertices.
    ASSERT_EQ(108u, v.size());
    const float centre[3] = {1.0f, -2.0f, 3.0f};
    for (size_t t = 0; t < 36; ++t)
    {
        float a[3], b[3], c[3], n[3];
        for (int k = 0; k < 3; ++k)
        {
            // a runs from the centre to the triangle's first corner; b and c are the two edges
            // leaving that corner.
            a[k] = v[3 * t].position[k] - centre[k];
            b[k] = v[3 * t + 1].position[k] - v[3 * t].position[k];
            c[k] = v[3 * t + 2].position[k] - v[3 * t].position[k];
        }
        // n is the cross product b x c, which points outward when the corners run
        // counter-clockwise as seen from outside.
        n[0] = b[1] * c[2] - b[2] * c[1];
        n[1] = b[2] * c[0] - b[0] * c[2];
        n[2] = b[0] * c[1] - b[1] * c[0];
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A triangle without area has no normal, and the division below would be by zero.
        ASSERT_GT(length, 0.0f) << t;
        // Counter-clockwise from outside, and the face plane at the inradius.
        const float distance = (a[0] * n[0] + a[1] * n[1] + a[2] * n[2]) / length;
        // An inward-facing triangle would give about -2, so this one check covers both the winding
        // and the size.
        EXPECT_NEAR(2.0f, distance, 0.02f) << t;
    }
}

TEST(ImmediateShape, AnUnknownShapeLogsAndDrawsNothing)
{
    orvex::test::LogCapture log;
    VertexKeepingDevice device;
    device.ImmediateShape(2, 0, 0, 0, 1);
    EXPECT_TRUE(log.Contains("Unknown ImmediateShape"));
    EXPECT_TRUE(device.draws.empty());
}

TEST(ImmediateMode, AFailedWriteAreaLeavesThePrimitiveClosed)
{
    VertexKeepingDevice device;
    device.failWrites = true;
    device.ImmediateBegin(kPrimitiveTriangles, nullptr);
    // The failed begin must leave no half-open state, so the vertices and the end that follow have
    // nothing to write to.
    EXPECT_FALSE(device.IsImmediatePrimitiveOpen());
    for (int i = 0; i < 3; ++i)
        device.ImmediateVertex(0, 0, 0);
    device.ImmediateEnd();
    EXPECT_TRUE(device.draws.empty());
    // No mapping succeeded, so none may be ended.
    EXPECT_EQ(0, device.CountCalls("EndVertexBufferWrite"));
}

TEST(DrawCustomIndexed, TheIndexBufferGrowsToPowersOfTwoAndHoldsTheIndices)
{
    orvex::test::RecordingGfxDevice device;
    VertexStreamSource stream;
    const uint16_t three[] = {0, 1, 2};
    const uint16_t six[] = {5, 4, 3, 2, 1, 0};
    device.DrawCustomIndexed(three, 3, &stream, 1, 0, 3, nullptr, ChannelAssignments());
    device.DrawCustomIndexed(three, 3, &stream, 1, 0, 3, nullptr, ChannelAssignments());
    device.DrawCustomIndexed(six, 6, &stream, 1, 2, 6, nullptr, ChannelAssignments());
    // Three 16-bit indices take 6 bytes, rounded up to 8; the second call fits and allocates
    // nothing; six take 12 bytes, rounded up to 16.
    EXPECT_EQ((std::vector<size_t>{8, 16}), device.indexBufferSizes);
    ASSERT_EQ(3u, device.draws.size());
    EXPECT_EQ(std::vector<uint16_t>(six, six + 6), device.draws[2].indices);
    // The offset of 2 travels in the range, and the indices themselves are stored unshifted.
    EXPECT_EQ(2u, device.draws[2].range.firstVertex);
    EXPECT_EQ(kPrimitiveTriangles, device.draws[2].range.topology);
}

// A device whose index buffers never take the size asked, or never map.
class StuckIndexDevice : public orvex::test::RecordingGfxDevice
{
public:
    void UpdateIndexBuffer(IndexBuffer* buffer, int usage, int mode, size_t bytes, const void* data) override
    {
        // While grow is false the base is asked for 0 bytes, so the buffer stays smaller than the
        // caller needs.
        RecordingGfxDevice::UpdateIndexBuffer(buffer, usage, mode, grow ? bytes : 0, data);
    }
    void* BeginIndexBufferWrite(IndexBuffer*, size_t, size_t) override { return nullptr; }
    bool grow = false;
};

TEST(DrawCustomIndexed, ABufferThatCannotGrowOrMapIsReportedAndNothingDrawn)
{
    orvex::test::LogCapture log;
    StuckIndexDevice device;
    const uint16_t indices[] = {0, 1, 2, 2, 1, 3, 4, 5, 6};
    // Nine indices take 18 bytes, and the next power of two is the 32 named in the message.
    device.DrawCustomIndexed(indices, 9, nullptr, 0, 0, 7, nullptr, ChannelAssignments());
    EXPECT_TRUE(log.Contains("Could not create custom index buffer of size 32"));
    // Growth now succeeds, which lets the second call get as far as the mapping that returns null.
    device.grow = true;
    device.DrawCustomIndexed(indices, 9, nullptr, 0, 0, 7, nullptr, ChannelAssignments());
    EXPECT_TRUE(log.Contains("Failed to lock custom index buffer"));
    EXPECT_TRUE(device.draws.empty());
}

TEST(DefaultChannelStream, StreamsHoldTheirPatternAndGrowToPowersOfTwo)
{
    orvex::test::RecordingGfxDevice device;
    const VertexStreamSource five = device.GetDefaultChannelStream(0, 5);
    ASSERT_NE(nullptr, five.buffer);
    EXPECT_EQ(8u, five.stride);
    // Five vertices at 8 bytes take 40, rounded up to 64.
    EXPECT_EQ(64u, five.buffer->GetBufferSize());
    // Three vertices need 24 bytes and fit, so the buffer is reused without a second update.
    EXPECT_EQ(five.buffer, device.GetDefaultChannelStream(0, 3).buffer);
    EXPECT_EQ(1, device.CountCalls("UpdateVertexBuffer"));
    // Zero vertices still yield a buffer with room for one.
    EXPECT_EQ(8u, device.GetDefaultChannelStream(1, 0).buffer->GetBufferSize());
    EXPECT_EQ(nullptr, device.GetDefaultChannelStream(2, 4).buffer);

    const struct
    {
        int index;
        uint32_t words[2];
    } patterns[] = {{0, {0u, 0xFFFFFFFFu}}, {1, {255u, 0x00FF0000u}}};
    for (const auto& pattern : patterns)
    {
        // Eight vertices fill 64 bytes exactly. Stream 1 held 8 bytes until now, so it has to grow
        // and be filled with its pattern to the end.
        VertexStreamSource stream = device.GetDefaultChannelStream(pattern.index, 8);
        const auto* bytes = static_cast<const uint8_t*>(device.BeginVertexBufferWrite(stream.buffer, 0, 64));
        ASSERT_NE(nullptr, bytes);
        for (int v = 0; v < 8; ++v)
        {
            uint32_t words[2];
            // Copied out, since reading the byte buffer through a uint32_t pointer could break
            // alignment and aliasing rules.
            std::memcpy(words, bytes + 8 * v, 8);
            EXPECT_EQ(pattern.words[0], words[0]) << pattern.index;
            EXPECT_EQ(pattern.words[1], words[1]) << pattern.index;
        }
    }
}
} // namespace
