#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

namespace orvex::metal
{
class Buffer;
class Device;
}

// A vertex or index buffer of the Metal device: one Metal buffer (null until
// the first fill) in memory the CPU and GPU share. The base keeps the usage
// and the size of the current storage; the record adds the mode of the last
// fill and the storage. Main thread.
template<class Base>
class BufferMetalImpl : public Base
{
public:
    BufferMetalImpl() = default;
    ~BufferMetalImpl() override;

    // Usages 1 and 2 are written in place while the size and usage stay;
    // any other fill, or a change of size or usage, gets a new Metal buffer
    // (with the data copied at creation, or of undefined contents without
    // data). The old storage is released: command buffers that still use it
    // keep it alive.
    void Fill(orvex::metal::Device& device, int usage, int mode, const void* data, size_t bytes);
    // A new Metal buffer of the recorded size, contents undefined.
    void RecreateBufferStorage(orvex::metal::Device& device);

    int GetMode() const { return m_Mode; }
    const std::shared_ptr<orvex::metal::Buffer>& GetStorage() const { return m_Storage; }

private:
    int m_Mode = 0;
    std::shared_ptr<orvex::metal::Buffer> m_Storage;
};

typedef BufferMetalImpl<VertexBuffer> VertexBufferMetal;
typedef BufferMetalImpl<IndexBuffer> IndexBufferMetal;
extern template class BufferMetalImpl<VertexBuffer>;
extern template class BufferMetalImpl<IndexBuffer>;

// A channel layout as the pipeline builder reads it: a verbatim copy.
class VertexDeclarationMetal : public VertexDeclaration
{
public:
    ChannelInfo channels[kVertexChannelCount];
};

class VertexDeclarationCacheMetal : public VertexDeclarationCache
{
public:
    ~VertexDeclarationCacheMetal() override { Clear(); }

protected:
    VertexDeclaration* CreateDeclaration(const ChannelInfo* channels) override;
    void DestroyDeclaration(VertexDeclaration* declaration) override;
};
