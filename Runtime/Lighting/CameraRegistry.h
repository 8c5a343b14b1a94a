#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class MonoBehaviour;
struct CameraCullOutput;

// Something cameras draw when their render loops reach a render queue
// (projectors, the halo manager).
class Renderable
{
public:
    virtual ~Renderable() {}
    virtual void RenderRenderable(const CameraCullOutput& cullOutput) = 0;
};

// Every active camera, in two lists ordered by "m_Depth" (a later-added
// camera after equal ones): those that draw to the screen and those whose
// target texture exists. The lists hold instance IDs, resolved at every use,
// so a camera that went is skipped rather than touched. Cameras added or
// removed while a render pass runs are applied when the pass ends. The
// registry also keeps the current camera, the window and viewport
// rectangles, the render-queue callbacks and the script behaviours with an
// OnRenderObject method. Main thread only.
class CameraRegistry
{
public:
    typedef ListNode<MonoBehaviour> RenderObjectNode;
    typedef dynamic_array<InstanceID> CameraList;
    struct RenderableEntry
    {
        int queue;
        Renderable* renderable;
    };

    CameraRegistry();
    ~CameraRegistry();
    CameraRegistry(const CameraRegistry&) = delete;
    CameraRegistry& operator=(const CameraRegistry&) = delete;

    // A camera without an instance ID is never listed.
    void AddCamera(Camera* camera);
    void RemoveCamera(Camera* camera);
    const CameraList& GetOnscreenCameras() const { return m_OnscreenCameras; }
    const CameraList& GetOffscreenCameras() const { return m_OffscreenCameras; }
    // The camera of a listed ID; null once it went.
    static Camera* ResolveCamera(InstanceID id);
    bool IsRendering() const { return m_Rendering; }

    // The render step: the cameras that draw into textures, the real-time
    // reflection probes, then the cameras that draw to the screen.
    void RenderOffscreenCameras();
    void RenderCameras();

    // The screen rectangle in pixels; setting it re-derives every listed
    // on-screen camera's implicit aspect.
    const Rectf& GetWindowRect() const { return m_WindowRect; }
    void SetWindowRect(const Rectf& rect);
    const RectInt& GetCurrentViewport() const { return m_CurrentViewport; }
    void SetCurrentViewport(const RectInt& viewport) { m_CurrentViewport = viewport; }

    // The camera being rendered or rendered last, or null; a camera that
    // leaves hands the role to the first on-screen camera.
    Camera* GetCurrentCamera() const;
    void SetCurrentCamera(Camera* camera);

    // ---- render-queue callbacks, ascending queue, equal queues in order of
    // registration
    void AddRenderable(Renderable* renderable, int queue);
    // Every entry of the renderable, whatever its queue.
    void RemoveRenderable(Renderable* renderable);
    const dynamic_array<RenderableEntry>& GetRenderables() const { return m_Renderables; }

    // ---- the behaviours with OnRenderObject
    // Appended at the end (a node linked elsewhere moves); unlinking the node
    // takes the behaviour off the list.
    void AddRenderObjectBehaviour(RenderObjectNode& node);
    size_t GetRenderObjectBehaviourCount() const { return m_RenderObjectBehaviours.size_slow(); }
    // Each listed behaviour's OnRenderObject, in list order; behaviours that
    // join during the calls wait for the next camera.
    void InvokeRenderObjectCallbacks();

private:
    void AddCameraNow(InstanceID id);
    void RemoveCameraNow(InstanceID id);
    void ApplyPendingChanges();
    void CullAndRender(Camera& camera, bool onScreen);

    PPtr<Camera> m_CurrentCamera;
    CameraList m_OnscreenCameras;
    CameraList m_OffscreenCameras;
    CameraList m_PendingAdditions;
    CameraList m_PendingRemovals;
    bool m_Rendering = false;
    Rectf m_WindowRect;
    RectInt m_CurrentViewport;
    dynamic_array<RenderableEntry> m_Renderables;
    List<RenderObjectNode> m_RenderObjectBehaviours;
};

// Made by the engine's start-up (after the screen manager) and destroyed by
// its clean-up; null outside, so callers early in start-up test for it.
void CreateCameraRegistry();
void DestroyCameraRegistry();
CameraRegistry* GetCameraRegistry();

// The renderers marked as changed are brought up to date (frame start); the
// renderers added for one frame only are released (frame end).
void UpdateChangedRenderers();
void ReleaseFrameRenderers();
// The particle module's pending work, then every renderer queued for update.
void UpdateAllRenderers();
