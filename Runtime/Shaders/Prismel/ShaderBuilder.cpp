/*
 * Turns shader text into a parse tree and the tree into a runtime shader. Parsing runs through a
 * parser context and state stack shared by the whole parser, which are set up and emptied again
 * around one text at a time. Building then goes top down, from shader to subshader, pass, program
 * and sub-program, each level creating its object and handing it to the level above. A pass's
 * property usage is passed down so that state, sub-programs and texture stages all record into it.
 * The fallback is resolved and the build finished only when the shader's own subshaders are in
 * place.
 */
#include "Runtime/Shaders/Prismel/ShaderBuilder.h"

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Prismel/Program.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/ShaderState.h"

namespace Prismel
{
// The parser takes its input and output through the shared context rather than through arguments,
// so a second parse started before this one returns would overwrite its state. The declared name
// is left in the context on return, while the pointers to this call's objects are reset.
ParserShader* ParseShaderText(const char* text, size_t length, int32_t renderer, ShaderDiagnostics* diagnostics)
{
    if (text == nullptr)
        length = 0;
    // The casts matter where char is signed, because a byte 0xEF would then compare as a negative
    // number. A null text has length 0 by now, so the length test also keeps text[0] from being
    // read.
    if (length > 2 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
    {
        text += 3;
        length -= 3;
    }
    ShaderDiagnostics ownDiagnostics;
    ParserContext& context = GetParserContext();
    context.renderer = renderer;
    // May point at a local object, which is why the context's pointer is set back to null before
    // returning.
    context.diagnostics = diagnostics != nullptr ? diagnostics : &ownDiagnostics;
    // Cleared up front so that a text declaring no name does not leave the previous text's name
    // behind.
    context.currentShaderName.clear();
    context.skipSubProgram = false;
    context.ClearProgramSlots();

    ParserStateStack& stack = GetParserStateStack();
    // The bottom frame holds the default pass state, and the frames of opened blocks lie on top of
    // it. It is pushed before scanning starts.
    ParserState* bottom = new ParserState;
    SetDefaultPassState(bottom->state);
    stack.Push(bottom);

    ParserShader* shader = new ParserShader;
    context.currentShader = shader;
    // Lives only as long as this call, so nothing in the returned tree may point into it.
    StackAllocator tempStrings(0x8000, "ALLOC_TEMP_STRINGS");
    context.tempStrings = &tempStrings;

    BeginScanningText(text, length);
    const int result = PrismelParse();
    EndScanningText();

    context.tempStrings = nullptr;
    context.currentShader = nullptr;
    context.diagnostics = nullptr;
    // What a failed parse left: the program blocks of an unfinished pass and
    // the frames of unclosed blocks.
    context.ClearProgramSlots();
    context.skipSubProgram = false;
    // After a clean parse just the bottom frame is left and the loop does nothing. After a syntax
    // error inside nested blocks, say with 4 frames on the stack, it pops 3, and the bottom frame
    // allocated above is deleted by hand.
    while (stack.Size() > 1)
        PopParserState();
    delete stack.Pop();
    stack.Release();

    // Looks at the parser's result alone. Errors that went into the diagnostics without stopping
    // the parser still yield a tree, so callers must check both.
    if (result != 0)
    {
        delete shader;
        return nullptr;
    }
    return shader;
}

// Works by substring: for renderer 1 the text "d3d9 d3d11" contains "d3d9" and gives false, while
// "d3d11" alone gives true. An empty but non-null text names nobody and gives true for the
// renderers listed here.
bool IsProgramForOtherRenderer(int32_t renderer, const char* platformText)
{
    if (platformText == nullptr)
        return false;
    const char* name = nullptr;
    switch (renderer)
    {
        case 0: name = "opengl"; break;
        case 1: name = "d3d9"; break;
        case 2: name = "d3d11"; break;
        case 3: name = "ps3"; break;
        case 6: name = "xbox360"; break;
        case 12: name = "psp2"; break;
        case 13: name = "ps4"; break;
        case 14: name = "xboxone"; break;
        case 8:
        case 11:
        case 17:
        {
            // These renderers can go by several names, taken from the device capabilities, and one
            // match is enough. The count is clamped at zero and also bounded by the vector's size;
            // with no names at all, every non-null text counts as foreign.
            const GraphicsCaps& caps = GetGraphicsCaps();
            const size_t count = static_cast<size_t>(caps.shaderRendererNameCount < 0 ? 0 : caps.shaderRendererNameCount);
            for (size_t i = 0; i < count && i < caps.shaderRendererNames.size(); ++i)
                if (std::strstr(platformText, caps.shaderRendererNames[i].c_str()) != nullptr)
                    return false;
            return true;
        }
        // A renderer kind not listed filters nothing out.
        default: return false;
    }
    return std::strstr(platformText, name) == nullptr;
}
}

// ---- building runtime shaders from the tree

namespace Prismel
{
namespace
{
// The keyword set is 128 bits in two words, so index must be 0 to 127. Index 70, for example, is
// word 70 >> 6 = 1 and bit 70 & 63 = 6.
bool HasKeyword(const uint64_t mask[2], int index)
{
    return (mask[index >> 6] >> (index & 63) & 1) != 0;
}

void CopyChannels(const ParserChannelBindings& parsed, ChannelAssignments& channels)
{
    for (int target = 0; target < kChannelTargetCount; ++target)
        channels.channels[target] = static_cast<int8_t>(parsed.sourceOfTarget[target]);
    channels.targetMask = parsed.boundTargets;
    channels.sourceMask = parsed.usedSources;
}

// A vector bound to one property counts as a whole, 16 bytes. Otherwise its four components are
// recorded separately at 4 bytes each, since each may name its own property.
void AddUsage(PropertyUsage& usage, const StateVector& value)
{
    if (value.propertyId != -1)
    {
        usage.Add(value.propertyId, 16);
        return;
    }
    for (const StateFloat* component : {&value.x, &value.y, &value.z, &value.w})
        usage.Add(component->propertyId, 4);
}

// Without a device this reports the null renderer instead of failing, so shaders can be built
// before or without one.
int32_t Renderer()
{
    const GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr ? device->GetRenderer() : kGfxRendererNull;
}
}

RuntimeShader* ParseAndBuildShader(const char* text, size_t length, std::vector<int32_t>& dependencies, bool isBaked,
                                   ParserShader** outParsed, ShaderDiagnostics* diagnostics, int32_t renderer)
{
    ShaderDiagnostics ownDiagnostics;
    if (diagnostics == nullptr)
        diagnostics = &ownDiagnostics;
    diagnostics->ClearUnkept();
    ParserShader* parsed = ParseShaderText(text, length, renderer, diagnostics);
    // Handed over before any later exit, so the caller gets the tree even when the build is
    // skipped or fails, and gets null after a failed parse.
    if (outParsed != nullptr)
        *outParsed = parsed;
    if (parsed == nullptr)
        return nullptr;
    RuntimeShader* shader = nullptr;
    if (!diagnostics->HasErrors())
    {
        // The result is never null; a shader that cannot be used shows itself by an empty
        // subshader list, tested after fallbacks have been added.
        shader = BuildRuntimeShader(*parsed, dependencies, isBaked, diagnostics);
        if (shader->subshaders.empty())
        {
            if (!parsed->fallbackOff)
                diagnostics->Add("No subshaders can run on this graphics card", -1, true, false);
            delete shader;
            shader = nullptr;
        }
    }
    // Without outParsed the tree dies here while the shader lives on, so whatever the builders
    // need from the tree must have been copied by now.
    if (outParsed == nullptr)
        delete parsed;
    return shader;
}

RuntimeShader* BuildRuntimeShader(const ParserShader& parsed, std::vector<int32_t>& dependencies, bool isBaked,
                                  ShaderDiagnostics* diagnostics)
{
    // A baked shader's list comes from the caller and is left alone; otherwise it is collected
    // afresh during this build.
    if (!isBaked)
        dependencies.clear();
    RuntimeShader* shader = new RuntimeShader;
    // A shader naming itself would look itself up as its own fallback. The name stays empty in
    // that case and the build goes on.
    if (!parsed.fallback.empty() && parsed.fallback == parsed.name)
    {
        if (diagnostics != nullptr)
            diagnostics->Add(Format("can't fallback to the same shader name '%s'", parsed.name.c_str()), 0, true,
                             false);
    }
    else
        shader->fallbackName = parsed.fallback;
    shader->customEditor = parsed.customEditor;
    shader->dependencies = parsed.dependencies;

    PropertySheet* sheet = ORVEX_NEW(PropertySheet, kMemShader)();
    for (const ParserProperty& property : parsed.properties)
    {
        const int32_t id = FastPropertyName::FromText(property.name.c_str());
        // The gamma flag marks properties of other types too, so a float can be marked here and
        // still be stored by SetFloat below.
        if (property.type == kPropColor || (property.flags & kPropFlagGamma) != 0)
            sheet->AddColorProperty(id);
        switch (property.type)
        {
            case kPropTexture:
                sheet->AddTextureBinding(id, new TexEnv(property.defaultTexture.c_str(), property.textureDimension));
                break;
            case kPropFloat:
            case kPropRange: sheet->SetFloat(id, property.defaultValues[0]); break;
            // Colors and the remaining types all store four components.
            default:
                sheet->SetVector(id, Vector4f(property.defaultValues[0], property.defaultValues[1],
                                              property.defaultValues[2], property.defaultValues[3]));
                break;
        }
    }
    shader->defaultProperties = sheet;
    // A subshader that fails to build is left out and the rest keep their order in the text.
    for (const ParserSubShader* parsedSubShader : parsed.subshaders)
        if (SubShader* subShader = BuildSubShader(*parsedSubShader, dependencies, isBaked, diagnostics))
            shader->subshaders.push_back(subShader);
    // Must follow the loop above, because the fallback's subshaders are appended and have to come
    // after the shader's own. FinishBuild then sees the complete list.
    shader->ResolveFallback(dependencies, isBaked);
    shader->FinishBuild(dependencies, isBaked, diagnostics);
    return shader;
}

// Passes fail in two ways. A normal pass that BuildPass declines is dropped and the subshader goes
// on without it, but a UsePass that brings in nothing makes the whole subshader null.
SubShader* BuildSubShader(const ParserSubShader& parsed, std::vector<int32_t>& dependencies, bool isBaked,
                          ShaderDiagnostics* diagnostics)
{
    SubShader* subShader = new SubShader;
    subShader->passes.reserve(parsed.passes.size());
    for (const ParserBasePass* parsedPass : parsed.passes)
    {
        if (parsedPass->passKind == kParserPassNormal)
        {
            if (Pass* pass = BuildPass(*static_cast<const ParserPass*>(parsedPass)))
            {
                subShader->passes.push_back(pass);
                ++subShader->passCount;
            }
        }
        else if (parsedPass->passKind == kParserPassGrab)
        {
            subShader->passes.push_back(BuildGrabPass(*static_cast<const ParserGrabPass*>(parsedPass)));
            ++subShader->passCount;
        }
        else
        {
            // "shader name/PASS NAME": the last slash separates them, any length.
            const std::string& reference = parsedPass->name;
            // "Effects/Glow/BLUR" splits into shader "Effects/Glow" and pass "BLUR". A reference
            // without a slash, or with its only slash in front, has no shader name and is
            // reported.
            const size_t slash = reference.rfind('/');
            int added = 0;
            if (slash == std::string::npos || slash == 0)
            {
                if (diagnostics != nullptr)
                    diagnostics->Add("UsePass: unable to separate shader/passname part in '" + reference + "'", -1,
                                     false, false);
            }
            else
            {
                const std::string shaderName = reference.substr(0, slash);
                const ResolvedShader used = ResolveShaderReference(shaderName.c_str(), dependencies, isBaked);
                // Just the used shader's first subshader is searched. Several passes may share the
                // name, so one reference can add more than one.
                if (used.runtimeShader != nullptr && !used.runtimeShader->subshaders.empty())
                    added = used.runtimeShader->subshaders[0]->AddPassesNamed(reference.substr(slash + 1), *subShader);
                subShader->passCount += added;
            }
            if (added == 0)
            {
                delete subShader;
                return nullptr;
            }
        }
    }
    subShader->tags = parsed.tags;
    subShader->lod = parsed.lod;
    return subShader;
}

// Null when the pass is tagged for deferred rendering and the device lacks it. Otherwise the state
// is built first, since the programs need its gpuProgramId and usage gathering starts there.
Pass* BuildPass(const ParserPass& parsed)
{
    const auto lightMode = parsed.tags.find(kShaderTagLightMode);
    const int32_t mode = lightMode != parsed.tags.end() ? lightMode->second : -1;
    if (!GetGraphicsCaps().deferredRenderingSupported && mode != -1 && mode == GetShaderTagID("Deferred"))
        return nullptr;
    Pass* pass = new Pass(kPassNormal);
    pass->usage.Clear();
    BuildPassState(pass->state, parsed.state, mode == kShaderTagShadowCaster, &pass->usage);
    CopyChannels(parsed.state.channels, pass->channels);
    pass->tags = parsed.tags;
    pass->name = parsed.name;
    for (int slot = 0; slot < kProgramSlotCount; ++slot)
    {
        if (parsed.programs[slot] == nullptr)
            continue;
        Program* program = BuildProgram(*parsed.programs[slot], slot, pass->state.gpuProgramId, &pass->usage);
        pass->state.SetProgram(slot, program);
        // Drops the builder's own reference once the state has the program; without this the
        // program would outlive the pass.
        ThreadSharedObject::Release(program, kMemShader);
    }
    // Comes after the loop so that every slot's program is already set.
    pass->state.ShareProgramKeywords();
    pass->textureStages.reserve(parsed.textureStages.size());
    for (const ParserTextureStage& parsedStage : parsed.textureStages)
    {
        TextureStage stage;
        stage.textureProperty = parsedStage.textureProperty;
        pass->usage.Add(stage.textureProperty, 16);
        stage.colorCombiner = parsedStage.colorCombiner;
        stage.alphaCombiner = parsedStage.alphaCombiner;
        // Without a constant color the stage keeps its zero default and no usage is recorded for
        // it.
        if (parsedStage.hasConstantColor)
        {
            stage.constantColor = parsedStage.constantColor;
            stage.hasConstantColor = true;
            AddUsage(pass->usage, stage.constantColor);
        }
        stage.flags = parsedStage.usesLightmapMatrix ? 1 : 0;
        pass->textureStages.push_back(stage);
    }
    return pass;
}

Pass* BuildGrabPass(const ParserGrabPass& parsed)
{
    Pass* pass = new Pass(kPassGrab);
    pass->name = parsed.name;
    pass->tags = parsed.tags;
    if (!parsed.textureName.empty())
        pass->grabTextureName = FastPropertyName::FromText(parsed.textureName.c_str());
    return pass;
}

// Variants are filtered before they are built, so skipped ones add nothing to the pass's usage.
// The program can therefore hold fewer sub-programs than the size it was constructed with, even
// none.
Program* BuildProgram(const ParserSubProgramList& subPrograms, int32_t programKind, int32_t gpuProgramId,
                      PropertyUsage* usage)
{
    Program* program = ORVEX_NEW(Program, kMemShader)(subPrograms.size(), programKind);
    program->SetGpuProgramId(gpuProgramId);
    // With no device there is nothing to rule the variants out, so they are all kept.
    const bool nativeShadows = Renderer() == kGfxRendererNull || GetGraphicsCaps().hasNativeShadowMap;
    for (size_t i = 0; i < subPrograms.size(); ++i)
    {
        const ParserSubProgram& parsed = *subPrograms[i];
        // SHADOWS_NATIVE variants need native shadow maps.
        if (!nativeShadows && HasKeyword(parsed.keywordMask, 11))
            continue;
        if (IsProgramTextForOtherDevice(parsed.programText.c_str()))
            continue;
        SubProgram* subProgram = BuildSubProgram(parsed, usage);
        // The first entry gets its GPU program during the build; later entries are added without
        // one being created here.
        if (i == 0)
            subProgram->CreateGpuProgram();
        program->AddSubProgram(subProgram);
    }
    return program;
}

SubProgram* BuildSubProgram(const ParserSubProgram& parsed, PropertyUsage* usage)
{
    SubProgram* subProgram = ORVEX_NEW(SubProgram, kMemShader)(parsed.programText.c_str(), usage);
    ShaderKeywordSet keywords;
    keywords.words[0] = parsed.keywordMask[0];
    keywords.words[1] = parsed.keywordMask[1];
    subProgram->SetKeywords(keywords);
    ChannelAssignments& channels = subProgram->GetChannels();
    CopyChannels(parsed.channels, channels);
    // A sub-program that binds no channel gets source 0 on target 0, so its target mask does not
    // stay empty.
    if (channels.targetMask == 0)
        channels.Bind(0, 0);

    GpuProgramParameters& parameters = subProgram->GetParameters();
    // Index -1 marks parameters outside any constant buffer; the members added further down pass
    // their buffer's index instead.
    for (const ParserValueParam& value : parsed.valueParams)
        parameters.AddValueParameter(value.index, value.baseType, value.columnCount, value.name.c_str(), -1, usage);
    for (const ParserMatrixParam& matrix : parsed.matrixParams)
        parameters.AddMatrixParameter(matrix.index, matrix.baseType, matrix.name.c_str(), matrix.rowCount, 4, -1,
                                      usage);
    GfxDevice* device = GetGfxDevicePtr();
    for (const ParserConstantBuffer& buffer : parsed.constantBuffers)
    {
        // Bindings are matched by name and the first match wins. A buffer without a binding keeps
        // -1.
        int32_t bindIndex = -1;
        for (const ParserBufferBinding& binding : parsed.constantBufferBindings)
            if (binding.name == buffer.name)
            {
                bindIndex = binding.index;
                break;
            }
        const int32_t nameId = FastPropertyName::FromText(buffer.name.c_str());
        const int index = parameters.AddConstantBuffer(nameId, buffer.size, bindIndex);
        // Registers the size held by the parameters, not the parsed one, so the device and the
        // sub-program agree on it.
        if (device != nullptr)
            device->RegisterConstantBuffer(nameId, parameters.GetConstantBuffers()[static_cast<size_t>(index)].size);
        for (const ParserValueParam& value : buffer.valueParams)
            parameters.AddValueParameter(value.index, value.baseType, value.columnCount, value.name.c_str(), index,
                                         usage);
        for (const ParserMatrixParam& matrix : buffer.matrixParams)
            parameters.AddMatrixParameter(matrix.index, matrix.baseType, matrix.name.c_str(), matrix.rowCount, 4,
                                          index, usage);
    }
    // Runs once all values, matrices and constant buffers are in. The buffer index from
    // AddConstantBuffer is not used past this point, and textures and buffers are added
    // afterwards.
    parameters.Finalize();
    for (const ParserTextureParam& texture : parsed.textureParams)
        parameters.AddTextureParameter(texture.textureIndex, texture.samplerIndex, texture.name.c_str(),
                                       texture.dimension, usage);
    for (const ParserBufferBinding& buffer : parsed.buffers)
        parameters.AddBufferParameter(buffer.index, buffer.name.c_str(), usage, 0);
    return subProgram;
}
}
