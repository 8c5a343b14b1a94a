#pragma once
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"

class Camera;
class Light;
class RenderTexture;
class Shader;
struct GlobalShaderState;
struct ShadowMapState;

// The fade of shadows with depth: x = 1 - strength; with a fade end E above
// 0, y = far / fadeBase and a depth t fades as clamp(t z + w) from
// E - 0.2 fadeBase to E; else (1 - strength, +inf, 0, 1).
void ComputeShadowFade(const Camera& camera, Vector4f& out, float strength, float fadeBase, float fadeEnd);

// The cascades' matrices (1 to 3; cascade 0's is the caller's
// "_World2Shadow"), split distances, spheres, squared radii and scales, and
// "SHADOWS_SINGLE_CASCADE" below two cascades.
void SetCascadeShaderValues(const Matrix4x4f shadowMatrices[4], const ShadowMapState& shadowData,
                            GlobalShaderState& state);

// The collection's subshader: the one tagged "ShadowmapFilter" "PCF_5x5"
// for soft shadows where they are possible on a capability level of 30 or
// more (when the shader has it), else 0.
int ChooseCollectionSubShader(const Shader& shader, int shadowType);

// Resolves a directional light's map into a screen-sized "Screenspace
// ShadowMap" with "Hidden/Internal-PrePassCollectShadows" (its "PCF_5x5"
// subshader for soft shadows where possible), the light's events 2 and 3
// around it, and leaves the screen keywords set. The map goes back to the
// pool unless the camera renders in stereo. Null without a device, pool or
// texture (the pass then draws into the current target).
RenderTexture* CollectScreenSpaceShadows(const Camera& camera, const Light& light, RenderTexture* shadowMap,
                                         int shadowType, GlobalShaderState& state);
