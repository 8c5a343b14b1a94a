// The OpenGL ES device's random-write targets, compute buffers and memory
// barriers as draws use them: targets bound as images and storage buffers
// before a draw, the barriers their writes need issued lazily.

#include <algorithm>
#include <cstring>
#include <limits>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
bool RandomWriteIndexFits(int index)
{
    // Negative indices too: they would reach before the slots.
    if (index >= 0 && index < ComputeStateGLES::kRandomWriteSlots)
        return true;
    ORVEX_LOG_WARNING("Random write target index out of bounds");
    return false;
}
}

// ---- barriers

void GfxDeviceGLES::IssuePendingBarriers()
{
    ComputeStateGLES& state = m_Compute;
    if (state.pendingBarriers == 0)
        return;
    const uint32_t issued = state.pendingBarriers & state.relevantBarriers;
    if (m_Api.glMemoryBarrier != nullptr)
        m_Api.glMemoryBarrier(issued);
    for (int kind = 0; kind < ComputeStateGLES::kBarrierKindCount; ++kind)
        if ((issued & m_Api.TranslateBarrier(kind)) != 0)
            state.kindSerials[kind] = state.currentSerial;
    state.pendingBarriers &= ~issued;
    ++state.currentSerial;
    state.relevantBarriers = ComputeStateGLES::kDrawRelevantBarriers;
}

void GfxDeviceGLES::EnsureBarrier(uint64_t serial, int kind)
{
    ComputeStateGLES& state = m_Compute;
    if (kind < 0 || kind >= ComputeStateGLES::kBarrierKindCount || state.kindSerials[kind] >= serial)
        return;
    const uint32_t bit = m_Api.TranslateBarrier(kind);
    if (m_Api.glMemoryBarrier != nullptr)
        m_Api.glMemoryBarrier(bit);
    // Outside a draw the barrier covers every write so far, including those a
    // draw marked as following the current serial.
    state.kindSerials[kind] = ++state.currentSerial;
    state.pendingBarriers &= ~bit;
}

void GfxDeviceGLES::AddBarrierIfWritten(uint64_t serial, int kind)
{
    if (serial > m_Compute.kindSerials[kind])
        m_Compute.pendingBarriers |= m_Api.TranslateBarrier(kind);
}

// ---- random-write targets

void GfxDeviceGLES::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    if (!RandomWriteIndexFits(index))
        return;
    m_Compute.highestRandomWrite = std::max(m_Compute.highestRandomWrite, index);
    m_Compute.randomWrite[index].texture = texture;
    m_Compute.randomWrite[index].buffer = ComputeBufferID();
}

void GfxDeviceGLES::SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer)
{
    if (!RandomWriteIndexFits(index))
        return;
    m_Compute.highestRandomWrite = std::max(m_Compute.highestRandomWrite, index);
    m_Compute.randomWrite[index].buffer = buffer;
    m_Compute.randomWrite[index].texture = TextureID();
}

void GfxDeviceGLES::ClearRandomWriteTargets()
{
    for (int i = 0; i <= m_Compute.highestRandomWrite; ++i)
        m_Compute.randomWrite[i] = ComputeStateGLES::RandomWriteTarget();
    m_Compute.highestRandomWrite = -1;
}

void GfxDeviceGLES::BindRandomWriteTargets()
{
    const GpuProgramParameters* parameters = static_cast<const GpuProgramParameters*>(m_State.currentParameters);
    for (int slot = 0; slot <= m_Compute.highestRandomWrite; ++slot)
    {
        const ComputeStateGLES::RandomWriteTarget& target = m_Compute.randomWrite[slot];
        if (target.texture.m_ID != 0)
        {
            BindImageTexture(target.texture, slot);
            continue;
        }
        if (target.buffer.m_ID == 0)
            continue;
        // The program's storage block at that binding names its counter's.
        int counter = -1;
        if (parameters != nullptr && static_cast<size_t>(slot) < parameters->GetBufferParameters().size())
        {
            const GpuProgramParameters::BufferParameter& block = parameters->GetBufferParameters()[slot];
            if (block.nameId != -1)
                counter = block.value;
        }
        BindComputeBuffer(target.buffer, slot, counter, true, true, true);
    }
}

void GfxDeviceGLES::BindImageTexture(TextureID texture, int unit)
{
    const RenderTexture* renderTexture = RenderTexture::FindByTextureID(texture);
    const int format = renderTexture != nullptr ? renderTexture->GetColorFormat() : -1;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const uint32_t imageFormat = format >= 0 && format < kRenderTextureFormatCount ? GetGLRenderTextureFormat(format) : 0;
    if (imageFormat == 0 || !caps.supportsRandomWriteFormat[format] || m_Api.glBindImageTexture == nullptr)
    {
        ORVEX_LOG_WARNING("Bad render texture format for random writes: Not supported as GL image unit format.");
        return;
    }
    uint64_t& written = m_Compute.textureWriteSerials[texture.m_ID];
    AddBarrierIfWritten(written, ComputeStateGLES::kBarrierShaderImageAccess);
    written = m_Compute.currentSerial + 1;
    const GLESTexture* record = TextureRecordMap::Find(texture);
    const GLuint name = record != nullptr ? record->name : GetNativeTextureID(texture);
    m_Api.glBindImageTexture(static_cast<GLuint>(unit), name, 0, GL_TRUE, 0, GL_WRITE_ONLY, imageFormat);
}

// ---- compute buffers

void GfxDeviceGLES::CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags)
{
    if (!GetGraphicsCaps().hasComputeShaders || buffer.m_ID == 0)
        return;
    // Sizes come from scripts: no product that wraps, nothing empty.
    if (count == 0 || stride == 0 || count > static_cast<size_t>(std::numeric_limits<GLsizeiptr>::max()) / stride)
    {
        ORVEX_LOG_ERROR_FORMAT("Compute buffer of %zu elements of %zu bytes refused", count, stride);
        return;
    }
    DestroyComputeBuffer(buffer);
    BufferPoolGLES& pool = BufferPoolGLES::Get();
    ComputeBufferGLES record;
    record.count = count;
    record.stride = stride;
    record.flags = flags;
    const size_t bytes = count * stride;
    record.data = pool.AcquireBuffer(bytes, kDataBufferCompute);
    record.data->EnsureAllocated(bytes);
    if (void* mapped = record.data->Map(0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT))
    {
        std::memset(mapped, 0, bytes);
        record.data->Unmap();
    }
    if ((flags & ComputeBufferGLES::kFlagCounterMask) != 0)
    {
        const uint32_t zero = 0;
        record.counter = pool.AcquireBuffer(sizeof(zero), kDataBufferComputeCounter);
        record.counter->RecreateStorage(sizeof(zero), &zero);
    }
    m_Compute.buffers[buffer.m_ID] = record;
}

void GfxDeviceGLES::DestroyComputeBuffer(ComputeBufferID buffer)
{
    const auto found = m_Compute.buffers.find(buffer.m_ID);
    if (found == m_Compute.buffers.end())
        return;
    found->second.data->Release();
    if (found->second.counter != nullptr)
        found->second.counter->Release();
    m_Compute.buffers.erase(found);
}

void GfxDeviceGLES::DestroyComputeBuffers()
{
    while (!m_Compute.buffers.empty())
    {
        ComputeBufferID buffer;
        buffer.m_ID = m_Compute.buffers.begin()->first;
        DestroyComputeBuffer(buffer);
    }
}

const ComputeBufferGLES* GfxDeviceGLES::FindComputeBuffer(ComputeBufferID buffer) const
{
    const auto found = m_Compute.buffers.find(buffer.m_ID);
    return found != m_Compute.buffers.end() ? &found->second : nullptr;
}

void GfxDeviceGLES::BindComputeBuffer(ComputeBufferID buffer, int storageIndex, int counterIndex, bool resetCounter,
                                      bool markUsed, bool markWritten)
{
    const auto found = m_Compute.buffers.find(buffer.m_ID);
    if (found == m_Compute.buffers.end())
        return;
    ComputeBufferGLES& record = found->second;
    m_Api.BindShaderStorageBufferBase(storageIndex, record.data->GetName());
    if (markUsed)
        record.data->RecordRender();
    AddBarrierIfWritten(record.lastWriteSerial, ComputeStateGLES::kBarrierShaderStorage);
    if ((record.flags & ComputeBufferGLES::kFlagIndirectArguments) != 0)
        AddBarrierIfWritten(record.lastWriteSerial, ComputeStateGLES::kBarrierCommand);
    if (markWritten)
    {
        record.lastWriteSerial = m_Compute.currentSerial + 1;
        record.data->RecordUpdate();
    }
    if (record.counter == nullptr || counterIndex < 0)
        return;
    if (resetCounter)
    {
        const uint32_t zero = 0;
        record.counter->Upload(0, sizeof(zero), &zero);
    }
    m_Api.BindAtomicCounterBufferBase(counterIndex, record.counter->GetName());
}
