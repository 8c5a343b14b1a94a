#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Shaders/TexEnv.h"

// Program text behind "!!GLES" or "!!GLES3": a vertex stage that passes the
// corners it is given through (a triangle or quad over the target) and the
// head of a fragment stage, for tests' own fragment stages.
#define ORVEX_TEST_CORNERS_VERTEX_STAGE                                        \
    "#ifdef VERTEX\n"                                                           \
    "attribute vec4 _glesVertex;\n"                                             \
    "void main() { gl_Position = _glesVertex; }\n"                              \
    "#endif\n"                                                                  \
    "#ifdef FRAGMENT\n"                                                         \
    "precision mediump float;\n"

namespace orvex::test
{
// Draws one texture over the whole current target of an OpenGL ES device
// through a GLSL program that samples it at the target position: texel (i,
// j) of a w x h texture covers target pixels [size i / w, size (i + 1) / w)
// across, rows from the bottom. The texture is bound by its id through the
// program's parameters, as the engine binds it.
// Draws over a size x size target cover it whole: no scissor, blending,
// depth test or culling.
inline void SetOpaqueFullTargetState(GfxDeviceGLES& device, int size)
{
    device.SetViewport(RectInt{0, 0, size, size});
    device.DisableScissor();
    device.SetBlendState(device.CreateBlendState(GfxBlendState()), 0.0f);
    GfxDepthState noDepth;
    noDepth.depthWrite = 0;
    noDepth.depthFunc = kFuncAlways;
    device.SetDepthState(device.CreateDepthState(noDepth));
    GfxRasterState noCull;
    noCull.cullMode = kCullOff;
    device.SetRasterState(device.CreateRasterState(noCull));
}

// A size x size colour target made current for its lifetime; the back
// buffer is current again after it.
class SquareColorTarget
{
public:
    SquareColorTarget(GfxDeviceGLES& device, int size) : m_Device(device)
    {
        m_Target = device.CreateRenderColorSurface(device.CreateTextureID(), size, size, 1, 1, kTexDim2D, 0, 0);
        RenderTargetSetup setup;
        setup.color[0] = m_Target;
        setup.colorCount = 1;
        device.SetRenderTargets(setup);
    }
    ~SquareColorTarget()
    {
        RenderTargetSetup back;
        back.color[0] = m_Device.GetBackBufferColorSurface();
        back.depth = m_Device.GetBackBufferDepthSurface();
        back.colorCount = 1;
        m_Device.SetRenderTargets(back);
        m_Device.DestroyRenderSurface(m_Target);
    }
    SquareColorTarget(const SquareColorTarget&) = delete;
    SquareColorTarget& operator=(const SquareColorTarget&) = delete;

private:
    GfxDeviceGLES& m_Device;
    RenderSurfaceBase* m_Target = nullptr;
};

class GLESTexturedQuad
{
public:
    // Behind "!!GLES" (level 1) or "!!GLES3".
    static constexpr const char* kSampleProgram =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "varying vec2 uv;\n"
        "void main() { gl_Position = _glesVertex; uv = _glesVertex.xy * 0.5 + 0.5; }\n"
        "#endif\n"
        "#ifdef FRAGMENT\n"
        "precision mediump float;\n"
        "varying vec2 uv;\n"
        "uniform sampler2D _MainTex;\n"
        "void main() { gl_FragColor = texture2D(_MainTex, uv); }\n"
        "#endif\n";

    // Behind "!!GLES3": the material's _Color, untouched, over the viewport.
    static constexpr const char* kColorProgram =
        ORVEX_TEST_CORNERS_VERTEX_STAGE
        "uniform vec4 _Color;\n"
        "void main() { gl_FragColor = _Color; }\n"
        "#endif\n";

    // Call through ASSERT_NO_FATAL_FAILURE.
    void Make(GfxDeviceGLES& gles, int size)
    {
        device = &gles;
        targetSize = size;
        const float corners[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
        vertices = device->CreateVertexBuffer();
        device->UpdateVertexBuffer(vertices, 0, 0, sizeof(corners), corners);
        const uint16_t triangle[] = {0, 1, 2};
        indices = device->CreateIndexBuffer();
        device->UpdateIndexBuffer(indices, 0, 0, sizeof(triangle), triangle);
        ChannelInfo layout[kVertexChannelCount];
        layout[0] = ChannelInfo{0, 0, 0, 3};
        declaration = device->GetVertexDeclaration(layout);
        stream.buffer = vertices;
        stream.stride = 12;
        const std::string text =
            std::string(device->GetDeviceLevel() == kGLES20 ? "!!GLES\n" : "!!GLES3\n") + kSampleProgram;
        program = device->CreateGpuProgram(text.c_str(), output);
        ASSERT_NE(nullptr, program);
        ASSERT_TRUE(program->IsSupported());
        ASSERT_EQ(1u, output.GetParameters().GetTextureParameters().size());
        values.assign(static_cast<size_t>(output.GetParameters().GetValuesSize()), 0);
        ASSERT_EQ(sizeof(Prismel::TextureBindingRecord), values.size()) << "the texture binding alone";
    }

    // The texture of the id over the current target (point sampled, clamped).
    void Draw(TextureID texture)
    {
        device->SetTextureParams(texture, kTexDim2D, kTexFilterNearest, kTexWrapClamp, 0, false,
                                 kTexColorSpaceLinear);
        SetOpaqueFullTargetState(*device, targetSize);
        Prismel::TextureBindingRecord record;
        record.texture = texture;
        record.dimension = kTexDim2D;
        std::memcpy(values.data(), &record, sizeof(record));
        GpuProgram* programs[kShaderTypeCount] = {program};
        const GpuProgramParameters* tables[kShaderTypeCount] = {&output.GetParameters()};
        const uint8_t* buffers[kShaderTypeCount] = {values.data()};
        device->SetShadersThreadable(programs, tables, buffers);
        device->Clear(1, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
        MeshDrawRange range;
        range.indexCount = 3;
        range.vertexCount = 3;
        device->DrawBuffers(indices, &stream, 1, &range, 1, declaration, output.GetChannelAssignments());
    }

    // The target pixel at the centre of texel (i, j) of a width x height texture.
    void TexelCentre(int width, int height, int i, int j, int& x, int& y) const
    {
        x = (2 * i + 1) * targetSize / (2 * width);
        y = (2 * j + 1) * targetSize / (2 * height);
    }

    void Destroy()
    {
        if (device == nullptr)
            return;
        device->DestroyGpuProgram(program);
        device->DeleteVertexBuffer(vertices);
        device->DeleteIndexBuffer(indices);
        device = nullptr;
    }

    GfxDeviceGLES* device = nullptr;
    int targetSize = 0;
    CreateGpuProgramOutput output;
    GpuProgram* program = nullptr;
    std::vector<uint8_t> values;
    VertexBuffer* vertices = nullptr;
    IndexBuffer* indices = nullptr;
    VertexDeclaration* declaration = nullptr;
    VertexStreamSource stream;
};
}
