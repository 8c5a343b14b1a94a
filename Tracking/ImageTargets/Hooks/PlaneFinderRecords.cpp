/*
 * Defines the plane finder's interface type and reads its live quality by scanning the store's
 * attributes for the newest matching one.
 */
#include "Tracking/ImageTargets/Hooks/PlaneFinderRecords.h"

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(IPlaneFinder, "IPlaneFinder")

int64_t ReadFrameQuality(AttributeStore& store)
{
    SmartPtr<AttributeList> found = store.queryByName("FrameQuality");
    AttributeBLOB* newest = nullptr;
    for (uint64_t i = 0; i < found->size(); ++i)
    {
        auto* blob = TypeCast<AttributeBLOB>(found->at(i));
        if (blob == nullptr || !blob->source().equals("PlaneFinder") || blob->getData() == nullptr)
            continue;
        // Equal times are settled by the higher sequence; on a full tie the earlier list entry
        // stays, since both comparisons are strict.
        if (newest == nullptr || newest->dataTime() < blob->dataTime() ||
            (newest->dataTime() == blob->dataTime() && newest->sequence() < blob->sequence()))
            newest = blob;
    }
    // The list holds the attribute, and the attribute its cell.
    return newest != nullptr ? static_cast<FrameQualityCell*>(newest->getData())->value.load(std::memory_order_acquire)
                             : -1;
}
}
