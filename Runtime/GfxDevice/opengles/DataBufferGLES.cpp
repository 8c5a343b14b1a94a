/*
 * Recycles GL buffer objects so that new vertex and index data need not wait for the GPU to finish
 * with old data. A DrawBufferGLES takes a DataBufferGLES from the pool, fills it by upload or
 * mapping, and swaps it for another when it is too small or still in flight. Released buffers wait
 * in the pending list until their last draw is old enough, then go to a free bucket by usage,
 * where Sweep deletes those idle too long. AdvanceFrame drives all this ageing and has to run once
 * per frame. After FreeAll the epoch differs, which marks buffers still held outside the pool as
 * stale.
 */
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Frames after its last draw during which the GPU may still read a buffer.
const uint32_t kInFlightFrames = 4;
// Pooled buffers whose idle frames plus a size bonus reach this are deleted
// by the sweep; the bonus is size / 6000, at most 50.
const float kSweepAge = 59.0f;
const uint32_t kSweepEveryFrames = 10;

GLenum GLUsageFor(int usage)
{
    switch (usage)
    {
    case kDataBufferStaticVertices:
    case kDataBufferStaticIndices:
    case kDataBufferUnused: return GL_STATIC_DRAW;
    // The GPU both writes and reads stream-out data, which is what the copy hint tells GL.
    case kDataBufferStreamOutVertices: return GL_STATIC_COPY;
    case kDataBufferDynamicVertices:
    case kDataBufferDynamicIndices:
    case kDataBufferUniforms:
    case kDataBufferCompute:
    case kDataBufferComputeCounter: return GL_DYNAMIC_DRAW;
    default:
        PrintConsole("ERROR: Invalid DataBufferGLES usage: %d", usage);
        return GL_DYNAMIC_DRAW;
    }
}

// The pool's bucket of a usage (the dynamic one for a usage out of range).
int BucketOf(int usage)
{
    return usage >= 0 && usage < kDataBufferUsageCount ? usage : kDataBufferDynamicVertices;
}
} // namespace

// ---- DataBufferGLES

DataBufferGLES::DataBufferGLES(BufferPoolGLES& pool, size_t size, int usage)
    : m_Pool(pool), m_Size(size), m_Usage(usage), m_GLUsage(GLUsageFor(usage)), m_Epoch(pool.GetEpoch())
{
    // A buffer never drawn from is not in flight.
    m_AllocFrame = m_UpdateFrame = pool.GetFrameCount();
    // The distance equals kInFlightFrames, which IsInFlight already counts as finished, so an
    // unused buffer can go straight back to the free list.
    m_RenderFrame = pool.GetFrameCount() - kInFlightFrames;
}

DataBufferGLES::~DataBufferGLES()
{
    // A stale name is not deleted, since the new context may have given the same number to another
    // object.
    if (m_Name != 0 && !IsStale())
        if (GLApi* api = GetCurrentGLApi())
            api->DeleteBuffer(m_Name);
}

// Replaces the whole storage and drops the old contents, keeping the GL name if there is one.
// Without a current GL layer nothing changes, so m_Allocated stays false and a later call tries
// again.
void DataBufferGLES::RecreateStorage(size_t size, const void* data)
{
    GLApi* api = GetCurrentGLApi();
    if (api == nullptr)
        return;
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(size);
    if (m_Name == 0)
        m_Name = api->CreateBuffer(bytes, data, m_GLUsage);
    else
        api->BufferData(m_Name, bytes, data, m_GLUsage);
    m_Size = size;
    m_AllocFrame = m_Pool.GetFrameCount();
    m_Allocated = true;
}

void DataBufferGLES::EnsureAllocated(size_t size)
{
    // Grows but never shrinks; when it does grow, the earlier contents are lost.
    if (!m_Allocated || size > m_Size)
        RecreateStorage(size, nullptr);
}

void DataBufferGLES::Upload(size_t offset, size_t size, const void* data)
{
    if (!m_Allocated)
    {
        // A first upload that covers the whole buffer creates the storage with its data in one
        // call; a partial one needs empty storage to write into.
        if (offset == 0 && size == m_Size)
        {
            RecreateStorage(size, data);
            m_UpdateFrame = m_Pool.GetFrameCount();
            return;
        }
        RecreateStorage(m_Size, nullptr);
    }
    // Never past the storage (GL would refuse the whole call).
    if (data != nullptr && offset <= m_Size && size > 0)
        if (GLApi* api = GetCurrentGLApi())
            api->BufferSubData(m_Name, static_cast<GLintptr>(offset),
                               static_cast<GLsizeiptr>(std::min(size, m_Size - offset)), data);
    m_UpdateFrame = m_Pool.GetFrameCount();
}

void* DataBufferGLES::Map(size_t offset, size_t size, GLbitfield access)
{
    if (!m_Allocated)
        RecreateStorage(m_Size, nullptr);
    GLApi* api = GetCurrentGLApi();
    if (api == nullptr || m_Name == 0)
        return nullptr;
    // Remembered for Unmap, which must not count a pure read as an update.
    m_ReadOnlyMapped = (access & GL_MAP_READ_BIT) != 0 && (access & GL_MAP_WRITE_BIT) == 0;
    return api->MapBufferRange(m_Name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), access);
}

void DataBufferGLES::FlushMappedRange(size_t offset, size_t size)
{
    if (!GetGraphicsCaps().gles.hasMapBufferRange)
        return;
    if (GLApi* api = GetCurrentGLApi())
        api->FlushMappedBufferRange(m_Name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
}

void DataBufferGLES::Unmap()
{
    if (GLApi* api = GetCurrentGLApi())
        api->UnmapBuffer(m_Name);
    if (!m_ReadOnlyMapped)
        m_UpdateFrame = m_Pool.GetFrameCount();
}

void DataBufferGLES::CopyFrom(const DataBufferGLES& source, size_t sourceOffset, size_t offset, size_t size)
{
    if (!m_Allocated)
        RecreateStorage(m_Size, nullptr);
    if (GLApi* api = GetCurrentGLApi())
        api->CopyBufferSubData(source.m_Name, m_Name, static_cast<GLintptr>(sourceOffset),
                               static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
    m_UpdateFrame = m_Pool.GetFrameCount();
}

void DataBufferGLES::RecordUpdate()
{
    m_UpdateFrame = m_Pool.GetFrameCount();
}

void DataBufferGLES::RecordRender()
{
    m_RenderFrame = m_Pool.GetFrameCount();
}

bool DataBufferGLES::IsInFlight() const
{
    // A buffer last drawn in frame 10 is in flight through frame 13 (13 - 10 < 4) and free from
    // frame 14.
    return m_Pool.GetFrameCount() - m_RenderFrame < kInFlightFrames;
}

void DataBufferGLES::Release()
{
    m_Pool.ReleaseBuffer(this);
}

bool DataBufferGLES::IsStale() const
{
    return m_Epoch != m_Pool.GetEpoch();
}

// ---- BufferPoolGLES

BufferPoolGLES& BufferPoolGLES::Get()
{
    // Never destroyed: buffers may be released while the process ends.
    static BufferPoolGLES* pool = new BufferPoolGLES();
    return *pool;
}

DataBufferGLES* BufferPoolGLES::AcquireBuffer(size_t size, int usage)
{
    std::multimap<size_t, DataBufferGLES*>& bucket = m_Free[BucketOf(usage)];
    // The bucket is sorted by size, so this is the smallest buffer that fits. For 100 bytes, one
    // of 199 is taken (199 / 2 = 99) and one of 200 is not, which limits the waste.
    const auto found = bucket.lower_bound(size);
    // Sizes in [size, 2 x size) are reused (halved: no overflow).
    if (found != bucket.end() && found->first / 2 < size)
    {
        DataBufferGLES* buffer = found->second;
        // The map node travels with the buffer, so returning it to the pool later needs no new
        // node allocation.
        buffer->m_FreeNode = bucket.extract(found);
        return buffer;
    }
    return ORVEX_NEW(DataBufferGLES, kMemGfxDevice)(*this, size, usage);
}

void BufferPoolGLES::InsertFree(DataBufferGLES* buffer)
{
    // After any buffer of equal size.
    std::multimap<size_t, DataBufferGLES*>& bucket = m_Free[BucketOf(buffer->GetUsage())];
    if (buffer->m_FreeNode.empty())
    {
        bucket.emplace(buffer->GetSize(), buffer);
        return;
    }
    // The storage may have been recreated at another size while the buffer was out, so the key is
    // set anew.
    buffer->m_FreeNode.key() = buffer->GetSize();
    buffer->m_FreeNode.mapped() = buffer;
    bucket.insert(std::move(buffer->m_FreeNode));
}

// Takes the buffer back from its holder, who must not use it again. Stale buffers are deleted,
// idle ones can be reused at once, and those the GPU may still read wait in m_Pending.
void BufferPoolGLES::ReleaseBuffer(DataBufferGLES* buffer)
{
    if (buffer == nullptr)
        return;
    if (buffer->IsStale())
        ORVEX_DELETE(buffer, kMemGfxDevice);
    else if (m_FrameCount - buffer->GetRenderFrame() > kInFlightFrames - 1)
        InsertFree(buffer);
    else
        m_Pending.push_back(buffer);
}

void BufferPoolGLES::AdvanceFrame()
{
    ++m_FrameCount;
    for (size_t i = 0; i < m_Pending.size();)
    {
        DataBufferGLES* buffer = m_Pending[i];
        if (buffer->IsInFlight())
        {
            ++i;
            continue;
        }
        // The last entry fills the gap and i stays put, so the moved entry is checked next. The
        // order of the pending list carries no meaning.
        m_Pending[i] = m_Pending.back();
        m_Pending.pop_back();
        InsertFree(buffer);
    }
    if (m_FrameCount % kSweepEveryFrames == 0)
        Sweep();
}

// Large buffers go sooner. A tiny one lasts about 59 idle frames, one of 60000 bytes about 49
// (bonus 10), and from 300000 bytes on about 9 (bonus 50). As sweeps run on every tenth frame,
// deletion can come a few frames later.
void BufferPoolGLES::Sweep()
{
    for (std::multimap<size_t, DataBufferGLES*>& bucket : m_Free)
        for (auto it = bucket.begin(); it != bucket.end();)
        {
            DataBufferGLES* buffer = it->second;
            const float bonus = std::min(static_cast<float>(buffer->GetSize()) * (1.0f / 6000.0f), 50.0f);
            const float age = static_cast<float>(m_FrameCount - buffer->GetRenderFrame()) + bonus;
            if (age >= kSweepAge)
            {
                ORVEX_DELETE(buffer, kMemGfxDevice);
                it = bucket.erase(it);
            }
            else
                ++it;
        }
}

// Deletes what the pool itself holds, pending buffers included, without waiting for their frames
// to pass. The epoch changes last, so these buffers are not yet stale and still delete their GL
// names if a GL layer is current.
void BufferPoolGLES::FreeAll()
{
    for (DataBufferGLES* buffer : m_Pending)
        ORVEX_DELETE(buffer, kMemGfxDevice);
    m_Pending.clear();
    for (std::multimap<size_t, DataBufferGLES*>& bucket : m_Free)
    {
        for (auto& entry : bucket)
            ORVEX_DELETE(entry.second, kMemGfxDevice);
        bucket.clear();
    }
    // Buffers still held elsewhere now name objects of a context gone.
    ++m_Epoch;
}

size_t BufferPoolGLES::GetFreeCount(int usage) const
{
    // Counts buffers ready for reuse; pending ones are left out.
    return m_Free[BucketOf(usage)].size();
}

// ---- usage mappers

int VertexBufferUsageMapperGLES::Map(int mode)
{
    switch (mode)
    {
    case 0: return kDataBufferStaticVertices;
    case 3: return kDataBufferStreamOutVertices;
    default: return kDataBufferDynamicVertices;
    }
}

int IndexBufferUsageMapperGLES::Map(int mode)
{
    return mode == 0 ? kDataBufferStaticIndices : kDataBufferDynamicIndices;
}

// ---- DrawBufferGLES

template<class Base, class UsageMapper>
DrawBufferGLES<Base, UsageMapper>::~DrawBufferGLES()
{
    if (m_Data != nullptr)
        m_Data->Release();
    m_Data = nullptr;
}

// Makes m_Data a buffer of at least size bytes that the GPU is not reading. The contents are not
// carried over when the buffer is swapped, so callers write their data afterwards.
template<class Base, class UsageMapper>
void DrawBufferGLES<Base, UsageMapper>::EnsureBuffer(size_t size)
{
    if (m_Data != nullptr && m_Data->IsStale())
    {
        m_Data->Release();  // freed without GL
        m_Data = nullptr;
    }
    if (m_Data != nullptr)
    {
        if (m_Data->GetSize() >= size && !m_Data->IsInFlight())
        {
            // Stream-out storage is filled by the GPU with no upload to create it, so it must
            // exist beforehand.
            if (m_DataUsage == kDataBufferStreamOutVertices)
                m_Data->EnsureAllocated(size);
            return;
        }
        m_Data->Release();
        m_Data = nullptr;
    }
    m_Data = BufferPoolGLES::Get().AcquireBuffer(size, m_DataUsage);
    if (m_DataUsage == kDataBufferStreamOutVertices)
        m_Data->EnsureAllocated(size);
}

template<class Base, class UsageMapper>
void DrawBufferGLES<Base, UsageMapper>::Update(int mode, int modeExtra, size_t size, const void* data)
{
    m_ModeExtra = modeExtra;
    // Another mode can mean another usage and so another pool bucket; the old buffer goes back and
    // EnsureBuffer takes a matching one.
    if (mode != m_Mode)
    {
        m_Mode = mode;
        m_DataUsage = UsageMapper::Map(mode);
        if (m_Data != nullptr)
            m_Data->Release();
        m_Data = nullptr;
    }
    m_Size = size;
    this->SetBufferSize(size);
    this->SetUsage(mode);
    EnsureBuffer(size);
    // Null data just creates the storage if there is none yet, leaving the bytes to a later write.
    m_Data->Upload(0, size, data);
}

// Returns memory for the caller to fill, which EndWrite then passes on: the mapped GL range where
// mapping exists, else a CPU copy. Size 0 means the size of the last update. Null means the range
// does not fit or mapping failed, and the matching EndWrite then does nothing.
template<class Base, class UsageMapper>
void* DrawBufferGLES<Base, UsageMapper>::BeginWrite(size_t offset, size_t size)
{
    if (size == 0)
        size = m_Size;
    // The range must lie in what the last update sized.
    if (offset > m_Size || size > m_Size - offset)
        return nullptr;
    m_Mapped = GetGraphicsCaps().gles.hasMapBufferRange;
    if (m_Mapped)
    {
        // A fresh buffer for a buffer in flight holds the whole size, so a
        // write at an offset still fits.
        EnsureBuffer(std::max(m_Size, offset + size));
        void* mapped = m_Data->Map(offset, size, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT |
                                                      GL_MAP_FLUSH_EXPLICIT_BIT);
        m_Writing = mapped != nullptr;
        m_Mapped = m_Writing;
        return mapped;
    }
    // The copy spans the whole buffer, so the offset indexes it just as it would the GL storage.
    if (m_Shadow.size() < m_Size)
        m_Shadow.resize_uninitialized(m_Size, true);
    m_WriteOffset = offset;
    m_Writing = true;
    return m_Shadow.data() + offset;
}

template<class Base, class UsageMapper>
void DrawBufferGLES<Base, UsageMapper>::EndWrite(size_t bytesWritten)
{
    if (!m_Writing)
        return;
    m_Writing = false;
    if (m_Mapped)
    {
        // The flush offset counts from the start of the mapped range, so 0 is right for a write at
        // any offset. The mapping asked for explicit flushes, so unflushed bytes would not be sure
        // to reach the buffer.
        m_Data->FlushMappedRange(0, bytesWritten);
        m_Data->Unmap();
        m_Mapped = false;
        return;
    }
    // Never more than the CPU copy holds.
    bytesWritten = std::min(bytesWritten, m_Shadow.size() - m_WriteOffset);
    EnsureBuffer(m_WriteOffset + bytesWritten);
    m_Data->Upload(m_WriteOffset, bytesWritten, m_Shadow.data() + m_WriteOffset);
    // Mode 0 is the static usage, so the CPU copy is given back; other modes keep it for the next
    // write.
    if (m_Mode == 0)
    {
        m_Shadow.clear();
        m_Shadow.shrink_to_fit();
    }
}

// Provides allocated storage for data that does not come through Update or BeginWrite, at least as
// large as the last update. Use the returned pointer and not an earlier one, as EnsureBuffer may
// have swapped the buffer. Null means both sizes are zero.
template<class Base, class UsageMapper>
DataBufferGLES* DrawBufferGLES<Base, UsageMapper>::PrepareWrittenStorage(size_t size)
{
    size = std::max(size, m_Size);
    if (size == 0)
        return nullptr;
    EnsureBuffer(size);
    m_Data->EnsureAllocated(size);
    return m_Data;
}

// The member bodies live in this source file, so other sources can link just the pairings
// instantiated here.
template class DrawBufferGLES<VertexBuffer, VertexBufferUsageMapperGLES>;
template class DrawBufferGLES<IndexBuffer, IndexBufferUsageMapperGLES>;
