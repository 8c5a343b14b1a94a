/*
 * Starts and stops the shader system and fills the graphics device's built-in time and
 * colour-space vectors. Initialization and cleanup bracket the system's use and share one flag
 * with the query function. SetShaderTimeValues gathers its times from the argument and the time
 * manager, then writes straight into the device's parameter values, so it must run again whenever
 * time or colour space has changed.
 */
#include "Runtime/Shaders/ShaderSystem.h"

#include <algorithm>
#include <cmath>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderLanguage.h"

namespace
{
bool g_ShaderSystemInitialized = false;

const float kPi = 3.1415927f;

// Colour-space constants: the gamma and the linear value of each.
struct ColorSpaceConstant
{
    int index;
    Vector4f gamma;
    Vector4f linear;
};
const ColorSpaceConstant kColorSpaceConstants[] = {
    {kShaderVecColorSpaceGrey, Vector4f(0.5f, 0.5f, 0.5f, 0.5f),
     Vector4f(0.21404114f, 0.21404114f, 0.21404114f, 0.5f)},
    {kShaderVecColorSpaceDouble, Vector4f(2.0f, 2.0f, 2.0f, 2.0f), Vector4f(4.594794f, 4.594794f, 4.594794f, 2.0f)},
    {kShaderVecColorSpaceDielectricSpec, Vector4f(0.22092226f, 0.22092226f, 0.22092226f, 1.0f - 0.22092226f),
     Vector4f(0.04000205f, 0.04000205f, 0.04000205f, 1.0f - 0.04000205f)},
    {kShaderVecColorSpaceLuminance, Vector4f(0.22f, 0.707f, 0.071f, 0.0f),
     Vector4f(0.039681915f, 0.4580218f, 0.0060965396f, 1.0f)},
};
const Vector4f kLightGammaCorrectionGamma(0.5793732f, 0.021774162f, 97.00587f, 0.6002479f);
const Vector4f kLightGammaCorrectionLinear(0.7853982f, 0.15915494f, 8.0f, 0.7978845f);

// Keeps the reciprocals in SetShaderTimeValues finite: a delta of 0 becomes 0.005, whose
// reciprocal is 200, and 0.5 becomes 0.2, giving 5.
float ClampDelta(float delta)
{
    return std::min(std::max(delta, 0.005f), 0.2f);
}
}

void InitializeShaderSystem()
{
    InitDefaultTexEnvs();
    GetErrorShader();
    // Set last, so IsShaderSystemInitialized still answers false while the two calls above run.
    // During cleanup it stays true until CleanupShaders has returned.
    g_ShaderSystemInitialized = true;
}

void CleanupShaderSystem()
{
    CleanupShaders();
    g_ShaderSystemInitialized = false;
}

bool IsShaderSystemInitialized()
{
    return g_ShaderSystemInitialized;
}

void SetShaderTimeValues(float time)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const TimeManager* clocks = GetTimeManagerPtr();
    // A time of 0 is a real time and is used as given; only a negative one asks for the level's
    // clock.
    const float t = time >= 0.0f ? time : (clocks != nullptr ? static_cast<float>(clocks->GetTimeSinceLevelLoad()) : 0.0f);
    const float dt = ClampDelta(clocks != nullptr ? clocks->GetDeltaTime() : 0.0f);
    const float sdt = ClampDelta(clocks != nullptr ? clocks->GetSmoothDeltaTime() : 0.0f);

    BuiltinParamValues& values = device->GetBuiltinParamValues();
    // For t = 10 this is (0.5, 10, 20, 30).
    values.GetVector(kShaderVecTime) = Vector4f(t * 0.05f, t, t * 2.0f, t * 3.0f);
    values.GetVector(kShaderVecSinTime) =
        Vector4f(std::sin(t / 8.0f), std::sin(t / 4.0f), std::sin(t / 2.0f), std::sin(t));
    values.GetVector(kShaderVecCosTime) =
        Vector4f(std::cos(t / 8.0f), std::cos(t / 4.0f), std::cos(t / 2.0f), std::cos(t));
    // Each multiple is wrapped separately and stays below kPi for a time of 0 or more: t = 4 gives
    // about (0.858, 1.717, 2.575, 0.292).
    values.GetVector(kShaderVecPiTime) =
        Vector4f(std::fmod(t, kPi), std::fmod(t * 2.0f, kPi), std::fmod(t * 3.0f, kPi), std::fmod(t * 4.0f, kPi));
    // Each delta is followed by its reciprocal: 0.02 gives 0.02 and 50.
    values.GetVector(kShaderVecDeltaTime) = Vector4f(dt, 1.0f / dt, sdt, 1.0f / sdt);

    // An undefined colour space (-1) takes the gamma values, but the linear
    // light-gamma correction.
    const int colorSpace = GetActiveColorSpace();
    for (const ColorSpaceConstant& constant : kColorSpaceConstants)
        values.GetVector(constant.index) = colorSpace == 1 ? constant.linear : constant.gamma;
    values.GetVector(kShaderVecLightGammaCorrectionConsts) =
        colorSpace == 0 ? kLightGammaCorrectionGamma : kLightGammaCorrectionLinear;
}
