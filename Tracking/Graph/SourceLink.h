#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class BaseNode;
class ISourceNode;

// One per source added to a graph: the token that travels along a chain once
// per step, and the run queue on which nodes without a running worker wait
// until the source's thread drains it. Cleared (closed) when the source is
// removed or the graph torn down; a drain stops at the next node then.
//
// Locks: the drain lock is held for a whole drain, and a drain may reach the
// graph's sources lock (a reporter collecting garbage), so the drain lock is
// taken before the sources lock, never while holding it. The queue lock is a
// leaf.
class SourceLink : public KitRefCounted
{
public:
    explicit SourceLink(ISourceNode* source);
    ~SourceLink() override;

    bool isOpen() const { return m_Open.load(std::memory_order_acquire); }
    void close() { m_Open.store(false, std::memory_order_release); }
    ISourceNode* source() const { return m_Source.get(); }

    // Appends the node (retained), also when it is queued already.
    void push(BaseNode* node);
    // The first queued node (retained for the caller), or null.
    SmartPtr<BaseNode> popFront();
    uint64_t pendingCount();

    KitMutex& drainLock() { return m_DrainLock; }
    bool isDraining() const { return m_Draining.load(std::memory_order_acquire) != 0; }
    void setDraining(bool draining) { m_Draining.store(draining ? 1 : 0, std::memory_order_release); }

private:
    SmartPtr<ISourceNode> m_Source;
    KitVector<SmartPtr<BaseNode>> m_Queue;
    std::atomic<bool> m_Open;
    KitMutex m_QueueLock;
    KitMutex m_DrainLock;
    std::atomic<int32_t> m_Draining;
};
}
