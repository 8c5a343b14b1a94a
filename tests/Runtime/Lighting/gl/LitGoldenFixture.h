#pragma once
// What the lighting goldens share: a material of a test shader with its
// texture and colour, and a mesh object drawn with it.
#include "tests/Runtime/GfxDevice/opengles/RegistryGoldenFixture.h"

#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"

namespace orvex::test
{
class LitGoldenTest : public RegistryGoldenTest
{
protected:
    // The shader must run on the device (its parse log tells why not).
    static Orvex::Material* LitMaterial(const std::string& shaderText, Texture2D& texture, const ColorRGBAf& color)
    {
        LogCapture parseLog;
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(shaderText, 0);
        EXPECT_TRUE(material->GetShader()->IsSupported()) << parseLog.AllText();
        material->SetTexture(FastPropertyName::FromText("_MainTex"), &texture);
        material->SetColor(FastPropertyName::FromText("_Color"), color);
        return material;
    }
    static void MakeMeshObject(const char* name, Mesh& mesh, Orvex::Material* material, const Vector3f& position)
    {
        GameObject& go = MakeGameObject(name);
        go.GetComponentTransform().SetLocalPosition(position);
        static_cast<MeshFilter*>(AddComponent(go, MeshFilter::kClassID))->SetSharedMesh(PPtr<Mesh>(&mesh));
        MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(material, 0);
        UpdateAllRenderers();
    }
};
}
