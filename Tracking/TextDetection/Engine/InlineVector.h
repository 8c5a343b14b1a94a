#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// A growable array of plain values whose first N elements live inside the
// object: a word candidate copies every cell's labels, values and row
// profiles, and one allocation per list made that copy cost far more than
// the values it moves. Past N it grows on the kit's counted storage as
// KitVector does (16 slots, then twice the count; reserve exactly), and it
// answers the same calls with the same results: allocation failures leave
// it as it was and answer false.
template<class T, uint32_t N>
class InlineVector
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(N > 0);

public:
    InlineVector() = default;
    InlineVector(const InlineVector& other) { assign(other.data(), other.m_Count); }
    InlineVector(InlineVector&& other) noexcept { take(other); }
    ~InlineVector()
    {
        if (m_Heap != nullptr)
            CountedFree(m_Heap);
    }

    InlineVector& operator=(const InlineVector& other)
    {
        if (this != &other)
            assign(other.data(), other.m_Count);
        return *this;
    }
    InlineVector& operator=(InlineVector&& other) noexcept
    {
        if (this != &other)
        {
            clear();
            take(other);
        }
        return *this;
    }
    InlineVector& operator=(const KitVector<T>& other)
    {
        assign(other.data(), other.size());
        return *this;
    }

    uint64_t size() const { return m_Count; }
    uint64_t capacity() const { return m_Capacity; }
    bool empty() const { return m_Count == 0; }
    T* data() { return m_Heap != nullptr ? m_Heap : m_Inline; }
    const T* data() const { return m_Heap != nullptr ? m_Heap : m_Inline; }
    T& operator[](uint64_t index) { return data()[index]; }
    const T& operator[](uint64_t index) const { return data()[index]; }
    T& back() { return data()[m_Count - 1]; }
    T* begin() { return data(); }
    T* end() { return data() + m_Count; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + m_Count; }

    bool pushBack(const T& element)
    {
        // The element may live in this vector: copy it before growing.
        const T copy = element;
        if (m_Count == m_Capacity && !grow(m_Count == 0 ? 16 : m_Count * 2))
            return false;
        data()[m_Count++] = copy;
        return true;
    }

    bool insert(uint64_t index, const T& element)
    {
        if (index > m_Count)
            index = m_Count;
        const T copy = element;
        if (!pushBack(copy))
            return false;
        T* items = data();
        std::memmove(static_cast<void*>(items + index + 1), items + index,
                     static_cast<size_t>((m_Count - 1 - index) * sizeof(T)));
        items[index] = copy;
        return true;
    }

    // As KitVector::reserve: n below the count truncates, n above the
    // capacity grows to exactly n.
    bool reserve(uint64_t n)
    {
        if (n < m_Count)
        {
            m_Count = n;
            return true;
        }
        return n <= m_Capacity || grow(n);
    }

    bool resize(uint64_t n)
    {
        if (!reserve(n))
            return false;
        if (n > m_Count)
            std::memset(static_cast<void*>(data() + m_Count), 0, static_cast<size_t>((n - m_Count) * sizeof(T)));
        m_Count = n;
        return true;
    }

    void truncate(uint64_t n)
    {
        if (n < m_Count)
            m_Count = n;
    }

    // Empties the vector and gives back its heap storage.
    void clear()
    {
        if (m_Heap != nullptr)
            CountedFree(m_Heap);
        m_Heap = nullptr;
        m_Capacity = N;
        m_Count = 0;
    }

private:
    bool assign(const T* source, uint64_t n)
    {
        if (n > m_Capacity && !grow(n))
            return false;
        // Mostly a few elements: a plain loop beats a call.
        T* items = data();
        for (uint64_t i = 0; i < n; ++i)
            items[i] = source[i];
        m_Count = n;
        return true;
    }

    bool grow(uint64_t n)
    {
        if (n <= m_Capacity)
            return true;
        if (n > SIZE_MAX / sizeof(T))
            return false;
        T* block = static_cast<T*>(CountedMalloc(static_cast<size_t>(n * sizeof(T))));
        if (block == nullptr)
            return false;
        if (m_Count != 0)
            std::memcpy(static_cast<void*>(block), data(), static_cast<size_t>(m_Count * sizeof(T)));
        CountedFree(m_Heap);
        m_Heap = block;
        m_Capacity = n;
        return true;
    }

    void take(InlineVector& other)
    {
        if (other.m_Heap != nullptr)
        {
            m_Heap = other.m_Heap;
            m_Capacity = other.m_Capacity;
        }
        else if (other.m_Count != 0)
        {
            std::memcpy(static_cast<void*>(m_Inline), other.m_Inline, static_cast<size_t>(other.m_Count * sizeof(T)));
        }
        m_Count = other.m_Count;
        other.m_Heap = nullptr;
        other.m_Capacity = N;
        other.m_Count = 0;
    }

    uint64_t m_Count = 0;
    uint64_t m_Capacity = N;
    T* m_Heap = nullptr;
    T m_Inline[N];
};
}
