#pragma once
#include <cstdint>
#include <vector>

namespace Prismel
{
class RuntimeShader;
}

// Subshaders whose LOD is above the global maximum shader LOD are not used
// (2147483647, no limit, from the start and once InitDefaultTexEnvs has run).
int32_t GetGlobalMaximumShaderLOD();
void SetGlobalMaximumShaderLOD(int32_t lod);

// The built-in error shader's runtime shader: what a pass whose programs
// cannot run draws with (null until the shader asset provides it).
Prismel::RuntimeShader* GetErrorShader();
void SetErrorShader(Prismel::RuntimeShader* shader);
// Shaders whose passes fell back to the error shader, for the per-frame
// processing: to take the default runtime shader, or to have their
// subshaders checked again. Main thread.
void QueueShaderForDefault(const Prismel::RuntimeShader* shader);
void QueueShaderForSubShaderCheck(const Prismel::RuntimeShader* shader);
std::vector<const Prismel::RuntimeShader*>& GetShadersQueuedForDefault();
std::vector<const Prismel::RuntimeShader*>& GetShadersQueuedForSubShaderCheck();
