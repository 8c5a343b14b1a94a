#pragma once
// The OpenGL ES device on Mesa for a benchmark: the test context made
// current and the device made on it (its identification lines kept off the
// figures) and set as the engine's device; null, with the reason in error,
// when either is missing.
#include <GLES3/gl3.h>

#include <string>

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"

namespace orvex::bench
{
// A compiled shader stage of the text, 0 when it does not compile (the bare
// GL baselines of the device benchmarks).
inline GLuint CompileGLStage(GLenum kind, const char* text)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    return compiled ? shader : 0;
}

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
