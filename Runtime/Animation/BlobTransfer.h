#pragma once
// How the records of the animation blobs take part in the transfers (source
// files only, like Runtime/Serialize/TransferFunctions.h which it includes):
// - an OffsetPtr is an "OffsetPtr" node with one child "data", its target
//   written in place in streams, with no presence flag;
// - an array (count, OffsetPtr) is a "vector", a fixed-capacity array inside
//   a record a "staticvector": both an "Array" of a signed 32-bit count and the
//   elements.
// Readers create what a null pointer lacks, and the storage of every array
// they read, from the transfer's galvrin allocator. A count is checked against
// the bytes the object has left before anything is made; one that cannot fit,
// or an allocation that fails, ends the read in the reader's failure state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Animation/OffsetPtr.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace galvrin
{
template<class TransferFunction>
constexpr bool kIsTypeTreeTransfer = std::is_same_v<TransferFunction, TypeTreeTransfer>;
template<class TransferFunction>
constexpr bool kIsConvertingTransfer = std::is_same_v<TransferFunction, ConvertingReadTransfer>;
template<class TransferFunction>
constexpr bool kIsStreamReadTransfer = std::is_same_v<TransferFunction, StreamReadTransfer> ||
                                       std::is_same_v<TransferFunction, SwappedStreamReadTransfer>;

// Stops a reader: it logs the "corrupted" message once and reads nothing more.
template<class TransferFunction>
void MarkBlobReadFailed(TransferFunction& transfer)
{
    if constexpr (TransferFunction::IsReading())
        transfer.GetCachedReader().MarkCorrupted();
}

// The stored bytes a reader may still read of the object (an upper bound for
// the converting reader, which knows the field it is in, not the next one).
template<class TransferFunction>
uint64_t BytesLeftToRead(TransferFunction& transfer)
{
    if constexpr (kIsConvertingTransfer<TransferFunction>)
    {
        CachedReader& reader = transfer.GetCachedReader();
        if (reader.IsOutOfBounds())
            return 0;
        const size_t at = transfer.GetActivePosition();
        return reader.GetMaximumPosition() > at ? reader.GetMaximumPosition() - at : 0;
    }
    else
        return transfer.GetCachedReader().GetRemainingBytes();
}

// A blob in memory takes at most this many bytes per stored byte, plus one
// block: records the stream holds nothing of (a pointer's default target, a
// hand of no stored entries) and alignment cost more than their stored bytes.
constexpr uint64_t kBlobBytesPerStoredByte = 16;
constexpr uint64_t kBlobReserveSlack = 4096;

// The size-before-blob convention on reading: the recorded size is a hint.
// The block reserves no more than the blob that the bytes the stored object
// has left can make, so a huge size in a small file makes nothing large,
// while an honest size still puts the whole blob into one block. Only a
// chained allocator takes reservations.
template<class TransferFunction>
void ReserveBlobForRead(TransferFunction& transfer, uint64_t recordedSize)
{
    auto* chained = dynamic_cast<memory::ChainedAllocator*>(transfer.GetGalvrinAllocator());
    if (chained == nullptr)
        return;
    const uint64_t left = BytesLeftToRead(transfer);
    const uint64_t bound = left > (UINT64_MAX - kBlobReserveSlack) / kBlobBytesPerStoredByte
                               ? UINT64_MAX
                               : left * kBlobBytesPerStoredByte + kBlobReserveSlack;
    chained->AddBlock(std::min(recordedSize, bound));
}

// A (count, OffsetPtr) array as the transfers' containers see it.
template<class T>
struct BlobArray
{
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;

    BlobArray(uint32_t& count, OffsetPtr<T>& elements, memory::Allocator* allocator)
        : count(count), elements(elements), allocator(allocator)
    {
    }
    size_t size() const { return elements.IsNull() ? 0 : count; }
    T* data() const { return elements.Get(); }
    T* begin() const { return data(); }
    T* end() const { return data() + size(); }

    // A new block of n default elements (none for 0); failed when it cannot be had.
    void Resize(size_t n)
    {
        T* made = nullptr;
        if (n != 0)
        {
            made = allocator != nullptr && n <= UINT32_MAX ? memory::NewArray<T>(*allocator, n) : nullptr;
            if (made == nullptr)
            {
                failed = true;
                n = 0;
            }
        }
        elements.Set(made);
        count = static_cast<uint32_t>(n);
    }

    uint32_t& count;
    OffsetPtr<T>& elements;
    memory::Allocator* allocator;
    bool failed = false;
};

template<class T>
void ResizeContainerForRead(BlobArray<T>& array, size_t count, MemLabelId)
{
    array.Resize(count);
}

// A fixed-capacity array as the transfers' containers see it: writers store
// the full capacity; readers keep the first min(count, capacity) stored
// elements, skip the rest, and leave entries past the stored count as they
// were.
template<class T, size_t N>
struct StaticVector
{
    typedef T value_type;
    class iterator
    {
    public:
        iterator(StaticVector* vector, size_t index) : m_Vector(vector), m_Index(index) {}
        T& operator*() const { return m_Index < N ? m_Vector->elements[m_Index] : m_Vector->skipped; }
        iterator& operator++()
        {
            ++m_Index;
            return *this;
        }
        bool operator==(const iterator& other) const { return m_Index == other.m_Index; }
        bool operator!=(const iterator& other) const { return m_Index != other.m_Index; }

    private:
        StaticVector* m_Vector;
        size_t m_Index;
    };

    explicit StaticVector(T (&elements)[N]) : elements(elements) {}
    size_t size() const { return count; }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, count); }

    T (&elements)[N];
    size_t count = N;
    // Where stored elements past the capacity are read to.
    T skipped{};
};

template<class T, size_t N>
void ResizeContainerForRead(StaticVector<T, N>& vector, size_t count, MemLabelId)
{
    vector.count = count;
}

template<class TransferFunction, class T>
void TransferBlobArray(TransferFunction& transfer, uint32_t& count, OffsetPtr<T>& elements, const char* name)
{
    BlobArray<T> array(count, elements, transfer.GetGalvrinAllocator());
    if constexpr (kIsStreamReadTransfer<TransferFunction> && !std::is_same_v<T, bool>)
    {
        // Most arrays of a blob are empty (the unused kinds' data of every
        // tree node): those end here, the others take the reader's own road
        // from their count on. Bool arrays keep the whole road: their traits
        // may pad the stream after them.
        int32_t stored = 0;
        transfer.TransferBasicData(stored);
        if (stored == 0 && transfer.GetCachedReader().activeResourceImage == nullptr)
            array.Resize(0);
        else
            transfer.TransferSTLStyleArrayOfCount(array, stored);
    }
    else
        transfer.Transfer(array, name);
    if (array.failed)
        MarkBlobReadFailed(transfer);
}

template<class TransferFunction, class T, size_t N>
void TransferStaticVector(TransferFunction& transfer, T (&elements)[N], const char* name)
{
    StaticVector<T, N> vector(elements);
    transfer.Transfer(vector, name);
}
}

template<class T>
struct SerializeTraits<galvrin::BlobArray<T>> : SerializeTraitsForSequence<galvrin::BlobArray<T>>
{
};

template<class T, size_t N>
struct SerializeTraits<galvrin::StaticVector<T, N>> : SerializeTraitsForSequence<galvrin::StaticVector<T, N>>
{
    static const char* GetTypeString(const void* = nullptr) { return "staticvector"; }
};

template<class T>
struct SerializeTraits<OffsetPtr<T>>
{
    static const char* GetTypeString(const void* = nullptr) { return "OffsetPtr"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = SerializeTraits<T>::kMinimumByteSize;

    template<class TransferFunction>
    static void Transfer(OffsetPtr<T>& pointer, TransferFunction& transfer)
    {
        if (pointer.IsNull())
        {
            // A type tree describes a default target. Readers and writers give
            // a null pointer a default target in the transfer's allocator
            // first, so that what is read is complete and what is written
            // always holds every record; a writer without an allocator still
            // writes a default one.
            galvrin::memory::Allocator* allocator = transfer.GetGalvrinAllocator();
            T* made = nullptr;
            if constexpr (!galvrin::kIsTypeTreeTransfer<TransferFunction>)
                made = allocator != nullptr ? galvrin::memory::New<T>(*allocator) : nullptr;
            if (made == nullptr)
            {
                if constexpr (TransferFunction::IsReading())
                    galvrin::MarkBlobReadFailed(transfer);
                else
                {
                    T record{};
                    transfer.Transfer(record, CommonString(data));
                }
                return;
            }
            pointer.Set(made);
        }
        transfer.Transfer(*pointer, CommonString(data));
    }
};
