#pragma once
#include <cstdint>

class GpuProgramParameters;

// A program of one shader stage as a device built it from a program text.
// The device deletes it through GfxDevice::DestroyGpuProgram.
class GpuProgram
{
public:
    enum
    {
        kProgramTypeUnset = -1,
        kProgramTypeVertex = 1,
        kProgramTypeFragment = 2,  // Metal
        kProgramTypeGLSL = 6,      // OpenGL ES: both stages
    };

    GpuProgram() = default;
    GpuProgram(const GpuProgram&) = delete;
    GpuProgram& operator=(const GpuProgram&) = delete;
    virtual ~GpuProgram() {}

    // Uploads the values PrepareValues gathered for the table.
    virtual void ApplyParameters(const GpuProgramParameters& parameters, const uint8_t* values) = 0;
    virtual bool IsSupported() const { return !notSupported; }

    int32_t programType = kProgramTypeUnset;
    // Set when building the program failed.
    bool notSupported = false;
    // 0, or the device's own kind (Metal 2).
    int32_t implementation = 0;
};
