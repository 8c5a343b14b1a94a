#include "Runtime/Shaders/Shader.h"

namespace
{
// Main thread.
int32_t g_GlobalMaximumShaderLOD = 2147483647;
Prismel::RuntimeShader* g_ErrorShader = nullptr;
std::vector<const Prismel::RuntimeShader*> g_QueuedForDefault;
std::vector<const Prismel::RuntimeShader*> g_QueuedForSubShaderCheck;
}

int32_t GetGlobalMaximumShaderLOD()
{
    return g_GlobalMaximumShaderLOD;
}

void SetGlobalMaximumShaderLOD(int32_t lod)
{
    g_GlobalMaximumShaderLOD = lod;
}

Prismel::RuntimeShader* GetErrorShader()
{
    return g_ErrorShader;
}

void SetErrorShader(Prismel::RuntimeShader* shader)
{
    g_ErrorShader = shader;
}

void QueueShaderForDefault(const Prismel::RuntimeShader* shader)
{
    g_QueuedForDefault.push_back(shader);
}

void QueueShaderForSubShaderCheck(const Prismel::RuntimeShader* shader)
{
    g_QueuedForSubShaderCheck.push_back(shader);
}

std::vector<const Prismel::RuntimeShader*>& GetShadersQueuedForDefault()
{
    return g_QueuedForDefault;
}

std::vector<const Prismel::RuntimeShader*>& GetShadersQueuedForSubShaderCheck()
{
    return g_QueuedForSubShaderCheck;
}
