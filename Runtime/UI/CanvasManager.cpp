#include "Runtime/UI/CanvasManager.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasHooks.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace UI
{
namespace
{
// Main thread: made by the canvas class's initialisation, freed by its
// clean-up.
CanvasManager* g_CanvasManager = nullptr;

// The depth-test mode of the user-interface shaders: 4 (less-equal) in
// cameras, 8 (always) over the screen.
void SetGUIZTestMode(float mode)
{
    static FastPropertyName name;
    if (name.index < 0)
        name.Init("orvex_GUIZTestMode");
    if (name.index >= 0)
        GetGlobalShaderState().globalProperties.SetFloat(name.index, mode);
}

// A copy: a canvas drawn or emitted may change the list (a script run from
// a message, a canvas switched off).
std::vector<Canvas*> RootCanvases()
{
    return g_CanvasManager != nullptr ? g_CanvasManager->GetRootCanvases() : std::vector<Canvas*>();
}

void EmitCanvasesOfMode(int mode, Camera* onlyCamera, bool ownCamera)
{
    int16_t counter = 0;
    for (Canvas* canvas : RootCanvases())
    {
        if (g_CanvasManager == nullptr || !g_CanvasManager->IsRootCanvas(*canvas))
            continue;
        const int effective = canvas->GetRenderMode();
        if (ownCamera)
        {
            if (effective == Canvas::kCamera && mode == Canvas::kCamera)
                canvas->EmitForRendering(canvas->GetRootCanvas().GetCamera(), counter);
            else if (effective == Canvas::kWorld && mode == Canvas::kWorld)
                canvas->EmitForRendering(nullptr, counter);
            continue;
        }
        if (effective == Canvas::kWorld ||
            (effective == Canvas::kCamera && canvas->GetRootCanvas().GetCamera() == onlyCamera))
            canvas->EmitForRendering(onlyCamera, counter);
    }
}

// The module's three callbacks (lists 0, 1 and 2) do nothing: the canvas
// class's callbacks make and free the manager.
void UIModuleNothing() {}
void* UIModulePass(void* value)
{
    return value;
}
void RegisterUIModuleCallbacks(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&UIModuleNothing, &UIModulePass, &UIModuleNothing);
}

void CanvasPreRenderUpdate()
{
    CanvasManager::PlaceCameraCanvases();
    CanvasManager::SendWillRenderCanvases();
}
}

void RegisterClass_CanvasRenderer();
void RegisterClass_CanvasGroup();
void RegisterClass_Canvas();

CanvasManager* GetCanvasManager()
{
    return g_CanvasManager;
}

void InitializeCanvasManager()
{
    if (g_CanvasManager != nullptr)
        return;
    g_CanvasManager = new CanvasManager();
    PlayerLoopCallbacks& slots = GetPlayerLoopCallbacks();
    slots.slots[kCanvasWorldSpaceBatches] = &CanvasManager::EmitWorldCanvases;
    slots.slots[kCanvasCameraSpaceBatches] = &CanvasManager::EmitCameraCanvases;
    slots.slots[kCanvasRenderOverlays] = &CanvasManager::RenderOverlays;
    slots.slots[kCanvasFitToScreen] = &CanvasManager::UpdateCanvasRectTransforms;
    slots.slots[kCanvasUpdateCameraSpace] = &CanvasManager::PlaceCameraCanvases;
    slots.slots[kCanvasSendWillRender] = &CanvasManager::SendWillRenderCanvases;
    GetGlobalCallbacks().cameraRenderStep.Register(&CanvasManager::EmitCanvasesForCamera);
    // A camera rendered outside the loop runs slots 19 and 20 first.
    SetCanvasPreRenderHooks(&CanvasPreRenderUpdate, nullptr);
}

void CleanupCanvasManager()
{
    delete g_CanvasManager;
    g_CanvasManager = nullptr;
    GetGlobalCallbacks().cameraRenderStep.Unregister(&CanvasManager::EmitCanvasesForCamera);
}

void RegisterUIModuleClasses()
{
    ReplacePlaceholderClass(CanvasRenderer::kClassID, &RegisterClass_CanvasRenderer);
    ReplacePlaceholderClass(CanvasGroup::kClassID, &RegisterClass_CanvasGroup);
    ReplacePlaceholderClass(Canvas::kClassID, &RegisterClass_Canvas);
    SetUIModuleRegistration(&RegisterUIModuleCallbacks);
}

// ---- root list

void CanvasManager::AddCanvas(Canvas& canvas)
{
    if (canvas.GetRenderMode() != Canvas::kOverlay)
    {
        m_RootCanvases.push_back(&canvas);
        return;
    }
    auto at = std::find_if(m_RootCanvases.begin(), m_RootCanvases.end(),
                           [&](const Canvas* c) { return c->GetSortingOrder() > canvas.GetSortingOrder(); });
    m_RootCanvases.insert(at, &canvas);
}

void CanvasManager::RemoveCanvas(Canvas& canvas)
{
    auto it = std::find(m_RootCanvases.begin(), m_RootCanvases.end(), &canvas);
    if (it != m_RootCanvases.end())
        m_RootCanvases.erase(it);
    m_DirtyRenderers.erase(&canvas);
}

bool CanvasManager::IsRootCanvas(const Canvas& canvas) const
{
    return std::find(m_RootCanvases.begin(), m_RootCanvases.end(), &canvas) != m_RootCanvases.end();
}

void CanvasManager::SortCanvases()
{
    // Only overlays' relative order is seen; a stable sort keeps equal
    // orders in the order they were added.
    std::stable_sort(m_RootCanvases.begin(), m_RootCanvases.end(), [](const Canvas* a, const Canvas* b) {
        const int mode = a->GetRenderMode();
        if (mode != b->GetRenderMode())
            return false;
        if (mode == Canvas::kCamera)
            return a->GetPlaneDistance() > b->GetPlaneDistance();
        if (mode == Canvas::kOverlay)
            return a->GetSortingOrder() < b->GetSortingOrder();
        return false;
    });
}

// ---- dirty renderers

void CanvasManager::AddDirtyRenderer(Canvas* canvas, CanvasRenderer& renderer)
{
    if (canvas != nullptr)
        m_DirtyRenderers[canvas].insert(&renderer);
}

void CanvasManager::RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer& renderer)
{
    if (canvas == nullptr)
        return;
    auto it = m_DirtyRenderers.find(canvas);
    if (it != m_DirtyRenderers.end())
        it->second.erase(&renderer);
}

void CanvasManager::UpdateDirtyRenderers(Canvas& canvas)
{
    auto it = m_DirtyRenderers.find(&canvas);
    if (it == m_DirtyRenderers.end())
        return;
    // Taken out first: a synchronisation never adds, but a set that changed
    // under the walk would lose its iterator.
    std::set<CanvasRenderer*> renderers;
    renderers.swap(it->second);
    for (CanvasRenderer* renderer : renderers)
        renderer->SyncDirtyState();
}

size_t CanvasManager::GetDirtyRendererCount(Canvas& canvas) const
{
    auto it = m_DirtyRenderers.find(&canvas);
    return it != m_DirtyRenderers.end() ? it->second.size() : 0;
}

// ---- frame hooks

void CanvasManager::EmitWorldCanvases()
{
    if (g_CanvasManager == nullptr)
        return;
    SetGUIZTestMode(4.0f);
    EmitCanvasesOfMode(Canvas::kWorld, nullptr, true);
}

void CanvasManager::EmitCameraCanvases()
{
    if (g_CanvasManager == nullptr)
        return;
    SetGUIZTestMode(4.0f);
    EmitCanvasesOfMode(Canvas::kCamera, nullptr, true);
}

void CanvasManager::EmitCanvasesForCamera(CameraStepData& step)
{
    if (g_CanvasManager == nullptr || step.camera == nullptr)
        return;
    // The engine raises this list for every camera; the registry's own pass
    // has had its canvases from the frame hooks already.
    if (const CameraRegistry* registry = GetCameraRegistry())
        if (registry->IsRendering())
            return;
    SetGUIZTestMode(4.0f);
    EmitCanvasesOfMode(-1, step.camera, false);
}

void CanvasManager::RenderOverlays()
{
    if (g_CanvasManager == nullptr)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        if (const CameraRegistry* registry = GetCameraRegistry())
            device->SetViewport(FlipScreenRectIfNeeded(*device, RoundRectToInt(registry->GetWindowRect())));
    SetGUIZTestMode(8.0f);
    for (Canvas* canvas : RootCanvases())
        if (g_CanvasManager != nullptr && g_CanvasManager->IsRootCanvas(*canvas) &&
            canvas->GetRenderMode() == Canvas::kOverlay)
            canvas->RenderOverlay();
}

void CanvasManager::UpdateCanvasRectTransforms()
{
    for (Canvas* canvas : RootCanvases())
        if (g_CanvasManager != nullptr && g_CanvasManager->IsRootCanvas(*canvas))
            canvas->UpdateCanvasRectTransform(false);
}

void CanvasManager::PlaceCameraCanvases()
{
    for (Canvas* canvas : RootCanvases())
        if (g_CanvasManager != nullptr && g_CanvasManager->IsRootCanvas(*canvas) &&
            canvas->GetRenderMode() == Canvas::kCamera)
            canvas->UpdateCameraPlacement();
}

void CanvasManager::SendWillRenderCanvases()
{
    if (g_CanvasManager == nullptr)
        return;
    MonoManager* mono = GetMonoManager();
    if (mono == nullptr)
        return;
    // Silent, as every invocation by name: data whose script manager names
    // no engine assembly has no engine classes at all, which the manager
    // reported once when it opened its assemblies.
    ScriptingMethodPtr method = mono->FindMethod("OrvexEngine", "Canvas", "SendWillRenderCanvases");
    if (method == nullptr)
        return;
    ScriptingInvocation invocation(method);
    invocation.Invoke();
}
}
