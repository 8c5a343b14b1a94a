#pragma once
// A scene with the terrain module started and a camera: the component tests'
// fixture (the manager's, details' and trees').
#include <cmath>
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Camera/RenderFixture.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"

namespace orvex::test
{
inline const bool g_ShaderClassesRegistered = (RegisterShaderClasses(), true);

// A scene with the terrain module started, the diffuse splat shaders mapped
// and a camera south of a 257 x 257 terrain (four levels) looking north over it.
class TerrainSceneTest : public CameraRenderTest
{
protected:
    void SetUp() override
    {
        CameraRenderTest::SetUp();
        ASSERT_TRUE(g_TerrainClassesRegistered && g_ShaderClassesRegistered);
        mapper = static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kScriptMapper, mapper);
        Map("Diffuse", "Shader \"Diffuse\" { Properties { _MainTex (\"b\", 2D) = \"white\" {} } SubShader { Pass { } } }");
        Map("Hidden/TerrainEngine/Splatmap/Diffuse-AddPass",
            SplatShader("Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", false, "", ""));
        Map("Hidden/TerrainEngine/Splatmap/Standard-AddPass",
            SplatShader("Hidden/TerrainEngine/Splatmap/Standard-AddPass", true, "", ""));
        Map("Nature/Terrain/Standard",
            SplatShader("Nature/Terrain/Standard", true, "Hidden/TerrainEngine/Splatmap/Standard-AddPass", "Diffuse"));
        InitializeTerrainModule();
        manager = static_cast<TerrainManager*>(GetITerrainManager());
        data = &MakeTerrainData("hills", {4, Vector3f(1, 20, 1), [](int x, int y) {
                                              return 0.25f + 0.2f * std::sin(x * 0.05f) * std::cos(y * 0.04f);
                                          }});
        // Patch errors that double by level: near patches split.
        SetPatchErrors(*data, [](int level) { return 0.1f * float(1 << level); });
        camera = &MakeCamera("eye", Vector3f(128, 30, -40));
    }
    void TearDown() override
    {
        // The asset first: it destroys the maps it made itself.
        if (data != nullptr)
            DestroySingleObject(data);
        DestroyAllObjects();
        CleanupTerrainModule();
        SetManagerInContext(kScriptMapper, nullptr);
        CameraRenderTest::TearDown();
    }
    void Map(const char* name, const std::string& text)
    {
        Orvex::Material* holder = Orvex::Material::CreateMaterialFromShaderText(text, 0);
        mapper->GetShaders().Add(holder->GetShader(), name);
    }
    Terrain& MakeTerrain(const char* name, const Vector3f& position, TerrainData* asset)
    {
        GameObject& go = MakeGameObject(name);
        go.GetComponentTransform().SetPosition(position);
        Terrain& terrain = *static_cast<Terrain*>(AddComponent(go, Terrain::kClassID));
        terrain.SetTerrainData(PPtr<TerrainData>(asset));
        terrain.m_HeightmapPixelError = 1.0f;  // a 128-pixel view: levels vary over the terrain
        return terrain;
    }
    void NextFrame() { GetTimeManager().Update(); }
    void Cull(Camera& eye) { manager->CullAllTerrains(eye, eye.GetCullingMask()); }
    void EndFrame(Camera& eye) { eye.GetIntermediateRenderers().ClearFrom(0); }
    ScriptMapper* mapper = nullptr;
    TerrainManager* manager = nullptr;
    TerrainData* data = nullptr;
    Camera* camera = nullptr;
};
}  // namespace orvex::test
