#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/PPtr.h"

class GameObject;
class Transform;
struct MessageIdentifier;
struct MessageData;
class UnusedAssetCollector;

// Why a component's Deactivate is called.
enum DeactivateKind
{
    kNormalDeactivate = 0,
    // Only this component is about to be destroyed.
    kWillDestroySingleComponentDeactivate = 1,
    // Its game object is being destroyed.
    kWillDestroyGameObjectDeactivate = 2,
};

// The base of everything attached to a game object. It holds the link back to
// its game object (a direct pointer, stored as a persistent reference) and is
// told by the game object about messages, destruction and deactivation.
class Component : public EditorExtension
{
    REGISTER_DERIVED_CLASS(Component, EditorExtension, 2)
    DECLARE_OBJECT_SERIALIZE()
public:
    Component(MemLabelId label, ObjectCreationMode mode);

    GameObject* GetGameObjectPtr() const { return m_GameObject.GetTarget(); }
    GameObject& GetGameObject() const { return *m_GameObject.GetTarget(); }
    // Attached to a game object that is active in the hierarchy.
    bool IsActive() const;
    // Sets the link alone, for code that builds game objects itself (cloning, loading).
    void SetGameObjectInternal(GameObject* gameObject) { m_GameObject.SetTarget(gameObject); }

    // The bits of the game object's supported-messages mask this component wants.
    virtual uint32_t GetSupportedMessages() { return 0; }
    // The game object's mask changed to mask.
    virtual void SupportedMessagesDidChange(int mask) {}
    // The component or its game object is about to be destroyed.
    virtual void WillDestroyComponent() {}
    // The game object became inactive in the hierarchy (kind: DeactivateKind).
    virtual void Deactivate(int kind) {}

    // A loaded component that its game object does not list is appended there.
    void CheckConsistency() override;
    // The game object's name; the class name while detached.
    const char* GetName() const override;
    // Renames the game object; nothing while detached.
    void SetName(const char* name) override;

    // To every component of the game object that handles the message.
    void SendMessage(const MessageIdentifier& message, MessageData& data);
    // Marks the game object as in use for the sweep for unused assets; nothing while detached.
    void MarkGameObjectReachable(UnusedAssetCollector& collector) const;

    // The first component of the game object derived from T (null while detached).
    template<class T>
    T* QueryComponent() const
    {
        return static_cast<T*>(QueryComponentByClassID(T::GetClassIDStatic()));
    }
    Component* QueryComponentByClassID(int classID) const;
    // The game object's transform component, or null.
    Transform* GetTransformPtr() const;

private:
    friend class GameObject;
    ImmediatePtr<GameObject> m_GameObject;
};

// Meta flags of the links between game objects and their components: hidden,
// followed by the dependency collector, and not shown as editable.
enum : uint32_t { kGameObjectLinkMetaFlags = 0x10041 };
