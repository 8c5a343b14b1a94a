// Shader texts from bundles and downloads: the scanner and the grammar over
// untrusted bytes, for the OpenGL ES 3 renderer (which keeps only its own
// sub-programs) and for Metal (which keeps all). Whatever the text, the
// parse must end with every token text given back and every frame removed;
// a tree that comes back is walked whole: its tags must name their ids again,
// its property ids must have names, its diagnostics must be ordered.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/Prismel/ShaderBuilder.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "fuzz/FuzzEngine.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void WalkTags(const Prismel::ParserTagMap& tags)
{
    for (const auto& [key, value] : tags)
    {
        Check(Prismel::GetShaderTagID(Prismel::GetShaderTagName(key)) == key);
        Check(Prismel::GetShaderTagID(Prismel::GetShaderTagName(value)) == value);
    }
}

void WalkProperty(int32_t id)
{
    if (id != -1)
        Check(FastPropertyName(id).GetName() != nullptr);
}

void WalkVector(const Prismel::StateVector& vector)
{
    WalkProperty(vector.propertyId);
    for (const Prismel::StateFloat* component : {&vector.x, &vector.y, &vector.z, &vector.w})
        WalkProperty(component->propertyId);
}

void WalkPass(const Prismel::ParserBasePass& base)
{
    Check(base.passKind >= Prismel::kParserPassNormal && base.passKind <= Prismel::kParserPassGrab);
    if (base.passKind == Prismel::kParserPassGrab)
    {
        WalkTags(static_cast<const Prismel::ParserGrabPass&>(base).tags);
        return;
    }
    if (base.passKind != Prismel::kParserPassNormal)
        return;
    const Prismel::ParserPass& pass = static_cast<const Prismel::ParserPass&>(base);
    WalkTags(pass.tags);
    WalkProperty(pass.state.depthTest.propertyId);
    WalkVector(pass.state.color);
    WalkVector(pass.state.fogColor);
    for (int target = 0; target < Prismel::kChannelTargetCount; ++target)
        Check(pass.state.channels.sourceOfTarget[target] >= -1 && pass.state.channels.sourceOfTarget[target] <= 7);
    for (const Prismel::ParserTextureStage& stage : pass.textureStages)
    {
        WalkProperty(stage.textureProperty);
        WalkVector(stage.constantColor);
    }
    Check(pass.programs[0] == nullptr);
    for (const Prismel::ParserSubProgramList* list : pass.programs)
        if (list != nullptr)
            for (const Prismel::ParserSubProgram* sub : *list)
            {
                Check(sub != nullptr);
                for (const Prismel::ParserConstantBuffer& buffer : sub->constantBuffers)
                    Check(buffer.name.size() < (size_t(1) << 31));
            }
}

void Parse(const char* text, size_t size, int32_t renderer)
{
    ShaderDiagnostics diagnostics;
    Prismel::ParserShader* shader = Prismel::ParseShaderText(text, size, renderer, &diagnostics);
    Check(Prismel::GetParserContext().liveTempStrings == 0);
    Check(Prismel::GetParserStateStack().Size() == 0);
    for (int slot = 0; slot < Prismel::kProgramSlotCount; ++slot)
        Check(Prismel::GetParserContext().programSlots[slot] == nullptr);
    // Errors first, and one entry per message and line.
    bool warningSeen = false;
    for (const ShaderDiagnostic& d : diagnostics)
    {
        Check(!(warningSeen && !d.warning));
        warningSeen = warningSeen || d.warning;
    }
    if (shader == nullptr)
        return;
    for (const Prismel::ParserProperty& property : shader->properties)
        Check(property.type >= Prismel::kPropColor && property.type <= Prismel::kPropTexture);
    for (const Prismel::ParserSubShader* sub : shader->subshaders)
    {
        WalkTags(sub->tags);
        for (const Prismel::ParserBasePass* pass : sub->passes)
            WalkPass(*pass);
    }
    delete shader;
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
    const char* text = reinterpret_cast<const char*>(data);
    Parse(text, size, kGfxRendererOpenGLES3x);
    Parse(text, size, kGfxRendererMetal);
    return 0;
}
