#include "Runtime/Shaders/ShaderSystem.h"

#include "Runtime/Player/TimeManager.h"

namespace
{
bool g_ShaderSystemInitialized = false;
float g_ShaderTime = 0.0f;
}

void InitializeShaderSystem()
{
    g_ShaderSystemInitialized = true;
}

void CleanupShaderSystem()
{
    g_ShaderSystemInitialized = false;
}

bool IsShaderSystemInitialized()
{
    return g_ShaderSystemInitialized;
}

void ProcessShadersWithChangedKeywords()
{
}

void SetShaderTimeParameters(float time)
{
    if (time < 0.0f)
    {
        const TimeManager* clocks = GetTimeManagerPtr();
        time = clocks != nullptr ? static_cast<float>(clocks->GetCurTime()) : 0.0f;
    }
    g_ShaderTime = time;
}

float GetShaderTimeParameter()
{
    return g_ShaderTime;
}
