#include "Platform/Enlighten/EnlightenKit.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Geo
{
namespace
{
AnsiAllocator g_Ansi;
IGeoMemoryAllocator* g_Allocator = nullptr;
}

void* AnsiAllocator::AllocateAligned(size_t size, size_t alignment)
{
    if (size == 0)
        return nullptr;
    // aligned_alloc wants a multiple of the alignment.
    const size_t rounded = (size + alignment - 1) / alignment * alignment;
    return rounded < size ? nullptr : std::aligned_alloc(alignment, rounded);
}

void AnsiAllocator::FreeAligned(void* block)
{
    std::free(block);
}

void SetMemoryAllocator(IGeoMemoryAllocator* allocator)
{
    g_Allocator = allocator;
}

IGeoMemoryAllocator& GetMemoryAllocator()
{
    return g_Allocator != nullptr ? *g_Allocator : g_Ansi;
}

void* GeoAlignedMalloc(size_t size, size_t alignment)
{
    return size == 0 ? nullptr : GetMemoryAllocator().AllocateAligned(size, alignment);
}

void GeoAlignedFree(void* block)
{
    if (block != nullptr)
        GetMemoryAllocator().FreeAligned(block);
}
}

namespace Enlighten
{
namespace
{
template<class T>
bool ReadValue(Geo::IGeoStream& stream, T& value)
{
    return stream.Read(&value, sizeof(T), 1) == 1;
}

// A block: its tags and length, then its bytes into a fresh allocation when
// kept, else skipped by moving the position. A length beyond what the stream
// holds fails before anything is allocated.
bool ReadBlock(Geo::IGeoStream& stream, bool keep, DataBlock& block)
{
    DataBlock read;
    if (!ReadValue(stream, read.tagA) || !ReadValue(stream, read.tagB) || !ReadValue(stream, read.length))
        return false;
    if (read.length > 0 && uint64_t(read.length) > stream.BytesLeft())
        return false;
    if (!keep || read.length < 1)
    {
        if (read.length > 0)
            stream.SetPosition(stream.GetPosition() + uint64_t(read.length));
        if (keep)
            block = read;
        return true;
    }
    read.data = Geo::GeoAlignedMalloc(size_t(read.length), 16);
    if (read.data == nullptr || stream.Read(read.data, 1, size_t(read.length)) != size_t(read.length))
    {
        Geo::GeoAlignedFree(read.data);
        return false;
    }
    block = read;
    return true;
}

// The container: signature, version, header, the first block, then one
// optional block per flag bit of optionalBits in order (kept where flags has
// that bit).
template<class T>
T* ReadContainer(Geo::IGeoStream& stream, uint32_t version, uint32_t headerSize, bool hasFirst,
                 const uint32_t* optionalBits, int optionalCount, uint32_t flags, bool checkStatus)
{
    uint32_t signature = 0, storedVersion = 0;
    if (!ReadValue(stream, signature) || signature != kContainerSignature || !ReadValue(stream, storedVersion) ||
        storedVersion != version)
        return nullptr;
    void* memory = Geo::GeoAlignedMalloc(sizeof(T), alignof(T) > 16 ? alignof(T) : 16);
    if (memory == nullptr)
        return nullptr;
    T* object = new (memory) T();
    object->version = version;
    object->headerSize = headerSize;
    bool ok = stream.Read(object->header, 1, headerSize) == headerSize;
    int index = 0;
    if (ok && hasFirst)
        ok = ReadBlock(stream, true, object->blocks[index++]);
    for (int i = 0; ok && i < optionalCount; ++i)
        ok = ReadBlock(stream, (flags & optionalBits[i]) != 0, object->blocks[index++]);
    object->blockCount = index;
    if (!ok || (checkStatus && !stream.IsOk()))
    {
        FreeContainerObject(object);
        return nullptr;
    }
    return object;
}
}

int32_t ExecuteTaskStep(void* worker, int32_t threadIndex)
{
    PhaseWorkList* list = static_cast<PhaseWorkList*>(worker);
    if (list == nullptr || list->work == nullptr)
        return 0;
    const int32_t item = std::atomic_ref<int32_t>(list->nextItem).fetch_add(1);
    if (item >= list->itemCount)
        return 0;
    list->work(list->context, item, threadIndex);
    return 1;
}

void RunThreadGroupTask(const ThreadGroupTask& task)
{
    while (ExecuteTaskStep(task.worker, task.threadIndex) == 1)
        if (task.limiter != nullptr && (task.limiter->Query() & 1) != 0)
            break;
}

InputWorkspace* ReadInputWorkspace(Geo::IGeoStream& stream, uint32_t flags)
{
    static const uint32_t kBits[] = {1, 2, 4, 8, 16};
    return ReadContainer<InputWorkspace>(stream, 15, 16, true, kBits, 5, flags, true);
}

RadSystemCore* ReadRadSystemCore(Geo::IGeoStream& stream, uint32_t flags)
{
    static const uint32_t kBits[] = {1, 2};
    return ReadContainer<RadSystemCore>(stream, 32, 48, true, kBits, 2, flags, true);
}

TextureAlbedoWorkspaceMaterialData* ReadTextureAlbedoWorkspace(Geo::IGeoStream& stream, uint32_t flags)
{
    // A short file is rejected like the other kinds.
    static const uint32_t kBits[] = {1};
    return ReadContainer<TextureAlbedoWorkspaceMaterialData>(stream, 3, 16, true, kBits, 1, flags, true);
}

RadProbeSetCore* ReadRadProbeSetCore(Geo::IGeoStream& stream, uint32_t flags)
{
    static const uint32_t kBits[] = {1, 8, 2, 4, 16};
    return ReadContainer<RadProbeSetCore>(stream, 27, 128, false, kBits, 5, flags, true);
}

void* ReadVisibilityData(Geo::IGeoStream& stream, int32_t* outLength)
{
    int32_t length = 0;
    if (!ReadValue(stream, length) || length < 0 || uint64_t(length) > stream.BytesLeft())
        return nullptr;
    void* data = Geo::GeoAlignedMalloc(length > 0 ? size_t(length) : 16, 16);
    if (data == nullptr || (length > 0 && stream.Read(data, 1, size_t(length)) != size_t(length)) || !stream.IsOk())
    {
        Geo::GeoAlignedFree(data);
        return nullptr;
    }
    if (outLength != nullptr)
        *outLength = length;
    return data;
}

void FreeContainerObject(ContainerObject* object)
{
    if (object == nullptr)
        return;
    for (DataBlock& block : object->blocks)
        Geo::GeoAlignedFree(block.data);
    object->~ContainerObject();
    Geo::GeoAlignedFree(object);
}

bool GetTextureAlbedoSize(const RadSystemCore* core, int32_t& width, int32_t& height)
{
    if (core == nullptr || core->headerSize < 8)
        return false;
    std::memcpy(&width, core->header, 4);
    std::memcpy(&height, core->header + 4, 4);
    return width > 0 && height > 0 && width <= kMaxAlbedoSide && height <= kMaxAlbedoSide;
}

int32_t GetProbeSetProbeCount(const RadProbeSetCore* core)
{
    if (core == nullptr || core->headerSize < 4)
        return 0;
    int32_t count = 0;
    std::memcpy(&count, core->header, 4);
    return count < 0 ? 0 : count > kMaxProbesPerSet ? kMaxProbesPerSet : count;
}
}
