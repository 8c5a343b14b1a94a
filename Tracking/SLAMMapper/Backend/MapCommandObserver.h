#pragma once
// What the mapper tells an observer of its map commands: a command queued
// or executed, a keyframe command's statistics, the keyframe remover's and
// the ICP adjuster's reports. Every notification does nothing here; the
// observer is built by the mapper and kept by its back end and store.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"

namespace VRIX
{
class MapCommandObserver : public KitRefCounted
{
public:
    explicit MapCommandObserver(KitRefCounted* owner = nullptr) : owner(owner) {}

    virtual void commandQueued(const void* /*command*/) {}
    virtual void commandExecuted(const void* /*command*/, int32_t /*result*/) {}
    virtual void recordKeyframeStatistics(const void* /*record*/) {}
    virtual void reportKeyframeRemoval(const void* /*record*/) {}
    virtual void reportICP(const void* /*statistics*/) {}

    KitRefCounted* owner;  // not retained
    uint8_t buffer[4096] = {};
    KitMutex bufferLock;  // guards buffer; a leaf
    KitMutex reportLock;  // guards the reports; a leaf
};
}
