// The program binary cache's file from bytes, on a real OpenGL ES 3 device
// (Mesa's software renderer): a program's texts are linked through the
// cache with the file in place, then the program draws a frame. Byte 0, bit
// 0: the file is the genuine one the device wrote, with the rest of the
// input laid over it by exclusive or (so the header still matches and the
// mutations reach the driver's binary load); else the rest is the whole
// file. Whatever the file holds, the link succeeds (from the cache or by
// compiling past it) without a GL error, and the frame is the program's
// green.
#include <GLES3/gl3.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Graphics/EAGL.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramTextGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLESDetect.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/FuzzFiles.h"

namespace
{
const char kGreen[] =
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n"
    "#endif\n";

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    uint8_t buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) != 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        __builtin_trap();
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

struct Device
{
    Device()
    {
        EnsureFuzzEngine();
        folder = "/tmp/program_binary_cache_" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        RemoveFuzzFolderAtExit(folder);
        SetCachesPath(folder.c_str());
        context = orvex::gfx::EAGLContext::Create(3);
        if (!context || !orvex::gfx::EAGLContext::SetCurrentContext(context.get()))
            __builtin_trap();
        device = static_cast<GfxDeviceGLES*>(CreateGfxDeviceGLES(kGLES30));
        if (device == nullptr || !GetGraphicsCaps().gles.useProgramBinaryCache || GetProgramBinaryCachePath().empty())
            __builtin_trap();
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 16, 16);
        texts = SplitGlslStages(kGreen);
        file = GetGlslBinaryCacheFile(texts);
        std::filesystem::remove(file);
        GlslLinkedProgram linked;
        ChannelAssignments layout;
        if (!CompileAndLinkGlsl(device->GetApi(), texts, layout, linked))
            __builtin_trap();
        DestroyLinkedGlsl(device->GetApi(), linked);
        genuine = ReadAll(file);
        if (genuine.size() <= 48)
            __builtin_trap();
    }
    ~Device()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The centre pixel of a frame the program draws over black.
    uint32_t Draw(GLuint program)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        glViewport(0, 0, 16, 16);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(program);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        const float corners[] = {-1, -1, 3, -1, -1, 3};
        const GLint position = glGetAttribLocation(program, "_glesVertex");
        if (position < 0)
            __builtin_trap();
        glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, corners);
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glDisableVertexAttribArray(static_cast<GLuint>(position));
        uint8_t pixel[4] = {};
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16 | uint32_t(pixel[3]) << 24;
    }

    std::string folder, file;
    std::shared_ptr<orvex::gfx::EAGLContext> context;
    GfxDeviceGLES* device = nullptr;
    GLuint framebuffer = 0, color = 0;
    GlslStageTexts texts;
    std::vector<uint8_t> genuine;
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static Device* device = new Device();
    std::vector<uint8_t> bytes;
    if ((data[0] & 1) != 0)
    {
        bytes = device->genuine;
        for (size_t i = 1; i < size; ++i)
        {
            if (i - 1 >= bytes.size())
                bytes.push_back(0);
            bytes[i - 1] ^= data[i];
        }
    }
    else
        bytes.assign(data + 1, data + size);
    WriteAll(device->file, bytes);

    GLApi& api = device->device->GetApi();
    GlslLinkedProgram linked;
    ChannelAssignments layout;
    if (!CompileAndLinkGlsl(api, device->texts, layout, linked) || linked.program == 0)
        __builtin_trap();
    if (device->Draw(linked.program) != 0xFF00FF00u)
        __builtin_trap();
    DestroyLinkedGlsl(api, linked);
    // No call of the load may raise a GL error (the player reports each).
    if (glGetError() != GL_NO_ERROR)
        __builtin_trap();
    return 0;
}
