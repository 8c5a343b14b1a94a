// User-interface rectangles and canvas groups from untrusted bytes: the first
// byte picks the class (rectangle transform or canvas group) and the reader
// (native, swapped, or converting along the class's own tree); the rest is
// its data. The object is checked, loaded and written again; a rectangle's
// values then place a child rectangle under a live parent (its rectangle and
// pivot worked out, its children updated and told, a move that keeps the
// world position, an outside move, removal), a group fades and tells a small
// subtree and gives its alpha walk.
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/RectTransform.h"
#include "fuzz/FrameFuzzing.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const bool g_Registered = (UI::RegisterUIModuleClasses(), true);

UI::RectTransform& NewRect(const char* name, Transform* parent)
{
    GameObject* gameObject = CreateGameObjectWithComponents(name, "RectTransform", nullptr);
    auto& rect = static_cast<UI::RectTransform&>(gameObject->GetComponentTransform());
    if (parent != nullptr)
        rect.SetParent(parent, Transform::kNoOptions);
    return rect;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(UI::CanvasGroup::kClassID);
    static const int kClasses[] = {UI::RectTransform::kClassID, UI::CanvasGroup::kClassID, UI::RectTransform::kClassID,
                                   UI::CanvasGroup::kClassID};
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
    return 0;
}
