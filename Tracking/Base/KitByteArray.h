#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VRIX
{
class KitString;

// A block of bytes it owns (copies are deep), from the counted aligned heap
// with alignment 1; null while empty. A null source counts as no bytes.
class KitByteArray
{
public:
    KitByteArray() : m_Data(nullptr), m_Size(0) {}
    KitByteArray(const void* bytes, uint64_t length);
    KitByteArray(const KitByteArray& other);
    KitByteArray(KitByteArray&& other) noexcept;
    virtual ~KitByteArray();
    KitByteArray& operator=(const KitByteArray& other);
    KitByteArray& operator=(KitByteArray&& other) noexcept;

    // Replaces the bytes by a copy in a block of exactly the length (also for
    // 0). The source may lie inside the array's own bytes.
    void assign(const void* bytes, uint64_t length);
    void clear();

    const uint8_t* data() const { return m_Data; }
    uint64_t size() const { return m_Size; }
    // Inline with the last bytes compared first: keys searched linearly
    // share their leading tag, so most candidates differ at the end.
    bool operator==(const KitByteArray& other) const
    {
        if (m_Size != other.m_Size)
            return false;
        if (m_Size == 0)
            return true;
        return m_Data[m_Size - 1] == other.m_Data[m_Size - 1] && std::memcmp(m_Data, other.m_Data, m_Size) == 0;
    }
    bool operator!=(const KitByteArray& other) const { return !(*this == other); }

protected:
    uint8_t* m_Data;
    uint64_t m_Size;
};

// A compact key: a 16-bit tag, high byte first, then the characters of a text
// (no terminating zero). Keys of SLAM map items and tracker data.
class TaggedByteArray : public KitByteArray
{
public:
    TaggedByteArray() = default;
    TaggedByteArray(const char* text, uint16_t tag) { set(text, tag); }
    TaggedByteArray(const KitString& text, uint16_t tag) { set(text, tag); }
    ~TaggedByteArray() override;
    static TaggedByteArray make(const KitString& text, uint16_t tag) { return TaggedByteArray(text, tag); }

    void set(const char* text, uint16_t tag);
    void set(const KitString& text, uint16_t tag);
    // The tag, or -1 when the array is shorter than two bytes.
    int32_t tag() const;
    // The text after the tag; empty when there is none.
    KitString text() const;

private:
    void set(const char* text, uint64_t length, uint16_t tag);
};
}
