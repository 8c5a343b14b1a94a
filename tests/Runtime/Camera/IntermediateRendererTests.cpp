/*
 * Checks renderers that are created for a single use and owned by a list rather than a game
 * object. Creating one with a camera puts it in that camera's list, which is emptied after a
 * render unless a flag keeps it; without a camera it joins the scene's list and stays until
 * ReleaseFrameRenderers(). Each renderer also enters its mesh's list of users and leaves it when
 * destroyed. That link lets a dying mesh clear the pointers held to it, so the renderer and the
 * mesh may go in either order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/Camera/MeshIntermediateRenderer.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "tests/Runtime/Camera/RenderFixture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace intermediatetests
{
// The comma expression runs the registration during static initialisation, so the class is known
// by the time SetUp() produces a Mesh.
const bool g_MeshClassRegistered = (RegisterMeshClasses(), true);

Matrix4x4f At(float x, float y, float z)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(x, y, z));
    return m;
}

class IntermediateRendererTest : public CameraRenderTest
{
protected:
    void SetUp() override
    {
        CameraRenderTest::SetUp();
        ASSERT_TRUE(g_MeshClassRegistered);
        mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        mesh->OnAfterLoad(0);
        mesh->m_LocalAABB = AABB(Vector3f::zero, Vector3f(1, 1, 1));
        // Two submeshes make 0 and 1 the valid indices and 2 the first one out of range.
        mesh->GetSubMeshes().resize_initialized(2);
        material = MakeMaterial(ShaderWithPasses("Test/Intermediate", {"ForwardBase"}));
    }
    void TearDown() override
    {
        // The scene's renderers are released first, while the mesh they point to still exists. The
        // null check is for the test that destroys the mesh itself.
        ReleaseFrameRenderers();
        if (mesh != nullptr)
            DestroySingleObject(mesh);
        CameraRenderTest::TearDown();
    }
    // Culls without rendering, so the lists are left as they were and a test can ask again.
    static std::vector<const BaseRenderer*> Visible(Camera& camera)
    {
        CameraCullOutput output;
        camera.CullPlain(output);
        std::vector<const BaseRenderer*> seen;
        for (const VisibleRendererEntry& entry : output.visibleEntries)
            seen.push_back(entry.renderer);
        return seen;
    }
    static bool Has(const std::vector<const BaseRenderer*>& seen, const BaseRenderer* renderer)
    {
        // Comparing the count with one also fails when a renderer was collected twice, which a
        // plain search would miss.
        return std::count(seen.begin(), seen.end(), renderer) == 1;
    }
    Mesh* mesh = nullptr;
    Orvex::Material* material = nullptr;
};

TEST_F(IntermediateRendererTest, CreationAnswersAndLayerAndSubmeshRepairs)
{
    Camera& camera = MakeCamera("eye");
    struct Case
    {
        int layer;
        int submesh;
        int expectedLayer;
        // Layers run from 0 to 31, so 32 and -1 fall back to 0 while 31 is kept. Submeshes 2 and
        // -1 fall back to 0 in the same way.
        int expectedSubmesh;
    } cases[] = {{7, 1, 7, 1}, {32, 2, 0, 0}, {-1, -1, 0, 0}, {31, 0, 31, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layer);
        MeshIntermediateRenderer* r =
            MeshIntermediateRenderer::Create(At(0, 0, 5), mesh, material, c.layer, 0, true, c.submesh, &camera);
        EXPECT_EQ(c.expectedLayer, r->GetLayer());
        EXPECT_EQ(1u << c.expectedLayer, r->GetLayerMask());
        EXPECT_EQ(c.expectedSubmesh, r->GetSubsetIndex(0));
        // The renderer draws a single submesh, so the answer is the same whatever index is asked
        // for.
        EXPECT_EQ(c.expectedSubmesh, r->GetSubsetIndex(3));
    }
    MeshIntermediateRenderer* r = MeshIntermediateRenderer::Create(At(0, 0, 5), mesh, material, 0, 1, false, 0, &camera);
    EXPECT_EQ(kRendererIntermediate, r->GetRendererType());
    EXPECT_EQ(1, r->GetMaterialCount());
    EXPECT_EQ(material->GetInstanceID(), r->GetMaterialID(0).GetInstanceID());
    EXPECT_EQ(material->GetInstanceID(), r->GetMaterialID(5).GetInstanceID()) << "every index, one material";
    EXPECT_TRUE(r->GetBecameVisible()) << "visible from birth";
    EXPECT_TRUE(r->CanRenderMultiple());
    EXPECT_EQ(mesh, r->GetMesh());
    EXPECT_EQ(0, r->GetDistanceSortingOrder());
    AABB bounds;
    r->GetWorldAABB(bounds);
    EXPECT_EQ(5.0f, bounds.m_Center.z);
    EXPECT_FALSE(r->IsTransformDirty() || r->IsBoundsDirty());
    // Four from the table and the one made above; index 4 below is therefore the newest.
    EXPECT_EQ(5u, camera.GetIntermediateRenderers().size());
    EXPECT_EQ(5.0f, camera.GetIntermediateRenderers().GetBounds()[4].m_Center.z);
    EXPECT_EQ(-1, camera.GetIntermediateRenderers().GetNodes()[4].staticIndex);

    // Without a mesh there is no submesh count to check 9 against. The null camera sends the
    // renderer to the scene's list.
    MeshIntermediateRenderer* none = MeshIntermediateRenderer::Create(At(3, 0, 4), nullptr, material, 0, 1, true, 9, nullptr);
    none->GetWorldAABB(bounds);
    EXPECT_EQ(3.0f, bounds.m_Center.x);
    EXPECT_EQ(0.0f, bounds.m_Extent.x) << "a null mesh: zero bounds at the translation";
    EXPECT_EQ(9, none->GetSubsetIndex(0)) << "kept as given without a mesh";
    EXPECT_FALSE(none->CanRenderMultiple());
    // There is nothing to draw; the call just has to get through with a null mesh.
    none->Render(0, ChannelAssignments());

    AABB local(Vector3f::zero, Vector3f(2, 2, 2));
    MeshIntermediateRendererWithDistanceSortingOrder* sorted = MeshIntermediateRendererWithDistanceSortingOrder::Create(
        At(0, 0, 6), mesh, 0xBEEF, local, material, 3, 0, true, 1, nullptr);
    EXPECT_EQ(0xBEEF, sorted->GetDistanceSortingOrder());
    sorted->GetWorldAABB(bounds);
    EXPECT_EQ(2.0f, bounds.m_Extent.x) << "the given local bounds";
    // The two made with a null camera; the five others went to the camera's list.
    EXPECT_EQ(2u, GetRendererScene().GetIntermediateRenderers().size());
}

// A renderer placed by a position alone moves its box; every placement must
// give the general transform's bounds and type, bit for bit.
TEST_F(IntermediateRendererTest, WorldBoundsAreTheTransformsForEveryPlacement)
{
    // Zeroing the first two diagonal entries and setting 1 and -1 beside them gives a quarter turn
    // about z, so the box's x and y extents change places.
    Matrix4x4f turned = At(1, 2, 3);
    turned.m_Data[0] = turned.m_Data[5] = 0.0f;
    turned.m_Data[1] = 1.0f, turned.m_Data[4] = -1.0f;
    Matrix4x4f scaled = At(-4, 0.5f, 8);
    scaled.m_Data[10] = 3.0f;
    const float inf = std::numeric_limits<float>::infinity();
    // Two pure translations, a rotation and a stretch along z are each combined with ordinary,
    // negative, infinite and NaN extents. Infinity times a zero matrix element is NaN, a result
    // that a shortcut which merely moves the box could miss.
    for (const Matrix4x4f& matrix : {At(0, 0, 0), At(-3.5f, 7, 1e6f), turned, scaled})
        for (const Vector3f& extent : {Vector3f(1, 2, 3), Vector3f(-1, 0, -0.0f), Vector3f(1, inf, 2),
                                       Vector3f(std::nanf(""), 1, 1)})
        {
            SCOPED_TRACE(extent.y);
            const AABB local(Vector3f(0.25f, -2, 9), extent);
            MeshIntermediateRendererWithDistanceSortingOrder* r =
                MeshIntermediateRendererWithDistanceSortingOrder::Create(matrix, mesh, 0, local, material, 0, 0, true,
                                                                         0, nullptr);
            AABB expected;
            TransformAABB(local, matrix, expected);
            const TransformInfo& info = r->GetTransformInfo();
            // Bytes are compared because float equality would reject two equal NaNs and accept 0
            // against -0.
            EXPECT_EQ(0, std::memcmp(&expected, &info.worldAABB, sizeof(AABB)));
            EXPECT_EQ(uint32_t(ComputeTransformType(matrix, 1e-5f)), info.transformType);
        }
}

TEST_F(IntermediateRendererTest, SceneAndCameraListsLiveForAFrameAndARender)
{
    Camera& camera = MakeCamera("eye");
    MeshIntermediateRenderer* own = MeshIntermediateRenderer::Create(At(0, 0, 5), mesh, material, 0, 1, true, 0, &camera);
    MeshIntermediateRenderer* frame = MeshIntermediateRenderer::Create(At(0, 0, 6), mesh, material, 0, 1, true, 0, nullptr);
    MeshIntermediateRenderer* hidden = MeshIntermediateRenderer::Create(At(0, 0, 6), mesh, material, 4, 1, true, 0, nullptr);
    camera.SetCullingMask(~(1u << 4));
    const std::vector<const BaseRenderer*> seen = Visible(camera);
    EXPECT_TRUE(Has(seen, own) && Has(seen, frame));
    EXPECT_FALSE(Has(seen, hidden)) << "culled by its layer";
    // Being culled makes no difference here: all three renderers use the mesh and are in its list.
    EXPECT_EQ(3u, mesh->GetIntermediateUsers().size_slow());

    // Kept for the second eye (0x40), then gone after the next render.
    CameraCullOutput output;
    camera.CullPlain(output);
    camera.RenderWithCullOutput(output, GetGlobalShaderState(), kRenderKeepIntermediates);
    EXPECT_EQ(1u, camera.GetIntermediateRenderers().size());
    // This render is made without the keep flag, so it empties the camera's list when it is done.
    camera.RenderImmediately(0, nullptr, nullptr);
    EXPECT_EQ(0u, camera.GetIntermediateRenderers().size());
    EXPECT_EQ(2u, GetRendererScene().GetIntermediateRenderers().size()) << "the scene's survive every render";
    GetCameraRegistry()->RenderCameras();
    EXPECT_EQ(2u, GetRendererScene().GetIntermediateRenderers().size());
    ReleaseFrameRenderers();
    EXPECT_EQ(0u, GetRendererScene().GetIntermediateRenderers().size());
    EXPECT_EQ(0u, mesh->GetIntermediateUsers().size_slow()) << "destroyed renderers left the mesh's list";
    EXPECT_TRUE(Visible(camera).empty());
}

TEST_F(IntermediateRendererTest, ClearFromKeepsTheFirstAndAMeshDeletedBeforeDrawing)
{
    // The depths are 5, 6 and 7, so the one that survives can be told by its bounds.
    for (int i = 0; i < 3; ++i)
        MeshIntermediateRenderer::Create(At(0, 0, 5 + float(i)), mesh, material, 0, 1, true, 0, nullptr);
    IntermediateRenderers& list = GetRendererScene().GetIntermediateRenderers();
    list.ClearFrom(7);
    EXPECT_EQ(3u, list.size()) << "beyond the length: nothing destroyed";
    list.ClearFrom(3);
    EXPECT_EQ(3u, list.size());
    // Entries from index 1 on are destroyed, which leaves the renderer at depth 5. The mesh's list
    // of users shrinks from three to one with them.
    list.ClearFrom(1);
    EXPECT_EQ(1u, list.size());
    EXPECT_EQ(5.0f, list.GetBounds()[0].m_Center.z);
    EXPECT_EQ(1u, mesh->GetIntermediateUsers().size_slow());

    MeshIntermediateRenderer* r = static_cast<MeshIntermediateRenderer*>(list.GetNodes()[0].renderer);
    mesh->NotifyBoundsChanged();
    EXPECT_EQ(mesh, r->GetMesh()) << "a bounds change leaves it as made";
    DestroySingleObject(mesh);
    // Cleared so that TearDown() does not destroy the mesh a second time.
    mesh = nullptr;
    // The renderer outlives its mesh and holds null afterwards, not a dangling pointer, so it
    // behaves like one created without a mesh.
    EXPECT_EQ(nullptr, r->GetMesh());
    EXPECT_FALSE(r->CanRenderMultiple());
    // Emptied after the mesh is gone, so whatever its destruction logged isn't taken for a draw.
    device.log.clear();
    r->Render(0, ChannelAssignments());
    EXPECT_TRUE(device.log.empty()) << "draws nothing";
}
}
