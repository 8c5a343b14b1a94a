#pragma once
#include <cstdint>
#include <cstring>
#include <utility>

namespace VRIX::detail
{
// The representation block shared by the kit's narrow and wide strings:
// {length, capacity} followed by capacity + 1 characters, the text ending in a
// zero at index length. A block for capacity c takes c characters + 24 bytes,
// rounded up to a multiple of 4, from the global array allocator. Every empty
// string of capacity 0 points at one static, read-only empty block that is
// never written or freed.
struct StringHeader
{
    uint64_t length;
    uint64_t capacity;
};

template<class C>
class StringBody
{
public:
    StringBody();
    ~StringBody();
    StringBody(const StringBody&) = delete;
    StringBody& operator=(const StringBody&) = delete;

    uint64_t length() const { return m_Rep->length; }
    uint64_t capacity() const { return m_Rep->capacity; }
    const C* text() const { return reinterpret_cast<const C*>(m_Rep + 1); }
    C* mutableText() { return reinterpret_cast<C*>(m_Rep + 1); }
    void swap(StringBody& other) noexcept { std::swap(m_Rep, other.m_Rep); }

    // A block of the given capacity (the shared empty one for 0) with the
    // terminator at the length; the caller fills the characters.
    void init(uint64_t length, uint64_t capacity);
    // A block of exactly n characters holding a copy (the copy constructor's form).
    void copyExact(const C* chars, uint64_t n);
    // The assignment rule: a new block of exactly n when the capacity is below n
    // or above 3n + 24, else the text is copied into the block (the source may
    // overlap it). Inline: reassigning texts of similar size is the common case.
    void assign(const C* chars, uint64_t n)
    {
        const uint64_t c = m_Rep->capacity;
        if (c < n || c > 3 * n + 24)
        {
            copyExact(chars, n);
            return;
        }
        if (c == 0)
            return;  // the shared empty block stays as it is
        std::memmove(mutableText(), chars, n * sizeof(C));
        m_Rep->length = n;
        mutableText()[n] = 0;
    }
    // A block of exactly n when the capacity is below n.
    void reserve(uint64_t n);
    // The append rule: a full block moves into one of capacity (new length + old
    // capacity); the source may lie inside the string.
    void append(const C* chars, uint64_t n);
    // The two texts one after the other in a block of exactly their length.
    void assignConcat(const C* a, uint64_t aLength, const C* b, uint64_t bLength)
    {
        StringBody joined;
        joined.reserve(aLength + bLength);
        joined.append(a, aLength);
        joined.append(b, bLength);
        swap(joined);
    }
    // First occurrence at or after start, up to the first zero; -1 when absent
    // or start is not below the length.
    int64_t find(C ch, uint64_t start) const;
    // The characters from position: count of them, all to the end when count is
    // negative, cut at the end; none from a position at or past the end.
    void substr(uint64_t position, int64_t count, StringBody& out) const;

private:
    void replace(StringHeader* rep);
    StringHeader* m_Rep;
};

extern template class StringBody<char>;
extern template class StringBody<char16_t>;
}
