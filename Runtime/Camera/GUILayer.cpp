/*
 * Keeps one shared set of screen elements by instance ID and, for the camera on the same
 * GameObject as a layer, draws them or finds the one under a point. Elements only queue their
 * coming and going; RenderGUILayer applies that queue, and HitTest then reads the set the last
 * render left. Both turn IDs into pointers at each use and skip those that no longer resolve. Both
 * also take depth and layer bits from the same two helpers.
 */
#include "Runtime/Camera/GUILayer.h"

#include <algorithm>
#include <limits>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
GUIElementRegistry* g_ElementRegistry = nullptr;

void CreateGUIElementRegistry()
{
    // Start-up and first use both come through here, so a second call must keep the registry that
    // already holds elements.
    if (g_ElementRegistry == nullptr)
        g_ElementRegistry = ORVEX_NEW(GUIElementRegistry, kMemRenderer)();
}

void DestroyGUIElementRegistry()
{
    ORVEX_DELETE(g_ElementRegistry, kMemRenderer);
    // With the pointer back at null, a later CreateGUIElementRegistry builds a new registry
    // instead of handing out the deleted one.
    g_ElementRegistry = nullptr;
}

GUIElement* ResolveElement(int32_t instanceID)
{
    // The cast also gives null for an object of another type, so callers need a single null test.
    return dynamic_cast<GUIElement*>(FindLoadedObject(instanceID));
}

float DepthOf(const GUIElement& element)
{
    const Transform* transform = element.GetTransformPtr();
    // Depth is the local z, so a parent's position does not change the order. An element without a
    // transform sorts as 0.
    return transform != nullptr ? transform->GetLocalPosition().z : 0.0f;
}

uint32_t LayerBitOf(const GUIElement& element)
{
    const GameObject* go = element.GetGameObjectPtr();
    // The & 31 keeps the shift inside 32 bits: layer 5 gives 0x20. Without a GameObject the
    // element counts as layer 0.
    return go != nullptr ? 1u << (go->GetLayer() & 31u) : 1u;
}
}

IMPLEMENT_REGISTER_CLASS(GUIElement, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(GUIElement)
IMPLEMENT_REGISTER_CLASS(GUILayer, &CreateGUIElementRegistry, nullptr, &DestroyGUIElementRegistry)
IMPLEMENT_OBJECT_SERIALIZE(GUILayer)

GUIElementRegistry& GetGUIElementRegistry()
{
    CreateGUIElementRegistry();
    return *g_ElementRegistry;
}

void GUIElementRegistry::ApplyPending()
{
    // Order matters: add 7 then remove 7 must leave 7 out. Repeated adds or removes do no harm,
    // because the container is a set.
    for (const Pending& entry : m_Pending)
    {
        if (entry.add)
            m_Elements.insert(entry.instanceID);
        else
            m_Elements.erase(entry.instanceID);
    }
    m_Pending.clear();
}

GUIElement::GUIElement(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

template<class TransferFunction>
void GUIElement::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void GUIElement::AddToManager()
{
    // Only the queue grows here. The set itself stays unchanged until the next RenderGUILayer, so
    // loops over it are not disturbed.
    GetGUIElementRegistry().Queue(GetInstanceID(), true);
}

void GUIElement::RemoveFromManager()
{
    GetGUIElementRegistry().Queue(GetInstanceID(), false);
}

GUILayer::GUILayer(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

template<class TransferFunction>
void GUILayer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

Camera* GUILayer::GetLayerCamera() const
{
    const GameObject* go = GetGameObjectPtr();
    // The search is by exact class ID, which is what makes the unchecked static_cast valid.
    return go != nullptr ? static_cast<Camera*>(go->FindComponentWithExactClassID(Camera::kClassID)) : nullptr;
}

void GUILayer::RenderGUILayer()
{
    GUIElementRegistry& registry = GetGUIElementRegistry();
    // Must come before the empty test, or the first elements ever queued would never be applied.
    registry.ApplyPending();
    if (registry.GetElements().empty())
        return;
    Camera* camera = GetLayerCamera();
    GfxDevice* device = GetGfxDevicePtr();
    if (camera == nullptr || device == nullptr)
        return;
    dynamic_array<GUIElement*> elements(kMemTempAlloc);
    elements.reserve(registry.GetElements().size());
    for (int32_t id : registry.GetElements())
        if (GUIElement* element = ResolveElement(id))
            elements.push_back(element);
    // The set is ordered by ID, so a copy is sorted by depth. With z of 5, -1 and 0 the drawing
    // order is -1, 0, 5, and the greatest z ends on top.
    std::sort(elements.begin(), elements.end(),
              [](const GUIElement* a, const GUIElement* b) { return DepthOf(*a) < DepthOf(*b); });

    const uint32_t mask = camera->GetCullingMask();
    const Rectf rect = camera->GetPixelRect(true);
    const bool sRGB = device->GetSRGBWrite();
    device->SetSRGBWrite(false);
    // Taken before the loop, because a destroyed camera could no longer be asked for its ID.
    const InstanceID cameraID = camera->GetInstanceID();
    for (GUIElement* element : elements)
    {
        // An element's draw runs no script, but looks again all the same:
        // the list holds pointers.
        if ((LayerBitOf(*element) & mask) != 0)
            element->RenderGUIElement(rect);
        // Compares the pointer without dereferencing it. The break still reaches the line that
        // restores the sRGB state.
        if (FindLoadedObject(cameraID) != camera)
            break;
    }
    device->SetSRGBWrite(sRGB);
}

GUIElement* GUILayer::HitTest(const Vector3f& screenPosition)
{
    Camera* camera = GetLayerCamera();
    const CameraRegistry* cameras = GetCameraRegistry();
    if (camera == nullptr || cameras == nullptr)
        return nullptr;
    const Vector3f v =
        camera->ScreenToViewport(Vector3f(screenPosition.x, screenPosition.y, camera->GetNearClipPlane()));
    // Written as a negated conjunction so that NaN coordinates are rejected too. The upper edges,
    // at 1, are outside.
    if (!(v.x >= 0.0f && v.x < 1.0f && v.y >= 0.0f && v.y < 1.0f))
        return nullptr;
    const Rectf window = cameras->GetWindowRect();
    const float px = window.width * v.x, py = window.height * v.y;
    // Clears the bit of layer 2: such elements can still be drawn but are never hit.
    const uint32_t mask = camera->GetCullingMask() & ~0x4u;
    const Rectf cameraRect = camera->GetPixelRect(true);
    GUIElement* best = nullptr;
    float bestDepth = -std::numeric_limits<float>::infinity();
    for (int32_t id : GetGUIElementRegistry().GetElements())
    {
        GUIElement* element = ResolveElement(id);
        if (element == nullptr || (LayerBitOf(*element) & mask) == 0)
            continue;
        const Rectf r = element->GetScreenRect(cameraRect);
        // Left and bottom edges belong to the rectangle, right and top do not: x 10 with width 20
        // covers 10 up to but not including 30, so adjoining elements never share a point.
        if (!(r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height))
            continue;
        const float depth = DepthOf(*element);
        // IDs come in ascending order, so the strict comparison leaves the first of several equal
        // depths in place.
        if (best == nullptr || depth > bestDepth)
        {
            best = element;
            bestDepth = depth;
        }
    }
    return best;
}
