#pragma once
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "Runtime/Allocator/MemoryMacros.h"

// The engine's growable array: {data, memory label, size, capacity}. Owned
// storage comes from the memory manager under the array's label, aligned to
// the element's alignment (Align). A capacity whose top bit is set marks
// storage the array does not own (adopted with assign_external): it is never
// freed and is copied into owned storage before the array grows.
//
// Differences from std::vector worth knowing:
// - clear() releases owned storage; clear_keep_capacity() keeps it.
// - resize_uninitialized() leaves new trivially constructible elements
//   uninitialised.
// - erase_swap_back() removes in constant time without keeping the order.
template<class T, size_t Align = alignof(T)>
class dynamic_array
{
public:
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;
    typedef T& reference;
    typedef const T& const_reference;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;
    typedef std::reverse_iterator<iterator> reverse_iterator;
    typedef std::reverse_iterator<const_iterator> const_reverse_iterator;

    static_assert(Align != 0 && (Align & (Align - 1)) == 0, "alignment must be a power of two");

    explicit dynamic_array(MemLabelId label = kMemDynamicArray) noexcept
        : m_Data(nullptr), m_Label(label), m_Size(0), m_Capacity(0)
    {
    }
    explicit dynamic_array(size_t count, MemLabelId label = kMemDynamicArray) : dynamic_array(label)
    {
        resize_initialized(count);
    }
    dynamic_array(size_t count, const T& value, MemLabelId label = kMemDynamicArray) : dynamic_array(label)
    {
        resize_initialized(count, value);
    }
    dynamic_array(std::initializer_list<T> values, MemLabelId label = kMemDynamicArray) : dynamic_array(label)
    {
        assign(values.begin(), values.end());
    }
    // An arithmetic array braced around a label alone, dynamic_array<float>
    // x{kMemFoo}, would hold one element (the label's value): refused; write
    // x = dynamic_array<float>(kMemFoo) or x{count, label}.
    dynamic_array(std::conditional_t<std::is_arithmetic<T>::value, std::initializer_list<MemLabelId>,
                                     struct NoLabelList*>) = delete;
    template<class InputIt, class = typename std::iterator_traits<InputIt>::iterator_category>
    dynamic_array(InputIt first, InputIt last, MemLabelId label = kMemDynamicArray) : dynamic_array(label)
    {
        assign(first, last);
    }
    dynamic_array(const dynamic_array& other) : dynamic_array(other.m_Label) { assign(other.begin(), other.end()); }
    dynamic_array(const dynamic_array& other, MemLabelId label) : dynamic_array(label)
    {
        assign(other.begin(), other.end());
    }
    dynamic_array(dynamic_array&& other) noexcept
        : m_Data(other.m_Data), m_Label(other.m_Label), m_Size(other.m_Size), m_Capacity(other.m_Capacity)
    {
        other.m_Data = nullptr;
        other.m_Size = 0;
        other.m_Capacity = 0;
    }
    ~dynamic_array() { release_storage(); }

    dynamic_array& operator=(const dynamic_array& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    dynamic_array& operator=(dynamic_array&& other) noexcept
    {
        if (this != &other)
        {
            release_storage();
            m_Data = other.m_Data;
            m_Label = other.m_Label;
            m_Size = other.m_Size;
            m_Capacity = other.m_Capacity;
            other.m_Data = nullptr;
            other.m_Size = 0;
            other.m_Capacity = 0;
        }
        return *this;
    }
    dynamic_array& operator=(std::initializer_list<T> values)
    {
        assign(values.begin(), values.end());
        return *this;
    }

    // --- element access
    T& operator[](size_t i) { return m_Data[i]; }
    const T& operator[](size_t i) const { return m_Data[i]; }
    T& front() { return m_Data[0]; }
    const T& front() const { return m_Data[0]; }
    T& back() { return m_Data[m_Size - 1]; }
    const T& back() const { return m_Data[m_Size - 1]; }
    T* data() { return m_Data; }
    const T* data() const { return m_Data; }

    // --- iterators
    iterator begin() { return m_Data; }
    iterator end() { return m_Data + m_Size; }
    const_iterator begin() const { return m_Data; }
    const_iterator end() const { return m_Data + m_Size; }
    const_iterator cbegin() const { return m_Data; }
    const_iterator cend() const { return m_Data + m_Size; }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // --- size and storage
    bool empty() const { return m_Size == 0; }
    size_t size() const { return m_Size; }
    size_t capacity() const { return m_Capacity & ~kNotOwnedBit; }
    // False while the array works on adopted (external) storage.
    bool owns_data() const { return (m_Capacity & kNotOwnedBit) == 0; }
    MemLabelId get_memory_label() const { return m_Label; }
    // Changes the label used for future storage; only while nothing is owned.
    void set_memory_label(MemLabelId label)
    {
        if (m_Data == nullptr || !owns_data())
            m_Label = label;
    }
    size_t max_size() const { return (~kNotOwnedBit) / sizeof(T); }

    void reserve(size_t count)
    {
        if (count > capacity())
            reallocate(count);
    }
    // Gives owned storage back down to the size (nothing for adopted storage).
    void shrink_to_fit()
    {
        if (!owns_data() || capacity() == m_Size)
            return;
        if (m_Size == 0)
            release_storage();
        else
            reallocate(m_Size);
    }

    // --- growing and shrinking
    // Appends one element: when full, the capacity doubles (starting at 1).
    T& push_back(const T& value)
    {
        if (m_Size == capacity())
        {
            // The value may live in this array: copy it before the storage moves.
            T copy(value);
            grow_for_append();
            return *::new (static_cast<void*>(m_Data + m_Size++)) T(std::move(copy));
        }
        return *::new (static_cast<void*>(m_Data + m_Size++)) T(value);
    }
    T& push_back(T&& value)
    {
        if (m_Size == capacity())
        {
            T moved(std::move(value));
            grow_for_append();
            return *::new (static_cast<void*>(m_Data + m_Size++)) T(std::move(moved));
        }
        return *::new (static_cast<void*>(m_Data + m_Size++)) T(std::move(value));
    }
    // Appends a value-initialised element and returns it.
    T& push_back()
    {
        if (m_Size == capacity())
            grow_for_append();
        return *::new (static_cast<void*>(m_Data + m_Size++)) T();
    }
    template<class... Args>
    T& emplace_back(Args&&... args)
    {
        if (m_Size == capacity())
        {
            T made(std::forward<Args>(args)...);
            grow_for_append();
            return *::new (static_cast<void*>(m_Data + m_Size++)) T(std::move(made));
        }
        return *::new (static_cast<void*>(m_Data + m_Size++)) T(std::forward<Args>(args)...);
    }
    void pop_back()
    {
        --m_Size;
        m_Data[m_Size].~T();
    }

    // Inserts count copies of value before pos; returns the first inserted.
    iterator insert(const_iterator pos, size_t count, const T& value)
    {
        if (count == 0)
            return m_Data + (pos - m_Data);
        T copy(value);
        T* gap = open_gap(static_cast<size_t>(pos - m_Data), count);
        for (size_t i = 0; i < count; ++i)
            ::new (static_cast<void*>(gap + i)) T(copy);
        return gap;
    }
    iterator insert(const_iterator pos, const T& value) { return insert(pos, 1, value); }
    iterator insert(const_iterator pos, T&& value)
    {
        T moved(std::move(value));
        T* gap = open_gap(static_cast<size_t>(pos - m_Data), 1);
        ::new (static_cast<void*>(gap)) T(std::move(moved));
        return gap;
    }
    // Inserts the range [first, last) before pos: the capacity grows to the
    // larger of twice the old one and the new size, the elements from pos move
    // up, the range is copied into the gap. Returns the first inserted element.
    template<class InputIt, class = typename std::iterator_traits<InputIt>::iterator_category>
    iterator insert(const_iterator pos, InputIt first, InputIt last)
    {
        const size_t index = static_cast<size_t>(pos - m_Data);
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<InputIt>::iterator_category>)
        {
            const size_t count = static_cast<size_t>(std::distance(first, last));
            if (count == 0)
                return m_Data + index;
            if (points_into_self(first, count))
            {
                // Inserting part of this array into itself: copy the range first.
                dynamic_array copy(first, last, m_Label);
                return insert(pos, copy.begin(), copy.end());
            }
            T* gap = open_gap(index, count);
            for (size_t i = 0; i < count; ++i, ++first)
                ::new (static_cast<void*>(gap + i)) T(*first);
            return gap;
        }
        else
        {
            dynamic_array copy(first, last, m_Label);
            return insert(pos, copy.begin(), copy.end());
        }
    }
    iterator insert(const_iterator pos, std::initializer_list<T> values)
    {
        return insert(pos, values.begin(), values.end());
    }
    template<class... Args>
    iterator emplace(const_iterator pos, Args&&... args)
    {
        T made(std::forward<Args>(args)...);
        return insert(pos, std::move(made));
    }

    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last)
    {
        T* from = m_Data + (first - m_Data);
        T* to = m_Data + (last - m_Data);
        const size_t count = static_cast<size_t>(to - from);
        if (count == 0)
            return from;
        T* const stop = end();
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            std::memmove(static_cast<void*>(from), static_cast<const void*>(to),
                         static_cast<size_t>(stop - to) * sizeof(T));
        }
        else
        {
            T* out = from;
            for (T* in = to; in != stop; ++in, ++out)
                *out = std::move(*in);
            for (T* p = out; p != stop; ++p)
                p->~T();
        }
        m_Size -= count;
        return from;
    }
    // Removes one element by moving the last one into its place.
    iterator erase_swap_back(const_iterator pos)
    {
        T* at = m_Data + (pos - m_Data);
        T* last = m_Data + m_Size - 1;
        if (at != last)
            *at = std::move(*last);
        last->~T();
        --m_Size;
        return at;
    }

    // Resizes to count elements; new ones are copies of value. With
    // doubleOnResize, growth takes the larger of twice the capacity and count.
    void resize_initialized(size_t count, const T& value = T(), bool doubleOnResize = false)
    {
        if (count > capacity())
        {
            T copy(value);
            size_t target = count;
            if (doubleOnResize && capacity() * 2 > target)
                target = capacity() * 2;
            reallocate(target);
            construct_tail(count, copy);
            return;
        }
        if (count < m_Size)
            destroy_range(m_Data + count, m_Data + m_Size);
        else
            for (size_t i = m_Size; i < count; ++i)
                ::new (static_cast<void*>(m_Data + i)) T(value);
        m_Size = count;
    }
    // Resizes to count; new elements are value-initialised.
    void resize(size_t count) { resize_initialized(count); }
    void resize(size_t count, const T& value) { resize_initialized(count, value); }
    // Resizes to count leaving new trivially constructible elements
    // uninitialised (others are value-initialised).
    void resize_uninitialized(size_t count, bool doubleOnResize = false)
    {
        if (count > capacity())
        {
            size_t target = count;
            if (doubleOnResize && capacity() * 2 > target)
                target = capacity() * 2;
            reallocate(target);
        }
        if (count < m_Size)
            destroy_range(m_Data + count, m_Data + m_Size);
        else if constexpr (!std::is_trivially_default_constructible_v<T>)
            for (size_t i = m_Size; i < count; ++i)
                ::new (static_cast<void*>(m_Data + i)) T();
        m_Size = count;
    }

    template<class InputIt, class = typename std::iterator_traits<InputIt>::iterator_category>
    void assign(InputIt first, InputIt last)
    {
        if (!owns_data())
            forget_external();
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<InputIt>::iterator_category>)
        {
            const size_t count = static_cast<size_t>(std::distance(first, last));
            if (count != 0 && points_into_self(first, count))
            {
                dynamic_array copy(first, last, m_Label);
                swap_contents(copy);
                return;
            }
            destroy_range(m_Data, m_Data + m_Size);
            m_Size = 0;
            if (count > capacity())
                reallocate(count);
            for (size_t i = 0; i < count; ++i, ++first)
                ::new (static_cast<void*>(m_Data + i)) T(*first);
            m_Size = count;
        }
        else
        {
            dynamic_array copy(m_Label);
            for (; first != last; ++first)
                copy.push_back(*first);
            swap_contents(copy);
        }
    }
    void assign(size_t count, const T& value)
    {
        T copy(value);
        if (!owns_data())
            forget_external();
        destroy_range(m_Data, m_Data + m_Size);
        m_Size = 0;
        resize_initialized(count, copy);
    }
    void assign(std::initializer_list<T> values) { assign(values.begin(), values.end()); }

    // Adopts [begin, end) as unowned storage: size and capacity become its
    // element count, and the array never frees it. Elements must already live.
    void assign_external(T* begin, T* end)
    {
        release_storage();
        m_Data = begin;
        m_Size = static_cast<size_t>(end - begin);
        m_Capacity = m_Size | kNotOwnedBit;
    }
    void assign_external(T* begin, size_t count) { assign_external(begin, begin + count); }

    // Destroys the elements and releases owned storage: size and capacity become 0.
    void clear() { release_storage(); }
    // Destroys the elements and keeps the storage.
    void clear_keep_capacity()
    {
        destroy_range(m_Data, m_Data + m_Size);
        m_Size = 0;
    }

    void swap(dynamic_array& other) noexcept { swap_contents(other); }

    bool operator==(const dynamic_array& other) const
    {
        if (m_Size != other.m_Size)
            return false;
        for (size_t i = 0; i < m_Size; ++i)
            if (!(m_Data[i] == other.m_Data[i]))
                return false;
        return true;
    }
    bool operator!=(const dynamic_array& other) const { return !(*this == other); }

private:
    static constexpr size_t kNotOwnedBit = static_cast<size_t>(1) << (sizeof(size_t) * 8 - 1);
    static constexpr uint32_t kAllocAlign = static_cast<uint32_t>(Align);

    template<class It>
    bool points_into_self(It first, size_t count) const
    {
        if constexpr (std::is_pointer_v<It>)
        {
            const T* p = first;
            return m_Data != nullptr && p + count > m_Data && p < m_Data + m_Size;
        }
        else
            return false;
    }

    // The memory manager has written its report; carrying on would write past
    // the storage.
    [[noreturn]] static void out_of_memory() { std::abort(); }

    void grow_for_append() { reallocate(capacity() == 0 ? 1 : capacity() * 2); }

    // Moves to storage for newCapacity elements (never below the size).
    void reallocate(size_t newCapacity)
    {
        if (newCapacity < m_Size)
            newCapacity = m_Size;
        const size_t bytes = newCapacity * sizeof(T);
        T* fresh;
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (owns_data() && m_Data != nullptr)
            {
                fresh = static_cast<T*>(ReallocateWithLabel(m_Data, bytes, kAllocAlign, m_Label, 0, "", __LINE__));
                if (fresh == nullptr)
                    out_of_memory();
                m_Data = fresh;
                m_Capacity = newCapacity;
                return;
            }
            fresh = static_cast<T*>(AllocateWithLabel(bytes, kAllocAlign, m_Label, 0, "", __LINE__));
            if (fresh == nullptr)
                out_of_memory();
            if (m_Size != 0)
                std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(m_Data), m_Size * sizeof(T));
        }
        else
        {
            fresh = static_cast<T*>(AllocateWithLabel(bytes, kAllocAlign, m_Label, 0, "", __LINE__));
            if (fresh == nullptr)
                out_of_memory();
            if (owns_data())
            {
                for (size_t i = 0; i < m_Size; ++i)
                {
                    ::new (static_cast<void*>(fresh + i)) T(std::move_if_noexcept(m_Data[i]));
                    m_Data[i].~T();
                }
            }
            else
            {
                // Adopted elements belong to their owner: copy, leave them alive.
                for (size_t i = 0; i < m_Size; ++i)
                    ::new (static_cast<void*>(fresh + i)) T(m_Data[i]);
            }
        }
        if (owns_data() && m_Data != nullptr)
            FreeWithLabel(m_Data, m_Label);
        m_Data = fresh;
        m_Capacity = newCapacity;
    }

    // Makes room for count elements at index; returns the (raw) gap.
    T* open_gap(size_t index, size_t count)
    {
        const size_t newSize = m_Size + count;
        if (newSize > capacity())
        {
            size_t target = capacity() * 2;
            if (target < newSize)
                target = newSize;
            reallocate(target);
        }
        T* gap = m_Data + index;
        const size_t tail = m_Size - index;
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (tail != 0)
                std::memmove(static_cast<void*>(gap + count), static_cast<const void*>(gap), tail * sizeof(T));
        }
        else
        {
            for (size_t i = tail; i-- > 0;)
            {
                ::new (static_cast<void*>(gap + count + i)) T(std::move(gap[i]));
                gap[i].~T();
            }
        }
        m_Size = newSize;
        return gap;
    }

    void construct_tail(size_t count, const T& value)
    {
        for (size_t i = m_Size; i < count; ++i)
            ::new (static_cast<void*>(m_Data + i)) T(value);
        m_Size = count;
    }

    void destroy_range(T* first, T* last)
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
        {
            if (owns_data())
                for (; first != last; ++first)
                    first->~T();
        }
        (void)first;
        (void)last;
    }

    // Lets go of adopted storage without touching it (its owner keeps it).
    void forget_external()
    {
        m_Data = nullptr;
        m_Size = 0;
        m_Capacity = 0;
    }

    void release_storage()
    {
        destroy_range(m_Data, m_Data + m_Size);
        if (owns_data() && m_Data != nullptr)
            FreeWithLabel(m_Data, m_Label);
        m_Data = nullptr;
        m_Size = 0;
        m_Capacity = 0;
    }

    void swap_contents(dynamic_array& other) noexcept
    {
        std::swap(m_Data, other.m_Data);
        std::swap(m_Label, other.m_Label);
        std::swap(m_Size, other.m_Size);
        std::swap(m_Capacity, other.m_Capacity);
    }

    T* m_Data;
    MemLabelId m_Label;
    size_t m_Size;
    size_t m_Capacity;
};

template<class T, size_t A>
inline void swap(dynamic_array<T, A>& a, dynamic_array<T, A>& b) noexcept
{
    a.swap(b);
}
