#pragma once
#include <cstdint>

// Subshaders whose LOD is above the global maximum shader LOD are not used
// (2147483647, no limit, from the start and once InitDefaultTexEnvs has run).
int32_t GetGlobalMaximumShaderLOD();
void SetGlobalMaximumShaderLOD(int32_t lod);
