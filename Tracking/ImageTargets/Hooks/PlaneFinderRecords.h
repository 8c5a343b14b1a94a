#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"

// What other nodes see of the plane finder: its interface adapter and its
// per-frame quality record.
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
