#include "Runtime/Lighting/ShadowCollection.h"

#include <cmath>
#include <limits>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Shaders/GlobalShaderState.h"

void ComputeShadowFade(const Camera& camera, Vector4f& out, float strength, float fadeBase, float fadeEnd)
{
    out.x = 1.0f - strength;
    if (fadeEnd > 0.0f)
    {
        const float start = fadeEnd - 0.2f * fadeBase;
        out.y = camera.GetFarClipPlane() / fadeBase;
        out.z = 1.0f / (fadeEnd - start);
        out.w = -start * out.z;
    }
    else
    {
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
        scale[k] = std::sqrt(m.Get(0, 0) * m.Get(0, 0) + m.Get(1, 0) * m.Get(1, 0) + m.Get(2, 0) * m.Get(2, 0)) +
                   0.000001f;
    }
    SetShaderVector("orvex_ShadowCascadeScales",
                    Vector4f(1.0f, scale[0] / scale[1], scale[0] / scale[2], scale[0] / scale[3]));
    if (shadowData.cascadeCount < 2)
        state.globalKeywords.Enable(kKeywordShadowsSingleCascade);
    else
        state.globalKeywords.Disable(kKeywordShadowsSingleCascade);
}
