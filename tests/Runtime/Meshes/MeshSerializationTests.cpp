/*
 * Writes meshes to bytes and reads them back through each kind of reader, in plain, compressed and
 * older stored forms, and checks that damaged data is dropped. FillRich supplies a mesh with most
 * kinds of data, WriteForReader turns it into bytes that suit the reader, and ReadObjectBytes
 * fills a second mesh for comparison. The type tree has to describe the object that was written,
 * so it is taken from that object and not from the one being read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/SkinnedMesh/CompressedMesh.h"
#include "tests/Runtime/Meshes/ChannelBits.h"
#include "tests/Runtime/Meshes/MeshDeviceTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/TransferRoundTrip.h"
#include "Runtime/Serialize/SerializeUtility.h"

namespace mesh_serialization_tests
{
namespace
{
using namespace mesh_tests;
using namespace orvex::test;

// Registers the classes while statics are initialised; the fixture's SetUp asserts the result.
const bool g_Registered = (RegisterMeshClasses(), true);

std::vector<int32_t> Triangles(const Mesh& mesh)
{
    dynamic_array<int32_t> list;
    mesh.GetTriangles(list);
    return std::vector<int32_t>(list.begin(), list.end());
}

std::vector<Vector3f> Positions(const Mesh& mesh)
{
    // GetVertices writes through a bare pointer, so the vector needs its full size beforehand.
    std::vector<Vector3f> out(mesh.GetVertexCount());
    mesh.GetVertices(out.data());
    return out;
}

// A mesh with two sub-meshes, a blend shape, bind poses, skin and flags.
void FillRich(Mesh& mesh)
{
    BuildCube(mesh);
    mesh.SetName("Crate");
    mesh.SetSubMeshCount(2, false);
    // Two triangles over the cube's last four vertices, 20 to 23 of 24.
    const int32_t top[6] = {20, 21, 22, 20, 22, 23};
    mesh.SetTriangles(top, 6, 1, kPrimitiveTriangles);
    BlendShapeData& shapes = mesh.GetBlendShapes();
    // The blend shape tables refer to one another: the channel covers one frame, that frame is
    // shape 0, and the shape covers one delta, which moves vertex 3. The damage cases further down
    // break these links one at a time.
    shapes.shapes.push_back(MeshBlendShape{0, 1, true, false});
    shapes.vertices.push_back(BlendShapeVertex{Vector3f(0, 1, 0), Vector3f(), Vector3f(), 3});
    MeshBlendShapeChannel channel;
    channel.name.assign("lid", kMemDynamicArray);
    channel.nameHash = 1234;
    channel.frameCount = 1;
    shapes.channels.push_back(channel);
    shapes.fullWeights.push_back(100);
    SharedMeshData& shared = mesh.GetWritableSharedMeshData();
    Matrix4x4f pose;
    pose.SetTranslate(Vector3f(1, 2, 3));
    shared.bindPoses.push_back(pose);
    // The skin needs one entry for each vertex; a shorter one counts as damage when it is read.
    shared.skin.resize_initialized(mesh.GetVertexCount(), BoneInfluence{{1, 0, 0, 0}, {0, 0, 0, 0}});
    mesh.m_BoneNameHashes.push_back(99);
    mesh.m_RootBoneNameHash = 7;
    mesh.m_MeshUsageFlags = 0;
}

// The mesh's bytes as a writer of the other byte order stores them: the
// vertex data and the indices are stored as raw bytes, which the test's
// swapper (it swaps only typed fields) leaves alone, so they are swapped here.
dynamic_array<uint8_t> WriteForReader(Mesh& mesh, Reader reader)
{
    // Readers of the native byte order take the mesh's bytes as they are.
    if (reader != Reader::Swapped)
        return WriteObjectBytes(mesh);
    SharedMeshData& shared = mesh.GetWritableSharedMeshData();
    shared.vertexData.SwapEndianness();
    dynamic_array<uint8_t>& indices = shared.indexBuffer;
    // Swaps the two bytes of each 16-bit index. Testing i + 1 keeps the last pair inside the
    // buffer and copes with an empty one.
    for (size_t i = 0; i + 1 < indices.size(); i += 2)
        std::swap(indices[i], indices[i + 1]);
    dynamic_array<uint8_t> bytes = WriteObjectBytes(mesh);
    // A second swap undoes the first. The caller goes on using this mesh, both for comparison and
    // for the next reader.
    shared.vertexData.SwapEndianness();
    for (size_t i = 0; i + 1 < indices.size(); i += 2)
        std::swap(indices[i], indices[i + 1]);
    return bytes;
}

class MeshSerializationTest : public MeshDeviceTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        // This override replaces the base version, so the base has to be called for the recording
        // device to become current.
        MeshDeviceTest::SetUp();
    }
};

TEST_F(MeshSerializationTest, EveryReaderGetsBackWhatTheWriterWrote)
{
    ScopedObject<Mesh> mesh;
    FillRich(*mesh);
    const TypeTree tree = ObjectTypeTree(*mesh);
    for (Reader reader : kAllReaders)
    {
        ScopedObject<Mesh> back;
        ASSERT_TRUE(ReadObjectBytes(*back, WriteForReader(*mesh, reader), tree, reader)) << ReaderName(reader);
        EXPECT_STREQ("Crate", back->GetName());
        EXPECT_EQ(Triangles(*mesh), Triangles(*back)) << ReaderName(reader);
        EXPECT_EQ(Positions(*mesh), Positions(*back)) << ReaderName(reader);
        EXPECT_EQ(mesh->GetAvailableChannels(), back->GetAvailableChannels());
        ASSERT_EQ(2u, back->GetSubMeshCount());
        EXPECT_EQ(mesh->GetSubMeshes()[1].firstByte, back->GetSubMeshes()[1].firstByte);
        EXPECT_EQ(mesh->GetSubMeshes()[1].localAABB, back->GetSubMeshes()[1].localAABB);
        // The only channel is at index 0, so finding it gives 0 + 1.
        EXPECT_EQ(1, back->GetBlendShapes().FindChannelByHash(1234) + 1);
        EXPECT_STREQ("lid", back->GetBlendShapes().GetChannelName(0));
        // The index is the mesh vertex that the delta moves, not its place in the table.
        EXPECT_EQ(3u, back->GetBlendShapes().vertices[0].index);
        EXPECT_EQ(Vector3f(1, 2, 3), back->GetSharedMeshData().bindPoses[0].GetPosition());
        EXPECT_EQ(24u, back->GetSharedMeshData().skin.size());
        EXPECT_EQ(7u, back->m_RootBoneNameHash);
        EXPECT_EQ(mesh->m_LocalAABB, back->m_LocalAABB);
    }
}

// The stored "m_CompressedMesh" and the plain fields, read by name.
struct StoredStreams
{
    std::vector<uint8_t> m_IndexBuffer;
    std::vector<BoneInfluence> m_Skin;
    CompressedMesh m_CompressedMesh;
    std::vector<uint8_t> m_BakedConvexCollisionMesh;
    // Bears the mesh's type name, since it is read with a type tree made from a Mesh.
    static const char* GetTypeString() { return "Mesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Only the fields named here are picked out of the stored mesh; the converting reader
        // finds them by name.
        transfer.Transfer(m_IndexBuffer, "m_IndexBuffer");
        transfer.Transfer(m_CompressedMesh, "m_CompressedMesh");
        transfer.Transfer(m_BakedConvexCollisionMesh, "m_BakedConvexCollisionMesh");
    }
};

TEST_F(MeshSerializationTest, CompressionDecidesWhichFieldsHoldTheData)
{
    ScopedObject<Mesh> mesh;
    FillRich(*mesh);
    const TypeTree plainTree = ObjectTypeTree(*mesh);
    StoredStreams plain;
    ASSERT_TRUE(ReadValueBytes(plain, WriteObjectBytes(*mesh), plainTree, Reader::Converting));
    // An index takes two bytes. In the plain form the compressed streams are still stored, but
    // hold no items.
    EXPECT_EQ(mesh->GetTotalIndexCount() * 2, plain.m_IndexBuffer.size());
    EXPECT_EQ(0u, plain.m_CompressedMesh.m_Vertices.m_NumItems);
    EXPECT_EQ(0u, plain.m_CompressedMesh.m_Triangles.m_NumItems);
    EXPECT_EQ(0u, plain.m_CompressedMesh.m_UVInfo);
    EXPECT_TRUE(plain.m_BakedConvexCollisionMesh.empty());

    mesh->m_MeshCompression = 2;
    const TypeTree tree = ObjectTypeTree(*mesh);
    EXPECT_EQ(plainTree.GetNodeCount(), tree.GetNodeCount()) << "one tree either way";
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*mesh);
    StoredStreams compressed;
    ASSERT_TRUE(ReadValueBytes(compressed, bytes, tree, Reader::Converting));
    EXPECT_TRUE(compressed.m_IndexBuffer.empty());
    // Compression level 2 stores each coordinate in 16 bits, and 24 vertices with three
    // coordinates make 72 items.
    EXPECT_EQ(16, compressed.m_CompressedMesh.m_Vertices.m_BitSize);
    EXPECT_EQ(72u, compressed.m_CompressedMesh.m_Vertices.m_NumItems);

    for (Reader reader : kAllReaders)
    {
        ScopedObject<Mesh> back;
        // The same bytes go to every reader, the swapped one included: the raw index buffer is
        // empty here, so it holds nothing to swap beforehand.
        ASSERT_TRUE(ReadObjectBytes(*back, bytes, tree, reader)) << ReaderName(reader);
        EXPECT_EQ(Triangles(*mesh), Triangles(*back)) << ReaderName(reader);
        const std::vector<Vector3f> a = Positions(*mesh), b = Positions(*back);
        ASSERT_EQ(a.size(), b.size());
        // Positions come back rounded. 16 bits give 65535 steps, so the tolerance is one step of a
        // range one unit long.
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i].y, b[i].y, 1.0f / 65535) << ReaderName(reader) << " " << i;
        EXPECT_EQ(24u, back->GetSharedMeshData().skin.size());
    }

    // A serialized copy (0x4000) keeps the plain fields and skips compression.
    ScopedObject<Mesh> copy;
    dynamic_array<uint8_t> copied;
    WriteObjectToVector(*mesh, copied, kDontTransferGameObjectLinks);
    ReadObjectFromVector(*copy, copied, kDontTransferGameObjectLinks);
    // The compression level is still 2, yet the positions match exactly and not just nearly, so
    // they did not pass through the 16-bit form.
    EXPECT_EQ(Positions(*mesh), Positions(*copy));
}

TEST_F(MeshSerializationTest, OldMeshesWithChannelArraysAndStripFlags)
{
    StoredMeshV5 old;
    old.m_Name = "Old";
    old.m_Vertices = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0)};
    old.m_Normals = {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1)};
    old.m_UV = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1), Vector2f(1, 1)};
    // One strip of four indices, which makes two triangles.
    old.SetIndices({0, 1, 2, 3});
    StoredSubMeshV1 strip;
    strip.indexCount = 4;
    // The older sub-mesh has a strip flag where the current one has a topology; reading turns the
    // flag into kPrimitiveTriangleStrip.
    strip.isTriStrip = 1;
    old.m_SubMeshes.push_back(strip);
    ScopedObject<Mesh> mesh;
    // Reads with the tree of the old structure, so the converting reader has to turn the separate
    // arrays into the channels of one vertex buffer.
    ASSERT_TRUE(ReadObjectBytes(*mesh, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
    EXPECT_EQ(4u, mesh->GetVertexCount());
    EXPECT_EQ(kPos | kNormal | kUV0, mesh->GetAvailableChannels());
    EXPECT_EQ(kChannelFormatFloat, mesh->GetVertexData().GetChannel(kShaderChannelTexCoord0).format);
    EXPECT_EQ(Vector3f(1, 1, 0), Positions(*mesh)[3]);
    ASSERT_EQ(1u, mesh->GetSubMeshCount());
    EXPECT_EQ(kPrimitiveTriangleStrip, mesh->GetSubMeshes()[0].topology);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 2, 1, 3}), Triangles(*mesh));
}

TEST_F(MeshSerializationTest, DamagedTablesAreDroppedWithOneErrorNamingTheMesh)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*spoil)(Mesh&);
        const char* part;
    };
    // Each case breaks one rule of the stored tables. Indices are two bytes wide, so a first byte
    // has to be even; the cube's vertices are 0 to 23, so 24 is the first bad number; and there is
    // one shape with one delta, so a count of 9 or 2 runs past the end.
    const Case cases[] = {
        {"a sub-mesh past the indices", [](Mesh& m) { m.GetSubMeshes()[1].indexCount = 5000; },
         "sub-mesh ranges outside the index buffer"},
        {"an odd first byte", [](Mesh& m) { m.GetSubMeshes()[1].firstByte += 1; },
         "sub-mesh ranges outside the index buffer"},
        {"an index past the vertices",
         [](Mesh& m) { reinterpret_cast<uint16_t*>(m.GetWritableSharedMeshData().indexBuffer.data())[37] = 24; },
         "indices past the vertices"},
        {"a shape past its deltas", [](Mesh& m) { m.GetBlendShapes().shapes[0].vertexCount = 9; }, "blend shapes"},
        {"a delta past the vertices", [](Mesh& m) { m.GetBlendShapes().vertices[0].index = 24; }, "blend shapes"},
        {"a channel past the shapes", [](Mesh& m) { m.GetBlendShapes().channels[0].frameCount = 2; },
         "blend shapes"},
        {"a short skin", [](Mesh& m) { m.GetWritableSharedMeshData().skin.resize_uninitialized(3); }, "skin"},
    };
    for (const Case& c : cases)
    {
        ScopedObject<Mesh> mesh;
        // A new mesh for each case, so that the damage does not add up.
        FillRich(*mesh);
        c.spoil(*mesh);
        const TypeTree tree = ObjectTypeTree(*mesh);
        for (Reader reader : kAllReaders)
        {
            ScopedObject<Mesh> back;
            // A new capture for each read, so the count of one below means one error per read,
            // however many entries are bad.
            LogCapture log;
            ReadObjectBytes(*back, WriteForReader(*mesh, reader), tree, reader);
            EXPECT_EQ(1u, log.CountContaining("Mesh 'Crate' is damaged")) << c.what << " " << ReaderName(reader);
            EXPECT_TRUE(log.Contains(c.part)) << c.what;
            // Nothing read later walks past a buffer: the bounds and the draw lists stay inside.
            back->RecalculateBounds();
            const std::vector<int32_t> triangles = Triangles(*back);
            for (int32_t index : triangles)
                EXPECT_LT(index, int32_t(back->GetVertexCount())) << c.what;
            // Compared in bytes: a sub-mesh's start plus two bytes per index may reach the end of
            // the index buffer but not pass it.
            for (const SubMesh& s : back->GetSubMeshes())
                EXPECT_LE(s.firstByte + 2 * s.indexCount, back->GetTotalIndexCount() * 2) << c.what;
        }
    }
}
}
}
