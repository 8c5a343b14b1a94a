/*
 * Broadcasts a change message through a transform subtree when a group loads, enters or leaves its
 * manager, or gets a new parent, and works out the combined alpha at a transform. SetAlpha only
 * stores a value and sends nothing, so a reader sees the new alpha when it next calls
 * CalculateGroupAlpha. That walk goes upward from the reader, while the message goes downward from
 * the group.
 */
#include "Runtime/UI/CanvasGroup.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/UIHierarchy.h"

namespace UI
{
namespace
{
void CanvasGroupParentChanged(void* receiver, int, MessageData&)
{
    // The cast passes through Object so that the compiler can adjust the address; the sender must
    // therefore hand over an Object pointer.
    static_cast<CanvasGroup*>(static_cast<Object*>(receiver))->NotifyChildren();
}

void CanvasGroupPostInitialize()
{
    RegisterMessageHandler(CanvasGroup::kClassID, kMessageOnTransformParentChanged, &CanvasGroupParentChanged, 0);
}

// A NaN alpha counts as 0: it would fade nothing predictably.
float ClampAlpha(float alpha)
{
    // NaN is tested first because its comparisons are all false, so std::clamp could let it
    // through.
    return std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
}
}

IMPLEMENT_REGISTER_CLASS(CanvasGroup, &CanvasGroupPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CanvasGroup)

CanvasGroup::CanvasGroup(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Alpha(1.0f), m_Interactable(true), m_BlocksRaycasts(true), m_IgnoreParentGroups(false)
{
}

template<class TransferFunction>
void CanvasGroup::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Alpha, "m_Alpha", kPlainEditorMask);
    transfer.Transfer(m_Interactable, "m_Interactable", kPlainEditorMask);
    transfer.Transfer(m_BlocksRaycasts, "m_BlocksRaycasts", kPlainEditorMask);
    transfer.Transfer(m_IgnoreParentGroups, "m_IgnoreParentGroups", kPlainEditorMask);
    transfer.Align();
}

void CanvasGroup::SetAlpha(float alpha)
{
    m_Alpha = ClampAlpha(alpha);
}

void CanvasGroup::CheckConsistency()
{
    Super::CheckConsistency();
    // Transfer writes the field directly, past the clamp in SetAlpha, so the range is restored
    // here.
    m_Alpha = ClampAlpha(m_Alpha);
}

void CanvasGroup::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Silent only when bits 0 and 2 are both set: mode 5 or 7 sends nothing, mode 1 or 4 does.
    if ((mode & 0x5) != 0x5)
        NotifyChildren();
}

void CanvasGroup::AddToManager()
{
    NotifyChildren();
}

void CanvasGroup::RemoveFromManager()
{
    NotifyChildren();
}

void CanvasGroup::NotifyChildren()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive() || gameObject->GetTransformComponent() == nullptr)
        return;
    MessageData data;
    BroadcastInSubtree(*gameObject->GetTransformComponent(), kMessageOnCanvasGroupChanged, data);
}

float CalculateGroupAlpha(const Transform& from, const Transform* stop, bool& stopped)
{
    stopped = false;
    float alpha = 1.0f;
    // If stop is not an ancestor, the walk runs to the top.
    for (const Transform* node = &from; node != nullptr && node != stop; node = node->GetParent())
    {
        const GameObject* gameObject = node->GetGameObjectPtr();
        if (gameObject == nullptr)
            continue;
        // Every group of the game object (exact class), enabled ones only;
        // the game object's active state takes no part.
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            const Component& component = gameObject->GetComponentAtIndex(i);
            if (component.GetClassID() != CanvasGroup::kClassID)
                continue;
            const CanvasGroup& group = static_cast<const CanvasGroup&>(component);
            if (!group.GetEnabled())
                continue;
            alpha *= group.GetAlpha();
            if (group.GetIgnoreParentGroups())
            {
                // This group's own alpha already counts: 0.5 below and 0.8 here give 0.4, whatever
                // the ancestors or later components hold.
                stopped = true;
                return alpha;
            }
        }
    }
    return alpha;
}
}
