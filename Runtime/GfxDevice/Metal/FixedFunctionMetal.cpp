// The Metal device's fixed-function state: recorded by the setters, reduced
// to a key before a draw without programs, which binds the generated programs
// of that key (made once per key, kept for the process) and fills the
// built-in values they read.
#include <algorithm>
#include <map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Metal/FixedFunctionMetal.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "Runtime/Shaders/TexEnv.h"

namespace
{
// The pass's stages, not copied.
// Generated programs live for the process (rendering thread only); failed
// keys stay null and are not generated again.
struct FFProgramCaches
{
    // The two maps use the same key type with different orders, so one fragment entry can serve
    // many vertex entries. A stored key is that of the first draw that needed the program, and its
    // ignored fields say nothing about later draws.
    std::map<FixedFunctionStateMetal, GpuProgramMetal*, FixedFunctionVertexLess> vertex;
    std::map<FixedFunctionStateMetal, GpuProgramMetal*, FixedFunctionFragmentLess> fragment;
    // One table per stage is enough for all keys, because the generated uniform blocks have the
    // same layout whatever the key.
    GpuProgramParameters vertexParams;
    GpuProgramParameters fragmentParams;
    bool paramsReady = false;
};
// Built on the first call. As only a pointer is static, no destructor runs at exit and the maps
// remain usable during shutdown.
FFProgramCaches& FFMetal_Caches()
{
    static FFProgramCaches* caches = new FFProgramCaches();  // reachable until exit
    return *caches;
}

Vector4f FFMetal_Vector(const ColorRGBAf& c, float alpha)
{
    return Vector4f(c.r, c.g, c.b, alpha);
}
}

// Counts keys, not working programs: a key whose compile failed has a null entry and is included.
void GetFixedFunctionProgramCacheSizesMetal(size_t& vertex, size_t& fragment)
{
    vertex = FFMetal_Caches().vertex.size();
    fragment = FFMetal_Caches().fragment.size();
}

// Only records. The color material mode is checked later, in BuildFixedFunctionState, and only if
// lighting is on.
void GfxDeviceMetal::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    m_FFLighting = on;
    m_FFSpecular = separateSpecular;
    m_FFColorMaterial = static_cast<uint8_t>(colorMaterial);
}

// Only the diffuse alpha is kept, since the lit vertex alpha comes from it; the others become 1.
// Shininess is clamped to 0..1 and scaled to an exponent of 0..128, so 0.5 gives 64 and 1.5 gives
// 128.
void GfxDeviceMetal::SetMaterial(const ColorRGBAf& ambient, const ColorRGBAf& diffuse, const ColorRGBAf& specular,
                                 const ColorRGBAf& emissive, float shininess)
{
    m_FFMaterial.ambient = FFMetal_Vector(ambient, 1.0f);
    m_FFMaterial.diffuse = FFMetal_Vector(diffuse, diffuse.a);
    m_FFMaterial.specular = FFMetal_Vector(specular, 1.0f);
    m_FFMaterial.emission = FFMetal_Vector(emissive, 1.0f);
    // NaN counts as 0.
    m_FFMaterial.shininess = 128.0f * (shininess > 1.0f ? 1.0f : shininess > 0.0f ? shininess : 0.0f);
}

// Written straight to the built-in values and not to the key, so changing the color never leads to
// a new program. Generated programs read it when the mesh supplies no vertex color.
void GfxDeviceMetal::SetColor(const ColorRGBAf& color)
{
    m_BuiltinParamValues.GetVector(kShaderVecGLESFFColor) = FFMetal_Vector(color, color.a);
}

void GfxDeviceMetal::SetAmbient(const ColorRGBAf& ambient)
{
    m_BuiltinParamValues.GetVector(kShaderVecLightModelAmbient) = FFMetal_Vector(ambient, ambient.a);
}

void GfxDeviceMetal::EnableFog(const GfxFogParams& fog)
{
    m_FogParams = fog;
}

// The other fog values stay as they were. With mode 0 the draw skips them and the key selects
// programs without fog.
void GfxDeviceMetal::DisableFog()
{
    m_FogParams.fogMode = 0;
    m_FogParams.density = 0.0f;
}

// This also sets how many lights are active: SetLight doesn't raise the count, so n lights need a
// call with n. With startLight 3 and a limit of 8, the count becomes 3 and slots 3 to 7 turn black
// with a unit direction. A negative start disables all of them.
void GfxDeviceMetal::DisableLights(int startLight)
{
    const int maxLights = std::clamp(GetGraphicsCaps().maxLights, 0, 8);
    m_FFLightCount = std::clamp(startLight, 0, maxLights);
    for (int i = std::max(startLight, 0); i < maxLights; ++i)
    {
        m_BuiltinParamValues.GetVector(kShaderVecLightColor0 + i) = Vector4f(0, 0, 0, 0);
        m_BuiltinParamValues.GetVector(kShaderVecLightPosition0 + i) = Vector4f(0, 0, 1, 0);
    }
}

// An index outside the device's limit is ignored. The type is kept for the key, while the
// remaining values go to SetupVertexLightParams.
void GfxDeviceMetal::SetLight(int light, const GfxVertexLight& data)
{
    if (light < 0 || light >= std::min(GetGraphicsCaps().maxLights, 8))
        return;
    m_FFLightTypes[light] = data.type;
    SetupVertexLightParams(light, data);
}

TextureCombinersHandle GfxDeviceMetal::CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                              const Prismel::PropertySheet*, bool, bool)
{
    return MakeCombinerSet(count, stages);
}

void GfxDeviceMetal::SetTextureCombinersThreadable(TextureCombinersHandle combiners,
                                                   const Prismel::TextureBindingRecord* bindings,
                                                   const Vector4f* scaleOffsets, const Vector4f* colors)
{
    // Without a set, the previously recorded stages stay in force.
    const CombinerSet* set = CombinerSetOf(combiners);
    if (set == nullptr)
        return;
    // The records hold four stages.
    m_FFStageCount = std::max(0, std::min({set->count, GetGraphicsCaps().maxTextureUnits, 4}));
    for (int i = 0; i < m_FFStageCount; ++i)
    {
        const Prismel::TextureStage& stage = set->stages[i];
        // Only the low four bits hold the dimension.
        const uint8_t dimension = bindings[i].dimension & 15;
        // Stage i is bound at index i, matching the texture and sampler numbers the generator
        // writes for that stage.
        SetTexture(kShaderFragment, i, i, bindings[i].texture, static_cast<TextureDimension>(dimension),
                   bindings[i].mipBias);
        // The values are copied into the record, so the draw doesn't need the caller's arrays.
        // Records past the new count keep old contents, which no loop here reads.
        FixedFunctionStage& record = m_FFStages[i];
        record.envColor = colors[i];
        record.scaleOffset = scaleOffsets[i];
        record.colorCombiner = stage.colorCombiner;
        record.alphaCombiner = stage.alphaCombiner;
        record.dimension = dimension;
        // Only the choice is stored. The lightmap transform is looked up at draw time, so a later
        // change to it still takes effect.
        record.useLightmapScaleOffset = (stage.flags & 1) != 0 ? 1 : 0;
    }
}

// Returns to a pass without textures, where the generated fragment program outputs the vertex
// color.
void GfxDeviceMetal::ResetFixedFunctionStages()
{
    for (FixedFunctionStage& stage : m_FFStages)
        stage = FixedFunctionStage();
    m_FFStageCount = 0;
}

// Reduces the recorded state to the fields that change program text. Values such as colors and
// matrices are left out, as they would make a new program for every change.
void GfxDeviceMetal::BuildFixedFunctionState(FixedFunctionStateMetal& key, const ChannelAssignments& channels) const
{
    // Starting from a cleared key gives unused fields one value, so leftover state can't make
    // equivalent draws look different.
    key = FixedFunctionStateMetal();
    uint8_t flags = m_FFLighting ? FixedFunctionStateMetal::kLighting : 0;
    // All light fields are filled only under lighting, so unlit draws share programs whatever
    // lights were set before.
    if (m_FFLighting)
    {
        const int lights = std::clamp(m_FFLightCount, 0, 8);
        key.lightCount = static_cast<uint8_t>(lights);
        bool allDirectional = true;
        for (int i = 0; i < lights; ++i)
        {
            // Types 1 and 2 in lights 0 and 1 pack to 0x21. Eight lights fill all 32 bits.
            key.lightTypes |= (static_cast<uint32_t>(m_FFLightTypes[i]) & 0xF) << (4 * i);
            allDirectional = allDirectional && m_FFLightTypes[i] == kGfxLightDirectional;
        }
        // With no active lights the flag is set too, which does no harm because the generator then
        // emits no light calls.
        if (allDirectional)
            flags |= FixedFunctionStateMetal::kAllDirectional;
        if (m_FFSpecular)
            flags |= FixedFunctionStateMetal::kSpecular;
        // The device numbers the modes 1 ambient and diffuse, 2 emission.
        if (m_FFColorMaterial == 1)
            flags |= FixedFunctionStateMetal::kColorMaterialAmbientDiffuse;
        else if (m_FFColorMaterial == 2)
            flags |= FixedFunctionStateMetal::kColorMaterialEmission;
        else if (m_FFColorMaterial != 0)
            ORVEX_LOG_ERROR_FORMAT("Unsupported color material mode");
    }
    key.stageCount = static_cast<uint8_t>(std::clamp(m_FFStageCount, 0, 4));
    for (int i = 0; i < key.stageCount; ++i)
    {
        if (m_FFStages[i].dimension == kTexDimCUBE)
            key.cubeStages |= static_cast<uint8_t>(1u << i);
        // Only active stages are copied; the rest stay cleared.
        key.colorCombiners[i] = m_FFStages[i].colorCombiner;
        key.alphaCombiners[i] = m_FFStages[i].alphaCombiner;
    }
    key.fogMode = m_FogParams.fogMode == -1 ? 0 : static_cast<uint8_t>(m_FogParams.fogMode);
    // Without a blend state: no alpha test.
    const uint8_t alphaTest = m_CurrentBlendState != nullptr ? m_CurrentBlendState->sourceState.alphaTest : 0;
    // Modes 8 and 255 generate no test, just like 0. Folding them together avoids compiling the
    // same text again under another key.
    key.alphaTest = alphaTest == 0 || alphaTest == 8 || alphaTest == 255 ? 0 : alphaTest;
    if (!m_FFVertexColor)
        flags |= FixedFunctionStateMetal::kNoVertexColor;
    // Any target fed from source channel 1 marks the mesh as having normals. Without that flag the
    // generator omits the normal attribute and all light calls.
    for (int target = 0; target < 12; ++target)
        if (channels.channels[target] == 1)
            flags |= FixedFunctionStateMetal::kHasNormals;
    key.flags = flags;
}

// Looks up each half by its own order and generates only what is absent. Either result may be
// null, and that null is cached, so a failing key costs one attempt.
void GfxDeviceMetal::FindFixedFunctionPrograms(const ChannelAssignments& channels, GpuProgramMetal*& vertexProgram,
                                               GpuProgramMetal*& fragmentProgram)
{
    FixedFunctionStateMetal key;
    BuildFixedFunctionState(key, channels);
    FFProgramCaches& caches = FFMetal_Caches();
    auto vertex = caches.vertex.find(key);
    auto fragment = caches.fragment.find(key);
    // With both halves new, the source is compiled once and both functions come from the same
    // library. If the compile fails, both entries become null.
    if (vertex == caches.vertex.end() && fragment == caches.fragment.end())
    {
        std::shared_ptr<orvex::metal::Library> library =
            CompileMetalLibrary(GenerateFixedFunctionSourceMetal(key).c_str());
        GpuProgramMetal* v = library != nullptr
                                 ? CreateGpuProgramMetalFromLibrary(GpuProgramMetal::kStageVertex, library,
                                                                    "ffpMtlVProgMain")
                                 : nullptr;
        GpuProgramMetal* f = library != nullptr
                                 ? CreateGpuProgramMetalFromLibrary(GpuProgramMetal::kStageFragment, library,
                                                                    "ffpMtlFShaderMain")
                                 : nullptr;
        vertex = caches.vertex.emplace(key, v).first;
        fragment = caches.fragment.emplace(key, f).first;
    }
    else if (fragment == caches.fragment.end())
        fragment = caches.fragment
                       .emplace(key, CreateGpuProgramMetalFromSource(GpuProgramMetal::kStageFragment,
                                                                     GenerateFixedFunctionFragmentSourceMetal(key).c_str(),
                                                                     "ffpMtlFShaderMain"))
                       .first;
    else if (vertex == caches.vertex.end())
        vertex = caches.vertex
                     .emplace(key, CreateGpuProgramMetalFromSource(GpuProgramMetal::kStageVertex,
                                                                   GenerateFixedFunctionVertexSourceMetal(key).c_str(),
                                                                   "ffpMtlVProgMain"))
                     .first;
    // Each iterator is valid here, either found above or returned by emplace.
    vertexProgram = vertex->second;
    fragmentProgram = fragment->second;
}

// Prepares a draw that has no programs of its own: choose programs, lay out the constant blocks,
// fill the built-in values, then apply them. The fill has to precede ApplyBuiltinParameters, which
// is handed those values.
void GfxDeviceMetal::SetupFixedFunctionDraw(const ChannelAssignments& channels)
{
    GpuProgramMetal* vertexProgram = nullptr;
    GpuProgramMetal* fragmentProgram = nullptr;
    FindFixedFunctionPrograms(channels, vertexProgram, fragmentProgram);
    FFProgramCaches& caches = FFMetal_Caches();
    m_Programs[kShaderVertex] = vertexProgram;
    m_Programs[kShaderFragment] = fragmentProgram;
    // The tables don't depend on the key, so they are built once, at the first such draw.
    if (!caches.paramsReady)
    {
        SetupFixedFunctionParametersMetal(caches.vertexParams, caches.fragmentParams);
        caches.paramsReady = true;
    }
    m_ProgramParams[kShaderVertex] = &caches.vertexParams;
    m_ProgramParams[kShaderFragment] = &caches.fragmentParams;
    // Clears the remaining stages so that programs from an earlier draw don't stay attached to
    // this one.
    for (int type = kShaderFragment + 1; type < kShaderTypeCount; ++type)
    {
        m_Programs[type] = nullptr;
        m_ProgramParams[type] = nullptr;
    }
    m_BlockRefused = false;

    ConstantBufferRing& ring = m_ConstantBuffers;
    ring.BeginBlock();
    // All sizes are cleared first so that stages without a program count as 0; the vertex and
    // fragment stages then get 912 and 80.
    std::fill(std::begin(m_StageSizes), std::end(m_StageSizes), 0);
    m_StageSizes[kShaderVertex] = caches.vertexParams.GetConstantBuffers()[0].size;
    m_StageSizes[kShaderFragment] = caches.fragmentParams.GetConstantBuffers()[0].size;
    ring.AddStage(kShaderVertex, m_StageSizes[kShaderVertex]);
    ring.AddStage(kShaderFragment, m_StageSizes[kShaderFragment]);
    ring.FinishBlock();

    BuiltinParamValues& builtins = m_BuiltinParamValues;
    for (int i = 0; i < m_FFStageCount; ++i)
    {
        builtins.GetVector(kShaderVecGLESTextureEnvColor0 + i) = m_FFStages[i].envColor;
        // The transform the generated vertex program applies as scale in xy and offset in zw.
        // Stages flagged for the lightmap take the shared one in place of their own.
        builtins.GetVector(kShaderVecGLESTextureST0 + i) = m_FFStages[i].useLightmapScaleOffset
                                                               ? builtins.GetVector(kShaderVecLightmapST)
                                                               : m_FFStages[i].scaleOffset;
    }
    // Unlit programs don't read the material or light values, so they are left alone.
    if (m_FFLighting)
    {
        builtins.GetVector(kShaderVecGLESMaterialEmission) = m_FFMaterial.emission;
        builtins.GetVector(kShaderVecGLESMaterialAmbient) = m_FFMaterial.ambient;
        builtins.GetVector(kShaderVecGLESMaterialDiffuse) = m_FFMaterial.diffuse;
        builtins.GetVector(kShaderVecGLESMaterialSpecular) = m_FFMaterial.specular;
        const float s = m_FFMaterial.shininess;
        builtins.GetVector(kShaderVecGLESMaterialShininess) = Vector4f(s, s, s, s);
        for (int i = 0; i < std::clamp(m_FFLightCount, 0, 8); ++i)
        {
            const Vector4f& c = builtins.GetVector(kShaderVecLightColor0 + i);
            // The halved color goes to a separate slot. Halving in place would darken the light
            // again with each draw. A color of (1, 0.8, 0.6) reaches the program as (0.5, 0.4,
            // 0.3), while the original keeps its value.
            builtins.GetVector(kShaderVecGLESLightColor0 + i) = Vector4f(c.x * 0.5f, c.y * 0.5f, c.z * 0.5f, c.w * 0.5f);
        }
    }
    if (m_FogParams.fogMode > 0)
    {
        const GfxFogParams& fog = m_FogParams;
        builtins.GetVector(kShaderVecGLESFogColor) = Vector4f(fog.color[0], fog.color[1], fog.color[2], fog.color[3]);
        // These zeros stay for the exponential modes, which don't read them. They also stay when
        // start and end nearly coincide, which avoids a division by zero; the linear factor is
        // then 0 and everything takes the full fog color.
        float z = 0.0f, w = 0.0f;
        if (fog.fogMode == 1 && std::fabs(fog.end - fog.start) > 0.0001f)
        {
            // The line falls from 1 at start to 0 at end. With start 20 and end 70, z is -0.02 and
            // w is 1.4, so depth 45 gives 0.5.
            z = -1.0f / (fog.end - fog.start);
            w = fog.end / (fog.end - fog.start);
        }
        // The generated code uses exp2, so density is scaled by 1 / ln 2 for mode 2. For mode 3 it
        // is scaled by the square root of that, because the product is squared afterwards.
        builtins.GetVector(kShaderVecGLESFogParams) =
            Vector4f(fog.density * 1.2011224f, fog.density * 1.442695f, z, w);
    }
    // A program that failed to compile is null and skipped, while the other stage still gets its
    // values.
    if (vertexProgram != nullptr)
        vertexProgram->ApplyBuiltinParameters(caches.vertexParams, builtins);
    if (fragmentProgram != nullptr)
        fragmentProgram->ApplyBuiltinParameters(caches.fragmentParams, builtins);
}
