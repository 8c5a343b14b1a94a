#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// The base library's System.IO.MemoryStream, the generic list of
// references, the generic dictionary and hash set, the generic linked list
// and the non-generic System.Collections.Stack.
namespace mrt
{
// ---- System.IO.MemoryStream ----

// A growable byte buffer written at its end. It holds no managed
// references, so compiled code keeps one on its stack or in native memory.
// It never grows past 0x7fffffff bytes (System.IO.IOException "Stream was
// too long.", the contents unchanged).
class MemoryStream
{
public:
    static constexpr int64_t kMaxLength = 0x7fffffff;

    // A negative capacity raises ArgumentOutOfRangeException.
    explicit MemoryStream(int32_t capacity = 0);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    void WriteByte(uint8_t value);
    void Write(const void* bytes, size_t count);
    // Write(buffer, offset, count) of a byte array: a null array raises
    // ArgumentNullException, a range outside it ArgumentOutOfRange- or
    // ArgumentException.
    void Write(Array* buffer, int32_t offset, int32_t count);
    // The whole array (null raises ArgumentNullException).
    void Write(Array* buffer);

    int64_t Length() const { return m_Length; }
    int64_t Capacity() const { return m_Capacity; }
    const uint8_t* Data() const { return m_Bytes.get(); }
    // A new byte array of the contents (also after Dispose, as the base
    // library allows).
    Array* ToArray() const;
    // Frees nothing yet: later writes raise ObjectDisposedException.
    void Dispose() { m_Disposed = true; }

private:
    uint8_t* Reserve(size_t extra);

    std::unique_ptr<uint8_t[]> m_Bytes;
    int64_t m_Length = 0;
    int64_t m_Capacity = 0;
    bool m_Disposed = false;
};

// ---- System.Collections.Generic.List`1 of a reference type ----

// new List<T>() for a class T that is not a value type (the instance class
// List`1 of T, its items an array of T growing 4, 8, 16, ...). A null list
// raises NullReferenceException, an index outside 0..Count-1
// ArgumentOutOfRangeException.
ListObject* ListNew(const ClassDef* elementClass);
void ListAdd(ListObject* list, Object* item);
Object* ListGet(ListObject* list, int32_t index);
int32_t ListCount(ListObject* list);
void ListClear(ListObject* list);
// RemoveAt: the later items move down one place.
void ListRemoveAt(ListObject* list, int32_t index);

// ---- System.Collections.Generic.Dictionary`2 ----

// Keys and values are references (value types boxed). Entries enumerate in
// the order they were first added, a replaced value keeping its place and
// a removed entry leaving no trace: the same operations always give the same
// order. Lookups hash, so n operations cost O(n) on average: strings and
// boxed values are hashed under a key drawn once per process, so keys from
// outside data cannot be chosen to share a bucket.
enum DictionaryComparer : int32_t
{
    // Strings by their units, boxed values by their bytes, other objects
    // by their own Equals and GetHashCode when the class has them, else by
    // identity.
    kComparerDefault = 0,
    // StringComparer.OrdinalIgnoreCase: strings by their invariant
    // upper-case units (other keys as the default).
    kComparerOrdinalIgnoreCase = 1,
};

struct DictionaryObject : Object
{
    Array* _keys;     // Object[], null in a removed slot
    Array* _values;   // Object[]
    Array* _hashes;   // Int32[], -1 in a removed slot
    Array* _next;     // Int32[], the next slot of the bucket's chain or -1
    Array* _buckets;  // Int32[], the first slot of each chain or -1
    int32_t _count;   // slots used, removed ones included
    int32_t _removed;
    int32_t _version;
    int32_t _comparer;
};
extern const ClassDef kDictionaryClass;

DictionaryObject* DictionaryNew(DictionaryComparer comparer = kComparerDefault);
// Every operation on a null dictionary raises NullReferenceException and a
// null key ArgumentNullException.
// The indexer's setter: adds, or replaces the value in place.
void DictionarySet(DictionaryObject* dictionary, Object* key, Object* value);
// Add: an existing key raises ArgumentException "An item with the same key
// has already been added.".
void DictionaryAdd(DictionaryObject* dictionary, Object* key, Object* value);
// The indexer's getter: a missing key raises
// System.Collections.Generic.KeyNotFoundException.
Object* DictionaryGet(DictionaryObject* dictionary, Object* key);
bool DictionaryTryGetValue(DictionaryObject* dictionary, Object* key, Object** value);
bool DictionaryContainsKey(DictionaryObject* dictionary, Object* key);
bool DictionaryRemove(DictionaryObject* dictionary, Object* key);
void DictionaryClear(DictionaryObject* dictionary);
int32_t DictionaryCount(DictionaryObject* dictionary);
// new List<T>(dictionary.Values): the values in the dictionary's order.
ListObject* DictionaryValuesToList(DictionaryObject* dictionary, const ClassDef* elementClass);

// The dictionary's enumerator (a value on the stack): MoveNext raises
// InvalidOperationException once the dictionary changed after it began.
class DictionaryEnumerator
{
public:
    explicit DictionaryEnumerator(DictionaryObject* dictionary);
    static void* operator new(size_t) = delete;
    bool MoveNext();
    Object* Key() const;
    Object* Value() const;
    void Dispose() {}

private:
    DictionaryObject* m_Dictionary;
    int32_t m_Slot = -1;
    int32_t m_Version;
};

// ---- System.Collections.Generic.HashSet`1 of a reference type ----

// A set of references (value types boxed) with the dictionary's equality
// and its seeded hashing; null is a member like any other item. Items
// enumerate in the order they were first added. A null set raises
// NullReferenceException.
struct HashSetObject : Object
{
    DictionaryObject* _table;  // the members as keys
    int32_t _version;
    bool _hasNull;
};
extern const ClassDef kHashSetClass;

HashSetObject* HashSetNew(const ClassDef* elementClass);
// Add: false when the item is already a member.
bool HashSetAdd(HashSetObject* set, Object* item);
bool HashSetContains(HashSetObject* set, Object* item);
bool HashSetRemove(HashSetObject* set, Object* item);
void HashSetClear(HashSetObject* set);
int32_t HashSetCount(HashSetObject* set);

// The set's enumerator (a value on the stack): null first when it is a
// member, then the others; MoveNext raises InvalidOperationException once
// the set changed after it began.
class HashSetEnumerator
{
public:
    explicit HashSetEnumerator(HashSetObject* set);
    static void* operator new(size_t) = delete;
    bool MoveNext();
    Object* Current() const { return m_Current; }

private:
    HashSetObject* m_Set;
    DictionaryEnumerator m_Members;
    Object* m_Current = nullptr;
    int32_t m_Version;
    bool m_NullDone;
};

// ---- System.Collections.Stack ----

struct StackObject : Object
{
    Array* _array;  // Object[]
    int32_t _size;
    int32_t _version;
};
extern const ClassDef kStackClass;

// new Stack(): capacity 10; a derived class's object is made by the caller
// (ObjectNew) and set up with StackConstruct.
StackObject* StackNew();
void StackConstruct(StackObject* stack);
void StackPush(StackObject* stack, Object* item);
// Pop and Peek of an empty stack raise InvalidOperationException "Stack empty.".
Object* StackPop(StackObject* stack);
Object* StackPeek(StackObject* stack);
int32_t StackCount(StackObject* stack);

// ---- System.Collections.Generic.LinkedList`1 ----

// A doubly linked list of T (a value type such as Int32, or a reference):
// circular as the base library's, so the head's previous node is the
// tail. Nodes are managed objects scanned conservatively (T may be a
// reference); adding makes one node, removing none. Items compare with ==.
// A null list raises NullReferenceException.
template<class T>
struct LinkedList;

template<class T>
struct LinkedListNode : Object
{
    LinkedList<T>* list;
    LinkedListNode* next;
    LinkedListNode* prev;
    T item;
    static const ClassDef kClassDef;

    // Node.Next and Node.Previous: null past either end.
    LinkedListNode* Next() const { return next == nullptr || next == list->head ? nullptr : next; }
    LinkedListNode* Previous() const { return prev == nullptr || this == list->head ? nullptr : prev; }
};

template<class T>
struct LinkedList : Object
{
    LinkedListNode<T>* head;
    int32_t count;
    int32_t version;
    static const ClassDef kClassDef;

    static LinkedList* New() { return static_cast<LinkedList*>(ObjectNew(&kClassDef)); }

    static LinkedListNode<T>* First(LinkedList* self) { return Checked(self)->head; }
    static LinkedListNode<T>* Last(LinkedList* self)
    {
        return Checked(self)->head != nullptr ? self->head->prev : nullptr;
    }
    static int32_t Count(LinkedList* self) { return Checked(self)->count; }

    static LinkedListNode<T>* AddLast(LinkedList* self, T value)
    {
        Checked(self);
        auto* node = static_cast<LinkedListNode<T>*>(ObjectNew(&LinkedListNode<T>::kClassDef));
        node->list = self;
        node->item = value;
        if (self->head == nullptr)
        {
            node->next = node;
            node->prev = node;
            self->head = node;
        }
        else
        {
            LinkedListNode<T>* tail = self->head->prev;
            node->next = self->head;
            node->prev = tail;
            tail->next = node;
            self->head->prev = node;
        }
        ++self->count;
        ++self->version;
        return node;
    }

    // The first node holding value, or null.
    static LinkedListNode<T>* Find(LinkedList* self, T value)
    {
        LinkedListNode<T>* node = Checked(self)->head;
        for (int32_t i = 0; i < self->count; ++i, node = node->next)
            if (node->item == value)
                return node;
        return nullptr;
    }
    static bool Contains(LinkedList* self, T value) { return Find(self, value) != nullptr; }

    // Removes the first node holding value; false when there is none.
    static bool Remove(LinkedList* self, T value)
    {
        LinkedListNode<T>* node = Find(self, value);
        if (node == nullptr)
            return false;
        RemoveNode(self, node);
        return true;
    }

    // A node of another list (or of none) raises InvalidOperationException.
    static void RemoveNode(LinkedList* self, LinkedListNode<T>* node)
    {
        Checked(self);
        if (node == nullptr)
            RaiseByName("System", "ArgumentNullException", "Value cannot be null.\nParameter name: node");
        if (node->list != self)
            RaiseByName("System", "InvalidOperationException", "The LinkedList node does not belong to current LinkedList.");
        if (node->next == node)
            self->head = nullptr;
        else
        {
            node->next->prev = node->prev;
            node->prev->next = node->next;
            if (self->head == node)
                self->head = node->next;
        }
        node->list = nullptr;
        node->next = nullptr;
        node->prev = nullptr;
        --self->count;
        ++self->version;
    }

    static void Clear(LinkedList* self)
    {
        while (Checked(self)->head != nullptr)
            RemoveNode(self, self->head);
    }

private:
    static LinkedList* Checked(LinkedList* self)
    {
        if (self == nullptr) [[unlikely]]
            RaiseByName("System", "NullReferenceException", "Object reference not set to an instance of an object");
        return self;
    }
};

template<class T>
inline const ClassDef LinkedListNode<T>::kClassDef = {.nameSpace = "System.Collections.Generic",
                                                      .name = "LinkedListNode`1",
                                                      .parent = &kObjectClass,
                                                      .flags = kTypeAttrPublic | kTypeAttrSealed |
                                                               kTypeAttrScanUndescribedData,
                                                      .elementType = kTypeClass,
                                                      .instanceSize = static_cast<int32_t>(sizeof(LinkedListNode<T>)),
                                                      .image = &kCorlibImage};
template<class T>
inline const ClassDef LinkedList<T>::kClassDef = {.nameSpace = "System.Collections.Generic",
                                                  .name = "LinkedList`1",
                                                  .parent = &kObjectClass,
                                                  .flags = kTypeAttrPublic | kTypeAttrScanUndescribedData,
                                                  .elementType = kTypeClass,
                                                  .instanceSize = static_cast<int32_t>(sizeof(LinkedList<T>)),
                                                  .image = &kCorlibImage};
}
