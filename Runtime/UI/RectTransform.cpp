/*
 * Works out a rectangle and a local position from anchors, anchored position, size delta and
 * pivot, given the parent's rectangle. A setter stores its value, lays out this node and then the
 * child rectangles for as long as rectangles change, and sends dimension messages. A move made
 * from outside goes the other way and becomes an anchored position. m_Rect is a cache relative to
 * the pivot, with all zeros meaning not worked out yet; GetRect fills it on demand. Since each
 * rectangle is built from its parent's, parents must be updated first.
 */
#include "Runtime/UI/RectTransform.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/UI/UIHierarchy.h"

namespace UI
{
namespace
{
void RectTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<RectTransform*>(static_cast<Object*>(receiver))->OnTransformChanged(data.GetData<int>());
}

void RectTransformPostInitialize()
{
    RegisterMessageHandler(RectTransform::kClassID, kMessageOnTransformChanged, &RectTransformChanged,
                           MessageIdentifier::kParameterInt);
}

// |b - a| < max(1e-6 x max(|a|, |b|), 8e-5) in both components.
bool ApproximatelyEqual(const Vector2f& a, const Vector2f& b)
{
    auto close = [](float x, float y) {
        // The relative part takes over above 80: at 1000, a change under 0.001 counts as none.
        return std::fabs(y - x) < std::max(0.000001f * std::max(std::fabs(x), std::fabs(y)), 0.00008f);
    };
    return close(a.x, b.x) && close(a.y, b.y);
}

bool IsZero(const Rectf& r)
{
    // A rectangle of zero size also looks unset, because its x and y are minus the size times the
    // pivot; GetRect then works it out again on each call.
    return r.x == 0.0f && r.y == 0.0f && r.width == 0.0f && r.height == 0.0f;
}

// Main thread: set at class start-up.
SpriteSizingQuery g_SpriteSizing = nullptr;
}

void SetRectTransformSpriteSizing(SpriteSizingQuery query)
{
    g_SpriteSizing = query;
}

IMPLEMENT_REGISTER_CLASS(RectTransform, &RectTransformPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(RectTransform)

RectTransform::RectTransform(MemLabelId label, ObjectCreationMode mode)
    : Transform(label, mode), m_Rect(0.0f, 0.0f, 0.0f, 0.0f), m_AnchorMin(0.5f, 0.5f), m_AnchorMax(0.5f, 0.5f),
      m_AnchoredPosition(0.0f, 0.0f), m_SizeDelta(100.0f, 100.0f), m_Pivot(0.5f, 0.5f),
      m_ReparentRect(0.0f, 0.0f, 0.0f, 0.0f), m_ReparentWorldPosition(0.0f, 0.0f, 0.0f)
{
    // A rectangle always hears of its transform's changes.
    SetTransformChangedListenerInternal(kTransformChangedListener);
}

template<class TransferFunction>
void RectTransform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AnchorMin, "m_AnchorMin", kFlowStyleMask);
    transfer.Transfer(m_AnchorMax, "m_AnchorMax", kFlowStyleMask);
    // Older files name it "m_Position" (the converting reader's renamed fields).
    transfer.Transfer(m_AnchoredPosition, "m_AnchoredPosition", kFlowStyleMask);
    transfer.Transfer(m_SizeDelta, "m_SizeDelta", kFlowStyleMask);
    transfer.Transfer(m_Pivot, "m_Pivot", kFlowStyleMask);
}

bool RectTransform::IsRectTransform(const Transform* transform)
{
    return transform != nullptr && ::IsDerivedFrom(transform->GetClassID(), kClassID);
}

Rectf RectTransform::GetParentRect()
{
    Transform* parent = GetParent();
    // Under a plain transform both anchors fall on (0, 0), so the size is just the size delta.
    return IsRectTransform(parent) ? static_cast<RectTransform*>(parent)->GetRect() : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
}

Rectf RectTransform::CalculateRectInParentSpace() const
{
    // The cast is needed because the parent may fill its cache. Example with parent (-100, -50,
    // 200, 100): anchors (0, 0) and (1, 1), size delta (-20, -20), pivot (0.5, 0.5) and anchored
    // position (0, 0) give x = -100 + 10 = -90 and width = 200 - 20 = 180, in all (-90, -40, 180,
    // 80).
    const Rectf p = const_cast<RectTransform*>(this)->GetParentRect();
    const float ax = p.x + p.width * m_AnchorMin.x, ay = p.y + p.height * m_AnchorMin.y;
    const float bx = p.x + p.width * m_AnchorMax.x, by = p.y + p.height * m_AnchorMax.y;
    return Rectf(ax + m_AnchoredPosition.x - m_SizeDelta.x * m_Pivot.x,
                 ay + m_AnchoredPosition.y - m_SizeDelta.y * m_Pivot.y, bx - ax + m_SizeDelta.x,
                 by - ay + m_SizeDelta.y);
}

Vector3f RectTransform::CalculatePivotPositionInParentSpace() const
{
    const Rectf r = CalculateRectInParentSpace();
    return Vector3f(r.x + r.width * m_Pivot.x, r.y + r.height * m_Pivot.y, GetLocalPosition().z);
}

Rectf RectTransform::GetRect()
{
    if (!IsZero(m_Rect))
        return m_Rect;
    // The ancestors whose rectangles are not worked out yet, from the top
    // down, without recursion over a chain a file controls.
    std::vector<RectTransform*> chain{this};
    for (Transform* parent = GetParent(); IsRectTransform(parent); parent = parent->GetParent())
    {
        RectTransform* rect = static_cast<RectTransform*>(parent);
        if (!IsZero(rect->m_Rect))
            break;
        chain.push_back(rect);
    }
    // Top down, because each update reads its parent's rectangle. No dimension messages are sent
    // on this path.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        (*it)->UpdateRectAndPosition();
    return m_Rect;
}

int RectTransform::UpdateRectAndPosition()
{
    const Rectf r = CalculateRectInParentSpace();
    const Vector3f t(r.x + r.width * m_Pivot.x, r.y + r.height * m_Pivot.y, GetLocalPosition().z);
    int result = 0;
    const Vector3f& local = GetLocalPosition();
    if (local.x != t.x || local.y != t.y || local.z != t.z)
    {
        SetLocalPositionDeferred(t);
        AddPendingChanges(kPositionChanged);
        SetDirtyRecursive(kRectTransformChanged);
        result |= kPositionUpdated;
    }
    // Relative to the pivot, so a pure move leaves it alone: when r.x goes from -90 to -80, t.x
    // goes from 0 to 10 and rect.x stays -90. Hence the separate flags for position and rectangle.
    const Rectf rect(r.x - t.x, r.y - t.y, r.width, r.height);
    if (rect.x != m_Rect.x || rect.y != m_Rect.y || rect.width != m_Rect.width || rect.height != m_Rect.height)
    {
        m_Rect = rect;
        result |= kRectUpdated;
    }
    return result;
}

void RectTransform::SendDimensionsChanged()
{
    if (GameObject* gameObject = GetGameObjectPtr())
    {
        MessageData data;
        gameObject->SendMessageToComponents(kMessageOnRectTransformDimensionsChange, data);
    }
}

void RectTransform::UpdateRectTransform()
{
    // A move alone ends here: children are placed relative to the parent's pivot, so their own
    // values still hold.
    if ((UpdateRectAndPosition() & kRectUpdated) == 0)
        return;
    // Depth first over the changed child rectangles, each told after its
    // own children; an unchanged child ends its branch. An explicit stack:
    // the hierarchy comes from files.
    struct Frame
    {
        RectTransform* node;
        int nextChild;
    };
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty())
    {
        Frame& top = stack.back();
        if (top.nextChild < top.node->GetChildrenCount())
        {
            Transform* child = top.node->GetChildPtr(top.nextChild++);
            // Rectangles below a plain transform take a zero parent rectangle, so they do not
            // depend on this one and are not visited.
            if (IsRectTransform(child))
            {
                RectTransform* rect = static_cast<RectTransform*>(child);
                if (rect->UpdateRectAndPosition() & kRectUpdated)
                    stack.push_back(Frame{rect, 0});
            }
            continue;
        }
        // Copied out first: pop_back ends the life of the frame that top refers to.
        RectTransform* done = top.node;
        stack.pop_back();
        done->SendDimensionsChanged();
    }
}

// A change within the tolerance is dropped and the old value kept. Otherwise the other layout
// values stay and the rectangle changes: under a parent from -100 to 100, with the constructor's
// values, a minimum x of 0 turns x = -50, width 100 into x = -150, width 200.
void RectTransform::SetAnchorMin(const Vector2f& value)
{
    if (ApproximatelyEqual(m_AnchorMin, value))
        return;
    m_AnchorMin = value;
    UpdateRectTransform();
}

void RectTransform::SetAnchorMax(const Vector2f& value)
{
    if (ApproximatelyEqual(m_AnchorMax, value))
        return;
    m_AnchorMax = value;
    UpdateRectTransform();
}

void RectTransform::SetAnchoredPosition(const Vector2f& value)
{
    if (ApproximatelyEqual(m_AnchoredPosition, value))
        return;
    m_AnchoredPosition = value;
    UpdateRectTransform();
}

void RectTransform::SetSizeDelta(const Vector2f& value)
{
    if (ApproximatelyEqual(m_SizeDelta, value))
        return;
    m_SizeDelta = value;
    UpdateRectTransform();
}

// With coinciding anchors the pivot point stays put and the rectangle shifts about it: at size
// 100, going from pivot 0.5 to 0 keeps the position and changes m_Rect.x from -50 to 0.
void RectTransform::SetPivot(const Vector2f& value)
{
    if (ApproximatelyEqual(m_Pivot, value))
        return;
    m_Pivot = value;
    UpdateRectTransform();
}

void RectTransform::OnTransformChanged(int mask)
{
    // Under a new parent the layout values win: the local position is worked out from them again,
    // even if the position bit is also set.
    if (mask & kParentChanged)
    {
        UpdateRectTransform();
        return;
    }
    // A position changed from outside (not by the rectangle itself): the
    // anchored position takes it.
    if ((mask & (kPositionChanged | kPassedOnChange | kParentChangedForListeners)) != kPositionChanged)
        return;
    const Vector3f t = CalculatePivotPositionInParentSpace();
    const Vector3f& local = GetLocalPosition();
    // The distance from the computed pivot is added: local x 25 against a computed 0 turns an
    // anchored 0 into 25. The update that follows then computes 25 as well, so the outside
    // position is kept.
    SetAnchoredPosition(Vector2f(local.x + m_AnchoredPosition.x - t.x, local.y + m_AnchoredPosition.y - t.y));
}

// Both values depend on the parent, so this must run before the parent changes.
void RectTransform::CaptureBeforeReparent(Rectf& rect, Vector3f& worldPosition)
{
    rect = GetRect();
    worldPosition = GetPosition();
}

void RectTransform::RestoreAfterReparent(const Vector3f& worldPosition, const Rectf& oldRect)
{
    // Width is the anchor span plus the size delta, so the difference can be added straight: 100
    // before and 140 under the new parent takes 40 off the delta. The first update supplies the
    // new size, the second the position compared below.
    UpdateRectAndPosition();
    m_SizeDelta.x += oldRect.width - m_Rect.width;
    m_SizeDelta.y += oldRect.height - m_Rect.height;
    UpdateRectAndPosition();
    const Vector3f d = worldPosition - GetPosition();
    Transform* parent = GetParent();
    const Matrix4x4f m = (parent != nullptr ? parent : this)->GetWorldToLocalMatrix();
    // d is a direction, so the matrix's translation column is left out.
    m_AnchoredPosition.x += m.Get(0, 0) * d.x + m.Get(0, 1) * d.y + m.Get(0, 2) * d.z;
    m_AnchoredPosition.y += m.Get(1, 0) * d.x + m.Get(1, 1) * d.y + m.Get(1, 2) * d.z;
    UpdateRectTransform();
}

// There is one slot per object: a second record overwrites the first, and
// RestoreValuesAfterReparent uses the latest.
void RectTransform::RecordValuesBeforeReparent(Vector3f& worldPosition)
{
    CaptureBeforeReparent(m_ReparentRect, m_ReparentWorldPosition);
    worldPosition = m_ReparentWorldPosition;
}

void RectTransform::RestoreValuesAfterReparent()
{
    RestoreAfterReparent(m_ReparentWorldPosition, m_ReparentRect);
}

void RectTransform::SupportedMessagesDidChange(int)
{
    SetTransformChangedListenerInternal(kTransformChangedListener);
}

void RectTransform::Reset()
{
    Super::Reset();
    // The same values as in the constructor; change both together.
    m_AnchorMin = Vector2f(0.5f, 0.5f);
    m_AnchorMax = Vector2f(0.5f, 0.5f);
    m_AnchoredPosition = Vector2f(0.0f, 0.0f);
    m_SizeDelta = Vector2f(100.0f, 100.0f);
    m_Pivot = Vector2f(0.5f, 0.5f);
}

void RectTransform::ResetFromContext()
{
    GameObject* gameObject = GetGameObjectPtr();
    SpriteSizing sizing;
    if (gameObject == nullptr || g_SpriteSizing == nullptr || !g_SpriteSizing(*gameObject, sizing))
        return;
    if (!sizing.hasSprite)
    {
        SetSizeDelta(Vector2f(1.0f, 1.0f));
        return;
    }
    // Bounds minimum (-1, -0.5) with size (4, 2) gives pivot (0.25, 0.25). A zero width or height
    // leaves the pivot as it was, which avoids a division by zero.
    SetSizeDelta(sizing.size);
    // The pivot where the sprite's origin lies in its bounds.
    if (sizing.size.x != 0.0f && sizing.size.y != 0.0f)
        SetPivot(Vector2f(-sizing.boundsMin.x / sizing.size.x, -sizing.boundsMin.y / sizing.size.y));
}

void RectTransform::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Runs before the managed call, so that scripts find the rectangle up to date.
    UpdateRectTransform();
    SendReapplyDrivenProperties();
}

void RectTransform::Deactivate(int kind)
{
    if (kind == 1)
    {
        MessageData data;
        BroadcastInSubtree(*this, kMessageOnRectTransformRemoved, data);
    }
    SendReapplyDrivenProperties();
}

void RectTransform::SendReapplyDrivenProperties()
{
    MonoManager* manager = GetMonoManager();
    if (manager == nullptr)
        return;
    ScriptingMethodPtr method =
        manager->FindMethodLogged("OrvexEngine.dll", "OrvexEngine", "RectTransform", "SendReapplyDrivenProperties");
    ScriptingObjectPtr wrapper = GetScriptingWrapper(this);
    if (method == nullptr)
        return;
    ScriptingInvocation invocation(method);
    // The managed method receives this rectangle's wrapper as its argument.
    invocation.AddObject(wrapper);
    invocation.Invoke();
}
}
