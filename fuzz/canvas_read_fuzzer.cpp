// User-interface rectangles, canvas groups and canvases from untrusted bytes:
// the first byte picks the class (rectangle transform, canvas group, canvas
// or canvas renderer) and the reader (native, swapped, or converting along
// the class's own tree); the rest is its data. The object is checked, loaded
// and written again; a rectangle's values then place a child rectangle under
// a live parent (its rectangle and pivot worked out, its children updated and
// told, a move that keeps the world position, an outside move, removal), a
// group fades and tells a small subtree and gives its alpha walk, and a
// canvas takes a small tree of renderers (a mask among them, a nested canvas)
// through its rectangle update, one rebuild, its bounds, the frame hooks (the
// overlay draw and the emission to cameras).
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/RectTransform.h"
#include "fuzz/FrameFuzzing.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const bool g_Registered = (RegisterMeshClasses(), UI::RegisterUIModuleClasses(), true);

UI::RectTransform& NewRect(const char* name, Transform* parent)
{
    GameObject* gameObject = CreateGameObjectWithComponents(name, "RectTransform", nullptr);
    auto& rect = static_cast<UI::RectTransform&>(gameObject->GetComponentTransform());
    if (parent != nullptr)
        rect.SetParent(parent, Transform::kNoOptions);
    return rect;
}

// A renderer of two quads under the node.
void AddRenderer(Transform& parent, int material, bool mask)
{
    UI::RectTransform& node = NewRect("piece", &parent);
    auto* renderer =
        static_cast<UI::CanvasRenderer*>(AddComponent(node.GetGameObject(), UI::CanvasRenderer::kClassID));
    UI::UIVertex quads[8] = {};
    for (int i = 0; i < 8; ++i)
        quads[i].position = Vector3f(float(i & 2) * 10.0f, float((i + 1) & 2) * 10.0f, 0.0f);
    renderer->SetVertices(quads, 8);
    renderer->SetMaterial(material);
    renderer->SetIsMask(mask);
}

void UseCanvas(UI::Canvas& canvas, UI::RectTransform& parent)
{
    GameObject* holder = HoldFuzzComponent(canvas);
    // The check gives the holder the rectangle transform a canvas needs.
    canvas.CheckConsistency();
    if (canvas.GetGameObjectPtr() == nullptr || canvas.GetGameObject().GetComponentTransform().GetClassID() !=
                                                    UI::RectTransform::kClassID)
    {
        DestroyObjectChecked(holder);
        return;
    }
    Transform& root = holder->GetComponentTransform();
    root.SetParent(&parent, Transform::kNoOptions);
    AddRenderer(root, 1, false);
    AddRenderer(root, 1, true);
    AddRenderer(root.GetChild(1), 2, false);
    UI::RectTransform& inner = NewRect("inner", &root);
    AddComponent(inner.GetGameObject(), UI::Canvas::kClassID);
    AddRenderer(inner, 3, false);
    canvas.OnAfterLoad(0);
    canvas.UpdateCanvasRectTransform(true);
    canvas.UpdateBatches();
    canvas.GetBounds();
    UI::CanvasManager::UpdateCanvasRectTransforms();
    UI::CanvasManager::PlaceCameraCanvases();
    UI::CanvasManager::EmitWorldCanvases();
    UI::CanvasManager::EmitCameraCanvases();
    UI::CanvasManager::RenderOverlays();
    DestroyObjectChecked(holder);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(UI::CanvasGroup::kClassID);
    // Batch meshes and overlay draws reach a device: the recording one, its
    // log of this input only.
    static orvex::test::RecordingGfxDevice* device = new orvex::test::RecordingGfxDevice();
    device->ClearLog();
    device->draws.clear();
    GfxDevice* previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    SetGfxDevice(device);
    static const int kClasses[] = {UI::RectTransform::kClassID, UI::CanvasGroup::kClassID, UI::Canvas::kClassID,
                                   UI::CanvasRenderer::kClassID};
    Object* object = ProduceObjectFromFuzzBytes(kClasses, data, size);
    object->CheckConsistency();
    orvex::test::WriteObjectBytes(*object);

    UI::RectTransform& parent = NewRect("parent", nullptr);
    UI::RectTransform& child = NewRect("child", &parent);
    UI::RectTransform& grandchild = NewRect("grandchild", &child);
    grandchild.SetAnchorMin(Vector2f(0, 0));
    grandchild.SetAnchorMax(Vector2f(1, 1));
    if (object->GetClassID() == UI::RectTransform::kClassID)
    {
        UI::RectTransform& loaded = static_cast<UI::RectTransform&>(*object);
        loaded.GetRect();
        loaded.CalculatePivotPositionInParentSpace();
        // The loaded values drive a child of a live rectangle.
        parent.SetSizeDelta(loaded.GetSizeDelta());
        child.SetAnchorMin(loaded.GetAnchorMin());
        child.SetAnchorMax(loaded.GetAnchorMax());
        child.SetPivot(loaded.GetPivot());
        child.SetAnchoredPosition(loaded.GetAnchoredPosition());
        child.SetSizeDelta(loaded.GetSizeDelta());
        grandchild.GetRect();
        child.SetLocalPosition(Vector3f(loaded.GetAnchoredPosition().x, 1.0f, 2.0f));
        UI::RectTransform& other = NewRect("other", nullptr);
        other.SetSizeDelta(loaded.GetAnchorMax());
        child.SetParent(&other, Transform::kWorldPositionStays);
        child.Deactivate(1);
        DestroyObjectChecked(other.GetGameObjectPtr());
        DestroySingleObject(object);
    }
    else if (object->GetClassID() == UI::Canvas::kClassID)
        UseCanvas(static_cast<UI::Canvas&>(*object), grandchild);
    else if (object->GetClassID() == UI::CanvasRenderer::kClassID)
    {
        // A loaded renderer under a live canvas.
        UI::CanvasRenderer& renderer = static_cast<UI::CanvasRenderer&>(*object);
        AddComponent(parent.GetGameObject(), UI::Canvas::kClassID);
        GameObject* holder = HoldFuzzComponent(renderer);
        holder->GetComponentTransform().SetParent(&child, Transform::kNoOptions);
        renderer.OnAfterLoad(0);
        if (UI::Canvas* canvas = parent.GetGameObject().QueryComponent<UI::Canvas>())
            canvas->UpdateBatches();
        DestroyObjectChecked(holder);
    }
    else
    {
        UI::CanvasGroup& group = static_cast<UI::CanvasGroup&>(*object);
        GameObject* holder = HoldFuzzComponent(group);
        holder->GetComponentTransform().SetParent(&grandchild, Transform::kNoOptions);
        group.OnAfterLoad(0);
        group.NotifyChildren();
        bool stopped = false;
        UI::CalculateGroupAlpha(holder->GetComponentTransform(), nullptr, stopped);
        group.SetEnabled(!group.GetEnabled());
        DestroyObjectChecked(holder);
    }
    DestroyObjectChecked(parent.GetGameObjectPtr());
    SetGfxDevice(previous);
    return 0;
}
