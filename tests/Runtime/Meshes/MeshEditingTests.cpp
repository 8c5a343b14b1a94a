/*
 * Checks what editing a Mesh through its setters does to its vertices, indices, sub-meshes, bounds
 * and skin data. Most tests build a small mesh with BuildMesh, call a setter, then read the result
 * back through the getters. A refused call is seen in two ways: the message caught by LogCapture
 * or a false result, and the mesh keeping its earlier state. The fixture makes a recording device
 * current, so no real graphics device is needed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "tests/Runtime/Meshes/ChannelBits.h"
#include "tests/Runtime/Meshes/MeshDeviceTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/TransferRoundTrip.h"

namespace mesh_editing_tests
{
namespace
{
using namespace mesh_tests;
using orvex::test::BuildMesh;
using orvex::test::LogCapture;
using orvex::test::ScopedObject;

// The comma expression runs the registration while statics are initialised, before the tests
// start, and then yields true. Objects of these classes are created only after that.
const bool g_Registered = (RegisterMeshClasses(), true);

// Makes n distinct points: x is i, y cycles through 0, 1, 2 and z is -i, so point 3 is (3, 0, -3).
std::vector<Vector3f> Line(uint32_t n)
{
    std::vector<Vector3f> p;
    for (uint32_t i = 0; i < n; ++i)
        p.push_back(Vector3f(float(i), float(i % 3), -float(i)));
    return p;
}

class MeshEditingTest : public MeshDeviceTest
{
};

// Flattens all sub-meshes into one triangle list, in sub-mesh order, and copies it to a
// std::vector so that gtest can compare it with a literal.
std::vector<int32_t> Triangles(const Mesh& mesh)
{
    dynamic_array<int32_t> list;
    mesh.GetTriangles(list);
    return std::vector<int32_t>(list.begin(), list.end());
}

TEST_F(MeshEditingTest, PositionCountsAreBoundedAndTiedToTheIndices)
{
    ASSERT_TRUE(g_Registered);
    ScopedObject<Mesh> mesh;
    LogCapture log;
    mesh->SetVertices(Line(65535).data(), 65535);
    EXPECT_EQ(65535u, mesh->GetVertexCount());
    // One vertex more than the largest accepted count. The refused call changes nothing, so the
    // mesh still has the 65535 vertices set before.
    mesh->SetVertices(Line(65536).data(), 65536);
    EXPECT_TRUE(log.Contains("Mesh.vertices is too large. A mesh may not have more than 65000 vertices."));
    EXPECT_EQ(65535u, mesh->GetVertexCount());

    // The highest index in use is 9, so the mesh needs at least ten vertices: nine are refused and
    // ten go in without a message.
    BuildMesh(*mesh, Line(10), {0, 1, 9});
    log.Clear();
    mesh->SetVertices(Line(9).data(), 9);
    EXPECT_TRUE(log.Contains("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                             "referenced by the triangles array."));
    EXPECT_EQ(10u, mesh->GetVertexCount());
    log.Clear();
    mesh->SetVertices(Line(10).data(), 10);
    EXPECT_EQ(0u, log.Count());
}

TEST_F(MeshEditingTest, BoundsFollowTheVertexCountNotTheValues)
{
    ScopedObject<Mesh> mesh;
    BuildMesh(*mesh, {Vector3f(0, 0, 0), Vector3f(2, 4, 6)}, {});
    // The centre is the midpoint of the smallest and largest corner: (0, 0, 0) and (2, 4, 6) give
    // (1, 2, 3).
    EXPECT_EQ(Vector3f(1, 2, 3), mesh->m_LocalAABB.GetCenter());
    const std::vector<Vector3f> moved = {Vector3f(10, 10, 10), Vector3f(12, 10, 10)};
    mesh->SetVertices(moved.data(), 2);
    EXPECT_EQ(Vector3f(1, 2, 3), mesh->m_LocalAABB.GetCenter()) << "same count: bounds kept";
    const std::vector<Vector3f> three = {Vector3f(10, 10, 10), Vector3f(12, 10, 10), Vector3f(14, 10, 10)};
    // A changed count makes the bounds follow the new positions. x runs from 10 to 14, so the
    // centre is 12 and the extent, which is half the size, is 2.
    mesh->SetVertices(three.data(), 3);
    EXPECT_EQ(Vector3f(12, 10, 10), mesh->m_LocalAABB.GetCenter());
    EXPECT_EQ(Vector3f(2, 0, 0), mesh->m_LocalAABB.GetExtent());
}

// A stored layout can put positions at odd bytes: three-byte normals beside
// them make a 15-byte stride. Bounds read them as they lie.
TEST_F(MeshEditingTest, BoundsReadPositionsAtAnyByte)
{
    ScopedObject<Mesh> mesh;
    ChannelFormats formats;
    // Starts from the default formats and replaces only the normal's, so that positions stay three
    // floats: 12 bytes plus 3 for the normal.
    std::copy(kDefaultChannelFormats, kDefaultChannelFormats + kShaderChannelCount, formats);
    formats[kShaderChannelNormal] = {kChannelFormatByte, 3};
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal);
    ASSERT_TRUE(mesh->ResizeVertices(3, channels, channels, formats));
    VertexData& data = mesh->GetWritableSharedMeshData().vertexData;
    uint8_t* positions = data.GetChannelDataPtr(kShaderChannelVertex);
    ASSERT_EQ(15u, data.GetChannelStride(kShaderChannelVertex));
    const Vector3f points[3] = {Vector3f(0, 0, 0), Vector3f(2, 4, 6), Vector3f(-2, 0, 0)};
    // Vertex 1 starts at byte 15, which is not aligned for a float, so the point is copied
    // bytewise and not stored through a Vector3f pointer.
    for (uint32_t i = 0; i < 3; ++i)
        std::memcpy(positions + i * data.GetChannelStride(kShaderChannelVertex), &points[i], sizeof(Vector3f));
    mesh->RecalculateBounds();
    // The points span -2 to 2 in x, 0 to 4 in y and 0 to 6 in z.
    EXPECT_EQ(Vector3f(0, 2, 3), mesh->m_LocalAABB.GetCenter());
    EXPECT_EQ(Vector3f(2, 2, 3), mesh->m_LocalAABB.GetExtent());
}

TEST_F(MeshEditingTest, GrowingAMeshFillsNewColoursWhiteAndTexCoordsZero)
{
    ScopedObject<Mesh> mesh;
    BuildMesh(*mesh, Line(3), {}, {}, {Vector2f(0.5f, 0.5f), Vector2f(0.5f, 0.5f), Vector2f(0.5f, 0.5f)});
    // Adds a colour channel at the same vertex count, so that the growth below has both colours
    // and texture coordinates to fill.
    ASSERT_TRUE(mesh->ResizeVertices(3, kPos | kUV0 | kColor));
    mesh->SetVertices(Line(5).data(), 5);
    std::vector<ColorRGBA32> colors(5);
    mesh->GetColors32(colors.data());
    // Vertices 3 and 4 are the ones added by growing from three to five; only their colours are
    // checked.
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), colors[3]);
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), colors[4]);
    std::vector<float> uv(10);
    mesh->GetUv(0, uv.data(), 2);
    // The three old pairs survive the growth, and the two new vertices get 0, 0 each.
    EXPECT_EQ((std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0}), uv);
}

TEST_F(MeshEditingTest, IndexChecksAndSubMeshSlices)
{
    ScopedObject<Mesh> mesh;
    LogCapture log;
    BuildMesh(*mesh, Line(8), {});
    const int32_t seven[7] = {0, 1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(mesh->SetTriangles(seven, 7, 0, kPrimitiveTriangles));
    EXPECT_TRUE(log.Contains("Failed setting triangles. The number of supplied triangle indices must be a multiple of 3."));
    // The same seven indices are accepted as a line strip: the multiple of three is a rule for
    // triangles only.
    EXPECT_TRUE(mesh->SetTriangles(seven, 7, 0, kPrimitiveLineStrip));
    // Eight vertices are numbered 0 to 7, so 8 is the first index out of range.
    const int32_t far[3] = {0, 1, 8};
    EXPECT_FALSE(mesh->SetTriangles(far, 3, 0, kPrimitiveTriangles));
    EXPECT_TRUE(log.Contains("Some indices are referencing out of bounds vertices. IndexCount: 3, VertexCount: 8"));
    // The mesh has a single sub-mesh at this point, so number 4 does not exist.
    EXPECT_FALSE(mesh->SetTriangles(seven, 3, 4, kPrimitiveTriangles));
    EXPECT_TRUE(log.Contains("Failed setting triangles. Submesh index is out of bounds."));
    EXPECT_FALSE(mesh->SetTriangles(nullptr, 3, 0, kPrimitiveTriangles));
    EXPECT_TRUE(log.Contains("failed setting triangles. triangles is NULL"));

    // Submesh 0 grows from 3 to 6 indices: submesh 1 moves from byte 6 to 12 and keeps its indices.
    mesh->SetSubMeshCount(2, false);
    const int32_t first[3] = {0, 1, 2}, second[3] = {5, 6, 7}, six[6] = {0, 1, 2, 2, 3, 4};
    ASSERT_TRUE(mesh->SetTriangles(first, 3, 0, kPrimitiveTriangles));
    ASSERT_TRUE(mesh->SetTriangles(second, 3, 1, kPrimitiveTriangles));
    EXPECT_EQ(6u, mesh->GetSubMeshes()[1].firstByte);
    ASSERT_TRUE(mesh->SetTriangles(six, 6, 0, kPrimitiveTriangles));
    EXPECT_EQ(12u, mesh->GetSubMeshes()[1].firstByte);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 2, 3, 4, 5, 6, 7}), Triangles(*mesh));
    // The vertex range comes from the smallest and largest index: 5 to 7 is first vertex 5 and 7 -
    // 5 + 1 = 3 vertices.
    EXPECT_EQ(5u, mesh->GetSubMeshes()[1].firstVertex);
    EXPECT_EQ(3u, mesh->GetSubMeshes()[1].vertexCount);

    // Extra sub-meshes start empty at the end of the index buffer.
    mesh->SetSubMeshCount(4, true);
    // Nine indices of two bytes end at byte 18, and both empty sub-meshes start there.
    EXPECT_EQ(18u, mesh->GetSubMeshes()[2].firstByte);
    EXPECT_EQ(18u, mesh->GetSubMeshes()[3].firstByte);
    EXPECT_EQ(kPrimitiveTriangles, mesh->GetSubMeshes()[3].topology);
    // Dropping sub-meshes drops their indices too: of the nine, the six of sub-mesh 0 remain.
    mesh->SetSubMeshCount(1, false);
    EXPECT_EQ(6u, mesh->GetTotalIndexCount());
}

TEST_F(MeshEditingTest, SubMeshTrianglesInOnePassAreCheckedAndSliced)
{
    ScopedObject<Mesh> mesh;
    BuildMesh(*mesh, Line(8), {});
    // Five sub-meshes, unlike the three passed in, show whether a refused call left the count
    // alone and whether an accepted one replaced it.
    mesh->SetSubMeshCount(5, false);
    const uint16_t indices[9] = {0, 1, 2, 5, 6, 7, 7, 3, 4};
    const uint32_t counts[3] = {3, 0, 6};
    // An index past the last vertex anywhere, or a count that is not whole
    // triangles, refuses the call and leaves the sub-meshes as they were.
    for (const int at : {0, 4, 8})
    {
        // A fresh copy for each round, so that one bad index at a time is tested: at the start, in
        // the middle and at the very end.
        uint16_t far[9];
        std::copy(indices, indices + 9, far);
        far[at] = 8;
        EXPECT_FALSE(mesh->SetSubMeshTriangles16(far, counts, 3)) << at;
    }
    // These counts add up to nine, a multiple of three, so checking the sum alone would let them
    // through; each count has to be whole triangles.
    const uint32_t ragged[3] = {3, 1, 5};
    EXPECT_FALSE(mesh->SetSubMeshTriangles16(indices, ragged, 3));
    EXPECT_EQ(5u, mesh->GetSubMeshCount());

    ASSERT_TRUE(mesh->SetSubMeshTriangles16(indices, counts, 3));
    ASSERT_EQ(3u, mesh->GetSubMeshCount());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 5, 6, 7, 7, 3, 4}), Triangles(*mesh));
    const struct
    {
        // The empty sub-mesh takes no bytes, so it and the third both start at byte 6, and its
        // vertex range is 0, 0. The third uses indices 3 to 7, which is five vertices from 3.
        uint32_t firstByte, indexCount, firstVertex, vertexCount;
    } expected[3] = {{0, 3, 0, 3}, {6, 0, 0, 0}, {6, 6, 3, 5}};
    for (int i = 0; i < 3; ++i)
    {
        const SubMesh& s = mesh->GetSubMeshes()[static_cast<size_t>(i)];
        EXPECT_EQ(kPrimitiveTriangles, s.topology) << i;
        EXPECT_EQ(expected[i].firstByte, s.firstByte) << i;
        EXPECT_EQ(expected[i].indexCount, s.indexCount) << i;
        EXPECT_EQ(expected[i].firstVertex, s.firstVertex) << i;
        EXPECT_EQ(expected[i].vertexCount, s.vertexCount) << i;
    }
}

TEST_F(MeshEditingTest, TrianglesOfEachTopology)
{
    ScopedObject<Mesh> mesh;
    LogCapture log;
    // A new mesh's submesh has no primitives yet: no triangles, and no fault.
    EXPECT_TRUE(Triangles(*mesh).empty());
    EXPECT_EQ(0u, log.Count());

    BuildMesh(*mesh, Line(8), {0, 1, 2});
    mesh->SetSubMeshCount(3, false);
    const uint16_t quad[4] = {4, 5, 6, 7}, strip[4] = {0, 1, 2, 3}, lines[2] = {0, 1};
    ASSERT_TRUE(mesh->SetTrianglesUInt16(quad, 4, 1, kPrimitiveQuads));
    ASSERT_TRUE(mesh->SetTrianglesUInt16(strip, 4, 2, kPrimitiveTriangleStrip));
    // The quad 4, 5, 6, 7 gives 4, 5, 6 and 4, 6, 7. The strip's second triangle comes out as 2,
    // 1, 3 and not 1, 2, 3, because every other strip triangle is turned round to keep the
    // winding.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 4, 5, 6, 4, 6, 7, 0, 1, 2, 2, 1, 3}), Triangles(*mesh));
    // A line sub-mesh is reported and skipped; the others still come.
    ASSERT_TRUE(mesh->SetTrianglesUInt16(lines, 2, 2, kPrimitiveLines));
    // Emptied here so that the count below covers only the one GetTriangles call.
    log.Clear();
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 4, 5, 6, 4, 6, 7}), Triangles(*mesh));
    EXPECT_EQ(1u, log.CountContaining("Submesh topology is lines or points."));
}

TEST_F(MeshEditingTest, TexCoordSetterChecksItsArguments)
{
    ScopedObject<Mesh> mesh;
    LogCapture log;
    BuildMesh(*mesh, Line(3), {}, {}, {Vector2f(), Vector2f(), Vector2f()});
    // Eight floats are enough for the largest accepted shape tried here and for the four-vertex
    // call that is refused.
    const float values[8] = {};
    mesh->SetUv(1, values, 2, 3);
    EXPECT_NE(0u, mesh->GetAvailableChannels() & kUV1);
    // The count has to match the mesh's three vertices. Channel 1 is called uv2 in the message and
    // channel 0 plain uv.
    mesh->SetUv(1, values, 2, 4);
    EXPECT_TRUE(log.Contains("Mesh.uv2 is out of bounds."));
    mesh->SetUv(0, values, 2, 2);
    EXPECT_TRUE(log.Contains("Mesh.uv is out of bounds."));
    // A null array with a count of 0 removes the channel from the mesh.
    mesh->SetUv(1, nullptr, 2, 0);
    EXPECT_EQ(0u, mesh->GetAvailableChannels() & kUV1);
    mesh->SetUv(4, values, 2, 3);
    mesh->SetUv(0, values, 5, 3);
    EXPECT_EQ(kPos | kUV0, mesh->GetAvailableChannels()) << "bad channel or dimension: nothing";
}

TEST_F(MeshEditingTest, RecalculatedNormalsAreUnitAndFaceTheWinding)
{
    ScopedObject<Mesh> mesh;
    // Two coplanar triangles of different areas in the XY plane, counter-clockwise.
    BuildMesh(*mesh, {Vector3f(0, 0, 0), Vector3f(4, 0, 0), Vector3f(4, 1, 0), Vector3f(0, 1, 0), Vector3f(9, 9, 9)},
              {0, 1, 2, 0, 2, 3});
    // The mesh is built without normals, so this call also has to add the channel that the view
    // below reads.
    mesh->RecalculateNormals();
    const StrideIterator normals = mesh->GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
    ASSERT_NE(nullptr, normals.pointer);
    for (int i = 0; i < 5; ++i)
    {
        const Vector3f n = *reinterpret_cast<const Vector3f*>(normals.pointer + i * normals.stride);
        // Vertices 0 and 2 belong to both triangles, yet their summed normals come out at length
        // 1. Vertex 4 is in no triangle and gets a zero normal.
        EXPECT_EQ(i < 4 ? Vector3f(0, 0, 1) : Vector3f(0, 0, 0), n) << i;
    }
}

TEST_F(MeshEditingTest, ClearAndCopies)
{
    ScopedObject<Mesh> mesh;
    BuildMesh(*mesh, Line(4), {0, 1, 2}, {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1)});
    ScopedObject<Mesh> copy;
    Matrix4x4f scale;
    scale.SetScale(Vector3f(2, 1, 1));
    copy->CopyTransformed(*mesh, scale);
    std::vector<Vector3f> positions(4);
    copy->GetVertices(positions.data());
    // Point 3 is (3, 0, -3), and the matrix doubles x only.
    EXPECT_EQ(Vector3f(6, 0, -3), positions[3]);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), Triangles(*copy));
    EXPECT_EQ(mesh->m_LocalAABB, copy->m_LocalAABB) << "bounds are the caller's to transform";

    mesh->Clear(true);
    EXPECT_EQ(0u, mesh->GetVertexCount());
    // With true, Clear drops the vertices but keeps the channel layout; with false, as on the copy
    // below, the channels go as well.
    EXPECT_EQ(kPos | kNormal, mesh->GetAvailableChannels());
    ASSERT_EQ(1u, mesh->GetSubMeshCount());
    // One sub-mesh remains after clearing, with topology -1, which marks it as having no
    // primitives.
    EXPECT_EQ(-1, mesh->GetSubMeshes()[0].topology);
    copy->Clear(false);
    EXPECT_EQ(0u, copy->GetAvailableChannels());
}

TEST_F(MeshEditingTest, InstantiatingForAnOwnerCopiesOnce)
{
    ScopedObject<Mesh> mesh;
    mesh->SetName("Rock");
    BuildMesh(*mesh, Line(3), {0, 1, 2});
    ScopedObject<Mesh> owner;  // any object can own
    owner->SetName("Owner");
    Mesh* own = InstantiateMeshForOwner(&*mesh, *owner);
    ASSERT_NE(&*mesh, own);
    EXPECT_STREQ("Rock Instance", own->GetName());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), Triangles(*own));
    // The mesh already belongs to this owner, so it comes back as it is, and calling again does
    // not pile up copies.
    EXPECT_EQ(own, InstantiateMeshForOwner(own, *owner));
    // Without a mesh: a new empty one named after the owner.
    Mesh* fresh = InstantiateMeshForOwner(nullptr, *owner);
    EXPECT_STREQ("Owner", fresh->GetName());
    EXPECT_EQ(owner->GetInstanceID(), fresh->m_Owner);
    // No ScopedObject holds the two instances, so the test destroys them itself.
    DestroySingleObject(own);
    DestroySingleObject(fresh);
}

TEST_F(MeshEditingTest, SkinQueriesAndBoneBounds)
{
    ScopedObject<Mesh> mesh;
    LogCapture log;
    BuildMesh(*mesh, {Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {});
    SharedMeshData& shared = mesh->GetWritableSharedMeshData();
    Matrix4x4f identity;
    identity.SetIdentity();
    Matrix4x4f shift;
    shift.SetTranslate(Vector3f(0, 0, 5));
    shared.bindPoses.push_back(identity);
    shared.bindPoses.push_back(shift);
    shared.skin.resize_initialized(2, BoneInfluence{});
    // Vertex 0 hangs on bone 0 by 0.25 and on bone 1 by 0.75; vertex 1 hangs on bone 1 alone.
    shared.skin[0] = BoneInfluence{{0.25f, 0.75f, 0, 0}, {0, 1, 0, 0}};
    shared.skin[1] = BoneInfluence{{1, 0, 0, 0}, {1, 0, 0, 0}};
    const BoneInfluence2* two = static_cast<const BoneInfluence2*>(mesh->GetSkinInfluence(2));
    EXPECT_FLOAT_EQ(0.25f, two[0].weight[0]);
    // With one bone per vertex the result is a plain list of bone numbers. With two it holds
    // weights as well, and three is not an available form.
    EXPECT_EQ(1, static_cast<const int32_t*>(mesh->GetSkinInfluence(1))[1]);
    EXPECT_EQ(nullptr, mesh->GetSkinInfluence(3));
    const dynamic_array<MinMaxAABB>& boxes = mesh->GetCachedBoneBounds();
    ASSERT_EQ(2u, boxes.size());
    // Bone 0 moves only vertex 0, so its box is that point. Bone 1 covers both vertices, shifted
    // by its bind pose to z = 5, which gives (0, 0, 5) to (1, 1, 5).
    EXPECT_EQ(Vector3f(1, 0, 0), boxes[0].m_Min);
    EXPECT_EQ(Vector3f(0, 0, 5), boxes[1].m_Min);
    EXPECT_EQ(Vector3f(1, 1, 5), boxes[1].m_Max);

    // Bone index 5 with 5 bind poses: refused.
    mesh->ClearSkinCache();
    // The cache was cleared first, because a direct write to the skin does not refresh it. Five
    // bind poses allow the indices 0 to 4.
    shared.skin[1].boneIndex[0] = 5;
    shared.bindPoses.resize_initialized(5, identity);
    EXPECT_TRUE(mesh->GetCachedBoneBounds().empty());
    EXPECT_TRUE(log.Contains("Bone influences index is not within the number of bones."));
    EXPECT_TRUE(mesh->ValidateBoneIndices(6)) << "the largest index is kept";
    // A negative index is remembered until the skin cache goes.
    mesh->ClearSkinCache();
    shared.skin[1].boneIndex[0] = -1;
    EXPECT_FALSE(mesh->ValidateBoneIndices(6));
    // The index is valid again, but the check still fails until the cache is cleared.
    shared.skin[1].boneIndex[0] = 1;
    EXPECT_FALSE(mesh->ValidateBoneIndices(6));
    mesh->ClearSkinCache();
    EXPECT_TRUE(mesh->ValidateBoneIndices(6));
}
}
}
