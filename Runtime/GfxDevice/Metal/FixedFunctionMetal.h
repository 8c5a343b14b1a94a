#pragma once
#include <cstdint>
#include <cstring>
#include <string>

class GpuProgramParameters;

// The fixed-function state a draw reduces to, the key of the generated
// programs. Zero-filled before it is built (no padding: 44 bytes).
struct FixedFunctionStateMetal
{
    uint32_t colorCombiners[4];
    uint32_t alphaCombiners[4];
    uint32_t lightTypes;  // light i in bits 4i..4i+3: 0 spot, 1 directional, else point
    uint8_t stageCount;
    uint8_t lightCount;
    uint8_t cubeStages;  // bit i: stage i samples a cube map
    uint8_t fogMode;     // 0 none, 1 linear, 2 exponential, 3 exponential squared
    uint8_t alphaTest;   // 0 none, 1 never, 2-7 a comparison
    uint8_t flags;
    uint8_t unused[2];

    enum Flags
    {
        kLighting = 1 << 0,
        kSpecular = 1 << 1,
        kAllDirectional = 1 << 2,
        kNoVertexColor = 1 << 3,
        kColorMaterialAmbientDiffuse = 1 << 4,
        kColorMaterialEmission = 1 << 5,
        kHasNormals = 1 << 7,
    };

    FixedFunctionStateMetal() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
};
static_assert(sizeof(FixedFunctionStateMetal) == 44, "no padding in the key");

// The orderings of the two program caches: each compares only the fields
// its program depends on.
struct FixedFunctionVertexLess
{
    bool operator()(const FixedFunctionStateMetal& a, const FixedFunctionStateMetal& b) const;
};
struct FixedFunctionFragmentLess
{
    bool operator()(const FixedFunctionStateMetal& a, const FixedFunctionStateMetal& b) const;
};

// Whether a stage's colour or alpha combiner reads its texture.
bool StageUsesTexture(const FixedFunctionStateMetal& key, int stage);

// Metal source of the key's programs: both (entries "ffpMtlVProgMain" and
// "ffpMtlFShaderMain"), the vertex one alone or the fragment one alone.
std::string GenerateFixedFunctionSourceMetal(const FixedFunctionStateMetal& key);
std::string GenerateFixedFunctionVertexSourceMetal(const FixedFunctionStateMetal& key);
std::string GenerateFixedFunctionFragmentSourceMetal(const FixedFunctionStateMetal& key);

// The uniform layouts of every generated program: the vertex block
// "ffpMtlVProgUniform" (912 bytes) and the fragment block
// "ffpMtlFShaderUniform" (80 bytes), fed from the built-in parameters.
void SetupFixedFunctionParametersMetal(GpuProgramParameters& vertex, GpuProgramParameters& fragment);
