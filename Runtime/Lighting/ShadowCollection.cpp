/*
 * Uploads the values that shaders read shadows with and resolves a directional light's shadow map
 * into a screen-space texture. ComputeShadowFade and SetCascadeShaderValues produce the fade and
 * cascade values, while CollectScreenSpaceShadows draws the full-screen pass with the subshader
 * that ChooseCollectionSubShader picks. The cascade values are global shader properties, so they
 * hold until the next upload and have to be set before the draw that reads them. All collections
 * share one material through a single id.
 */
#include "Runtime/Lighting/ShadowCollection.h"

#include <cmath>
#include <limits>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/CommandBufferLists.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"

void ComputeShadowFade(const Camera& camera, Vector4f& out, float strength, float fadeBase, float fadeEnd)
{
    out.x = 1.0f - strength;
    if (fadeEnd > 0.0f)
    {
        // With fadeBase and fadeEnd both 100, start is 80, z is 1/20 and w is -4, so depth 80
        // gives 0 and depth 100 gives 1. fadeBase has to be above 0 here: it divides y, and at 0
        // the fade range is empty and z divides by zero.
        const float start = fadeEnd - 0.2f * fadeBase;
        out.y = camera.GetFarClipPlane() / fadeBase;
        out.z = 1.0f / (fadeEnd - start);
        out.w = -start * out.z;
    }
    else
    {
        // z = 0 and w = 1 make t z + w equal 1 at every finite depth.
        out.y = std::numeric_limits<float>::infinity();
        out.z = 0.0f;
        out.w = 1.0f;
    }
}

void SetCascadeShaderValues(const Matrix4x4f shadowMatrices[4], const ShadowMapState& shadowData,
                            GlobalShaderState& state)
{
    static const char* const kMatrices[3] = {"_World2Shadow1", "_World2Shadow2", "_World2Shadow3"};
    for (int k = 1; k < 4; ++k)
        SetShaderMatrix(kMatrices[k - 1], shadowMatrices[k]);
    const float* d = shadowData.splitDistances;
    // splitDistances holds five boundaries and cascade k reaches from d[k] to d[k + 1], so both
    // vectors come from the same array, shifted by one entry.
    SetShaderVector("_LightSplitsNear", Vector4f(d[0], d[1], d[2], d[3]));
    SetShaderVector("_LightSplitsFar", Vector4f(d[1], d[2], d[3], d[4]));
    static const char* const kSpheres[4] = {"orvex_ShadowSplitSpheres0", "orvex_ShadowSplitSpheres1",
                                            "orvex_ShadowSplitSpheres2", "orvex_ShadowSplitSpheres3"};
    const Vector4f* s = shadowData.cascadeSpheres;
    for (int k = 0; k < 4; ++k)
        SetShaderVector(kSpheres[k], s[k]);
    SetShaderVector("orvex_ShadowSplitSqRadii", Vector4f(s[0].w, s[1].w, s[2].w, s[3].w));
    float scale[4];
    for (int k = 0; k < 4; ++k)
    {
        const Matrix4x4f& m = shadowMatrices[k];
        // How strongly the matrix scales the world's X axis into shadow space. The added constant
        // keeps the ratios below finite for a zero matrix. Lengths of 0.1 and 0.025 give cascade 1
        // a ratio of about 4.
        scale[k] = std::sqrt(m.Get(0, 0) * m.Get(0, 0) + m.Get(1, 0) * m.Get(1, 0) + m.Get(2, 0) * m.Get(2, 0)) +
                   0.000001f;
    }
    SetShaderVector("orvex_ShadowCascadeScales",
                    Vector4f(1.0f, scale[0] / scale[1], scale[0] / scale[2], scale[0] / scale[3]));
    // Both branches write the keyword because it is global: without the disable, a single-cascade
    // light would leave it on for the next light.
    if (shadowData.cascadeCount < 2)
        state.globalKeywords.Enable(kKeywordShadowsSingleCascade);
    else
        state.globalKeywords.Disable(kKeywordShadowsSingleCascade);
}

int ChooseCollectionSubShader(const Shader& shader, int shadowType)
{
    if (shadowType != 2 || !SoftShadowsPossible() || GetGraphicsCaps().shaderLevel <= 29)
        return 0;
    const int filtered =
        shader.GetSubShaderWithTagValue(Prismel::GetShaderTagID("ShadowmapFilter"), Prismel::GetShaderTagID("PCF_5x5"));
    return filtered >= 0 ? filtered : 0;
}

namespace
{
// Kept for the process's lifetime (made again when its shader went).
int32_t g_CollectMaterialID = 0;
}

RenderTexture* CollectScreenSpaceShadows(const Camera& camera, const Light& light, RenderTexture* shadowMap,
                                         int shadowType, GlobalShaderState& state)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    // Leaves before anything is touched: the shadow map is not released and neither event runs.
    if (devicePtr == nullptr)
        return nullptr;
    GfxDevice& device = *devicePtr;
    Orvex::Material* material = GetHiddenShaderMaterial(g_CollectMaterialID, "Hidden/Internal-PrePassCollectShadows",
                                                        "Internal-PrePassCollectShadows.shader");
    SetShadowKeywords(state, kLightDirectional, shadowType, false, false);
    // The target and viewport the caller had come back at the end.
    RenderTexture* previous = RenderTexture::GetActive();
    const RectInt viewport = device.GetViewport();
    TempBufferManager* pool = GetTempBufferManager();
    RenderTexture* screen = pool != nullptr ? pool->GetTempBuffer(-1, -1, RenderTexture::kDepthNone,
                                                                  RenderTexture::kFormatARGB32, 0,
                                                                  TempBufferManager::kReadWriteLinear, 1)
                                            : nullptr;
    if (screen != nullptr)
    {
        screen->SetName("Screenspace ShadowMap");
        RenderTexture::SetActive(screen, 0, -1);
        device.Clear(1, ColorRGBAf(1.0f, 0.0f, 1.0f, 0.0f), 1.0f, 0);
    }
    {
        DeviceMatrixScope matrices(device);
        LoadPixelOrthoMatrix(0, device, -1.0f, 100.0f);
        device.SetWorldMatrix(Matrix4x4f());
        if (material != nullptr)
            material->SetTexture(FastPropertyName::FromText("_ShadowMapTexture"), shadowMap);
        light.GetCommandBuffers().Execute(2, state);
        Shader* shader = material != nullptr ? material->GetShader() : nullptr;
        if (shader != nullptr)
        {
            const int subShader = ChooseCollectionSubShader(*shader, shadowType);
            // Without a pass nothing is drawn, but the steps after the block still run and the
            // cleared texture is still returned.
            if (const ChannelAssignments* pass = material->SetPassWithShader(0, shader, state, subShader))
            {
                // Each corner's view-space ray to the far plane, so that the
                // shader rebuilds a pixel's position from its depth.
                const float far = camera.GetFarClipPlane();
                const float xs[4] = {0.0f, 1.0f, 1.0f, 0.0f};
                const float ys[4] = {0.0f, 0.0f, 1.0f, 1.0f};
                const Matrix4x4f& worldToCamera = camera.GetWorldToCameraMatrix();
                device.ImmediateBegin(kPrimitiveQuads, pass);
                for (int i = 0; i < 4; ++i)
                {
                    const Vector3f world = camera.ViewportToWorld(Vector3f(xs[i], ys[i], far));
                    const Vector3f view = worldToCamera.MultiplyPoint3(world);
                    // The camera looks along its negative z, so z is negated to hand the shader a
                    // positive depth: a corner on a far plane at 100 has view.z = -100 and passes
                    // 100.
                    device.ImmediateNormal(view.x, view.y, -view.z);
                    device.ImmediateTexCoordAll(xs[i], ys[i], 0.0f);
                    device.ImmediateVertex(xs[i], ys[i], 0.1f);
                }
                device.ImmediateEnd();
            }
        }
    }
    RenderTexture::SetActive(previous);
    device.SetViewport(viewport);
    // Comes after the draw, which samples the map. Once it is released the caller must not use it
    // again; in stereo the caller keeps it.
    if (!camera.IsStereoActive() && pool != nullptr && shadowMap != nullptr)
        pool->ReleaseTempBuffer(shadowMap);
    // Set before event 3 so that its command buffers already run with the screen keywords.
    SetShadowKeywords(state, kLightDirectional, shadowType, true, true);
    light.GetCommandBuffers().Execute(3, state);
    return screen;
}
