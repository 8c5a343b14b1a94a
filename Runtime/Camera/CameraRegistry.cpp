/*
 * Keeps the on-screen cameras in the order they were added and renders them, calling the
 * OnRenderObject behaviours after each one. Cameras and their identifiers sit in two arrays that
 * match index by index, so adding and removing must change both. Rendering walks a copy of the
 * identifiers and looks each one up before use. One global registry is made and destroyed by the
 * functions near the end.
 */
#include "Runtime/Camera/CameraRegistry.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Mono/MonoBehaviour.h"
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
    // Scripts called while the cameras render may add or remove cameras:
    // each is found again by its registration.
    dynamic_array<CameraID> cameras(m_OnscreenIDs, kMemTempAlloc);
    for (CameraID id : cameras)
        if (Camera* camera = FindOnscreenCamera(id))
        {
            camera->Render();
            CallRenderObjectBehaviours();
        }
}

void CameraRegistry::AddRenderObjectBehaviour(RenderObjectNode& node)
{
    m_RenderObjectBehaviours.push_back(node);
}

void CameraRegistry::CallRenderObjectBehaviours()
{
    // Walked from aside: each behaviour is back on the live list before it
    // runs, so behaviours that leave or go during the walk break nothing.
    List<RenderObjectNode> pending;
    // Moves the nodes out and leaves the live list empty. Pushing a node back below unlinks it
    // from pending, which is what ends the loop.
    pending.append(m_RenderObjectBehaviours);
    while (!pending.empty())
    {
        RenderObjectNode& node = pending.front();
        m_RenderObjectBehaviours.push_back(node);
        node.GetData()->CallOnRenderObject();
    }
}

void CameraRegistry::AddOnscreenCamera(Camera* camera)
{
    // A second add of the same camera keeps its place and identifier.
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
        // The identifier goes first, while onscreen is still valid to compute the index from;
        // erasing the camera invalidates it.
        m_OnscreenIDs.erase(m_OnscreenIDs.begin() + (onscreen - m_OnscreenCameras.begin()));
        m_OnscreenCameras.erase(onscreen);
    }
    auto offscreen = std::find(m_OffscreenCameras.begin(), m_OffscreenCameras.end(), camera);
    if (offscreen != m_OffscreenCameras.end())
        m_OffscreenCameras.erase(offscreen);
    if (m_CurrentCamera == camera)
        m_CurrentCamera = nullptr;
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
    // Cleared before the delete, so code that runs during destruction gets null from
    // GetCameraRegistryPtr.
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
