#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Runtime/Serialize/SwapEndianBytes.h"

// Reads stored values from a byte range in the data's byte order: the
// metadata of a serialized file, the type trees and type records inside it.
// Every read is checked against the end of the range: one that does not fit
// answers false and moves nothing. The cursor belongs to the caller, so that
// nested readers of one range (a type record inside the metadata) move it on.
class BoundedByteReader
{
public:
    BoundedByteReader(const uint8_t*& cursor, const uint8_t* end, bool swap)
        : m_Start(cursor), m_Cursor(cursor), m_End(end), m_Swap(swap)
    {
    }

    template<class T>
    bool Read(T& value)
    {
        if (Remaining() < sizeof(T))
            return false;
        std::memcpy(&value, m_Cursor, sizeof(T));
        if (m_Swap)
            SwapEndianBytes(value);
        m_Cursor += sizeof(T);
        return true;
    }
    bool Skip(size_t size)
    {
        if (Remaining() < size)
            return false;
        m_Cursor += size;
        return true;
    }
    // A string up to its zero byte, or up to the end of the range when it
    // has none; never fails.
    void ReadString(std::string& out)
    {
        const size_t left = Remaining();
        // An empty range may have no storage at all: memchr takes no null.
        const void* zero = left != 0 ? std::memchr(m_Cursor, 0, left) : nullptr;
        const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - m_Cursor) : left;
        out.assign(reinterpret_cast<const char*>(m_Cursor), length);
        m_Cursor += zero != nullptr ? length + 1 : length;
    }
    // A zero-terminated string in place; false when the range ends first.
    bool ReadCString(const char*& text)
    {
        const void* zero = Remaining() != 0 ? std::memchr(m_Cursor, 0, Remaining()) : nullptr;
        if (zero == nullptr)
            return false;
        text = reinterpret_cast<const char*>(m_Cursor);
        m_Cursor = static_cast<const uint8_t*>(zero) + 1;
        return true;
    }
    // Padding to a multiple of 4, counted from where the reader started.
    bool Align4()
    {
        const size_t offset = static_cast<size_t>(m_Cursor - m_Start);
        return Skip(((offset + 3) & ~static_cast<size_t>(3)) - offset);
    }
    // Whether count entries of at least minimumSize bytes each can follow.
    bool CountFits(int64_t count, size_t minimumSize) const
    {
        return count >= 0 && static_cast<uint64_t>(count) <= Remaining() / std::max<size_t>(minimumSize, 1);
    }

    size_t Remaining() const { return static_cast<size_t>(m_End - m_Cursor); }
    const uint8_t* Position() const { return m_Cursor; }
    const uint8_t*& Cursor() { return m_Cursor; }
    const uint8_t* End() const { return m_End; }
    bool Swaps() const { return m_Swap; }

private:
    const uint8_t* m_Start;
    const uint8_t*& m_Cursor;
    const uint8_t* m_End;
    bool m_Swap;
};
