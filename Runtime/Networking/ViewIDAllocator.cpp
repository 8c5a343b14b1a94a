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
    const int64_t batch = m_BatchSize > 0 ? static_cast<int64_t>(id.m_ID) / m_BatchSize : 0;
    if (m_OwnBatches.empty())
        return batch >= 0 && batch < static_cast<int64_t>(m_OwnerTable.size()) ? m_OwnerTable[static_cast<size_t>(batch)]
                                                                                : -1;
    return std::find(m_OwnBatches.begin(), m_OwnBatches.end(), batch) != m_OwnBatches.end() ? m_OwnPlayer
                                                                                              : m_ServerPlayer;
}

void ViewIDAllocator::AddServerBatch()
{
    const int64_t first = static_cast<int64_t>(AssignBatch(m_OwnPlayer)) * m_BatchSize;
    m_FreeRanges.emplace_back(static_cast<int32_t>(first), m_BatchSize);
}

int64_t ViewIDAllocator::GetFreeCount() const
{
    int64_t count = 0;
    for (const auto& range : m_FreeRanges)
        count += range.first == 0 && range.second > 0 ? range.second - 1 : std::max(range.second, 0);
    return count;
}

NetworkViewID ViewIDAllocator::TakeViewID()
{
    while (!m_FreeRanges.empty())
    {
        auto& range = m_FreeRanges.front();
        if (range.first == 0 && range.second > 0)
        {
            ++range.first;
            --range.second;
        }
        if (range.second <= 0 || range.first < 0)
        {
            m_FreeRanges.erase(m_FreeRanges.begin());
            continue;
        }
        const NetworkViewID id{0, static_cast<uint32_t>(range.first), 0};
        ++range.first;
        --range.second;
        return id;
    }
    return NetworkViewID();
}
