/*
 * Extends the device fixture with all that a draw needs, so that a test states just what it
 * varies. SetUp binds targets and default states and makes the buffers and declaration;
 * BindPrograms sets programs with parameter tables and values, and a test that leaves it out draws
 * with generated programs. Draw then submits ranges built by Range, and Log with Count shows what
 * reached the encoder. Buffers and programs are released in TearDown while the device still
 * exists.
 */
#pragma once
// A Metal device drawing: targets bound, neutral states, a named mesh and
// programs with blocks of the asked sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"
#include "tests/Runtime/GfxDevice/Metal/MetalDeviceFixture.h"

namespace orvex::test
{
// The first line names the kind of program and the Metal source follows it. Program takes the text
// in this form.
inline const char kVertexText[] = "metal_vs\nvertex float4 xlatMtlMain(uint i [[vertex_id]]) { return float4(0); }\n";
inline const char kFragmentText[] = "metal_fs\nfragment half4 xlatMtlMain() { return half4(1); }\n";

inline int Count(const std::vector<std::string>& log, const std::string& prefix)
{
    // Matches the start of a line, so a short prefix counts all calls of that name and a longer
    // one also fixes the arguments. The end stays open: "drawIndexedPrimitives 3 12" would match a
    // call with 120 indices too.
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

// A target pair bound, neutral states, a mesh of 8 vertices (position and
// normal, stride 24) and programs with a block of their own.
class MetalDrawTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        Bind(Color(16, 16), Depth(16, 16));
        Device().SetBlendState(Device().CreateBlendState(GfxBlendState()), 0.0f);
        Device().SetDepthState(Device().CreateDepthState(GfxDepthState()));
        Device().SetRasterState(Device().CreateRasterState(GfxRasterState()));
        Device().SetStencilState(Device().CreateStencilState(GfxStencilState()), 0);
        m_VB = Device().CreateVertexBuffer();
        // Room for 200 vertices of 24 bytes, while Range covers 8, so base vertices up to 192 stay
        // inside the buffer.
        std::vector<uint8_t> bytes(24 * 200, 0);
        Device().UpdateVertexBuffer(m_VB, 0, 0, bytes.size(), bytes.data());
        m_IB = Device().CreateIndexBuffer();
        // 64 indices of 16 bits, all zero, so each refers to the base vertex.
        std::vector<uint16_t> indices(64, 0);
        Device().UpdateIndexBuffer(m_IB, 0, 0, indices.size() * 2, indices.data());
        ChannelInfo channels[kVertexChannelCount] = {};
        // Both channels lie in stream 0 with three floats each: the position at byte 0 and the
        // normal at 12, which fills the stride of 24.
        channels[0] = {0, 0, 0, 3};
        channels[1] = {0, 12, 0, 3};
        m_Declaration = Device().GetVertexDeclaration(channels);
        Device().SetVertexBufferName(m_VB, "Mesh");
        Device().SetIndexBufferName(m_IB, "Indices");
        m_Stream.buffer = m_VB;
        m_Stream.stride = 24;
    }
    void TearDown() override
    {
        // Has to come before the base TearDown, which deletes the device these calls go through.
        for (GpuProgram* program : m_OwnPrograms)
            Device().DestroyGpuProgram(program);
        if (m_VB != nullptr)
            Device().DeleteVertexBuffer(m_VB);
        if (m_IB != nullptr)
            Device().DeleteIndexBuffer(m_IB);
        MetalDeviceTest::TearDown();
    }

    GpuProgram* Program(const char* text)
    {
        // The fixture keeps the program and destroys it in TearDown, so a test must not destroy it
        // itself.
        GpuProgram* program = CreateGpuProgramMetalFromText(text);
        m_OwnPrograms.push_back(program);
        return program;
    }
    // Programs with a vertex block of vertexBytes (mvp at 0 when asked) and
    // a fragment block of fragmentBytes.
    void BindPrograms(int vertexBytes, int fragmentBytes, bool mvp = true)
    {
        // Starting from empty tables lets a test call this again with other sizes without adding
        // to the earlier parameters.
        m_Params[0] = GpuProgramParameters();
        m_Params[1] = GpuProgramParameters();
        const int vb = m_Params[0].AddConstantBuffer(1, vertexBytes, 0);
        if (mvp)
            m_Params[0].AddMatrixParameter(0, kGpuParameterFloat, "glstate_matrix_mvp", 4, 4, vb, nullptr);
        // The value fills the last 16 bytes of the block: offset 112 for 128 bytes. With the
        // matrix in bytes 0 to 63, vertexBytes has to be at least 80 to keep the two apart.
        m_Params[0].AddValueParameter(vertexBytes - 16, kGpuParameterFloat, 4, "_VertexValue", vb, nullptr);
        m_Params[0].Finalize();
        const int fb = m_Params[1].AddConstantBuffer(2, fragmentBytes, 0);
        m_Params[1].AddValueParameter(0, kGpuParameterFloat, 4, "_Tint", fb, nullptr);
        m_Params[1].Finalize();
        // The programs are made on the first call and reused, so later calls change the parameters
        // and values alone.
        if (m_Programs[0] == nullptr)
        {
            m_Programs[0] = Program(kVertexText);
            m_Programs[1] = Program(kFragmentText);
        }
        // The entries for the other shader types are null through the initializer.
        GpuProgram* programs[kShaderTypeCount] = {m_Programs[0], m_Programs[1]};
        const GpuProgramParameters* params[kShaderTypeCount] = {&m_Params[0], &m_Params[1]};
        // One vector per block, for _VertexValue and _Tint. The matrix is not among the values, as
        // it is a built-in. Tables and values are members, so the pointers passed below stay valid
        // after this returns.
        m_Values[0] = {0.5f, 0.25f, 0.125f, 1.0f};
        m_Values[1] = {0.75f, 0.5f, 0.25f, 1.0f};
        const uint8_t* values[kShaderTypeCount] = {reinterpret_cast<const uint8_t*>(m_Values[0].data()),
                                                   reinterpret_cast<const uint8_t*>(m_Values[1].data())};
        Device().SetShadersThreadable(programs, params, values);
    }
    ChannelAssignments Generic(bool normal = true)
    {
        ChannelAssignments channels;
        channels.Bind(0, 12);
        if (normal)
            channels.Bind(1, 13);
        return channels;
    }
    void Draw(const std::vector<MeshDrawRange>& ranges, const ChannelAssignments& channels, bool indexed = true)
    {
        // Without indices the index buffer is passed as null; the ranges are handed on unchanged.
        Device().DrawBuffers(indexed ? m_IB : nullptr, &m_Stream, 1, ranges.data(), static_cast<int>(ranges.size()),
                             m_Declaration, channels);
    }
    static MeshDrawRange Range(uint32_t indexCount, uint32_t baseVertex = 0, int32_t topology = kPrimitiveTriangles)
    {
        MeshDrawRange range;
        range.topology = topology;
        range.indexCount = indexCount;
        range.baseVertex = baseVertex;
        // The vertex count is fixed at 8 whatever the index count.
        range.vertexCount = 8;
        return range;
    }
    // Returns a copy, so a saved log does not grow with later draws. With no pass open it is empty
    // and each Count gives 0.
    std::vector<std::string> Log() const { return Encoder() != nullptr ? Encoder()->GetLog() : std::vector<std::string>(); }

    VertexBuffer* m_VB = nullptr;
    IndexBuffer* m_IB = nullptr;
    VertexDeclaration* m_Declaration = nullptr;
    VertexStreamSource m_Stream;
    GpuProgram* m_Programs[2] = {};
    GpuProgramParameters m_Params[2];
    std::vector<float> m_Values[2];
    std::vector<GpuProgram*> m_OwnPrograms;
};
}

