// Sprites batched by the base device: a run given in one call writes what one
// call per sprite writes, also where neighbours share one sprite's mesh
// (written as copies) and the batch runs out of room or an index is bad.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/VectorKernels.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
using orvex::test::RecordingGfxDevice;

// Four 20-byte sprite vertices: position and uv.
struct SpriteMesh
{
    // Entries point into these vectors without owning them, so a mesh has to outlive the entries
    // made from it.
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    // The shift moves x alone and leaves the uvs in 0..1, so sprites of different meshes can be
    // told apart by position: with a shift of 3 the first corner lies at x 2.5 and has u 0.
    SpriteMesh(std::vector<uint16_t> list, float shift) : indices(std::move(list))
    {
        const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (const auto& c : corners)
            vertices.insert(vertices.end(), {c[0] + shift, c[1], 0.25f, c[0] + 0.5f, c[1] + 0.5f});
    }
};

// Cuts the pattern off at exactly count, in mid-pattern if need be: {1, 3} repeated to 65 ends on
// a 1. An empty pattern with a count above zero would loop forever.
std::vector<uint16_t> Repeated(std::initializer_list<uint16_t> pattern, size_t count)
{
    std::vector<uint16_t> out;
    while (out.size() < count)
        for (uint16_t i : pattern)
            if (out.size() < count)
                out.push_back(i);
    return out;
}

// What one batch left behind. The counts come from the device's frame statistics and the arrays
// from the recorded draw, so one can be held against the other. Without a draw the arrays stay
// empty.
struct Drawn
{
    std::vector<uint16_t> indices;
    std::vector<uint8_t> vertices;
    int objects = 0;
    int vertexCount = 0;
};

class DynamicBatchSpriteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registered before the first GetDynamicVBO, which needs a factory to make the buffer.
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The dynamic buffer goes while its device is still the current one. Then the globals are
        // cleared, because the device dies with the fixture and its address must not stay
        // installed.
        device.DestroyDynamicVBO();
        SetGfxDevice(nullptr);
        SetDynamicVBOFactory(nullptr);
    }

    // One batch of the entries: in one run, or one call per sprite.
    Drawn Batch(const std::vector<DynamicBatchSpriteEntry>& entries, uint32_t channelMask, uint32_t stride,
                uint32_t vertexRoom, uint32_t indexRoom, bool oneByOne)
    {
        // Both ways of batching use the same device. Without this, draws.back() would answer with
        // the previous batch's draw when this one draws nothing, and the two would seem to agree.
        device.draws.clear();
        device.ResetFrameStats();
        // The batch's chunk is reserved where this one was: poisoned, so
        // nothing an earlier batch wrote there passes for this one's.
        DynamicVBO* vbo = device.GetDynamicVBO();
        void* vertexBytes = nullptr;
        void* indexBytes = nullptr;
        if (vbo != nullptr &&
            vbo->ReserveChunk(stride, vertexRoom, indexRoom, kPrimitiveTriangles, &vertexBytes, &indexBytes))
        {
            std::memset(vertexBytes, 0xCD, size_t(stride) * vertexRoom);
            std::memset(indexBytes, 0xCD, size_t(indexRoom) * 2);
            // Committing no vertices and no indices uses up none of the chunk, so the next
            // reservation starts at the same bytes.
            vbo->CommitChunk(0, 0);
        }
        device.BeginDynamicBatching(ChannelAssignments(), channelMask, stride, nullptr, vertexRoom, indexRoom,
                                    kPrimitiveTriangles);
        if (oneByOne)
            for (const DynamicBatchSpriteEntry& e : entries)
                device.DynamicBatchSprite(e.matrix, e.vertices, e.vertexCount, e.indices, e.indexCount, e.color);
        else
            device.DynamicBatchSprites(entries.data(), entries.size());
        device.EndDynamicBatching(0);
        Drawn out;
        out.objects = device.GetFrameStats().dynamicBatchedObjects;
        out.vertexCount = device.GetFrameStats().dynamicBatchVertices;
        if (device.draws.empty())
            return out;
        const RecordingGfxDevice::DrawnRange& draw = device.draws.back();
        out.indices = draw.indices;
        const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(draw.vertices);
        // The range counts vertices, not bytes: with a stride of 24, a base vertex of 10 starts at
        // byte 240. A range that runs past the buffer leaves the vertices empty, which the tests
        // notice by their size.
        const size_t from = size_t(draw.range.baseVertex) * draw.stride;
        const size_t size = size_t(draw.range.vertexCount) * draw.stride;
        if (from + size <= bytes.size())
            out.vertices.assign(bytes.begin() + from, bytes.begin() + from + size);
        return out;
    }

    RecordingGfxDevice device;
};

TEST_F(DynamicBatchSpriteTest, ARunWritesWhatOneCallPerSpriteWritesAlsoForSharedMeshes)
{
    const SpriteMesh quad({0, 1, 2, 0, 2, 3}, 0);        // copies in rows of four sprites
    const SpriteMesh triangle({0, 1, 2}, 3);             // rows of eight
    const SpriteMesh eight(Repeated({0, 1, 3}, 8), 6);   // one a row
    const SpriteMesh large(Repeated({3, 2, 1}, 64), 9);  // the largest written from a table
    const SpriteMesh larger(Repeated({1, 3}, 65), 12);   // rebased sprite by sprite
    const SpriteMesh bad({0, 1, 2, 0, 2, 4}, 15);        // an index past its four vertices
    struct Stretch
    {
        const SpriteMesh* mesh;
        size_t copies;
    };
    struct Case
    {
        const char* what;
        std::vector<Stretch> run;
        uint32_t vertexRoom, indexRoom;  // 0: what the run needs
        size_t kept;                     // sprites drawn
    };
    // Only whole sprites are kept. Room for 22 vertices holds five sprites of four, with two to
    // spare; 47 indices hold seven quads of six, with five to spare; 40 vertices hold two quads
    // and eight of the twelve triangles. The nine bad copies drop out and the batch goes on after
    // them: 2 + 9 = 11. In the last case sprite 16,384 starts at vertex 65,536, which is 0 in 16
    // bits.
    const Case cases[] = {
        {"too few copies for a row", {{&quad, 3}}, 0, 0, 3},
        {"two rows and one more", {{&quad, 9}}, 0, 0, 9},
        {"eight to a row, between others", {{&quad, 1}, {&triangle, 17}, {&quad, 2}}, 0, 0, 20},
        {"one to a row", {{&eight, 5}, {&triangle, 1}}, 0, 0, 6},
        {"64 and 65 indices", {{&large, 3}, {&larger, 4}, {&large, 2}}, 0, 0, 9},
        {"vertex room for 5 of 9 and a bit", {{&quad, 9}}, 4 * 5 + 2, 0, 5},
        {"index room for 7 of 9 and a bit", {{&quad, 9}}, 0, 6 * 7 + 5, 7},
        {"room ends inside the second stretch", {{&quad, 2}, {&triangle, 12}, {&quad, 3}}, 4 * 10, 0, 10},
        {"shared bad sprite dropped between good ones", {{&quad, 2}, {&bad, 9}, {&triangle, 9}}, 0, 0, 11},
        // 80,000 vertices: the 16-bit indices wrap past 65,535.
        {"wrapping indices", {{&triangle, 1}, {&quad, 20000}}, 0, 0, 20001},
    };
    struct Format
    {
        uint32_t channelMask, stride;
    };
    // Channel bit 1 adds 12 bytes to the 24 of a plain vertex and bit 7 adds 16 more: 36 and 52.
    const Format formats[] = {{0, 24}, {1u << 1, 36}, {(1u << 1) | (1u << 7), 52}};
    for (const Case& c : cases)
    {
        std::vector<DynamicBatchSpriteEntry> entries;
        std::vector<Matrix4x4f> matrices;
        uint32_t vertices = 0, indices = 0;
        for (const Stretch& s : c.run)
            for (size_t k = 0; k < s.copies; ++k)
            {
                vertices += 4;
                indices += uint32_t(s.mesh->indices.size());
            }
        // Sized in full before any address is taken, one matrix for each four vertices. Growing
        // later could move the matrices and leave the entries pointing at freed memory.
        matrices.resize(vertices / 4);
        size_t n = 0;
        for (const Stretch& s : c.run)
            for (size_t k = 0; k < s.copies; ++k, ++n)
            {
                // Each sprite gets a place of its own, since n % 97 and n / 97 together are
                // unique: sprite 100 goes to x 3, y 1. A matrix taken from a neighbour would show.
                matrices[n].SetTranslate(Vector3f(float(n % 97), float(n / 97), float(k)));
                // Every third sprite without a matrix: the identity.
                const Matrix4x4f* matrix = n % 3 == 2 ? nullptr : &matrices[n];
                // The colours differ from sprite to sprite too, with the top byte held at 0xFF:
                // sprite 1 has 0xFF030507.
                entries.push_back(DynamicBatchSpriteEntry{matrix, s.mesh->vertices.data(), s.mesh->indices.data(), 4,
                                                          uint32_t(s.mesh->indices.size()),
                                                          uint32_t(n * 0x01030507u) | 0xFF000000u});
            }
        const uint32_t vertexRoom = c.vertexRoom != 0 ? c.vertexRoom : vertices;
        const uint32_t indexRoom = c.indexRoom != 0 ? c.indexRoom : indices;
        for (const Format& f : formats)
        {
            const Drawn expected = Batch(entries, f.channelMask, f.stride, vertexRoom, indexRoom, true);
            const Drawn run = Batch(entries, f.channelMask, f.stride, vertexRoom, indexRoom, false);
            SCOPED_TRACE(::testing::Message() << c.what << ", stride " << f.stride);
            // The reference is held against the expected count and the run against the reference,
            // so two paths that stop at the same wrong sprite still fail.
            EXPECT_EQ(int(c.kept), expected.objects);
            EXPECT_EQ(expected.objects, run.objects);
            EXPECT_EQ(expected.vertexCount, run.vertexCount);
            EXPECT_EQ(expected.indices, run.indices);
            EXPECT_TRUE(expected.vertices == run.vertices);
            // Two empty arrays would be equal as well; this demands that the vertices were really
            // read back.
            EXPECT_EQ(size_t(expected.vertexCount) * f.stride, run.vertices.size());
        }
    }
}

// The copies' own values, not only agreement with the one-by-one path.
TEST_F(DynamicBatchSpriteTest, CopiesOfOneSpriteAreRebasedAndMovedEachByItsOwnMatrix)
{
    const SpriteMesh quad({0, 1, 2, 0, 2, 3}, 0);
    std::vector<Matrix4x4f> matrices(10);
    std::vector<DynamicBatchSpriteEntry> entries;
    for (size_t s = 0; s < matrices.size(); ++s)
    {
        // Ten units apart, so the corner at x -0.5 of sprite 3 has to end up at 29.5.
        matrices[s].SetTranslate(Vector3f(float(s) * 10, 0, 0));
        entries.push_back(
            DynamicBatchSpriteEntry{&matrices[s], quad.vertices.data(), quad.indices.data(), 4, 6, uint32_t(s)});
    }
    // Ten quads need exactly the 40 vertices and 60 indices of room given here. The size checks
    // below are fatal, so the loops never read past the arrays.
    const Drawn run = Batch(entries, 0, 24, 40, 60, false);
    ASSERT_EQ(60u, run.indices.size());
    ASSERT_EQ(40u * 24, run.vertices.size());
    for (size_t s = 0; s < entries.size(); ++s)
    {
        // Each sprite's indices move up by four for every sprite before it: sprite 2 turns 0, 1,
        // 2, 0, 2, 3 into 8, 9, 10, 8, 10, 11.
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(quad.indices[i] + 4 * s, run.indices[s * 6 + i]) << "sprite " << s << " index " << i;
        // Reads the first vertex of each sprite: x at byte 0 and the colour at byte 12, behind the
        // three floats of the position.
        float x;
        uint32_t color;
        std::memcpy(&x, run.vertices.data() + s * 4 * 24, 4);
        std::memcpy(&color, run.vertices.data() + s * 4 * 24 + 12, 4);
        EXPECT_EQ(float(s) * 10 - 0.5f, x) << "sprite " << s;
        EXPECT_EQ(uint32_t(s), color) << "sprite " << s;
    }
}
}
