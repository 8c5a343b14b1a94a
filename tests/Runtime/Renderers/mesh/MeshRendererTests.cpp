#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
using namespace orvex::test;

const bool g_Registered = (RegisterMeshClasses(), true);

struct OldFilter
{
    PPtr<GameObject> m_GameObject;
    PPtr<Mesh> m_LodMesh;
    static const char* GetTypeString() { return "MeshFilter"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_GameObject, "m_GameObject");
        transfer.Transfer(m_LodMesh, "m_LodMesh");
    }
};

class MeshRendererTest : public SceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        SceneTest::SetUp();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        SceneTest::TearDown();
        SetGfxDevice(nullptr);
    }
    // A mesh of two sub-meshes: three triangles, then one; sub-mesh 1 lies at z = 5.
    Mesh& TwoPartMesh()
    {
        Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        BuildMesh(mesh,
                  {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 5), Vector3f(2, 0, 5),
                   Vector3f(0, 2, 5)},
                  {0, 1, 2, 0, 2, 1, 1, 0, 2});
        mesh.SetSubMeshCount(2, false);
        const int32_t far[3] = {3, 4, 5};
        mesh.SetTriangles(far, 3, 1, kPrimitiveTriangles);
        return mesh;
    }
    MeshRenderer& Renderer(GameObject& go) { return *go.QueryComponent<MeshRenderer>(); }
    RecordingGfxDevice device;
};

TEST_F(MeshRendererTest, TheFilterHandsItsMeshToTheRenderer)
{
    Mesh& mesh = TwoPartMesh();
    GameObject& go = MakeGameObject("crate");
    MeshFilter& filter = *static_cast<MeshFilter*>(AddComponent(go, MeshFilter::kClassID));
    filter.SetSharedMesh(PPtr<Mesh>(&mesh));
    // A renderer added after the filter gets the mesh at once.
    MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
    EXPECT_EQ(&mesh, renderer.GetCachedMesh());
    EXPECT_TRUE(renderer.IsDerivedFrom<MeshRenderer>());
    // Null goes through like any other value.
    filter.SetSharedMesh(PPtr<Mesh>());
    EXPECT_EQ(nullptr, renderer.GetCachedMesh());
    filter.SetSharedMesh(PPtr<Mesh>(&mesh));

    // A filter read from a file written with the old field name hands its mesh over after loading.
    Mesh& other = TwoPartMesh();
    OldFilter old{PPtr<GameObject>(&go), PPtr<Mesh>(&other)};
    dynamic_array<uint8_t> bytes = WriteValueBytes(old);
    const TypeTree tree = ValueTypeTree(old);
    {
        if (GetRegisteredConversionCount() == 0)
            RegisterAllowedTypeConversions();
        ASSERT_NE(nullptr, GetRenamedFieldRegistry());
        MemoryCacheReader cacher(bytes);
        ConvertingReadTransfer reader(tree.Root(), 0, bytes.size(), 0, kMemBaseObject);
        reader.SetRenamedFields(GetRenamedFieldRegistry());
        reader.SetupRead(cacher);
        filter.VirtualRedirectTransfer(reader);
        reader.EndRead();
    }
    EXPECT_EQ(other.GetInstanceID(), filter.GetSharedMesh().GetInstanceID());
    filter.OnAfterLoad(0);
    EXPECT_EQ(&other, renderer.GetCachedMesh());
}

TEST_F(MeshRendererTest, ChangingTheMeshLeavesTheStaticBatch)
{
    Mesh& mesh = TwoPartMesh();
    Mesh& other = TwoPartMesh();
    GameObject& go = MakeGameObject("batched");
    MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
    renderer.SetMaterialCount(1);
    renderer.SetSubsetIndex(0, 1);
    renderer.SetSharedMesh(PPtr<Mesh>(&mesh));
    EXPECT_FALSE(renderer.GetSubsetIndices().empty()) << "a first mesh keeps the subsets";
    EXPECT_EQ(mesh.GetInstanceID(), renderer.GetStaticBatchIndex());
    renderer.SetSharedMesh(PPtr<Mesh>(&mesh));
    EXPECT_FALSE(renderer.GetSubsetIndices().empty()) << "the same mesh again changes nothing";
    renderer.SetSharedMesh(PPtr<Mesh>(&other));
    EXPECT_TRUE(renderer.GetSubsetIndices().empty());
    EXPECT_EQ(0, renderer.GetStaticBatchIndex());
    EXPECT_EQ(int(other.GetMeshID()), renderer.GetMeshID());
}

TEST_F(MeshRendererTest, BoundsOfTheMeshOrOfTheBatchedSubMeshes)
{
    Mesh& mesh = TwoPartMesh();
    GameObject& go = MakeGameObject("bounds");
    MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
    renderer.SetSharedMesh(PPtr<Mesh>(&mesh));
    renderer.UpdateLocalAABB();
    EXPECT_EQ(mesh.m_LocalAABB, renderer.GetLocalAABB());

    renderer.SetMaterialCount(1);
    renderer.SetSubsetIndex(0, 1);
    renderer.UpdateLocalAABB();
    EXPECT_EQ(mesh.GetSubMeshes()[1].localAABB, renderer.GetLocalAABB());
    renderer.SetMaterialCount(3);
    renderer.SetSubsetIndex(0, 0);
    renderer.SetSubsetIndex(1, 1);
    renderer.SetSubsetIndex(2, 7);  // past the sub-meshes: the last, as the draw takes it
    renderer.UpdateLocalAABB();
    EXPECT_EQ(Vector3f(1, 1, 2.5f), renderer.GetLocalAABB().GetCenter());
    EXPECT_EQ(Vector3f(1, 1, 2.5f), renderer.GetLocalAABB().GetExtent());

    // An edit of the mesh reaches the renderer as a message.
    renderer.ClearTransformDirty();
    mesh.RecalculateBounds();
    EXPECT_TRUE(renderer.IsBoundsDirty());
}

TEST_F(MeshRendererTest, SlotsPastTheSubMeshesDrawTheLastAndADeletedMeshNothing)
{
    Mesh& mesh = TwoPartMesh();
    GameObject& go = MakeGameObject("drawn");
    MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
    renderer.SetSharedMesh(PPtr<Mesh>(&mesh));
    renderer.SetMaterialCount(4);
    ChannelAssignments channels;
    channels.sourceMask = 1u << kShaderChannelVertex;
    for (int slot = 0; slot < 4; ++slot)
        renderer.Render(renderer.GetSubsetIndex(slot), channels);
    ASSERT_EQ(4u, device.draws.size());
    std::vector<uint32_t> firstBytes;
    for (const auto& draw : device.draws)
        firstBytes.push_back(draw.range.firstIndexByte);
    EXPECT_EQ((std::vector<uint32_t>{0, 18, 18, 18}), firstBytes);

    // A run of entries draws each with its own matrix.
    Matrix4x4f a, b;
    a.SetTranslate(Vector3f(1, 0, 0));
    b.SetTranslate(Vector3f(2, 0, 0));
    const BatchedDraw run[2] = {{a, &renderer, 0, 0}, {b, &renderer, 1, 0}};
    device.draws.clear();
    renderer.RenderMultiple(run, 2, channels, true);
    ASSERT_EQ(2u, device.draws.size());
    EXPECT_EQ(Vector3f(2, 0, 0), device.GetWorldMatrix().GetPosition());

    EXPECT_TRUE(renderer.CanRenderMultiple());
    renderer.SetTreeWind(true);
    EXPECT_FALSE(renderer.CanRenderMultiple());

    DestroySingleObject(&mesh);
    EXPECT_EQ(nullptr, renderer.GetCachedMesh());
    device.draws.clear();
    renderer.Render(0, channels);
    EXPECT_TRUE(device.draws.empty());
}
}
