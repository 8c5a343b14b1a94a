#pragma once
#include <cstdint>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class AABB;
class BaseRenderer;
class Camera;
class MinMaxAABB;
class RenderTexture;
class Shader;
namespace Orvex
{
class Material;
}
struct ActiveLight;
struct RendererNode;
struct GlobalShaderState;
struct ShadowCullData;

enum
{
    kMaxShadowCascades = 4
};

// The shadow keywords' built-in indices (fixed by the keyword registry's
// start-up order).
enum
{
    kKeywordShadowsOff = 5,
    kKeywordShadowsDepth = 6,
    kKeywordShadowsScreen = 7,
    kKeywordShadowsCube = 8,
    kKeywordShadowsSoft = 9,
    kKeywordShadowsSplitSpheres = 10,
    kKeywordShadowsNative = 11,
    kKeywordShadowsSingleCascade = 12,
};

// One cascade of a light's shadow map: where the light looks from for it and
// which slice of the camera's range it covers.
struct ShadowCascadeInfo
{
    bool enabled = false;
    Matrix4x4f lightView;        // world to light space, z flipped
    Matrix4x4f lightProjection;  // orthographic
    Matrix4x4f worldToShadow;    // bias x projection x view
    Vector3f sphereCentre = Vector3f::zero;
    float sphereRadius = -1e9f;  // stable fit only
    float splitNear = 0.0f;
    float splitFar = 0.0f;
    float texelSizeX = 0.0f;
    float texelSizeY = 0.0f;
    float lightNear = 0.0f;
    float lightFar = 0.0f;
};

// What one light's map render leaves for the passes that sample it.
struct ShadowMapState
{
    int cascadeCount = 1;
    float splitDistances[5] = {};
    float splitFractions[5] = {};
    Vector4f cascadeSpheres[kMaxShadowCascades];  // centre, squared radius
    int resolutionShift = 0;
    ShadowCascadeInfo cascades[kMaxShadowCascades];
};

// One renderer drawn into a map: its draw items [firstItem, endItem) and
// the cascades it is drawn into (bit k: cascade k).
struct ShadowCaster
{
    BaseRenderer* renderer = nullptr;
    const AABB* bounds = nullptr;
    int firstItem = 0;
    int endItem = 0;
    uint32_t cascadeMask = 1;
    float lodFade = 0.0f;
};
// One material's shadow-caster pass of a caster.
struct ShadowCasterDrawItem
{
    int subMesh = 0;
    int subShader = 0;
    Shader* shader = nullptr;
    Orvex::Material* material = nullptr;
};

// ---- keywords and what the device and quality level allow
// Clears "SHADOWS_SOFT", "SHADOWS_SPLIT_SPHERES", "SHADOWS_DEPTH",
// "SHADOWS_SCREEN", "SHADOWS_CUBE", "SHADOWS_NATIVE" and "SHADOWS_OFF", then
// sets the ones for the light: soft for type 2 when allowed, split spheres
// for a shadowed directional light with stable fit, screen (native when the
// device compares but does not collect), cube for a point light, else depth
// (native when the device compares).
void SetShadowKeywords(GlobalShaderState& state, int lightType, int shadowType, bool screen, bool softAllowed);
// "SHADOWS_OFF" alone among the eight shadow keywords.
void SetShadowsOff(GlobalShaderState& state);
// The device renders into textures with depth and the quality level has
// shadows (and, when asked, a shadow distance above 0).
bool ShadowsPossible(bool requireDistance);
// Soft shadows not switched off by the device, quality shadows 2 and a
// shadow distance above 0.
bool SoftShadowsPossible();
// The cascade split distances between near and far and their fractions of
// the range from the quality level's split settings (count 1, 2 or 4;
// entries after the count are left to the caller).
void ComputeCascadeSplits(int count, float splits[5], float fractions[5], float nearDistance, float farDistance);
// The cascades of a directional light's map for the camera: the quality
// level's for a perspective camera on a device that collects shadows on the
// screen, else 1.
int GetDirectionalCascadeCount(const Camera& camera);

// ---- the size, format and memory rules of a map
// The side of a light's map before the memory fit: from the viewport
// (directional) or from the light's normalised screen rectangle (spot,
// point), shifted down by the resolution shift and held within the device
// and video-memory caps.
int ComputeShadowMapSize(int lightType, int viewportWidth, int viewportHeight, const Rectf& lightRect,
                         int resolutionShift);
// The render-texture format of a light's map, -1 when it cannot have one.
int ChooseShadowMapFormat(int lightType);
// Halves width and height while the map would take 30 % or more of the free
// video memory; after a halving it stops once the width was below 10 or the
// height 9 or less.
void FitShadowMapToMemory(int& width, int& height, int format, bool cube);

// Renders the light's shadow casters into a temporary "Shadowmap" texture
// and fills the state and the four world-to-shadow matrices; null when there
// is nothing to draw (empty receivers, no format, too little memory, no
// texture, no casters). Waits for the light's caster-culling jobs first.
RenderTexture* RenderShadowMap(const ActiveLight& light, const ShadowCullData& cullData, const MinMaxAABB& receiverBounds,
                               GlobalShaderState& state, ShadowMapState& shadowState, Matrix4x4f outMatrices[4]);
