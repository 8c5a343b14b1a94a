// The fixed-function emulation's key, its three process-wide caches and
// the emulation programs: a draw without a GLSL program condenses the
// device's fixed-function state into a key, and shaders are generated and
// compiled at most once per distinct vertex or fragment key, programs linked
// at most once per full key, for the life of the device.

#include "Runtime/GfxDevice/opengles/FixedFunctionGLES.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramTextGLES.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/FastPropertyName.h"

namespace
{
// Lexicographic over the listed fields, then the combiners of the units in
// use; both keys have the same unit count when the combiners are reached.
template<class Fields>
bool FFPLessBy(const FFPKey& a, const FFPKey& b, Fields fields)
{
    const auto left = fields(a);
    const auto right = fields(b);
    // All three orders put textureUnitCount in their tuple, so once the tuples are equal the count
    // taken from a holds for b as well.
    if (left != right)
        return left < right;
    // The minimum keeps the index inside the four-entry arrays even for a key that BuildFFPKey did
    // not fill. Entries past the count are ignored: two keys with one unit that differ only in
    // colorCombiners[1] are equal.
    const int units = std::min<int>(a.textureUnitCount, FFPKey::kMaxUnits);
    for (int i = 0; i < units; ++i)
    {
        if (a.colorCombiners[i] != b.colorCombiners[i])
            return a.colorCombiners[i] < b.colorCombiners[i];
        if (a.alphaCombiners[i] != b.alphaCombiners[i])
            return a.alphaCombiners[i] < b.alphaCombiners[i];
    }
    return false;
}

// The map owns its programs. A null value records a key whose shaders or link failed, so finding
// an entry does not mean there is something to draw with.
typedef std::map<FFPKey, FFPProgramGLES*, FFPProgramKeyLess> FFPProgramCache;
typedef std::map<FFPKey, GLuint, FFPVertexKeyLess> FFPVertexCache;
typedef std::map<FFPKey, GLuint, FFPFragmentKeyLess> FFPFragmentCache;

// Process-wide; the device's thread only. Emptied by the device's teardown
// and loss; what is left at exit holds no GL object worth deleting.
FFPProgramCache g_FFPPrograms;
// One shader here can be linked into several programs, so shaders belong to these maps and not to
// FFPProgramGLES. Entries are never dropped singly, only all together in ReleaseFFPCaches.
FFPVertexCache g_FFPVertexShaders;
FFPFragmentCache g_FFPFragmentShaders;

bool IsFFPShader(GLuint name)
{
    // Two values mean no shader: 0, and the kGLNoObject that FFPStageShader stores after a failed
    // compile.
    return name != 0 && name != kGLNoObject;
}

// A stage of the key from its cache, or generated, compiled and stored
// whatever the outcome (a failed compile stores no shader).
template<class Cache, class Generate>
GLuint FFPStageShader(GLApi& api, Cache& cache, const FFPKey& key, int stage, Generate generate)
{
    const auto found = cache.find(key);
    // The test is for presence, not for a usable name, so a stage that failed once is answered
    // from the cache and not compiled again.
    if (found != cache.end())
        return found->second;
    // The text may depend only on key fields that the cache's order compares. If the generator
    // read another one, the stored shader would depend on which of several equal keys came first.
    const std::string text = generate(key, GetGraphicsCaps().gles.shaderLanguageVersion);
    GLuint shader = api.CreateShader(stage, text.c_str());
    if (!api.CheckShader(shader))
        shader = kGLNoObject;
    cache.emplace(key, shader);
    return shader;
}

void SetFFPVector(UniformValueCacheGLES& cache, const GpuProgramParameters::ValueParameter& parameter,
                  const float* vector)
{
    // Every type other than float takes the integer path, although the source values are floats in
    // both cases.
    const bool isInteger = parameter.type != kGpuParameterFloat;
    switch (parameter.colCount)
    {
    case 1: cache.Set1(isInteger, parameter.index, vector); break;
    case 2: cache.Set2(isInteger, parameter.index, vector); break;
    case 3: cache.Set3(isInteger, parameter.index, vector); break;
    default: cache.Set4(isInteger, parameter.index, vector); break;
    }
}

// The built-in vector a parameter names, or null.
const Vector4f* FFPBuiltinVector(const BuiltinParamValues& values, int nameId)
{
    const uint32_t id = static_cast<uint32_t>(nameId);
    // As an unsigned number -1 has all bits set, so it is ruled out by itself before the tag bits
    // are compared.
    if (nameId == -1 || (id & FastPropertyName::kBuiltinTagMask) != FastPropertyName::kBuiltinVectorTag)
        return nullptr;
    const uint32_t index = id & FastPropertyName::kBuiltinIndexMask;
    return index < kBuiltinVectorCount ? &values.GetVector(static_cast<int>(index)) : nullptr;
}
}

// ---- the key

void BuildFFPKey(const GLESDeviceState& state, int textureUnitCount, int fogMode, FFPKey& key)
{
    // Filling the whole struct gives the fields of unused lights and units one fixed value,
    // whatever the device state holds there.
    std::memset(&key, 0xFF, sizeof(key));
    // Cleared from 0xFF because the unit loop below only ORs bits in.
    key.cubeUnits = 0;
    key.flags = state.lighting ? FFPKey::kFlagLighting : 0;
    if (state.lighting)
    {
        const int lights = state.lightCount < 0 ? 0
                           : state.lightCount > GLESDeviceState::kMaxLights ? GLESDeviceState::kMaxLights
                                                                            : state.lightCount;
        key.lightCount = static_cast<uint8_t>(lights);
        bool allDirectional = true;
        for (int i = 0; i < lights; ++i)
        {
            const uint32_t type = static_cast<uint32_t>(state.lightTypes[i]) & 0xF;
            // Replaces the four bits of light i and leaves the rest at ones. With two lights of
            // types 1 and 0, lightTypes goes from 0xFFFFFFFF to 0xFFFFFFF1 and then to 0xFFFFFF01.
            key.lightTypes = (key.lightTypes & ~(0xFu << (4 * i))) | (type << (4 * i));
            allDirectional = allDirectional && state.lightTypes[i] == kGfxLightDirectional;
        }
        // Also true with lighting on and no lights, since the loop never clears it.
        if (allDirectional)
            key.flags |= FFPKey::kFlagAllDirectional;
        if (state.specular)
            key.flags |= FFPKey::kFlagSpecular;
        // The device's modes (SetFFLighting): 1 ambient and diffuse, 2
        // emission from the vertex colour.
        switch (state.colorMaterialMode)
        {
        case 0: break;
        case 1: key.flags |= FFPKey::kFlagColorMaterialAD; break;
        case 2: key.flags |= FFPKey::kFlagColorMaterialEmission; break;
        default: ORVEX_LOG_ERROR("Unsupported color material mode"); break;
        }
    }
    else
    {
        // Without lighting, the light types stay at ones and no specular or colour-material bit is
        // set, so unlit draws that differ only in those settings share one key.
        key.lightCount = 0;
        key.flags = 0;
    }
    // Applies to lit and unlit keys alike, and has to follow the branch above, which resets the
    // flags of an unlit key.
    if (!state.vertexColorPresent)
        key.flags |= FFPKey::kFlagNoVertexColor;
    const int units = textureUnitCount < 0 || textureUnitCount > int(FFPKey::kMaxUnits) ? int(FFPKey::kMaxUnits)
                                                                                         : textureUnitCount;
    key.textureUnitCount = static_cast<uint8_t>(units);
    for (int i = 0; i < units; ++i)
    {
        const TextureUnitGLES& unit = state.textureUnits[i];
        if (unit.dimension == kTexDimCUBE)
            key.cubeUnits |= static_cast<uint8_t>(1u << i);
        key.colorCombiners[i] = unit.colorCombiner;
        key.alphaCombiners[i] = unit.alphaCombiner;
    }
    key.fogMode = static_cast<int8_t>(fogMode == -1 ? 0 : fogMode);
    uint8_t alphaTest = state.currentBlend != nullptr ? state.currentBlend->sourceState.alphaTest : 0;
    // Cases that need no test in the shader fold to 0, so they do not multiply keys. With the QCOM
    // alpha-test extension every function folds, and draws that differ only in it share a program.
    if (GetGraphicsCaps().gles.hasQCOMAlphaTest || alphaTest == kFuncAlways || alphaTest > 254)
        alphaTest = 0;
    key.alphaTest = alphaTest;
}

bool FFPProgramKeyLess::operator()(const FFPKey& a, const FFPKey& b) const
{
    // Covers every field that either stage order compares, so equal program keys always lead to
    // the same vertex and fragment shaders. The signed cast of alphaTest affects only the
    // ordering, not which keys are equal.
    return FFPLessBy(a, b, [](const FFPKey& k) {
        return std::make_tuple(k.lightTypes, k.cubeUnits, k.textureUnitCount, k.lightCount, k.fogMode,
                               static_cast<int8_t>(k.alphaTest), k.flags);
    });
}

bool FFPVertexKeyLess::operator()(const FFPKey& a, const FFPKey& b) const
{
    // Leaves out alphaTest, so keys that differ only there share a vertex shader. The combiners
    // still count, through FFPLessBy.
    return FFPLessBy(a, b, [](const FFPKey& k) {
        return std::make_tuple(k.lightTypes, k.cubeUnits, k.textureUnitCount, k.lightCount, k.fogMode, k.flags);
    });
}

bool FFPFragmentKeyLess::operator()(const FFPKey& a, const FFPKey& b) const
{
    // Leaves out the lights and flags. Two keys that differ only in having one or three lights get
    // two vertex shaders and two programs, but one fragment shader.
    return FFPLessBy(a, b, [](const FFPKey& k) {
        return std::make_tuple(k.cubeUnits, k.textureUnitCount, k.fogMode, static_cast<int8_t>(k.alphaTest));
    });
}

// ---- the programs

FFPProgramGLES::FFPProgramGLES(GfxDeviceGLES& device, GLApi& api, uint32_t vertexShader, uint32_t fragmentShader)
    : m_VertexShader(vertexShader), m_FragmentShader(fragmentShader)
{
    GLuint program = api.CreateProgram(vertexShader, 0, 0, 0, fragmentShader);
    const int maxAttributes = GetGraphicsCaps().gles.maxVertexAttribs;
    for (int slot = 0; slot < 12; ++slot)
    {
        int location = -1;
        const char* name = GetGlslLegacyAttributeName(slot, location);
        // Attribute locations take effect at link time, so they are bound before glLinkProgram.
        // Slots without a name, or at or above the context's attribute limit, are skipped.
        if (name != nullptr && location >= 0 && location < maxAttributes)
            api.glBindAttribLocation(program, static_cast<GLuint>(location), name);
    }
    api.glLinkProgram(program);
    if (!api.CheckProgram(program))
        return;  // deleted by the check
    m_Program = program;
    // glUniform1i below writes to the current program, so this one must be bound first. Building a
    // program therefore changes the device's bound program.
    device.BindProgram(m_Program);
    FillGlslParams(api, m_Program, m_Parameters, nullptr, false);
    for (int unit = 0; unit < 4; ++unit)
    {
        char name[24];
        std::snprintf(name, sizeof(name), "u_sampler%d", unit);
        const GLint location = api.glGetUniformLocation(m_Program, name);
        // A sampler the linked program does not use has location -1. The unit is stored in the
        // program object, so setting it once here is enough.
        if (location >= 0)
            api.glUniform1i(location, unit);
    }
    for (const GpuProgramParameters::ConstantBufferInfo& buffer : m_Parameters.GetConstantBuffers())
        device.RegisterConstantBuffer(buffer.nameId, buffer.size);
    m_Parameters.Finalize();
    // The cache is built from m_Parameters, so reflection and Finalize come first.
    m_UniformCache.Create(api, m_Parameters, -1, -1);
    api.SetObjectLabel(kGLObjectProgram, m_Program, "FFP emulation");
}

void FFPProgramGLES::Destroy(GLApi& api, bool deleteGL)
{
    // The two shaders are left alone, as other programs may use them. The destructor makes no GL
    // call, so a linked program must pass through here before it is deleted.
    if (deleteGL)
        api.DeleteProgram(m_Program);
    m_Program = 0;
    m_UniformCache.Destroy();
}

FFPProgramGLES* FindOrCreateFFPProgram(GfxDeviceGLES& device, GLApi& api, const FFPKey& key)
{
    const auto found = g_FFPPrograms.find(key);
    if (found != g_FFPPrograms.end())
        return found->second;
    const GLuint vertex = FFPStageShader(api, g_FFPVertexShaders, key, kGLStageVertex, &GenerateFFPVertexShader);
    const GLuint fragment =
        FFPStageShader(api, g_FFPFragmentShaders, key, kGLStageFragment, &GenerateFFPFragmentShader);
    FFPProgramGLES* program = nullptr;
    // A stage stored as failed stays failed: it is not linked against.
    if (IsFFPShader(vertex) && IsFFPShader(fragment))
    {
        program = ORVEX_NEW(FFPProgramGLES, kMemGfxDevice)(device, api, vertex, fragment);
        if (program->GetProgram() == 0)
        {
            // Needs no Destroy: the constructor returned early, before the uniform cache was
            // created, and the failed program object is already gone.
            ORVEX_DELETE(program, kMemGfxDevice);
            program = nullptr;
        }
    }
    g_FFPPrograms.emplace(key, program);
    return program;
}

void ApplyFFPProgram(GfxDeviceGLES& device, GLApi& api, FFPProgramGLES& program, const BuiltinParamValues& values)
{
    device.BindProgram(program.GetProgram());
    // Must precede the block loop below, which makes the bindings this draw needs.
    if (GetGraphicsCaps().gles.hasUniformBuffers)
        device.GetConstantBuffers().ResetBindings();
    const GpuProgramParameters& parameters = program.GetParameters();
    UniformValueCacheGLES& cache = program.GetUniformCache();
    for (const GpuProgramParameters::ValueParameter& parameter : parameters.GetValueParameters())
    {
        if (parameter.isMatrix)
            continue;  // per-draw matrices come with the draw
        // A parameter that names no built-in vector is skipped and keeps the value it had.
        if (const Vector4f* value = FFPBuiltinVector(values, parameter.nameId))
            SetFFPVector(cache, parameter, &value->x);
    }
    for (const GpuProgramParameters::ConstantBufferInfo& buffer : parameters.GetConstantBuffers())
    {
        // Binds the device's buffer at the block's index.
        device.FindProgramConstantBuffer(buffer);
        for (const GpuProgramParameters::ValueParameter& parameter : buffer.valueParameters)
            if (!parameter.isMatrix)
                if (const Vector4f* value = FFPBuiltinVector(values, parameter.nameId))
                    device.WriteConstantBufferValue(buffer, parameter, &value->x);
    }
    (void)api;
}

void ReleaseFFPCaches(GLApi& api, bool deleteGL)
{
    for (auto& entry : g_FFPPrograms)
        if (entry.second != nullptr)
        {
            entry.second->Destroy(api, deleteGL);
            ORVEX_DELETE(entry.second, kMemGfxDevice);
        }
    // This also forgets recorded failures, so a key that failed before is tried afresh after a
    // release.
    g_FFPPrograms.clear();
    const auto release = [&api, deleteGL](auto& cache) {
        // Without deleteGL the names are only dropped, because in a new context the same number
        // could name a different object.
        for (auto& entry : cache)
            if (deleteGL && IsFFPShader(entry.second))
                api.DeleteShader(entry.second);
        cache.clear();
    };
    release(g_FFPVertexShaders);
    release(g_FFPFragmentShaders);
}

FFPCacheCounts GetFFPCacheCounts()
{
    FFPCacheCounts counts;
    // The counts include entries stored for failures, so they can exceed the number of live GL
    // objects.
    counts.programs = g_FFPPrograms.size();
    counts.vertexShaders = g_FFPVertexShaders.size();
    counts.fragmentShaders = g_FFPFragmentShaders.size();
    return counts;
}
