#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/KitType.h"

// What other nodes see of the plane finder: its interface adapter and its
// per-frame quality record, the interface it is found by and its frame
// quality as the graph's store holds it.
namespace VRIX
{
class AttributeStore;

// The plane finder's own interface: it adds no operation, it names the node.
VRIX_INTERFACE_ID(IPlaneFinder)

// The plane finder's current quality (0 low, 1 medium, 2 high). Each
// "FrameQuality" attribute holds a reference to it as its data, so readers
// see the current value, and a node gone before its attributes leaves none
// of them dangling.
class FrameQualityCell : public KitRefCounted
{
public:
    std::atomic<int64_t> value{0};
};

// The quality the newest "FrameQuality" from "PlaneFinder" in the store
// shows; -1 when none is there.
int64_t ReadFrameQuality(AttributeStore& store);
}

namespace VRIX::ImageTargets
{
// The plane finder's implementation object as the adapter reaches it.
class PlaneFinderOperations
{
public:
    virtual ~PlaneFinderOperations() = default;
    // The plane finder's request of another node; the answer is the node's.
    virtual int32_t request(void* argument) = 0;
};

// Attached to its node (its references are the node's); forwards to the
// node's implementation object, which outlives it.
class PlaneFinderAdapter : public KitRefCounted
{
public:
    PlaneFinderAdapter(KitRefCounted* node, PlaneFinderOperations* operations) : m_Operations(operations)
    {
        attachToOwner(node);
    }
    int32_t request(void* argument) { return m_Operations != nullptr ? m_Operations->request(argument) : -1; }
    KitSimpleMutex& lock() { return m_Lock; }

private:
    KitSimpleMutex m_Lock;
    PlaneFinderOperations* m_Operations;
};

// A frame's quality as the plane finder measures it. Assignment copies the
// block, the arrays (storage exactly the source's count when it must grow,
// else kept) and the two trailing values.
struct FrameQualityRecord
{
    float values[12] = {};
    KitVector<int32_t> first;
    KitVector<int32_t> second;
    int32_t trailing[2] = {0, 0};
};
}
