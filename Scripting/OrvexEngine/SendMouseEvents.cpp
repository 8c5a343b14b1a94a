/*
 * Works in two passes. The first empties the three slots of m_CurrentHit and fills them by walking
 * the cameras in the order Camera::GetAllCameras gives, so a later camera's hit replaces an
 * earlier one's. The second hands each slot to SendEvents, which weighs it against m_MouseDownHit
 * and m_LastHit and sends the messages. The arrays share one index, the channel, and live in the
 * class's managed statics, so that presses and hovers carry over from one call to the next. The
 * tables at the end describe both types to the managed runtime.
 */
#include "Scripting/OrvexEngine/SendMouseEvents.h"

#include <cmath>
#include <limits>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/MathTypes.h"

namespace OrvexEngine
{
using HitInfo = SendMouseEvents::HitInfo;

void HitInfo::SendMessage(mrt::String* name) const
{
    GameObject::SendMessage(NotNull(target), name, nullptr, SendMessageOptions::DontRequireReceiver);
}

// Two empty hits compare equal, so a pointer that stays over nothing takes the "unchanged" branch
// of SendEvents. The same target seen through another camera is a different hit and gives an exit
// and an enter.
bool HitInfo::Compare(HitInfo lhs, HitInfo rhs)
{
    return Object::op_Equality(lhs.target, rhs.target) && Object::op_Equality(lhs.camera, rhs.camera);
}

// Uses the engine's conversion and not a null test: a stored hit whose target or camera was
// destroyed since the last frame counts as no hit, and gets no message.
bool HitInfo::op_Implicit(HitInfo exists)
{
    return Object::op_Implicit(exists.target) && Object::op_Implicit(exists.camera);
}

namespace
{
constexpr char kGUILayerName[] = "GUILayer";
constexpr char kMouseGameObjectName[] = "GameObject";

// The elements are HitInfo values lying in line, not references. Nothing is range-checked here;
// callers index with 0 to 2.
HitInfo* Hits(mrt::Array* array)
{
    return reinterpret_cast<HitInfo*>(mrt::ArrayData(array));
}

void Send(const HitInfo& hit, const char* message)
{
    hit.SendMessage(mrt::StringNew(message));
}

void SendMouseEvents_ClassConstructor()
{
    auto* statics = static_cast<SendMouseEvents::Statics*>(mrt::ClassGetStatics(&SendMouseEvents::kClassDef));
    // New arrays are zeroed: three default hits each.
    statics->m_LastHit = mrt::ArrayNew(&HitInfo::kClassDef, 3);
    statics->m_MouseDownHit = mrt::ArrayNew(&HitInfo::kClassDef, 3);
    statics->m_CurrentHit = mrt::ArrayNew(&HitInfo::kClassDef, 3);
    // Left null because the camera count is not known yet; the first DoSendMouseEvents makes the
    // array.
    statics->m_Cameras = nullptr;
}
}

SendMouseEvents::Statics& SendMouseEvents::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

// With mouseUsed set the camera walk is skipped and all three slots stay empty. A hovered object
// then gets OnMouseExit, while one pressed earlier still gets OnMouseDrag as long as the button is
// held.
void SendMouseEvents::DoSendMouseEvents(int32_t mouseUsed, int32_t skipRTCameras)
{
    Statics& statics = GetStatics();
    const Vector3 mousePosition = Input::get_mousePosition();
    const int32_t count = Camera::get_allCamerasCount();
    // The length must match exactly, as the loop below runs over the whole array. Going from 3
    // cameras to 4 makes a new array of 4.
    if (statics.m_Cameras == nullptr || static_cast<int64_t>(mrt::ArrayLength(statics.m_Cameras)) != count)
        statics.m_Cameras = mrt::ArrayNew(&Camera::kClassDef, count);
    // Refilled on every call, since the cameras can change while their count stays the same.
    Camera::GetAllCameras(statics.m_Cameras);

    HitInfo* current = Hits(statics.m_CurrentHit);
    // Needed because the loop writes a slot only under conditions; otherwise last frame's hit
    // would stay when no camera reports one.
    for (int i = 0; i < 3; ++i)
        current[i] = HitInfo{};

    if (mouseUsed == 0)
    {
        // The hit array is found again after each call into the engine, as
        // the managed code reads its static each time.
        const uint32_t cameraCount = mrt::ArrayLength(statics.m_Cameras);
        for (uint32_t index = 0; index < cameraCount; ++index)
        {
            Camera* camera = reinterpret_cast<Camera**>(mrt::ArrayData(statics.m_Cameras))[index];
            if (!Object::op_Implicit(camera))
                continue;
            if (skipRTCameras != 0 && Object::op_Implicit(reinterpret_cast<Object*>(Camera::get_targetTexture(camera))))
                continue;
            // A camera whose rectangle misses the pointer touches no slot, even if it clears to a
            // colour. With two cameras side by side, 0 to 400 and 400 to 800, a pointer at x = 500
            // is decided by the second alone.
            if (!Camera::get_pixelRect(camera).Contains(Vector2{mousePosition.x, mousePosition.y}))
                continue;

            auto* layer = static_cast<GUILayer*>(
                Component::GetComponentOfClass(camera, EngineClassShell<kGUILayerName>()));
            // A camera with a GUILayer but no element under the pointer empties the GUI slot
            // whatever its clear flags are; a camera without the layer leaves the slot alone.
            if (Object::op_Implicit(layer))
            {
                Object* element = GUILayer::HitTest(layer, mousePosition);
                current = Hits(statics.m_CurrentHit);
                if (Object::op_Implicit(element))
                    current[m_HitIndexGUI] =
                        HitInfo{Component::get_gameObject(static_cast<Component*>(element)), camera};
                else
                    current[m_HitIndexGUI] = HitInfo{};
            }

            // Tested after the GUI part, so an event mask of 0 turns off the collider channels of
            // this camera but not its GUI elements.
            if (Camera::get_eventMask(camera) == 0)
                continue;
            const Ray ray = Camera::ScreenPointToRay(camera, mousePosition);
            const float dz = ray.m_Direction.z;
            // The ray is made long enough to span the depth between the clip planes: near 1, far
            // 1000 and a z of 0.5 give 999 / 0.5 = 1998. A z near zero would divide by nothing, so
            // the ray is then endless.
            const float distance =
                Mathf::Approximately(0.0f, dz)
                    ? std::numeric_limits<float>::infinity()
                    : std::fabs((Camera::get_farClipPlane(camera) - Camera::get_nearClipPlane(camera)) / dz);
            // A layer must be both drawn by the camera and enabled for its events: 0111 and 0101
            // leave 0101.
            const int32_t mask = Camera::get_cullingMask(camera) & Camera::get_eventMask(camera);
            // A camera that clears to a sky box or a colour hides what the
            // cameras before it found; a depth-only one lets it through.
            const CameraClearFlags clear = Camera::get_clearFlags(camera);
            const bool hides = clear == CameraClearFlags::Skybox || clear == CameraClearFlags::SolidColor;

            GameObject* hit3D = Camera::RaycastTry(camera, ray, distance, mask);
            current = Hits(statics.m_CurrentHit);
            // Say an earlier camera hit a box and this one hits nothing: with Skybox the slot is
            // emptied, with a depth-only clear the box stays.
            if (hit3D != nullptr)
                current[m_HitIndexPhysics3D] = HitInfo{hit3D, camera};
            else if (hides)
                current[m_HitIndexPhysics3D] = HitInfo{};

            GameObject* hit2D = Camera::RaycastTry2D(camera, ray, distance, mask);
            current = Hits(statics.m_CurrentHit);
            if (hit2D != nullptr)
                current[m_HitIndexPhysics2D] = HitInfo{hit2D, camera};
            else if (hides)
                current[m_HitIndexPhysics2D] = HitInfo{};
        }
    }

    for (int32_t i = 0; i < 3; ++i)
        SendEvents(i, Hits(statics.m_CurrentHit)[i]);
}

// The button part runs before the hover part, so a press that arrives on a new object sends
// OnMouseDown before OnMouseEnter. Press on A, move to B, release: A gets OnMouseDown, then
// OnMouseDrag and OnMouseExit, and at the release OnMouseUp without OnMouseUpAsButton.
void SendMouseEvents::SendEvents(int32_t i, HitInfo hit)
{
    Statics& statics = GetStatics();
    // The button also counts as held in the frame it goes down, so down is tested first; otherwise
    // that frame would be taken for a drag.
    const bool down = Input::GetMouseButtonDown(0);
    const bool held = Input::GetMouseButton(0);
    // Entries are read again after every message, as the managed code reads
    // its statics each time (a handler may reach them).
    if (down)
    {
        if (HitInfo::op_Implicit(hit))
        {
            Hits(statics.m_MouseDownHit)[i] = hit;
            Send(hit, "OnMouseDown");
        }
    }
    else if (!held)
    {
        // Reached in every frame with the button up, not just at the release. Emptying the slot
        // below is what limits a press to one OnMouseUp.
        const HitInfo pressed = Hits(statics.m_MouseDownHit)[i];
        if (HitInfo::op_Implicit(pressed))
        {
            if (HitInfo::Compare(hit, pressed))
                Send(pressed, "OnMouseUpAsButton");
            Send(pressed, "OnMouseUp");
            Hits(statics.m_MouseDownHit)[i] = HitInfo{};
        }
    }
    else
    {
        // The drag goes to the object pressed, wherever the pointer is now, and in each held frame
        // even if the pointer did not move.
        const HitInfo pressed = Hits(statics.m_MouseDownHit)[i];
        if (HitInfo::op_Implicit(pressed))
            Send(pressed, "OnMouseDrag");
    }

    const HitInfo last = Hits(statics.m_LastHit)[i];
    if (HitInfo::Compare(hit, last))
    {
        if (HitInfo::op_Implicit(hit))
            Send(hit, "OnMouseOver");
    }
    else
    {
        if (HitInfo::op_Implicit(last))
            Send(last, "OnMouseExit");
        if (HitInfo::op_Implicit(hit))
        {
            Send(hit, "OnMouseEnter");
            Send(hit, "OnMouseOver");
        }
    }
    // Stored last, since the comparison above needs the old value, and stored even when empty, so
    // that a return to the same object counts as a new enter.
    Hits(statics.m_LastHit)[i] = hit;
}

namespace
{
const mrt::FieldDef kHitInfoFields[] = {
    ORVEX_VALUE_FIELD_OF(HitInfo, target, EngineClassShell<kMouseGameObjectName>(), mrt::kFieldAttrPublic),
    ORVEX_VALUE_FIELD_OF(HitInfo, camera, &Camera::kClassDef, mrt::kFieldAttrPublic),
};
const mrt::MethodDef kHitInfoMethods[] = {
    mrt::StaticMethod<&HitInfo::Compare>("Compare"),
    mrt::StaticMethod<&HitInfo::op_Implicit>("op_Implicit"),
};
const mrt::FieldDef kSendMouseEventsFields[] = {
    MRT_STATIC_FIELD(SendMouseEvents::Statics, m_LastHit),
    MRT_STATIC_FIELD(SendMouseEvents::Statics, m_MouseDownHit),
    MRT_STATIC_FIELD(SendMouseEvents::Statics, m_CurrentHit),
    MRT_STATIC_FIELD(SendMouseEvents::Statics, m_Cameras),
};
// The strings are what a lookup by name finds, so renaming one here breaks its caller without a
// compile error.
const mrt::MethodDef kSendMouseEventsMethods[] = {
    mrt::StaticMethod<&SendMouseEvents::DoSendMouseEvents>("DoSendMouseEvents", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&SendMouseEvents::SendEvents>("SendEvents", mrt::kMethodAttrPrivate),
};
}

const mrt::ClassDef SendMouseEvents::kClassDef = {.nameSpace = "OrvexEngine",
                                                  .name = "SendMouseEvents",
                                                  .parent = &mrt::kObjectClass,
                                                  .flags = mrt::kTypeAttrSealed,
                                                  .elementType = mrt::kTypeClass,
                                                  .instanceSize = static_cast<int32_t>(sizeof(mrt::Object)),
                                                  .fields = kSendMouseEventsFields,
                                                  .fieldCount = MRT_COUNT(kSendMouseEventsFields),
                                                  .methods = kSendMouseEventsMethods,
                                                  .methodCount = MRT_COUNT(kSendMouseEventsMethods),
                                                  .staticsSize = sizeof(SendMouseEvents::Statics),
                                                  .classConstructor = &SendMouseEvents_ClassConstructor,
                                                  .image = &kImage};
// The size is that of a boxed HitInfo, header plus value. The value-type element kind is what Hits
// relies on when it reads the array data as plain structs.
const mrt::ClassDef HitInfo::kClassDef = {.nameSpace = "",
                                          .name = "HitInfo",
                                          .parent = &mrt::kValueTypeClass,
                                          .flags = mrt::kTypeAttrSealed,
                                          .elementType = mrt::kTypeValueType,
                                          .instanceSize = static_cast<int32_t>(sizeof(mrt::Object) + sizeof(HitInfo)),
                                          .fields = kHitInfoFields,
                                          .fieldCount = MRT_COUNT(kHitInfoFields),
                                          .methods = kHitInfoMethods,
                                          .methodCount = MRT_COUNT(kHitInfoMethods),
                                          .nestedIn = &SendMouseEvents::kClassDef,
                                          .image = &kImage};
}
