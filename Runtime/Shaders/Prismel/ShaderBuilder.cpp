#include "Runtime/Shaders/Prismel/ShaderBuilder.h"

#include <cstring>

#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/ShaderState.h"

namespace Prismel
{
ParserShader* ParseShaderText(const char* text, size_t length, int32_t renderer, ShaderDiagnostics* diagnostics)
{
    if (text == nullptr)
        length = 0;
    if (length > 2 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
    {
        text += 3;
        length -= 3;
    }
    ShaderDiagnostics ownDiagnostics;
    ParserContext& context = GetParserContext();
    context.renderer = renderer;
    context.diagnostics = diagnostics != nullptr ? diagnostics : &ownDiagnostics;
    context.currentShaderName.clear();
    context.skipSubProgram = false;
    context.ClearProgramSlots();

    ParserStateStack& stack = GetParserStateStack();
    ParserState* bottom = new ParserState;
    SetDefaultPassState(bottom->state);
    stack.Push(bottom);

    ParserShader* shader = new ParserShader;
    context.currentShader = shader;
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
    while (stack.Size() > 1)
        PopParserState();
    delete stack.Pop();
    stack.Release();

    if (result != 0)
    {
        delete shader;
        return nullptr;
    }
    return shader;
}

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
            const GraphicsCaps& caps = GetGraphicsCaps();
            const size_t count = static_cast<size_t>(caps.shaderRendererNameCount < 0 ? 0 : caps.shaderRendererNameCount);
            for (size_t i = 0; i < count && i < caps.shaderRendererNames.size(); ++i)
                if (std::strstr(platformText, caps.shaderRendererNames[i].c_str()) != nullptr)
                    return false;
            return true;
        }
        default: return false;
    }
    return std::strstr(platformText, name) == nullptr;
}
}
