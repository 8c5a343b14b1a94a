#include "Runtime/Textures/TextureUploads.h"

#include <algorithm>
#include <vector>

#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Threads/Mutex.h"

namespace
{
// Above this many bytes of pixels a batch keeps the list locked while it
// uploads.
constexpr size_t kUnlockedBatchBytes = 512 * 1024;

// Made when the program starts, destroyed when it ends. The lock's place in
// the lock order is written in TextureUploads.h.
struct PendingUploads
{
    RecursiveMutex lock;
    std::vector<Texture2D*> textures;
} g_Pending;
}

void AddPendingTextureUpload(Texture2D* texture)
{
    MutexLock lock(g_Pending.lock);
    g_Pending.textures.push_back(texture);
}

void RemovePendingTextureUpload(Texture2D* texture)
{
    MutexLock lock(g_Pending.lock);
    std::replace(g_Pending.textures.begin(), g_Pending.textures.end(), texture, static_cast<Texture2D*>(nullptr));
}

void UploadPendingTextures()
{
    g_Pending.lock.Lock();
    std::vector<Texture2D*> batch;
    batch.swap(g_Pending.textures);
    size_t bytes = 0;
    for (Texture2D* texture : batch)
        if (texture != nullptr && texture->GetTextureData() != nullptr)
            bytes += static_cast<size_t>(texture->GetTextureData()->GetImageSize());
    bool locked = true;
    if (bytes <= kUnlockedBatchBytes)
    {
        g_Pending.lock.Unlock();
        locked = false;
    }
    // A texture deleted after the list was unlocked is not seen here: deletes
    // run on this thread, between batches.
    for (Texture2D* texture : batch)
        if (texture != nullptr && texture->GetTextureData() != nullptr)
            texture->UploadTexture(false);
    if (locked)
        g_Pending.lock.Unlock();
}
