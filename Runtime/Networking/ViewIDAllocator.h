#pragma once
#include <cstdint>
#include <utility>
#include <vector>

struct NetworkViewID;

// Who owns an allocated view identifier. Identifiers are handed out in
// numbered batches (batch b covers b * batch size up to b * batch size +
// batch size - 1): the server records for each batch the player it gave it
// to; a client records the batches it received and the free ranges it may
// still hand out.
struct ViewIDAllocator
{
    // Server: the player index of each batch, by batch index.
    std::vector<int32_t> m_OwnerTable;
    // Client: the batch indexes received.
    std::vector<int32_t> m_OwnBatches;
    // {first m_ID, count} ranges this peer may still hand out.
    std::vector<std::pair<int32_t, int32_t>> m_FreeRanges;
    int32_t m_BatchSize = 50;
    int32_t m_MinimumFree = 100;
    int32_t m_OutstandingRequests = 0;
    int32_t m_OwnPlayer = -1;
    int32_t m_ServerPlayer = 0;

    void Initialize(int32_t batchSize, int32_t minimumFree, int32_t serverPlayer, int32_t ownPlayer);
    // Records the batch as the player's; answers its index.
    int32_t AssignBatch(int32_t player);
    // Takes a received batch: its identifiers become free to hand out.
    void AddBatch(int32_t batch);
    // The server's own batch: its identifiers become free to hand out here
    // while the owner table keeps answering for everyone.
    void AddServerBatch();
    // Identifiers this peer may still hand out.
    int64_t GetFreeCount() const;
    // The next free identifier, or the unassigned one when none is left.
    // Only 1 to 2^29 - 1 are handed out: 0 reads as unassigned, and the
    // compact form carries no more.
    NetworkViewID TakeViewID();
    // The owner's player index: the server's for scene identifiers; -1 on the
    // server for a batch it never assigned.
    int32_t FindOwner(const NetworkViewID& id) const;
};
