#pragma once
#include <cstdint>
#include <string>

#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/UniformValueCacheGLES.h"

class GLApi;
class GfxDeviceGLES;
struct BuiltinParamValues;
struct GLESDeviceState;

// The fixed-function state of one draw as the emulation reads it. Every
// byte starts as 0xFF; the units and lights beyond their counts keep it, and
// only the first textureUnitCount combiner entries take part in comparisons.
struct FFPKey
{
    enum
    {
        kMaxUnits = 4,
        kFlagLighting = 1,
        kFlagSpecular = 2,
        kFlagAllDirectional = 4,
        kFlagNoVertexColor = 8,       // the colour is the uniform _glesFFColor
        kFlagColorMaterialAD = 16,    // ambient and diffuse from the vertex colour
        kFlagColorMaterialEmission = 32,
    };
    uint32_t colorCombiners[kMaxUnits];
    uint32_t alphaCombiners[kMaxUnits];
    uint32_t lightTypes;  // 4 bits per light, light i at bits 4i..4i+3
    uint8_t textureUnitCount;
    uint8_t lightCount;
    uint8_t cubeUnits;    // bit i: unit i samples a cube map
    int8_t fogMode;       // 0 none, 1 linear, 2 exp, 3 exp2
    uint8_t alphaTest;    // the compare function; 0 and 8 test nothing
    uint8_t flags;
};
static_assert(sizeof(FFPKey) == 44, "the key's layout");

// The key of the device's fixed-function state for a draw with that fog
// mode (-1 counts as 0) over textureUnitCount stages (above 4, or negative:
// 4). An unknown colour-material mode is logged and sets no mode bit.
void BuildFFPKey(const GLESDeviceState& state, int textureUnitCount, int fogMode, FFPKey& key);

// Strict weak orders of the three caches: two keys are equal for a cache
// exactly when every field that cache reads is.
struct FFPProgramKeyLess
{
    bool operator()(const FFPKey& a, const FFPKey& b) const;
};
struct FFPVertexKeyLess
{
    bool operator()(const FFPKey& a, const FFPKey& b) const;
};
struct FFPFragmentKeyLess
{
    bool operator()(const FFPKey& a, const FFPKey& b) const;
};

// The GLSL texts of the emulation for a key and a shading-language version
// (100, 300, 310; 300 and above in ES 3 syntax). Text only; an unknown
// combiner operation or source is reported and written as a constant.
std::string GenerateFFPVertexShader(const FFPKey& key, int version);
std::string GenerateFFPFragmentShader(const FFPKey& key, int version);

// One emulation program: linked from a vertex and a fragment shader the
// caches own, the legacy attribute names at their fixed locations,
// u_sampler0..3 on units 0..3, its uniforms reflected into parameters.
// program is 0 when linking failed.
class FFPProgramGLES
{
public:
    FFPProgramGLES(GfxDeviceGLES& device, GLApi& api, uint32_t vertexShader, uint32_t fragmentShader);
    // Deletes the program (with GL when deleteGL; the context went otherwise).
    void Destroy(GLApi& api, bool deleteGL);
    ~FFPProgramGLES() = default;
    FFPProgramGLES(const FFPProgramGLES&) = delete;
    FFPProgramGLES& operator=(const FFPProgramGLES&) = delete;

    uint32_t GetProgram() const { return m_Program; }
    uint32_t GetVertexShader() const { return m_VertexShader; }
    uint32_t GetFragmentShader() const { return m_FragmentShader; }
    const GpuProgramParameters& GetParameters() const { return m_Parameters; }
    UniformValueCacheGLES& GetUniformCache() { return m_UniformCache; }

private:
    UniformValueCacheGLES m_UniformCache;
    uint32_t m_Program = 0;
    uint32_t m_VertexShader;
    uint32_t m_FragmentShader;
    GpuProgramParameters m_Parameters;
};

// The program of the key: from the process-wide program cache, or built
// from the shader caches (generating and compiling a missing stage once)
// and stored, failures too: a key whose shaders or link failed answers
// null from then on without trying again. The thread that owns the context.
FFPProgramGLES* FindOrCreateFFPProgram(GfxDeviceGLES& device, GLApi& api, const FFPKey& key);

// Binds the program and writes its uniforms from the built-in values: plain
// ones through its uniform cache, block members into the device's uniform
// buffers (bindings reset first).
void ApplyFFPProgram(GfxDeviceGLES& device, GLApi& api, FFPProgramGLES& program, const BuiltinParamValues& values);

// Empties the three caches: programs and shaders deleted through GL when
// deleteGL (teardown), only forgotten otherwise (their context went).
void ReleaseFFPCaches(GLApi& api, bool deleteGL);

// What the caches hold, for tests and statistics.
struct FFPCacheCounts
{
    size_t programs = 0;
    size_t vertexShaders = 0;
    size_t fragmentShaders = 0;
};
FFPCacheCounts GetFFPCacheCounts();
