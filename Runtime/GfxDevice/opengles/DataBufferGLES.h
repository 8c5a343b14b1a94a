#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/opengles/GLIncludes.h"
#include "Runtime/Utilities/dynamic_array.h"

class BufferPoolGLES;

// Data-buffer usages: what a GL buffer holds, which picks its GL usage hint
// and its bucket in the pool.
enum DataBufferUsageGLES
{
    kDataBufferStaticVertices = 0,
    kDataBufferDynamicVertices = 1,
    kDataBufferStreamOutVertices = 2,  // written by transform feedback
    kDataBufferStaticIndices = 3,
    kDataBufferDynamicIndices = 4,
    kDataBufferUnused = 5,
    kDataBufferUniforms = 6,
    kDataBufferCompute = 7,
    kDataBufferComputeCounter = 8,
    kDataBufferUsageCount = 9,
};

// One GL buffer object of the OpenGL ES device. It has no GL storage until
// the first upload, map or allocation; its frame stamps (the pool's frame
// counter) tell whether the GPU may still read it. Released buffers go back
// to the pool, never straight to GL. GL calls go through the current GLApi.
// The thread that owns the GL context only.
class DataBufferGLES
{
public:
    DataBufferGLES(BufferPoolGLES& pool, size_t size, int usage);
    // Deletes the GL buffer (every binding naming it is cleared).
    ~DataBufferGLES();
    DataBufferGLES(const DataBufferGLES&) = delete;
    DataBufferGLES& operator=(const DataBufferGLES&) = delete;

    // New storage of size bytes (with data, or undefined).
    void RecreateStorage(size_t size, const void* data);
    // Storage of at least size bytes.
    void EnsureAllocated(size_t size);
    void Upload(size_t offset, size_t size, const void* data);
    void* Map(size_t offset, size_t size, GLbitfield access);
    void FlushMappedRange(size_t offset, size_t size);
    void Unmap();
    void CopyFrom(const DataBufferGLES& source, size_t sourceOffset, size_t offset, size_t size);
    void RecordUpdate();
    // The device drew from or bound the buffer in this frame.
    void RecordRender();
    // Drawn from within the last four frames.
    bool IsInFlight() const;
    // Back to the pool.
    void Release();
    // Made before the pool last freed everything (the context's objects
    // went): its GL name is not this context's, so it is never used or
    // deleted again.
    bool IsStale() const;

    GLuint GetName() const { return m_Name; }
    size_t GetSize() const { return m_Size; }
    int GetUsage() const { return m_Usage; }
    GLenum GetGLUsage() const { return m_GLUsage; }
    bool IsAllocated() const { return m_Allocated; }
    uint32_t GetRenderFrame() const { return m_RenderFrame; }
    uint32_t GetUpdateFrame() const { return m_UpdateFrame; }
    uint32_t GetAllocFrame() const { return m_AllocFrame; }

private:
    friend class BufferPoolGLES;
    typedef std::multimap<size_t, DataBufferGLES*> FreeMap;

    BufferPoolGLES& m_Pool;
    // The pool's entry of the buffer, kept while the buffer is taken so
    // that giving it back allocates nothing.
    FreeMap::node_type m_FreeNode;
    GLuint m_Name = 0;
    size_t m_Size;
    int m_Usage;
    GLenum m_GLUsage;
    bool m_Allocated = false;
    bool m_ReadOnlyMapped = false;
    uint32_t m_AllocFrame;
    uint32_t m_UpdateFrame;
    uint32_t m_RenderFrame;
    uint32_t m_Epoch;
};

// The process's pool of released GL buffers, by usage and size. Buffers the
// GPU may still read wait in the pending list until four frames after their
// last draw; buffers left unused are deleted by a sweep every tenth frame
// (sooner the larger they are). Made on first use and never destroyed; the
// thread that owns the GL context only, no lock.
class BufferPoolGLES
{
public:
    static BufferPoolGLES& Get();

    // A pooled buffer of that usage whose size is in [size, 2 x size), or a
    // new one without storage.
    DataBufferGLES* AcquireBuffer(size_t size, int usage);
    void ReleaseBuffer(DataBufferGLES* buffer);
    // Once per device frame: pending buffers no longer in flight become
    // free; every tenth frame the sweep.
    void AdvanceFrame();
    // Deletes every pooled and pending buffer (the context's objects went).
    void FreeAll();

    uint32_t GetFrameCount() const { return m_FrameCount; }
    // Advanced by every FreeAll.
    uint32_t GetEpoch() const { return m_Epoch; }
    size_t GetPendingCount() const { return m_Pending.size(); }
    // Free buffers of a usage.
    size_t GetFreeCount(int usage) const;

private:
    BufferPoolGLES() = default;
    void InsertFree(DataBufferGLES* buffer);
    void Sweep();

    uint32_t m_FrameCount = 0;
    uint32_t m_Epoch = 0;
    std::vector<DataBufferGLES*> m_Pending;
    std::multimap<size_t, DataBufferGLES*> m_Free[kDataBufferUsageCount];
};

// The engine's buffer modes as data-buffer usages.
struct VertexBufferUsageMapperGLES
{
    // Modes 0 static, 1 and 2 dynamic, 3 stream-out; any other dynamic.
    static int Map(int mode);
    enum { kInitialUsage = kDataBufferStaticVertices };
};
struct IndexBufferUsageMapperGLES
{
    // Modes 0 static, 1 and 2 dynamic; any other dynamic.
    static int Map(int mode);
    enum { kInitialUsage = kDataBufferStaticIndices };
};

// The GLES device's vertex and index buffers over pooled data buffers: an
// update goes to a fresh data buffer when the current one is too small or
// may still be drawn from; writes map the GL buffer when the context can,
// else go through a CPU copy uploaded at the end.
template<class Base, class UsageMapper>
class DrawBufferGLES : public Base
{
public:
    DrawBufferGLES() = default;
    ~DrawBufferGLES() override;
    DrawBufferGLES(const DrawBufferGLES&) = delete;
    DrawBufferGLES& operator=(const DrawBufferGLES&) = delete;

    // mode: the engine's buffer mode; modeExtra kept as given. Null data
    // only allocates.
    void Update(int mode, int modeExtra, size_t size, const void* data);
    // size 0: the size of the last update. Null when the range does not fit
    // the last update's size or cannot be mapped.
    void* BeginWrite(size_t offset, size_t size);
    void EndWrite(size_t bytesWritten);

    DataBufferGLES* GetDataBuffer() const { return m_Data; }
    // A data buffer with storage for at least size bytes (the larger of it
    // and the last update's size) that the GPU is about to write (transform
    // feedback): a fresh one when the current one may still be drawn from.
    DataBufferGLES* PrepareWrittenStorage(size_t size);
    int GetMode() const { return m_Mode; }
    int GetModeExtra() const { return m_ModeExtra; }
    int GetDataUsage() const { return m_DataUsage; }

private:
    void EnsureBuffer(size_t size);

    int m_Mode = 0;
    int m_ModeExtra = 0;
    size_t m_Size = 0;
    DataBufferGLES* m_Data = nullptr;
    int m_DataUsage = UsageMapper::kInitialUsage;
    dynamic_array<uint8_t> m_Shadow = dynamic_array<uint8_t>(kMemGfxDevice);
    bool m_Mapped = false;
    bool m_Writing = false;
    size_t m_WriteOffset = 0;
};

typedef DrawBufferGLES<VertexBuffer, VertexBufferUsageMapperGLES> VertexBufferGLES;
typedef DrawBufferGLES<IndexBuffer, IndexBufferUsageMapperGLES> IndexBufferGLES;
extern template class DrawBufferGLES<VertexBuffer, VertexBufferUsageMapperGLES>;
extern template class DrawBufferGLES<IndexBuffer, IndexBufferUsageMapperGLES>;
