/*
 * Deep-copies relocaliser records and sorts pose candidates by error. The record's copy
 * constructor and assignment call copy but drop its result, so only a direct call reports failed
 * storage.
 */
#include "Tracking/SLAMTracking/Relocalisation/RelocatorRecords.h"

#include <algorithm>
#include <cstring>

#include "Tracking/Base/KitQuickSort.h"

namespace VRIX
{
namespace
{
bool CopyImage(ImageBuffer& to, const ImageBuffer& from)
{
    // An empty source counts as success and leaves the destination empty too.
    if (from.pixels() == nullptr || from.width() < 1 || from.height() < 1)
    {
        to.release();
        return true;
    }
    to.release();  // new storage, never a view's foreign pixels
    to.copyFrom(from.pixels(), from.size(), from.bufferSize(), 16);
    return to.pixels() != nullptr;
}
}

bool RelocatorImageRecord::copy(RelocatorImageRecord& d, const RelocatorImageRecord& s)
{
    bool ok = CopyImage(d.first, s.first) && CopyImage(d.second, s.second);
    std::memcpy(d.firstBlock, s.firstBlock, sizeof(d.firstBlock));
    std::memcpy(d.secondBlock, s.secondBlock, sizeof(d.secondBlock));
    std::memcpy(d.pose, s.pose, sizeof(d.pose));
    d.frameNumber = s.frameNumber;
    d.frameTime = s.frameTime;
    d.frameValue = s.frameValue;
    d.mapRevision = s.mapRevision;
    d.adjustmentRevision = s.adjustmentRevision;
    // assign comes first so that the vector is copied even after an image failed.
    ok = d.correspondences.assign(s.correspondences) && ok;
    return d.priorWeights.assign(s.priorWeights) && ok;
}

void SortRelocatorCandidates(RelocatorCandidate* candidates, uint64_t count)
{
    // The sort takes a signed 32-bit count, hence the cap.
    KitQuickSort(candidates, int32_t(std::min<uint64_t>(count, 0x7FFFFFFF)),
                 [](const RelocatorCandidate& a, const RelocatorCandidate& b) { return a.error < b.error; });
}
}
