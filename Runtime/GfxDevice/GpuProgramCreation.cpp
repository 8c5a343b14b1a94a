/*
 * Sorts shader program texts by their leading tag, and hands those the current device can take to
 * the maker registered for its family. IsProgramTextForOtherDevice answers from the tag alone,
 * while CreateGpuProgramFromText builds the program or returns null. Both read the renderer and
 * the graphics caps at each call, so an answer holds only for the device current at that moment.
 * The remaining functions are independent text helpers for conditional sections, array uniform
 * names and vertex channel names.
 */
#include "Runtime/GfxDevice/GpuProgramCreation.h"

#include <atomic>
#include <cstring>
#include <strings.h>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Entries start null, and a family without a maker yields null programs rather than an error.
std::atomic<GpuProgramMaker> g_Makers[kGpuProgramFamilyCount] = {};

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsOpenGLFamily(int renderer)
{
    return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x ||
           renderer == kGfxRendererOpenGLCore;
}

// The texts no device of this system runs.
const char* const kForeignPrefixes[] = {
    "vs_2_0",     "vs_3_0",      "ps_2_0",      "ps_3_0",     "vs_4_0_level_9", "ps_4_0_level_9", "vs_dx11",
    "vs_4_0",     "vs_5_0",      "ps_dx11",     "ps_4_0",     "ps_5_0",         "gs_4_0",         "gs_5_0",
    "hs_5_0",     "ds_5_0",      "vs_360",      "ps_360",     "sce_vp_rsx",     "sce_fp_rsx",     "sce_vp_psp2",
    "sce_fp_psp2", "sce_vp_psm", "sce_fp_psm",  "sce_vs",     "sce_ps",         "sce_hs",         "sce_ds",
    "sce_gs"};
const char* const kArbPrefixes[] = {"!!ARBvp1.0", "3.0-!!ARBvp1.0", "!!ARBfp1.0", "3.0-!!ARBfp1.0"};

template<size_t N>
bool StartsWithAny(const char* text, const char* const (&prefixes)[N])
{
    for (const char* prefix : prefixes)
        if (StartsWith(text, prefix))
            return true;
    return false;
}

bool IsMetalText(const char* text)
{
    return StartsWith(text, "metal_vs") || StartsWith(text, "metal_fs");
}

// The OpenGL ES texts' level rules: whether the family's device at this level
// (or with the driver's allowance) takes the tag.
bool GLES31AEPAllowed(const GraphicsCaps& caps)
{
    // The level ranges of the three rules nest: level 2 passes only the GLES3 rule, level 3 also
    // GLES31, levels 4 and 5 all three. The caps' allowances apply whatever the level.
    return caps.glLevel == 4 || caps.glLevel == 5 || caps.acceptsGLES31Programs;
}

bool GLES31Allowed(const GraphicsCaps& caps)
{
    return (caps.glLevel >= 3 && caps.glLevel <= 5) || caps.acceptsGLES31Programs;
}

bool GLES3Allowed(const GraphicsCaps& caps)
{
    return (caps.glLevel >= 2 && caps.glLevel <= 5) || caps.acceptsGLES3ProgramsOnDesktop;
}

GpuProgram* MakeGLES(const char* text, CreateGpuProgramOutput& output)
{
    // Loaded once, so the null test and the call use the same pointer even if SetGpuProgramMaker
    // swaps it in between.
    const GpuProgramMaker maker = g_Makers[kGpuProgramFamilyGLES].load();
    return maker != nullptr ? maker(text, output) : nullptr;
}

// Takes a plain char of any value, where isspace would need a cast for negative ones.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}

bool IsProgramTextForOtherDevice(const char* text)
{
    if (text == nullptr)
        return false;
    const GfxDevice* device = GetGfxDevicePtr();
    const int renderer = device != nullptr ? device->GetRenderer() : kGfxRendererNull;
    // Without a drawing device there is no other device to compare with, so no text counts as
    // foreign.
    if (renderer == kGfxRendererNull)
        return false;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool gl = IsOpenGLFamily(renderer);
    if (StartsWith(text, "!!GLSL"))
        return true;
    // Longer tags must be tested first: "!!GLES31AEP" also starts with "!!GLES31", "!!GLES3" and
    // "!!GLES", and would be judged by the wrong level rule further down.
    if (StartsWith(text, "!!GLES31AEP"))
        return !(gl && GLES31AEPAllowed(caps));
    if (StartsWith(text, "!!GLES31"))
        return !(gl && GLES31Allowed(caps));
    if (StartsWith(text, "!!GLES3"))
        return !(gl && GLES3Allowed(caps));
    if (StartsWith(text, "!!GLES"))
        return !(gl && caps.glLevel == 1);
    if (StartsWith(text, "!!GL3x"))
        return !(gl && caps.glLevel >= 7);
    if (StartsWith(text, "!!GL4x"))
        return !(gl && caps.glLevel >= 12);
    if (StartsWithAny(text, kForeignPrefixes))
        return true;
    if (IsMetalText(text))
        return renderer != kGfxRendererMetal;
    if (StartsWithAny(text, kArbPrefixes))
        return true;
    return false;
}

GpuProgramMaker SetGpuProgramMaker(GpuProgramFamily family, GpuProgramMaker maker)
{
    if (family < 0 || family >= kGpuProgramFamilyCount)
        return nullptr;
    // Returns the maker it replaces, so a caller can put it back later; null can also mean that
    // there was none.
    return g_Makers[family].exchange(maker);
}

GpuProgram* CreateGpuProgramFromText(const char* text, CreateGpuProgramOutput& output)
{
    if (text == nullptr)
        text = "";
    // The pointer is tested first because GetRealGfxDevice returns a reference, which cannot
    // express that no device is set.
    const GfxDevice* device = GetGfxDevicePtr() != nullptr ? &GetRealGfxDevice() : nullptr;
    const int renderer = device != nullptr ? device->GetRenderer() : kGfxRendererNull;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool gl = IsOpenGLFamily(renderer);
    if (StartsWith(text, "!!GLSL"))
        return nullptr;
    // The offset is the tag's length, here 11 characters, so the maker sees only what follows the
    // tag. A changed tag needs its offset changed too.
    if (StartsWith(text, "!!GLES31AEP"))
        return gl && GLES31AEPAllowed(caps) ? MakeGLES(text + 11, output) : nullptr;
    if (StartsWith(text, "!!GLES31"))
        return gl && GLES31Allowed(caps) ? MakeGLES(text + 8, output) : nullptr;
    if (StartsWith(text, "!!GLES3"))
        return gl && GLES3Allowed(caps) ? MakeGLES(text + 7, output) : nullptr;
    if (StartsWith(text, "!!GLES"))
        return gl && (caps.glLevel == 1 || caps.acceptsGLESProgramsOnLevel3) ? MakeGLES(text + 6, output) : nullptr;
    if (StartsWith(text, "!!GL3x") || StartsWith(text, "!!GL2x"))
        return gl && caps.glLevel >= 7 ? MakeGLES(text + 6, output) : nullptr;
    if (StartsWith(text, "!!GL4x"))
        return gl && caps.glLevel >= 12 ? MakeGLES(text + 6, output) : nullptr;
    if (StartsWithAny(text, kForeignPrefixes) || StartsWith(text, "agal_vs") || StartsWith(text, "agal_ps"))
        return nullptr;
    if (IsMetalText(text))
    {
        if (renderer != kGfxRendererMetal)
            return nullptr;
        // Unlike the OpenGL makers, this one gets the text with its tag, which still tells the
        // vertex from the fragment stage.
        const GpuProgramMaker maker = g_Makers[kGpuProgramFamilyMetal].load();
        return maker != nullptr ? maker(text, output) : nullptr;
    }
    if (std::strcmp(text, "!!error") == 0)
    {
        PrintConsole("Shader had programs with errors, disabling subshader\n");
        return nullptr;
    }
    // A null text was turned into an empty one above and ends here too.
    if (*text == '\0')
    {
        ORVEX_LOG_WARNING("GpuProgram creation error: empty shader string");
        return nullptr;
    }
    ORVEX_LOG_WARNING_FORMAT("Failed to create a shader variant (starts with '%.10s'). You probably have precompiled "
                             "shader asset from an old Orvex version.",
                             text);
    return nullptr;
}

// Returns the bodies of all "#ifdef name" sections joined together, and puts the text around them
// in remainder. For name A, "x#ifdef A\ny#endif z" gives "\ny" and the remainder "x z". The
// remainder must not be the same string as text, since it is cleared before text is read.
std::string ExtractIfdefSections(const char* name, const std::string& text, std::string* remainder)
{
    const std::string opening = std::string("#ifdef ") + (name != nullptr ? name : "");
    std::string result;
    if (remainder != nullptr)
        remainder->clear();
    size_t position = 0;
    // Where the text outside the sections starts again.
    size_t outside = 0;
    bool found = false;
    for (;;)
    {
        const size_t marker = text.find(opening, position);
        if (marker == std::string::npos)
            break;
        const size_t body = marker + opening.size();
        // The name must end here, or a search for FOO would also take "#ifdef FOOBAR". Only
        // position moves on, not outside, so the skipped directive stays in the remainder.
        if (body >= text.size() || !IsBlank(text[body]))
        {
            position = body;
            continue;
        }
        // The matching "#endif"; each search goes on from its own last hit, so
        // a run of directives costs one pass over the text.
        size_t cursor = body;
        size_t nextEnd = text.find("#endif", cursor);
        size_t nextIf = text.find("#if", cursor);
        int depth = 1;
        size_t end = std::string::npos;
        while (nextEnd != std::string::npos)
        {
            // "#if" also finds "#ifdef" and "#ifndef", so every nested conditional adds a level.
            // With one "#if" inside the section, depth goes 1, 2, 1, 0 and the second "#endif"
            // closes it. An "#else" is not treated specially and stays in the body.
            if (nextIf != std::string::npos && nextIf < nextEnd)
            {
                ++depth;
                nextIf = text.find("#if", nextIf + 3);
                continue;
            }
            if (--depth == 0)
            {
                end = nextEnd;
                break;
            }
            cursor = nextEnd + 6;
            nextEnd = text.find("#endif", cursor);
            if (nextIf != std::string::npos && nextIf < cursor)
                nextIf = text.find("#if", cursor);
        }
        if (remainder != nullptr)
            remainder->append(text, outside, marker - outside);
        found = true;
        if (end == std::string::npos)
        {
            // No "#endif": the section takes the rest of the text.
            result.append(text, body, std::string::npos);
            outside = text.size();
            break;
        }
        // Nested directives are copied as they stand. The search resumes after the closing
        // "#endif", so a section of the same name inside this one is not extracted a second time.
        result.append(text, body, end - body);
        outside = end + 6;
        position = outside;
    }
    if (remainder != nullptr)
    {
        if (!found)
            *remainder = text;
        else
            remainder->append(text, outside, std::string::npos);
    }
    return result;
}

bool IsArrayUniformName(const char* name, size_t length, int arraySize, bool* isArray)
{
    // Compares by length, so name need not be terminated there. At least one character must
    // precede the suffix: "a[0]" passes, "[0]" alone does not.
    const bool array = name != nullptr && length >= 4 && std::memcmp(name + length - 3, "[0]", 3) == 0;
    if (isArray != nullptr)
        *isArray = array;
    // With arraySize 4 and a name without the suffix the result is true while isArray is set to
    // false.
    return array || arraySize > 1;
}

int GetVertexChannelFromName(const char* name)
{
    static const char* const kNames[kVertexChannelCount] = {"VERTEX",    "NORMAL",    "COLOR",     "TEXCOORD",
                                                            "TEXCOORD1", "TEXCOORD2", "TEXCOORD3", "TANGENT"};
    if (name == nullptr)
        return -1;
    // The index is the channel number, so the order of kNames is fixed. Whole names are compared:
    // "texcoord1" gives 4, and "TEXCOORD0" gives -1.
    for (int channel = 0; channel < kVertexChannelCount; ++channel)
        if (strcasecmp(name, kNames[channel]) == 0)
            return channel;
    return -1;
}
