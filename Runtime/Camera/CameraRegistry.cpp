#include "Runtime/Camera/CameraRegistry.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Camera.h"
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
    for (Camera* camera : m_OnscreenCameras)
        camera->Render();
}

void CameraRegistry::AddOnscreenCamera(Camera* camera)
{
    if (camera != nullptr && std::find(m_OnscreenCameras.begin(), m_OnscreenCameras.end(), camera) == m_OnscreenCameras.end())
        m_OnscreenCameras.push_back(camera);
}

void CameraRegistry::RemoveCamera(Camera* camera)
{
    for (CameraList* list : {&m_OnscreenCameras, &m_OffscreenCameras})
    {
        auto found = std::find(list->begin(), list->end(), camera);
        if (found != list->end())
            list->erase(found);
    }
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
