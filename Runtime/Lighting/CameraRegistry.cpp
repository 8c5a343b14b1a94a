/*
 * Keeps the cameras sorted by depth and runs the two render passes over them. A pass sets
 * m_Rendering, walks a copy of its list, turns each ID back into a camera just before use and
 * hands it to CullAndRender. Outside a pass, additions and removals take effect at once; during
 * one they wait in two pending lists that ApplyPendingChanges empties afterwards. The current
 * camera follows the walk. The free functions at the end create and destroy the single global
 * registry and pass frame steps on to the renderers.
 */
#include "Runtime/Lighting/CameraRegistry.h"

#include <algorithm>

#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Renderers/Renderer.h"

namespace
{
CameraRegistry* g_CameraRegistry = nullptr;

// The render flag that sets up the camera's target and viewport.
const int kRenderFlagSetupTarget = 2;

void Erase(CameraRegistry::CameraList& list, InstanceID id)
{
    // After an erase the next element has moved into slot i, so i advances only when nothing was
    // erased. Every occurrence goes, and an ID that is not listed changes nothing.
    for (size_t i = 0; i < list.size();)
        if (list[i] == id)
            list.erase(list.begin() + i);
        else
            ++i;
}
}

CameraRegistry::CameraRegistry()
    : m_OnscreenCameras(kMemRenderer),
      m_OffscreenCameras(kMemRenderer),
      m_PendingAdditions(kMemRenderer),
      m_PendingRemovals(kMemRenderer),
      m_WindowRect(0.0f, 0.0f, 128.0f, 128.0f),
      m_Renderables(kMemRenderer)
{
    m_CurrentViewport = RectInt{0, 0, 128, 128};
}

CameraRegistry::~CameraRegistry()
{
    // Detach the behaviours' nodes without touching the behaviours.
    while (!m_RenderObjectBehaviours.empty())
        m_RenderObjectBehaviours.front().RemoveFromList();
}

Camera* CameraRegistry::ResolveCamera(InstanceID id)
{
    if (id == 0)
        return nullptr;
    Object* object = FindLoadedObject(id);
    // An ID that now belongs to an object of another type gives null too, so the cast is made only
    // on a real camera.
    return object != nullptr && object->IsDerivedFrom<Camera>() ? static_cast<Camera*>(object)
                                                                                : nullptr;
}

void CameraRegistry::AddCamera(Camera* camera)
{
    const InstanceID id = camera != nullptr ? camera->GetInstanceID() : 0;
    if (id == 0)
        return;
    if (m_Rendering)
    {
        // The last request for an ID decides: adding cancels a waiting removal, and RemoveCamera
        // cancels a waiting addition. An ID is thus never in both pending lists.
        Erase(m_PendingRemovals, id);
        m_PendingAdditions.push_back(id);
        return;
    }
    AddCameraNow(id);
}

void CameraRegistry::AddCameraNow(InstanceID id)
{
    // The ID leaves all four lists first, so adding a listed camera again moves it instead of
    // duplicating it. That is also how a changed depth or target texture takes effect. If the ID
    // no longer resolves, it simply stays unlisted.
    Erase(m_PendingAdditions, id);
    Erase(m_PendingRemovals, id);
    Erase(m_OnscreenCameras, id);
    Erase(m_OffscreenCameras, id);
    Camera* camera = ResolveCamera(id);
    if (camera == nullptr)
        return;
    CameraList& list = camera->GetTargetTexture() != nullptr ? m_OffscreenCameras : m_OnscreenCameras;
    const float depth = camera->GetDepth();
    size_t at = list.size();
    // Finds the first camera of strictly greater depth and inserts before it; without one, the
    // camera goes to the end. With depths -1, 0, 0, 5 a new camera of depth 0 lands at index 3,
    // after its equals. Listed IDs that no longer resolve are passed over.
    for (size_t i = 0; i < list.size(); ++i)
    {
        const Camera* other = ResolveCamera(list[i]);
        if (other != nullptr && other->GetDepth() > depth)
        {
            at = i;
            break;
        }
    }
    list.insert(list.begin() + at, id);
}

void CameraRegistry::RemoveCamera(Camera* camera)
{
    const InstanceID id = camera != nullptr ? camera->GetInstanceID() : 0;
    if (id == 0)
        return;
    Erase(m_PendingAdditions, id);
    Erase(m_PendingRemovals, id);
    if (m_Rendering)
        m_PendingRemovals.push_back(id);
    else
        RemoveCameraNow(id);
    // Runs whether the removal was immediate or put off, so the current camera changes at once
    // even in the middle of a pass. With no other on-screen camera the ID becomes 0, and
    // GetCurrentCamera then returns null.
    if (m_CurrentCamera.GetInstanceID() == id)
    {
        // The first on-screen camera takes over (while a pass runs the
        // leaving camera is still listed: the first other one).
        InstanceID next = 0;
        for (const InstanceID listed : m_OnscreenCameras)
            if (listed != id)
            {
                next = listed;
                break;
            }
        m_CurrentCamera.SetInstanceID(next);
    }
}

void CameraRegistry::RemoveCameraNow(InstanceID id)
{
    Erase(m_OnscreenCameras, id);
    Erase(m_OffscreenCameras, id);
}

void CameraRegistry::ApplyPendingChanges()
{
    // The pending lists are copied and cleared before the walk because AddCameraNow erases from
    // them itself, which would shift the elements under a loop over the members.
    CameraList removals(m_PendingRemovals, kMemTempAlloc);
    m_PendingRemovals.clear_keep_capacity();
    for (const InstanceID id : removals)
        RemoveCameraNow(id);
    CameraList additions(m_PendingAdditions, kMemTempAlloc);
    m_PendingAdditions.clear_keep_capacity();
    for (const InstanceID id : additions)
        AddCameraNow(id);
}

Camera* CameraRegistry::GetCurrentCamera() const
{
    return ResolveCamera(m_CurrentCamera.GetInstanceID());
}

void CameraRegistry::SetCurrentCamera(Camera* camera)
{
    m_CurrentCamera.SetInstanceID(camera != nullptr ? camera->GetInstanceID() : 0);
}

void CameraRegistry::SetWindowRect(const Rectf& rect)
{
    m_WindowRect = rect;
    // Iterates over a copy, so a change to the on-screen list during the loop cannot upset it.
    CameraList cameras(m_OnscreenCameras, kMemTempAlloc);
    for (const InstanceID id : cameras)
        if (Camera* camera = ResolveCamera(id))
            camera->ResetAspectIfImplicit();
}

void CameraRegistry::CullAndRender(Camera& camera, bool onScreen)
{
    // The ID is taken before culling, since afterwards the reference may point to a destroyed
    // camera. The later check compares only the resolved pointer with the address and reads the
    // camera once they match.
    const InstanceID id = camera.GetInstanceID();
    // Stereo output is a screen's: render-texture cameras render once.
    if (onScreen && camera.GetEnabled() && camera.IsStereoActive())
    {
        camera.RenderBothEyes(kRenderFlagSetupTarget);
        return;
    }
    CameraCullOutput output;
    if (camera.GetEnabled())
        camera.CullPlain(output);
    // A culling callback may disable or destroy the camera.
    if (ResolveCamera(id) == &camera && camera.GetEnabled())
        camera.Render(output, kRenderFlagSetupTarget);
}

void CameraRegistry::RenderOffscreenCameras()
{
    RendererScene& scene = GetRendererScene();
    scene.RebuildIfNeeded();
    scene.ApplyPendingRemovals();
    // From here until the flag is cleared, AddCamera and RemoveCamera only queue their changes.
    // The probe update below is inside this span, so cameras it adds or removes wait as well.
    m_Rendering = true;
    const RectInt savedViewport = m_CurrentViewport;
    CameraList cameras(m_OffscreenCameras, kMemTempAlloc);
    for (const InstanceID id : cameras)
    {
        Camera* camera = ResolveCamera(id);
        // Set before rendering, so that code called by the camera finds it through
        // GetCurrentCamera. A camera that went sets it to null, and after the loop the last value
        // stays.
        m_CurrentCamera.SetInstanceID(camera != nullptr ? id : 0);
        if (camera != nullptr)
            CullAndRender(*camera, false);
    }
    // Real-time probes render after the render-texture cameras and before
    // any screen camera.
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->Update();
    // Undoes any viewport the texture cameras or probes set, so the screen pass starts with the
    // one from before.
    m_CurrentViewport = savedViewport;
    m_Rendering = false;
    ApplyPendingChanges();
}

void CameraRegistry::RenderCameras()
{
    RendererScene& scene = GetRendererScene();
    scene.RebuildIfNeeded();
    scene.ApplyPendingRemovals();
    m_Rendering = true;
    CameraList cameras(m_OnscreenCameras, kMemTempAlloc);
    for (const InstanceID id : cameras)
    {
        Camera* camera = ResolveCamera(id);
        // Only the main display is active on this platform.
        if (camera != nullptr && camera->GetTargetDisplay() != 0)
            continue;
        m_CurrentCamera.SetInstanceID(camera != nullptr ? id : 0);
        if (camera != nullptr)
            CullAndRender(*camera, true);
    }
    m_Rendering = false;
    ApplyPendingChanges();
}

void CameraRegistry::AddRenderable(Renderable* renderable, int queue)
{
    // Sorted insertion as for cameras: with queues 1000, 2000, 2000, 3000 a new 2000 goes to index
    // 3. Only the bare pointer is kept, so a renderable must be removed before it is destroyed.
    size_t at = m_Renderables.size();
    for (size_t i = 0; i < m_Renderables.size(); ++i)
        if (m_Renderables[i].queue > queue)
        {
            at = i;
            break;
        }
    m_Renderables.insert(m_Renderables.begin() + at, RenderableEntry{queue, renderable});
}

void CameraRegistry::RemoveRenderable(Renderable* renderable)
{
    for (size_t i = 0; i < m_Renderables.size();)
        if (m_Renderables[i].renderable == renderable)
            m_Renderables.erase(m_Renderables.begin() + i);
        else
            ++i;
}

void CameraRegistry::AddRenderObjectBehaviour(RenderObjectNode& node)
{
    m_RenderObjectBehaviours.push_back(node);
}

void CameraRegistry::InvokeRenderObjectCallbacks()
{
    // Walked from aside: each behaviour is back on the live list before it
    // runs, so behaviours that leave or go during the walk break nothing.
    List<RenderObjectNode> pending;
    pending.append(m_RenderObjectBehaviours);
    while (!pending.empty())
    {
        RenderObjectNode& node = pending.front();
        // Linking the node to the live list also takes it off the pending one, which is what lets
        // the loop end. It has to happen before the call, as the behaviour may unlink or destroy
        // its node there.
        m_RenderObjectBehaviours.push_back(node);
        node.GetData()->CallOnRenderObject();
    }
}

void CreateCameraRegistry()
{
    if (g_CameraRegistry == nullptr)
        g_CameraRegistry = ORVEX_NEW(CameraRegistry, kMemRenderer)();
}

void DestroyCameraRegistry()
{
    CameraRegistry* registry = g_CameraRegistry;
    // Cleared before the delete, so that GetCameraRegistry already returns null while the
    // destructor runs.
    g_CameraRegistry = nullptr;
    ORVEX_DELETE(registry, kMemRenderer);
}

CameraRegistry* GetCameraRegistry()
{
    return g_CameraRegistry;
}

void UpdateChangedRenderers()
{
    // The visibility the previous frame's cameras gathered: who disappeared.
    GetRendererScene().NotifyInvisible();
}

void ReleaseFrameRenderers()
{
    GetRendererScene().GetIntermediateRenderers().ClearFrom(0);
}

void UpdateAllRenderers()
{
    if (IParticleSystem* particles = GetIParticleSystem())
        particles->SyncPendingUpdates();
    Renderer::UpdateRendererList();
}
