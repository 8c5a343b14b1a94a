/*
 * Renders a probe's surroundings into a scratch texture, blurs the mip levels of a cube and copies
 * the result into the probe's own texture. RenderProbeFaces drives the camera from GetProbeCamera,
 * ConvolveProbeMips works the levels back and forth between two cubes, and FinishProbeRefresh
 * makes the lasting texture if there is none and fills it. The cube passes share DrawFace, which
 * draws with the values the material holds at that moment, so textures and floats have to be set
 * before it. The materials are shared by all probes, and the passes clear their textures from them
 * when done.
 */
#include "Runtime/Lighting/ReflectionProbeRendering.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ReflectionProbe.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/SpookyHash.h"

namespace
{
// Above zero while cube faces are being rendered; a card's render does not raise it.
int g_ProbeRenderDepth = 0;

// Kept for the life of the program (hide flags 61), found again by id.
int32_t g_BlendMaterial = 0;
int32_t g_BlurMaterial = 0;
int32_t g_CopyMaterial = 0;

struct ProbeNames
{
    FastPropertyName mainTex, texel, level, scale, radius, texA, texB, value;
    ProbeNames()
    {
        mainTex.Init("_MainTex");
        texel.Init("_Texel");
        level.Init("_Level");
        scale.Init("_Scale");
        radius.Init("_Radius");
        texA.Init("_TexA");
        texB.Init("_TexB");
        value.Init("_value");
    }
};
const ProbeNames& ProbePropertyNames()
{
    static const ProbeNames names;
    return names;
}

Orvex::Material* BlendMaterial()
{
    return GetHiddenShaderMaterial(g_BlendMaterial, "Hidden/CubeBlend", "Internal-CubeBlend.shader");
}
Orvex::Material* BlurMaterial()
{
    return GetHiddenShaderMaterial(g_BlurMaterial, "Hidden/CubeBlur", "Internal-CubeBlur.shader");
}
Orvex::Material* CopyMaterial()
{
    return GetHiddenShaderMaterial(g_CopyMaterial, "Hidden/CubeCopy", "Internal-CubeCopy.shader");
}

// The cube direction of each face's corners, faces in cube-map order.
const float kFaceCorners[6][4][3] = {
    {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}, {1, -1, 1}},
    {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}},
    {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},
    {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
    {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
    {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},
};

// One face of one level of destination drawn with the material's first pass
// and its current values, the face's corner directions in the first texture
// coordinate.
void DrawFace(GfxDevice& device, Orvex::Material& material, RenderTexture& destination, int level, int face, float z)
{
    RenderTexture::SetActive(&destination, level, face);
    LoadPixelOrthoMatrix(0, device, -1.0f, 100.0f);
    device.SetWorldMatrix(Matrix4x4f());
    Shader* shader = material.GetShader();
    const ChannelAssignments* channels =
        material.SetPass(0, GetGlobalShaderState(), shader != nullptr ? shader->GetActiveSubShaderIndex() : 0);
    if (channels == nullptr)
        return;
    static const int kVertices[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // The corners are stored going round as (0,0), (1,0), (1,1), (0,1), while the quad goes (0,0),
    // (0,1), (1,1), (1,0), hence the swap of 1 and 3. On face 0, vertex (0,1) takes corner 3, the
    // direction (1,-1,1).
    static const int kCorner[4] = {0, 3, 2, 1};
    device.ImmediateBegin(kPrimitiveQuads, channels);
    for (int v = 0; v < 4; ++v)
    {
        const float* d = kFaceCorners[face][kCorner[v]];
        device.ImmediateTexCoordAll(d[0], d[1], d[2]);
        device.ImmediateVertex(float(kVertices[v][0]), float(kVertices[v][1]), z);
    }
    device.ImmediateEnd();
}

// Opens a device frame for the scope when none is open.
struct FrameScope
{
    GfxDevice& device;
    bool began;
    explicit FrameScope(GfxDevice& d) : device(d), began(!d.IsInsideFrame())
    {
        if (began)
            device.BeginFrame();
    }
    ~FrameScope()
    {
        // A frame that was already open belongs to the caller and is left open.
        if (began)
            device.EndFrame();
    }
};

// The quality level's shadow distance replaced for a render and put back.
struct ShadowDistanceScope
{
    QualitySettings* quality;
    float saved;
    explicit ShadowDistanceScope(float distance) : quality(GetQualitySettingsPtr()), saved(0.0f)
    {
        if (quality != nullptr)
        {
            saved = quality->GetShadowDistance();
            quality->SetShadowDistance(distance);
        }
    }
    ~ShadowDistanceScope()
    {
        // If the settings object was replaced during the render, the saved pointer may be stale,
        // so the value is put back just when that object is still the current one.
        if (quality != nullptr && GetQualitySettingsPtr() == quality)
            quality->SetShadowDistance(saved);
    }
};

void ApplyProbeCameraSettings(Camera& camera, const ReflectionProbe& probe)
{
    camera.SetNearClipPlane(probe.GetNearClip());
    camera.SetFarClipPlane(probe.GetFarClip());
    camera.SetClearFlags(probe.GetClearFlags());
    // The background as the probe stores it in 8 bits, opaque.
    ColorRGBAf background = ColorRGBA32(probe.GetBackgroundColor()).ToColorRGBAf();
    background.a = 1.0f;
    camera.SetBackgroundColor(background);
    camera.SetCullingMask(probe.GetCullingMask());
}

bool IsOneByOne(const RenderTexture& texture, int level)
{
    // Width stands for both sides, as cube faces are square; a width of 128 reaches 1 at level 7
    // and stays there.
    return std::max(texture.GetWidth() >> level, 1) == 1;
}
}

void ComputeProbeScratchKey(const ReflectionProbe& probe, uint64_t key[2])
{
    // h1 and h2 are seeds as well as results: each call hashes on from the one before, so the
    // order and sizes of the values are part of the key. The key covers the probe settings that
    // shape the texture in CreateProbeTexture, so probes that agree on them get the same key.
    uint64_t h1 = 0, h2 = 0;
    const uint64_t deviceValue = 0;
    const int32_t type = probe.GetType();
    const int32_t resolution = probe.GetResolution();
    const uint8_t hdr = probe.GetHDR() ? 1 : 0;
    const int32_t colorSpace = GetActiveColorSpace();
    // The same condition sets sRGB reads and writes in CreateProbeTexture; the two have to change
    // together.
    const uint8_t linearLDR = colorSpace == 1 && !probe.GetHDR() ? 1 : 0;
    SpookyHash::Hash128(&deviceValue, sizeof(deviceValue), &h1, &h2);
    SpookyHash::Hash128(&type, sizeof(type), &h1, &h2);
    SpookyHash::Hash128(&resolution, sizeof(resolution), &h1, &h2);
    SpookyHash::Hash128(&hdr, sizeof(hdr), &h1, &h2);
    SpookyHash::Hash128(&colorSpace, sizeof(colorSpace), &h1, &h2);
    SpookyHash::Hash128(&linearLDR, sizeof(linearLDR), &h1, &h2);
    key[0] = h1;
    key[1] = h2;
}

RenderTexture* CreateProbeTexture(const ReflectionProbe& probe)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return nullptr;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool cube = probe.GetType() == ReflectionProbe::kTypeCube;
    // A resolution the device cannot make is limited to its largest side.
    const int largest = std::max(1, cube ? caps.maxCubeMapSize : caps.maxRenderTextureSize);
    // A request for 4096 on a device that stops at 2048 gives 2048. The limit is kept at 1 or more
    // because clamp needs an upper bound no lower than its lower one.
    const int size = std::clamp(probe.GetResolution(), 1, largest);
    Object* object = Object::Produce(RenderTexture::kClassID, 0, kMemTexture, kCreateDefault);
    if (object == nullptr || !object->IsDerivedFrom<RenderTexture>())
        return nullptr;
    RenderTexture* texture = static_cast<RenderTexture*>(object);
    texture->Reset();
    texture->SetHideFlags(61);
    const GameObject* go = probe.GetGameObjectPtr();
    texture->SetName(go != nullptr ? go->GetName() : "");
    texture->SetWidth(size);
    texture->SetHeight(size);
    texture->SetColorFormat(probe.GetHDR() ? device->GetDefaultHDRRTFormat() : device->GetDefaultRTFormat());
    texture->SetDepthFormat(RenderTexture::kDepthNone);
    texture->SetDimension(cube ? kTexDimCUBE : kTexDim2D);
    texture->SetSRGBReadWrite(GetActiveColorSpace() == 1 && !probe.GetHDR());
    texture->SetMipMap(caps.shaderLevel > 20);
    // ConvolveProbeMips fills the levels itself, and generated ones would replace its blurred
    // results.
    texture->SetGenerateMips(false);
    texture->OnAfterLoad(4);
    texture->Create();
    return texture;
}

Camera* GetProbeCamera(PPtr<GameObject>& cache)
{
    if (GameObject* go = cache.Dereference())
        if (Camera* camera = go->QueryComponent<Camera>())
            return camera;
    // Made inactive and its camera disabled before it is activated, so that it
    // never joins the registry and renders only when called.
    GameObject* go = CreateGameObjectWithHideFlags("Reflection Probes Camera", false, 61, "Camera", nullptr);
    if (go == nullptr)
        return nullptr;
    Camera* camera = go->QueryComponent<Camera>();
    if (camera == nullptr)
    {
        DestroyGameObjectHierarchy(*go);
        return nullptr;
    }
    camera->SetEnabled(false);
    go->Activate();
    // Stored last, so a failed attempt does not put a half-made object in the cache and the next
    // call tries again.
    cache = PPtr<GameObject>(go);
    return camera;
}

void RenderProbeFaces(Camera& camera, RenderTexture& target, const ReflectionProbe& probe, int faceMask,
                      bool useOcclusionCulling)
{
    const GameObject* go = probe.GetGameObjectPtr();
    const Transform* probeTransform = go != nullptr ? go->GetTransformComponent() : nullptr;
    Transform& transform = camera.GetGameObject().GetComponentTransform();
    if (probe.GetType() == ReflectionProbe::kTypeCube)
    {
        // Mask 63 is all six faces. With fewer the second argument is false, since the faces not
        // drawn now may still hold an earlier result.
        if (target.IsCreated())
            RenderTexture::DiscardContents(&target, faceMask == 63, true);
        // The cube's faces line up with the world axes, so the probe gives its position but not
        // its rotation.
        transform.SetRotation(Quaternionf::identity);
        camera.SetOrthographic(false);
        struct DepthScope
        {
            DepthScope() { ++g_ProbeRenderDepth; }
            ~DepthScope() { --g_ProbeRenderDepth; }
        } depth;
        transform.SetPosition(probeTransform != nullptr ? probeTransform->GetPosition() : Vector3f::zero);
        ShadowDistanceScope shadows(probe.GetShadowDistance());
        ApplyProbeCameraSettings(camera, probe);
        camera.SetAspect(1.0f);
        camera.SetOcclusionCulling(useOcclusionCulling);
        camera.RenderCubeFaces(&target, faceMask);
        return;
    }
    // A card: an orthographic view along the probe's -Z, over its scale.
    const Vector3f position = probeTransform != nullptr ? probeTransform->GetPosition() : Vector3f::zero;
    const Quaternionf rotation = probeTransform != nullptr ? probeTransform->GetRotation() : Quaternionf::identity;
    const Vector3f scale = probeTransform != nullptr ? probeTransform->GetLossyScale() : Vector3f(1, 1, 1);
    const Vector3f z = RotateVectorByQuat(rotation, Vector3f(0, 0, 1));
    const Vector3f y = RotateVectorByQuat(rotation, Vector3f(0, 1, 0));
    Quaternionf look = Quaternionf::identity;
    LookRotationToQuaternion(-z, -y, &look);
    // The camera stands the near distance out along the probe's z and looks back, so its near
    // plane passes through the probe's position. faceMask plays no part for a card.
    transform.SetPositionAndRotation(position + z * probe.GetNearClip(), look);
    ShadowDistanceScope shadows(probe.GetShadowDistance());
    ApplyProbeCameraSettings(camera, probe);
    camera.SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
    camera.SetOrthographic(true);
    // Scale 4 by 2 gives size 2 and aspect 2; the floor of 0.01 keeps the aspect's divisor above
    // zero.
    const float height = std::max(scale.y, 0.01f);
    camera.SetOrthographicSize(height);
    camera.SetAspect(std::max(scale.x, 0.01f) / height);
    camera.SetOcclusionCulling(useOcclusionCulling);
    camera.SetTargetTexture(&target);
    camera.RenderImmediately(2, nullptr, nullptr);
    // The camera keeps no hold on a scratch texture between refreshes.
    camera.SetTargetTexture(nullptr);
}

float ProbeResampleLevel(int level, int lastLevel, int faceSize)
{
    if (lastLevel <= 0 || level <= 0)
        return 0.0f;
    if (std::max(faceSize >> level, 1) == 1)
        return 7.0f;
    // For level 1 of 7 with 128-wide faces, t is 0.143, its power 0.054 and v 13.8. The loop below
    // stops at k = 3, so p is 8 and the result is 2 + 5.8 / 8, about 2.73.
    const double t = double(level) / double(lastLevel);
    const double v = std::pow(t, 1.5) * 2.0 * double(faceSize);
    // Finds the exponent of the largest power of two not above v, held between 0 and 8. With the
    // fraction added, the result follows log2(v) - 1 in straight lines between the powers; the
    // final clamp catches a small v, which would give a negative level.
    int k = 8;
    while (k > 0 && std::ldexp(1.0, k) > v)
        --k;
    const double p = std::ldexp(1.0, k);
    return float(std::clamp((k - 1) + (v - p) / p, 0.0, double(lastLevel)));
}

void ConvolveProbeMips(RenderTexture& a, RenderTexture& b, int faceMask, int firstLevel, int lastLevel, bool finish)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    if (devicePtr == nullptr || !a.HasMipMap() || !b.HasMipMap() || a.GetDimension() != kTexDimCUBE ||
        b.GetDimension() != kTexDimCUBE)
        return;
    Orvex::Material* blur = BlurMaterial();
    Orvex::Material* copy = CopyMaterial();
    if (blur == nullptr || copy == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    const ProbeNames& names = ProbePropertyNames();
    DeviceMatrixScope matrices(device);
    FrameScope frame(device);
    a.SetFilterMode(kTexFilterNearest);
    b.SetFilterMode(kTexFilterNearest);
    const int size = a.GetWidth();
    const int last = a.GetMipmapCount() - 1;
    // Every quad gets a depth of its own, 1/65536 less than the one before, starting that much
    // below 1.
    float z = 0.99998474f;
    auto drawFaces = [&](Orvex::Material& material, RenderTexture& destination, int level) {
        for (int face = 0; face < 6; ++face)
            if (faceMask & (1 << face))
            {
                DrawFace(device, material, destination, level, face, z);
                z -= 1.0f / 65536.0f;
            }
    };

    // Each level blurred from the one above it, which lies in the other texture.
    bool reachedOneByOne = false;
    // Level 0 is the render itself and is not blurred. A level needs the one above it to be
    // finished, so levels have to be done in rising order, across calls as well.
    for (int i = std::max(firstLevel, 1); i <= last && i <= lastLevel; ++i)
    {
        const int levelSize = std::max(size >> i, 1);
        blur->SetFloat(names.texel.index, 1.0f / float(levelSize));
        blur->SetFloat(names.scale.index, 1.0f);
        blur->SetFloat(names.radius.index, 3.0f);
        blur->SetFloat(names.level.index, float(i - 1));
        const bool odd = (i & 1) != 0;
        // Odd levels read A and write B, even ones the reverse, so a texture is not sampled while
        // it is the target. Afterwards the even levels lie in A and the odd ones in B.
        blur->SetTexture(names.mainTex.index, odd ? &a : &b);
        drawFaces(*blur, odd ? b : a, i);
        reachedOneByOne = levelSize == 1;
    }

    // Re-sampling needs the complete chain, so it waits for a call whose last blurred level is
    // 1x1.
    if (finish && reachedOneByOne)
    {
        // The whole chain gathered in B: odd levels from firstLevel on are there.
        copy->SetTexture(names.mainTex.index, &a);
        // With firstLevel 3 and last 7 this copies 0, 1, 2, 4 and 6, while 3, 5 and 7 are in B
        // from the loop above. Odd levels below firstLevel come from A, where earlier calls
        // without finish have copied them.
        for (int j = 0; j <= last; ++j)
            if (j < firstLevel || (j & 1) == 0)
            {
                copy->SetFloat(names.level.index, float(j));
                drawFaces(*copy, b, j);
            }
        // The curve gives levels such as 2.73, which need blending between two mips.
        b.SetFilterMode(kTexFilterTrilinear);
        // Each level of A re-sampled from the chain along the roughness curve.
        copy->SetTexture(names.mainTex.index, &b);
        // Starts at 1, so level 0 of A stays the sharp render.
        for (int o = 1; o <= last; ++o)
        {
            copy->SetFloat(names.level.index, ProbeResampleLevel(o, last, size));
            drawFaces(*copy, a, o);
        }
        // Face 5 counts as the last one; a call whose mask lacks it leaves A on nearest filtering.
        if (faceMask & (1 << 5))
            a.SetFilterMode(kTexFilterTrilinear);
    }
    else if (!finish)
    {
        // Brings the odd levels of this range over from B, so that A holds the whole range for a
        // later finishing call.
        copy->SetTexture(names.mainTex.index, &b);
        bool copiedOneByOne = false;
        for (int i = 1; i <= last; i += 2)
            if (i >= firstLevel && i <= lastLevel)
            {
                copy->SetFloat(names.level.index, float(i));
                drawFaces(*copy, a, i);
                copiedOneByOne = copiedOneByOne || IsOneByOne(a, i);
            }
        if (copiedOneByOne && (faceMask & (1 << 5)))
            a.SetFilterMode(kTexFilterTrilinear);
    }
    // The materials outlive the scratch textures, so they must not go on referring to them.
    blur->SetTexture(names.mainTex.index, nullptr);
    copy->SetTexture(names.mainTex.index, nullptr);
    RenderTexture::SetActive(nullptr);
}

void BlendCubemaps(Texture* texA, Texture* texB, RenderTexture& destination, float value)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    if (devicePtr == nullptr || destination.GetDimension() != kTexDimCUBE)
        return;
    Orvex::Material* blend = BlendMaterial();
    if (blend == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    const ProbeNames& names = ProbePropertyNames();
    DeviceMatrixScope matrices(device);
    FrameScope frame(device);
    blend->SetTexture(names.texA.index, texA);
    blend->SetTexture(names.texB.index, texB);
    blend->SetFloat(names.value.index, std::clamp(value, 0.0f, 1.0f));
    // A destination without mips gets level 0 alone; one with 8 levels takes 48 face draws.
    const int levels = destination.HasMipMap() ? destination.GetMipmapCount() : 1;
    for (int level = 0; level < levels; ++level)
    {
        blend->SetFloat(names.level.index, float(level));
        for (int face = 0; face < 6; ++face)
            DrawFace(device, *blend, destination, level, face, 1.0f);
    }
    blend->SetTexture(names.texA.index, nullptr);
    blend->SetTexture(names.texB.index, nullptr);
    RenderTexture::SetActive(nullptr);
}

void FinishProbeRefresh(const ReflectionProbe& probe, ProbeScratchPair& pair, PPtr<RenderTexture>& realtime)
{
    RenderTexture* destination = realtime.Dereference();
    if (destination == nullptr)
    {
        destination = CreateProbeTexture(probe);
        // Kept in the caller's reference, so later refreshes fill the same texture.
        realtime = PPtr<RenderTexture>(destination);
    }
    RenderTexture* a = pair.a.Dereference();
    if (destination == nullptr || a == nullptr)
        return;
    // A is given as both inputs, so the blend serves as a copy, level by level and face by face.
    if (destination->GetDimension() == kTexDimCUBE)
        BlendCubemaps(a, a, *destination, 1.0f);
    else
        ImageFilters::BlitCopy(a, destination);  // a card's view: a plain 2D copy
}

int GetReflectionProbeRenderDepth()
{
    return g_ProbeRenderDepth;
}
