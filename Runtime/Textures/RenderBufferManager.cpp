/*
 * Lends out temporary render textures and keeps returned ones for reuse, holding each by instance
 * ID in a borrowed set or on a free list. A request takes the first free texture that matches it
 * or makes a new one, and a release moves the ID to the end of the list with the current frame
 * count. Each collection advances that count and destroys what has waited too long. Because only
 * IDs are kept, a texture is looked up again before use and may turn out to be gone. Both
 * containers draw their nodes from two block pools that must outlive the manager.
 */
#include "Runtime/Textures/RenderBufferManager.h"

#include <new>

#include "Runtime/Allocator/FixedBlockAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/Word.h"

namespace
{
TempBufferManager* g_TempBufferManager = nullptr;

// The free-list entries' pool and the borrowed set's: two block sizes, made
// on first use (main thread, like the pool itself) and destroyed with the
// engine's clean-up callbacks, after the pool went.
constexpr int kNodePoolCount = 2;
FixedBlockAllocator* g_NodePools[kNodePoolCount] = {};

void DestroyNodePools(void*)
{
    // Iterating by reference clears the array slot itself, so AllocateNode would make a new pool
    // instead of using a destroyed one.
    for (FixedBlockAllocator*& pool : g_NodePools)
    {
        ORVEX_DELETE(pool, kMemPoolAlloc);
        pool = nullptr;
    }
}

InitCleanupRegistration g_NodePoolRegistration(nullptr, &DestroyNodePools, 0);

// One look-up: the map keeps each object's class (no class derives from
// render textures).
RenderTexture* FindTexture(int32_t instanceID)
{
    const InstanceIDToObjectMap* map = detail::g_InstanceIDToObject;
    if (map == nullptr)
        return nullptr;
    const auto found = map->find(instanceID);
    // The class test guards the downcast: an ID that now belongs to an object of another class
    // gives null.
    return found != map->end() && found->second.classID == RenderTexture::kClassID
               ? static_cast<RenderTexture*>(found->second.object)
               : nullptr;
}

void DestroyTexture(int32_t instanceID)
{
    if (RenderTexture* texture = FindTexture(instanceID))
        DestroySingleObject(texture);
}

bool IsPowerOfTwoCubeSide(int value)
{
    // A power of two has a single bit set, so clearing its lowest bit leaves zero: 64 & 63 is 0,
    // but 48 & 47 is 32. Zero would pass the bit test too, hence the first condition.
    return value > 0 && (value & (value - 1)) == 0;
}
}

namespace temp_buffers
{
void* AllocateNode(NodeKind kind, uint32_t blockSize)
{
    // The block size only counts on the first call for a kind, when the pool is made with it.
    // Later calls for that kind must not need a larger block.
    FixedBlockAllocator*& pool = g_NodePools[kind];
    if (pool == nullptr)
        pool = ORVEX_NEW(FixedBlockAllocator, kMemPoolAlloc)(false, "mempoolalloc", blockSize, 0x8000, kMemPoolAlloc, 8);
    void* node = pool->Allocate();
    // Callers build an object straight into the returned memory, and the set's allocator has to
    // throw rather than return null.
    if (node == nullptr)
        throw std::bad_alloc();
    return node;
}

// The kind must be the one the node was allocated with, since a block can only go back to its own
// pool.
void FreeNode(NodeKind kind, void* node)
{
    g_NodePools[kind]->Deallocate(node);
}
}

TempBufferManager::TempBufferManager() = default;

TempBufferManager::~TempBufferManager()
{
    while (!m_Free.empty())
        RemoveEntry(m_Free.front());
}

void TempBufferManager::RemoveEntry(FreeEntry& entry)
{
    // The entry is unlinked while its links are still alive, then destructed, then its memory
    // returned. It must not be touched afterwards, so callers that need its ID copy it out first.
    entry.RemoveFromList();
    entry.~FreeEntry();
    temp_buffers::FreeNode(temp_buffers::kFreeEntryNode, &entry);
    --m_FreeCount;
}

RenderTexture* TempBufferManager::GetTempBuffer(int width, int height, int depthFormat, int colorFormat,
                                                uint32_t flags, int readWrite, int antiAliasing)
{
    GfxDevice* device = GetGfxDevicePtr();
    // The default codes become the device's concrete formats before the search, so a default
    // request can reuse a texture that was asked for by the concrete format.
    if (colorFormat == RenderTexture::kFormatDefaultHDR && device != nullptr)
        colorFormat = device->GetDefaultHDRRTFormat();
    else if (colorFormat == RenderTexture::kFormatDefault && device != nullptr)
        colorFormat = device->GetDefaultRTFormat();
    bool sRGB = readWrite == kReadWriteSRGB || (readWrite == kReadWriteDefault && GetActiveColorSpace() == 1);
    // SetSRGBReadWrite refuses sRGB for this format, so leaving the flag on would make the
    // comparison below fail for pooled textures of that format.
    if (device != nullptr && colorFormat == device->GetDefaultHDRRTFormat())
        sRGB = false;

    const bool cube = (flags & kTempBufferCube) != 0;
    if (width < 1 || height < 1)
    {
        if (cube)
            return nullptr;
        const CameraRegistry* registry = GetCameraRegistry();
        const Camera* camera = registry != nullptr ? registry->GetCurrentCamera() : nullptr;
        if (camera == nullptr)
            return nullptr;
        const RectInt pixels = camera->GetScreenViewportRect();
        // A negative value divides: with a viewport 1920 wide, -2 gives 960 and 0 gives the full
        // 1920.
        width = width < 0 ? pixels.width / -width : pixels.width;
        height = height < 0 ? pixels.height / -height : pixels.height;
    }
    if (cube && (width != height || !IsPowerOfTwoCubeSide(width)))
        return nullptr;
    // SetAntiAliasing would log an error for such a count and keep its old value, so the request
    // ends here before a texture is made.
    if (antiAliasing < 1 || antiAliasing > 8 || (antiAliasing & (antiAliasing - 1)) != 0)
        return nullptr;
    const int dimension = cube ? kTexDimCUBE : kTexDim2D;
    const bool depthHint = (flags & kTempBufferDepthHint) != 0;

    for (List<FreeEntry>::iterator it = m_Free.begin(); it != m_Free.end(); ++it)
    {
        RenderTexture* texture = FindTexture(it->instanceID);
        if (texture == nullptr || texture->GetDepthFormat() != depthFormat ||
            texture->GetColorFormat() != colorFormat || texture->GetDimension() != dimension ||
            texture->GetSRGBReadWrite() != sRGB || texture->GetAntiAliasing() != antiAliasing ||
            texture->GetDepthHint() != depthHint || texture->GetWidth() != width || texture->GetHeight() != height)
            continue;
        // The ID has to be read before RemoveEntry frees the entry. The iterator is invalid from
        // then on, which is harmless because this branch returns.
        m_Borrowed.insert(it->instanceID);
        RemoveEntry(*it);
        // Bilinear, no bias, clamped, no anisotropy. The device and the
        // users already hold settings that did not change.
        GLTextureSettings& settings = texture->GetSettings();
        const GLTextureSettings previous = settings;
        settings.Reset();
        settings.m_WrapMode = kTexWrapClamp;
        settings.m_Aniso = 0;
        if (settings.m_FilterMode != previous.m_FilterMode || settings.m_WrapMode != previous.m_WrapMode ||
            settings.m_Aniso != previous.m_Aniso || settings.m_MipBias != previous.m_MipBias)
            texture->ApplySettings();
        // Set on each reuse, because the previous borrower may have been of the other kind.
        const bool scripts = (flags & kTempBufferScriptOwned) != 0;
        texture->SetScriptOwned(scripts);
        if (scripts)
            texture->DiscardContents();
        return texture;
    }

    ++m_NameCounter;
    Object* object = Object::Produce(RenderTexture::kClassID, 0, kMemTexture, kCreateDefault);
    if (object == nullptr || !object->IsDerivedFrom<RenderTexture>())
        return nullptr;
    RenderTexture* texture = static_cast<RenderTexture*>(object);
    // The colour format is set before the sRGB flag, whose setter looks at the format. OnAfterLoad
    // comes last because it corrects the finished description and registers the texture for
    // ReleaseAll.
    texture->Reset();
    texture->SetHideFlags(61);
    texture->SetName(Format("TempBuffer %d %ix%i", m_NameCounter, width, height).c_str());
    texture->SetWidth(width);
    texture->SetHeight(height);
    texture->SetColorFormat(colorFormat);
    texture->SetDepthFormat(depthFormat);
    texture->SetDimension(dimension);
    texture->SetSRGBReadWrite(sRGB);
    texture->SetAntiAliasing(antiAliasing);
    texture->SetDepthHint(depthHint);
    texture->OnAfterLoad(4);
    m_Borrowed.insert(texture->GetInstanceID());
    return texture;
}

void TempBufferManager::ReleaseTempBuffer(RenderTexture* texture)
{
    if (texture == nullptr)
        return;
    const int32_t id = texture->GetInstanceID();
    const auto found = m_Borrowed.find(id);
    // A second release of the same texture also ends here, as its ID has already left the set.
    // That keeps an ID from standing on the free list twice.
    if (found == m_Borrowed.end())
    {
        LogMessage("Attempting to release RenderTexture that were not gotten as a temp buffer", 0, "", __LINE__,
                   kLogModeError, id);
        return;
    }
    m_Borrowed.erase(found);
    FreeEntry* entry = new (temp_buffers::AllocateNode(temp_buffers::kFreeEntryNode, sizeof(FreeEntry))) FreeEntry();
    entry->instanceID = id;
    // Age is measured from this stamp. Appending at the end keeps the list ordered by time of
    // return.
    entry->frame = m_FrameCount;
    m_Free.push_back(*entry);
    ++m_FreeCount;
}

void TempBufferManager::GarbageCollect(int maxAge)
{
    ++m_FrameCount;
    for (List<FreeEntry>::iterator it = m_Free.begin(); it != m_Free.end();)
    {
        FreeEntry& entry = *it;
        // The iterator moves on first, because RemoveEntry may free the entry it stood on.
        ++it;
        // 32-bit wrapping arithmetic, as the counter itself wraps.
        const int32_t age = static_cast<int32_t>(static_cast<uint32_t>(m_FrameCount) - static_cast<uint32_t>(entry.frame));
        // With maxAge 2, a texture returned at count 10 stays through counts 11 and 12 and is
        // destroyed at 13, when its age is 3.
        if (age > maxAge || age < 0)
        {
            // The ID is copied before the entry is freed, and the entry is gone before the texture
            // is destroyed.
            const int32_t id = entry.instanceID;
            RemoveEntry(entry);
            DestroyTexture(id);
        }
    }
}

void TempBufferManager::Cleanup()
{
    // Taken whole first: destroying a texture may reach back into the pool.
    std::set<int32_t, std::less<int32_t>, temp_buffers::NodeAllocator<int32_t>> borrowed;
    borrowed.swap(m_Borrowed);
    for (int32_t id : borrowed)
        DestroyTexture(id);
    borrowed.clear();
    // The front is fetched anew in each round and no iterator is held, so the loop tolerates list
    // changes made while a texture is destroyed.
    while (!m_Free.empty())
    {
        const int32_t id = m_Free.front().instanceID;
        RemoveEntry(m_Free.front());
        DestroyTexture(id);
    }
}

void CreateTempBufferManager()
{
    if (g_TempBufferManager == nullptr)
        g_TempBufferManager = ORVEX_NEW(TempBufferManager, kMemTexture)();
}

void DestroyTempBufferManager()
{
    TempBufferManager* manager = g_TempBufferManager;
    // Cleared before the deletion, so GetTempBufferManager gives null while the manager is being
    // torn down.
    g_TempBufferManager = nullptr;
    ORVEX_DELETE(manager, kMemTexture);
}

TempBufferManager* GetTempBufferManager()
{
    return g_TempBufferManager;
}
