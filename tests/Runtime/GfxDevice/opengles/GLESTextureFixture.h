#pragma once
#include "GLESDeviceFixture.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Shaders/TexEnv.h"

namespace orvex::test
{
// Draws one texture over the whole display through a GLSL program that
// samples it at the display position (texel (i, j) of a w x h texture covers
// display pixels [64 i / w, 64 (i + 1) / w) across, rows from the bottom),
// the texture bound by id through the program's parameters.
class GLESTexturedQuadTest : public GLESDeviceTest
{
protected:
    // Behind "!!GLES" (level 1) or "!!GLES3".
    static constexpr const char* kSampleProgram =
        "varying vec2 uv;\n"
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "void main() { gl_Position = _glesVertex; uv = _glesVertex.xy * 0.5 + 0.5; }\n"
        "#endif\n"
        "#ifdef FRAGMENT\n"
        "precision mediump float;\n"
        "uniform sampler2D _MainTex;\n"
        "void main() { gl_FragColor = texture2D(_MainTex, uv); }\n"
        "#endif\n";

    void MakeQuad()
    {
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
        device->SetViewport(RectInt{0, 0, kDisplaySize, kDisplaySize});
        device->DisableScissor();
        device->SetBlendState(device->CreateBlendState(GfxBlendState()), 0.0f);
        GfxDepthState noDepth;
        noDepth.depthWrite = 0;
        noDepth.depthFunc = kFuncAlways;
        device->SetDepthState(device->CreateDepthState(noDepth));
        GfxRasterState noCull;
        noCull.cullMode = kCullOff;
        device->SetRasterState(device->CreateRasterState(noCull));
        const std::string text =
            std::string(device->GetDeviceLevel() == kGLES20 ? "!!GLES\n" : "!!GLES3\n") + kSampleProgram;
        program = device->CreateGpuProgram(text.c_str(), output);
        ASSERT_NE(nullptr, program);
        ASSERT_TRUE(program->IsSupported());
        ASSERT_EQ(1u, output.GetParameters().GetTextureParameters().size());
        values.assign(static_cast<size_t>(output.GetParameters().GetValuesSize()), 0);
        ASSERT_EQ(sizeof(Prismel::TextureBindingRecord), values.size()) << "the texture binding alone";
    }

    // The display after drawing the texture of the id (point sampled).
    void DrawTexture(TextureID texture, bool setParams = true)
    {
        if (setParams)
            device->SetTextureParams(texture, kTexDim2D, kTexFilterNearest, kTexWrapClamp, 0, false,
                                     kTexColorSpaceLinear);
        Prismel::TextureBindingRecord record;
        record.texture = texture;
        record.dimension = kTexDim2D;
        std::memcpy(values.data(), &record, sizeof(record));
        GpuProgram* programs[kShaderTypeCount] = {program};
        const GpuProgramParameters* tables[kShaderTypeCount] = {&output.GetParameters()};
        const uint8_t* buffers[kShaderTypeCount] = {values.data()};
        device->SetShadersThreadable(programs, tables, buffers);
        device->BindFramebuffer(0, displayFramebuffer);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        MeshDrawRange range;
        range.indexCount = 3;
        range.vertexCount = 3;
        device->DrawBuffers(indices, &stream, 1, &range, 1, declaration, output.GetChannelAssignments());
    }

    // The display pixel at the centre of texel (i, j) of a width x height texture.
    std::vector<uint8_t> Texel(int width, int height, int i, int j)
    {
        const int x = (2 * i + 1) * kDisplaySize / (2 * width), y = (2 * j + 1) * kDisplaySize / (2 * height);
        return ReadDisplay(x, y, 1, 1);
    }

    // Every texel of the display against expected RGBA rows (bottom first),
    // each channel within tolerance.
    void ExpectTexels(int width, int height, const std::vector<uint8_t>& expected, int tolerance,
                      const std::string& what)
    {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
            {
                const std::vector<uint8_t> got = Texel(width, height, i, j);
                const uint8_t* want = &expected[static_cast<size_t>((j * width + i) * 4)];
                for (int c = 0; c < 4; ++c)
                    if (std::abs(int(got[c]) - int(want[c])) > tolerance)
                    {
                        ADD_FAILURE() << what << ": texel (" << i << ", " << j << ") channel " << c << " is "
                                      << int(got[c]) << ", expected " << int(want[c]);
                        return;
                    }
            }
    }

    void TearDown() override
    {
        if (device != nullptr)
        {
            device->DestroyGpuProgram(program);
            device->DeleteVertexBuffer(vertices);
            device->DeleteIndexBuffer(indices);
        }
        GLESDeviceTest::TearDown();
    }

    CreateGpuProgramOutput output;
    GpuProgram* program = nullptr;
    std::vector<uint8_t> values;
    VertexBuffer* vertices = nullptr;
    IndexBuffer* indices = nullptr;
    VertexDeclaration* declaration = nullptr;
    VertexStreamSource stream;
};
}
