#pragma once
// What the lighting goldens share: a material of a test shader with its
// texture and colour, a mesh object drawn with it, a UV sphere, and the view
// ray of a pixel computed without the renderer.
#include "tests/Runtime/GfxDevice/opengles/RegistryGoldenFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/SceneBuilder.h"

namespace orvex::test
{
// A UV sphere of the radius: rings x segments quads, outward normals.
inline void BuildSphere(Mesh& mesh, float radius, int rings, int segments)
{
    std::vector<Vector3f> positions, normals;
    std::vector<Vector2f> uv;
    std::vector<int32_t> triangles;
    const float pi = 3.14159265f;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s)
        {
            const float theta = pi * float(r) / float(rings), phi = 2.0f * pi * float(s) / float(segments);
            const Vector3f n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            positions.push_back(n * radius);
            normals.push_back(n);
            uv.push_back(Vector2f(float(s) / float(segments) * 4.0f, float(r) / float(rings) * 2.0f));
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s)
        {
            const int32_t a = r * (segments + 1) + s, b = a + segments + 1;
            for (int32_t i : {a, a + 1, b, a + 1, b + 1, b})
                triangles.push_back(i);
        }
    BuildMesh(mesh, positions, triangles, normals, uv);
}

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
    static GameObject& MakeMeshObject(const char* name, Mesh& mesh, Orvex::Material* material, const Vector3f& position)
    {
        GameObject& go = MakeGameObject(name);
        go.GetComponentTransform().SetLocalPosition(position);
        static_cast<MeshFilter*>(AddComponent(go, MeshFilter::kClassID))->SetSharedMesh(PPtr<Mesh>(&mesh));
        MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(material, 0);
        UpdateAllRenderers();
        return go;
    }
    // The axis along which v is longest, or -1 when another comes within
    // margin (a share of it): the direction is too near an edge of a cube.
    static int DominantAxis(const double v[3], double margin)
    {
        const double a[3] = {std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])};
        const int axis = a[0] > a[1] ? (a[0] > a[2] ? 0 : 2) : (a[1] > a[2] ? 1 : 2);
        const double second = axis == 0 ? std::max(a[1], a[2]) : axis == 1 ? std::max(a[0], a[2]) : std::max(a[0], a[1]);
        return a[axis] - second < margin * a[axis] ? -1 : axis;
    }
    // An RGBA8 pixel's colour within tolerance (of 255) of c on every channel.
    static bool NearColor(const uint8_t* p, const ColorRGBAf& c, int tolerance)
    {
        return std::abs(int(p[0]) - int(c.r * 255)) <= tolerance && std::abs(int(p[1]) - int(c.g * 255)) <= tolerance &&
               std::abs(int(p[2]) - int(c.b * 255)) <= tolerance;
    }
    // The world direction through the centre of pixel (x, y) of a size x size
    // target (y down), from the inverse view-projection in double precision;
    // origin: where it leaves the near plane.
    static void PixelRay(const Camera& camera, int size, int x, int y, double out[3], double origin[3] = nullptr)
    {
        const Matrix4x4f vp = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
        Matrix4x4f inverse;
        InvertMatrix4x4(vp, inverse);
        const double ndc[2] = {(x + 0.5) / size * 2.0 - 1.0, 1.0 - (y + 0.5) / size * 2.0};
        double points[2][3];
        for (int k = 0; k < 2; ++k)
        {
            const double p[4] = {ndc[0], ndc[1], k == 0 ? -1.0 : 1.0, 1.0};
            double h[4];
            for (int r = 0; r < 4; ++r)
            {
                h[r] = 0.0;
                for (int c = 0; c < 4; ++c)
                    h[r] += double(inverse.Get(r, c)) * p[c];
            }
            for (int c = 0; c < 3; ++c)
                points[k][c] = h[c] / h[3];
        }
        for (int c = 0; c < 3; ++c)
        {
            out[c] = points[1][c] - points[0][c];
            if (origin != nullptr)
                origin[c] = points[0][c];
        }
    }
};
}
