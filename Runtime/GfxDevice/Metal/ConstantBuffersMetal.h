#pragma once
#include <cstdint>
#include <memory>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

namespace orvex::metal
{
class Buffer;
class Device;
class RenderCommandEncoder;
}

// All program constants of a frame: a ring of four shared Metal buffers of
// 512 KiB, every draw a block of its own (the bound programs' parts one
// after the other, a multiple of 64 bytes), copied forward after the draw so
// the GPU's block is never written again. A buffer is reused only once the
// frame that last used it completed (read from the context's atomic
// completedFrame, no lock, no waiting); otherwise it is replaced. Rendering
// thread only. Stages are the engine's shader types (0 vertex, 1 fragment).
class ConstantBufferRing
{
public:
    enum { kBufferSize = 0x80000, kBufferCount = 4 };

    void SetDevice(orvex::metal::Device* device) { m_Device = device; }
    void Advance();
    void BeginConstantFrame();
    void BeginBlock();
    void AddStage(int stage, int size);
    void FinishBlock();
    // Vertex stage: vertex buffer 0; every other: fragment buffer 0.
    void BindBlock(int stage, orvex::metal::RenderCommandEncoder& encoder) const;
    void DuplicateBlock();
    void ResetRing();

    // The stage's part of the current block (null without a buffer).
    uint8_t* GetStageData(int stage) const
    {
        return m_Contents != nullptr ? m_Contents + m_Used + m_StageOffsets[stage] : nullptr;
    }
    int GetStageOffset(int stage) const { return m_StageOffsets[stage]; }
    int GetUsed() const { return m_Used; }
    int GetBlockSize() const { return m_BlockSize; }
    int GetCurrent() const { return m_Current; }
    const std::shared_ptr<orvex::metal::Buffer>& GetBuffer(int index) const { return m_Buffers[index]; }

private:
    int32_t m_Used = 0;
    int32_t m_StageOffsets[kShaderStageSlotCount] = {};
    int32_t m_BlockSize = 0;
    std::shared_ptr<orvex::metal::Buffer> m_Buffers[kBufferCount];
    uint8_t* m_Contents = nullptr;
    int32_t m_Current = 0;
    int32_t m_LastUsed[kBufferCount] = {};
    orvex::metal::Device* m_Device = nullptr;
};
