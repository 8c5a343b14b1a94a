#pragma once
#include <cstdint>
#include <set>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;

// A screen element placed by its transform in viewport units: x and y of the
// world position are its centre as a fraction of the camera's pixel size, x
// and y of the lossy scale its size, the z of the local position its depth
// order. Enabled and active, it is queued into the element registry; a
// camera with a GUI layer draws it.
class GUIElement : public Behaviour
{
    REGISTER_DERIVED_ABSTRACT_CLASS(GUIElement, Behaviour, 133)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUIElement(MemLabelId label, ObjectCreationMode mode);

    virtual void RenderGUIElement(const Rectf& cameraRect) = 0;
    // In pixels of the camera's rectangle, y upwards from its bottom.
    virtual Rectf GetScreenRect(const Rectf& cameraRect) = 0;

    void AddToManager() override;
    void RemoveFromManager() override;
};

// The registered elements, by ascending instance ID, and the registrations
// and removals queued since the last layer render, in call order. Main
// thread.
class GUIElementRegistry
{
public:
    struct Pending
    {
        int32_t instanceID;
        bool add;
    };
    typedef std::set<int32_t> ElementSet;

    void Queue(int32_t instanceID, bool add) { m_Pending.push_back(Pending{instanceID, add}); }
    // The queue in order (the last queued state wins), then emptied.
    void ApplyPending();
    const ElementSet& GetElements() const { return m_Elements; }
    size_t GetPendingCount() const { return m_Pending.size(); }

private:
    ElementSet m_Elements;
    dynamic_array<Pending> m_Pending{kMemRenderer};
};

// Made by the GUI layer class's start-up (or on first use) and destroyed by
// its clean-up.
GUIElementRegistry& GetGUIElementRegistry();

// Marks a camera that draws the GUI elements after its scene; answers hit
// tests from scripts.
class GUILayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(GUILayer, Behaviour, 92)
    DECLARE_OBJECT_SERIALIZE()
public:
    GUILayer(MemLabelId label, ObjectCreationMode mode);

    void AddToManager() override {}
    void RemoveFromManager() override {}

    // Every registered element the camera's culling mask sees, back to front
    // by z, sRGB writes off.
    void RenderGUILayer();
    // The element under the screen position with the greatest z (equal z:
    // the lower instance ID), on any layer the camera sees but 2; null
    // outside the camera's viewport. The registrations of the last render.
    GUIElement* HitTest(const Vector3f& screenPosition);

private:
    Camera* GetLayerCamera() const;
};
