/*
 * Hands out render textures for short use and takes them back, keeping each in a list with the
 * arguments it was requested with. GetTempBuffer marks an entry used, ReleaseTempBuffer marks it
 * free, and GarbageCollect advances the frame counter and destroys entries that have been free for
 * too long. A single manager hangs on a global pointer, which is null before
 * InitializeTempBufferManager and after CleanupTempBufferManager.
 */
#include "Runtime/Graphics/RenderBufferManager.h"

#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
TempBufferManager* g_TempBufferManager = nullptr;

void DestroyTempTexture(RenderTexture* texture)
{
    DestroySingleObject(texture);
}
}

RenderTexture* TempBufferManager::GetTempBuffer(int width, int height, int depthFormat, int colorFormat,
                                                uint32_t flags, int readWrite, int antiAliasing)
{
    if (antiAliasing != 1 && antiAliasing != 2 && antiAliasing != 4 && antiAliasing != 8)
    {
        ORVEX_LOG_ERROR("Invalid antiAliasing value (must be 1, 2, 4 or 8)");
        return nullptr;
    }
    // Each missing dimension is filled in separately: a request for 0 x 512 under a 1280 x 720
    // camera becomes 1280 x 512. Without a camera the size stays below 1 and the check after this
    // block returns null.
    if ((width < 1 || height < 1) && (flags & kTempBufferExplicitSize) == 0)
    {
        const CameraRegistry* registry = GetCameraRegistry();
        const Camera* camera = registry != nullptr ? registry->GetCurrentCamera() : nullptr;
        if (camera != nullptr)
        {
            const Rectf pixels = camera->GetPixelRect(true);
            // Adding 0.5 before the cast rounds to the nearest pixel, so 1279.6 gives 1280 rather
            // than 1279.
            if (width < 1)
                width = static_cast<int>(pixels.width + 0.5f);
            if (height < 1)
                height = static_cast<int>(pixels.height + 0.5f);
        }
    }
    if (width < 1 || height < 1)
        return nullptr;
    // Formats are compared as requested, so kFormatDefault and the concrete format it resolves to
    // occupy separate entries. A reused texture is returned as its last user left it, without a
    // clear.
    for (Entry& entry : m_Entries)
        if (!entry.used && entry.width == width && entry.height == height && entry.depthFormat == depthFormat &&
            entry.colorFormat == colorFormat && entry.flags == flags && entry.readWrite == readWrite &&
            entry.antiAliasing == antiAliasing)
        {
            entry.used = true;
            entry.lastFrame = m_FrameCount;
            return entry.texture;
        }

    void* memory = AllocateWithLabel(sizeof(RenderTexture), 16, kMemTexture, kAllocateOptionNone, "", __LINE__);
    if (memory == nullptr)
        return nullptr;
    RenderTexture* texture = new (memory) RenderTexture(kMemTexture, kCreateDefault);
    AllocateAndAssignInstanceID(texture);
    // Size and formats must be set before Create, because those setters refuse to change a texture
    // whose surfaces exist.
    texture->SetWidth(width);
    texture->SetHeight(height);
    texture->SetDepthFormat(depthFormat);
    texture->SetColorFormat(colorFormat);
    texture->SetAntiAliasing(antiAliasing);
    texture->SetName(Format("TempBuffer %d %ix%i", ++m_Created, width, height).c_str());
    if (!texture->Create())
    {
        DestroyTempTexture(texture);
        return nullptr;
    }
    // The entry is added only after Create succeeded, so the list holds no texture that failed to
    // get its colour surface.
    m_Entries.push_back(
        Entry{texture, width, height, depthFormat, colorFormat, readWrite, antiAliasing, flags, m_FrameCount, true});
    return texture;
}

void TempBufferManager::ReleaseTempBuffer(RenderTexture* texture)
{
    if (texture == nullptr)
        return;
    for (Entry& entry : m_Entries)
        if (entry.texture == texture)
        {
            // The surfaces stay alive; only the mark and the frame change. Stamping the frame here
            // makes the age in GarbageCollect count from the release, not from the request.
            entry.used = false;
            entry.lastFrame = m_FrameCount;
            return;
        }
    ORVEX_LOG_ERROR("Attempting to release RenderTexture that were not gotten as a temp buffer");
}

void TempBufferManager::GarbageCollect(int framesDelay)
{
    ++m_FrameCount;
    for (size_t i = 0; i < m_Entries.size();)
    {
        const Entry& entry = m_Entries[i];
        // With framesDelay 2, a texture released at frame 10 survives frame 12 (age 2) and goes at
        // frame 13 (age 3). The 64-bit subtraction cannot overflow.
        const int64_t age = int64_t(m_FrameCount) - entry.lastFrame;
        if (!entry.used && (age > framesDelay || age < 0))
        {
            // The pointer is copied first because entry refers to a different element, or to none,
            // after the erase. The index then stays put, since the next entry has moved into this
            // position.
            RenderTexture* texture = entry.texture;
            m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(i));
            DestroyTempTexture(texture);
        }
        else
            ++i;
    }
}

void TempBufferManager::Cleanup()
{
    std::vector<Entry> entries;
    // Swapping empties the list before the first texture is destroyed, so a second call, such as
    // the destructor's after an explicit Cleanup, finds nothing to do.
    entries.swap(m_Entries);
    for (const Entry& entry : entries)
        DestroyTempTexture(entry.texture);
}

void InitializeTempBufferManager()
{
    if (g_TempBufferManager == nullptr)
        g_TempBufferManager = ORVEX_NEW(TempBufferManager, kMemTexture)();
}

void CleanupTempBufferManager()
{
    TempBufferManager* manager = g_TempBufferManager;
    // Cleared before the textures go, so GetTempBufferManagerPtr already returns null while they
    // are destroyed.
    g_TempBufferManager = nullptr;
    if (manager != nullptr)
        manager->Cleanup();
    ORVEX_DELETE(manager, kMemTexture);
}

TempBufferManager* GetTempBufferManagerPtr()
{
    return g_TempBufferManager;
}
