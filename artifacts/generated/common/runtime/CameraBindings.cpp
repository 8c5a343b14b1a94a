// OrvexEngine.Camera: projection, masks and viewport of the camera
// component, the conversions between world and screen, the main, current
// and listed cameras, a render on demand and the ray casts of the mouse
// events; and the GUI layer's hit test. Structures cross as their float
// layouts.
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Textures/RenderTexture.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// Options of a script's render: set the target display and the viewport.
const int kScriptRenderFlags = 2;
// Layer 2 ("Ignore Raycast") never takes mouse events.
const uint32_t kIgnoreRaycastLayerBit = 1u << 2;
// Shorter casts than 2^-23 find nothing.
const float kMinimumCastDistance = 1.1920929e-7f;
// A ray direction this short or shorter counts as no direction, which also keeps the later
// division by its length away from zero.
const float kMinimumDirectionLength = 1e-5f;

// The Camera functions that take a self resolve it through here, so a destroyed camera raises in
// the same way for all of them.
Camera& CameraOf(ScriptingObjectPtr self)
{
    return ScriptingThis<Camera>(self);
}

float Camera_get_nearClipPlane(ScriptingObjectPtr self)
{
    return CameraOf(self).GetNearClipPlane();
}

void Camera_set_nearClipPlane(ScriptingObjectPtr self, float value)
{
    CameraOf(self).SetNearClipPlane(value);
}

float Camera_get_farClipPlane(ScriptingObjectPtr self)
{
    return CameraOf(self).GetFarClipPlane();
}

void Camera_set_farClipPlane(ScriptingObjectPtr self, float value)
{
    CameraOf(self).SetFarClipPlane(value);
}

void Camera_set_orthographicSize(ScriptingObjectPtr self, float value)
{
    CameraOf(self).SetOrthographicSize(value);
}

void Camera_set_orthographic(ScriptingObjectPtr self, ScriptingBool value)
{
    CameraOf(self).SetOrthographic(value != 0);
}

void Camera_set_aspect(ScriptingObjectPtr self, float value)
{
    CameraOf(self).SetAspect(value);
}

int32_t Camera_get_cullingMask(ScriptingObjectPtr self)
{
    // The mask is 32 layer bits, but the managed type is a signed int. The bits stay as they are:
    // a mask with all layers set reads as -1, and any mask with layer 31 set is negative.
    return static_cast<int32_t>(CameraOf(self).GetCullingMask());
}

void Camera_set_cullingMask(ScriptingObjectPtr self, int32_t value)
{
    // The reverse of the getter's cast: -1 from a script sets all 32 layer bits.
    CameraOf(self).SetCullingMask(static_cast<uint32_t>(value));
}

int32_t Camera_get_eventMask(ScriptingObjectPtr self)
{
    return static_cast<int32_t>(CameraOf(self).GetEventMask());
}

// The result is written through the pointer the managed side passes in; the setter below reads its
// rectangle the same way.
void Camera_INTERNAL_get_rect(ScriptingObjectPtr self, Rectf* value)
{
    *value = CameraOf(self).GetNormalizedViewportRect();
}

void Camera_INTERNAL_set_rect(ScriptingObjectPtr self, const Rectf* value)
{
    CameraOf(self).SetNormalizedViewportRect(*value);
}

void Camera_INTERNAL_get_pixelRect(ScriptingObjectPtr self, Rectf* value)
{
    *value = CameraOf(self).GetPixelRect(true);
}

ScriptingObjectPtr Camera_get_targetTexture(ScriptingObjectPtr self)
{
    return GetScriptingWrapper(CameraOf(self).GetTargetTexture());
}

void Camera_set_targetTexture(ScriptingObjectPtr self, ScriptingObjectPtr texture)
{
    // The camera is resolved before the texture, so a destroyed camera raises whatever the texture
    // is.
    Camera& camera = CameraOf(self);
    // The texture is looked up as an argument, not as a this, so a missing one reaches the camera
    // as a null pointer and does not raise.
    camera.SetTargetTexture(ScriptingObjectArgument<RenderTexture>(texture));
}

void Camera_INTERNAL_get_projectionMatrix(ScriptingObjectPtr self, Matrix4x4f* value)
{
    *value = CameraOf(self).GetProjectionMatrix();
}

void Camera_INTERNAL_set_projectionMatrix(ScriptingObjectPtr self, const Matrix4x4f* value)
{
    CameraOf(self).SetProjectionMatrix(*value);
}

int32_t Camera_get_clearFlags(ScriptingObjectPtr self)
{
    return static_cast<int32_t>(CameraOf(self).GetClearFlags());
}

Vector3f Camera_INTERNAL_CALL_WorldToScreenPoint(ScriptingObjectPtr self, const Vector3f* position)
{
    return CameraOf(self).WorldToScreenPoint(*position);
}

Ray Camera_INTERNAL_CALL_ScreenPointToRay(ScriptingObjectPtr self, const Vector3f* position)
{
    // Only x and y matter for the ray: (100, 200, 5) gives the same one as (100, 200, 0).
    return CameraOf(self).ScreenPointToRay(Vector2f(position->x, position->y));
}

ScriptingObjectPtr Camera_get_main()
{
    return GetScriptingWrapper(FindMainCamera());
}

ScriptingObjectPtr Camera_get_current()
{
    CameraRegistry* registry = GetCameraRegistry();
    // Before the registry exists there is no current camera, and the script gets null.
    return registry != nullptr ? GetScriptingWrapper(registry->GetCurrentCamera()) : nullptr;
}

// Adds up both lists, so two on-screen cameras and one off-screen camera count as 3; a missing
// registry counts as 0. The count property and GetAllCameras share this sum, so an array sized by
// the first fits the second while the lists stay the same.
size_t ListedCameraCount(const CameraRegistry* registry)
{
    return registry != nullptr ? registry->GetOnscreenCameras().size() + registry->GetOffscreenCameras().size() : 0;
}

int32_t Camera_get_allCamerasCount()
{
    return static_cast<int32_t>(ListedCameraCount(GetCameraRegistry()));
}

int32_t Camera_GetAllCameras(ScriptingArrayPtr cameras)
{
    // A null array raises here, before its length is read.
    RequireNonNull(cameras);
    const CameraRegistry* registry = GetCameraRegistry();
    const size_t count = ListedCameraCount(registry);
    const size_t length = ScriptingArrayLengthNonNull(cameras);
    // The size is checked before the first write, so an array that is too small is left untouched.
    // A larger one is accepted.
    if (length < count)
        ThrowArgumentError("Passed in array to fill with cameras is to small to hold the number of cameras. Use "
                           "Camera.allCamerasCount to get the needed size.");
    // One index runs through both lists and on into the clearing loop: on-screen cameras come
    // first, then off-screen ones, with no gap between them.
    size_t index = 0;
    if (registry != nullptr)
        for (const CameraRegistry::CameraList* list : {&registry->GetOnscreenCameras(), &registry->GetOffscreenCameras()})
            for (const InstanceID id : *list)
                ScriptingArraySetRef(cameras, index++, GetScriptingWrapper(CameraRegistry::ResolveCamera(id)));
    // Clears the slots past the last camera, so an array that a script uses again keeps no cameras
    // from an earlier call. With 3 cameras and a length of 5, slots 3 and 4 become null.
    for (; index < length; ++index)
        ScriptingArraySetRef(cameras, index, nullptr);
    // The number of cameras, not the array's length, so the caller knows where the filled part
    // ends.
    return static_cast<int32_t>(count);
}

void Camera_Render(ScriptingObjectPtr self)
{
    CameraOf(self).RenderImmediately(kScriptRenderFlags, nullptr, "");
}

// What both ray casts share: the ray with a unit direction and the layers
// the camera gives mouse events to, or false when the cast would find
// nothing. The caller's layer mask is not consulted.
bool PrepareMouseCast(const Camera& camera, const Ray& ray, float distance, Ray& cast, uint32_t& layers)
{
    // Zero and negative distances end here as well. The outputs cast and layers are written only
    // on success, so a caller must not use them after false.
    if (distance < kMinimumCastDistance)
        return false;
    const float length = Magnitude(ray.m_Direction);
    if (length <= kMinimumDirectionLength)
        return false;
    // With a unit direction, the distance is measured in world units and does not scale with the
    // length of the script's vector. A direction of (0, 3, 4) has length 5 and becomes (0, 0.6,
    // 0.8).
    cast = Ray(ray.m_Origin, ray.m_Direction / length);
    // A layer has to be both drawn by the camera and in its event mask. With every layer drawn and
    // an event mask of 5 (layers 0 and 2), clearing bit 2 leaves 1, so only layer 0 can be hit.
    layers = camera.GetCullingMask() & camera.GetEventMask() & ~kIgnoreRaycastLayerBit;
    return true;
}

ScriptingObjectPtr Camera_INTERNAL_CALL_RaycastTry(ScriptingObjectPtr self, const Ray* ray, float distance,
                                                   int32_t layerMask)
{
    // The camera is resolved before the physics interface is looked up, so a destroyed camera
    // raises even when there is no physics module.
    const Camera& camera = CameraOf(self);
    IRaycast* raycast = GetIRaycast();
    Ray cast;
    uint32_t layers = 0;
    // The interface is tested first; without it the ray is not prepared at all. A missing module,
    // a cast too short and a ray without direction all look like a miss to the script.
    if (raycast == nullptr || !PrepareMouseCast(camera, *ray, distance, cast, layers))
        return nullptr;
    RaycastHit hit;
    if (!raycast->Raycast(cast, distance, layers, hit))
        return nullptr;
    // Only a successful cast gets this far, so hit has been filled in before the module is asked
    // for its game object.
    return GetScriptingWrapper(raycast->GetHitGameObject(hit));
}

// The 2D counterpart, with the same preparation and the same null results, but asked of the 2D
// physics module. IntersectRay takes the distance last, after the hit, where the 3D call takes it
// second.
ScriptingObjectPtr Camera_INTERNAL_CALL_RaycastTry2D(ScriptingObjectPtr self, const Ray* ray, float distance,
                                                     int32_t layerMask)
{
    const Camera& camera = CameraOf(self);
    IPhysics2D* physics = GetIPhysics2D();
    Ray cast;
    uint32_t layers = 0;
    if (physics == nullptr || !PrepareMouseCast(camera, *ray, distance, cast, layers))
        return nullptr;
    RaycastHit2D hit;
    if (!physics->IntersectRay(cast, layers, hit, distance))
        return nullptr;
    // The hit is turned into its object by the module that produced it, as the two modules use
    // different hit types.
    return GetScriptingWrapper(physics->GetHitGameObject(hit));
}

ScriptingObjectPtr GUILayer_INTERNAL_CALL_HitTest(ScriptingObjectPtr self, const Vector3f* screenPosition)
{
    // A wrapper of a placeholder class (before the layer's registration) is
    // not a layer: nothing is under the position then.
    GUILayer* layer = dynamic_cast<GUILayer*>(&ScriptingThis(self));
    // The dynamic cast gives null for an object of another class, and that null is what keeps
    // HitTest from being called on it.
    return layer != nullptr ? GetScriptingWrapper(layer->HitTest(*screenPosition)) : nullptr;
}
}

// GUILayer's one entry is registered along with the camera's. A new function in this file stays
// out of a script's reach until it has an entry here.
void CollectCameraBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Camera::get_nearClipPlane", &Camera_get_nearClipPlane),
        InternalCall("OrvexEngine.Camera::set_nearClipPlane", &Camera_set_nearClipPlane),
        InternalCall("OrvexEngine.Camera::get_farClipPlane", &Camera_get_farClipPlane),
        InternalCall("OrvexEngine.Camera::set_farClipPlane", &Camera_set_farClipPlane),
        InternalCall("OrvexEngine.Camera::set_orthographicSize", &Camera_set_orthographicSize),
        InternalCall("OrvexEngine.Camera::set_orthographic", &Camera_set_orthographic),
        InternalCall("OrvexEngine.Camera::set_aspect", &Camera_set_aspect),
        InternalCall("OrvexEngine.Camera::get_cullingMask", &Camera_get_cullingMask),
        InternalCall("OrvexEngine.Camera::set_cullingMask", &Camera_set_cullingMask),
        InternalCall("OrvexEngine.Camera::get_eventMask", &Camera_get_eventMask),
        InternalCall("OrvexEngine.Camera::INTERNAL_get_rect", &Camera_INTERNAL_get_rect),
        InternalCall("OrvexEngine.Camera::INTERNAL_set_rect", &Camera_INTERNAL_set_rect),
        InternalCall("OrvexEngine.Camera::INTERNAL_get_pixelRect", &Camera_INTERNAL_get_pixelRect),
        InternalCall("OrvexEngine.Camera::get_targetTexture", &Camera_get_targetTexture),
        InternalCall("OrvexEngine.Camera::set_targetTexture", &Camera_set_targetTexture),
        InternalCall("OrvexEngine.Camera::INTERNAL_get_projectionMatrix", &Camera_INTERNAL_get_projectionMatrix),
        InternalCall("OrvexEngine.Camera::INTERNAL_set_projectionMatrix", &Camera_INTERNAL_set_projectionMatrix),
        InternalCall("OrvexEngine.Camera::get_clearFlags", &Camera_get_clearFlags),
        InternalCall("OrvexEngine.Camera::INTERNAL_CALL_WorldToScreenPoint", &Camera_INTERNAL_CALL_WorldToScreenPoint),
        InternalCall("OrvexEngine.Camera::INTERNAL_CALL_ScreenPointToRay", &Camera_INTERNAL_CALL_ScreenPointToRay),
        InternalCall("OrvexEngine.Camera::get_main", &Camera_get_main),
        InternalCall("OrvexEngine.Camera::get_current", &Camera_get_current),
        InternalCall("OrvexEngine.Camera::get_allCamerasCount", &Camera_get_allCamerasCount),
        InternalCall("OrvexEngine.Camera::GetAllCameras", &Camera_GetAllCameras),
        InternalCall("OrvexEngine.Camera::Render", &Camera_Render),
        InternalCall("OrvexEngine.Camera::INTERNAL_CALL_RaycastTry", &Camera_INTERNAL_CALL_RaycastTry),
        InternalCall("OrvexEngine.Camera::INTERNAL_CALL_RaycastTry2D", &Camera_INTERNAL_CALL_RaycastTry2D),
        InternalCall("OrvexEngine.GUILayer::INTERNAL_CALL_HitTest", &GUILayer_INTERNAL_CALL_HitTest),
    });
}
