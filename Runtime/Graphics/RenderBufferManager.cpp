#include "Runtime/Graphics/RenderBufferManager.h"

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
TempBufferManager* g_TempBufferManager = nullptr;
}

void TempBufferManager::GarbageCollect(int framesDelay)
{
    ++m_FrameCount;
}

void TempBufferManager::Cleanup()
{
}

void InitializeTempBufferManager()
{
    if (g_TempBufferManager == nullptr)
        g_TempBufferManager = ORVEX_NEW(TempBufferManager, kMemTexture)();
}

void CleanupTempBufferManager()
{
    TempBufferManager* manager = g_TempBufferManager;
    g_TempBufferManager = nullptr;
    if (manager != nullptr)
        manager->Cleanup();
    ORVEX_DELETE(manager, kMemTexture);
}

TempBufferManager* GetTempBufferManagerPtr()
{
    return g_TempBufferManager;
}
