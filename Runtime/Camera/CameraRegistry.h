#pragma once
#include <cstdint>

#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class MonoBehaviour;

// The cameras of the running scenes, sorted into those that draw into
// textures and those that draw to the screen, and the screen rectangle they
// render into. The registry does not own the cameras: a camera is added when
// it becomes active and removed before it goes. It also keeps the script
// behaviours with an OnRenderObject method, which it calls after each camera
// renders. Main thread only.
class CameraRegistry
{
public:
    typedef ListNode<MonoBehaviour> RenderObjectNode;

    typedef dynamic_array<Camera*> CameraList;
    // Each registration of an on-screen camera gets an identifier of its own,
    // never reused: code that holds on to cameras across work that may remove
    // them (a super-sampled capture runs GUI and callbacks) finds each again,
    // or learns that it is gone, without touching a camera that went.
    typedef uint64_t CameraID;

    // The screen rectangle in pixels; setting it tells every camera.
    const Rectf& GetWindowRect() const { return m_WindowRect; }
    void SetWindowRect(const Rectf& rect);

    // The render step: the cameras that draw into textures, the real-time
    // reflection probes, then the cameras that draw to the screen.
    void RenderOffscreenCameras();
    void UpdateRealtimeReflectionProbes();
    void RenderOnscreenCameras();

    const CameraList& GetOnscreenCameras() const { return m_OnscreenCameras; }
    // Cameras drawing to the screen render in the order they were added.
    void AddOnscreenCamera(Camera* camera);
    void RemoveCamera(Camera* camera);
    const CameraList& GetOffscreenCameras() const { return m_OffscreenCameras; }
    // The identifier of the index-th on-screen camera's registration.
    CameraID GetOnscreenCameraID(size_t index) const { return m_OnscreenIDs[index]; }
    // The on-screen camera of a registration; null once it was removed.
    Camera* FindOnscreenCamera(CameraID id) const;

    // The camera being rendered, or null; a camera that leaves the registry
    // stops being current.
    Camera* GetCurrentCamera() const { return m_CurrentCamera; }
    void SetCurrentCamera(Camera* camera) { m_CurrentCamera = camera; }

    // ---- the behaviours with OnRenderObject
    // Appended at the end (a node linked elsewhere moves); unlinking the node
    // takes the behaviour off the list.
    void AddRenderObjectBehaviour(RenderObjectNode& node);
    size_t GetRenderObjectBehaviourCount() const { return m_RenderObjectBehaviours.size_slow(); }
    // Each listed behaviour's OnRenderObject, in list order; behaviours that
    // join during the calls wait for the next camera.
    void CallRenderObjectBehaviours();

private:
    Rectf m_WindowRect;
    CameraList m_OnscreenCameras;
    dynamic_array<CameraID> m_OnscreenIDs;  // beside m_OnscreenCameras
    CameraID m_NextID = 1;
    CameraList m_OffscreenCameras;
    List<RenderObjectNode> m_RenderObjectBehaviours;
    Camera* m_CurrentCamera = nullptr;
};

// Made by the engine's start-up (after the screen manager) and destroyed by
// its clean-up; null outside, so callers early in start-up test for it.
void InitializeCameraRegistry();
void CleanupCameraRegistry();
CameraRegistry* GetCameraRegistryPtr();

// The renderers marked as changed are brought up to date (frame start); the
// renderers added for one frame only are released (frame end).
void UpdateChangedRenderers();
void ReleaseFrameRenderers();
// The particle module's pending work, then every renderer queued for update.
void UpdateAllRenderers();
