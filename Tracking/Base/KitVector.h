#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Tracking/Base/KitMemory.h"

namespace VRIX
{
namespace detail
{
// Where a vector's storage comes from and how a full one grows.
struct KitVectorStorage
{
    static void* allocate(size_t bytes) { return CountedMalloc(bytes); }
    static void free(void* block) { CountedFree(block); }
    // Exactly 16 slots for an empty vector, else twice the count.
    static uint64_t grow(uint64_t count) { return count == 0 ? 16 : count * 2; }
};

// 16-byte-aligned counted storage (the image-primitives library writes into
// it directly), growing as the kit's vectors do.
struct KitAlignedVectorStorage
{
    static void* allocate(size_t bytes) { return CountedAlignedAlloc(bytes, 16); }
    static void free(void* block) { CountedAlignedFree(block); }
    static uint64_t grow(uint64_t count) { return KitVectorStorage::grow(count); }
};

// The platform layer's arrays: 16 more slots at a time, uncounted.
struct PLVectorStorage
{
    static void* allocate(size_t bytes);
    static void free(void* block);
    static uint64_t grow(uint64_t count) { return count + 16; }
};
}

// The kit's growable array {count, capacity, items}. Elements are stored by
// value and copied with their own copy rule (plain values bytewise, strings
// deeply, smart pointers with a retain, nested vectors deeply). A storage
// change copies every element into the new storage and then destroys the
// originals, so elements never move bytewise between storages.
//
// Allocation failures leave the vector as it was and answer false (callers
// may ignore it). Vectors are not synchronised: their owners lock around them.
template<class T, class Storage = detail::KitVectorStorage>
class BasicKitVector
{
public:
    BasicKitVector() : m_Count(0), m_Capacity(0), m_Items(nullptr) {}
    BasicKitVector(const BasicKitVector& other) : BasicKitVector() { assign(other); }
    BasicKitVector(BasicKitVector&& other) noexcept : BasicKitVector() { swap(other); }
    ~BasicKitVector() { clear(); }

    BasicKitVector& operator=(const BasicKitVector& other)
    {
        if (this != &other)
            assign(other);
        return *this;
    }
    BasicKitVector& operator=(BasicKitVector&& other) noexcept
    {
        if (this != &other)
        {
            clear();
            swap(other);
        }
        return *this;
    }

    uint64_t size() const { return m_Count; }
    uint64_t capacity() const { return m_Capacity; }
    bool empty() const { return m_Count == 0; }
    T* data() { return m_Items; }
    const T* data() const { return m_Items; }
    T& operator[](uint64_t index) { return m_Items[index]; }
    const T& operator[](uint64_t index) const { return m_Items[index]; }
    T& back() { return m_Items[m_Count - 1]; }
    T* begin() { return m_Items; }
    T* end() { return m_Items + m_Count; }
    const T* begin() const { return m_Items; }
    const T* end() const { return m_Items + m_Count; }

    // Appends a copy; a full vector first grows into new storage (the element
    // may live in the old storage: it is copied before the old one goes).
    bool pushBack(const T& element) { return emplaceBack(element); }

    // Appends an element made from the arguments, growing as pushBack does
    // (the arguments may refer into the old storage too).
    template<class... Args>
    bool emplaceBack(Args&&... args)
    {
        if (m_Count < m_Capacity)
        {
            new (m_Items + m_Count) T(std::forward<Args>(args)...);
            ++m_Count;
            return true;
        }
        BasicKitVector grown;
        if (!grown.allocateExactly(Storage::grow(m_Count)))
            return false;
        grown.copyFrom(m_Items, m_Count);
        new (grown.m_Items + grown.m_Count) T(std::forward<Args>(args)...);
        ++grown.m_Count;
        swap(grown);
        return true;
    }

    // Inserts a copy at the index (the end at most), moving the later elements up.
    bool insert(uint64_t index, const T& element)
    {
        if (index > m_Count)
            index = m_Count;
        if (!pushBack(element))
            return false;
        for (uint64_t i = m_Count - 1; i > index; --i)
            std::swap(m_Items[i], m_Items[i - 1]);
        return true;
    }

    // insert, but a full vector first grows by 16 slots only (the growth of
    // sorted arrays that take one element at a time).
    bool insertAt(uint64_t index, const T& element)
    {
        if (m_Count == m_Capacity && !reserve(m_Count + 16))
            return false;
        return insert(index, element);
    }

    // Removes the element at the index, moving the later ones down.
    void erase(uint64_t index)
    {
        if (index >= m_Count)
            return;
        for (uint64_t i = index; i + 1 < m_Count; ++i)
            std::swap(m_Items[i], m_Items[i + 1]);
        m_Items[--m_Count].~T();
    }

    // n == count: nothing. n > capacity: storage of exactly n slots holding the
    // elements. n < count: the elements from n on are destroyed (the storage
    // stays). Between the two: nothing.
    bool reserve(uint64_t n)
    {
        if (n == m_Count)
            return true;
        if (n < m_Count)
        {
            destroyFrom(n);
            return true;
        }
        if (n <= m_Capacity)
            return true;
        BasicKitVector grown;
        if (!grown.allocateExactly(n))
            return false;
        grown.copyFrom(m_Items, m_Count);
        swap(grown);
        return true;
    }

    // reserve(n), then new elements are value-initialised (empty string, null
    // pointer, zero) up to n.
    bool resize(uint64_t n)
    {
        if (!reserve(n))
            return false;
        for (; m_Count < n; ++m_Count)
            new (m_Items + m_Count) T();
        return true;
    }

    // Plain values only: n more elements, left unwritten for the caller to
    // fill in full (a reader decoding straight into the storage saves the
    // value-initialising pass); null when the storage cannot grow. The
    // storage grows to exactly the new count when it must.
    T* appendUninitialised(uint64_t n)
        requires(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>)
    {
        if (n > UINT64_MAX - m_Count || !reserve(m_Count + n))
            return nullptr;
        T* first = m_Items + m_Count;
        m_Count += n;
        return first;
    }

    // Makes this vector a copy of the other, element by element.
    bool assign(const BasicKitVector& other)
    {
        if (this == &other)
            return true;
        if (!resize(other.m_Count))
            return false;
        for (uint64_t i = 0; i < m_Count; ++i)
            m_Items[i] = other.m_Items[i];
        return true;
    }

    // Destroys the elements from n on (the storage stays); nothing when n
    // is not below the count.
    void truncate(uint64_t n) { destroyFrom(n); }

    // Destroys the elements and frees the storage.
    void clear()
    {
        destroyFrom(0);
        Storage::free(m_Items);
        m_Items = nullptr;
        m_Capacity = 0;
    }

    void swap(BasicKitVector& other) noexcept
    {
        std::swap(m_Count, other.m_Count);
        std::swap(m_Capacity, other.m_Capacity);
        std::swap(m_Items, other.m_Items);
    }

private:
    bool allocateExactly(uint64_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            return false;
        m_Items = static_cast<T*>(Storage::allocate(static_cast<size_t>(n * sizeof(T))));
        if (m_Items == nullptr && n != 0)
            return false;
        m_Capacity = n;
        return true;
    }

    // Copies elements into the empty slots of this vector.
    void copyFrom(const T* source, uint64_t count)
    {
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (count != 0)
                std::memcpy(static_cast<void*>(m_Items), source, static_cast<size_t>(count * sizeof(T)));
            m_Count = count;
        }
        else
        {
            for (; m_Count < count; ++m_Count)
                new (m_Items + m_Count) T(source[m_Count]);
        }
    }

    void destroyFrom(uint64_t n)
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
        {
            for (uint64_t i = n; i < m_Count; ++i)
                m_Items[i].~T();
        }
        if (n < m_Count)
            m_Count = n;
    }

    uint64_t m_Count;
    uint64_t m_Capacity;
    T* m_Items;
};

template<class T>
using KitVector = BasicKitVector<T>;
// Its storage 16-byte aligned.
template<class T>
using KitAlignedVector = BasicKitVector<T, detail::KitAlignedVectorStorage>;

// Binary search of a sorted vector: the first index whose element is not
// before the key (before(element) holds for a prefix of the elements).
template<class Vector, class Before>
uint64_t LowerBound(const Vector& list, Before before)
{
    uint64_t low = 0, high = list.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (before(list[middle]))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The platform layer's arrays of pointers, on PLMalloc and PLFree directly.
template<class T>
using PLVector = BasicKitVector<T*, detail::PLVectorStorage>;
}
