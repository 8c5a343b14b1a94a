/*
 * Builds GPU programs from text through the device and returns the centre pixel each one draws. A
 * test starts the device, calls MakeMesh once, then Make, Bind and DrawCentre for each program.
 * Bind hands the device pointers into the Program, so its parameter table and value block have to
 * stay in place while it is drawn.
 */
#pragma once
#include <list>

#include "GLESDeviceFixture.h"
#include "tests/support/GLESTexturedQuad.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Math/Rect.h"

namespace orvex::test
{
// Programs made from text through the device, each with a zeroed value
// block, drawn as one triangle over the whole display with state that lets
// every pixel through; programs and mesh go after the test.
class GLESProgramDrawTest : public GLESDeviceTest
{
protected:
    struct Program
    {
        CreateGpuProgramOutput output;
        GpuProgram* program = nullptr;
        std::vector<uint8_t> values;
    };

    void MakeMesh()
    {
        // The edge from (3, -1) to (-1, 3) passes through (1, 1), so one triangle covers the whole
        // clip square.
        const float corners[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
        vertices = device->CreateVertexBuffer();
        device->UpdateVertexBuffer(vertices, 0, 0, sizeof(corners), corners);
        ChannelInfo layout[kVertexChannelCount];
        layout[0] = ChannelInfo{0, 0, 0, 3};
        declaration = device->GetVertexDeclaration(layout);
        stream.buffer = vertices;
        // Three 4-byte floats per vertex, packed as in corners.
        stream.stride = 12;
        orvex::test::SetOpaqueFullTargetState(*device, kDisplaySize);
        device->SetProjectionMatrix(Matrix4x4f::identity);
        device->SetViewMatrix(Matrix4x4f::identity);
        device->SetWorldMatrix(Matrix4x4f::identity);
    }

    // A failure when the program is missing or unsupported.
    Program& Make(const char* text)
    {
        Program& made = programs.emplace_back();
        made.program = device->CreateGpuProgram(text, made.output);
        EXPECT_TRUE(made.program != nullptr && made.program->IsSupported());
        // The size comes from the table that CreateGpuProgram filled, so this has to follow it.
        made.values.assign(static_cast<size_t>(made.output.GetParameters().GetValuesSize()), 0);
        return made;
    }

    void Bind(Program& made)
    {
        // The program goes in the first slot; the remaining entries of all three arrays are null.
        GpuProgram* bound[kShaderTypeCount] = {made.program};
        const GpuProgramParameters* tables[kShaderTypeCount] = {&made.output.GetParameters()};
        const uint8_t* buffers[kShaderTypeCount] = {made.values.data()};
        device->SetShadersThreadable(bound, tables, buffers);
    }

    // The centre pixel after one draw on black.
    std::vector<uint8_t> DrawCentre(Program& made)
    {
        device->BindFramebuffer(0, displayFramebuffer);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        MeshDrawRange range;
        range.vertexCount = 3;
        device->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, made.output.GetChannelAssignments());
        return ReadDisplay(kDisplaySize / 2, kDisplaySize / 2, 1, 1);
    }

    void TearDown() override
    {
        if (device != nullptr)
        {
            for (Program& made : programs)
                device->DestroyGpuProgram(made.program);
            device->DeleteVertexBuffer(vertices);
        }
        GLESDeviceTest::TearDown();
    }

    // A list, because Make returns references that must stay valid as more programs are added.
    std::list<Program> programs;
    VertexBuffer* vertices = nullptr;
    VertexDeclaration* declaration = nullptr;
    VertexStreamSource stream;
};
}
