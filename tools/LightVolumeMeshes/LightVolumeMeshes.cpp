#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "Runtime/Camera/BuiltinCameraShaders.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/Lighting/BuiltinProbeShaders.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/Textures/Texture.h"

namespace orvex::tools
{
namespace
{
struct Shape
{
    std::vector<Vector3f> positions;
    std::vector<int32_t> triangles;
};

Shape Icosahedron()
{
    const float t = (1.0f + std::sqrt(5.0f)) * 0.5f;
    Shape s;
    s.positions = {Vector3f(-1, t, 0), Vector3f(1, t, 0),  Vector3f(-1, -t, 0), Vector3f(1, -t, 0),
                   Vector3f(0, -1, t), Vector3f(0, 1, t),  Vector3f(0, -1, -t), Vector3f(0, 1, -t),
                   Vector3f(t, 0, -1), Vector3f(t, 0, 1),  Vector3f(-t, 0, -1), Vector3f(-t, 0, 1)};
    for (Vector3f& p : s.positions)
        p = Normalize(p);
    s.triangles = {0, 11, 5, 0, 5,  1, 0,  1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11, 4,  11, 10, 2,  10, 7, 6, 7, 1, 8,
                   3, 9,  4, 3, 4,  2, 3,  2, 6, 3, 6,  8,  3, 8,  9,  4, 9, 5, 2, 4,  11, 6,  2,  10, 8,  6, 7, 9, 8, 1};
    return s;
}

void Subdivide(Shape& s)
{
    std::map<std::pair<int32_t, int32_t>, int32_t> middles;
    auto middle = [&](int32_t a, int32_t b) {
        const std::pair<int32_t, int32_t> key(std::min(a, b), std::max(a, b));
        auto found = middles.find(key);
        if (found != middles.end())
            return found->second;
        const int32_t index = static_cast<int32_t>(s.positions.size());
        s.positions.push_back(Normalize(s.positions[size_t(a)] + s.positions[size_t(b)]));
        middles[key] = index;
        return index;
    };
    std::vector<int32_t> triangles;
    for (size_t i = 0; i < s.triangles.size(); i += 3)
    {
        const int32_t a = s.triangles[i], b = s.triangles[i + 1], c = s.triangles[i + 2];
        const int32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
        for (int32_t v : {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca})
            triangles.push_back(v);
    }
    s.triangles = triangles;
}

// Vertices on the unit sphere pushed out until every face's plane lies at
// least 1 from the centre.
void Enclose(Shape& s)
{
    float inner = 1.0f;
    for (size_t i = 0; i < s.triangles.size(); i += 3)
    {
        const Vector3f& a = s.positions[size_t(s.triangles[i])];
        const Vector3f& b = s.positions[size_t(s.triangles[i + 1])];
        const Vector3f& c = s.positions[size_t(s.triangles[i + 2])];
        const Vector3f n = Normalize(Cross(b - a, c - a));
        inner = std::min(inner, Dot(n, a));
    }
    for (Vector3f& p : s.positions)
        p = p * (1.0f / inner);
}

void Fill(Mesh& mesh, const Shape& s)
{
    mesh.Clear(false);
    mesh.SetVertices(s.positions.data(), uint32_t(s.positions.size()));
    mesh.SetSubMeshCount(1, false);
    mesh.SetTriangles(s.triangles.data(), uint32_t(s.triangles.size()), 0, kPrimitiveTriangles);
}

void PrepareIcosphere(Object& object)
{
    if (Mesh* mesh = dynamic_cast<Mesh*>(&object))
        BuildLightVolumeIcosphere(*mesh);
}
void PrepareIcosahedron(Object& object)
{
    if (Mesh* mesh = dynamic_cast<Mesh*>(&object))
        BuildLightVolumeIcosahedron(*mesh);
}
void PreparePyramid(Object& object)
{
    if (Mesh* mesh = dynamic_cast<Mesh*>(&object))
        BuildLightVolumePyramid(*mesh);
}
}

void BuildLightVolumeIcosahedron(Mesh& mesh)
{
    Shape s = Icosahedron();
    Enclose(s);
    Fill(mesh, s);
}

void BuildLightVolumeIcosphere(Mesh& mesh)
{
    Shape s = Icosahedron();
    Subdivide(s);
    Subdivide(s);
    Enclose(s);
    Fill(mesh, s);
}

void BuildLightVolumePyramid(Mesh& mesh)
{
    Shape s;
    s.positions = {Vector3f(0, 0, 0), Vector3f(-1, -1, 1), Vector3f(1, -1, 1), Vector3f(1, 1, 1), Vector3f(-1, 1, 1)};
    // Four sides from the apex, then the base (seen from +z).
    s.triangles = {0, 2, 1, 0, 3, 2, 0, 4, 3, 0, 1, 4, 1, 2, 3, 1, 3, 4};
    Fill(mesh, s);
}

std::vector<orvex::tools::BuiltinObject> LightVolumeMeshObjects()
{
    const int mesh = Mesh::kClassID;
    return {{10211, mesh, "icosphere.fbx", nullptr, &PrepareIcosphere},
            {10212, mesh, "icosahedron.fbx", nullptr, &PrepareIcosahedron},
            {10213, mesh, "pyramid.fbx", nullptr, &PreparePyramid}};
}

namespace
{
// The material draws with the shader written just before it in the same file.
void PrepareSpriteDefaultMaterial(Object& object)
{
    std::vector<Object*> shaders;
    FindObjectsOfType(Shader::kClassID, &shaders);
    for (Object* shader : shaders)
        if (static_cast<Shader*>(shader)->GetScriptText() == GetSpriteDefaultShaderText())
            static_cast<Orvex::Material&>(object).SetShader(static_cast<Shader*>(shader));
}
}

std::vector<orvex::tools::BuiltinObject> RendererBuiltinObjects()
{
    return {{10753, Shader::kClassID, "Sprites-Default.shader", GetSpriteDefaultShaderText()},
            {10754, Orvex::Material::kClassID, "Sprites-Default.mat", nullptr, &PrepareSpriteDefaultMaterial}};
}

namespace
{
// The built-in font is DejaVu Sans (fonts-dejavu-core), read when the set is
// written: a dynamic font of size 16 under the family the text code asks for
// last ("Arial"), its face's own family put in front when it loads.
const char* const kBuiltinFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kBuiltinFontTextureName = "Font Texture";

// The font's material draws with "Font.shader", written just before it.
Orvex::Material* FindMaterialOfShaderText(const char* text)
{
    std::vector<Object*> materials;
    FindObjectsOfType(Orvex::Material::kClassID, &materials);
    for (Object* object : materials)
    {
        Orvex::Material* material = static_cast<Orvex::Material*>(object);
        if (material->GetShader() != nullptr && material->GetShader()->GetScriptText() == text)
            return material;
    }
    return nullptr;
}

// The texture of the row before the font's material.
Texture* FindBuiltinFontTexture()
{
    std::vector<Object*> textures;
    FindObjectsOfType(ClassNameToID("Texture2D"), &textures);
    for (Object* texture : textures)
        if (static_cast<NamedObject*>(texture)->GetName() == std::string(kBuiltinFontTextureName))
            return static_cast<Texture*>(texture);
    return nullptr;
}

void PrepareBuiltinFontMaterial(Object& object)
{
    std::vector<Object*> shaders;
    FindObjectsOfType(Shader::kClassID, &shaders);
    for (Object* shader : shaders)
        if (static_cast<Shader*>(shader)->GetScriptText() == TextRenderingPrivate::GetBuiltinFontShaderText())
            static_cast<Orvex::Material&>(object).SetShader(static_cast<Shader*>(shader));
    // Stored as a saved property: the shader is not parsed while writing.
    static_cast<Orvex::Material&>(object)
        .GetSavedProperties()
        .GetTexEnv(FastPropertyName(FastPropertyName::FromText("_MainTex")))
        .m_Texture = PPtr<Texture>(FindBuiltinFontTexture());
}

void PrepareBuiltinFont(Object& object)
{
    TextRenderingPrivate::Font* font = dynamic_cast<TextRenderingPrivate::Font*>(&object);
    if (font == nullptr)
        return;
    if (Orvex::Material* material = FindMaterialOfShaderText(TextRenderingPrivate::GetBuiltinFontShaderText()))
        font->SetMaterial(PPtr<Orvex::Material>(material));
    // Its characters are packed into the texture its material draws with.
    font->SetTexture(PPtr<Texture>(FindBuiltinFontTexture()));
    font->SetConvertCase(TextRenderingPrivate::Font::kDynamicFont);
    font->SetFontSize(16);
    font->GetFontNames() = {"Arial"};
    std::error_code error;
    if (!std::filesystem::is_regular_file(kBuiltinFontFile, error))
        return;
    std::ifstream in(kBuiltinFontFile, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size <= 0)
        return;
    dynamic_array<uint8_t>& data = font->GetFontData();
    data.resize_uninitialized(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(data.data()), size))
        data.clear();
}
}

std::vector<orvex::tools::BuiltinObject> RenderLoopBuiltinObjects()
{
    std::vector<orvex::tools::BuiltinObject> objects = LightVolumeMeshObjects();
    for (const orvex::tools::BuiltinObject& row : RendererBuiltinObjects())
        objects.push_back(row);
    const int shader = Shader::kClassID;
    objects.push_back({62, shader, "Camera-DepthNormalTexture.shader", GetDepthNormalTextureShaderText()});
    objects.push_back({63, shader, "Internal-PrePassLighting.shader", GetPrePassLightingShaderText()});
    objects.push_back({64, shader, "Internal-PrePassCollectShadows.shader", GetCollectShadowsShaderText()});
    objects.push_back({65, shader, "Internal-CombineDepthNormals.shader", GetCombineDepthNormalsShaderText()});
    objects.push_back({67, shader, "Internal-DeferredShading.shader", GetDeferredShadingShaderText()});
    objects.push_back({102, shader, "Internal-Flare.shader", GetFlareShaderText()});
    objects.push_back({105, shader, "Internal-Halo.shader", GetHaloShaderText()});
    objects.push_back({9000, shader, "Internal-GUITextureClip.shader", GetGUIClipShaderText()});
    objects.push_back({9001, shader, "Internal-GUITextureClipText.shader", GetGUIClipTextShaderText()});
    objects.push_back({9002, shader, "Internal-GUITexture.shader", GetGUITextureShaderText()});
    objects.push_back({10101, shader, "Font.shader", TextRenderingPrivate::GetBuiltinFontShaderText()});
    objects.push_back({10103, ClassNameToID("Texture2D"), kBuiltinFontTextureName});
    objects.push_back({10100, Orvex::Material::kClassID, "Arial.ttf", nullptr, &PrepareBuiltinFontMaterial});
    objects.push_back({10102, TextRenderingPrivate::Font::kClassID, "Arial.ttf", nullptr, &PrepareBuiltinFont});
    for (const orvex::tools::BuiltinObject& row : GameSkinBuiltinObjects())
        objects.push_back(row);
    return objects;
}

namespace
{
// Every pass in one colour, on any device (no program to fail).
const char* const kErrorShaderText = "Shader \"Hidden/InternalErrorShader\" {\n"
                                     "  SubShader {\n"
                                     "    Pass { Lighting Off Cull Off Fog { Mode Off } Color (1,0,1,1) }\n"
                                     "  }\n"
                                     "  Fallback Off\n"
                                     "}\n";
}

std::vector<orvex::tools::BuiltinObject> PlayerBuiltinObjects()
{
    std::vector<orvex::tools::BuiltinObject> objects = {
        {17, Shader::kClassID, "Internal-ErrorShader.shader", kErrorShaderText},
        {66, Shader::kClassID, "Internal-BlitCopy.shader", GetBlitCopyShaderText()},
        {kCubeBlendBuiltinID, Shader::kClassID, "Internal-CubeBlend.shader", GetCubeBlendShaderText()},
        {kCubeCopyBuiltinID, Shader::kClassID, "Internal-CubeCopy.shader", GetCubeCopyShaderText()},
        {kCubeBlurBuiltinID, Shader::kClassID, "Internal-CubeBlur.shader", GetCubeBlurShaderText()},
        {10001, ClassNameToID("Texture2D"), "Soft.psd"},
        {10202, Mesh::kClassID, "Cube.fbx"}};
    for (const orvex::tools::BuiltinObject& row : RenderLoopBuiltinObjects())
        objects.push_back(row);
    return objects;
}
}
