#pragma once
#include <cstdint>
#include <memory>
#include <set>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/LinkedList.h"

class FixedBlockAllocator;
class RenderTexture;

namespace temp_buffers
{
// The two process-wide pools, one per node kind: named "mempoolalloc" with
// 0x8000-byte chunks, made on first use and destroyed with the engine's
// clean-up.
enum NodeKind { kFreeEntryNode = 0, kSetNode = 1 };
void* AllocateNode(NodeKind kind, uint32_t blockSize);
void FreeNode(NodeKind kind, void* node);

// Hands single nodes of the borrowed set to the pool of their size (32 bytes
// where the standard library's tree node fits); arrays go to the heap.
template<class T>
struct NodeAllocator
{
    typedef T value_type;
    static constexpr uint32_t kBlockSize = sizeof(T) <= 32 ? 32u : static_cast<uint32_t>((sizeof(T) + 7) & ~size_t(7));
    NodeAllocator() = default;
    template<class U>
    NodeAllocator(const NodeAllocator<U>&)
    {
    }
    T* allocate(size_t count)
    {
        if (count == 1)
            return static_cast<T*>(AllocateNode(kSetNode, kBlockSize));
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* p, size_t count)
    {
        if (count == 1)
            FreeNode(kSetNode, p);
        else
            std::allocator<T>().deallocate(p, count);
    }
    friend bool operator==(const NodeAllocator&, const NodeAllocator&) { return true; }
    friend bool operator!=(const NodeAllocator&, const NodeAllocator&) { return false; }
};
}

// The pool of temporary render textures that rendering code and scripts
// borrow for a frame. A texture given back waits on the free list, oldest
// first, for a request it matches; one not borrowed again within the
// collections' age limit is destroyed. Textures are held by instance ID: one
// destroyed elsewhere matches nothing and leaves the list when it ages out.
// List entries and set nodes come from two process-wide fixed-block pools.
// Main thread.
class TempBufferManager
{
public:
    // Request flags.
    enum
    {
        kTempBufferCube = 1 << 0,         // dimension 4, square power-of-two sides
        kTempBufferScriptOwned = 1 << 1,  // scripts' borrow: a reused texture is discarded
        kTempBufferDepthHint = 1 << 2,    // the depth surface's hint, part of the match
    };
    // Read/write modes: sRGB conversion when rendering is linear, none, or
    // requested.
    enum { kReadWriteDefault = 0, kReadWriteLinear = 1, kReadWriteSRGB = 2 };

    TempBufferManager();
    // Frees the entries and nodes; destroys no texture.
    ~TempBufferManager();
    TempBufferManager(const TempBufferManager&) = delete;
    TempBufferManager& operator=(const TempBufferManager&) = delete;

    // A free texture matching every argument (oldest first; its sampling
    // settings reset to bilinear, clamped, no anisotropy), else a new one
    // named "TempBuffer %d %ix%i" whose surfaces are made when it is first
    // used. A width or height below 1 takes the rendering camera's (-n: its
    // size divided by n). Null, without a message, for a cube that is not
    // square and power-of-two sided, anti-aliasing other than 1, 2, 4 or 8,
    // or a camera-sized request without a rendering camera (or a cube).
    RenderTexture* GetTempBuffer(int width, int height, int depthFormat, int colorFormat, uint32_t flags,
                                 int readWrite, int antiAliasing);
    // Back to the free list, contents kept; null is ignored, a texture not
    // borrowed from the pool is refused with an error.
    void ReleaseTempBuffer(RenderTexture* texture);
    // Advances the frame counter and destroys every free texture given back
    // more than maxAge collections ago (or whose stamp lies ahead of the
    // counter after a wrap).
    void GarbageCollect(int maxAge);
    // Destroys every texture the pool knows, borrowed or free.
    void Cleanup();

    int32_t GetFrameCount() const { return m_FrameCount; }
    // Textures the pool knows: borrowed and free.
    int GetTextureCount() const { return static_cast<int>(m_Borrowed.size()) + m_FreeCount; }
    int GetFreeCount() const { return m_FreeCount; }

private:
    struct FreeEntry : ListElement
    {
        int32_t instanceID;
        int32_t frame;
    };
    void RemoveEntry(FreeEntry& entry);

    List<FreeEntry> m_Free;
    int m_FreeCount = 0;
    std::set<int32_t, std::less<int32_t>, temp_buffers::NodeAllocator<int32_t>> m_Borrowed;
    int32_t m_NameCounter = 0;
    int32_t m_FrameCount = 0;
};

// Made by the engine's start-up and destroyed by its clean-up (which frees
// the pool's records but destroys no texture); null outside.
void CreateTempBufferManager();
void DestroyTempBufferManager();
TempBufferManager* GetTempBufferManager();
