/*
 * Keeps one program variant's text until the current device turns it into a GPU program, then
 * holds that program and frees it through whichever device is current at destruction.
 */
#include "Runtime/Shaders/Prismel/SubProgram.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"

namespace Prismel
{
// The name is copied from the parser's context, so construct this while the context still names
// the right shader. The usage pointer is kept but not owned.
SubProgram::SubProgram(const char* text, PropertyUsage* usage)
    : m_Parameters(ORVEX_NEW(GpuProgramParameters, kMemShader)()),
      m_ProgramText(text != nullptr ? text : ""),
      m_DebugName(GetParserContext().currentShaderName),
      m_Usage(usage)
{
}

SubProgram::~SubProgram()
{
    if (m_GpuProgram != nullptr)
    {
        // Without a device the program goes the way the base device frees it.
        if (GfxDevice* device = GetGfxDevicePtr())
            device->DestroyGpuProgram(m_GpuProgram);
        else
            ORVEX_DELETE(m_GpuProgram, kMemGfxDevice);
        m_GpuProgram = nullptr;
    }
    ORVEX_DELETE(m_Parameters, kMemShader);
}

void SubProgram::CreateGpuProgram()
{
    if (m_GpuProgram != nullptr)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    CreateGpuProgramOutput output;
    output.usage = m_Usage;
    output.name = m_DebugName.c_str();
    m_GpuProgram = device->CreateGpuProgram(m_ProgramText.c_str(), output);
    device->SetGpuProgramName(m_GpuProgram, m_DebugName.c_str());
    // Copying into the existing object keeps references handed out by GetParameters valid.
    if (output.parameters != nullptr && output.parameters != m_Parameters)
        *m_Parameters = *output.parameters;
    if (output.channels != nullptr)
        m_Channels = *output.channels;
    if (m_GpuProgram != nullptr)
    {
        // Swapping with a temporary releases the storage, which clear() need not do. After a
        // failure both strings stay, because the next call needs them.
        std::string().swap(m_ProgramText);
        std::string().swap(m_DebugName);
    }
}

void DeleteSubProgram(SubProgram*& subProgram)
{
    if (subProgram != nullptr)
        ORVEX_DELETE(subProgram, kMemShader);
    subProgram = nullptr;
}
}
