/*
 * Each public method appends one command to a byte stream the caller owns: Begin pads and writes
 * the code, then Put copies the fields in turn, so the order of the calls inside a method is the
 * record's layout. Nothing is buffered, and a command is complete in the stream when its method
 * returns. Changing a field's type, order or padding here changes what the executor must read.
 */
#pragma once
// Writes rendering commands in the command-buffer stream format that
// RenderingCommandBuffer::Execute reads: each command at the next multiple of
// 4 (its code, then its record at the next multiple of 4, of 8 for
// DrawProceduralIndirect), the drawing commands followed by their property
// overrides. The tests, the harness and the benchmark record through it; the
// scripting API will too.
#include <cstdint>
#include <cstring>

#include "Runtime/Camera/RenderingCommandBuffer.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace orvex::test
{
// How a command names a target: an asset texture (instance ID), a built-in
// target of the current camera (1..14) or a temporary by name ID.
struct CommandTarget
{
    // Zero, zero and -1 stand for "not named this way"; each factory below sets one field and
    // leaves the other two at these values.
    int32_t texture = 0;
    int32_t builtinType = 0;
    int32_t nameID = -1;

    static CommandTarget Texture(int32_t instanceID) { return CommandTarget{instanceID, 0, -1}; }
    static CommandTarget Builtin(int32_t type) { return CommandTarget{0, type, -1}; }
    static CommandTarget Temporary(int32_t nameID) { return CommandTarget{0, 0, nameID}; }
};

// Keeps no position of its own: offsets and padding are measured from the start of the stream, so
// a recorder can continue a stream that already holds commands.
class CommandBufferRecorder
{
public:
    explicit CommandBufferRecorder(dynamic_array<uint8_t>& stream) : m_Stream(stream) {}
    explicit CommandBufferRecorder(RenderingCommandBuffer& buffer) : m_Stream(buffer.GetStream()) {}

    void DrawRenderer(int32_t renderer, int32_t material, int16_t subMesh, int16_t pass)
    {
        Begin(kRenderCommandDrawRenderer);
        Put(renderer);
        Put(material);
        // The two 16-bit fields share one 4-byte slot, which makes the record 12 bytes and leaves
        // the stream aligned.
        Put(subMesh);
        Put(pass);
    }
    void DrawMesh(const Matrix4x4f& matrix, int32_t mesh, int32_t material, int16_t subMesh, int16_t pass,
                  const ShaderPropertyBlock* overrides = nullptr)
    {
        Begin(kRenderCommandDrawMesh);
        PutMatrix(matrix);
        Put(mesh);
        Put(material);
        Put(subMesh);
        Put(pass);
        PutOverrides(overrides);
    }
    void DrawProcedural(const Matrix4x4f& matrix, int32_t material, int32_t pass, int32_t topology, int32_t vertexCount,
                        int32_t instanceCount, const ShaderPropertyBlock* overrides = nullptr)
    {
        Begin(kRenderCommandDrawProcedural);
        PutMatrix(matrix);
        Put(material);
        Put(pass);
        Put(topology);
        Put(vertexCount);
        Put(instanceCount);
        PutOverrides(overrides);
    }
    void DrawProceduralIndirect(const Matrix4x4f& matrix, int32_t material, int32_t pass, int32_t topology,
                                uint64_t argumentBuffer, int32_t argumentOffset,
                                const ShaderPropertyBlock* overrides = nullptr)
    {
        Begin(kRenderCommandDrawProceduralIndirect);
        PutMatrix(matrix);
        Put(material);
        Put(pass);
        Put(topology);
        // Padding that puts the 64-bit argumentBuffer on a multiple of 8: the matrix takes 64
        // bytes and the three integers 12, so this brings the offset from 76 to 80 in a record
        // that itself starts at a multiple of 8.
        Put(int32_t(0));
        Put(argumentBuffer);
        Put(argumentOffset);
        PutOverrides(overrides);
    }
    void SetRenderTarget(const CommandTarget& target)
    {
        Begin(kRenderCommandSetRenderTarget);
        PutTarget(target);
    }
    // count is written as given (the executor checks it); up to 8 colours.
    void SetRenderTargetMulti(int32_t count, const CommandTarget* colors, const CommandTarget& depth)
    {
        Begin(kRenderCommandSetRenderTargetMulti);
        Put(count);
        // Only the reads from colors are clamped, not the count written above: a count of 10 is
        // recorded as 10 with eight colours, and a count of -1 reads none, so colors may then be
        // null.
        const int n = count < 0 ? 0 : (count > 8 ? 8 : count);
        // The record has eight slots whatever the count, stored by field: eight textures, eight
        // built-in types, then eight name IDs.
        for (int i = 0; i < 8; ++i)
            Put(i < n ? colors[i].texture : int32_t(0));
        for (int i = 0; i < 8; ++i)
            Put(i < n ? colors[i].builtinType : int32_t(0));
        // Unused slots take -1 here, as in a default CommandTarget, because 0 would be a name ID.
        for (int i = 0; i < 8; ++i)
            Put(i < n ? colors[i].nameID : int32_t(-1));
        PutTarget(depth);
    }
    // material 0: a plain copy.
    void Blit(const CommandTarget& source, const CommandTarget& destination, int32_t material = 0, int16_t pass = -1)
    {
        Begin(kRenderCommandBlit);
        PutTarget(source);
        PutTarget(destination);
        Put(material);
        Put(pass);
        // Fills the slot after the 16-bit pass, so the record is 32 bytes.
        Put(int16_t(0));
    }
    void ClearRenderTarget(const ColorRGBAf& color, int32_t clearFlags, float depth, int32_t stencil)
    {
        Begin(kRenderCommandClearRenderTarget);
        Put(color.r);
        Put(color.g);
        Put(color.b);
        Put(color.a);
        Put(clearFlags);
        Put(depth);
        Put(stencil);
    }
    void GetTemporaryRT(int32_t nameID, int32_t width, int32_t height, int32_t colorFormat = 0, int32_t depthBuffer = 0,
                        int32_t filterMode = 1, int32_t readWrite = 0, int32_t antiAliasing = 1)
    {
        Begin(kRenderCommandGetTemporaryRT);
        // The order in this list is the order in the record.
        for (int32_t value : {nameID, width, height, colorFormat, depthBuffer, filterMode, readWrite, antiAliasing})
            Put(value);
    }
    void ReleaseTemporaryRT(int32_t nameID)
    {
        Begin(kRenderCommandReleaseTemporaryRT);
        Put(nameID);
    }
    void SetGlobalFloat(int32_t nameID, float value)
    {
        Begin(kRenderCommandSetGlobalFloat);
        Put(nameID);
        Put(value);
    }
    void SetGlobalVector(int32_t nameID, const Vector4f& value)
    {
        Begin(kRenderCommandSetGlobalVector);
        Put(nameID);
        for (int i = 0; i < 4; ++i)
            Put(value[i]);
    }
    void SetGlobalMatrix(int32_t nameID, const Matrix4x4f& value)
    {
        Begin(kRenderCommandSetGlobalMatrix);
        Put(nameID);
        PutMatrix(value);
    }
    void SetGlobalTexture(int32_t nameID, const CommandTarget& source)
    {
        Begin(kRenderCommandSetGlobalTexture);
        Put(nameID);
        PutTarget(source);
    }
    // Only a code, for streams that name an unknown command.
    void Code(uint32_t code) { Begin(code); }

private:
    void Align(size_t alignment)
    {
        // Pads with zero bytes: a size of 13 grows to 16 for an alignment of 4, and a size of 16
        // stays.
        while (m_Stream.size() % alignment != 0)
            m_Stream.push_back(0);
    }
    void Begin(uint32_t code)
    {
        Align(4);
        Put(code);
        // The code's own 4 bytes can leave the record off a multiple of 8: a code at 24 ends at
        // 28, so an indirect draw's record starts at 32, while one at 20 ends at 24 and needs no
        // padding.
        Align(code == kRenderCommandDrawProceduralIndirect ? 8 : 4);
    }
    template<class T>
    void Put(const T& value)
    {
        const size_t at = m_Stream.size();
        // The type T decides how many bytes are written, hence the explicit int32_t and int16_t
        // casts in the callers. The data pointer is taken only after the resize, which may move
        // the storage.
        m_Stream.resize_uninitialized(at + sizeof(T));
        std::memcpy(m_Stream.data() + at, &value, sizeof(T));
    }
    void PutMatrix(const Matrix4x4f& matrix)
    {
        for (int i = 0; i < 16; ++i)
            Put(matrix.GetPtr()[i]);
    }
    void PutTarget(const CommandTarget& target)
    {
        Put(target.texture);
        Put(target.builtinType);
        Put(target.nameID);
    }
    void PutOverrides(const ShaderPropertyBlock* overrides)
    {
        const int32_t entries = overrides != nullptr ? int32_t(overrides->GetEntryCount()) : 0;
        const int32_t floats = overrides != nullptr ? int32_t(overrides->GetValueCount()) : 0;
        // Both counts are written even for a null block, as two zeros. The entries and then the
        // values follow only when neither count is zero.
        Put(entries);
        Put(floats);
        if (entries == 0 || floats == 0)
            return;
        Align(4);
        for (int32_t i = 0; i < entries; ++i)
            Put(overrides->GetEntries()[i]);
        for (int32_t i = 0; i < floats; ++i)
            Put(overrides->GetValues()[i]);
    }

    // Not owned; the stream must outlive the recorder.
    dynamic_array<uint8_t>& m_Stream;
};
}
