/*
 * Owning byte arrays and the tagged keys built on them. Copies go through assign, which allocates
 * and fills a new block before freeing the old one, while moves pass the block on without
 * allocating. The tagged form stores tag and text in one block and reads them back by position, so
 * keys compare as plain bytes.
 */
#include "Tracking/Base/KitByteArray.h"

#include <cstring>
#include <utility>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitString.h"

namespace VRIX
{
// Delegating to the default constructor sets m_Data to null first, because assign frees whatever
// it holds.
KitByteArray::KitByteArray(const void* bytes, uint64_t length) : KitByteArray()
{
    assign(bytes, length);
}

KitByteArray::KitByteArray(const KitByteArray& other) : KitByteArray()
{
    assign(other.m_Data, other.m_Size);
}

KitByteArray::KitByteArray(KitByteArray&& other) noexcept
    : m_Data(std::exchange(other.m_Data, nullptr)), m_Size(std::exchange(other.m_Size, 0))
{
}

KitByteArray::~KitByteArray()
{
    CountedAlignedFree(m_Data);
}

KitByteArray& KitByteArray::operator=(const KitByteArray& other)
{
    if (this != &other)
        assign(other.m_Data, other.m_Size);
    return *this;
}

KitByteArray& KitByteArray::operator=(KitByteArray&& other) noexcept
{
    if (this != &other)
    {
        // The old block goes to the other array, whose clear frees it and leaves that array empty.
        std::swap(m_Data, other.m_Data);
        std::swap(m_Size, other.m_Size);
        other.clear();
    }
    return *this;
}

void KitByteArray::assign(const void* bytes, uint64_t length)
{
    if (bytes == nullptr)
        length = 0;
    // The new block is filled before the old one goes: the source may be inside it.
    uint8_t* block = static_cast<uint8_t*>(CountedAlignedAlloc(static_cast<size_t>(length), 1));
    // When the allocation fails the array ends up empty; the old bytes are not kept.
    if (block == nullptr)
        length = 0;
    else if (length != 0)
        std::memcpy(block, bytes, static_cast<size_t>(length));
    CountedAlignedFree(m_Data);
    m_Data = block;
    m_Size = length;
}

void KitByteArray::clear()
{
    CountedAlignedFree(m_Data);
    m_Data = nullptr;
    m_Size = 0;
}

TaggedByteArray::~TaggedByteArray() = default;

void TaggedByteArray::set(const char* text, uint16_t tag)
{
    set(text, text != nullptr ? std::strlen(text) : 0, tag);
}

void TaggedByteArray::set(const KitString& text, uint16_t tag)
{
    set(text.c_str(), text.length(), tag);
}

void TaggedByteArray::set(const char* text, uint64_t length, uint16_t tag)
{
    uint8_t* block = static_cast<uint8_t*>(CountedAlignedAlloc(static_cast<size_t>(length + 2), 1));
    if (block == nullptr)
    {
        clear();
        return;
    }
    // Tag 0x0102 with the text "ab" becomes the bytes 01 02 61 62, size 4.
    block[0] = static_cast<uint8_t>(tag >> 8);
    block[1] = static_cast<uint8_t>(tag & 0xFF);
    if (length != 0)
        std::memcpy(block + 2, text, static_cast<size_t>(length));
    CountedAlignedFree(m_Data);
    m_Data = block;
    m_Size = length + 2;
}

int32_t TaggedByteArray::tag() const
{
    if (m_Size < 2)
        return -1;
    // The result lies between 0 and 65,535, so it cannot be mistaken for the -1 above.
    return (static_cast<int32_t>(m_Data[0]) << 8) | m_Data[1];
}

KitString TaggedByteArray::text() const
{
    if (m_Size <= 2)
        return KitString();
    return KitString(reinterpret_cast<const char*>(m_Data + 2), m_Size - 2);
}
}
