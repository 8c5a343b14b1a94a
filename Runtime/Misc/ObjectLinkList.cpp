/*
 * Keeps two-way links between objects consistent and sends messages along them. Each change to a
 * list's entries also corrects the position stored on the other side, which is what lets
 * RemoveEntry work without a search. Unlink and Clear both go through RemoveEntry for the side
 * they don't own, and SendMessageToAll finds receivers through PeerOwner.
 */
#include "Runtime/Misc/ObjectLinkList.h"

#include "Runtime/BaseClasses/MessageHandler.h"

namespace
{
inline bool IsNodePeer(const ObjectLinkList::Entry& entry)
{
    return entry.backIndex == -1;
}

// The peer pointer is untyped, so the back index has to be tested before either cast.
Object* PeerOwner(const ObjectLinkList::Entry& entry)
{
    return IsNodePeer(entry) ? static_cast<ObjectLinkNode*>(entry.peer)->GetOwner()
                             : static_cast<ObjectLinkList*>(entry.peer)->GetOwner();
}
}

void ObjectLinkNode::Unlink()
{
    if (m_List != nullptr)
        m_List->RemoveEntry(static_cast<size_t>(m_Index));
    // RemoveEntry updates only the entry it moves, so the removed node resets its own fields here.
    m_List = nullptr;
    m_Index = -1;
}

void ObjectLinkList::AddNode(ObjectLinkNode& node)
{
    // Must come before size() is read: a node already in this list shrinks it first. Node 0 of a
    // two-entry list is re-added at index 1.
    node.Unlink();
    node.m_List = this;
    node.m_Index = static_cast<int32_t>(m_Entries.size());
    m_Entries.push_back(Entry{&node, -1});
}

void ObjectLinkList::LinkLists(ObjectLinkList& a, ObjectLinkList& b)
{
    if (&a == &b)
        return;
    // Taken before a grows. With 2 entries in a and 5 in b, a[2] gets back index 5 and b[5] gets
    // back index 2.
    const int32_t aCount = static_cast<int32_t>(a.m_Entries.size());
    a.m_Entries.push_back(Entry{&b, static_cast<int32_t>(b.m_Entries.size())});
    b.m_Entries.push_back(Entry{&a, aCount});
}

void ObjectLinkList::Clear()
{
    // A peer's RemoveEntry may move one of this list's later entries' back
    // index (when two lists are linked more than once), so walk by position.
    for (size_t i = 0; i < m_Entries.size(); ++i)
    {
        const Entry entry = m_Entries[i];
        if (IsNodePeer(entry))
        {
            ObjectLinkNode* node = static_cast<ObjectLinkNode*>(entry.peer);
            node->m_List = nullptr;
            node->m_Index = -1;
        }
        else
            static_cast<ObjectLinkList*>(entry.peer)->RemoveEntry(static_cast<size_t>(entry.backIndex));
    }
    m_Entries.clear();
}

void ObjectLinkList::RemoveEntry(size_t i)
{
    if (i >= m_Entries.size())
        return;
    const size_t last = m_Entries.size() - 1;
    if (i != last)
    {
        // With four entries and i = 1, entry 3 moves to position 1 and its peer is told 1.
        const Entry moved = m_Entries[last];
        m_Entries[i] = moved;
        if (IsNodePeer(moved))
            static_cast<ObjectLinkNode*>(moved.peer)->m_Index = static_cast<int32_t>(i);
        else
            static_cast<ObjectLinkList*>(moved.peer)->m_Entries[static_cast<size_t>(moved.backIndex)].backIndex =
                static_cast<int32_t>(i);
    }
    m_Entries.resize_uninitialized(last);
}

void ObjectLinkList::SendMessageToAll(const MessageIdentifier& message)
{
    size_t k = m_Entries.size();
    while (k > 0)
    {
        if (Object* owner = PeerOwner(m_Entries[k - 1]))
        {
            MessageData data;
            SendMessageDirect(*owner, message, data);
        }
        const size_t current = m_Entries.size();
        // From k = 5, a receiver that drops its own link leaves 4 entries and the walk goes on
        // with entry 3; one that clears the list ends it at 0.
        k = current < k - 1 ? current : k - 1;
    }
}
