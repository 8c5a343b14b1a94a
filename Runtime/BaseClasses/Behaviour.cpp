#include "Runtime/BaseClasses/Behaviour.h"

#include <map>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
BehaviourManager* g_BehaviourManager = nullptr;
FixedBehaviourManager* g_FixedBehaviourManager = nullptr;
LateBehaviourManager* g_LateBehaviourManager = nullptr;
UpdateManager* g_UpdateManager = nullptr;

void CreateBehaviourManagers()
{
    g_BehaviourManager = new BehaviourManager();
    g_FixedBehaviourManager = new FixedBehaviourManager();
    g_LateBehaviourManager = new LateBehaviourManager();
    g_UpdateManager = new UpdateManager();
}

void DestroyBehaviourManagers()
{
    delete g_BehaviourManager;
    g_BehaviourManager = nullptr;
    delete g_FixedBehaviourManager;
    g_FixedBehaviourManager = nullptr;
    delete g_LateBehaviourManager;
    g_LateBehaviourManager = nullptr;
    delete g_UpdateManager;
    g_UpdateManager = nullptr;
}
}

IMPLEMENT_REGISTER_CLASS(Behaviour, &CreateBehaviourManagers, nullptr, &DestroyBehaviourManagers)
IMPLEMENT_OBJECT_SERIALIZE(Behaviour)

Behaviour::Behaviour(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode), m_Enabled(1), m_IsAddedToManager(false)
{
}

template<class TransferFunction>
void Behaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled", kHideInEditorMask | 0x100 | kAlignBytesFlag);
}

void Behaviour::UpdateEnabledState(bool active)
{
    const bool shouldBeAdded = active && m_Enabled != 0;
    if (shouldBeAdded && !m_IsAddedToManager)
    {
        m_IsAddedToManager = true;
        AddToManager();
    }
    else if (!shouldBeAdded && m_IsAddedToManager)
    {
        m_IsAddedToManager = false;
        RemoveFromManager();
    }
}

void Behaviour::SetEnabled(bool enabled)
{
    if ((m_Enabled != 0) == enabled)
        return;
    m_Enabled = enabled ? 1 : 0;
    UpdateEnabledState(IsActive());
}

void Behaviour::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    UpdateEnabledState(IsActive());
}

void Behaviour::Deactivate(int kind)
{
    if (!m_IsAddedToManager)
        return;
    m_IsAddedToManager = false;
    RemoveFromManager();
}

// ======================================================================
// Behaviour managers

// The map nodes and list sentinels come from the global new operator and
// stay until the manager goes: an execution order once used keeps its entry.
struct BaseBehaviourManager::ListsByOrder
{
    std::map<int, Lists*> byOrder;
};

BaseBehaviourManager::BaseBehaviourManager() : m_Lists(new ListsByOrder())
{
}

BaseBehaviourManager::~BaseBehaviourManager()
{
    for (auto& entry : m_Lists->byOrder)
        delete entry.second;
    delete m_Lists;
}

void BaseBehaviourManager::AddBehaviour(BehaviourListNode& node, int executionOrder)
{
    Lists*& lists = m_Lists->byOrder[executionOrder];
    if (lists == nullptr)
        lists = new Lists();
    lists->addLaterList.push_back(node);
}

void BaseBehaviourManager::RemoveBehaviour(BehaviourListNode& node)
{
    node.RemoveFromList();
}

void BaseBehaviourManager::IntegrateLists()
{
    for (auto& entry : m_Lists->byOrder)
        entry.second->runList.append(entry.second->addLaterList);
}

template<void (Behaviour::*Method)()>
void BaseBehaviourManager::CommonUpdate()
{
    IntegrateLists();
    for (auto& entry : m_Lists->byOrder)
    {
        BehaviourList& runList = entry.second->runList;
        // Each node goes back to the run list just before it is called: one
        // that leaves during the run is unlinked from wherever it is, and is
        // not called when it was still waiting in the temporary list.
        BehaviourList pending;
        pending.append(runList);
        pending.move_each_to_back_of(runList, [](BehaviourListNode& node) { (node.GetData()->*Method)(); });
    }
}

void BehaviourManager::Update()
{
    CommonUpdate<&Behaviour::Update>();
}

void FixedBehaviourManager::Update()
{
    CommonUpdate<&Behaviour::FixedUpdate>();
}

void LateBehaviourManager::Update()
{
    CommonUpdate<&Behaviour::LateUpdate>();
}

void UpdateManager::Update()
{
    CommonUpdate<&Behaviour::Update>();
}

BehaviourManager& GetBehaviourManager()
{
    return *g_BehaviourManager;
}

FixedBehaviourManager& GetFixedBehaviourManager()
{
    return *g_FixedBehaviourManager;
}

LateBehaviourManager& GetLateBehaviourManager()
{
    return *g_LateBehaviourManager;
}

UpdateManager& GetUpdateManager()
{
    return *g_UpdateManager;
}
