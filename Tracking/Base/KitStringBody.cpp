/*
 * Manages the one block behind each string: Allocate makes a terminated block, the methods fill
 * it, and replace frees the old block and installs the new one. Filling comes before replacing, so
 * a source inside the old block stays readable and a throwing allocation leaves the text as it
 * was.
 */
#include "Tracking/Base/KitStringBody.h"

#include <cstring>
#include <new>

namespace VRIX::detail
{
namespace
{
// Never written: the empty text of every string of capacity 0.
template<class C>
struct EmptyBlock
{
    StringHeader header;
    // Directly follows the header, where text() looks, so an empty string reads as a terminated
    // text.
    C text[4];
};
constinit EmptyBlock<char> g_EmptyNarrow = {{0, 0}, {0}};
constinit EmptyBlock<char16_t> g_EmptyWide = {{0, 0}, {0}};

template<class C>
StringHeader* Empty();
template<>
StringHeader* Empty<char>()
{
    return &g_EmptyNarrow.header;
}
template<>
StringHeader* Empty<char16_t>()
{
    return &g_EmptyWide.header;
}

template<class C>
C* Text(StringHeader* rep)
{
    return reinterpret_cast<C*>(rep + 1);
}

template<class C>
StringHeader* Allocate(uint64_t capacity, uint64_t length)
{
    if (capacity == 0)
        return Empty<C>();
    // Five char take 5 + 24 = 29 bytes, rounded up to 32; the 24 cover the 16-byte header and the
    // terminator.
    const size_t bytes = (static_cast<size_t>(capacity) * sizeof(C) + 24 + 3) & ~static_cast<size_t>(3);
    StringHeader* rep = static_cast<StringHeader*>(::operator new[](bytes));
    rep->length = length;
    rep->capacity = capacity;
    Text<C>(rep)[length] = 0;
    return rep;
}
}

template<class C>
StringBody<C>::StringBody() : m_Rep(Empty<C>())
{
}

template<class C>
StringBody<C>::~StringBody()
{
    if (m_Rep != Empty<C>())
        ::operator delete[](m_Rep);
}

template<class C>
void StringBody<C>::replace(StringHeader* rep)
{
    if (m_Rep != Empty<C>())
        ::operator delete[](m_Rep);
    m_Rep = rep;
}

template<class C>
void StringBody<C>::init(uint64_t length, uint64_t capacity)
{
    // The length is cut to the capacity, because Allocate writes the terminator at that index.
    replace(Allocate<C>(capacity, length < capacity ? length : capacity));
}

template<class C>
void StringBody<C>::copyExact(const C* chars, uint64_t n)
{
    StringHeader* rep = Allocate<C>(n, n);
    if (n != 0)
        std::memcpy(Text<C>(rep), chars, n * sizeof(C));
    replace(rep);
}

template<class C>
void StringBody<C>::reserve(uint64_t n)
{
    if (m_Rep->capacity >= n)
        return;
    StringHeader* rep = Allocate<C>(n, m_Rep->length);
    std::memcpy(Text<C>(rep), text(), m_Rep->length * sizeof(C));
    replace(rep);
}

template<class C>
void StringBody<C>::append(const C* chars, uint64_t n)
{
    if (n == 0)
        return;
    const uint64_t length = m_Rep->length;
    // Length 10, capacity 10 and 3 more characters give m = 13 and a block of 13 + 10 = 23, so
    // later appends fit in place.
    const uint64_t m = length + n;
    if (m > m_Rep->capacity)
    {
        // Filled before the old block goes: the source may lie inside it.
        StringHeader* rep = Allocate<C>(m + m_Rep->capacity, m);
        std::memcpy(Text<C>(rep), text(), length * sizeof(C));
        std::memcpy(Text<C>(rep) + length, chars, n * sizeof(C));
        replace(rep);
        return;
    }
    std::memmove(mutableText() + length, chars, n * sizeof(C));
    m_Rep->length = m;
    mutableText()[m] = 0;
}

template<class C>
int64_t StringBody<C>::find(C ch, uint64_t start) const
{
    const C* t = text();
    // Looking for the zero character itself gives -1, since the loop ends there.
    for (uint64_t i = start; i < m_Rep->length && t[i] != 0; ++i)
    {
        if (t[i] == ch)
            return static_cast<int64_t>(i);
    }
    return -1;
}

template<class C>
void StringBody<C>::substr(uint64_t position, int64_t count, StringBody& out) const
{
    const uint64_t length = m_Rep->length;
    if (position >= length)
    {
        out.copyExact(nullptr, 0);
        return;
    }
    const uint64_t rest = length - position;
    // Compared with the rest, as position + count could overflow: length 10, position 7, count 5
    // gives 3.
    const uint64_t n = count < 0 || static_cast<uint64_t>(count) > rest ? rest : static_cast<uint64_t>(count);
    out.copyExact(text() + position, n);
}

// These match the extern declarations in the header; another character type needs its own Empty as
// well.
template class StringBody<char>;
template class StringBody<char16_t>;
}
