/*
 * Answers for a component through its link to the game object. Name, active state, messages and
 * transform are all looked up via m_GameObject at the time of the call, and nothing is cached
 * here. A detached component has a null target, so each method tests the target before using it.
 * CheckConsistency handles the case where the link is set on this side alone.
 */
#include "Runtime/BaseClasses/Component.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Misc/UnusedAssetCollector.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

IMPLEMENT_REGISTER_CLASS(Component, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Component)

Component::Component(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode)
{
}

template<class TransferFunction>
void Component::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Copies and clones rebuild the links themselves.
    if ((transfer.GetFlags() & kDontTransferGameObjectLinks) == 0)
        transfer.Transfer(m_GameObject, "m_GameObject", kGameObjectLinkMetaFlags);
}

bool Component::IsActive() const
{
    const GameObject* gameObject = m_GameObject.GetTarget();
    return gameObject != nullptr && gameObject->IsActive();
}

void Component::CheckConsistency()
{
    Super::CheckConsistency();
    GameObject* gameObject = m_GameObject.GetTarget();
    if (gameObject == nullptr)
        return;
    // An index of -1 means the game object does not list this component. Returning on any other
    // index keeps a repeated check from appending it a second time.
    if (gameObject->GetComponentIndex(this) != -1)
        return;
    LogMessageFormat(kLogModeError, "", __LINE__, gameObject->GetInstanceID(),
                     "CheckConsistency: GameObject does not reference component %s. Fixing.", GetClassName());
    gameObject->AddComponentInternal(this);
}

const char* Component::GetName() const
{
    const GameObject* gameObject = m_GameObject.GetTarget();
    return gameObject != nullptr ? gameObject->GetName() : GetClassName();
}

// The name is kept by the game object, so renaming through one component changes what GetName
// returns for every component linked to the same game object.
void Component::SetName(const char* name)
{
    if (GameObject* gameObject = m_GameObject.GetTarget())
        gameObject->SetName(name);
}

void Component::SendMessage(const MessageIdentifier& message, MessageData& data)
{
    if (GameObject* gameObject = m_GameObject.GetTarget())
        gameObject->SendMessageToComponents(message, data);
}

void Component::MarkGameObjectReachable(UnusedAssetCollector& collector) const
{
    if (m_GameObject.GetTarget() != nullptr)
        MarkObjectReachable(m_GameObject.GetInstanceID(), collector);
}

Transform* Component::GetTransformPtr() const
{
    const GameObject* gameObject = m_GameObject.GetTarget();
    return gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
}
