#include "Runtime/Shaders/Shader.h"

namespace
{
// Main thread.
int32_t g_GlobalMaximumShaderLOD = 2147483647;
}

int32_t GetGlobalMaximumShaderLOD()
{
    return g_GlobalMaximumShaderLOD;
}

void SetGlobalMaximumShaderLOD(int32_t lod)
{
    g_GlobalMaximumShaderLOD = lod;
}
