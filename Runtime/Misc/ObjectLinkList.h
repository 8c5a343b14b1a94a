#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

class Object;
class ObjectLinkNode;
struct MessageIdentifier;

// Two-way links between objects that use each other (animator controllers,
// clips, avatars): each side holds a list of its links, every link knows the
// position of its reciprocal entry, so either side drops a link in constant
// time and an object can tell all its users when it changes. Held by value
// inside the owning object; main thread only.
//
// Invariants: an entry at position i of list L whose peer is a list P has a
// reciprocal entry at P[entry.backIndex] with peer L and back index i; an
// entry whose peer is a node N (back index -1) has N.list == L, N.index == i.
class ObjectLinkList
{
public:
    struct Entry
    {
        void* peer;         // an ObjectLinkList, or an ObjectLinkNode when backIndex is -1
        int32_t backIndex;  // position of the reciprocal entry in the peer list
    };

    explicit ObjectLinkList(Object* owner = nullptr, MemLabelId label = kMemBaseObject)
        : m_Owner(owner), m_Entries(label)
    {
    }
    // Drops every link, so no peer keeps one to a list that is gone.
    ~ObjectLinkList() { Clear(); }
    ObjectLinkList(const ObjectLinkList&) = delete;
    ObjectLinkList& operator=(const ObjectLinkList&) = delete;

    Object* GetOwner() const { return m_Owner; }
    void SetOwner(Object* owner) { m_Owner = owner; }
    size_t size() const { return m_Entries.size(); }
    const Entry& operator[](size_t i) const { return m_Entries[i]; }

    // Takes the node out of any list it is in and appends it here.
    void AddNode(ObjectLinkNode& node);
    // Links the two lists both ways. A list is never linked with itself.
    static void LinkLists(ObjectLinkList& a, ObjectLinkList& b);
    // Drops every link on both sides and frees the storage.
    void Clear();
    void Reserve(size_t count) { m_Entries.reserve(count); }
    // Delivers the message, with empty data, to the owner of every peer (when
    // its class handles it), from the last entry to the first. A receiver may
    // drop its own link or clear the list: the walk never goes past the
    // current end. (Removing another, unvisited entry moves the last entry
    // into its place, which may then be visited again.)
    void SendMessageToAll(const MessageIdentifier& message);
    // Removes entry i by moving the last entry into its place (and telling
    // the moved entry's peer); the reciprocal side is the caller's.
    void RemoveEntry(size_t i);

private:
    Object* m_Owner;
    dynamic_array<Entry> m_Entries;
};

// A one-ended link, for an object that is in at most one list.
class ObjectLinkNode
{
public:
    explicit ObjectLinkNode(Object* owner = nullptr) : m_Owner(owner), m_List(nullptr), m_Index(-1) {}
    ~ObjectLinkNode() { Unlink(); }
    ObjectLinkNode(const ObjectLinkNode&) = delete;
    ObjectLinkNode& operator=(const ObjectLinkNode&) = delete;

    Object* GetOwner() const { return m_Owner; }
    void SetOwner(Object* owner) { m_Owner = owner; }
    ObjectLinkList* GetList() const { return m_List; }
    int32_t GetIndex() const { return m_Index; }
    // Leaves the list it is in, if any.
    void Unlink();

private:
    friend class ObjectLinkList;
    Object* m_Owner;
    ObjectLinkList* m_List;
    int32_t m_Index;
};
