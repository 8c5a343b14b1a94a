/*
 * Draws a camera's nodes along one of two deferred paths: lighting, which lays down normals,
 * gathers light in a buffer and draws the geometry again, or shading, which fills several G-buffer
 * textures once. Both begin in BeginDeferredFrame, sort the queue, run a base pass that writes
 * stencil and collects shadow receivers, and then share RenderLightPasses. The base pass's stencil
 * bits tell the lights which pixels they may touch, so the two sides must agree on them. Nodes
 * without a usable sub-shader go to the leftovers. Cached materials, meshes and hooks live in one
 * main-thread state, g_Deferred.
 */
#include "Runtime/Camera/DeferredRenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/ForwardRenderLoop.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderNodeOrder.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Camera/ReplacementRenderLoop.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/DrawSetup.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/ShadowCollection.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightCulling.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
// An object that asks for probes takes them (the ambient without any); the
// others get no spherical harmonics of their own here.
void ObjectProbeSH(const VisibleRendererEntry& entry, const SphericalHarmonicsL2& ambient, SphericalHarmonicsL2& out)
{
    if (entry.renderer != nullptr && entry.renderer->GetLightProbeUsage() != 0)
        GetRendererSHOrAmbient(entry, ambient, EntryUsesLightProbes(entry), out);
    else
        out.SetZero();
}

// Indexed by the volume constants below, so the two must stay in the same order.
const char* const kVolumeMeshNames[3] = {"icosahedron.fbx", "icosphere.fbx", "pyramid.fbx"};
enum
{
    kVolumeIcosahedron = 0,
    kVolumeIcosphere = 1,
    kVolumePyramid = 2
};

// Process state of the deferred paths, main thread.
struct DeferredState
{
    // Zero means not looked up yet. The ID is kept rather than a pointer, so that
    // GetLightVolumeMesh can notice a mesh that was unloaded and fetch it again.
    InstanceID volumeMeshes[3] = {0, 0, 0};
    // These raw pointers are only used after the object found under the matching ID below turns
    // out to be the same pointer. Pointer and ID must therefore be set and cleared together.
    Orvex::Material* prePassMaterial = nullptr;
    Orvex::Material* shadingMaterial = nullptr;
    Orvex::Material* combineMaterial = nullptr;
    InstanceID prePassMaterialID = 0;
    InstanceID shadingMaterialID = 0;
    InstanceID combineMaterialID = 0;
    InstanceID defaultSpotCookieID = 0;
    Texture* defaultSpotCookie = nullptr;
    // Set after the first look-up even when it found nothing, so a missing default cookie is not
    // searched for again with each spot light.
    bool spotCookieLooked = false;
    // Dropped in BeginDeferredFrame and raised once the light passes have run, so it tells code
    // called in between whether the lights are already in.
    bool lightingDone = false;
    DeferredDrawingHooks hooks;
};
DeferredState g_Deferred;

int ActiveSubShader(Orvex::Material& material)
{
    const Shader* shader = material.GetShader();
    return shader != nullptr ? shader->GetActiveSubShaderIndex() : -1;
}

int PropertyID(const char* name)
{
    return FastPropertyName::FromText(name);
}

// A global vector: the device's built-in store for built-in names, the
// global sheet otherwise.
void SetGlobalVector(const char* name, const Vector4f& value)
{
    SetShaderVector(name, value);
}

// A nearest-filtered pool texture, so that reads return stored texels and not blends of
// neighbours. Width and height of -1 go to the pool unchanged. The result is null without a pool
// or a buffer, and callers have to cope with that.
RenderTexture* TempTexture(int depthFormat, int colorFormat, int readWrite, const char* name, int width = -1,
                           int height = -1)
{
    TempBufferManager* pool = GetTempBufferManager();
    if (pool == nullptr)
        return nullptr;
    RenderTexture* texture = pool->GetTempBuffer(width, height, depthFormat, colorFormat, 0, readWrite, 1);
    if (texture == nullptr)
        return nullptr;
    texture->SetName(name);
    texture->SetFilterMode(kTexFilterNearest);
    RenderTexture::EnsureCreated(texture);
    return texture;
}

// "_CameraDepthTexture": a depth texture of its own, or the sampleable
// depth of the camera target, with the target's size and texel values.
void BindSceneDepth(RenderTexture* depth, bool ownDepth)
{
    if (depth == nullptr)
        return;
    const int id = FastPropertyName::FromText("_CameraDepthTexture");
    // A texture with its own depth is bound as it is. Otherwise the target's secondary texture is
    // what holds the depth, and it is bound by ID with the size passed by hand.
    if (ownDepth || !depth->HasSampleableDepth())
    {
        depth->SetGlobalProperty(id);
        return;
    }
    const int w = depth->GetWidth(), h = depth->GetHeight();
    // Size first, then texel size: a 1920 by 1080 target gives 1920, 1080, 1/1920 and 1/1080. A
    // zero dimension yields a texel size of 0 and not a division by zero.
    GetGlobalShaderState().globalProperties.SetTextureWithSize(id, depth->GetSecondaryTextureID(), w, h,
                                                               w > 0 ? 1.0f / float(w) : 0.0f,
                                                               h > 0 ? 1.0f / float(h) : 0.0f, 1.0f, 1.0f);
}

// A null target stands for the back buffer here and in ColorSurfaceOf.
RenderSurfaceBase* DepthSurfaceOf(RenderTexture* target, GfxDevice& device)
{
    return target != nullptr ? target->GetDepthSurface() : device.GetBackBufferDepthSurface();
}

RenderSurfaceBase* ColorSurfaceOf(RenderTexture* target, GfxDevice& device)
{
    return target != nullptr ? target->GetColorSurface() : device.GetBackBufferColorSurface();
}

void SetTarget(RenderTexture* texture, RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t flags)
{
    // The address is that of this function's own parameter, so the surface array is only good for
    // the duration of the call.
    RenderTexture::SetActiveMRT(1, &color, depth, texture, 0, -1, flags);
}

// Front and back faces get the same test and operations. With enable false the result switches
// stencilling off, which is how the light code resets the device before shadow drawing and after
// the last light.
DeviceStencilState* MakeStencil(GfxDevice& device, uint8_t readMask, uint8_t writeMask, uint8_t func, uint8_t pass,
                                uint8_t fail, uint8_t depthFail, bool enable = true)
{
    GfxStencilState state;
    state.stencilEnable = enable ? 1 : 0;
    state.readMask = readMask;
    state.writeMask = writeMask;
    state.stencilFuncFront = state.stencilFuncBack = func;
    state.stencilPassOpFront = state.stencilPassOpBack = pass;
    state.stencilFailOpFront = state.stencilFailOpBack = fail;
    state.stencilZFailOpFront = state.stencilZFailOpBack = depthFail;
    return device.CreateStencilState(state);
}

enum
{
    kStencilKeep = 0,
    kStencilZero = 1,
    kStencilReplace = 2,
    kStencilInvert = 5
};

// The base pass's stencil: always, replace, bit 4 never written.
DeviceStencilState* BaseStencilState(GfxDevice& device)
{
    // Write mask 0xEF leaves out the bit 0x10. RenderLight inverts that bit to mark the pixels
    // inside a light volume, and the marking only works if the bit is still 0 from the clear.
    return MakeStencil(device, 0xFF, 0xEF, kFuncAlways, kStencilReplace, kStencilKeep, kStencilKeep);
}

bool IsLightmapped(uint16_t index)
{
    // Index values from this constant upwards do not name a lightmap.
    return index < kLightmapIndexNotLightmapped;
}

// Returns the sub-shader a node uses on the given path, or -1 when it has none. The base passes
// send a node with -1 to the leftovers, and the later passes skip it.
int ChoosePathSubShader(const RenderNode& node, int path)
{
    const Prismel::RuntimeShader* runtime = node.shader != nullptr ? node.shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr)
        return -1;
    int subShader = node.GetSubShaderIndex();
    // A choice already stored in the node wins over the shader's table for the path. The base pass
    // stores its choice, so the final pass draws the node with the same sub-shader.
    if (subShader == RenderNode::kSubShaderNotChosen)
        subShader = runtime->pathSubShader[path];
    // The index may come from the node or from the table, so it is checked against the shader's
    // real sub-shader count before anyone indexes with it.
    if (subShader < 0 || static_cast<size_t>(subShader) >= runtime->subshaders.size())
        return -1;
    return subShader;
}

const Prismel::SubShader& SubShaderOf(const RenderNode& node, int subShader)
{
    // Nothing is checked here: the index must be a non-negative result of ChoosePathSubShader for
    // this same node.
    return *node.shader->GetRuntimeShader()->subshaders[static_cast<size_t>(subShader)];
}

struct ReceiverBounds
{
    // The box starts inside out, so the first Grow replaces both corners with the added bounds and
    // IsEmpty holds until then.
    Vector3f low = Vector3f(INFINITY, INFINITY, INFINITY);
    Vector3f high = Vector3f(-INFINITY, -INFINITY, -INFINITY);
    // Written as a negation so that a NaN in a corner also counts as empty.
    bool IsEmpty() const { return !(low.x <= high.x && low.y <= high.y && low.z <= high.z); }
    void Grow(const AABB& bounds)
    {
        const Vector3f a = bounds.GetCenter() - bounds.GetExtent();
        const Vector3f b = bounds.GetCenter() + bounds.GetExtent();
        low = Vector3f(std::min(low.x, a.x), std::min(low.y, a.y), std::min(low.z, a.z));
        high = Vector3f(std::max(high.x, b.x), std::max(high.y, b.y), std::max(high.z, b.z));
    }
    AABB ToAABB() const
    {
        // Low 2 and high 6 on one axis give centre 4 and extent 2. Must not be called on an empty
        // box, whose infinite corners have no centre.
        const Vector3f center = (low + high) * 0.5f;
        return AABB(center, high - center);
    }
};

// Whether the node's bounds reach within the shadow distance.
bool InShadowRange(const RenderNode& node, const Matrix4x4f& w, float shadowDistance)
{
    const Vector3f& ext = node.visibleEntry->transformInfo.worldAABB.GetExtent();
    // Elements 2, 6 and 10 are the row of the view matrix that yields depth. Their absolute values
    // times the extents give half the depth the box covers, whatever way the camera is turned.
    const float reach = std::fabs(w[2]) * ext.x + std::fabs(w[6]) * ext.y + std::fabs(w[10]) * ext.z;
    // The near side of the box decides. At view depth 50 with reach 8, a shadow distance of 45 is
    // in range because the box starts at 42, while a distance of 40 is not.
    return !(shadowDistance < node.viewDepth && shadowDistance < node.viewDepth - reach);
}

// The base-pass stencil reference of a node (before the device's bits).
int BaseStencilReference(const RenderNode& node, bool inShadowRange, bool realtimeLit, const LayerStencilTable& table)
{
    // Bit 128 marks a pixel as covered by geometry, and bit 64 is added only when neither a baked
    // nor a realtime lightmap lights the object. RenderLight tests these bits to pick its pixels.
    int reference = IsLightmapped(static_cast<uint16_t>(node.lightmapIndices & 0xFFFF)) || realtimeLit ? 128 : 192;
    // Bit 32 marks objects beyond the shadow distance. With the layer bits below, an object
    // without lightmaps that is out of range and whose layer has bit 3 gets 192 + 32 + 8 = 232.
    if (!inShadowRange)
        reference |= 32;
    const int layer = node.visibleEntry->renderer->GetLayer();
    // Only layers that some light leaves out have a bit in the table; -1 means the layer needs
    // none or that the four bits were used up.
    if (layer >= 0 && layer < 32 && table.layerBits[layer] >= 0)
        reference |= 1 << table.layerBits[layer];
    return reference;
}

bool IsRealtimeLit(const BaseRenderer& renderer, bool useRealtime, bool realtimeGI)
{
    return IsRealtimeLitRenderer(renderer, useRealtime, realtimeGI);
}

Vector4f LinearAmbient()
{
    ColorRGBAf ambient = GetRenderSettings().GetScaledAmbientSkyColor();
    // The conversion runs only in colour space 1; otherwise the ambient colour goes out as stored.
    // Alpha is never converted.
    if (GetActiveColorSpace() == 1)
    {
        // The sRGB curve below 1, where 0.5 becomes about 0.214, and a plain 2.2 power from 1
        // upwards, so that brighter ambient values keep growing. Both give 1 at 1.
        auto linear = [](float x) {
            if (x <= 0.04045f)
                return x / 12.92f;
            if (x < 1.0f)
                return std::pow((x + 0.055f) / 1.055f, 2.4f);
            return std::pow(x, 2.2f);
        };
        ambient = ColorRGBAf(linear(ambient.r), linear(ambient.g), linear(ambient.b), ambient.a);
    }
    return Vector4f(ambient.r, ambient.g, ambient.b, ambient.a);
}

Texture* BuiltinTexture(int which)
{
    // Null until the hooks are installed, and for a texture the hook does not know. Callers test
    // the result.
    return g_Deferred.hooks.builtinTexture != nullptr ? g_Deferred.hooks.builtinTexture(which) : nullptr;
}

Orvex::Material* PathMaterial(bool legacy)
{
    GraphicsSettings* settings = GetGraphicsSettingsPtr();
    // A reference into g_Deferred, so that the code below updates the cache itself and not a copy.
    Orvex::Material*& cached = legacy ? g_Deferred.prePassMaterial : g_Deferred.shadingMaterial;
    if (settings == nullptr)
        return nullptr;
    const PPtr<Shader> shader = legacy ? settings->GetLegacyDeferred().m_Shader : settings->GetDeferred().m_Shader;
    // Without a shader there is no material. RenderDeferredShading then returns before drawing,
    // while RenderDeferredLighting leaves out the lights and still draws the rest.
    if (shader.Dereference() == nullptr)
        return nullptr;
    InstanceID& id = legacy ? g_Deferred.prePassMaterialID : g_Deferred.shadingMaterialID;
    // A material destroyed meanwhile (objects unloaded) is made again.
    if (cached != nullptr && FindLoadedObject(id) != cached)
        cached = nullptr;
    // Must follow the stale-pointer check above, which compares the cached pointer without
    // following it. Here the pointer is handed on as a live material.
    GraphicsSettings::ValidateRenderPathShader(shader, cached, 2);
    // The ID is taken anew each time because the material may have changed in the call above; a
    // stale ID would make the next check drop a good material.
    id = cached != nullptr ? cached->GetInstanceID() : 0;
    return cached;
}

// ---- the lights, shared by both paths

struct LightPassContext
{
    // Both paths fill this struct by position in a braced list, so inserting or moving a member
    // means changing both lists. A new member with a default can go at the end without that.
    RenderLoop& loop;
    Camera& camera;
    GfxDevice& device;
    GlobalShaderState& state;
    Orvex::Material& material;
    bool shading;  // the deferred shading path
    bool hdr;
    RenderTexture* target;
    RenderSurfaceBase* depthSurface;
    RenderTexture* lightTarget;  // the light buffer (made by the first light) or the lighting target
    // Held by reference: the table is a local of the calling path function and must outlive the
    // light passes.
    const LayerStencilTable& table;
    Vector4f fade;
    // A copy, which RenderLightPasses pads without touching the caller's box.
    ReceiverBounds receivers;
    // True only when a node among the leftovers receives shadows, not for receivers drawn by the
    // deferred passes. RenderLight uses it to keep shadow maps for the later drawing of those
    // nodes.
    bool hasReceivers;
    // The callers pass 0; RenderLightPasses reads the real value from the quality settings before
    // the first light.
    int qualityShadows;
    bool drewLight = false;
};

Matrix4x4f Translate(const Vector3f& t)
{
    Matrix4x4f m;
    m.SetTranslate(t);
    return m;
}

Matrix4x4f Scale(const Vector3f& s)
{
    Matrix4x4f m;
    m.SetScale(s);
    return m;
}

Matrix4x4f LightMatrix(const Light& light)
{
    const Matrix4x4f& w = light.GetWorldToLightMatrix();
    switch (light.GetType())
    {
    case kLightPoint:
        return w;
    case kLightDirectional:
    {
        // The scale is one over the cookie size, or 1 for size 0. With size 10, a point 5 units to
        // the side of the light lands at 0.5 + 0.5 = 1, the edge of the cookie.
        const float size = light.GetCookieSize() != 0.0f ? 1.0f / light.GetCookieSize() : 1.0f;
        // The rightmost matrix applies first: into light space, then scale, then the shift that
        // puts the light's axis at the texture's middle. The zero z scale drops depth, which a
        // directional cookie does not use.
        return Translate(Vector3f(0.5f, 0.5f, 0.0f)) * Scale(Vector3f(size, size, 0.0f)) * w;
    }
    case kLightSpot:
    {
        // Perspective from the cotangent of half the spot angle, near 0,
        // far the range.
        Matrix4x4f p;
        const float c = light.GetSpotCotangent();
        const float far = light.GetRange();
        p.SetZero();
        p[0] = c;
        p[5] = c;
        p[10] = far != 0.0f ? 1.0f : 0.0f;
        // Puts light-space z into w, so that the divide in the shader does the perspective.
        p[11] = 1.0f;
        // With cotangent 1, the light-space point (2, 0, 4) is scaled to (-1, 0, 4) and projected
        // with w 4. The shift adds half of w, giving (1, 2, 4, 4), and the divide gives u 0.25 and
        // v 0.5. The -0.5 scale halves the range and mirrors both axes.
        return Translate(Vector3f(0.5f, 0.5f, 0.0f)) * p * Scale(Vector3f(-0.5f, -0.5f, 1.0f)) * w;
    }
    default:
        return w;
    }
}

void SetLightCookie(const Light& light, Orvex::Material& material)
{
    Texture* cookie = light.GetCookie();
    // Only spot lights fall back on a default cookie.
    if (cookie == nullptr && light.GetType() == kLightSpot)
    {
        if (!g_Deferred.spotCookieLooked)
        {
            g_Deferred.defaultSpotCookie = GetRenderSettings().GetSpotCookieTexture();
            g_Deferred.defaultSpotCookieID = g_Deferred.defaultSpotCookie != nullptr ? g_Deferred.defaultSpotCookie->GetInstanceID() : 0;
            g_Deferred.spotCookieLooked = true;
        }
        // The pointer is used only if the object under its ID is still that same texture, so a
        // texture unloaded since the look-up is not touched.
        cookie = g_Deferred.defaultSpotCookieID != 0 && FindLoadedObject(g_Deferred.defaultSpotCookieID) == g_Deferred.defaultSpotCookie
                     ? g_Deferred.defaultSpotCookie
                     : nullptr;
    }
    if (cookie != nullptr)
        material.SetTexture(PropertyID("_LightTexture0"), cookie);
}

void DrawLightQuad(LightPassContext& c, const Rectf& rect, float depth, const ChannelAssignments& channels)
{
    ProjectionViewScope scope(c.device);
    LoadPixelOrthoMatrix(0, c.device, c.camera.GetNearClipPlane(), c.camera.GetFarClipPlane());
    const float x0 = rect.x, x1 = rect.x + rect.width, y0 = rect.y, y1 = rect.y + rect.height;
    const float xs[4] = {x0, x0, x1, x1};
    const float ys[4] = {y0, y1, y1, y0};
    c.device.ImmediateBegin(kPrimitiveQuads, &channels);
    for (int i = 0; i < 4; ++i)
    {
        // Each corner carries its camera-space position as texture coordinate. Interpolated over
        // the quad, this gives the shader a view ray per pixel. The vertex itself uses -depth
        // because the view looks down negative z.
        const Vector3f p = c.camera.ViewportToCameraSpace(Vector3f(xs[i], ys[i], depth));
        c.device.ImmediateTexCoord(0, p.x, p.y, p.z);
        c.device.ImmediateVertex(xs[i], ys[i], -depth);
    }
    c.device.ImmediateEnd();
}

// Draws the light's area of effect with the pass already set: a volume mesh for point and spot
// lights, or a screen rectangle when asked for and for other light types. Blend, stencil, depth
// and cull state are the caller's business.
void DrawLightShape(LightPassContext& c, const ActiveLight& active, const Vector3f& position,
                    const Matrix4x4f& lightToWorld, bool asQuad, const ChannelAssignments& channels)
{
    const Light& light = *active.light;
    const int type = light.GetType();
    const float range = light.GetRange();
    if (!asQuad && (type == kLightPoint || type == kLightSpot))
    {
        Object* mesh;
        Matrix4x4f matrix;
        if (type == kLightPoint)
        {
            // A light taller than a quarter of the viewport gets the rounder icosphere, since the
            // coarse shape covers more unneeded pixels the larger it is on screen. A screen height
            // of 0.3 picks the icosphere, 0.2 the icosahedron.
            mesh = GetLightVolumeMesh(active.screenRect.height > 0.25f ? kVolumeIcosphere : kVolumeIcosahedron);
            matrix = Translate(position) * Scale(Vector3f(range, range, range));
        }
        else
        {
            // Range over cotangent is the half width of the cone at its far end: range 10 with
            // cotangent 2 gives 5. A cotangent of 0 is taken as 1 to keep the division finite.
            const float cot = light.GetSpotCotangent() != 0.0f ? light.GetSpotCotangent() : 1.0f;
            mesh = GetLightVolumeMesh(kVolumePyramid);
            matrix = lightToWorld * Scale(Vector3f(range / cot, range / cot, range));
        }
        // Without the mesh or the installed hook the light draws nothing; there is no fallback to
        // the quad.
        if (mesh != nullptr && g_Deferred.hooks.drawMesh != nullptr)
            g_Deferred.hooks.drawMesh(channels, *mesh, matrix);
        return;
    }
    const Rectf& r = active.screenRect;
    // Slightly beyond the near plane, so that rounding does not clip the quad away.
    DrawLightQuad(c, r, c.camera.GetNearClipPlane() * 1.001f, channels);
}

void SetDepthAndCull(GfxDevice& device, uint8_t depthFunc, int cull)
{
    GfxDepthState depth;
    // Light shapes are tested against the scene's depth but must not write it, since later lights
    // and passes test against the same values.
    depth.depthWrite = 0;
    depth.depthFunc = depthFunc;
    device.SetDepthState(device.CreateDepthState(depth));
    GfxRasterState raster;
    raster.cullMode = cull;
    device.SetRasterState(device.CreateRasterState(raster));
}

// Makes the light target (created by the first light of the lighting path)
// active with the camera target's depth.
void ActivateLightTarget(LightPassContext& c)
{
    // The lighting path makes its buffer with the first light, so a view without lights never pays
    // for a full-size one. If the pool has none, the pointer stays null and the next light tries
    // again.
    if (!c.shading && c.lightTarget == nullptr)
    {
        const int format = c.hdr ? c.device.GetDefaultHDRRTFormat() : RenderTexture::kFormatARGB32;
        c.lightTarget = TempTexture(RenderTexture::kDepthNone, format, TempBufferManager::kReadWriteLinear, "Light Buffer");
        if (c.lightTarget == nullptr)
            return;
        SetTarget(c.lightTarget, c.lightTarget->GetColorSurface(), c.depthSurface, RenderTexture::kActiveColorNotNeeded);
        c.device.Clear(1, c.hdr ? ColorRGBAf(0, 0, 0, 0) : ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
        return;
    }
    // Switches back only when something else, such as a shadow map, has become active meanwhile.
    if (c.lightTarget != nullptr && RenderTexture::GetActive() != c.lightTarget)
        SetTarget(c.lightTarget, c.lightTarget->GetColorSurface(), c.depthSurface, 0);
    else if (c.shading && c.lightTarget == nullptr && RenderTexture::GetActive() != c.target)
        SetTarget(c.target, ColorSurfaceOf(c.target, c.device), c.depthSurface, 0);
}

void RenderLight(LightPassContext& c, const ActiveLight& active)
{
    const Light& light = *active.light;
    const int mode = GetLightPassMode(light);
    const Matrix4x4f world = light.GetWorldMatrix();
    // The light's world matrix without scale: position and third axis.
    Vector3f axisX(world[0], world[1], world[2]), axisY(world[4], world[5], world[6]), axisZ(world[8], world[9], world[10]);
    // The volume is sized from the light's range and angle alone, so any scale on the light's
    // object has to come off its axes first. The translation stays as it is.
    axisX = NormalizeSafe(axisX);
    axisY = NormalizeSafe(axisY);
    axisZ = NormalizeSafe(axisZ);
    Matrix4x4f unscaled = world;
    for (int i = 0; i < 3; ++i)
    {
        unscaled[i] = axisX[i];
        unscaled[4 + i] = axisY[i];
        unscaled[8 + i] = axisZ[i];
    }
    const Vector3f position(world[12], world[13], world[14]);

    // Comes before the rest so that the light buffer exists and is cleared even if this light ends
    // up drawing nothing.
    ActivateLightTarget(c);
    c.drewLight = true;

    SetLightKeyword(light);
    SetShaderMatrix("_LightMatrix0", LightMatrix(light));
    SetLightCookie(light, c.material);
    const int type = light.GetType();
    const bool local = type == kLightSpot || type == kLightPoint;
    // A volume cut by both the near and the far plane has neither usable front faces nor usable
    // back faces, so a screen rectangle replaces it. Directional lights have no volume at all.
    const bool asQuad = (active.crossesNearPlane && active.crossesFarPlane) || type == kLightDirectional;
    const float range = light.GetRange();
    c.material.SetFloat(PropertyID("_LightAsQuad"), asQuad ? 1.0f : 0.0f);
    // The fourth component is one over the squared range, 0.01 for range 10, so squared distance
    // times it reaches 1 at the light's edge. It is 0 for directional lights and for range 0.
    c.material.SetColor(PropertyID("_LightPos"),
                        ColorRGBAf(position.x, position.y, position.z,
                                   range != 0.0f && type != kLightDirectional ? 1.0f / (range * range) : 0.0f));
    c.material.SetColor(PropertyID("_LightDir"), ColorRGBAf(axisZ.x, axisZ.y, axisZ.z, 0.0f));
    c.material.SetColor(PropertyID("_LightColor"), light.GetFinalColor());
    if (Texture* attenuation = BuiltinTexture(kDeferredTextureAttenuation))
        c.material.SetTexture(PropertyID("_LightTextureB0"), attenuation);
    if (c.shading)
    {
        c.material.SetFloat(PropertyID("_SrcBlend"), c.hdr ? 1.0f : 2.0f);
        c.material.SetFloat(PropertyID("_DstBlend"), c.hdr ? 1.0f : 0.0f);
    }

    const float strength = light.GetShadows().m_Strength;
    // Shadows: the map from the cache or rendered for the receivers.
    RenderTexture* shadowMap = nullptr;
    bool releaseMap = false;
    // A map is needed only if culling found shadow casting for this light, something receives
    // shadows, and the quality level allows them.
    if (active.shadowedLight != nullptr && !c.receivers.IsEmpty() && c.qualityShadows != 0)
    {
        // Quality 1 forces shadow type 1 on the light; other levels let the light's own type
        // stand.
        const int shadowType = c.qualityShadows == 1 ? 1 : light.GetShadows().m_Type;
        SetShadowKeywords(c.state, type, shadowType, false, SoftShadowsPossible());
        c.device.SetViewMatrix(c.loop.GetWorldToCamera());
        // Switches off the stencil test the previous light left behind, which would otherwise
        // apply to the shadow drawing too.
        c.device.SetStencilState(MakeStencil(c.device, 0xFF, 0xFF, kFuncAlways, kStencilKeep, kStencilKeep, kStencilKeep, false),
                                 0);
        CameraShadowMapCache* cache = c.loop.GetShadowMapCache();
        const CameraShadowMapCache::Record* cached = cache != nullptr ? cache->Find(light.GetInstanceID()) : nullptr;
        const bool stereo = c.camera.IsStereoActive();
        bool rendered = false;
        ShadowMapState shadowState;
        Matrix4x4f matrices[4];
        bool collected = false;
        // A map kept earlier comes with its matrices and its collected flag, so nothing is
        // rendered again and the shader reads it the way it was made.
        if (cached != nullptr)
        {
            shadowMap = cached->texture;
            shadowState = cached->shadowState;
            std::copy(cached->cascadeMatrices, cached->cascadeMatrices + 4, matrices);
            collected = cached->collected;
        }
        else if (const ShadowCullData* cullData = c.loop.GetShadowCullData())
        {
            shadowMap = RenderShadowMap(active, *cullData, MinMaxAABB(c.receivers.low, c.receivers.high), c.state,
                                        shadowState, matrices);
            rendered = shadowMap != nullptr;
        }
        if (shadowMap != nullptr)
        {
            // The first component is the light that remains in full shadow: strength 0.8 leaves
            // 0.2.
            SetGlobalVector("_LightShadowData", Vector4f(1.0f - strength, c.fade.y, c.fade.z, c.fade.w));
            if (type != kLightPoint)
                SetShaderMatrix("_World2Shadow", matrices[0]);
            if (type == kLightDirectional)
            {
                SetCascadeShaderValues(matrices, shadowState, c.state);
                // The cascades are gathered into one screen texture, unless the cached map already
                // is that texture. Gathering a second time would treat a screen texture as a depth
                // map.
                if (GetGraphicsCaps().hasScreenSpaceShadows && (rendered || stereo) && !collected)
                {
                    SetupPixelLight(light, 1.0f);
                    RenderTexture* screen = CollectScreenSpaceShadows(c.camera, light, shadowMap, shadowType, c.state);
                    if (screen != nullptr)
                    {
                        // From here on the screen texture stands in for the map: the texel
                        // offsets, the keywords and the cache record below all describe it.
                        shadowMap = screen;
                        collected = true;
                    }
                }
            }
            // Half a texel of the final map, so this has to follow the collection, which may have
            // swapped in a texture of another size. A width of 1024 gives about 0.00049. The four
            // vectors below are the corners around a sample.
            const float u = 0.5f / float(std::max(shadowMap->GetDataWidth(), 1));
            const float v = 0.5f / float(std::max(shadowMap->GetDataHeight(), 1));
            SetGlobalVector("_ShadowOffsets0", Vector4f(-u, -v, 0.0f, 0.0f));
            SetGlobalVector("_ShadowOffsets1", Vector4f(u, -v, 0.0f, 0.0f));
            SetGlobalVector("_ShadowOffsets2", Vector4f(-u, v, 0.0f, 0.0f));
            SetGlobalVector("_ShadowOffsets3", Vector4f(u, v, 0.0f, 0.0f));
            // The keywords were first set before rendering, with collected false; they are set
            // again because the map may now be a screen-space one.
            SetShadowKeywords(c.state, type, shadowType, collected, SoftShadowsPossible());
            c.material.SetTexture(PropertyID("_ShadowMapTexture"), shadowMap);
            if (rendered)
            {
                // The map is kept when leftover nodes still need it after the deferred passes, or
                // for stereo. A directional map additionally needs screen-space shadow support to
                // be worth keeping, unless stereo is on.
                const bool keep = ((GetGraphicsCaps().hasScreenSpaceShadows || type != kLightDirectional) && c.hasReceivers) ||
                                  stereo;
                if (keep && cache != nullptr)
                {
                    CameraShadowMapCache::Record record;
                    record.light = light.GetInstanceID();
                    record.texture = shadowMap;
                    record.shadowMatrix = matrices[0];
                    record.shadowState = shadowState;
                    std::copy(matrices, matrices + 4, record.cascadeMatrices);
                    record.collected = collected;
                    // Once inserted, the texture must not be released here. The same holds for a
                    // map that came from the cache, which is why releaseMap is only set for one
                    // rendered now and not kept.
                    cache->Insert(record);
                }
                else
                    releaseMap = true;
            }
            // Rendering or collecting shadows changed the active target, so the light target has
            // to be made active again before the light is drawn.
            if (rendered || stereo)
                ActivateLightTarget(c);
        }
        else
            SetShadowsOff(c.state);
        // Shadow drawing may have changed the device's view, so the camera is set up again whether
        // or not a map came out.
        c.camera.PrepareDeviceForRender(c.state, 0);
    }

    // The stencil bits of the layers this light leaves out. An active light with an empty mask
    // falls back on the light's own mask.
    const uint32_t e = LightLayerStencilBits(active.cullingMask != 0 ? active.cullingMask : light.GetCullingMask(), c.table);
    // Bits the device keeps for itself in the reference value; they go into each reference set
    // below.
    const int reserved = c.device.GetStencilRefBits();
    bool marked = false;
    // Marks the pixels whose surface lies inside the volume. This needs the whole closed shape, so
    // it is left out when either clip plane cuts it.
    if (!active.crossesNearPlane && !active.crossesFarPlane && mode == 0 && local)
    {
        // Colour writes are off: any pass marks; the light's own when no
        // default material exists.
        Orvex::Material* plain = Orvex::Material::GetDefaultMaterial();
        const ChannelAssignments* channels = plain != nullptr ? plain->SetPass(0, c.state, ActiveSubShader(*plain)) : nullptr;
        if (channels == nullptr)
            channels = c.material.SetPass(0, c.state, ActiveSubShader(c.material));
        if (channels != nullptr)
        {
            GfxBlendState noColor;
            // Only the stencil matters in this draw, so colour writes are masked off.
            noColor.renderTargetWriteMask = 0;
            c.device.SetBlendState(c.device.CreateBlendState(noColor), 0.0f);
            SetDepthAndCull(c.device, kFuncLEqual, kCullOff);
            // Both faces are drawn, and a failed depth test inverts bit 0x10. A surface inside the
            // volume hides only the back face: one inversion, bit set. A surface in front hides
            // both faces, so the bit flips back to 0, and one behind hides neither.
            c.device.SetStencilState(MakeStencil(c.device, 0xFF, 0x10, e != 0 ? kFuncNotEqual : kFuncAlways,
                                                 kStencilKeep, kStencilKeep, kStencilInvert),
                                     int(e | 0xC0) | reserved);
            DrawLightShape(c, active, position, unscaled, false, *channels);
            marked = true;
        }
    }

    // Mode 2 draws the light twice, each time with its own fade constants; the other modes draw it
    // once.
    const int passes = mode == 2 ? 2 : 1;
    const int references[2] = {mode == 0 ? 0 : 64, 0};
    const int lightTexture = PropertyID("_LightTexture0");
    for (int i = 0; i < passes; ++i)
    {
        if (i == 0)
        {
            SetGlobalVector("orvex_LightmapFade", Vector4f(c.fade.x, c.fade.y, 0.0f, 0.0f));
            SetGlobalVector("_LightShadowData", Vector4f(1.0f - strength, c.fade.y, c.fade.z, c.fade.w));
        }
        else
        {
            SetGlobalVector("orvex_LightmapFade", c.fade);
            SetGlobalVector("_LightShadowData", Vector4f(1.0f - strength, c.fade.y, 0.0f, 0.0f));
        }
        // The strong negative bias keeps the cookie on its sharpest mips. Projected coordinates
        // jump at depth edges, and mips picked from those jumps would show as blurry outlines.
        // Each step can be missing, so each is tested.
        if (Prismel::PropertySheet* sheet = c.material.GetRuntimeSheet())
            if (const Prismel::TextureProperty* entry = sheet->FindTexture(lightTexture))
                if (entry->texEnv != nullptr)
                    entry->texEnv->OnMipBiasChanged(-8.0f);
        // Pass 1 is for the lighting path in HDR. The shading path stays on pass 0 and gets its
        // HDR difference through the blend factors set earlier.
        const ChannelAssignments* channels = c.material.SetPass(c.hdr && !c.shading ? 1 : 0, c.state, ActiveSubShader(c.material));
        if (channels == nullptr)
            continue;
        // Bit 0x80 limits the light to geometry, and mode 1 also tests 0x40, which lightmapped
        // objects lack. Layer bits are in the mask but not in the reference, so an object on an
        // excluded layer fails: with e 8 in mode 0, stencil 0xC8 masks to 0x88, not 0x80.
        uint8_t readMask = static_cast<uint8_t>((mode == 1 ? 0xC0 : 0x80) | e);
        uint8_t writeMask = 0xFF;
        int reference = references[i] + 0x80;
        uint8_t op = kStencilKeep;
        // With marked pixels the test also asks for bit 0x10 and then zeroes it on any outcome.
        // Only that bit is writable, so the base pass's bits survive and the next light starts
        // with a clean mark.
        if (marked)
        {
            writeMask = 0x10;
            readMask |= 0x10;
            reference |= 0x10;
            op = kStencilZero;
        }
        c.device.SetStencilState(MakeStencil(c.device, readMask, writeMask, kFuncEqual, op, op, op), reference | reserved);
        // When the near plane cuts the volume its front faces are clipped away, so the back faces
        // are drawn where they lie behind the scene's surface. In the other cases the front faces,
        // or the quad, are drawn with the normal depth test.
        if (active.crossesNearPlane && !active.crossesFarPlane && local)
            SetDepthAndCull(c.device, kFuncGreater, kCullFront);
        else
            SetDepthAndCull(c.device, kFuncLEqual, kCullBack);
        DrawLightShape(c, active, position, unscaled, asQuad, *channels);
    }
    // Only after the last draw that samples the map; back in the pool it can be handed out again.
    if (releaseMap)
        if (TempBufferManager* pool = GetTempBufferManager())
            pool->ReleaseTempBuffer(shadowMap);
}

// Every on-screen light except the main directional one, that one last.
void RenderLights(LightPassContext& c, const ActiveLights& lights)
{
    const size_t count = lights.lights.size();
    // With a main light, index 0 is that light, so the loop skips it and it is drawn after the
    // others.
    const size_t first = lights.hasMainLight ? 1 : 0;
    for (size_t i = first; i < count; ++i)
    {
        const ActiveLight& active = lights.lights[i];
        if (active.light != nullptr && active.onScreen)
            RenderLight(c, active);
    }
    // The on-screen flag is not asked for here, because the main directional light reaches the
    // whole view.
    if (lights.hasMainLight && count > 0 && lights.lights[0].light != nullptr)
        RenderLight(c, lights.lights[0]);
}

struct RenderLoopFlagOff
{
    GfxDevice& device;
    int flag;
    // The old flag is read before it is set to 0, and the destructor puts it back, so early
    // returns in the owning scope are covered too.
    explicit RenderLoopFlagOff(GfxDevice& d) : device(d), flag(d.GetRenderLoopFlag()) { d.SetRenderLoopFlag(0); }
    ~RenderLoopFlagOff() { device.SetRenderLoopFlag(flag); }
};

// The lights of either path into c's light target; the deferred shading
// path binds no depth texture here.
void RenderLightPasses(LightPassContext& c, const ActiveLights& lights, RenderTexture* depthTexture,
                       RenderTexture* normals)
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    // Missing quality settings count as shadows off.
    c.qualityShadows = quality != nullptr ? quality->GetCurrent().shadows : 0;
    if (!c.receivers.IsEmpty())
    {
        // Gives flat receivers some thickness: a floor with y from 0 to 0 becomes -0.01 to 0.01.
        // An empty box is left alone so that IsEmpty still holds for it.
        c.receivers.low = c.receivers.low - Vector3f(0.01f, 0.01f, 0.01f);
        c.receivers.high = c.receivers.high + Vector3f(0.01f, 0.01f, 0.01f);
    }
    for (int i = 0; i < 3; ++i)
        GetLightVolumeMesh(i);
    GlobalShaderState& state = c.state;
    // The shading path has already bound its depth in RenderDeferredShading. For the lighting
    // path, a depth texture other than the camera target is one with its own depth.
    if (GetGraphicsCaps().hasDepthRenderTextures && !c.shading)
        BindSceneDepth(depthTexture, depthTexture != c.target);
    if (normals != nullptr)
        state.globalProperties.SetTexture(PropertyID("_CameraNormalsTexture"), normals);

    RenderLoopFlagOff flagOff(c.device);
    // This scope and the one above last to the end of the function, so the second set of command
    // buffers still runs under them.
    DeviceMatrixScope matrices(c.device);
    // Light shapes bring their own matrices and quads are given directly, so no object's world
    // matrix may linger.
    c.device.SetWorldMatrix(Matrix4x4f());
    ExecuteCameraCommandBuffers(c.camera, 6);
    RenderLights(c, lights);
    // This line and the two below undo what the lights set globally, so that the next passes do
    // not inherit the last light's shadows, fade or stencil test.
    SetShadowsOff(state);
    SetGlobalVector("orvex_LightmapFade", Vector4f(c.fade.x, c.fade.y, 1.0f, 1.0f));
    c.device.SetStencilState(MakeStencil(c.device, 0xFF, 0xFF, kFuncAlways, kStencilKeep, kStencilKeep, kStencilKeep, false), 0);
    if (!c.shading)
    {
        // No light made a buffer. A constant colour needs no resolution, so 16 by 16 texels
        // cleared to the no-light value serve the final pass.
        if (c.lightTarget == nullptr)
        {
            c.lightTarget = TempTexture(RenderTexture::kDepthNone, RenderTexture::kFormatARGB32,
                                        TempBufferManager::kReadWriteLinear, "Fake Light Buffer", 16, 16);
            if (c.lightTarget != nullptr)
            {
                RenderTexture::SetActive(c.lightTarget);
                c.device.Clear(1, c.hdr ? ColorRGBAf(0, 0, 0, 0) : ColorRGBAf(1, 1, 1, 1), 1.0f, 0);
            }
        }
        c.loop.SetTempTexture(kRenderSlotLightBuffer, c.lightTarget);
    }
    ExecuteCameraCommandBuffers(c.camera, 7);
}

void ComputeFade(const Camera& camera, Vector4f& fade)
{
    // The distance is filled by the first call and then used by the second, so their order
    // matters.
    float distance = 0.0f, radius = 0.0f;
    const Vector4f center = GetShadowFadeCenterAndType(camera, distance, radius);
    ComputeShadowFade(camera, fade, 1.0f, distance, distance);
    SetGlobalVector("orvex_ShadowFadeCenterAndType", center);
}

// The leftovers' depth into the depth texture when something reads it.
void RenderLeftoverDepth(RenderLoop& loop, RenderTexture* target, const RenderNodeQueue& leftovers,
                         RenderSurfaceBase* color, RenderSurfaceBase* depth, bool allLeftovers, GlobalShaderState& state)
{
    RenderNodeQueue kept(kMemDynamicArray);
    const RenderNodeQueue* draw = &leftovers;
    // When the camera asked for a depth texture, all leftovers go in. Otherwise only those that
    // receive shadows and have an active sub-shader are copied to the shorter queue.
    if (!allLeftovers)
    {
        for (const RenderNode& node : leftovers)
        {
            const BaseRenderer* renderer = node.visibleEntry->renderer;
            if (renderer->GetReceiveShadows() && node.shader != nullptr && node.shader->GetActiveSubShaderIndex() >= 0)
                kept.push_back(node);
        }
        draw = &kept;
    }
    // Leaves before the target is switched, so that an empty queue costs no state change.
    if (draw->empty())
        return;
    SetTarget(target, color, depth, 0);
    ReplacementShaderSpec none;
    RenderDepthWithShadowCasters(*draw, none, true, state);
}

bool WantsLeftoverDepth(const Camera& camera, const ActiveLights& lights)
{
    // Two reasons to spend this pass: the main light casts shadows, or the camera asked for a
    // depth texture. Either one also needs depth textures to be supported.
    const bool mainShadows = lights.hasMainLight && !lights.lights.empty() && lights.lights[0].light != nullptr &&
                             lights.lights[0].light->GetShadows().m_Type != 0;
    return GetGraphicsCaps().hasDepthRenderTextures &&
           (mainShadows || (camera.GetDepthTextureMode() & Camera::kDepthTextureDepthBit) != 0);
}

bool IsOpenGLES3(GfxDevice& device)
{
    const int renderer = device.GetRenderer();
    // Covers desktop OpenGL core as well, which takes the same depth copy.
    return renderer == kGfxRendererOpenGLES3x || renderer == kGfxRendererOpenGLCore;
}

// OpenGL ES 3: the depth copied into a texture of its own.
RenderTexture* ResolveDeferredDepth(RenderLoop& loop, RenderTexture* target, GfxDevice& device)
{
    // Other devices get null, and the callers then go on sampling the camera target's own depth.
    if (!IsOpenGLES3(device))
        return nullptr;
    // The copy keeps the target's depth format; the back buffer has no render texture to ask, so
    // 24 bits are used.
    const int depthFormat = target != nullptr ? target->GetDepthFormat() : RenderTexture::kDepth24;
    TempBufferManager* pool = GetTempBufferManager();
    if (pool == nullptr)
        return nullptr;
    RenderTexture* texture =
        pool->GetTempBuffer(-1, -1, depthFormat, RenderTexture::kFormatDepth, TempBufferManager::kTempBufferDepthHint,
                            TempBufferManager::kReadWriteLinear, 1);
    if (texture == nullptr)
        return nullptr;
    texture->SetName("Deferred Depth");
    texture->SetFilterMode(kTexFilterNearest);
    RenderTexture::EnsureCreated(texture);
    loop.SetTempTexture(kRenderSlotResolvedDepth, texture);
    device.ResolveDepthIntoTexture(texture->GetColorSurface(), texture->GetDepthSurface());
    return texture;
}

void RestoreLoopView(RenderLoop& loop, GfxDevice& device)
{
    // The light and image passes may leave another view or face winding behind; the drawing that
    // follows relies on the loop's own.
    device.SetViewMatrix(loop.GetWorldToCamera());
    device.SetBackfaceMode(false);
}
}

// ---- tables and keys

void BuildLayerStencilTable(const uint32_t* cullingMasks, size_t count, LayerStencilTable& out)
{
    // Starts with all layers kept, so without lights nothing is excluded. Empty masks are skipped,
    // since a single one would exclude every layer.
    uint32_t all = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i)
        if (cullingMasks[i] != 0)
            all &= cullingMasks[i];
    // The layers that at least one light leaves out.
    const uint32_t excluded = ~all;
    out.excludedMask = static_cast<int32_t>(excluded);
    out.excludedCount = 0;
    for (int layer = 0; layer < 32; ++layer)
    {
        out.layerBits[layer] = -1;
        if ((excluded & (1u << layer)) == 0)
            continue;
        // Four stencil bits are available, given out from bit 3 down in layer order. If lights
        // leave out layers 8 and 10, layer 8 gets bit 3 and layer 10 bit 2.
        if (out.excludedCount < 4)
            out.layerBits[layer] = 3 - out.excludedCount;
        // Counts on past four, so the count can exceed the number of layers that hold a bit. The
        // further layers keep -1, which both users of the table skip.
        ++out.excludedCount;
    }
}

void BuildLayerStencilTable(LayerStencilTable& out)
{
    dynamic_array<uint32_t> masks(kMemTempAlloc);
    // Takes all registered lights and not just those culling kept, so the base pass can write its
    // bits without knowing which lights will be drawn.
    for (LightListNode& node : GetLightManager().GetAllLights())
        masks.push_back(node.GetData()->GetCullingMask());
    BuildLayerStencilTable(masks.data(), masks.size(), out);
}

uint32_t LightLayerStencilBits(uint32_t cullingMask, const LayerStencilTable& table)
{
    // A light that keeps all layers needs no bits, the usual case.
    if (cullingMask == 0xFFFFFFFFu)
        return 0;
    uint32_t bits = 0;
    // Collects the bits of the layers the light leaves out. If layer 10 holds bit 2, a light
    // without layer 10 yields 4.
    for (int layer = 0; layer < 32; ++layer)
        if ((cullingMask & (1u << layer)) == 0 && table.layerBits[layer] >= 0)
            bits |= 1u << table.layerBits[layer];
    return bits;
}

// Chooses how RenderLight draws the light. Mode 0 reaches all geometry and may use the volume
// mark, mode 1 skips lightmapped objects, and mode 2 draws twice.
int GetLightPassMode(const Light& light)
{
    if (light.GetType() == kLightArea)
        return 2;
    if (light.GetActuallyLightmapped())
        return light.GetLightmapping() == 1 ? 1 : 2;
    return 0;
}

namespace
{
// The keys both deferred orders share; 0 when equal so far.
int CompareDeferredKeys(const RenderNode& a, const RenderNode& b)
{
    // Each key is compared only when all earlier ones tie, so its place sets its weight: explicit
    // order and queue first, then coarse distance, then the keys that keep equal render state
    // together.
    if (a.sortingKey != b.sortingKey)
        return a.sortingKey < b.sortingKey ? -1 : 1;
    if (a.renderQueue != b.renderQueue)
        return a.renderQueue < b.renderQueue ? -1 : 1;
    if (CoarseDistanceBits(a.sortDistance) != CoarseDistanceBits(b.sortDistance))
        return CoarseDistanceBits(a.sortDistance) < CoarseDistanceBits(b.sortDistance) ? -1 : 1;
    if (a.lightmapIndices != b.lightmapIndices)
        return a.lightmapIndices < b.lightmapIndices ? -1 : 1;
    if (a.staticBatchIndex != b.staticBatchIndex)
        return a.staticBatchIndex > b.staticBatchIndex ? -1 : 1;
    // The pointers are compared first because it is cheap; the order itself comes from the IDs,
    // which do not depend on where a material lies in memory.
    if (a.material != b.material && NodeMaterialID(a) != NodeMaterialID(b))
        return NodeMaterialID(a) < NodeMaterialID(b) ? -1 : 1;
    // The exact distance comes last, so it only orders nodes that already share state and coarse
    // distance, and does not break up runs that can be batched.
    if (a.sortDistance != b.sortDistance)
        return a.sortDistance > b.sortDistance ? -1 : 1;
    return 0;
}
}

bool ComparePrePassNodes(const RenderNode& a, const RenderNode& b)
{
    // Adds one tie-breaker to the shared keys: among equal nodes the higher sorting order comes
    // first. Both comparers return false for equal nodes, as std::sort requires.
    const int keys = CompareDeferredKeys(a, b);
    if (keys != 0)
        return keys < 0;
    return a.sortingOrder > b.sortingOrder;
}

bool CompareDeferredNodes(const RenderNode& a, const RenderNode& b)
{
    return CompareDeferredKeys(a, b) < 0;
}

// ---- shared helpers

bool IsDeferredLightingDone()
{
    return g_Deferred.lightingDone;
}

Texture* GetHookedBuiltinTexture(int which)
{
    return BuiltinTexture(which);
}

void SetDeferredDrawingHooks(const DeferredDrawingHooks& hooks)
{
    // Replaces all hooks at once. A hook left null is tested for where it is used, so drawing goes
    // on without it.
    g_Deferred.hooks = hooks;
}

Object* GetLightVolumeMesh(int which)
{
    if (which < 0 || which > 2)
        return nullptr;
    InstanceID& id = g_Deferred.volumeMeshes[which];
    // The ID is resolved on each call. When the mesh has been unloaded the ID is reset and the
    // resource asked for again, and a failed request leaves 0, so the next call retries.
    if (id != 0)
        if (Object* found = FindLoadedObject(id))
            return found;
    id = 0;
    Object* mesh = GetBuiltinResourceManager().GetResource(Mesh::kClassID, kVolumeMeshNames[which]);
    if (mesh != nullptr)
        id = mesh->GetInstanceID();
    return mesh;
}

namespace
{
void CleanupDeferredState(void*)
{
    CleanupDeferredRenderLoops();
}
// Registers the clean-up without a matching start-up function, as the state needs none.
InitCleanupRegistration g_DeferredCleanup(nullptr, &CleanupDeferredState, 0);
}

void CleanupDeferredRenderLoops()
{
    // Forgets the cached objects without destroying them, so the next use looks each one up or
    // makes it again. The hooks stay installed.
    g_Deferred.prePassMaterialID = g_Deferred.shadingMaterialID = g_Deferred.combineMaterialID = 0;
    g_Deferred.defaultSpotCookieID = 0;
    g_Deferred.prePassMaterial = nullptr;
    g_Deferred.shadingMaterial = nullptr;
    g_Deferred.combineMaterial = nullptr;
    g_Deferred.defaultSpotCookie = nullptr;
    g_Deferred.spotCookieLooked = false;
    for (InstanceID& id : g_Deferred.volumeMeshes)
        id = 0;
}

RenderTexture* CombineDepthNormals(RenderLoop& loop)
{
    // The material is made on first use and again after it was unloaded. The pointer is compared
    // with the object found under its ID and not followed.
    if (g_Deferred.combineMaterial == nullptr || FindLoadedObject(g_Deferred.combineMaterialID) != g_Deferred.combineMaterial)
    {
        g_Deferred.combineMaterial = nullptr;
        const ScriptMapper* mapper = GetScriptMapperPtr();
        Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/Internal-CombineDepthNormals") : nullptr;
        if (shader == nullptr)
            return nullptr;
        g_Deferred.combineMaterial = Orvex::Material::CreateMaterial(shader, 61);
        g_Deferred.combineMaterialID = g_Deferred.combineMaterial->GetInstanceID();
    }
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return nullptr;
    RenderTexture* texture = TempTexture(RenderTexture::kDepthNone, RenderTexture::kFormatARGB32,
                                         TempBufferManager::kReadWriteLinear, "Camera DepthNormals");
    if (texture == nullptr)
        return nullptr;
    RenderTexture::SetActive(texture);
    device->Clear(1, ColorRGBAf(0.5f, 0.5f, 1.0f, 1.0f), 1.0f, 0);
    // No source is given: the material takes its inputs from globally bound textures, so this has
    // to come after the passes that bind them. The new texture stays active, and the callers
    // switch back to the camera target.
    ImageFilters::Blit(nullptr, texture, g_Deferred.combineMaterial, 0, true, -1);
    loop.SetTempTexture(kRenderSlotDepthNormals, texture);
    texture->SetGlobalProperty(PropertyID("_CameraDepthNormalsTexture"));
    return texture;
}

// ---- deferred lighting

namespace
{
RenderTexture* RenderPrePassBase(RenderLoop& loop, RenderTexture* target, const LayerStencilTable& table,
                                 RenderNodeQueue& queue, RenderNodeQueue& leftovers, bool& hasReceivers,
                                 ReceiverBounds& receivers, GfxDevice& device, GlobalShaderState& state)
{
    Camera& camera = loop.GetCamera();
    DeviceStencilState* stencil = BaseStencilState(device);
    RenderTexture* normals = TempTexture(RenderTexture::kDepthNone, RenderTexture::kFormatARGB32,
                                         TempBufferManager::kReadWriteLinear, "Deferred NormalsSpec");
    loop.SetTempTexture(kRenderSlotNormalsSpecular, normals);
    const bool keepContents = camera.GetClearFlags() == Camera::kClearNothing;
    // The normals texture is paired with the camera target's depth, so depth and stencil written
    // here are the ones the lights and the final pass test against.
    SetTarget(normals, normals != nullptr ? normals->GetColorSurface() : nullptr, DepthSurfaceOf(target, device),
              keepContents ? RenderTexture::kActiveColorNotNeeded
                           : (RenderTexture::kActiveColorNotNeeded | RenderTexture::kActiveDepthNotNeeded));
    // A camera that clears nothing keeps its depth and stencil, so only the colour is cleared; the
    // other cases clear everything.
    device.Clear(keepContents ? 1 : 7, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
    device.SetViewMatrix(loop.GetWorldToCamera());
    ExecuteCameraCommandBuffers(camera, 4);
    DrawBatcher batcher(device, state);
    batcher.SetDynamicBatchingAllowed(false);
    ObjectReflectionState reflections(batcher);
    const ReflectionProbeBlend defaultReflection = GetCameraDefaultReflectionRecord();
    const LightmapSettings* lightmaps = GetLightmapSettingsPtr();
    const bool realtimeGI = lightmaps != nullptr && lightmaps->HasRealtimeGI();
    const bool realtimeLightmaps = lightmaps != nullptr && lightmaps->HasRealtimeLightmaps();
    const bool useRealtime = realtimeGI && realtimeLightmaps;
    const float shadowDistance = camera.GetShadowDistance();
    const int reserved = device.GetStencilRefBits();

    PassStateKey lastKey;
    bool haveKey = false;
    int lastPass = -1, lastReference = -1;
    const ChannelAssignments* pass = nullptr;
    for (RenderNode& node : queue)
    {
        const VisibleRendererEntry& entry = *node.visibleEntry;
        BaseRenderer* renderer = entry.renderer;
        const bool inRange = InShadowRange(node, loop.GetWorldToCamera(), shadowDistance);
        const bool receives = inRange && renderer->GetReceiveShadows();
        const int subShader = ChoosePathSubShader(node, Prismel::kRenderPathPrePass);
        if (subShader < 0)
        {
            // A leftover node is not drawn here but still widens the receiver box, because the
            // shadow maps made for the lights may be reused when it is drawn later.
            if (receives)
            {
                receivers.Grow(entry.transformInfo.worldAABB);
                hasReceivers = true;
            }
            leftovers.push_back(node);
            continue;
        }
        // Stored in the queue's own node, where the final pass finds it again.
        node.SetSubShaderIndex(subShader);
        const PassStateKey key = PassStateKey::FromNode(node);
        bool changed = false;
        if (!haveKey || PassStateKey::Differs(key, lastKey))
        {
            // Draws still queued belong to the old state, so they must go out before the state or
            // the LOD fade changes. The same holds for each flush before a pass or stencil change.
            batcher.Flush();
            lastKey = key;
            haveKey = true;
            changed = true;
            SetObjectLODFade(device, state, entry.lodFade);
        }
        reflections.ApplyIfChanged(RendererReflectionProbeData(*renderer, entry.transformInfo.worldAABB, defaultReflection));
        const bool realtimeLit = IsRealtimeLit(*renderer, useRealtime, realtimeGI);
        const Prismel::SubShader& sub = SubShaderOf(node, subShader);
        for (size_t p = 0; p < sub.passes.size(); ++p)
        {
            if (sub.passes[p]->lightMode != kPassPrePassBase)
                continue;
            const int reference = BaseStencilReference(node, inRange, realtimeLit, table);
            bool passChanged = changed;
            // The stencil reference is device state, not part of the node's key, so two nodes with
            // the same material still split a batch when, say, only one of them is in shadow
            // range.
            if (static_cast<int>(p) != lastPass || reference != lastReference)
            {
                batcher.Flush();
                passChanged = true;
            }
            if (passChanged)
            {
                pass = node.material->SetPassWithShader(static_cast<int>(p), node.shader, state, subShader);
                device.SetStencilState(stencil, reference | reserved);
                lastPass = static_cast<int>(p);
                lastReference = reference;
                changed = false;
            }
            if (receives)
                receivers.Grow(entry.transformInfo.worldAABB);
            if (pass != nullptr)
                batcher.Add(renderer, entry, node.subMesh, pass);
        }
    }
    // The last batch has to be out before the camera's command buffers run, or they would execute
    // ahead of it.
    batcher.Flush();
    ExecuteCameraCommandBuffers(camera, 5);
    return normals;
}

// OpenGL ES 2: the depth of the base pass drawn once more into a texture.
RenderTexture* RenderPrePassBaseDepth(RenderLoop& loop, RenderNodeQueue& queue, GfxDevice& device,
                                      GlobalShaderState& state)
{
    RenderTexture* depth = TempTexture(RenderTexture::kDepth24, RenderTexture::kFormatDepth,
                                       TempBufferManager::kReadWriteLinear, "Deferred BasePassDepth");
    if (depth == nullptr)
        return nullptr;
    RenderTexture::SetActive(depth);
    loop.SetTempTexture(kRenderSlotBaseDepth, depth);
    device.Clear(7, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
    device.SetViewMatrix(loop.GetWorldToCamera());
    for (RenderNode& node : queue)
    {
        // Gives the sub-shader stored by the base pass. Leftover nodes give -1 again and are
        // skipped.
        const int subShader = ChoosePathSubShader(node, Prismel::kRenderPathPrePass);
        if (subShader < 0)
            continue;
        const VisibleRendererEntry& entry = *node.visibleEntry;
        SetObjectLODFade(device, state, entry.lodFade);
        const Prismel::SubShader& sub = SubShaderOf(node, subShader);
        for (size_t p = 0; p < sub.passes.size(); ++p)
        {
            if (sub.passes[p]->lightMode != kPassPrePassBase)
                continue;
            const ChannelAssignments* pass =
                node.material->SetPassWithShader(static_cast<int>(p), node.shader, state, subShader);
            if (pass == nullptr)
                continue;
            // Nodes are drawn one at a time without a batcher, so the world matrix has to be set
            // by hand before each.
            device.SetWorldMatrixAndType(entry.transformInfo.worldMatrix, static_cast<int>(entry.transformInfo.transformType));
            entry.renderer->Render(node.subMesh, *pass);
        }
    }
    return depth;
}

void RenderPrePassFinal(RenderLoop& loop, RenderNodeQueue& queue, RenderTexture* target, RenderTexture* lightBuffer,
                        bool hdr, GfxDevice& device, GlobalShaderState& state)
{
    Camera& camera = loop.GetCamera();
    RenderTexture::SetActive(target);
    camera.ClearTarget(true);
    const int lightBufferID = PropertyID("_LightBuffer");
    // Without a light buffer the fallback is the colour that means no light, black in HDR and
    // white otherwise, so unlit scenes still show ambient and emission correctly.
    if (lightBuffer != nullptr)
        state.globalProperties.SetTextureWithScaleOffset(lightBufferID, lightBuffer, Vector2f(1, 1), Vector2f(0, 0));
    else if (Texture* fallback = BuiltinTexture(hdr ? kDeferredTextureBlack : kDeferredTextureWhite))
        state.globalProperties.SetTextureWithScaleOffset(lightBufferID, fallback, Vector2f(1, 1), Vector2f(0, 0));
    ExecuteCameraCommandBuffers(camera, 8);
    SetupLightmapDecodeValues(GetLightmapSettingsPtr());
    DrawBatcher batcher(device, state);
    ObjectProbeState probes(batcher);
    ObjectLightmapState lightmaps(batcher);
    const SphericalHarmonicsL2& ambient = GetRenderSettings().GetAmbientProbe();
    PassStateKey lastKey;
    bool haveKey = false;
    int lastPass = -1;
    const ChannelAssignments* pass = nullptr;
    for (RenderNode& node : queue)
    {
        const int subShader = ChoosePathSubShader(node, Prismel::kRenderPathPrePass);
        if (subShader < 0)
            continue;
        const VisibleRendererEntry& entry = *node.visibleEntry;
        BaseRenderer* renderer = entry.renderer;
        bool changed = false;
        const PassStateKey key = PassStateKey::FromNode(node);
        if (!haveKey || PassStateKey::Differs(key, lastKey))
        {
            lastKey = key;
            haveKey = true;
            batcher.Flush();
            changed = true;
            SetObjectLODFade(device, state, entry.lodFade);
        }
        // Lightmaps and probes are handled per node and not per state key, because neighbours with
        // the same material may differ in both.
        lightmaps.Apply(*renderer, node.lightmapIndices, node.staticBatchIndex);
        SphericalHarmonicsL2 sh;
        ObjectProbeSH(entry, ambient, sh);
        // Applied only on a change, so that a run of nodes with equal harmonics is not broken up.
        if (!probes.Equals(sh.sh))
            probes.Apply(sh.sh);
        const Prismel::SubShader& sub = SubShaderOf(node, subShader);
        for (size_t p = 0; p < sub.passes.size(); ++p)
        {
            if (sub.passes[p]->lightMode != kPassPrePassFinal)
                continue;
            if (static_cast<int>(p) != lastPass)
            {
                batcher.Flush();
                changed = true;
            }
            // Covers a new state key as well as a new pass index; once the pass is set the flag
            // drops, so that following nodes can join the batch.
            if (changed)
            {
                SetupLightmaps(GetLightmapSettingsPtr(), node.lightmapIndices);
                pass = node.material->SetPassWithShader(static_cast<int>(p), node.shader, state, subShader);
                lastPass = static_cast<int>(p);
                changed = false;
            }
            if (pass != nullptr)
                batcher.Add(renderer, entry, node.subMesh, pass);
        }
    }
    batcher.Flush();
    ExecuteCameraCommandBuffers(camera, 9);
}
}

namespace
{
// What both deferred paths set up before their first pass: the shadow fade,
// the linear ambient, the camera's target made, the layers' stencil bits and
// no lighting drawn yet. Answers the target.
RenderTexture* BeginDeferredFrame(Camera& camera, Vector4f& fade, LayerStencilTable& table)
{
    ComputeFade(camera, fade);
    SetGlobalVector("orvex_Ambient", LinearAmbient());
    RenderTexture* target = camera.GetCurrentTargetTexture();
    RenderTexture::EnsureCreated(target);
    BuildLayerStencilTable(table);
    // Has to happen before the first pass of this camera; otherwise the value left by the previous
    // camera would claim that the lights are in.
    g_Deferred.lightingDone = false;
    return target;
}
}

void RenderDeferredLighting(RenderLoop& loop, RenderNodeQueue& queue, RenderNodeQueue& leftovers,
                            const ActiveLights& activeLights, DeferredOutput& out)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    if (devicePtr == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    GlobalShaderState& state = GetGlobalShaderState();
    Camera& camera = loop.GetCamera();
    // Sorted once here; the base, depth and final passes all walk the queue in this order.
    std::sort(queue.begin(), queue.end(), &ComparePrePassNodes);

    Vector4f fade;
    LayerStencilTable table;
    RenderTexture* target = BeginDeferredFrame(camera, fade, table);
    ReceiverBounds receivers;
    bool hasReceivers = false;

    RenderTexture* normals =
        RenderPrePassBase(loop, target, table, queue, leftovers, hasReceivers, receivers, device, state);
    out.depthTexture = normals;
    RenderSurfaceBase* color = normals != nullptr ? normals->GetColorSurface() : nullptr;
    RenderSurfaceBase* depth = DepthSurfaceOf(target, device);
    RenderTexture* colorTexture = normals;
    // This device gets a depth texture filled by drawing the geometry again, and the leftovers'
    // depth then goes into that texture too.
    if (device.GetRenderer() == kGfxRendererOpenGLES20)
    {
        if (RenderTexture* baseDepth = RenderPrePassBaseDepth(loop, queue, device, state))
        {
            out.depthTexture = baseDepth;
            color = baseDepth->GetColorSurface();
            depth = baseDepth->GetDepthSurface();
            colorTexture = baseDepth;
            out.ownDepth = true;
        }
    }
    // Must come before the depth is resolved below, so that the copy also holds the leftovers.
    if (WantsLeftoverDepth(camera, activeLights))
        RenderLeftoverDepth(loop, colorTexture, leftovers, color, depth,
                            (camera.GetDepthTextureMode() & Camera::kDepthTextureDepthBit) != 0, state);
    if (device.GetRenderer() != kGfxRendererOpenGLES20)
        if (RenderTexture* resolved = ResolveDeferredDepth(loop, target, device))
        {
            out.depthTexture = resolved;
            out.ownDepth = true;
        }

    RenderTexture* lightBuffer = nullptr;
    if (Orvex::Material* material = PathMaterial(true))
    {
        // The false selects the lighting path, the null light target lets the first light make the
        // buffer, and the closing 0 is replaced from the quality settings.
        LightPassContext c{loop, camera, device, state, *material, false, camera.GetUsingHDR(), target,
                           DepthSurfaceOf(target, device), nullptr, table, fade, receivers, hasReceivers, 0};
        RenderTexture* sceneDepth = out.ownDepth ? out.depthTexture : target;
        RenderLightPasses(c, activeLights, sceneDepth, normals);
        // Read back from the context, because the buffer was made during the light passes.
        lightBuffer = c.lightTarget;
    }
    g_Deferred.lightingDone = true;
    if (camera.GetClearStencilAfterLighting())
        device.Clear(4, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
    RenderPrePassFinal(loop, queue, target, lightBuffer, camera.GetUsingHDR(), device, state);
    if ((camera.GetDepthTextureMode() & Camera::kDepthTextureDepthNormalsBit) != 0)
    {
        out.depthNormalsTexture = CombineDepthNormals(loop);
        // CombineDepthNormals leaves its own texture active.
        RenderTexture::SetActive(target);
    }
    RestoreLoopView(loop, device);
}

// ---- deferred shading

namespace
{
void RenderGBuffer(RenderLoop& loop, RenderTexture* target, const LayerStencilTable& table, RenderNodeQueue& queue,
                   RenderNodeQueue& leftovers, bool& hasReceivers, ReceiverBounds& receivers, bool hdr,
                   RenderTexture* (&gbuffer)[4], GfxDevice& device, GlobalShaderState& state)
{
    Camera& camera = loop.GetCamera();
    DeviceStencilState* stencil = BaseStencilState(device);
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int readWrite01 = caps.hasLinearGBuffer ? TempBufferManager::kReadWriteLinear : TempBufferManager::kReadWriteDefault;
    // The last two textures use format 8 where the device supports it and fall back to ARGB32.
    const int format23 = caps.renderTextureFormatSupported[8] ? 8 : RenderTexture::kFormatARGB32;
    // HDR needs only three textures, because the camera target itself serves as the fourth output
    // and collects the light directly.
    const int count = hdr ? 3 : 4;
    for (int i = 0; i < count; ++i)
    {
        gbuffer[i] = TempTexture(RenderTexture::kDepthNone, i < 2 ? RenderTexture::kFormatARGB32 : format23,
                                 i < 2 ? readWrite01 : TempBufferManager::kReadWriteLinear, "Deferred GBuffer");
        loop.SetTempTexture(kRenderSlotGBuffer0 + i, gbuffer[i]);
    }
    // The camera target is cleared by itself first, with the camera's own background, since it
    // takes no part in the G-buffer clear below.
    if (hdr)
    {
        RenderTexture::SetActive(target, 0, -1, RenderTexture::kActiveKeepViewport);
        camera.ClearTarget(true);
    }
    const bool keepContents = camera.GetClearFlags() == Camera::kClearNothing;
    uint32_t flags = keepContents ? RenderTexture::kActiveColorNotNeeded
                                  : (RenderTexture::kActiveColorNotNeeded | RenderTexture::kActiveDepthNotNeeded);
    if (hdr)
        flags |= RenderTexture::kActiveKeepViewport;
    RenderSurfaceBase* colors[4] = {};
    for (int i = 0; i < count; ++i)
        colors[i] = gbuffer[i] != nullptr ? gbuffer[i]->GetColorSurface() : nullptr;
    RenderSurfaceBase* depth = DepthSurfaceOf(target, device);
    // Only the G-buffer textures are bound for the clear. In HDR the camera target joins as fourth
    // output afterwards, so the clear to zero cannot wipe the background already in it.
    RenderTexture::SetActiveMRT(count, colors, depth, gbuffer[0], 0, -1, flags);
    device.Clear(keepContents ? 1 : 7, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
    if (hdr)
    {
        colors[3] = ColorSurfaceOf(target, device);
        RenderTexture::SetActiveMRT(4, colors, depth, gbuffer[0], 0, -1, RenderTexture::kActiveKeepViewport);
    }
    device.SetViewMatrix(loop.GetWorldToCamera());
    ExecuteCameraCommandBuffers(camera, 4);
    SetupLightmapDecodeValues(GetLightmapSettingsPtr());
    DrawBatcher batcher(device, state);
    ObjectProbeState probes(batcher);
    ObjectReflectionState reflections(batcher);
    ObjectLightmapState lightmaps(batcher);
    const ReflectionProbeBlend defaultReflection = GetCameraDefaultReflectionRecord();
    const SphericalHarmonicsL2& ambient = GetRenderSettings().GetAmbientProbe();
    const LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();
    const bool realtimeGI = lightmapSettings != nullptr && lightmapSettings->HasRealtimeGI();
    const bool useRealtime = realtimeGI && lightmapSettings->HasRealtimeLightmaps();
    const float shadowDistance = camera.GetShadowDistance();
    const int reserved = device.GetStencilRefBits();

    PassStateKey lastKey;
    bool haveKey = false;
    int lastPass = -1, lastReference = -1;
    const ChannelAssignments* pass = nullptr;
    for (RenderNode& node : queue)
    {
        const VisibleRendererEntry& entry = *node.visibleEntry;
        BaseRenderer* renderer = entry.renderer;
        const int subShader = ChoosePathSubShader(node, Prismel::kRenderPathDeferred);
        const bool inRange = InShadowRange(node, loop.GetWorldToCamera(), shadowDistance);
        const bool receives = inRange && renderer->GetReceiveShadows();
        if (subShader < 0)
        {
            if (receives)
            {
                receivers.Grow(entry.transformInfo.worldAABB);
                hasReceivers = true;
            }
            leftovers.push_back(node);
            continue;
        }
        node.SetSubShaderIndex(subShader);
        bool changed = false;
        const PassStateKey key = PassStateKey::FromNode(node);
        if (!haveKey || PassStateKey::Differs(key, lastKey))
        {
            batcher.Flush();
            lastKey = key;
            haveKey = true;
            changed = true;
            SetObjectLODFade(device, state, entry.lodFade);
        }
        else if (node.shader->GetDisableBatching(entry.lodFade))
            batcher.Flush();
        lightmaps.Apply(*renderer, node.lightmapIndices, node.staticBatchIndex);
        SphericalHarmonicsL2 sh;
        ObjectProbeSH(entry, ambient, sh);
        if (!probes.Equals(sh.sh))
            probes.Apply(sh.sh);
        reflections.ApplyIfChanged(RendererReflectionProbeData(*renderer, entry.transformInfo.worldAABB, defaultReflection));
        const bool realtimeLit = IsRealtimeLit(*renderer, useRealtime, realtimeGI);
        const Prismel::SubShader& sub = SubShaderOf(node, subShader);
        for (size_t p = 0; p < sub.passes.size(); ++p)
        {
            if (sub.passes[p]->lightMode != kPassDeferred)
                continue;
            const int reference = BaseStencilReference(node, inRange, realtimeLit, table);
            // As in the other base pass, a changed reference alone forces a flush, since queued
            // draws would otherwise be written with the new node's stencil bits.
            if (static_cast<int>(p) != lastPass || reference != lastReference)
            {
                batcher.Flush();
                changed = true;
            }
            if (changed)
            {
                SetupLightmaps(GetLightmapSettingsPtr(), node.lightmapIndices);
                pass = node.material->SetPassWithShader(static_cast<int>(p), node.shader, state, subShader);
                device.SetStencilState(stencil, reference | reserved);
                lastPass = static_cast<int>(p);
                lastReference = reference;
                changed = false;
            }
            if (receives)
                receivers.Grow(entry.transformInfo.worldAABB);
            if (pass != nullptr)
                batcher.Add(renderer, entry, node.subMesh, pass);
        }
    }
    batcher.Flush();
    ExecuteCameraCommandBuffers(camera, 5);
}

void RenderDeferredFinal(RenderLoop& loop, RenderTexture* target, RenderTexture* lighting, Orvex::Material& material,
                         GfxDevice& device, GlobalShaderState& state)
{
    Camera& camera = loop.GetCamera();
    // Only the LDR case comes here: the light was gathered in a texture of its own and is now
    // copied to the camera target by pass 1 of the shading material.
    RenderTexture::SetActive(target);
    RenderLoopFlagOff flagOff(device);
    // The same 128 the base pass writes for all geometry, which lets the shader side tell drawn
    // pixels from background.
    state.globalProperties.SetFloat(PropertyID("_StencilNonBackground"), 128.0f);
    camera.ClearTarget(true);
    const int lightBufferID = PropertyID("_LightBuffer");
    Texture* source = lighting != nullptr ? lighting : BuiltinTexture(kDeferredTextureWhite);
    if (source != nullptr)
        state.globalProperties.SetTextureWithScaleOffset(lightBufferID, source, Vector2f(1, 1), Vector2f(0, 0));
    ExecuteCameraCommandBuffers(camera, 8);
    ImageFilters::Blit(nullptr, target, &material, 1, true, -1);
    ExecuteCameraCommandBuffers(camera, 9);
}
}

void RenderDeferredShading(RenderLoop& loop, RenderNodeQueue& queue, RenderNodeQueue& leftovers,
                           const ActiveLights& activeLights, DeferredOutput& out)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    Orvex::Material* material = PathMaterial(false);
    // Returns before anything is sorted or drawn, so the leftovers are not filled either.
    if (devicePtr == nullptr || material == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    GlobalShaderState& state = GetGlobalShaderState();
    Camera& camera = loop.GetCamera();
    std::sort(queue.begin(), queue.end(), &CompareDeferredNodes);
    Vector4f fade;
    LayerStencilTable table;
    RenderTexture* target = BeginDeferredFrame(camera, fade, table);
    const bool hdr = camera.GetUsingHDR();
    // A neutral fade for the G-buffer pass; the real one is set further down, after the textures
    // are bound.
    SetGlobalVector("orvex_LightmapFade", Vector4f(fade.x, fade.y, 1.0f, 1.0f));
    ReceiverBounds receivers;
    bool hasReceivers = false;

    RenderTexture* gbuffer[4] = {};
    RenderGBuffer(loop, target, table, queue, leftovers, hasReceivers, receivers, hdr, gbuffer, device, state);
    out.depthTexture = gbuffer[0];
    if (WantsLeftoverDepth(camera, activeLights))
    {
        RenderLeftoverDepth(loop, gbuffer[0], leftovers, gbuffer[0] != nullptr ? gbuffer[0]->GetColorSurface() : nullptr,
                            DepthSurfaceOf(target, device),
                            (camera.GetDepthTextureMode() & Camera::kDepthTextureDepthBit) != 0, state);
        // The leftover depth may have made the first G-buffer texture active. In HDR the camera
        // target has to be back before the depth is resolved and the lights are drawn.
        if (hdr)
            SetTarget(target, ColorSurfaceOf(target, device), DepthSurfaceOf(target, device), 0);
    }
    RenderTexture* resolved = ResolveDeferredDepth(loop, target, device);
    if (resolved != nullptr)
    {
        out.depthTexture = resolved;
        out.ownDepth = true;
    }
    if (GetGraphicsCaps().hasDepthRenderTextures)
    {
        // Bound here for the lights, which is why RenderLightPasses gets a null depth texture
        // below.
        BindSceneDepth(resolved != nullptr ? resolved : target, resolved != nullptr);
        const char* names[4] = {"_CameraGBufferTexture0", "_CameraGBufferTexture1", "_CameraGBufferTexture2",
                                "_CameraGBufferTexture3"};
        for (int i = 0; i < 4; ++i)
            if (gbuffer[i] != nullptr)
                gbuffer[i]->SetGlobalProperty(PropertyID(names[i]));
        SetGlobalVector("orvex_LightmapFade", fade);
    }

    // In HDR the lights add to the camera target. Otherwise they go into the fourth G-buffer
    // texture, which RenderDeferredFinal then copies over.
    RenderTexture* lighting = hdr ? target : gbuffer[3];
    LightPassContext c{loop, camera, device, state, *material, true, hdr, target, DepthSurfaceOf(target, device),
                       lighting, table, fade, receivers, hasReceivers, 0};
    RenderLightPasses(c, activeLights, nullptr, gbuffer[2]);
    g_Deferred.lightingDone = true;
    if (hdr)
    {
        // There is nothing to copy in HDR, but the same two sets of command buffers run as in
        // RenderDeferredFinal, so both cases offer the camera the same hooks.
        ExecuteCameraCommandBuffers(camera, 8);
        ExecuteCameraCommandBuffers(camera, 9);
    }
    else
        RenderDeferredFinal(loop, target, gbuffer[3], *material, device, state);
    if ((camera.GetDepthTextureMode() & Camera::kDepthTextureDepthNormalsBit) != 0)
        out.depthNormalsTexture = CombineDepthNormals(loop);
    RenderTexture::SetActive(target);
    // Comes last because the lights depend on the stencil the base pass wrote; clearing it earlier
    // would leave them without their pixel selection.
    if (camera.GetClearStencilAfterLighting())
        device.Clear(4, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
    RestoreLoopView(loop, device);
}
