/*
 * Checks CreatePrimitive, which builds a game object for a primitive type, and
 * WeldVertexPositions, which merges equal vertex positions. The primitive tests first write a
 * small built-in resource file and register it, so that mesh lookups by class and name have
 * something to find. The fixture also installs a fake physics module, which records capsule
 * heights for the tests to read back. The welding test uses neither the resource file nor the
 * physics record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/CreatePrimitive.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Shaders/Material.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace
{
typedef std::vector<std::string> Names;

class PrimitiveTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetIPhysics(&physics);
    }
    // The fixture and its physics member are destroyed after TearDown, so the global pointer is
    // cleared here or it would dangle.
    void TearDown() override
    {
        SetIPhysics(nullptr);
        SceneTest::TearDown();
    }
    // The built-in file with the primitives' meshes, or with what is given.
    void UseBuiltinObjects(const std::vector<BuiltinObject>& objects)
    {
        const std::string path = TestPath("builtin resources");
        // A failed ASSERT returns from this helper only; the calling test body continues.
        ASSERT_TRUE(WriteBuiltinResourcesFile(path, objects));
        UseBuiltinResourcesFile(path);
    }
    void UsePrimitiveMeshes()
    {
        const int mesh = ClassNameToID("Mesh");
        UseBuiltinObjects({{10202, mesh, "Cube.fbx"}, {10206, mesh, "New-Cylinder.fbx"},
                           {10207, mesh, "New-Sphere.fbx"}, {10208, mesh, "New-Capsule.fbx"},
                           {10209, mesh, "New-Plane.fbx"}, {10210, mesh, "Quad.fbx"}});
    }
    // Googletest builds a new fixture for each test, so no recorded heights carry over from one
    // test to another.
    FakePhysics physics;
};

// Names follow component index order, so comparing the result checks the order as well as the set.
Names PrimitiveComponentNames(const GameObject& gameObject)
{
    Names names;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        names.push_back(gameObject.GetComponentPtrAtIndex(i)->GetClassName());
    return names;
}

TEST_F(PrimitiveTest, TypesOutsideTheTableCreateNothing)
{
    // Counted before the calls, so that an object left behind by a rejected type would show.
    const size_t before = GetLoadedObjectCount();
    EXPECT_EQ(nullptr, CreatePrimitive(6));
    EXPECT_EQ(nullptr, CreatePrimitive(-1));
    EXPECT_EQ(before, GetLoadedObjectCount());
}

TEST_F(PrimitiveTest, EachTypeHasItsNameColliderAndMesh)
{
    // Collider names repeat: the cylinder shares the capsule's, and the quad shares the plane's.
    // Name and mesh tell those rows apart.
    struct Case
    {
        int type;
        const char* name;
        const char* collider;
        const char* mesh;
    } cases[] = {
        {kPrimitiveSphere, "Sphere", "SphereCollider", "New-Sphere.fbx"},
        {kPrimitiveCapsule, "Capsule", "CapsuleCollider", "New-Capsule.fbx"},
        {kPrimitiveCylinder, "Cylinder", "CapsuleCollider", "New-Cylinder.fbx"},
        {kPrimitiveCube, "Cube", "BoxCollider", "Cube.fbx"},
        {kPrimitivePlane, "Plane", "MeshCollider", "New-Plane.fbx"},
        {kPrimitiveQuad, "Quad", "MeshCollider", "Quad.fbx"},
    };
    UsePrimitiveMeshes();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The lookup must give a nonzero ID, or the later comparison could pass with no mesh on
        // either side.
        const InstanceID mesh = GetBuiltinResourceManager().FindResourceInstanceID(ClassNameToID("Mesh"), c.mesh);
        ASSERT_NE(0, mesh);
        // The record is emptied for each case. The cylinder follows the capsule, so a leftover
        // entry would make its count 2 instead of 1.
        physics.capsuleHeights.clear();
        GameObject* primitive = CreatePrimitive(c.type);
        ASSERT_NE(nullptr, primitive);
        EXPECT_STREQ(c.name, primitive->GetName());
        EXPECT_TRUE(primitive->IsActive());
        // The transform is added as the mesh filter's requirement.
        EXPECT_EQ((Names{"Transform", "MeshFilter", c.collider, "MeshRenderer"}), PrimitiveComponentNames(*primitive));
        EXPECT_EQ(mesh, primitive->QueryComponent<MeshFilter>()->GetSharedMesh().GetInstanceID());
        Renderer* renderer = primitive->QueryComponent<Renderer>();
        ASSERT_NE(nullptr, renderer);
        EXPECT_EQ(1, renderer->GetMaterialCount());
        EXPECT_EQ(Orvex::Material::GetDefaultMaterial()->GetInstanceID(), renderer->GetMaterialID(0).GetInstanceID());
        const bool capsule = c.type == kPrimitiveCapsule || c.type == kPrimitiveCylinder;
        ASSERT_EQ(capsule ? 1u : 0u, physics.capsuleHeights.size());
        if (capsule)
        {
            // Index 2 is the collider, after Transform at 0 and MeshFilter at 1, as the name
            // comparison above expects.
            EXPECT_EQ(primitive->GetComponentPtrAtIndex(2)->GetInstanceID(), physics.capsuleHeights[0].first);
            EXPECT_EQ(2.0f, physics.capsuleHeights[0].second);
        }
    }
}

TEST_F(PrimitiveTest, AMissingMeshLeavesTheComponentsWithoutOne)
{
    // A file whose Cube.fbx row holds a texture.
    UseBuiltinObjects({{10202, ClassNameToID("Texture2D"), "Cube.fbx"}});
    // Capture has to begin before the primitive is created, since the message is logged during
    // that call.
    LogCapture log;
    GameObject* quad = CreatePrimitive(kPrimitiveQuad);
    ASSERT_NE(nullptr, quad);
    EXPECT_EQ(1u, log.CountContaining("The resource Quad.fbx could not be loaded from the resource file!"));
    // A missing mesh does not cut construction short: all four components are still added.
    EXPECT_EQ(4, quad->GetComponentCount());
    EXPECT_TRUE(quad->QueryComponent<MeshFilter>()->GetSharedMesh().IsNull());

    // A resource of another class is no mesh: the same message.
    log.Clear();
    GameObject* cube = CreatePrimitive(kPrimitiveCube);
    EXPECT_EQ(1u, log.CountContaining("The resource Cube.fbx could not be loaded from the resource file!"));
    EXPECT_TRUE(cube->QueryComponent<MeshFilter>()->GetSharedMesh().IsNull());

    // Without a physics module the capsule keeps its height.
    SetIPhysics(nullptr);
    EXPECT_NE(nullptr, CreatePrimitive(kPrimitiveCapsule));
}

TEST_F(PrimitiveTest, WeldingByPosition)
{
    dynamic_array<Vector3f> vertices;
    for (const Vector3f& v : {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 0), Vector3f(2, 0, 0),
                              Vector3f(1, 0, 0), Vector3f(-0.0f, 0, 0)})
        vertices.push_back(v);
    // One index per vertex in order, so after welding the indices must equal the remap table.
    dynamic_array<uint32_t> indices;
    for (uint32_t i : {0u, 1u, 2u, 3u, 4u, 5u})
        indices.push_back(i);
    dynamic_array<int> remap;
    EXPECT_TRUE(WeldVertexPositions(vertices, indices, remap));
    // Equal positions merge, -0 with +0 too.
    EXPECT_EQ((std::vector<Vector3f>{Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(2, 0, 0)}),
              std::vector<Vector3f>(vertices.begin(), vertices.end()));
    // Entry i is the new index of old vertex i. Vertex 3 holds the third distinct position and
    // becomes 2, while vertex 4 repeats (1, 0, 0) and becomes 1.
    EXPECT_EQ((std::vector<int>{0, 1, 0, 2, 1, 0}), std::vector<int>(remap.begin(), remap.end()));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 0, 2, 1, 0}), std::vector<uint32_t>(indices.begin(), indices.end()));

    // The vertices are already unique now, so nothing merges: the result is false and the remap is
    // the identity.
    EXPECT_FALSE(WeldVertexPositions(vertices, indices, remap));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), std::vector<int>(remap.begin(), remap.end()));
    dynamic_array<Vector3f> none;
    // With no vertices the result is false too, and the three remap entries from the previous call
    // are dropped.
    EXPECT_FALSE(WeldVertexPositions(none, indices, remap));
    EXPECT_TRUE(remap.empty());
}
}
