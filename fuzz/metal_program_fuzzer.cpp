// Program texts of shader assets for Metal ("metal_vs"/"metal_fs" and
// source), as the Metal device makes programs of them: compiled by the
// software Metal (its scanner of comments, strings, directives, brackets and
// declarations sees outside text), the entry looked up, and every function
// the library names made into a program of its own; then the programs are
// named and destroyed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "fuzz/FuzzEngine.h"

namespace
{
GfxDeviceMetal& FuzzDevice()
{
    static GfxDeviceMetal* device = [] {
        EnsureFuzzEngine();
        orvex::metal::SetSoftwareDeviceEnabled(true);
        orvex::metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework");
        CreateNativeTextureRegistry();
        GfxDeviceMetal* made = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal());
        if (made == nullptr)
            __builtin_trap();
        SetGfxDevice(made);
        return made;
    }();
    return *device;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GfxDeviceMetal& device = FuzzDevice();
    // A text ends at its first zero, as program texts do.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string program = text.substr(0, text.find('\0'));
    GpuProgram* made = CreateGpuProgramMetalFromText(program.c_str());
    if (made == nullptr)
        __builtin_trap();
    device.SetGpuProgramName(made, "fuzzed");
    device.DestroyGpuProgram(made);
    if (std::shared_ptr<orvex::metal::Library> library = CompileMetalLibrary(program.c_str()))
        for (const std::string& name : library->GetFunctionNames())
        {
            GpuProgramMetal* function = CreateGpuProgramMetalFromLibrary(GpuProgramMetal::kStageFragment, library,
                                                                         name.c_str());
            if (function == nullptr || function->GetFunction()->GetName() != name)
                __builtin_trap();
            device.DestroyGpuProgram(function);
        }
    return 0;
}
