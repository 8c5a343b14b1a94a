// Runs of mesh-renderer nodes on the recording device: which nodes batch,
// what a dynamic batch writes into the device's dynamic buffer, static
// batches as one draw of several ranges, and the device's batch operations
// held to the chunk they were given.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/MeshIntermediateRenderer.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RenderMeshNodes.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneFixtures.h"

namespace
{
using namespace orvex::test;

const bool g_NodesRegistered = (RegisterMeshClasses(), true);

class RenderMeshNodesTest : public SceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_NodesRegistered);
        SceneTest::SetUp();
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        device = std::make_unique<RecordingGfxDevice>();
        SetGfxDevice(device.get());
        channels.sourceMask = 1u << kShaderChannelVertex;
    }
    void TearDown() override
    {
        SceneTest::TearDown();
        SetGfxDevice(nullptr);
        device.reset();
        SetDynamicVBOFactory(nullptr);
    }
    Mesh& NewMesh() { return *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault)); }
    // A fan of n vertices along x (triangles 0, i, i + 1), with normals and uv when asked.
    Mesh& FanMesh(int n, bool normals = false, int uvSets = 0)
    {
        Mesh& mesh = NewMesh();
        std::vector<Vector3f> positions, normalValues;
        std::vector<int32_t> triangles;
        for (int i = 0; i < n; ++i)
        {
            positions.push_back(Vector3f(float(i), float(i % 2), 0));
            normalValues.push_back(Vector3f(0, 0, 1));
        }
        for (int i = 1; i + 1 < n; ++i)
            triangles.insert(triangles.end(), {0, i, i + 1});
        BuildMesh(mesh, positions, triangles, normals ? normalValues : std::vector<Vector3f>{});
        std::vector<float> uv(size_t(n) * 2, 0.5f);
        for (int set = 0; set < uvSets; ++set)
            mesh.SetUv(set, uv.data(), 2, uint32_t(n));
        return mesh;
    }
    MeshRenderer& RendererFor(Mesh& mesh)
    {
        GameObject& go = MakeGameObject("node");
        MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
        renderer.SetSharedMesh(PPtr<Mesh>(&mesh));
        return renderer;
    }
    static BatchedDraw Node(MeshRenderer& renderer, float x, uint32_t transformType = 0)
    {
        BatchedDraw draw{Matrix4x4f::identity, &renderer, 0, transformType};
        draw.worldMatrix.SetTranslate(Vector3f(x, 0, 0));
        return draw;
    }
    void Draw(const std::vector<BatchedDraw>& run, bool dynamicBatching = true)
    {
        device->draws.clear();
        device->GetFrameStats().ResetCounters();
        RenderMeshNodes(run.data(), int(run.size()), channels, dynamicBatching);
    }
    const GfxDeviceStats& Stats() { return device->GetFrameStats(); }
    std::vector<float> DrawnFloats(const RecordingGfxDevice::DrawnRange& draw)
    {
        const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(draw.vertices);
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }

    std::unique_ptr<RecordingGfxDevice> device;
    ChannelAssignments channels;
};

TEST_F(RenderMeshNodesTest, WhichNodesBatch)
{
    struct Case
    {
        const char* what;
        int vertices;
        bool normals;
        int uvSets;
        uint32_t passChannels;
        bool batched;
    };
    const uint32_t pnt = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTexCoord0);
    const Case cases[] = {
        {"300 vertices, three channels: 900 products", 300, true, 1, pnt, true},
        {"301 vertices", 301, true, 1, pnt, false},
        {"300 vertices, four channels: 1200 products", 300, true, 2, pnt | (1u << kShaderChannelTexCoord1), false},
        {"the pass's colour and second uv widen the mask over the first uv (4 channels, 1200)", 300, false, 2,
         (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord1), false},
        {"small meshes", 4, false, 0, 1u, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Mesh& mesh = FanMesh(c.vertices, c.normals, c.uvSets);
        MeshRenderer& a = RendererFor(mesh);
        MeshRenderer& b = RendererFor(mesh);
        channels.sourceMask = c.passChannels;
        Draw({Node(a, 0), Node(b, 10)});
        EXPECT_EQ(c.batched ? 1u : 2u, device->draws.size());
        EXPECT_EQ(c.batched ? 1 : 0, Stats().dynamicBatches);
        // Not allowed for the run: never batched.
        Draw({Node(a, 0), Node(b, 10)}, false);
        EXPECT_EQ(2u, device->draws.size());
    }

    // A run of one is drawn singly, without a batch.
    channels.sourceMask = 1u;
    Mesh& small = FanMesh(4);
    MeshRenderer& one = RendererFor(small);
    Draw({Node(one, 0)});
    EXPECT_EQ(1u, device->draws.size());
    EXPECT_EQ(0, Stats().dynamicBatches);

    // A negative-scale node breaks the batch and is drawn alone.
    Draw({Node(one, 0), Node(one, 1), Node(one, 2, 4), Node(one, 3), Node(one, 4)});
    ASSERT_EQ(3u, device->draws.size());
    EXPECT_EQ(2, Stats().dynamicBatches);
    EXPECT_EQ(4, Stats().dynamicBatchedObjects);
}

TEST_F(RenderMeshNodesTest, ABatchHoldsTheTransformedVerticesAndRebasedIndices)
{
    Mesh& mesh = FanMesh(4, true);
    Mesh& other = FanMesh(4, true);  // not yet on the device
    MeshRenderer& a = RendererFor(mesh);
    MeshRenderer& b = RendererFor(other);
    channels.sourceMask = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal);
    Draw({Node(a, 0), Node(b, 10, 2)});
    ASSERT_EQ(1u, device->draws.size());
    const RecordingGfxDevice::DrawnRange& draw = device->draws[0];
    EXPECT_EQ(24u, draw.stride);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}), draw.indices);
    const std::vector<float> v = DrawnFloats(draw);
    ASSERT_GE(v.size(), 8u * 6);
    EXPECT_EQ(3.0f, v[3 * 6]) << "vertex 3 of the first mesh";
    EXPECT_EQ(13.0f, v[7 * 6]) << "vertex 3 of the second, moved by its matrix";
    EXPECT_EQ(1.0f, v[7 * 6 + 5]) << "its normal";
    EXPECT_EQ(Vector3f(0, 0, 0), device->GetWorldMatrix().GetPosition()) << "a batch draws with the identity";
    EXPECT_EQ(1, Stats().dynamicBatches);
    EXPECT_EQ(2, Stats().dynamicBatchedObjects);
    EXPECT_EQ(4, Stats().dynamicBatchPrimitives);
    EXPECT_EQ(8, Stats().dynamicBatchVertices);
}

TEST_F(RenderMeshNodesTest, StripsJoinWithDegenerateIndicesAndQuadsBecomeTriangles)
{
    Mesh& strips = FanMesh(4);
    strips.SetSubMeshCount(2, false);
    const int32_t three[3] = {0, 1, 2};
    const int32_t four[4] = {0, 1, 2, 3};
    strips.SetIndices(three, 3, 0, kPrimitiveTriangleStrip, 0);
    strips.SetIndices(four, 4, 1, kPrimitiveTriangleStrip, 0);
    MeshRenderer& a = RendererFor(strips);
    MeshRenderer& b = RendererFor(strips);
    BatchedDraw second = Node(b, 5);
    second.subMesh = 1;
    Draw({Node(a, 0), second});
    ASSERT_EQ(1u, device->draws.size());
    // The first strip's vertices run 0..2; the second's 0..3 rebased to 3..6.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 2, 3, 3, 4, 5, 6}), device->draws[0].indices);
    EXPECT_EQ(8, Stats().dynamicBatchPrimitives);

    Mesh& quads = FanMesh(8);
    const int32_t eight[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    quads.SetIndices(eight, 8, 0, kPrimitiveQuads, 0);
    MeshRenderer& c = RendererFor(quads);
    MeshRenderer& d = RendererFor(quads);
    Draw({Node(c, 0), Node(d, 1)});
    ASSERT_EQ(1u, device->draws.size());
    ASSERT_EQ(24u, device->draws[0].indices.size()) << "12 indices for each quad mesh of 8";
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}),
              std::vector<uint16_t>(device->draws[0].indices.begin(), device->draws[0].indices.begin() + 12));
    EXPECT_EQ(8, device->draws[0].indices[12]);
    EXPECT_EQ(8, Stats().dynamicBatchPrimitives) << "4 for each";
}

TEST_F(RenderMeshNodesTest, StaticBatchNeighboursDrawTheirRangesAsOne)
{
    Mesh& shared = FanMesh(6);
    shared.SetSubMeshCount(2, false);
    const int32_t tail[3] = {3, 4, 5};
    shared.SetTriangles(tail, 3, 1, kPrimitiveTriangles);
    auto batched = [&](Mesh& mesh, int subset) -> MeshRenderer& {
        MeshRenderer& renderer = RendererFor(mesh);
        renderer.SetMaterialCount(1);
        renderer.SetSubsetIndex(0, subset);
        renderer.SetSharedMesh(PPtr<Mesh>(&mesh));
        return renderer;
    };
    MeshRenderer& a = batched(shared, 0);
    MeshRenderer& b = batched(shared, 1);
    Mesh& other = FanMesh(6);
    MeshRenderer& c = batched(other, 0);
    ASSERT_NE(0, a.GetStaticBatchIndex());
    BatchedDraw nb = Node(b, 3);
    nb.subMesh = 1;
    Draw({Node(a, 2), nb, Node(c, 4)});
    ASSERT_EQ(3u, device->draws.size()) << "two ranges of one draw, then the other mesh's";
    EXPECT_EQ(0u, device->draws[0].range.firstIndexByte);
    EXPECT_EQ(12u * 2, device->draws[1].range.firstIndexByte);
    EXPECT_EQ(2, Stats().staticBatches);
    EXPECT_EQ(3, Stats().staticBatchedObjects);
    EXPECT_EQ(0, Stats().dynamicBatches);
    EXPECT_EQ(Vector3f(4, 0, 0), device->GetWorldMatrix().GetPosition()) << "a batch takes its first node's matrix";
}

// Intermediate renderers answer the node queries themselves: a run of them
// batches as mesh renderers' nodes do, with the first one's property block,
// and a node whose mesh was deleted draws nothing.
TEST_F(RenderMeshNodesTest, IntermediateRenderersBatchThroughTheirOwnQuery)
{
    Mesh& mesh = FanMesh(4);
    std::unique_ptr<MeshIntermediateRenderer> a(new MeshIntermediateRenderer());
    std::unique_ptr<MeshIntermediateRenderer> b(new MeshIntermediateRenderer());
    std::unique_ptr<MeshIntermediateRenderer> gone(new MeshIntermediateRenderer());
    for (MeshIntermediateRenderer* r : {a.get(), b.get(), gone.get()})
        r->Initialize(Matrix4x4f::identity, &mesh, mesh.m_LocalAABB, PPtr<Orvex::Material>(), 0, 0, true, 0);
    a->GetOwnPropertyBlock().SetFloat(1, 2.0f);
    a->UsePropertyBlock(&a->GetOwnPropertyBlock());
    gone->OnMeshDeleted();
    auto node = [](MeshIntermediateRenderer& r, float x) {
        BatchedDraw draw{Matrix4x4f::identity, &r, 0, 0};
        draw.worldMatrix.SetTranslate(Vector3f(x, 0, 0));
        return draw;
    };
    const std::vector<BatchedDraw> run{node(*a, 0), node(*gone, 5), node(*b, 10)};
    device->draws.clear();
    device->GetFrameStats().ResetCounters();
    device->ClearLog();
    a->RenderMultiple(run.data(), int(run.size()), channels, true);
    ASSERT_EQ(2u, device->draws.size()) << "the deleted mesh's node breaks the run and draws nothing";
    EXPECT_EQ(0, Stats().dynamicBatches) << "each side of it is a run of one";
    EXPECT_LE(2, device->CountCalls("SetMaterialProperties")) << "the first renderer's block, again for each single";

    device->draws.clear();
    device->GetFrameStats().ResetCounters();
    const std::vector<BatchedDraw> pair{node(*a, 0), node(*b, 10)};
    a->RenderMultiple(pair.data(), int(pair.size()), channels, true);
    ASSERT_EQ(1u, device->draws.size());
    EXPECT_EQ(1, Stats().dynamicBatches);
    EXPECT_EQ(2, Stats().dynamicBatchedObjects);
    const std::vector<float> v = DrawnFloats(device->draws[0]);
    ASSERT_GE(v.size(), 8u * 3);
    EXPECT_EQ(13.0f, v[7 * 3]) << "vertex 3 of the second, moved by its matrix";
}

// A dynamic buffer that hands out chunks inside guarded memory and records
// the commits: a batch must never write past what it was given.
class GuardedVBO : public DynamicVBO
{
public:
    bool ReserveChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t, void** outVertices,
                      void** outIndices) override
    {
        if (refuse)
            return false;
        vertices.assign(size_t(stride) * vertexCount + kGuard, 0xAB);
        indices.assign(size_t(indexCount) * 2 + kGuard, 0xAB);
        vertexBytes = size_t(stride) * vertexCount;
        indexBytes = size_t(indexCount) * 2;
        *outVertices = vertices.data();
        *outIndices = indices.data();
        return true;
    }
    void CommitChunk(uint32_t v, uint32_t i) override
    {
        committedVertices = v;
        committedIndices = i;
    }
    void DrawLastChunk(const ChannelAssignments&, VertexDeclaration*) override { ++drawn; }
    bool GuardsIntact() const
    {
        for (size_t i = vertexBytes; i < vertices.size(); ++i)
            if (vertices[i] != 0xAB)
                return false;
        for (size_t i = indexBytes; i < indices.size(); ++i)
            if (indices[i] != 0xAB)
                return false;
        return true;
    }
    static constexpr size_t kGuard = 64;
    std::vector<uint8_t> vertices, indices;
    size_t vertexBytes = 0, indexBytes = 0;
    uint32_t committedVertices = 0, committedIndices = 0;
    int drawn = 0;
    bool refuse = false;
};

GuardedVBO* g_Guarded = nullptr;
DynamicVBO* MakeGuarded(GfxDevice&, int, uint32_t, uint32_t)
{
    return g_Guarded = ORVEX_NEW(GuardedVBO, kMemGfxDevice)();
}

TEST_F(RenderMeshNodesTest, BatchOperationsStayInsideTheirChunk)
{
    SetDynamicVBOFactory(&MakeGuarded);
    device->DestroyDynamicVBO();
    std::vector<float> positions(12 * 3, 1.0f);
    DynamicBatchVertexSource source;
    source.positions = reinterpret_cast<const uint8_t*>(positions.data());
    source.stride = 12;
    source.vertexCount = 12;
    source.transform = &TransformVertices;
    const uint16_t tri[6] = {0, 1, 2, 1, 2, 3};
    const uint16_t outOfRange[3] = {0, 1, 9};
    ChannelAssignments pass;
    pass.sourceMask = 1;

    device->BeginDynamicBatching(pass, 1, 12, nullptr, 4, 6, kPrimitiveTriangles);
    ASSERT_NE(nullptr, g_Guarded);
    device->DynamicBatchMesh(Matrix4x4f::identity, &source, 0, 5, tri, 6, 0);  // 5 vertices: more than 4
    device->DynamicBatchMesh(Matrix4x4f::identity, &source, 8, 4, tri, 6, 0);  // indices below the first vertex
    device->DynamicBatchMesh(Matrix4x4f::identity, &source, 10, 4, tri, 6, 0);  // past the source's 12
    device->DynamicBatchMesh(Matrix4x4f::identity, &source, 0, 4, outOfRange, 3, 0);  // index past its range
    device->DynamicBatchMesh(Matrix4x4f::identity, &source, 0, 4, tri, 6, 0);  // fits exactly
    device->DynamicBatchMesh(Matrix4x4f::identity, &source, 0, 1, tri, 1, 0);  // the chunk is full
    device->EndDynamicBatching(0);
    EXPECT_TRUE(g_Guarded->GuardsIntact());
    EXPECT_EQ(4u, g_Guarded->committedVertices);
    EXPECT_EQ(6u, g_Guarded->committedIndices);
    EXPECT_EQ(1, g_Guarded->drawn);
    EXPECT_EQ(1, Stats().dynamicBatchedObjects);

    // No chunk: nothing written, nothing drawn.
    g_Guarded->refuse = true;
    g_Guarded->committedVertices = 0;
    device->BeginDynamicBatching(pass, 1, 12, nullptr, 4, 6, kPrimitiveTriangles);
    device->DynamicBatchMesh(Matrix4x4f::identity, &source, 0, 4, tri, 6, 0);
    device->EndDynamicBatching(0);
    EXPECT_EQ(1, g_Guarded->drawn);
    EXPECT_EQ(0u, g_Guarded->committedVertices);
    device->DestroyDynamicVBO();
    g_Guarded = nullptr;
}
}
