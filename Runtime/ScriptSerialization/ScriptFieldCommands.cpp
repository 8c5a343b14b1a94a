/*
 * Storage handling for command lists, plus a compile-time table of minimum sizes. The capacity's
 * top bit decides ownership: growing past a borrowed buffer copies the records to an owned block,
 * and from then on the list reallocates and frees it. Growth can move the records, so references
 * from Append or At do not outlive it.
 */
#include "Runtime/ScriptSerialization/ScriptFieldCommands.h"

#include <array>
#include <cstring>
#include <utility>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/ScriptSerialization/ScriptValueKinds.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"

namespace
{
constexpr uint32_t kCommandAlignment = 8;

template<size_t... K>
constexpr std::array<uint32_t, kScriptValueKindCount> MinimumSizes(std::index_sequence<K...>)
{
    return {static_cast<uint32_t>(SerializeTraits<ScriptNativeType<static_cast<int>(K)>>::kMinimumByteSize)...};
}
constexpr std::array<uint32_t, kScriptValueKindCount> kMinimumSizes =
    MinimumSizes(std::make_index_sequence<kScriptValueKindCount>{});
}

uint32_t GetScriptValueMinimumSize(ScriptValueKind kind)
{
    // An out-of-range kind gives 0, a lower bound that claims nothing.
    return kind < kScriptValueKindCount ? kMinimumSizes[kind] : 0;
}

ScriptFieldCommandList::ScriptFieldCommandList(MemLabelId label)
    : m_Storage(nullptr), m_Label(label), m_Count(0), m_Capacity(0)
{
}

ScriptFieldCommandList::ScriptFieldCommandList(ScriptFieldCommand* borrowed, uint32_t count, uint32_t capacity,
                                               MemLabelId label)
    : m_Storage(borrowed), m_Label(label), m_Count(count), m_Capacity(capacity | kBorrowedBit)
{
}

void ScriptFieldCommandList::Reserve(uint32_t n)
{
    if (n <= capacity())
        return;
    const size_t bytes = static_cast<size_t>(n) * sizeof(ScriptFieldCommand);
    if (IsBorrowed())
    {
        ScriptFieldCommand* owned =
            static_cast<ScriptFieldCommand*>(ORVEX_MALLOC_ALIGNED(m_Label, bytes, kCommandAlignment));
        if (m_Count != 0)
            std::memcpy(owned, m_Storage, static_cast<size_t>(m_Count) * sizeof(ScriptFieldCommand));
        m_Storage = owned;
    }
    else
        m_Storage = static_cast<ScriptFieldCommand*>(
            ReallocateWithLabel(m_Storage, bytes, kCommandAlignment, m_Label, kAllocateOptionNone, "", __LINE__));
    // A plain n clears the borrowed bit, so Release will free the new block; n must stay below
    // 0x80000000.
    m_Capacity = n;
}

void ScriptFieldCommandList::Release()
{
    if (!IsBorrowed() && m_Storage != nullptr)
        ORVEX_FREE(m_Label, m_Storage);
    // The reset makes a second Release, such as the destructor's, harmless. A borrowed list keeps
    // its records.
    if (!IsBorrowed())
    {
        m_Storage = nullptr;
        m_Count = 0;
        m_Capacity = 0;
    }
}

// Copies records only; the other list's flags, such as holdsReferences, are not merged.
void ScriptFieldCommandList::AppendAll(const ScriptFieldCommandList& other)
{
    if (other.empty())
        return;
    // Exact room, without doubling: 3 records plus 5 reserve 8.
    Reserve(m_Count + other.size());
    std::memcpy(m_Storage + m_Count, other.begin(), static_cast<size_t>(other.size()) * sizeof(ScriptFieldCommand));
    m_Count += other.size();
}
