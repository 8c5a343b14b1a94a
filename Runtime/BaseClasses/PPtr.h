#pragma once
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDLookup.h"
#include "Runtime/Serialize/SerializeTraits.h"

// The target of an instance ID, loading it from its serialized file when it is
// not in memory. 0 gives null; IDs of 0 or below are never loaded, so
// destroyed run-time objects stay null.
Object* DereferenceInstanceID(InstanceID instanceID);
// The same when the target's class is classID or derives from it, else null;
// for a registered object the class comes from the map, not from the object.
Object* DereferenceInstanceIDOfClass(InstanceID instanceID, int classID);

// A typed persistent reference: the target's instance ID in memory, loaded on
// first dereference; (m_FileID, m_PathID) in serialized files.
template<class T>
class PPtr
{
public:
    PPtr() : m_InstanceID(0) {}
    explicit PPtr(InstanceID instanceID) : m_InstanceID(instanceID) {}
    PPtr(const T* object) : m_InstanceID(object != nullptr ? object->GetInstanceID() : 0) {}

    InstanceID GetInstanceID() const { return m_InstanceID; }
    void SetInstanceID(InstanceID instanceID) { m_InstanceID = instanceID; }
    bool IsNull() const { return m_InstanceID == 0; }

    // The target when it exists and is of class T (loading it when needed).
    // A registered target is found inline; anything else (null, not loaded)
    // goes the out-of-line way, which looks again and loads.
    T* Dereference() const
    {
        const InstanceIDMapEntry* entry = FindInstanceIDEntry(m_InstanceID);
        if (entry != nullptr)
        {
            if constexpr (std::is_same_v<T, Object>)
                return entry->object;
            else
                return IsDerivedFrom(entry->classID, T::GetClassIDStatic()) ? static_cast<T*>(entry->object) : nullptr;
        }
        if constexpr (std::is_same_v<T, Object>)
            return DereferenceInstanceID(m_InstanceID);
        else
            return static_cast<T*>(DereferenceInstanceIDOfClass(m_InstanceID, T::GetClassIDStatic()));
    }
    operator T*() const { return Dereference(); }
    T* operator->() const { return Dereference(); }
    T& operator*() const { return *Dereference(); }

    friend bool operator==(const PPtr& a, const PPtr& b) { return a.m_InstanceID == b.m_InstanceID; }
    friend bool operator!=(const PPtr& a, const PPtr& b) { return a.m_InstanceID != b.m_InstanceID; }
    friend bool operator<(const PPtr& a, const PPtr& b) { return a.m_InstanceID < b.m_InstanceID; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferPPtr(m_InstanceID);
    }

private:
    InstanceID m_InstanceID;
};

// A reference held as a direct pointer, for the links that are followed at once
// and often (a game object's components, a component's game object). It is
// stored as a persistent reference and converted on transfer.
template<class T>
class ImmediatePtr
{
public:
    ImmediatePtr() : m_Target(nullptr) {}
    ImmediatePtr(T* target) : m_Target(target) {}

    T* GetTarget() const { return m_Target; }
    void SetTarget(T* target) { m_Target = target; }
    InstanceID GetInstanceID() const { return m_Target != nullptr ? m_Target->GetInstanceID() : 0; }
    operator T*() const { return m_Target; }
    T* operator->() const { return m_Target; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferImmediatePPtr(m_Target);
    }

private:
    T* m_Target;
};

namespace pptr_detail
{
// "PPtr<" + the target class's name + ">", built once per class.
template<class T>
const char* ReferenceTypeName()
{
    struct Name
    {
        char text[96];
        Name() { snprintf(text, sizeof(text), "PPtr<%s>", T::GetClassStringStatic()); }
    };
    static const Name name;
    return name.text;
}
}

template<class T>
struct SerializeTraits<PPtr<T>>
{
    static const char* GetTypeString(const void* = nullptr) { return pptr_detail::ReferenceTypeName<T>(); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = true;
    static constexpr size_t kMinimumByteSize = 12;
    template<class TransferFunction>
    static void Transfer(PPtr<T>& data, TransferFunction& transfer)
    {
        data.Transfer(transfer);
    }
};

template<class T>
struct SerializeTraits<ImmediatePtr<T>>
{
    static const char* GetTypeString(const void* = nullptr) { return pptr_detail::ReferenceTypeName<T>(); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = true;
    static constexpr size_t kMinimumByteSize = 12;
    template<class TransferFunction>
    static void Transfer(ImmediatePtr<T>& data, TransferFunction& transfer)
    {
        data.Transfer(transfer);
    }
};
