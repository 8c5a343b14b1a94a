#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/Utilities/LinkedList.h"

class Behaviour;

// A behaviour's link into one manager (a member of the behaviour; one per
// manager it joins). Going away while linked unlinks it as the manager would,
// so a run in progress never meets it.
class BehaviourListNode : public ListNode<Behaviour>
{
public:
    explicit BehaviourListNode(Behaviour* behaviour = nullptr) : ListNode<Behaviour>(behaviour) {}
    ~BehaviourListNode() { Unlink(); }
    // Leaves the manager as RemoveBehaviour does; nothing when unlinked.
    void Unlink();
};

// The base of every component that can be switched on and off. It takes part
// in the per-frame work only while enabled and attached to a game object that
// is active in the hierarchy; which managers it joins is its own choice.
class Behaviour : public Component
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Behaviour, Component, 8)
    DECLARE_OBJECT_SERIALIZE()
public:
    Behaviour(MemLabelId label, ObjectCreationMode mode);

    virtual void Update() {}
    virtual void FixedUpdate() {}
    virtual void LateUpdate() {}
    virtual void SetEnabled(bool enabled);
    // Each subclass links its list nodes into the managers it uses, and unlinks them.
    virtual void AddToManager() = 0;
    virtual void RemoveFromManager() = 0;

    bool GetEnabled() const { return m_Enabled != 0; }
    bool IsAddedToManager() const { return m_IsAddedToManager; }
    // Enabled and active in the hierarchy.
    bool IsActiveAndEnabled() const { return m_IsAddedToManager; }
    // Joins or leaves the managers by m_Enabled and active.
    void UpdateEnabledState(bool active);

    void OnAfterLoad(int mode) override;
    void Deactivate(int kind) override;

private:
    uint8_t m_Enabled;
    bool m_IsAddedToManager;
};

// A list of behaviours that one point of the player loop runs: an ordered map
// from execution order to the behaviours run (in joining order) and those that
// joined since the last run. Joining, leaving and running are constant time
// per behaviour, and the lists may change while a run is in progress.
class BaseBehaviourManager
{
public:
    BaseBehaviourManager();
    virtual ~BaseBehaviourManager();
    BaseBehaviourManager(const BaseBehaviourManager&) = delete;
    BaseBehaviourManager& operator=(const BaseBehaviourManager&) = delete;

    virtual void Update() = 0;

    // A linked node moves; it is first run in the next Update.
    void AddBehaviour(BehaviourListNode& node, int executionOrder);
    // Unlinks the node; nothing for an unlinked one.
    void RemoveBehaviour(BehaviourListNode& node);

protected:
    typedef List<BehaviourListNode> BehaviourList;
    struct Lists;
    struct ListsByOrder;
    struct Run;
    friend class BehaviourListNode;

    // Moves the behaviours that joined to the end of their run lists.
    void IntegrateLists();
    template<void (Behaviour::*Method)()>
    void CommonUpdate();

private:
    ListsByOrder* m_Lists;
};

// Behaviour::Update once per frame.
class BehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

// Behaviour::FixedUpdate once per fixed time step.
class FixedBehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

// Behaviour::LateUpdate after the updates.
class LateBehaviourManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

// Behaviour::Update after the queued messages to scripts.
class UpdateManager : public BaseBehaviourManager
{
public:
    void Update() override;
};

// The four managers, from the end of engine start-up to shutdown.
BehaviourManager& GetBehaviourManager();
FixedBehaviourManager& GetFixedBehaviourManager();
LateBehaviourManager& GetLateBehaviourManager();
UpdateManager& GetUpdateManager();
