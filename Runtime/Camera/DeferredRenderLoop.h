#pragma once
#include <cstdint>

#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/Math/Matrix4x4.h"

class Light;
class Texture;
struct ActiveLights;
struct ChannelAssignments;

// The two deferred paths' opaque loops: deferred lighting (a normals buffer
// with per-pixel stencil marks, lights into a light buffer, a final pass
// that reads it) and deferred shading (a four-target G-buffer, lights
// blended into target 3 or the camera's HDR target, a final copy for LDR).
// Nodes without a subshader of the path come back as leftovers for the
// forward loop. Main thread.

// Stencil bits 0-3 of the base pass: the first four layers (in increasing
// order) that some light's culling mask excludes get bits 3, 2, 1, 0.
struct LayerStencilTable
{
    int32_t excludedMask = 0;     // layers excluded by at least one light
    int32_t layerBits[32];        // the stencil bit of each layer, -1 for none
    int32_t excludedCount = 0;
};
// From the culling masks of lights (masks of 0 are left out).
void BuildLayerStencilTable(const uint32_t* cullingMasks, size_t count, LayerStencilTable& out);
// From the scene's lights.
void BuildLayerStencilTable(LayerStencilTable& out);
// The stencil bits of the layers the light excludes; 0 for a light that
// lights every layer.
uint32_t LightLayerStencilBits(uint32_t cullingMask, const LayerStencilTable& table);
// 2 for area lights; for a lightmapped light 1 when its lightmapping mode is
// 1, else 2; 0 otherwise.
int GetLightPassMode(const Light& light);

bool ComparePrePassNodes(const RenderNode& a, const RenderNode& b);
bool CompareDeferredNodes(const RenderNode& a, const RenderNode& b);

// What a deferred path hands back beside its leftovers.
struct DeferredOutput
{
    RenderTexture* depthTexture = nullptr;
    RenderTexture* depthNormalsTexture = nullptr;
    bool ownDepth = false;
};
void RenderDeferredLighting(RenderLoop& loop, RenderNodeQueue& opaqueQueue, RenderNodeQueue& leftovers,
                            const ActiveLights& activeLights, DeferredOutput& out);
void RenderDeferredShading(RenderLoop& loop, RenderNodeQueue& opaqueQueue, RenderNodeQueue& leftovers,
                           const ActiveLights& activeLights, DeferredOutput& out);

// Cleared at the start of each deferred path's lights, set after them;
// command buffers and the shader layer read it.
bool IsDeferredLightingDone();

// "Camera DepthNormals" from the normals buffer and the depth through
// "Hidden/Internal-CombineDepthNormals" (null without that shader); slot 4.
RenderTexture* CombineDepthNormals(RenderLoop& loop);

// What the loops draw with from libraries above them: the light-volume
// meshes (every submesh with the world matrix, through the applied pass's
// channels) and the built-in textures. Installed by the mesh library; an
// empty hook draws nothing and answers null.
enum DeferredBuiltinTexture
{
    kDeferredTextureWhite = 0,
    kDeferredTextureBlack = 1,
    kDeferredTextureAttenuation = 2,
    kDeferredTextureHalo = 3  // the halos' falloff
};
struct DeferredDrawingHooks
{
    void (*drawMesh)(const ChannelAssignments& channels, Object& mesh, const Matrix4x4f& matrix) = nullptr;
    Texture* (*builtinTexture)(int which) = nullptr;
};
void SetDeferredDrawingHooks(const DeferredDrawingHooks& hooks);
// The hook's built-in texture (null without the hook).
Texture* GetHookedBuiltinTexture(int which);
// Installs the mesh library's hooks (defined with the mesh draws).
void InstallDeferredDrawingHooks();

// The light-volume meshes by name ("icosahedron.fbx", "icosphere.fbx",
// "pyramid.fbx"): looked up again among the built-in resources whenever
// the kept reference no longer resolves; null when absent.
Object* GetLightVolumeMesh(int which);

// The cached path materials forgotten (engine clean-up).
void CleanupDeferredRenderLoops();
