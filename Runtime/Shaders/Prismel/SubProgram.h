#pragma once
#include <string>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/ShaderKeywords.h"

class GpuProgram;
class GpuProgramParameters;

namespace Prismel
{
struct PropertyUsage;

// One compiled variant of one program stage of a pass: the program text for
// one keyword combination, the parameters and vertex inputs it reads, and the
// device's program once made (lazily: the first variant of a program when its
// pass is built, the others when first chosen). Destroyed through the
// device's DestroySubProgram.
class SubProgram
{
public:
    // The debug name is the parser's current-shader name.
    SubProgram(const char* text, PropertyUsage* usage);
    ~SubProgram();
    SubProgram(const SubProgram&) = delete;
    SubProgram& operator=(const SubProgram&) = delete;

    // Makes the device's program once; a text the device cannot use stays,
    // and the next call tries again. Once made, the text and name are dropped.
    void CreateGpuProgram();

    GpuProgramParameters& GetParameters() { return *m_Parameters; }
    const GpuProgramParameters& GetParameters() const { return *m_Parameters; }
    ChannelAssignments& GetChannels() { return m_Channels; }
    const ChannelAssignments& GetChannels() const { return m_Channels; }
    GpuProgram* GetGpuProgram() const { return m_GpuProgram; }
    const ShaderKeywordSet& GetKeywords() const { return m_Keywords; }
    void SetKeywords(const ShaderKeywordSet& keywords) { m_Keywords = keywords; }
    const std::string& GetProgramText() const { return m_ProgramText; }
    const std::string& GetDebugName() const { return m_DebugName; }
    PropertyUsage* GetUsage() const { return m_Usage; }

private:
    GpuProgramParameters* m_Parameters;
    ChannelAssignments m_Channels;
    GpuProgram* m_GpuProgram = nullptr;
    ShaderKeywordSet m_Keywords;
    std::string m_ProgramText;
    std::string m_DebugName;
    PropertyUsage* m_Usage;
};
}
