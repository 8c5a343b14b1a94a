/*
 * Reduces each text to one pointer, either into the common-string table or to the characters of a
 * counted heap block. assign asks FindCommonString first, which hashes the text and searches a
 * single bucket of the lookup, and only an unknown text gets a block from MakeCountedCopy. Copies
 * go through Share, which raises the block's count; a text is dropped through Release, which
 * lowers it and frees the block at zero. Common texts have no header, so the count is touched only
 * after checking for them.
 */
#include "Runtime/BaseClasses/InternedString.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Serialize/CommonStringTable.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
enum
{
    kCommonStringBucketCount = 19,
    kInternedStringHeaderSize = 4,
    kInternedStringMaxCount = 0xFFFF,
};

struct CommonStringEntry
{
    uint32_t hash;
    const char* text;
};
typedef dynamic_array<CommonStringEntry> CommonStringBucket;

CommonStringBucket* g_CommonStringBuckets = nullptr;

// Entries keep pointers into the common table, not copies, so only the bucket arrays are
// allocated. A second call finds the buckets in place and does nothing.
void BuildCommonStringLookup(void*)
{
    if (g_CommonStringBuckets != nullptr)
        return;
    void* memory = AllocateWithLabel(sizeof(CommonStringBucket) * kCommonStringBucketCount, 16, kMemString,
                                     kAllocateOptionNone, "", __LINE__);
    g_CommonStringBuckets = static_cast<CommonStringBucket*>(memory);
    for (int i = 0; i < kCommonStringBucketCount; ++i)
        new (&g_CommonStringBuckets[i]) CommonStringBucket(kMemString);
    const char* const end = kCommonStringTable + kCommonStringTableSize;
    // The table is a run of NUL-terminated texts back to back, so length + 1 leads to the next
    // one.
    for (const char* text = kCommonStringTable; text < end; text += std::strlen(text) + 1)
    {
        const uint32_t hash = CommonStringHash(text);
        g_CommonStringBuckets[hash % kCommonStringBucketCount].push_back({hash, text});
    }
    for (int i = 0; i < kCommonStringBucketCount; ++i)
        g_CommonStringBuckets[i].shrink_to_fit();
}

void DestroyCommonStringLookup(void*)
{
    if (g_CommonStringBuckets == nullptr)
        return;
    // The buckets were constructed in raw memory, so each is destroyed by hand before the block is
    // freed.
    for (int i = 0; i < kCommonStringBucketCount; ++i)
        g_CommonStringBuckets[i].~CommonStringBucket();
    FreeWithLabel(g_CommonStringBuckets, kMemString);
    g_CommonStringBuckets = nullptr;
}

InitCleanupRegistration g_CommonStringLookupRegistration(&BuildCommonStringLookup, &DestroyCommonStringLookup, 0);

// Valid only for counted texts: a common text has no header, and the word before it belongs to the
// table.
uint32_t* InternedHeader(const char* text)
{
    return reinterpret_cast<uint32_t*>(const_cast<char*>(text) - kInternedStringHeaderSize);
}

const char* MakeCountedCopy(const char* text, MemLabelId label)
{
    const size_t length = std::strlen(text);
    char* block = static_cast<char*>(AllocateWithLabel(length + 1 + kInternedStringHeaderSize, 16, label,
                                                       kAllocateOptionNone, "", __LINE__));
    // Count 1 in the low half, label in the high half: label 5 gives 0x00050001. One word lets the
    // count change atomically while the label stays readable.
    const uint32_t header = 1u | (static_cast<uint32_t>(label) << 16);
    std::memcpy(block, &header, sizeof(header));
    std::memcpy(block + kInternedStringHeaderSize, text, length + 1);
    return block + kInternedStringHeaderSize;
}

const char* EmptyCommonString()
{
    return CommonStringAt(kCommonStringOffset_Empty);
}
}

uint32_t CommonStringHash(const char* text)
{
    uint32_t h = 0;
    for (const signed char* c = reinterpret_cast<const signed char*>(text); *c != 0; ++c)
    {
        // Sign extension makes byte 0xE9 add -23, not 233. For "ab", 0x61 becomes 0x610 + 0x62 =
        // 0x672.
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(*c));
        const uint32_t g = h & 0xF0000000u;
        // Clears the top four bits and folds them into bits 4 to 7, so the hash stays below 2^28.
        h = h ^ g ^ (g >> 24);
    }
    return h;
}

const char* FindCommonString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    if (IsCommonStringPointer(text))
        return text;
    const uint32_t hash = CommonStringHash(text);
    if (g_CommonStringBuckets == nullptr)
    {
        // Before the lookup exists (or after it is gone), search the table itself.
        const char* const end = kCommonStringTable + kCommonStringTableSize;
        for (const char* common = kCommonStringTable; common < end; common += std::strlen(common) + 1)
            if (std::strcmp(common, text) == 0)
                return common;
        return nullptr;
    }
    for (const CommonStringEntry& entry : g_CommonStringBuckets[hash % kCommonStringBucketCount])
        if (entry.hash == hash && std::strcmp(entry.text, text) == 0)
            return entry.text;
    return nullptr;
}

InternedString::InternedString() : m_Str(EmptyCommonString())
{
}

// Starting from the common empty string gives the Release inside assign a valid pointer to look
// at.
InternedString::InternedString(const char* text, MemLabelId label) : m_Str(EmptyCommonString())
{
    assign(text, label);
}

InternedString::InternedString(const InternedString& other) : m_Str(EmptyCommonString())
{
    Share(other);
}

InternedString::~InternedString()
{
    Release();
    m_Str = nullptr;
}

InternedString& InternedString::operator=(const InternedString& other)
{
    // Different pointers mean different blocks, so releasing this text first cannot free the one
    // that other still holds.
    if (this != &other && m_Str != other.m_Str)
    {
        Release();
        Share(other);
    }
    return *this;
}

void InternedString::assign(const char* text, MemLabelId label)
{
    if (text == nullptr)
        text = "";
    // The text may be this string's own characters: copy before letting go.
    const char* common = FindCommonString(text);
    const char* fresh = common != nullptr ? common : MakeCountedCopy(text, label);
    Release();
    m_Str = fresh;
}

void InternedString::clear()
{
    Release();
    m_Str = EmptyCommonString();
}

size_t InternedString::length() const
{
    return std::strlen(m_Str);
}

bool InternedString::IsCommon() const
{
    return IsCommonStringPointer(m_Str);
}

// A snapshot: other threads may change the count before the caller uses it.
int InternedString::GetRefCount() const
{
    if (m_Str == nullptr || IsCommon())
        return 0;
    return static_cast<int>(__atomic_load_n(InternedHeader(m_Str), __ATOMIC_RELAXED) & 0xFFFF);
}

// Overwrites m_Str without releasing it, so the caller must have released the old text or hold a
// common one.
void InternedString::Share(const InternedString& other)
{
    const char* text = other.m_Str;
    if (text == nullptr || IsCommonStringPointer(text))
    {
        m_Str = text != nullptr ? text : EmptyCommonString();
        return;
    }
    uint32_t* header = InternedHeader(text);
    uint32_t word = __atomic_load_n(header, __ATOMIC_RELAXED);
    for (;;)
    {
        if ((word & 0xFFFF) >= kInternedStringMaxCount)
        {
            // One more share would wrap the 16-bit count and free the block
            // while copies still use it: this copy gets a block of its own.
            m_Str = MakeCountedCopy(text, static_cast<MemLabelId>(word >> 16));
            return;
        }
        // A failed exchange reloads word with the current header, so the next round tests the
        // limit again on the fresh count.
        if (__atomic_compare_exchange_n(header, &word, word + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
            break;
    }
    m_Str = text;
}

void InternedString::Release()
{
    const char* text = m_Str;
    // With the pointer null, a second Release does nothing; assign, clear and operator= set a new
    // text straight afterwards.
    m_Str = nullptr;
    if (text == nullptr || IsCommonStringPointer(text))
        return;
    uint32_t* header = InternedHeader(text);
    // Taking 1 from 0x00050001 leaves 0x00050000: the count is zero and label 5 is still there for
    // the free. The result of the subtraction itself is tested, so exactly one thread sees zero.
    const uint32_t result = __atomic_sub_fetch(header, 1u, __ATOMIC_ACQ_REL);
    if ((result & 0xFFFF) == 0)
        FreeWithLabel(header, static_cast<MemLabelId>(result >> 16));
}

bool operator==(const InternedString& a, const InternedString& b)
{
    // Equal texts can live in separate counted blocks, since assign never searches existing ones,
    // so differing pointers still need the character comparison.
    return a.m_Str == b.m_Str || std::strcmp(a.m_Str, b.m_Str) == 0;
}
