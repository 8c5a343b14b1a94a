#include "Runtime/Camera/CameraRegistry.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

namespace
{
CameraRegistry* g_CameraRegistry = nullptr;
}

void CameraRegistry::SetWindowRect(const Rectf& rect)
{
    m_WindowRect = rect;
}

void CameraRegistry::RenderOffscreenCameras()
{
}

void CameraRegistry::UpdateRealtimeReflectionProbes()
{
}

void CameraRegistry::RenderOnscreenCameras()
{
}

void InitializeCameraRegistry()
{
    if (g_CameraRegistry == nullptr)
        g_CameraRegistry = ORVEX_NEW(CameraRegistry, kMemRenderer)();
}

void CleanupCameraRegistry()
{
    CameraRegistry* registry = g_CameraRegistry;
    g_CameraRegistry = nullptr;
    ORVEX_DELETE(registry, kMemRenderer);
}

CameraRegistry* GetCameraRegistryPtr()
{
    return g_CameraRegistry;
}

void UpdateChangedRenderers()
{
}

void ReleaseFrameRenderers()
{
}

void UpdateAllRenderers()
{
    if (IParticleSystem* particles = GetIParticleSystem())
        particles->SyncPendingUpdates();
}
