/*
 * Stores vertex and index data in shared Metal buffers and copies channel layouts into
 * declarations. Fill either overwrites the present storage or swaps in a new one, then records
 * size, usage and mode, which the next Fill and RecreateBufferStorage rely on. The draw code reads
 * the storage pointer when it binds streams.
 */
#include "Runtime/GfxDevice/Metal/BuffersMetal.h"

#include <cstring>

#include "Platform/Graphics/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"

template<class Base>
BufferMetalImpl<Base>::~BufferMetalImpl()
{
    std::shared_ptr<orvex::metal::Buffer> old = std::move(m_Storage);
    m_Storage = nullptr;
    old.reset();
}

template<class Base>
void BufferMetalImpl<Base>::Fill(orvex::metal::Device& device, int usage, int mode, const void* data, size_t bytes)
{
    // Usages other than 1 and 2 count as fresh even when nothing changed, so a second fill of
    // equal size still gets new storage.
    const bool fresh = usage != this->GetUsage() || (usage != 1 && usage != 2);
    if (m_Storage != nullptr && m_Storage->GetLength() == bytes && !fresh)
    {
        if (data != nullptr && bytes > 0)
            std::memcpy(m_Storage->GetContents(), data, bytes);
    }
    else
    {
        // The old buffer lives until the new one exists, so the two can't share an address.
        // DrawBuffers compares addresses to decide whether to bind again.
        std::shared_ptr<orvex::metal::Buffer> old = std::move(m_Storage);
        m_Storage = data != nullptr ? device.NewBuffer(data, bytes, 0) : device.NewBuffer(bytes, 0);
        old.reset();
    }
    // Taken from the storage, not from the request: a failed allocation records 0.
    this->SetBufferSize(m_Storage != nullptr ? m_Storage->GetLength() : 0);
    this->SetUsage(usage);
    m_Mode = mode;
}

template<class Base>
void BufferMetalImpl<Base>::RecreateBufferStorage(orvex::metal::Device& device)
{
    std::shared_ptr<orvex::metal::Buffer> old = std::move(m_Storage);
    m_Storage = device.NewBuffer(this->GetBufferSize(), 0);
    old.reset();
}

template class BufferMetalImpl<VertexBuffer>;
template class BufferMetalImpl<IndexBuffer>;

VertexDeclaration* VertexDeclarationCacheMetal::CreateDeclaration(const ChannelInfo* channels)
{
    VertexDeclarationMetal* declaration = ORVEX_NEW(VertexDeclarationMetal, kMemGfxDevice)();
    // The size is that of the whole array, so the caller must pass kVertexChannelCount entries.
    std::memcpy(declaration->channels, channels, sizeof(declaration->channels));
    return declaration;
}

void VertexDeclarationCacheMetal::DestroyDeclaration(VertexDeclaration* declaration)
{
    if (declaration != nullptr)
        ORVEX_DELETE(declaration, kMemGfxDevice);
}
