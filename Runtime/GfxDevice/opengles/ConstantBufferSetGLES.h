#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class GLApi;

// The device's uniform buffers, one per (name id, size): a zeroed CPU
// shadow that writes compare against, so a buffer reaches GL only when its
// bytes changed, once per draw. A buffer is found by its key, name id | size
// << 16, which is what programs record for the matrices they keep in
// buffers. The thread that owns the GL context only.
class ConstantBufferSetGLES
{
public:
    ConstantBufferSetGLES() = default;
    ConstantBufferSetGLES(const ConstantBufferSetGLES&) = delete;
    ConstantBufferSetGLES& operator=(const ConstantBufferSetGLES&) = delete;
    ~ConstantBufferSetGLES();

    static uint32_t MakeKey(int nameId, int size)
    {
        return static_cast<uint32_t>(nameId) | static_cast<uint32_t>(size) << 16;
    }

    // Nothing when a buffer of that name and size exists; else a zeroed,
    // dirty, unbound one with a GL buffer of that size. A size outside 1 to
    // 16 MiB is refused with an error.
    void Create(GLApi& api, int nameId, int size);
    // The index of the buffer of that name and size, or -1. A bind index not
    // negative is stored, and taken from any other buffer that had it (a
    // binding point holds one buffer).
    int Find(int nameId, int bindIndex, int size);
    // Every bind index becomes -1.
    void ResetBindings();
    // Copies length bytes to the offset and marks the buffer dirty only when
    // they differ from the shadow; a range outside the buffer is refused.
    void Write(int index, int offset, const void* data, size_t length);
    // Dirty shadows go to GL whole; every bound buffer is bound at its index
    // (the GL layer skips binds it already has).
    void Upload(GLApi& api);
    // The shadows go and the GL buffers are deleted.
    void Clear(GLApi& api);
    // The shadows go; the GL buffers went with the context (device loss).
    void Forget();

    size_t Size() const { return m_Buffers.size(); }
    uint32_t GetKey(int index) const { return m_Keys[static_cast<size_t>(index)]; }
    uint32_t GetGLName(int index) const { return m_Buffers[static_cast<size_t>(index)].name; }
    int GetBindIndex(int index) const { return m_Buffers[static_cast<size_t>(index)].bindIndex; }
    bool IsDirty(int index) const { return m_Buffers[static_cast<size_t>(index)].dirty; }
    const uint8_t* GetShadow(int index) const { return m_Buffers[static_cast<size_t>(index)].shadow; }

private:
    struct Buffer
    {
        uint8_t* shadow = nullptr;
        int32_t nameId = -1;
        int32_t size = 0;
        uint32_t name = 0;
        int32_t bindIndex = -1;
        bool dirty = true;
    };
    void FreeShadows();

    std::vector<Buffer> m_Buffers;
    std::vector<uint32_t> m_Keys;
};
