#pragma once
#include <cstdint>
#include <cstring>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/CacheReader.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Serialize/TransferFunctionsFwd.h"

class ResourceImage;

// Reads what StreamWriteTransfer wrote: StreamReadTransfer in native byte
// order, SwappedStreamReadTransfer with every value of 2, 4 or 8 bytes
// byte-swapped (counts and sizes included). Arrays and strings read into the
// object allocate under the object's memory label.
//
// A count or size that the object's remaining bytes cannot hold (or a negative
// one) is damage, not a request for memory: the reader goes out of bounds with
// the "corrupted" message and the container is left empty.
template<bool kSwapBytes>
class BasicStreamReadTransfer : public TransferBase
{
public:
    static constexpr bool IsReading() { return true; }
    static constexpr bool IsWriting() { return false; }
    static constexpr bool IsReadingPPtr() { return true; }
    static constexpr bool IsWritingPPtr() { return false; }
    static constexpr bool kSwapsBytes = kSwapBytes;

    explicit BasicStreamReadTransfer(TransferInstructionFlags flags = kNoTransferInstructionFlags,
                                     MemLabelId memoryLabel = kMemBaseObject)
        : TransferBase(flags), m_MemoryLabel(memoryLabel)
    {
    }

    MemLabelId GetMemoryLabel() const { return m_MemoryLabel; }
    void SetMemoryLabel(MemLabelId label) { m_MemoryLabel = label; }
    CachedReader& GetCachedReader() { return m_Cache; }
    void SetupRead(CacheReaderBase& cacher, size_t position, size_t size) { m_Cache.InitRead(cacher, position, size); }
    void SetupRead(CacheReaderBase& cacher, size_t position, size_t size, CachedReader::KeptBlock& kept)
    {
        m_Cache.InitRead(cacher, position, size, kept);
    }
    size_t EndRead() { return m_Cache.End(); }

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        SerializeTraits<T>::Transfer(data, *this);
        if (metaFlags & kAlignBytesFlag)
            Align();
    }

    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName,
                                TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        Transfer(data, name, metaFlags);
    }

    template<class T>
    void TransferBasicData(T& data)
    {
        m_Cache.Read(data);
        if constexpr (kSwapBytes)
            SwapEndianBytes(data);
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        TransferSTLStyleArrayOfCount(data, ReadCount());
    }

    // The rest of TransferSTLStyleArray after its count, for a caller that
    // read the count itself (to answer the common empty array inline).
    template<class Container>
    void TransferSTLStyleArrayOfCount(Container& data, int32_t count)
    {
        typedef typename Container::value_type Element;
        if (m_Cache.activeResourceImage != nullptr)
        {
            ReadArrayFromResourceImage(data, count);
            return;
        }
        if (!CountFits(count, SerializeTraits<Element>::kMinimumByteSize))
        {
            ResizeContainerForRead(data, 0, m_MemoryLabel);
            return;
        }
        ResizeContainerForRead(data, static_cast<size_t>(count), m_MemoryLabel);
        if constexpr (kIsContiguousBasicContainer<Container>)
        {
            if (count == 0)
                return;
            m_Cache.ReadDirect(data.data(), static_cast<size_t>(count) * sizeof(Element));
            if constexpr (std::is_same_v<Element, bool>)
                NormalizeReadBools(data.data(), static_cast<size_t>(count));
            if constexpr (kSwapBytes && sizeof(Element) > 1)
                for (Element& element : data)
                    SwapEndianBytes(element);
        }
        else
        {
            for (auto it = data.begin(); it != data.end(); ++it)
            {
                if constexpr (std::is_lvalue_reference_v<decltype(*it)>)
                    Transfer(*it, CommonString(data));
                else
                {
                    Element element{};
                    Transfer(element, CommonString(data));
                    *it = element;
                }
            }
        }
    }

    template<class Map>
    void TransferSTLStyleMap(Map& data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        typedef std::pair<typename Map::key_type, typename Map::mapped_type> Element;
        const int32_t count = ReadCount();
        data.clear();
        if (!CountFits(count, SerializeTraits<Element>::kMinimumByteSize))
            return;
        for (int32_t i = 0; i < count; ++i)
        {
            Element element;
            Transfer(element, CommonString(data));
            data.insert(std::move(element));
        }
    }

    void TransferTypeless(uint32_t* size, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        uint32_t stored = 0;
        TransferBasicData(stored);
        if (stored > m_Cache.GetRemainingBytes())
        {
            m_Cache.MarkCorrupted();
            stored = 0;
        }
        *size = stored;
    }
    // Reads the bytes into data, or skips them when data is null; then aligns.
    void TransferTypelessData(uint32_t size, void* data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        if (size == 0)
            return;
        if (data != nullptr)
            m_Cache.ReadDirect(data, size);
        else
            m_Cache.Skip(size);
        Align();
    }

    void Align() { m_Cache.Align(); }

    // Persistent references: the stored (file ID, path ID) back to an instance
    // ID; without kReadWriteFromSerializedFile the file ID is the instance ID.
    void TransferPPtr(InstanceID& instanceID) { instanceID = ReadPPtrInstanceID(); }
    template<class T>
    void TransferImmediatePPtr(T*& target)
    {
        const InstanceID instanceID = ReadPPtrInstanceID();
        Object* object = nullptr;
        if (instanceID != 0)
        {
            const TransferInstructionFlags both = kReadWriteFromSerializedFile | kProduceImmediateTargetsUnread;
            // While reading a file the target is only produced now; it is read
            // with the rest of the objects this read reaches.
            object = (m_Flags & both) == both ? InstanceIDToObjectForRead(instanceID, true)
                                              : InstanceIDToObjectForRead(instanceID, false);
        }
        target = object != nullptr && object->IsDerivedFrom<T>() ? static_cast<T*>(object) : nullptr;
    }

private:
    InstanceID ReadPPtrInstanceID()
    {
        int32_t fileID = 0;
        int64_t pathID = 0;
        TransferBasicData(fileID);
        TransferBasicData(pathID);
        if (!NeedsInstanceIDRemapping())
            return fileID;
        return LocalIdentifierToInstanceID(fileID, pathID);
    }

    int32_t ReadCount()
    {
        int32_t count = 0;
        TransferBasicData(count);
        return count;
    }

public:
    // Whether count elements of at least minimumSize bytes each fit into the
    // bytes the object has left; marks the reader corrupted when not.
    bool CountFits(int32_t count, size_t minimumSize)
    {
        // count * minimumSize > remaining is the same test as count > remaining / minimumSize
        // (an overflowing product cannot fit), without a division per array.
        size_t bytes = 0;
        if (count < 0 || (minimumSize != 0 && (__builtin_mul_overflow(static_cast<size_t>(count), minimumSize, &bytes) ||
                                               !m_Cache.HasRemainingBytes(bytes))))
        {
            m_Cache.MarkCorrupted();
            return false;
        }
        return true;
    }

private:

    // The stream holds the count and a byte offset; the elements come from the
    // armed resource image, which serves this one array.
    template<class Container>
    void ReadArrayFromResourceImage(Container& data, int32_t count)
    {
        typedef typename Container::value_type Element;
        uint32_t offset = 0;
        TransferBasicData(offset);
        const uint8_t* source = nullptr;
        size_t bytes = 0;
        if constexpr (kIsContiguousBasicContainer<Container>)
        {
            if (count < 0)
                m_Cache.MarkCorrupted();
            else
            {
                bytes = static_cast<size_t>(count) * sizeof(Element);
                source = m_Cache.FetchResourceImageData(offset, bytes);
            }
        }
        m_Cache.activeResourceImage = nullptr;
        if (source == nullptr)
        {
            ResizeContainerForRead(data, 0, m_MemoryLabel);
            return;
        }
        if constexpr (kIsContiguousBasicContainer<Container>)
        {
            ResizeContainerForRead(data, static_cast<size_t>(count), m_MemoryLabel);
            if (bytes != 0)
                std::memcpy(data.data(), source, bytes);
            if constexpr (std::is_same_v<Element, bool>)
                NormalizeReadBools(data.data(), static_cast<size_t>(count));
            if constexpr (kSwapBytes && sizeof(Element) > 1)
                for (Element& element : data)
                    SwapEndianBytes(element);
        }
    }

    MemLabelId m_MemoryLabel;
    CachedReader m_Cache;
};
