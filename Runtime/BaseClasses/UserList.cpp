/*
 * Keeps the two halves of a link in step through adding, removing and clearing. Each half stores
 * the other's index, so when RemoveEntry moves an entry, SetPartnerIndex rewrites the index held
 * on the far side. Both destructors take their links down first, so no partner is left pointing at
 * a destroyed side.
 */
#include "Runtime/BaseClasses/UserList.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"

UserListNode::~UserListNode()
{
    Unlink();
}

void UserListNode::Unlink()
{
    UserList::RemoveUser(*this);
}

UserList::UserList(Object* owner) : UserListBase(owner, false), m_Entries(kMemDynamicArray)
{
}

UserList::~UserList()
{
    Clear();
}

void UserList::SetPartnerIndex(const Entry& entry, int32_t index)
{
    if (entry.partner->m_IsNode)
        static_cast<UserListNode*>(entry.partner)->m_Index = index;
    else
        static_cast<UserList*>(entry.partner)->m_Entries[static_cast<size_t>(entry.partnerIndex)].partnerIndex = index;
}

void UserList::RemoveEntry(int32_t index)
{
    const size_t last = m_Entries.size() - 1;
    if (static_cast<size_t>(index) != last)
    {
        m_Entries[static_cast<size_t>(index)] = m_Entries[last];
        // With four entries, RemoveEntry(1) copies entry 3 into slot 1, and the partner that
        // recorded 3 must now record 1. The list must not be empty, or size() - 1 wraps.
        SetPartnerIndex(m_Entries[static_cast<size_t>(index)], index);
    }
    m_Entries.pop_back();
}

void UserList::AddUser(UserListNode& node)
{
    // A node has room for one link, so the old one goes first; adding a node to the list it is
    // already in moves it to the end.
    RemoveUser(node);
    node.m_List = this;
    node.m_Index = static_cast<int32_t>(m_Entries.size());
    m_Entries.push_back(Entry{&node, 0});
}

void UserList::RemoveUser(UserListNode& node)
{
    if (node.m_List == nullptr)
        return;
    node.m_List->RemoveEntry(node.m_Index);
    node.m_List = nullptr;
    node.m_Index = -1;
}

void UserList::LinkBoth(UserList& other)
{
    if (&other == this)
        return;
    // Both indices are read before either push, while each size still equals the new entry's
    // position.
    const int32_t here = static_cast<int32_t>(m_Entries.size());
    const int32_t there = static_cast<int32_t>(other.m_Entries.size());
    m_Entries.push_back(Entry{&other, there});
    other.m_Entries.push_back(Entry{this, here});
}

void UserList::Clear()
{
    // Only the partners' entries move while this runs: ours stay in place,
    // and their partner indices are kept up to date by the partners' moves.
    for (size_t i = 0; i < m_Entries.size(); ++i)
    {
        const Entry& entry = m_Entries[i];
        if (entry.partner->m_IsNode)
        {
            UserListNode* node = static_cast<UserListNode*>(entry.partner);
            node->m_List = nullptr;
            node->m_Index = -1;
        }
        else
            static_cast<UserList*>(entry.partner)->RemoveEntry(entry.partnerIndex);
    }
    m_Entries.clear();
}

void UserList::SendMessage(const MessageIdentifier& message)
{
    if (!HasEngineMessageTable())
        return;
    for (int64_t i = static_cast<int64_t>(m_Entries.size()) - 1; i >= 0;)
    {
        Object* owner = m_Entries[static_cast<size_t>(i)].partner->m_Owner;
        if (owner != nullptr)
        {
            MessageData data;
            SendMessageDirect(*owner, message, data);
        }
        const int64_t count = static_cast<int64_t>(m_Entries.size());
        // If five entries shrink to three while i is 4, the next i is min(3, 2) = 2, which is
        // still in range.
        i = i - 1 < count - 1 ? i - 1 : count - 1;
    }
}
