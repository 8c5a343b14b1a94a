#pragma once
#include <cstddef>

// An intrusive circular doubly linked list. Every element owns its node (one
// node per list it can be in); a list is a sentinel node, so linking and
// unlinking never allocate and an unlinked node has null links.
class ListElement
{
public:
    ListElement() : m_Prev(nullptr), m_Next(nullptr) {}
    ~ListElement() { RemoveFromList(); }
    ListElement(const ListElement&) = delete;
    ListElement& operator=(const ListElement&) = delete;

    bool IsInList() const { return m_Next != nullptr; }
    // Unlinks the node from whatever list holds it; nothing when unlinked.
    void RemoveFromList()
    {
        if (m_Next == nullptr)
            return;
        m_Prev->m_Next = m_Next;
        m_Next->m_Prev = m_Prev;
        m_Prev = nullptr;
        m_Next = nullptr;
    }
    // Links this unlinked node right before pos.
    void InsertBefore(ListElement& pos)
    {
        m_Next = &pos;
        m_Prev = pos.m_Prev;
        pos.m_Prev->m_Next = this;
        pos.m_Prev = this;
    }

    ListElement* GetPrev() const { return m_Prev; }
    ListElement* GetNext() const { return m_Next; }

private:
    template<class T>
    friend class List;
    ListElement* m_Prev;
    ListElement* m_Next;
};

// A node that knows the object it links.
template<class T>
class ListNode : public ListElement
{
public:
    explicit ListNode(T* data = nullptr) : m_Data(data) {}
    T* GetData() const { return m_Data; }
    void SetData(T* data) { m_Data = data; }

private:
    T* m_Data;
};

// The list: a sentinel whose links point at itself when empty.
template<class Node>
class List
{
public:
    List() { m_Root.m_Prev = m_Root.m_Next = &m_Root; }
    ~List() { clear(); }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    class iterator
    {
    public:
        explicit iterator(ListElement* at) : m_At(at) {}
        Node& operator*() const { return static_cast<Node&>(*m_At); }
        Node* operator->() const { return static_cast<Node*>(m_At); }
        iterator& operator++()
        {
            m_At = m_At->GetNext();
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.m_At == b.m_At; }
        friend bool operator!=(const iterator& a, const iterator& b) { return a.m_At != b.m_At; }

    private:
        friend class List;
        ListElement* m_At;
    };

    iterator begin() { return iterator(m_Root.m_Next); }
    iterator end() { return iterator(&m_Root); }
    bool empty() const { return m_Root.m_Next == &m_Root; }
    Node& front() { return static_cast<Node&>(*m_Root.m_Next); }
    Node& back() { return static_cast<Node&>(*m_Root.m_Prev); }
    // Linear: counts the nodes.
    size_t size_slow() const
    {
        size_t count = 0;
        for (const ListElement* at = m_Root.m_Next; at != &m_Root; at = at->m_Next)
            ++count;
        return count;
    }

    // A linked node is first unlinked from its list.
    void push_back(Node& node)
    {
        node.RemoveFromList();
        node.InsertBefore(m_Root);
    }
    void push_front(Node& node)
    {
        node.RemoveFromList();
        node.InsertBefore(*m_Root.m_Next);
    }
    // Unlinks every node.
    void clear()
    {
        while (!empty())
            m_Root.m_Next->RemoveFromList();
    }
    // Moves every node of other, in order, to the end of this list.
    void append(List& other) { splice(end(), other); }
    // Moves every node of other, in order, to just before pos (of this list).
    void splice(iterator pos, List& other)
    {
        if (other.empty())
            return;
        ListElement* first = other.m_Root.m_Next;
        ListElement* last = other.m_Root.m_Prev;
        ListElement* at = pos.m_At;
        other.m_Root.m_Prev = other.m_Root.m_Next = &other.m_Root;
        first->m_Prev = at->m_Prev;
        at->m_Prev->m_Next = first;
        last->m_Next = at;
        at->m_Prev = last;
    }

private:
    ListElement m_Root;
};
