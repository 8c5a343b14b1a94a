#pragma once
// What the small-blurred-image relocaliser keeps: for a frame in which
// tracking succeeded, a record with its two small images, its pose and
// identity and its 2D-3D correspondences of that moment; when tracking is
// lost, pose candidates from the stored records, tried best (least error)
// first. Plain values with deep copies; the relocaliser's own lock guards
// them.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
// A map point seen at a normalised image position.
struct RelocatorCorrespondence
{
    float point[3] = {0, 0, 0};
    float observed[2] = {0, 0};
    MapPointHandle handle;  // invalid in a new entry
};

struct RelocatorImageRecord
{
    ImageBuffer first;
    int32_t firstBlock[20] = {};
    ImageBuffer second;
    int32_t secondBlock[20] = {};
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // world to camera
    int32_t frameNumber = 0;
    int64_t frameTime = 0;
    float frameValue = 0;
    KitVector<RelocatorCorrespondence> correspondences;
    // One per correspondence; 0 marks one whose map point is gone.
    KitVector<float> priorWeights;
    uint64_t mapRevision = 0;
    uint64_t adjustmentRevision = 0;

    // Empty images (alignment 16, pixel format 0x10001100, view format
    // 0x10001101), zero blocks and identity fields, identity pose.
    RelocatorImageRecord() = default;
    RelocatorImageRecord(const RelocatorImageRecord& other) { copy(*this, other); }
    RelocatorImageRecord& operator=(const RelocatorImageRecord& other)
    {
        if (this != &other)
            copy(*this, other);
        return *this;
    }

    // Images by value (new pixels, alignment 16), blocks, pose, identity,
    // revisions and both vectors deeply. False when storage could not be had.
    static bool copy(RelocatorImageRecord& destination, const RelocatorImageRecord& source);
};

struct RelocatorCandidate
{
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    uint64_t record = 0;  // the stored record it came from
    float point[3] = {0, 0, 0};
    float value = 0;
    float error = 0;
};

// By ascending error (equal errors in no set order); records move whole.
void SortRelocatorCandidates(RelocatorCandidate* candidates, uint64_t count);
}
