#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Runtime/GfxDevice/GpuProgram.h"

namespace orvex::metal
{
class Function;
class Library;
}
struct BuiltinParamValues;
struct CreateGpuProgramOutput;

// One Metal shader function, vertex (stage 1) or fragment (stage 2),
// compiled at run time from Metal source. It writes its parameters into the
// device's constant area of its stage, converted to the types the shader
// declares, and binds its textures through the device. Rendering thread.
class GpuProgramMetal : public GpuProgram
{
public:
    enum { kImplementationMetal = 2 };
    enum { kStageVertex = 1, kStageFragment = 2 };
    explicit GpuProgramMetal(int stage);
    ~GpuProgramMetal() override;

    void ApplyParameters(const GpuProgramParameters& parameters, const uint8_t* values) override;
    // The same walk over the device's built-in values.
    void ApplyBuiltinParameters(const GpuProgramParameters& parameters, const BuiltinParamValues& builtins);
    // Looks the entry up in the library (replacing the function); prints
    // "Metal: Failed to get shader entry point '%s'\n" when it is missing.
    bool FindEntryFunction(const orvex::metal::Library* library, const char* entry);

    int GetStage() const { return m_Stage; }
    const std::shared_ptr<orvex::metal::Function>& GetFunction() const { return m_Function; }
    // Null until the device names it.
    const std::string* GetLabel() const { return m_HasLabel ? &m_Label : nullptr; }
    void SetLabel(const char* label);

private:
    void WriteValues(const GpuProgramParameters& parameters, const uint8_t* values, const BuiltinParamValues* builtins);

    std::string m_Label;
    bool m_HasLabel = false;
    std::shared_ptr<orvex::metal::Function> m_Function;
    int m_Stage;
    bool m_ReportedOverrun = false;
};

// A program from a "metal_vs" (vertex) or other (fragment) text: the source
// starts at the text's tenth character, the entry is "xlatMtlMain". A failed
// compile or entry still gives the program, marked not supported.
GpuProgram* CreateGpuProgramMetalFromText(const char* text);
// Null (the program destroyed) on failure. The library's reference is held
// for the call.
GpuProgramMetal* CreateGpuProgramMetalFromSource(int stage, const char* source, const char* entry);
GpuProgramMetal* CreateGpuProgramMetalFromLibrary(int stage, std::shared_ptr<orvex::metal::Library> library,
                                                  const char* entry);
// Compiles on the context's device. Errors and warnings are printed as
// "%s\n%s\n\n" (description, or "<unknown>", and failure reason) followed by
// the source line by line; null on errors, a library with warnings only.
std::shared_ptr<orvex::metal::Library> CompileMetalLibrary(const char* source);
// The Metal program maker the program-text selection calls (the device
// installs it while it lives).
GpuProgram* (*GetMetalGpuProgramMaker())(const char* text, CreateGpuProgramOutput& output);

// Bytes a value of count components of a storage type takes (0 float and 1
// int: 4 each; 2 bool: 1; 3 half and 4 short: 2; others as 1).
size_t GetConstantValueSize(int type, int count);
// Writes count components of value converted to the type.
void WriteConstantValue(uint8_t* destination, int type, const float* value, int count);
// The material-property writers: floats; halves (3); shorts (4); 32-bit
// integers for every other type, bools included. A matrix is 16 floats
// (type 0) or 16 halves (any other).
void WriteVectorConstant(uint8_t* stageBlock, int offset, int type, const float* values, int count);
void WriteMatrixConstant(uint8_t* stageBlock, int offset, int type, const float* values);
