/*
 * Describes Camera, Display and RenderBuffer to the managed runtime, forwards their properties and
 * operations to internal calls, and raises their script events. Camera's forwarding functions hold
 * no state; its static part is three delegates that the FireOn functions run. Display does keep
 * state: an array of displays and a main display, first set by the class constructor and later
 * replaced together by RecreateDisplayList. Both keep the rule that the main display is element 0
 * of the array. The Display functions fetch the class statics before anything else, and then pass
 * the object's native pointer, not the object, to the internal call.
 */
#include "Scripting/OrvexEngine/CameraDisplay.h"

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/InternalCall.h"

namespace OrvexEngine
{
namespace
{
constexpr char kBehaviourName[] = "Behaviour";

// These forwarders give the method table plain functions to point at, while the work stays in
// Camera's own static members.
void Camera_FireOnPreCull(Camera* cam)
{
    Camera::FireOnPreCull(cam);
}
void Camera_FireOnPreRender(Camera* cam)
{
    Camera::FireOnPreRender(cam);
}
void Camera_FireOnPostRender(Camera* cam)
{
    Camera::FireOnPostRender(cam);
}
// Registered as static methods: the camera is an ordinary parameter and not self.
const mrt::MethodDef kCameraMethods[] = {
    mrt::StaticMethod<&Camera_FireOnPreCull>("FireOnPreCull", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&Camera_FireOnPreRender>("FireOnPreRender", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&Camera_FireOnPostRender>("FireOnPostRender", mrt::kMethodAttrPrivate),
};
// All three entries are static, placed within Camera::Statics. A new event needs a slot there, an
// entry here and a function that fires it.
const mrt::FieldDef kCameraStaticFields[] = {
    MRT_STATIC_FIELD(Camera::Statics, onPreCull),
    MRT_STATIC_FIELD(Camera::Statics, onPreRender),
    MRT_STATIC_FIELD(Camera::Statics, onPostRender),
};
// Only the address of Camera::kClassDef is used, so it does not matter that the definition comes
// further down.
const mrt::TypeRef kCameraCallbackParameters[] = {mrt::TypeRef{&Camera::kClassDef, 0}};
const mrt::MethodDef kCameraCallbackInvoke = DelegateInvokeDef(kCameraCallbackParameters, 1);

// Shared by the three camera events. An event without handlers is normal and does nothing; cam is
// not checked, so the handlers receive it as it came.
void FireCameraEvent(Camera::CameraCallback* callback, Camera* cam)
{
    if (callback == nullptr)
        return;
    void* arguments[] = {cam};
    mrt::DelegateInvoke(callback, arguments);
}

// ---- Display ----

void Display_RecreateDisplayList(mrt::ArrayOf<void*>* nativeDisplay)
{
    Display::RecreateDisplayList(nativeDisplay);
}
void Display_FireDisplaysUpdated()
{
    Display::FireDisplaysUpdated();
}
// Gives the class a usable state before the engine has sent a display list: one display in an
// array of length 1, also stored as the main display.
void Display_ClassConstructor()
{
    Display::Statics* statics = static_cast<Display::Statics*>(mrt::ClassGetStatics(&Display::kClassDef));
    // This first display has a null native pointer. The functions below check the Display object
    // but not the pointer inside it, so the internal calls receive that null as the display to act
    // on.
    Display* main = Display::New(nullptr);
    statics->displays = mrt::ArrayNew(&Display::kClassDef, 1);
    // Element 0 and _mainDisplay have to be the same object, so that a script gets one display
    // whichever way it asks.
    reinterpret_cast<Display**>(mrt::ArrayData(statics->displays))[0] = main;
    statics->_mainDisplay = main;
    statics->onDisplaysUpdated = nullptr;
}
const mrt::MethodDef kDisplayMethods[] = {
    mrt::StaticMethod<&Display_RecreateDisplayList>("RecreateDisplayList", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&Display_FireDisplaysUpdated>("FireDisplaysUpdated", mrt::kMethodAttrPrivate),
};
// Mixes one instance field, placed within Display, with three static ones, placed within
// Display::Statics. The macro chosen for an entry decides which.
const mrt::FieldDef kDisplayFields[] = {
    MRT_FIELD(Display, nativeDisplay),
    MRT_STATIC_FIELD(Display::Statics, displays),
    MRT_STATIC_FIELD(Display::Statics, _mainDisplay),
    MRT_STATIC_FIELD(Display::Statics, onDisplaysUpdated),
};
// The delegate takes no parameters, hence the null list with a count of 0; FireDisplaysUpdated
// passes null arguments to match.
const mrt::MethodDef kDisplaysUpdatedInvoke = DelegateInvokeDef(nullptr, 0);

const mrt::FieldDef kRenderBufferFields[] = {
    ORVEX_VALUE_FIELD_FLAGS(RenderBuffer, m_RenderTextureInstanceID, mrt::kFieldAttrPrivate),
    ORVEX_VALUE_FIELD_FLAGS(RenderBuffer, m_BufferPtr, mrt::kFieldAttrPrivate),
};
}

// The field table holds static fields only, and staticsSize reserves the block they live in, which
// GetStatics casts to Statics.
const mrt::ClassDef Camera::kClassDef = {.nameSpace = "OrvexEngine",
                                         .name = "Camera",
                                         .parent = EngineClassShell<kBehaviourName>(),
                                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(Camera),
                                         .fields = kCameraStaticFields,
                                         .fieldCount = MRT_COUNT(kCameraStaticFields),
                                         .methods = kCameraMethods,
                                         .methodCount = MRT_COUNT(kCameraMethods),
                                         .staticsSize = sizeof(Camera::Statics),
                                         .image = &kImage};
const mrt::ClassDef Camera::CameraCallback::kClassDef =
    NestedDelegateClassDef("CameraCallback", &Camera::kClassDef, &kCameraCallbackInvoke);

// Naming the class constructor here is what ties Display_ClassConstructor to the class; nothing
// else in the code refers to it.
const mrt::ClassDef Display::kClassDef = {.nameSpace = "OrvexEngine",
                                          .name = "Display",
                                          .parent = &mrt::kObjectClass,
                                          .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                          .elementType = mrt::kTypeClass,
                                          .instanceSize = sizeof(Display),
                                          .fields = kDisplayFields,
                                          .fieldCount = MRT_COUNT(kDisplayFields),
                                          .methods = kDisplayMethods,
                                          .methodCount = MRT_COUNT(kDisplayMethods),
                                          .staticsSize = sizeof(Display::Statics),
                                          .classConstructor = &Display_ClassConstructor,
                                          .image = &kImage};
const mrt::ClassDef Display::DisplaysUpdatedDelegate::kClassDef =
    NestedDelegateClassDef("DisplaysUpdatedDelegate", &Display::kClassDef, &kDisplaysUpdatedInvoke);
const mrt::ClassDef RenderBuffer::kClassDef =
    ValueClassDef("OrvexEngine", "RenderBuffer", sizeof(RenderBuffer), kRenderBufferFields, MRT_COUNT(kRenderBufferFields));

// ---- Camera ----

Camera::Statics& Camera::GetStatics()
{
    // The slots are reached through the runtime on each call, so no pointer to the statics is kept
    // between calls.
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

float Camera::get_nearClipPlane(Camera* self)
{
    return CallInternal<"OrvexEngine.Camera::get_nearClipPlane()", float>(self);
}
void Camera::set_nearClipPlane(Camera* self, float value)
{
    CallInternal<"OrvexEngine.Camera::set_nearClipPlane(System.Single)">(self, value);
}
float Camera::get_farClipPlane(Camera* self)
{
    return CallInternal<"OrvexEngine.Camera::get_farClipPlane()", float>(self);
}
void Camera::set_farClipPlane(Camera* self, float value)
{
    CallInternal<"OrvexEngine.Camera::set_farClipPlane(System.Single)">(self, value);
}
void Camera::set_orthographicSize(Camera* self, float value)
{
    CallInternal<"OrvexEngine.Camera::set_orthographicSize(System.Single)">(self, value);
}
void Camera::set_orthographic(Camera* self, bool value)
{
    // The flag goes through ManagedBool, as the signature asks for a System.Boolean.
    CallInternal<"OrvexEngine.Camera::set_orthographic(System.Boolean)">(self, ManagedBool(value));
}
void Camera::set_aspect(Camera* self, float value)
{
    CallInternal<"OrvexEngine.Camera::set_aspect(System.Single)">(self, value);
}
int32_t Camera::get_cullingMask(Camera* self)
{
    // The mask has one bit per layer in a signed 32-bit value: layer 8 alone is 1 << 8 = 256, and
    // -1 has all 32 bits set. Test it with bit operations, not by its sign.
    return CallInternal<"OrvexEngine.Camera::get_cullingMask()", int32_t>(self);
}
void Camera::set_cullingMask(Camera* self, int32_t value)
{
    CallInternal<"OrvexEngine.Camera::set_cullingMask(System.Int32)">(self, value);
}
int32_t Camera::get_eventMask(Camera* self)
{
    return CallInternal<"OrvexEngine.Camera::get_eventMask()", int32_t>(self);
}
Rect Camera::get_rect(Camera* self)
{
    // The rectangle comes back through a reference parameter and not as the result. It is zeroed
    // first, so a call that writes nothing yields an empty rectangle and not stray stack contents.
    Rect value{};
    CallInternal<"OrvexEngine.Camera::INTERNAL_get_rect(OrvexEngine.Rect&)">(self, &value);
    return value;
}
void Camera::set_rect(Camera* self, Rect value)
{
    // value is this function's own copy, so the address passed on does not expose the caller's
    // rectangle.
    CallInternal<"OrvexEngine.Camera::INTERNAL_set_rect(OrvexEngine.Rect&)">(self, &value);
}
Rect Camera::get_pixelRect(Camera* self)
{
    Rect value{};
    CallInternal<"OrvexEngine.Camera::INTERNAL_get_pixelRect(OrvexEngine.Rect&)">(self, &value);
    return value;
}
RenderTexture* Camera::get_targetTexture(Camera* self)
{
    return CallInternal<"OrvexEngine.Camera::get_targetTexture()", RenderTexture*>(self);
}
void Camera::set_targetTexture(Camera* self, RenderTexture* value)
{
    CallInternal<"OrvexEngine.Camera::set_targetTexture(OrvexEngine.RenderTexture)">(self, value);
}
Matrix4x4 Camera::get_projectionMatrix(Camera* self)
{
    // Works like get_rect: the matrix is filled through a pointer to a zeroed local, then returned
    // by value.
    Matrix4x4 value{};
    CallInternal<"OrvexEngine.Camera::INTERNAL_get_projectionMatrix(OrvexEngine.Matrix4x4&)">(self, &value);
    return value;
}
void Camera::set_projectionMatrix(Camera* self, Matrix4x4 value)
{
    CallInternal<"OrvexEngine.Camera::INTERNAL_set_projectionMatrix(OrvexEngine.Matrix4x4&)">(self, &value);
}
CameraClearFlags Camera::get_clearFlags(Camera* self)
{
    // The number is cast without a range check, so a value outside the named flags passes through
    // unchanged.
    return static_cast<CameraClearFlags>(CallInternal<"OrvexEngine.Camera::get_clearFlags()", int32_t>(self));
}
Vector3 Camera::WorldToScreenPoint(Camera* self, Vector3 position)
{
    // The position goes in by address, but the resulting vector is the call's own return value,
    // unlike in the INTERNAL_get_ calls, which write through a pointer.
    return CallInternal<"OrvexEngine.Camera::INTERNAL_CALL_WorldToScreenPoint(OrvexEngine.Camera,OrvexEngine.Vector3&)",
                        Vector3>(self, &position);
}
Ray Camera::ScreenPointToRay(Camera* self, Vector3 position)
{
    return CallInternal<"OrvexEngine.Camera::INTERNAL_CALL_ScreenPointToRay(OrvexEngine.Camera,OrvexEngine.Vector3&)", Ray>(
        self, &position);
}
Camera* Camera::get_main()
{
    return CallInternal<"OrvexEngine.Camera::get_main()", Camera*>();
}
Camera* Camera::get_current()
{
    return CallInternal<"OrvexEngine.Camera::get_current()", Camera*>();
}
int32_t Camera::get_allCamerasCount()
{
    return CallInternal<"OrvexEngine.Camera::get_allCamerasCount()", int32_t>();
}
int32_t Camera::GetAllCameras(mrt::Array* cameras)
{
    // The array belongs to the caller and is passed on as it is; the int32_t result comes straight
    // from the call.
    return CallInternal<"OrvexEngine.Camera::GetAllCameras(OrvexEngine.Camera[])", int32_t>(cameras);
}
void Camera::Render(Camera* self)
{
    CallInternal<"OrvexEngine.Camera::Render()">(self);
}
GameObject* Camera::RaycastTry(Camera* self, Ray ray, float distance, int32_t layerMask)
{
    // The ray is a struct and goes by address of the local copy, while distance and layerMask go
    // by value, as the signature string spells out.
    return CallInternal<"OrvexEngine.Camera::INTERNAL_CALL_RaycastTry(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,System.Int32)",
                        GameObject*>(self, &ray, distance, layerMask);
}
GameObject* Camera::RaycastTry2D(Camera* self, Ray ray, float distance, int32_t layerMask)
{
    return CallInternal<"OrvexEngine.Camera::INTERNAL_CALL_RaycastTry2D(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,System.Int32)",
                        GameObject*>(self, &ray, distance, layerMask);
}
void Camera::FireOnPreCull(Camera* cam)
{
    // The delegate is read from the statics at the time of the call, so a handler change made
    // earlier is seen by the next event.
    FireCameraEvent(GetStatics().onPreCull, cam);
}
void Camera::FireOnPreRender(Camera* cam)
{
    FireCameraEvent(GetStatics().onPreRender, cam);
}
void Camera::FireOnPostRender(Camera* cam)
{
    FireCameraEvent(GetStatics().onPostRender, cam);
}

// ---- Display ----

Display::Statics& Display::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

Display* Display::New(void* nativeDisplay)
{
    // The native pointer is stored as given, null included. Neither the class constructor nor
    // RecreateDisplayList shares a Display between two native displays: both make a new one
    // through here.
    Display* display = static_cast<Display*>(mrt::ObjectNew(&kClassDef));
    display->nativeDisplay = nativeDisplay;
    return display;
}

namespace
{
// The internal calls report width and height together through two references, so both are
// collected here and the getters pick one.
struct Extents
{
    int32_t w = 0, h = 0;  // the outputs start at 0
};
Extents RenderingExtents(Display* self)
{
    // The returned reference is dropped on purpose: the call reaches the class statics, whose
    // first values come from Display_ClassConstructor, before the internal call is made. It also
    // comes ahead of the null check on self.
    Display::GetStatics();
    Extents e;
    CallInternal<"OrvexEngine.Display::GetRenderingExtImpl(System.IntPtr,System.Int32&,System.Int32&)">(
        NotNull(self)->nativeDisplay, &e.w, &e.h);
    return e;
}
Extents SystemExtents(Display* self)
{
    // The same order as in RenderingExtents: statics, null check, internal call. The two functions
    // differ only in which extents they ask for.
    Display::GetStatics();
    Extents e;
    CallInternal<"OrvexEngine.Display::GetSystemExtImpl(System.IntPtr,System.Int32&,System.Int32&)">(
        NotNull(self)->nativeDisplay, &e.w, &e.h);
    return e;
}
// Colour and depth buffers are likewise reported by one call, and their getters each return one of
// the pair.
struct Buffers
{
    RenderBuffer color{}, depth{};  // both start zeroed
};
Buffers RenderingBuffers(Display* self)
{
    Display::GetStatics();
    Buffers b;
    CallInternal<"OrvexEngine.Display::GetRenderingBuffersImpl(System.IntPtr,OrvexEngine.RenderBuffer&,OrvexEngine.RenderBuffer&)">(
        NotNull(self)->nativeDisplay, &b.color, &b.depth);
    return b;
}
}

int32_t Display::get_renderingWidth(Display* self)
{
    // Each getter makes the full call and drops the other half. Code that reads width and then
    // height makes two calls, so the two numbers can come from different moments.
    return RenderingExtents(self).w;
}
int32_t Display::get_renderingHeight(Display* self)
{
    return RenderingExtents(self).h;
}
int32_t Display::get_systemWidth(Display* self)
{
    return SystemExtents(self).w;
}
int32_t Display::get_systemHeight(Display* self)
{
    return SystemExtents(self).h;
}
RenderBuffer Display::get_colorBuffer(Display* self)
{
    // The buffer record is returned by value, so a caller holds a copy that a later call does not
    // update.
    return RenderingBuffers(self).color;
}
RenderBuffer Display::get_depthBuffer(Display* self)
{
    return RenderingBuffers(self).depth;
}
void Display::Activate(Display* self, int32_t width, int32_t height, int32_t refreshRate)
{
    // Done for the class statics alone, as in RenderingExtents, before self is checked and its
    // native pointer read.
    GetStatics();
    CallInternal<"OrvexEngine.Display::ActivateDisplayImpl(System.IntPtr,System.Int32,System.Int32,System.Int32)">(
        NotNull(self)->nativeDisplay, width, height, refreshRate);
}
void Display::SetParams(Display* self, int32_t width, int32_t height, int32_t x, int32_t y)
{
    GetStatics();
    // The argument order is size first and then position: width, height, x, y.
    CallInternal<"OrvexEngine.Display::SetParamsImpl(System.IntPtr,System.Int32,System.Int32,System.Int32,System.Int32)">(
        NotNull(self)->nativeDisplay, width, height, x, y);
}
void Display::SetRenderingResolution(Display* self, int32_t w, int32_t h)
{
    GetStatics();
    CallInternal<"OrvexEngine.Display::SetRenderingResolutionImpl(System.IntPtr,System.Int32,System.Int32)">(
        NotNull(self)->nativeDisplay, w, h);
}
Vector3 Display::RelativeMouseAt(Vector3 inputMouseCoordinates)
{
    GetStatics();
    // Zero is what the caller sees in x and y if the internal call leaves these two untouched.
    int32_t rx = 0, ry = 0;
    // The managed conversion truncates toward zero.
    const int32_t x = static_cast<int32_t>(inputMouseCoordinates.x);
    // For example, 10.9 becomes 10 and -3.7 becomes -3, so the fraction of a coordinate never
    // reaches the internal call.
    const int32_t y = static_cast<int32_t>(inputMouseCoordinates.y);
    const int32_t r =
        CallInternal<"OrvexEngine.Display::RelativeMouseAtImpl(System.Int32,System.Int32,System.Int32&,System.Int32&)",
                     int32_t>(x, y, &rx, &ry);
    // The vector carries three separate results: x and y hold the coordinates written through the
    // references, and z holds the call's own return value. Integers up to 16777216 in size convert
    // to float exactly.
    return Vector3{static_cast<float>(rx), static_cast<float>(ry), static_cast<float>(r)};
}
Display* Display::get_main()
{
    // Returns the stored reference. RecreateDisplayList replaces the object, so a Display kept
    // from before is no longer the main one afterwards.
    return GetStatics()._mainDisplay;
}
mrt::Array* Display::get_displays()
{
    return GetStatics().displays;
}
void Display::add_onDisplaysUpdated(DisplaysUpdatedDelegate* value)
{
    // The combined delegate is a new object and has to be stored back for the added handler to be
    // called.
    Statics& statics = GetStatics();
    statics.onDisplaysUpdated =
        static_cast<DisplaysUpdatedDelegate*>(CombineAs(statics.onDisplaysUpdated, value, &DisplaysUpdatedDelegate::kClassDef));
}
void Display::remove_onDisplaysUpdated(DisplaysUpdatedDelegate* value)
{
    // Uses the same read, change and store steps as the add function; a slot left null is skipped
    // by FireDisplaysUpdated.
    Statics& statics = GetStatics();
    statics.onDisplaysUpdated =
        static_cast<DisplaysUpdatedDelegate*>(RemoveAs(statics.onDisplaysUpdated, value, &DisplaysUpdatedDelegate::kClassDef));
}

void Display::RecreateDisplayList(mrt::Array* nativeDisplay)
{
    // Replaces the whole list from an array of native pointers. Null and empty input are both
    // dealt with before the statics are written, so a rejected call leaves the old displays in
    // place.
    Statics& statics = GetStatics();
    NotNull(nativeDisplay);
    // Checked first, so that displays and main never disagree.
    const uint32_t count = mrt::ArrayLength(nativeDisplay);
    if (count == 0)
        ThrowIndexOutOfRange("Index was outside the bounds of the array.");
    // The new array is filled in a local first. If an allocation raises partway through, the
    // statics still hold the complete old list.
    mrt::Array* displays = mrt::ArrayNew(&kClassDef, count);
    void* const* pointers = reinterpret_cast<void* const*>(mrt::ArrayData(nativeDisplay));
    // Each pointer gets a fresh Display at the same index: two pointers give two objects, with the
    // first pointer's display at index 0. Displays from the old list are not reused.
    for (uint32_t i = 0; i < count; ++i)
        reinterpret_cast<Display**>(mrt::ArrayData(displays))[i] = New(pointers[i]);
    statics.displays = displays;
    // Reading element 0 is valid because a count of 0 was turned away above. Both statics are set
    // here without firing the event, which is a separate call.
    statics._mainDisplay = reinterpret_cast<Display**>(mrt::ArrayData(displays))[0];
}

void Display::FireDisplaysUpdated()
{
    Statics& statics = GetStatics();
    // No handlers means nothing to do. The handlers get no arguments, so they have to ask
    // get_displays for the current list.
    if (statics.onDisplaysUpdated != nullptr)
        mrt::DelegateInvoke(statics.onDisplaysUpdated, nullptr);
}
}
