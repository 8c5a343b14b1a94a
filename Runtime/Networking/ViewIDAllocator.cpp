/*
 * Hands out view identifiers from numbered batches and tells which player owns one. On the server,
 * AssignBatch records the owner of each batch and AddServerBatch keeps one for local use; a client
 * feeds received batch indexes to AddBatch. TakeViewID then draws from the free ranges in the
 * order they were added. Initialize comes first, because the batch size it sets turns batch
 * indexes into identifiers and back.
 */
#include "Runtime/Networking/ViewIDAllocator.h"

#include <algorithm>

#include "Runtime/Networking/NetworkViewID.h"

void ViewIDAllocator::Initialize(int32_t batchSize, int32_t minimumFree, int32_t serverPlayer, int32_t ownPlayer)
{
    m_BatchSize = batchSize;
    m_MinimumFree = minimumFree;
    m_ServerPlayer = serverPlayer;
    m_OwnPlayer = ownPlayer;
    m_OwnerTable.clear();
    m_OwnBatches.clear();
    m_FreeRanges.clear();
    m_OutstandingRequests = 0;
}

int32_t ViewIDAllocator::AssignBatch(int32_t player)
{
    m_OwnerTable.push_back(player);
    // The new batch's index is the table size before the push: with two batches recorded, the next
    // is 2.
    return static_cast<int32_t>(m_OwnerTable.size() - 1);
}

void ViewIDAllocator::AddBatch(int32_t batch)
{
    m_OwnBatches.push_back(batch);
    // In 64 bits: a batch index from the wire times the size must not wrap.
    const int64_t first = static_cast<int64_t>(batch) * m_BatchSize;
    m_FreeRanges.emplace_back(static_cast<int32_t>(first), m_BatchSize);
}

int32_t ViewIDAllocator::FindOwner(const NetworkViewID& id) const
{
    if (id.m_Type == 1)
        return m_ServerPlayer;
    // With a batch size of 50, identifier 149 falls in batch 2; the guard avoids a division by
    // zero.
    const int64_t batch = m_BatchSize > 0 ? static_cast<int64_t>(id.m_ID) / m_BatchSize : 0;
    // A peer without received batches answers from the owner table; one with them can only tell
    // its own from the rest, which it credits to the server.
    if (m_OwnBatches.empty())
        return batch >= 0 && batch < static_cast<int64_t>(m_OwnerTable.size()) ? m_OwnerTable[static_cast<size_t>(batch)]
                                                                                : -1;
    return std::find(m_OwnBatches.begin(), m_OwnBatches.end(), batch) != m_OwnBatches.end() ? m_OwnPlayer
                                                                                              : m_ServerPlayer;
}

void ViewIDAllocator::AddServerBatch()
{
    // Recorded only in the owner table: an entry in m_OwnBatches would turn FindOwner away from
    // that table.
    const int64_t first = static_cast<int64_t>(AssignBatch(m_OwnPlayer)) * m_BatchSize;
    m_FreeRanges.emplace_back(static_cast<int32_t>(first), m_BatchSize);
}

namespace
{
// The identifiers of a range that can be handed out: from 1 (0 reads as
// unassigned) below 2^29 (the largest the compact form carries); a range
// made from a batch index off the wire may hold none.
constexpr int64_t kFirstUsable = 1;
constexpr int64_t kPastLastUsable = int64_t{1} << 29;

std::pair<int64_t, int64_t> UsableSpan(const std::pair<int32_t, int32_t>& range)
{
    const int64_t low = std::max<int64_t>(range.first, kFirstUsable);
    // Added in 64 bits, as first plus count may pass the 32-bit limit. {0, 50} gives 1 up to but
    // excluding 50, so 49 identifiers.
    const int64_t high = std::min<int64_t>(static_cast<int64_t>(range.first) + std::max(range.second, 0), kPastLastUsable);
    // Raising high to low makes an unusable range empty, so GetFreeCount never adds a negative
    // number.
    return {low, std::max(low, high)};
}
}

int64_t ViewIDAllocator::GetFreeCount() const
{
    int64_t count = 0;
    for (const auto& range : m_FreeRanges)
    {
        const auto span = UsableSpan(range);
        count += span.second - span.first;
    }
    return count;
}

NetworkViewID ViewIDAllocator::TakeViewID()
{
    while (!m_FreeRanges.empty())
    {
        const auto span = UsableSpan(m_FreeRanges.front());
        if (span.first >= span.second)
        {
            m_FreeRanges.erase(m_FreeRanges.begin());
            continue;
        }
        // From {0, 50} this hands out 1 and leaves {2, 48}; a range used up is erased by a later
        // call.
        m_FreeRanges.front() = {static_cast<int32_t>(span.first + 1), static_cast<int32_t>(span.second - span.first - 1)};
        return NetworkViewID{0, static_cast<uint32_t>(span.first), 0};
    }
    return NetworkViewID();
}
