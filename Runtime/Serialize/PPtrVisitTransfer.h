/*
 * Walks the data of an object and hands the references it finds to a functor, storing the answers
 * when write-back is on. Transfer enters a type through SerializeTraits, and the container methods
 * call Transfer again for their elements, until TransferPPtr or TransferImmediatePPtr is reached.
 * Types whose traits rule out references are dropped at compile time, so they cost nothing in the
 * walk.
 */
#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/GenerateIDFunctor.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Utilities/dynamic_array.h"

// Visits every persistent reference of an object with a functor, to collect
// or remap them. A field or container given meta flags pushes them (OR the
// enclosing ones) around its visit, so every reference inside sees them.
// Primitives, alignment, versions and typeless data do nothing.
class PPtrVisitTransfer : public TransferBase
{
public:
    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return false; }
    static constexpr bool IsReadingPPtr() { return true; }
    static constexpr bool IsWritingPPtr() { return true; }
    static constexpr bool IsRemapPPtrTransfer() { return true; }

    PPtrVisitTransfer(GenerateIDFunctor& functor, bool writeBack,
                      TransferInstructionFlags flags = kNoTransferInstructionFlags)
        : TransferBase(flags), m_Functor(&functor), m_MetaFlagStack(kMemSerialization), m_CurrentMetaFlags(0),
          m_WriteBack(writeBack)
    {
        m_MetaFlagStack.reserve(4);
        // This bottom entry is never popped, so back() is valid even before the first push.
        m_MetaFlagStack.push_back(0);
    }

    bool IsWritingBack() const { return m_WriteBack; }
    TransferMetaFlags GetCurrentMetaFlags() const { return m_CurrentMetaFlags; }

    void PushMetaFlag(TransferMetaFlags flags)
    {
        // With 1 in force, pushing 4 stores 5, and the matching pop brings back 1. Storing the
        // combined value means a pop needs no recomputation.
        m_MetaFlagStack.push_back(flags | m_MetaFlagStack.back());
        m_CurrentMetaFlags = m_MetaFlagStack.back();
    }
    void PopMetaFlag()
    {
        if (m_MetaFlagStack.size() > 1)
            m_MetaFlagStack.pop_back();
        m_CurrentMetaFlags = m_MetaFlagStack.back();
    }

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        if constexpr (SerializeTraits<T>::kMightContainPPtr)
        {
            // The same test guards the pop below, so the stack returns to its depth on entry.
            if (metaFlags != kNoTransferFlags)
                PushMetaFlag(metaFlags);
            SerializeTraits<T>::Transfer(data, *this);
            if (metaFlags != kNoTransferFlags)
                PopMetaFlag();
        }
    }

    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName,
                                TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        Transfer(data, name, metaFlags);
    }

    template<class T>
    void TransferBasicData(T&)
    {
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        typedef typename Container::value_type Element;
        if constexpr (SerializeTraits<Element>::kMightContainPPtr)
        {
            if (metaFlags != kNoTransferFlags)
                PushMetaFlag(metaFlags);
            for (auto it = data.begin(); it != data.end(); ++it)
                Transfer(*it, CommonString(data));
            if (metaFlags != kNoTransferFlags)
                PopMetaFlag();
        }
    }

    template<class Map>
    void TransferSTLStyleMap(Map& data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        typedef typename Map::key_type Key;
        typedef typename Map::mapped_type Value;
        if constexpr (SerializeTraits<Key>::kMightContainPPtr || SerializeTraits<Value>::kMightContainPPtr)
        {
            if (metaFlags != kNoTransferFlags)
                PushMetaFlag(metaFlags);
            // Keys of a map are const in place, so they can be remapped only in a copy. The copy
            // is made and visited even without write-back, because the functor still has to see
            // the keys.
            if constexpr (SerializeTraits<Key>::kMightContainPPtr)
            {
                // Keys may change: rebuild the map from the visited pairs.
                std::vector<std::pair<Key, Value>> pairs(data.begin(), data.end());
                // Visiting the pair covers the key and the value, so the values need no second
                // pass.
                for (auto& element : pairs)
                    Transfer(element, CommonString(data));
                if (m_WriteBack)
                {
                    data.clear();
                    // If remapping makes two keys equal, a map with unique keys keeps the pair
                    // inserted first and drops the other.
                    for (auto& element : pairs)
                        data.insert(std::move(element));
                }
            }
            else
            {
                // The keys hold no references, so the order of the map cannot change and the
                // values are visited in place.
                for (auto& entry : data)
                    Transfer(entry.second, CommonString(second));
            }
            if (metaFlags != kNoTransferFlags)
                PopMetaFlag();
        }
    }

    void TransferTypeless(uint32_t*, const char*, TransferMetaFlags = kNoTransferFlags) {}
    void TransferTypelessData(uint32_t, void*, TransferMetaFlags = kNoTransferFlags) {}

    void TransferPPtr(InstanceID& instanceID)
    {
        // The functor runs in both modes; without write-back its answer is dropped, which is how
        // references are merely collected.
        const InstanceID answer = m_Functor->GenerateInstanceID(instanceID, m_CurrentMetaFlags);
        if (m_WriteBack)
            instanceID = answer;
    }
    template<class T>
    void TransferImmediatePPtr(T*& target)
    {
        // A null pointer is still reported, as ID 0, so the functor can answer with an object for
        // it.
        const InstanceID instanceID = target != nullptr ? target->GetInstanceID() : 0;
        const InstanceID answer = m_Functor->GenerateInstanceID(instanceID, m_CurrentMetaFlags);
        if (!m_WriteBack)
            return;
        Object* object = answer != 0 ? InstanceIDToObjectForRead(answer, false) : nullptr;
        // An answer of 0, an object that is not found and one of an unrelated class end as null,
        // so the pointer never has the wrong type.
        target = object != nullptr && object->IsDerivedFrom<T>() ? static_cast<T*>(object) : nullptr;
    }

private:
    GenerateIDFunctor* m_Functor;
    dynamic_array<TransferMetaFlags> m_MetaFlagStack;
    // Mirrors the top of the stack; push and pop both refresh it.
    TransferMetaFlags m_CurrentMetaFlags;
    bool m_WriteBack;
};
