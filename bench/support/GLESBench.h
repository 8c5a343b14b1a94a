#pragma once
// The OpenGL ES device on Mesa for a benchmark: the test context made
// current and the device made on it (its identification lines kept off the
// figures) and set as the engine's device; null, with the reason in error,
// when either is missing.
#include <string>

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"

namespace orvex::bench
{
// Level kGLES30 for programs that need OpenGL ES 3 (depth comparison).
inline GfxDeviceGLES* StartGLESDevice(std::string& error, int level = kGLES20)
{
    if (!orvex::test::MakeTestGLContextCurrent())
    {
        error = "no OpenGL ES context";
        return nullptr;
    }
    GfxDeviceGLES* device = nullptr;
    {
        orvex::test::LogCapture quiet;
        device = static_cast<GfxDeviceGLES*>(CreateGfxDeviceGLES(level));
    }
    if (device == nullptr)
    {
        error = "no OpenGL ES device";
        return nullptr;
    }
    SetGfxDevice(device);
    return device;
}
}
