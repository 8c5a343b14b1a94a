/*
 * Hands out constant memory for draws from a ring of buffers. BeginConstantFrame moves to the next
 * buffer; then BeginBlock, one AddStage per stage and FinishBlock lay out a block, whose parts are
 * written through GetStageData. After BindBlock, DuplicateBlock moves on to a copy, so the next
 * draw can change a few values and keep the rest. m_Used is the start of the current block, and
 * stage offsets count from there.
 */
#include "Runtime/GfxDevice/Metal/ConstantBuffersMetal.h"

#include <cstdio>
#include <cstring>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"

void ConstantBufferRing::Advance()
{
    MetalContext& context = GetMetalContext();
    m_Current = (m_Current + 1) % kBufferCount;
    const int32_t frame = static_cast<int32_t>(context.frameNumber.load(std::memory_order_relaxed));
    // The GPU's progress is the one 32-bit store of the completion handler.
    const int32_t completed = context.completedFrame.load(std::memory_order_acquire);
    std::shared_ptr<orvex::metal::Buffer>& buffer = m_Buffers[m_Current];
    // The unsigned subtraction read as signed keeps the order right when frame numbers wrap. Last
    // used in frame 7 with 5 completed gives 2, so the buffer is replaced; with 7 completed it
    // gives 0 and is reused.
    if ((buffer == nullptr || static_cast<int32_t>(static_cast<uint32_t>(m_LastUsed[m_Current]) -
                                                   static_cast<uint32_t>(completed)) > 0) &&
        m_Device != nullptr)
    {
        // A frame that may still run on the GPU reads the old one; its
        // command buffers keep it alive.
        buffer = m_Device->NewBuffer(kBufferSize, 0);
        char label[32];
        std::snprintf(label, sizeof(label), "ConstBuffer_%i", frame);
        if (buffer != nullptr)
            buffer->SetLabel(label);
    }
    m_LastUsed[m_Current] = frame;
    m_Contents = buffer != nullptr ? buffer->GetContents() : nullptr;
    m_Used = 0;
}

void ConstantBufferRing::BeginConstantFrame()
{
    Advance();
    std::memset(m_StageOffsets, 0, sizeof(m_StageOffsets));
    m_BlockSize = 0;
}

void ConstantBufferRing::BeginBlock()
{
    // Steps over the block before it; its size must still be in m_BlockSize here.
    m_Used += m_BlockSize;
    m_BlockSize = 0;
    std::memset(m_StageOffsets, 0, sizeof(m_StageOffsets));
}

void ConstantBufferRing::AddStage(int stage, int size)
{
    m_StageOffsets[stage] = m_BlockSize;
    m_BlockSize += size;
}

void ConstantBufferRing::FinishBlock()
{
    // Rounds up to a multiple of 64: 100 becomes 128, and 128 stays.
    m_BlockSize = (m_BlockSize + 63) & ~63;
    // Advance sets m_Used to 0 but keeps the offsets and the size, so the layout holds in the new
    // buffer. Data written before this point would stay behind in the old one.
    if (static_cast<int64_t>(m_Used) + m_BlockSize > kBufferSize)
        Advance();
}

void ConstantBufferRing::BindBlock(int stage, orvex::metal::RenderCommandEncoder& encoder) const
{
    const std::shared_ptr<orvex::metal::Buffer>& buffer = m_Buffers[m_Current];
    if (stage == kShaderVertex)
        encoder.SetVertexBuffer(buffer, static_cast<size_t>(m_Used + m_StageOffsets[kShaderVertex]), 0);
    else
        encoder.SetFragmentBuffer(buffer, static_cast<size_t>(m_Used + m_StageOffsets[kShaderFragment]), 0);
}

void ConstantBufferRing::DuplicateBlock()
{
    if (m_BlockSize <= 0 || m_Contents == nullptr)
        return;
    // The source address is taken before m_Used moves and before Advance changes m_Contents.
    const uint8_t* block = m_Contents + m_Used;
    m_Used += m_BlockSize;
    std::shared_ptr<orvex::metal::Buffer> old;
    if (static_cast<int64_t>(m_Used) + m_BlockSize > kBufferSize)
    {
        // Holds the source buffer until the copy below has read it.
        old = m_Buffers[m_Current];
        Advance();
    }
    if (m_Contents != nullptr)
        std::memmove(m_Contents + m_Used, block, static_cast<size_t>(m_BlockSize));
}

void ConstantBufferRing::ResetRing()
{
    for (auto& buffer : m_Buffers)
        buffer.reset();
    m_Used = 0;
    std::memset(m_StageOffsets, 0, sizeof(m_StageOffsets));
    m_BlockSize = 0;
    m_Contents = nullptr;
    m_Current = 0;
    std::memset(m_LastUsed, 0, sizeof(m_LastUsed));
}
