#pragma once
// One frame of what a component harness loaded: every camera renders on the
// recording device, the harness's own camera among them (made once, ten
// units back from the origin), so what the component holds reaches culling
// and drawing. The device in place before comes back afterwards.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

// Renders the frame; false when the harness's camera did not clear its view
// (the frame never ran).
inline bool RenderFuzzFrame()
{
    static orvex::test::RecordingGfxDevice* device = new orvex::test::RecordingGfxDevice();
    static GameObject* eye = [] {
        GameObject* made = CreateGameObjectWithComponents("fuzz eye", "Transform", "Camera", nullptr);
        made->GetComponentTransform().SetLocalPosition(Vector3f(0, 0, -10));
        return made;
    }();
    (void)eye;
    GfxDevice* previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    SetGfxDevice(device);
    // What the device keeps is of this frame only: it lives for the process.
    device->ClearLog();
    device->clears.clear();
    device->draws.clear();
    device->grabs.clear();
    device->viewports.clear();
    GetCameraRegistry()->RenderCameras();
    const bool cleared = !device->clears.empty();
    SetGfxDevice(previous);
    return cleared;
}

// A new active game object holding the loaded component as loading binds
// one (owner set, woken, the others told); destroy the game object to
// destroy both. A game object the component's stored owner named and its
// consistency check bound it to (the harness's own camera, by its ID) lets
// it go first: it belongs to the holder alone.
inline GameObject* HoldFuzzComponent(Component& component)
{
    if (GameObject* owner = component.GetGameObjectPtr())
        if (const int index = owner->GetComponentIndex(&component); index >= 0)
            owner->RemoveComponentAtIndex(index);
    GameObject* holder = CreateGameObjectWithComponents("fuzz holder", "Transform", nullptr);
    holder->AddComponentInternal(&component);
    return holder;
}

// A component of the class read from untrusted bytes with the reader, then
// checked as a loaded one is.
inline Component* ReadFuzzComponent(int classID, const uint8_t* data, size_t size, orvex::test::Reader reader)
{
    Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
    if (object == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*object, data, size, reader);
    object->CheckConsistency();
    return static_cast<Component*>(object);
}

// The component moved onto holder, out of whatever game object its stored
// owner named.
inline void AdoptFuzzComponent(GameObject& holder, Component& component)
{
    if (GameObject* owner = component.GetGameObjectPtr())
        if (const int index = owner->GetComponentIndex(&component); index >= 0)
            owner->RemoveComponentAtIndex(index);
    component.SetGameObjectInternal(nullptr);
    holder.AddComponentInternal(&component);
}
