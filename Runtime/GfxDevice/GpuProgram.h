#pragma once

// A program of one shader stage as a device built it from a program text.
// The device deletes it through GfxDevice::DestroyGpuProgram.
class GpuProgram
{
public:
    GpuProgram() = default;
    GpuProgram(const GpuProgram&) = delete;
    GpuProgram& operator=(const GpuProgram&) = delete;
    virtual ~GpuProgram() {}
};
