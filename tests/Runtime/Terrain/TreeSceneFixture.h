/*
 * Supplies shaders, one shared material, mesh prefabs and tree instances to tests that draw trees
 * on a terrain. SetUp maps the shader texts and then makes the material, so MeshTree can only be
 * used after it. AddPrototype and AddTree just append to the tree database; building records from
 * the prototypes is left to the test.
 */
#pragma once
// Tree prefabs for the terrain's tree tests: a mesh tree whose material's
// shader names a billboard shader, over the terrain scene fixture.
#include <vector>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RendererComponentClasses.h"
#include "Runtime/Wind/WindRegistration.h"
#include "tests/Runtime/Terrain/TerrainSceneFixture.h"

namespace orvex::test
{
// The comma expression runs both registrations and then yields true. As an inline variable it is
// one object for all sources that include this header, so they run once.
inline const bool g_TreeRendererClassesRegistered = (RegisterRendererComponentClasses(), RegisterWindClasses(), true);

// The Shader block stays open until the return, so that the optional Dependency line lands inside
// it. A null billboard leaves that line out.
inline std::string TreeShaderText(const char* name, const char* billboard)
{
    std::string text = std::string("Shader \"") + name +
                       "\" { Properties { _MainTex (\"b\", 2D) = \"white\" {} _Color (\"c\", Color) = (1, 1, 1, 1) "
                       "_Cutoff (\"a\", Float) = 0.5 } SubShader { Pass { } }";
    if (billboard != nullptr)
        text += std::string(" Dependency \"BillboardShader\" = \"") + billboard + "\"";
    return text + " }";
}

class TreeSceneTest : public TerrainSceneTest
{
protected:
    void SetUp() override
    {
        TerrainSceneTest::SetUp();
        ASSERT_TRUE(g_TreeRendererClassesRegistered);
        Map("Hidden/TerrainEngine/BillboardTree", TreeShaderText("Hidden/TerrainEngine/BillboardTree", nullptr));
        Map("Test/TreeBillboard", TreeShaderText("Test/TreeBillboard", nullptr));
        Map("Test/Tree", TreeShaderText("Test/Tree", "Test/TreeBillboard"));
        treeMaterial = Orvex::Material::CreateMaterialFromShaderText(TreeShaderText("Test/Tree", "Test/TreeBillboard"), 0);
    }
    // A persistent prefab (or a scene object) of a mesh of extent (w, h, w)
    // standing on its origin: two crossed quads, one material.
    GameObject& MeshTree(const char* name, float w, float h, bool prefab = true)
    {
        Mesh* mesh = CreateMeshFromCode(0, kMemBaseObject);
        // h is half the height: the quads reach from 0 to 2h, so a call with (0.5, 4) gives a tree
        // 1 wide and 8 tall with its bounds centred at y = 4.
        const Vector3f v[8] = {{-w, 0, 0}, {w, 0, 0}, {-w, 2 * h, 0}, {w, 2 * h, 0},
                               {0, 0, -w}, {0, 0, w}, {0, 2 * h, -w}, {0, 2 * h, w}};
        mesh->SetVertices(v, 8);
        const int32_t triangles[12] = {0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7};
        mesh->SetTriangles(triangles, 12, 0, 0);
        mesh->SetBounds(AABB(Vector3f(0, h, 0), Vector3f(w, h, w)));
        GameObject& go = MakeGameObject(name);
        go.SetIsPersistent(prefab);
        AddComponent(go, MeshFilter::kClassID);
        go.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
        auto* renderer = static_cast<Renderer*>(AddComponent(go, MeshRenderer::kClassID));
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(PPtr<Orvex::Material>(treeMaterial), 0);
        return go;
    }
    void AddPrototype(TerrainData& asset, GameObject& prefab, float bend = 1.0f)
    {
        TreePrototype& prototype = asset.m_TreeDatabase.m_TreePrototypes.push_back();
        prototype.prefab = PPtr<GameObject>(&prefab);
        prototype.bendFactor = bend;
    }
    // Takes the position as fractions of the terrain and the prototype as its place in the order
    // of AddPrototype calls. The returned reference points into the instance array, so finish with
    // it before adding another tree. White leaves the product of the two colours unchanged.
    TreeInstance& AddTree(TerrainData& asset, const Vector3f& position, int prototype, float width = 1.0f,
                          float height = 1.0f)
    {
        TreeInstance& tree = asset.m_TreeDatabase.m_TreeInstances.push_back();
        tree.position = position;
        tree.index = prototype;
        tree.widthScale = width;
        tree.heightScale = height;
        tree.color = ColorRGBA32(255, 255, 255, 255);
        tree.lightmapColor = ColorRGBA32(255, 255, 255, 255);
        return tree;
    }
    Orvex::Material* treeMaterial = nullptr;
};
}  // namespace orvex::test
