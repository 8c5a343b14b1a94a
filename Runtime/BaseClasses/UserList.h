#pragma once
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

class Object;
struct MessageIdentifier;
class UserList;

// Two-way links between an object and the objects that depend on it (an
// asset and its users), so that either side removes a link in constant time
// and a change is told to every dependent. Each side of a link is a
// UserList, or a UserListNode (a one-link side an object holds in the list
// of each thing it uses); each names its owner, the object that receives
// the messages. Not locked: links are made, removed and told on the main
// thread.
class UserListBase
{
public:
    Object* GetOwner() const { return m_Owner; }

protected:
    UserListBase(Object* owner, bool isNode) : m_Owner(owner), m_IsNode(isNode) {}
    ~UserListBase() = default;
    UserListBase(const UserListBase&) = delete;
    UserListBase& operator=(const UserListBase&) = delete;

    Object* m_Owner;
    bool m_IsNode;
    friend class UserList;
};

// One link, held by a user in the list of what it uses: it remembers the
// list and its entry there (-1 when unlinked). Unlinked when destroyed.
class UserListNode : public UserListBase
{
public:
    explicit UserListNode(Object* owner) : UserListBase(owner, true), m_List(nullptr), m_Index(-1) {}
    ~UserListNode();

    bool IsLinked() const { return m_List != nullptr; }
    UserList* GetList() const { return m_List; }
    int32_t GetIndex() const { return m_Index; }
    // Removes the link, if any.
    void Unlink();

private:
    UserList* m_List;
    int32_t m_Index;
    friend class UserList;
};

// The links of an owner: each entry names its partner (a node or another
// list) and the partner's entry for this link. Entries are removed by
// moving the last one into their place. Every link is removed on both sides
// when the list is destroyed.
class UserList : public UserListBase
{
public:
    explicit UserList(Object* owner);
    ~UserList();

    size_t GetCount() const { return m_Entries.size(); }
    // The owner of entry i's partner.
    Object* GetUserOwner(size_t i) const { return m_Entries[i].partner->m_Owner; }

    // Takes the node out of any list it is in, then links it here.
    void AddUser(UserListNode& node);
    // Takes the node out of its list; nothing when it is not linked.
    static void RemoveUser(UserListNode& node);
    // Links this list and other both ways (each gets an entry naming the
    // other's). A list is never linked to itself.
    void LinkBoth(UserList& other);
    // Removes every link, each first from its partner, and frees the entries.
    void Clear();
    // Sends the message (no parameter) to the owner of every partner, from
    // the last entry to the first, when the owner's class handles it; an
    // entry removed by a receiver is neither visited after its removal nor
    // passed over, and one added meanwhile waits for the next message.
    void SendMessage(const MessageIdentifier& message);

private:
    struct Entry
    {
        UserListBase* partner;
        int32_t partnerIndex;
    };
    // Removes entry index, moving the last entry into its place (and telling
    // the moved entry's partner where it went).
    void RemoveEntry(int32_t index);
    // Partner p's record of the link to entry index here now says index.
    void SetPartnerIndex(const Entry& entry, int32_t index);

    dynamic_array<Entry> m_Entries;
};
