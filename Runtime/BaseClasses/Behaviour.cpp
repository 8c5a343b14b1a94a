#include "Runtime/BaseClasses/Behaviour.h"

#include <algorithm>
#include <map>
#include <vector>

#include "Platform/Prefetch.h"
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

// Besides the two lists, what the last run of the run list met: met[i] is the
// node that followed the i-th, with its behaviour. A run checks by a branch
// that the node the list gives next is the one recorded, and goes on with the
// recorded pointer: the processor predicts the branch and runs on into the
// next behaviours without waiting for this node's link to arrive from memory,
// so the behaviours are fetched side by side as from an array, not one
// dependent load after another; the records some steps ahead are prefetched.
// The list alone decides what runs: a record that no longer agrees costs a
// mispredicted branch and is rewritten, and records are never dereferenced
// (a stale one is only a wasted prefetch).
struct BaseBehaviourManager::Lists
{
    struct Met
    {
        const ListElement* node;
        const void* behaviour;
    };
    BehaviourList runList;
    BehaviourList addLaterList;
    std::vector<Met> met;

    // Records next as the node after the index-th (an entry that exists);
    // out of line, as only a run after a change of the list gets here.
    __attribute__((noinline)) void Record(size_t index, const ListElement* next)
    {
        const bool sentinel = BehaviourList::iterator(const_cast<ListElement*>(next)) == runList.end();
        met[index] = Met{next, sentinel ? nullptr : static_cast<const BehaviourListNode*>(next)->GetData()};
    }
    // Makes at least count entries exist (at least doubling), new ones null
    // (a null node never equals a list's link); out of line, as only a list
    // longer than any run before gets here.
    __attribute__((noinline)) void Extend(size_t count)
    {
        met.resize(std::max(count, 2 * met.size()), Met{nullptr, nullptr});
    }
};

namespace
{
// Whether a equals b, decided by a branch the compiler cannot reason through:
// code on the equal path that uses a then depends on a alone, not on b.
inline bool EqualByBranch(const void* a, const void* b)
{
#if defined(__x86_64__)
    asm goto("cmp %0, %1\n\tjne %l2" : : "r"(a), "r"(b) : "cc" : differ);
    return true;
differ:
    return false;
#elif defined(__aarch64__)
    asm goto("cmp %0, %1\n\tb.ne %l2" : : "r"(a), "r"(b) : "cc" : differ);
    return true;
differ:
    return false;
#else
    return a == b;
#endif
}
}

// A run walks its run list in place, with a cursor on the node to call next:
// a behaviour then costs a load and a call, and no node is written. The nodes
// before the cursor have run; it and those after it have not. Whatever unlinks
// a node first steps every cursor on it past it, so a behaviour that leaves
// before its turn is not called.
//
// An Update from inside an update starts a run while others are in progress;
// the runs form a stack. A nested run of a list covers only the nodes before
// the enclosing run's cursor (its `end`), and behaviours that joined are
// integrated there: the enclosing run goes on with just the behaviours it had
// still to call, behind whatever the nested run called. The stack is shared by
// the managers, since a node may be unlinked through any of them or by its
// destructor.
struct BaseBehaviourManager::Run
{
    Run(BehaviourList& runList, BehaviourList::iterator first, BehaviourList::iterator last)
        : list(&runList), next(first), end(last), enclosing(s_Innermost)
    {
        s_Innermost = this;
    }
    ~Run() { s_Innermost = enclosing; }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Where the nodes still to run of runList begin: the cursor of its
    // innermost run in progress, else its end.
    static BehaviourList::iterator Pending(BehaviourList& runList)
    {
        for (Run* run = s_Innermost; run != nullptr; run = run->enclosing)
            if (run->list == &runList)
                return run->next;
        return runList.end();
    }

    // Unlinks node, first stepping past it every run whose cursor or end is on it.
    static void Unlink(BehaviourListNode& node)
    {
        const BehaviourList::iterator at(&node);
        for (Run* run = s_Innermost; run != nullptr; run = run->enclosing)
        {
            if (run->next == at)
                ++run->next;
            if (run->end == at)
                ++run->end;
        }
        node.RemoveFromList();
    }

    BehaviourList* list;
    BehaviourList::iterator next;
    BehaviourList::iterator end;
    Run* enclosing;

    static Run* s_Innermost;
};

BaseBehaviourManager::Run* BaseBehaviourManager::Run::s_Innermost = nullptr;

void BehaviourListNode::Unlink()
{
    if (IsInList())
        BaseBehaviourManager::Run::Unlink(*this);
}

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
    Run::Unlink(node);
    lists->addLaterList.push_back(node);
}

void BaseBehaviourManager::RemoveBehaviour(BehaviourListNode& node)
{
    Run::Unlink(node);
}

void BaseBehaviourManager::IntegrateLists()
{
    for (auto& entry : m_Lists->byOrder)
    {
        BehaviourList& runList = entry.second->runList;
        runList.splice(Run::Pending(runList), entry.second->addLaterList);
    }
}

// Far enough ahead for a behaviour's memory to arrive from the outer caches
// while the ones before it run. The records always reach this far past the
// step a run is at (entries past the last recorded one are null or stale,
// never trusted): the step reads its record and the one it prefetches
// through without a bound check of its own.
constexpr size_t kPrefetchDistance = 32;

template<void (Behaviour::*Method)()>
void BaseBehaviourManager::CommonUpdate()
{
    IntegrateLists();
    for (auto& entry : m_Lists->byOrder)
    {
        Lists& lists = *entry.second;
        BehaviourList& runList = lists.runList;
        // Indexed anew at every step: a nested run of this list may grow it.
        std::vector<Lists::Met>& met = lists.met;
        Run run(runList, runList.begin(), Run::Pending(runList));
        size_t index = 0;
        while (run.next != run.end)
        {
            BehaviourListNode& node = *run.next;
            if (__builtin_expect(index + kPrefetchDistance >= met.size(), 0))
                lists.Extend(index + kPrefetchDistance + 1);
            const Lists::Met* record = met.data() + index;
            orvex::platform::PrefetchReadUnfenced(record[kPrefetchDistance].node);
            orvex::platform::PrefetchReadUnfenced(record[kPrefetchDistance].behaviour);
            const ListElement* next = node.GetNext();
            const ListElement* expected = record->node;
            if (EqualByBranch(expected, next))
                next = expected;
            else
                lists.Record(index, next);
            ++index;
            run.next = BehaviourList::iterator(const_cast<ListElement*>(next));
            (node.GetData()->*Method)();
        }
        // A list that shrank gives back its records past its length and reach.
        if (run.enclosing == nullptr && index + kPrefetchDistance + 1 < met.size())
            met.resize(index + kPrefetchDistance + 1);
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
