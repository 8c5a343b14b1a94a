/*
 * Holds uniform data in CPU shadows and sends the changed buffers to GL. Create adds a buffer,
 * Find turns a name id and size into an index and may assign a binding point, Write changes the
 * shadow, and Upload sends and binds before a draw. m_Buffers and m_Keys run in parallel, so an
 * index from Find fits both until the set is emptied. Clear needs the live context; Forget makes
 * no GL calls.
 */
#include "Runtime/GfxDevice/opengles/ConstantBufferSetGLES.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Far above any driver's uniform-block limit; sizes also come from shader
// data, which must not size an allocation on its own.
const int kMaxConstantBufferBytes = 16 << 20;
}

ConstantBufferSetGLES::~ConstantBufferSetGLES()
{
    FreeShadows();
}

void ConstantBufferSetGLES::Create(GLApi& api, int nameId, int size)
{
    if (size <= 0 || size > kMaxConstantBufferBytes)
    {
        ORVEX_LOG_ERROR_FORMAT("Constant buffer %d has an invalid size %d", nameId, size);
        return;
    }
    // A bind index of -1 makes this a pure lookup that leaves the bindings as they are.
    if (Find(nameId, -1, size) >= 0)
        return;
    Buffer buffer;
    buffer.shadow = static_cast<uint8_t*>(ORVEX_MALLOC(kMemGfxDevice, static_cast<size_t>(size)));
    std::memset(buffer.shadow, 0, static_cast<size_t>(size));
    buffer.nameId = nameId;
    buffer.size = size;
    // GL gets no initial data here; a new buffer starts dirty, so the first Upload sends the
    // zeroed shadow.
    buffer.name = api.CreateBuffer(size, nullptr, GL_DYNAMIC_DRAW);
    m_Buffers.push_back(buffer);
    m_Keys.push_back(MakeKey(nameId, size));
}

int ConstantBufferSetGLES::Find(int nameId, int bindIndex, int size)
{
    const uint32_t key = MakeKey(nameId, size);
    for (size_t i = 0; i < m_Keys.size(); ++i)
    {
        // The key alone would let a large size's bits reach into the name id.
        if (m_Keys[i] != key || m_Buffers[i].nameId != nameId || m_Buffers[i].size != size)
            continue;
        if (bindIndex >= 0)
        {
            for (Buffer& other : m_Buffers)
                if (other.bindIndex == bindIndex)
                    other.bindIndex = -1;
            m_Buffers[i].bindIndex = bindIndex;
        }
        return static_cast<int>(i);
    }
    return -1;
}

void ConstantBufferSetGLES::ResetBindings()
{
    for (Buffer& buffer : m_Buffers)
        buffer.bindIndex = -1;
}

void ConstantBufferSetGLES::Write(int index, int offset, const void* data, size_t length)
{
    if (index < 0 || static_cast<size_t>(index) >= m_Buffers.size() || offset < 0)
        return;
    Buffer& buffer = m_Buffers[static_cast<size_t>(index)];
    // Subtracting avoids overflow in offset + length. With 64 bytes, offset 60 and length 4 pass
    // (60 > 60 is false), while length 8 is refused (60 > 56).
    if (length > static_cast<size_t>(buffer.size) || static_cast<size_t>(offset) > buffer.size - length)
        return;
    uint8_t* target = buffer.shadow + offset;
    // Single four-byte values skip the memcmp; memcpy is used because neither address need be
    // aligned.
    if (length == 4)
    {
        uint32_t now, given;
        std::memcpy(&now, target, 4);
        std::memcpy(&given, data, 4);
        if (now == given)
            return;
    }
    else if (std::memcmp(target, data, length) == 0)
        return;
    std::memcpy(target, data, length);
    buffer.dirty = true;
}

void ConstantBufferSetGLES::Upload(GLApi& api)
{
    for (Buffer& buffer : m_Buffers)
    {
        if (buffer.dirty)
        {
            api.BufferSubData(buffer.name, 0, buffer.size, buffer.shadow);
            buffer.dirty = false;
        }
        // Binding does not depend on the dirty flag: an unchanged buffer may still need its
        // binding point back.
        if (buffer.bindIndex >= 0)
            api.BindUniformBufferBase(buffer.bindIndex, buffer.name);
    }
}

void ConstantBufferSetGLES::Clear(GLApi& api)
{
    for (Buffer& buffer : m_Buffers)
        api.DeleteBuffer(buffer.name);
    FreeShadows();
}

void ConstantBufferSetGLES::Forget()
{
    FreeShadows();
}

void ConstantBufferSetGLES::FreeShadows()
{
    // The shadows are plain pointers that vector growth merely copies, so they are freed here and
    // not by Buffer.
    for (Buffer& buffer : m_Buffers)
        ORVEX_FREE(kMemGfxDevice, buffer.shadow);
    m_Buffers.clear();
    m_Keys.clear();
}
