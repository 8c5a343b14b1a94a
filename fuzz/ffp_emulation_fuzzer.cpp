// Fixed-function shader texts from bundles and downloads, as far as the
// OpenGL ES device takes them without a GL context: each pass's combiner
// words, fog mode, alpha test, lighting and colour-material mode condensed
// into the emulation's key, the key ordered by the three caches, and the
// vertex and fragment texts generated at versions 100 and 300 with and
// without the matrix block. Whatever the words, the texts must come back
// whole: one combiner block per unit, balanced braces, the version line
// exactly where ES 3 syntax asks for it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/FixedFunctionGLES.h"
#include "Runtime/GfxDevice/opengles/GLESDeviceState.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/Prismel/ShaderBuilder.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "fuzz/FuzzEngine.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

size_t Count(const std::string& text, const char* what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

void CheckText(const std::string& text, int version, size_t combinerBlocks)
{
    Check(text.size() >= 2 && text.compare(text.size() - 2, 2, "}\n") == 0);
    Check(Count(text, "{") == Count(text, "}"));
    Check(Count(text, "\nvoid main()\n") == 1);
    Check((text.rfind("#version 300 es\n", 0) == 0) == (version > 299));
    Check(Count(text, "#version") == (version > 299 ? 1u : 0u));
    if (combinerBlocks != size_t(-1))
        Check(Count(text, "/* Combiner ") == combinerBlocks);
}

// A key equal to itself under every cache's order, and to a copy whose
// entries past the units in use differ.
void CheckOrders(const FFPKey& key)
{
    FFPKey other = key;
    for (int unit = key.textureUnitCount; unit < FFPKey::kMaxUnits; ++unit)
    {
        other.colorCombiners[unit] ^= 0x5A5A5A5Au;
        other.alphaCombiners[unit] ^= 0xA5A5A5A5u;
    }
    const FFPProgramKeyLess program;
    const FFPVertexKeyLess vertex;
    const FFPFragmentKeyLess fragment;
    Check(!program(key, key) && !program(key, other) && !program(other, key));
    Check(!vertex(key, key) && !vertex(key, other) && !vertex(other, key));
    Check(!fragment(key, key) && !fragment(key, other) && !fragment(other, key));
}

int Literal(const Prismel::StateFloat& value)
{
    if (!value.IsLiteral() || !(value.value >= -1000.0f && value.value <= 1000.0f))
        return 0;
    return static_cast<int>(value.value);
}

void Emulate(const Prismel::ParserPass& pass)
{
    GLESDeviceState state;
    const int units = static_cast<int>(std::min<size_t>(pass.textureStages.size(), GLESDeviceState::kTextureUnitCount));
    for (int i = 0; i < units; ++i)
    {
        state.textureUnits[i].colorCombiner = pass.textureStages[size_t(i)].colorCombiner;
        state.textureUnits[i].alphaCombiner = pass.textureStages[size_t(i)].alphaCombiner;
        // Odd units as cube maps: both sampler forms see every word.
        state.textureUnits[i].dimension = (i & 1) != 0 ? kTexDimCUBE : kTexDim2D;
    }
    state.lighting = pass.state.lighting;
    state.specular = pass.state.separateSpecular;
    // The language's modes (1 emission, 2 ambient and diffuse) as the device
    // numbers them; others as they stand, to be refused.
    const int material = pass.state.colorMaterial;
    state.colorMaterialMode = static_cast<uint8_t>(material == 1 ? 2 : material == 2 ? 1 : material);
    // The lights are the scene's: one of each kind.
    state.lightCount = 3;
    state.lightTypes[0] = kGfxLightSpot;
    state.lightTypes[1] = kGfxLightDirectional;
    state.lightTypes[2] = kGfxLightPoint;
    state.vertexColorPresent = pass.state.colorMaterial != 0;
    BlendStateGLES blend;
    blend.sourceState.alphaTest = static_cast<uint8_t>(Literal(pass.state.alphaTest));
    state.currentBlend = &blend;

    FFPKey key;
    BuildFFPKey(state, units, pass.state.fogMode, key);
    Check(key.textureUnitCount <= FFPKey::kMaxUnits && key.lightCount <= 8);
    CheckOrders(key);
    GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
    for (bool block : {false, true})
    {
        gles.useUniformBuffers = block;
        for (int version : {100, 300})
        {
            CheckText(GenerateFFPVertexShader(key, version), version, size_t(-1));
            CheckText(GenerateFFPFragmentShader(key, version), version, key.textureUnitCount);
        }
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureFuzzEngine();
    GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.shaderRendererNameCount == 0)
    {
        caps.shaderRendererNames = {"gles3"};
        caps.shaderRendererNameCount = 1;
    }
    ShaderDiagnostics diagnostics;
    Prismel::ParserShader* shader =
        Prismel::ParseShaderText(reinterpret_cast<const char*>(data), size, kGfxRendererOpenGLES3x, &diagnostics);
    if (shader == nullptr)
        return 0;
    for (const Prismel::ParserSubShader* sub : shader->subshaders)
        for (const Prismel::ParserBasePass* pass : sub->passes)
            if (pass->passKind == Prismel::kParserPassNormal)
                Emulate(*static_cast<const Prismel::ParserPass*>(pass));
    delete shader;
    return 0;
}
