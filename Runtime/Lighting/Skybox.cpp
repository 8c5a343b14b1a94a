/*
 * Chooses a camera's sky material and draws it, either as a cube with one pass per face or as a
 * sphere. Both camera drawing and capture drawing end in DrawSkyPasses, which sets the lighting
 * inputs and picks the mesh from the shader's pass count. DrawSkybox sets its own matrices first,
 * while DrawSkyForCapture draws with whatever the device already holds. The two vertex buffers are
 * file-wide, shared by all skies, built at the first draw that needs them and kept until
 * ReleaseSkyMeshes.
 */
#include "Runtime/Lighting/Skybox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ReflectionProbeRendering.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

IMPLEMENT_REGISTER_CLASS(Skybox, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Skybox)

Skybox::Skybox(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

template<class TransferFunction>
void Skybox::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_CustomSkybox, "m_CustomSkybox", kPlainEditorMask);
}

Orvex::Material* Skybox::GetCustomSkybox() const
{
    return m_CustomSkybox.Dereference();
}

void Skybox::SetCustomSkybox(Orvex::Material* material)
{
    m_CustomSkybox = PPtr<Orvex::Material>(material);
}

// The camera object's own Skybox wins only if the component exists, is enabled and has a material.
// Failing any of these, the render settings' sky is used, so a disabled component does not mean no
// sky.
Orvex::Material* Skybox::GetCameraSkyboxMaterial(const Camera& camera)
{
    const GameObject* go = camera.GetGameObjectPtr();
    if (go != nullptr)
        if (const Skybox* own = static_cast<const Skybox*>(go->QueryComponentByClassID(kClassID)))
            if (own->GetEnabled())
                if (Orvex::Material* material = own->GetCustomSkybox())
                    return material;
    return GetRenderSettings().GetSkyboxMaterial();
}

// ---- the two sky meshes

namespace
{
// The cube is drawn with the declaration from GetOverlayVertexDeclaration, so the order and sizes
// of these fields must match that layout: position at 0, colour at 12, uv at 16.
struct SkyVertex
{
    Vector3f position;
    uint32_t color;
    float uv[2];
};
static_assert(sizeof(SkyVertex) == 24, "the cube's stride");

// SphereDeclaration spells out these byte offsets by hand (0, 12, 16), so a change to the fields
// must be made there too.
struct SkySphereVertex
{
    Vector3f position;
    uint32_t color;
    Vector3f direction;
};
static_assert(sizeof(SkySphereVertex) == 28, "the sphere's stride");

VertexBuffer* g_Cube = nullptr;
VertexBuffer* g_Sphere = nullptr;
// Written by MakeSphere and used as the draw count, so it must change together with g_Sphere.
uint32_t g_SphereVertexCount = 0;

VertexBuffer* MakeCube(GfxDevice& device)
{
    // The faces run +Z, -Z, +X, -X, +Y, -Y. Face f is drawn with the material's pass f, so
    // reordering them would put the wrong picture on a side.
    static const float kCorners[6][4][3] = {
        {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},      {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},
        {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}, {1, -1, 1}},      {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}},
        {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},      {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
    };
    static const float kUV[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    // Splits each quad into triangles 0-1-2 and 0-2-3. Draw passes no index data, so the shared
    // corners are written twice: 6 vertices a face, 36 in all, with face f starting at vertex f *
    // 6.
    static const int kOrder[6] = {0, 1, 2, 0, 2, 3};
    SkyVertex vertices[36];
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < 6; ++i)
        {
            const int corner = kOrder[i];
            SkyVertex& v = vertices[f * 6 + i];
            v.position = Vector3f(kCorners[f][corner][0], kCorners[f][corner][1], kCorners[f][corner][2]);
            v.color = 0xFFFFFFFFu;
            v.uv[0] = kUV[corner][0];
            v.uv[1] = kUV[corner][1];
        }
    VertexBuffer* buffer = device.CreateVertexBuffer();
    if (buffer != nullptr)
        device.UpdateVertexBuffer(buffer, 0, 0, sizeof(vertices), vertices);
    return buffer;
}

VertexBuffer* MakeSphere(GfxDevice& device)
{
    const std::vector<Vector3f> positions = Skybox::BuildSkySphere();
    std::vector<SkySphereVertex> vertices(positions.size());
    // The sphere has radius 1 around the origin, so a vertex's position also serves as its view
    // direction.
    for (size_t i = 0; i < positions.size(); ++i)
        vertices[i] = SkySphereVertex{positions[i], 0xFFFFFFFFu, positions[i]};
    VertexBuffer* buffer = device.CreateVertexBuffer();
    if (buffer != nullptr)
        device.UpdateVertexBuffer(buffer, 0, 0, vertices.size() * sizeof(SkySphereVertex), vertices.data());
    g_SphereVertexCount = static_cast<uint32_t>(vertices.size());
    return buffer;
}

// Describes just the channels the pass reads; the others stay zeroed in the layout. The direction
// is handed over as a three-component first texture coordinate.
VertexDeclaration* SphereDeclaration(GfxDevice& device, const ChannelAssignments& channels)
{
    ChannelInfo layout[kShaderChannelCount] = {};
    const uint32_t read = channels.sourceMask;
    if ((read & (1u << kShaderChannelVertex)) != 0)
        layout[kShaderChannelVertex] = ChannelInfo{0, 0, kChannelFormatFloat, 3};
    if ((read & (1u << kShaderChannelColor)) != 0)
        layout[kShaderChannelColor] = ChannelInfo{0, 12, kChannelFormatColor, 4};
    if ((read & (1u << kShaderChannelTexCoord0)) != 0)
        layout[kShaderChannelTexCoord0] = ChannelInfo{0, 16, kChannelFormatFloat, 3};
    return device.GetVertexDeclaration(layout);
}

void Draw(GfxDevice& device, VertexBuffer* buffer, uint32_t stride, uint32_t first, uint32_t count,
          VertexDeclaration* declaration, const ChannelAssignments& channels)
{
    if (buffer == nullptr)
        return;
    VertexStreamSource stream;
    stream.buffer = buffer;
    stream.stride = stride;
    MeshDrawRange range;
    range.topology = kPrimitiveTriangles;
    range.firstVertex = first;
    range.vertexCount = count;
    device.DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, channels);
}

// The average of two points on the unit sphere lies inside it; normalising pushes it back onto the
// surface.
Vector3f Midpoint(const Vector3f& a, const Vector3f& b)
{
    return Normalize((a + b) * 0.5f);
}
}

std::vector<Vector3f> Skybox::BuildSkySphere()
{
    // An octahedron as a plain triangle list, three entries a triangle, 8 triangles in all.
    std::vector<Vector3f> triangles = {
        {0, 1, 0},  {0, 0, -1}, {1, 0, 0},  {0, 1, 0},  {1, 0, 0},  {0, 0, 1},  {0, 1, 0},  {0, 0, 1},
        {-1, 0, 0}, {0, 1, 0},  {-1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0},  {0, 0, -1}, {0, -1, 0},
        {0, 0, 1},  {1, 0, 0},  {0, -1, 0}, {-1, 0, 0}, {0, 0, 1},  {0, -1, 0}, {0, 0, -1}, {-1, 0, 0},
    };
    // Each round replaces a triangle by four with the same winding: 8, 32, 128, then 512 triangles
    // (1536 vertices).
    for (int round = 0; round < 3; ++round)
    {
        std::vector<Vector3f> next;
        next.reserve(triangles.size() * 4);
        for (size_t t = 0; t < triangles.size(); t += 3)
        {
            const Vector3f a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
            const Vector3f ab = Midpoint(a, b), ac = Midpoint(a, c), bc = Midpoint(b, c);
            for (const Vector3f& v : {a, ab, ac, ab, b, bc, bc, ac, ab, c, ac, bc})
                next.push_back(v);
        }
        triangles.swap(next);
    }
    // The band around the horizon, where a sky's gradient changes fastest,
    // is split further.
    for (float threshold : {0.5f, 0.25f})
    {
        std::vector<Vector3f> next;
        // Only a capacity guess: a split triangle yields 9 vertices from 3, and the vector grows
        // if many are split.
        next.reserve(triangles.size() * 2);
        for (size_t t = 0; t < triangles.size(); t += 3)
        {
            const Vector3f a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
            // The highest corner decides, so a triangle that reaches even partly out of the band
            // is copied unchanged.
            const float highest = std::max({std::fabs(a.y), std::fabs(b.y), std::fabs(c.y)});
            if (highest > threshold)
            {
                for (const Vector3f& v : {a, b, c})
                    next.push_back(v);
                continue;
            }
            // Finds the most level edge p-q and the corner r opposite it. With heights a 0.4, b
            // 0.38 and c 0.2 the differences are 0.02, 0.18 and 0.2, so p = a, q = b, r = c.
            // Cutting the two steep edges adds a row in height without dividing the level edge.
            // Ties for the smallest difference fall to the last case. All three cases keep the
            // cyclic order, and so the winding.
            const float dab = std::fabs(a.y - b.y), dbc = std::fabs(b.y - c.y), dca = std::fabs(c.y - a.y);
            Vector3f p, q, r;
            if (dab < dbc && dab < dca)
                p = a, q = b, r = c;
            else if (dab > dbc && dbc < dca)
                p = b, q = c, r = a;
            else
                p = c, q = a, r = b;
            const Vector3f rp = Midpoint(r, p), rq = Midpoint(r, q);
            for (const Vector3f& v : {r, rp, rq})
                next.push_back(v);
            // The quad left below the cut is divided along its shorter diagonal, which avoids thin
            // triangles.
            if (SqrMagnitude(rq - p) > SqrMagnitude(rp - q))
                for (const Vector3f& v : {rp, p, q, rq, rp, q})
                    next.push_back(v);
            else
                for (const Vector3f& v : {rq, rp, p, rq, p, q})
                    next.push_back(v);
        }
        triangles.swap(next);
    }
    return triangles;
}

void Skybox::ReleaseSkyMeshes()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    if (g_Cube != nullptr)
        device->DeleteVertexBuffer(g_Cube);
    if (g_Sphere != nullptr)
        device->DeleteVertexBuffer(g_Sphere);
    // The null pointers make the next draw build the meshes again; without them it would use
    // deleted buffers.
    g_Cube = g_Sphere = nullptr;
    g_SphereVertexCount = 0;
}

namespace
{
// The sky's lighting inputs (the sun for procedural skies, no ambient), then
// its passes with the device's matrices as they are: the six-sided cube
// (onlyFace: that face with its pass alone, -1 all six) or the sphere.
void DrawSkyPasses(GfxDevice& device, Orvex::Material* material, const Vector3f& direction, const ColorRGBAf& color,
                   int onlyFace)
{
    // The w of 0 marks a direction, not a position. These values are global shader state and are
    // set even if the checks below then draw nothing.
    SetShaderVector("_WorldSpaceLightPos0", Vector4f(direction.x, direction.y, direction.z, 0.0f));
    SetShaderVector("_LightColor0", Vector4f(color.r, color.g, color.b, color.a));
    device.SetVertexLightCount(0);
    static const char* const kSH[7] = {"orvex_SHAr", "orvex_SHAg", "orvex_SHAb", "orvex_SHBr",
                                       "orvex_SHBg", "orvex_SHBb", "orvex_SHC"};
    // Zero coefficients remove the ambient light left by earlier draws.
    for (int i = 0; i < 7; ++i)
        SetShaderVector(kSH[i], i == 6 ? Vector4f(0, 0, 0, 1) : Vector4f(0, 0, 0, 0));

    GlobalShaderState& state = GetGlobalShaderState();
    const Shader* shader = material->GetShader();
    const Prismel::RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : -1;
    if (runtime == nullptr || subShader < 0 || static_cast<size_t>(subShader) >= runtime->subshaders.size())
        return;
    const Prismel::SubShader& sub = *runtime->subshaders[static_cast<size_t>(subShader)];
    const int passes = static_cast<int>(sub.passes.size());
    // Exactly six passes means a six-sided sky. Any other count uses the sphere, where onlyFace
    // has no effect.
    if (passes == 6)
    {
        if (g_Cube == nullptr)
            g_Cube = MakeCube(device);
        for (int face = 0; face < 6; ++face)
        {
            if (onlyFace >= 0 && face != onlyFace)
                continue;
            if (sub.passes[static_cast<size_t>(face)]->kind != Prismel::kParserPassNormal)
                continue;
            // The pass must be set before its draw, since it returns the channels from which the
            // vertex declaration is made.
            const ChannelAssignments* channels = material->SetPass(face, state, subShader);
            if (channels != nullptr)
                Draw(device, g_Cube, sizeof(SkyVertex), static_cast<uint32_t>(face) * 6, 6,
                     GetOverlayVertexDeclaration(device, *channels), *channels);
        }
        return;
    }
    if (g_Sphere == nullptr)
        g_Sphere = MakeSphere(device);
    for (int i = 0; i < passes; ++i)
    {
        const Prismel::Pass& pass = *sub.passes[static_cast<size_t>(i)];
        if (pass.kind != Prismel::kParserPassNormal || (pass.lightMode != 0 && pass.lightMode != 1 && pass.lightMode != 4))
            continue;
        const ChannelAssignments* channels = material->SetPass(i, state, subShader);
        if (channels != nullptr)
            Draw(device, g_Sphere, sizeof(SkySphereVertex), 0, g_SphereVertexCount, SphereDeclaration(device, *channels),
                 *channels);
    }
}
}

void Skybox::DrawSkybox(Orvex::Material* material, const Camera& camera)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    if (material == nullptr || devicePtr == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    DeviceMatrixScope matrices(device);

    const float nearPlane = camera.GetNearClipPlane(), farPlane = camera.GetFarClipPlane();
    Matrix4x4f world;
    // Centred on the camera, so moving it never brings the sky nearer.
    world.SetTranslate(camera.GetPosition());
    if (camera.IsStereoActive())
    {
        // The cube's corners stay inside the far plane.
        world.Scale(Vector3f(1, 1, 1) * (farPlane * 0.99f * 0.57735026f));
        device.SetWorldMatrix(world);
    }
    else
    {
        // A near plane of 0.3 becomes 0.003 for the sky. The same value must go into the
        // projection and into element 14 below.
        const float shortNear = nearPlane * 0.01f;
        world.Scale(Vector3f(1, 1, 1) * (farPlane * 10.0f));
        // A far plane at infinity: the sky lies behind everything drawn.
        Matrix4x4f projection = camera.GetOrthographic() ? Matrix4x4f() : camera.GetProjectionForNear(shortNear);
        // These bits are about -0.999999. At distance d the depth is 0.999999 - 1.999999 *
        // shortNear / d: -1 at the near plane, then rising towards 0.999999 without reaching 1.
        // That lets the mesh, scaled to ten times the far distance, escape far clipping.
        uint32_t almostMinusOne = 0xBF7FFFEFu;
        std::memcpy(&projection[10], &almostMinusOne, sizeof(float));
        projection[11] = -1.0f;
        projection[14] = -1.999999f * shortNear;
        device.SetWorldMatrix(world);
        device.SetProjectionMatrix(projection);
    }

    // Procedural skies read the sun; no sky receives ambient light.
    Vector3f direction(0.0f, 0.0f, -1.0f);
    // Black stays in place when there is no sun or a probe is being rendered; in a probe the
    // direction still follows the sun, so only the light's colour is lost.
    ColorRGBAf color(0.0f, 0.0f, 0.0f, 0.0f);
    if (const Light* sun = GetRenderSettings().GetSunLight())
    {
        direction = sun->GetWorldMatrix().MultiplyVector3(Vector3f(0.0f, 0.0f, -1.0f));
        // Reflection probes are rendered without a sun disc.
        if (GetReflectionProbeRenderDepth() == 0)
            color = sun->GetFinalColor();
    }
    DrawSkyPasses(device, material, direction, color, -1);
}

// Sets no matrices, so the caller must have set view, projection and world beforehand. The light
// colour is black, and a cubeFace of -1 draws all six sides.
void Skybox::DrawSkyForCapture(Orvex::Material* material, const Vector3f& sunDirection, int cubeFace)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (material != nullptr && device != nullptr)
        DrawSkyPasses(*device, material, sunDirection, ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f), cubeFace);
}
