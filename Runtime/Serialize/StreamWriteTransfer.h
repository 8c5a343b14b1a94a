#pragma once
#include <cstdint>
#include <cstring>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/CacheWriter.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/TransferBase.h"

// Writes fields into a byte stream: primitives in native (little-endian) order
// with their byte size and nothing between them, arrays as a signed 32-bit
// count followed by the elements, zero fill to a multiple of 4 only where a
// class transfer aligns.
class StreamWriteTransfer : public TransferBase
{
public:
    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return true; }
    static constexpr bool IsReadingPPtr() { return false; }
    static constexpr bool IsWritingPPtr() { return true; }

    explicit StreamWriteTransfer(TransferInstructionFlags flags = kNoTransferInstructionFlags)
        : TransferBase(flags), m_TargetPlatform(kRunningPlatform)
    {
    }

    // The build target written for: -2 is the running platform.
    enum { kRunningPlatform = -2 };

    void SetTargetPlatform(int target) { m_TargetPlatform = target; }
    int GetTargetPlatform() const { return m_TargetPlatform; }

    CachedWriter& GetCachedWriter() { return m_Cache; }
    void SetupWrite(CacheWriterBase& cacher) { m_Cache.InitWrite(cacher); }
    bool CompleteWriting() { return m_Cache.CompleteWriting(); }

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        SerializeTraits<T>::Transfer(data, *this);
        if (metaFlags & kAlignBytesFlag)
            Align();
    }

    // A field whose type name the class chooses itself; the bytes are the same.
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName,
                                TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        Transfer(data, name, metaFlags);
    }

    template<class T>
    void TransferBasicData(T& data)
    {
        m_Cache.Write(data);
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        const int32_t count = static_cast<int32_t>(data.size());
        m_Cache.Write(count);
        if constexpr (kIsContiguousBasicContainer<Container>)
        {
            if (count != 0)
                m_Cache.WriteDirect(data.data(), static_cast<size_t>(count) * sizeof(typename Container::value_type));
        }
        else
        {
            typedef typename Container::value_type Element;
            for (auto it = data.begin(); it != data.end(); ++it)
            {
                if constexpr (std::is_lvalue_reference_v<decltype(*it)>)
                    Transfer(const_cast<Element&>(*it), CommonString(data));
                else
                {
                    Element element = *it;
                    Transfer(element, CommonString(data));
                }
            }
        }
    }

    template<class Map>
    void TransferSTLStyleMap(Map& data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        const int32_t count = static_cast<int32_t>(data.size());
        m_Cache.Write(count);
        for (auto& entry : data)
        {
            std::pair<typename Map::key_type, typename Map::mapped_type> element(entry.first, entry.second);
            Transfer(element, CommonString(data));
        }
    }

    // A raw block of bytes whose size is known first: the size as unsigned
    // 32-bit, then (through TransferTypelessData) the bytes and the alignment.
    void TransferTypeless(uint32_t* size, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        m_Cache.Write(*size);
    }
    void TransferTypelessData(uint32_t size, void* data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        if (size == 0)
            return;
        m_Cache.WriteDirect(data, size);
        Align();
    }

    void Align() { m_Cache.Align(); }

    // Persistent references: (file ID, path ID) of the target with
    // kReadWriteFromSerializedFile, else the instance ID itself and 0.
    void TransferPPtr(InstanceID& instanceID)
    {
        int32_t fileID = instanceID;
        int64_t pathID = 0;
        if (NeedsInstanceIDRemapping())
        {
            LocalIdentifierInFile identifier;
            InstanceIDToLocalIdentifier(instanceID, identifier);
            fileID = identifier.fileID;
            pathID = identifier.pathID;
        }
        m_Cache.Write(fileID);
        m_Cache.Write(pathID);
    }
    template<class T>
    void TransferImmediatePPtr(T*& target)
    {
        InstanceID instanceID = target != nullptr ? target->GetInstanceID() : 0;
        TransferPPtr(instanceID);
    }

private:
    CachedWriter m_Cache;
    int m_TargetPlatform;
};
