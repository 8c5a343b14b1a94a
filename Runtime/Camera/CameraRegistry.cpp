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
    {
        m_OnscreenCameras.push_back(camera);
        m_OnscreenIDs.push_back(m_NextID++);
    }
}

void CameraRegistry::RemoveCamera(Camera* camera)
{
    auto onscreen = std::find(m_OnscreenCameras.begin(), m_OnscreenCameras.end(), camera);
    if (onscreen != m_OnscreenCameras.end())
    {
        m_OnscreenIDs.erase(m_OnscreenIDs.begin() + (onscreen - m_OnscreenCameras.begin()));
        m_OnscreenCameras.erase(onscreen);
    }
    auto offscreen = std::find(m_OffscreenCameras.begin(), m_OffscreenCameras.end(), camera);
    if (offscreen != m_OffscreenCameras.end())
        m_OffscreenCameras.erase(offscreen);
}

Camera* CameraRegistry::FindOnscreenCamera(CameraID id) const
{
    for (size_t i = 0; i < m_OnscreenIDs.size(); ++i)
        if (m_OnscreenIDs[i] == id)
            return m_OnscreenCameras[i];
    return nullptr;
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
