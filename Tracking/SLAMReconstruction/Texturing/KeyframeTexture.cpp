/*
 * Keeps keyframe records with their pose in both directions, projects observed map points through
 * them, and holds the bit set and sorted candidate insertion used in texturing. Whichever way a
 * record is built, one pose is copied and the other computed from it, so the two stay inverse to
 * each other. updatePoints uses the pose held at the time of the call, so it has to run again
 * after setPose for the points to match.
 */
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"

namespace VRIX
{
namespace
{
// The inverse of a rigid pose: the transposed rotation and -R^T t.
void InvertRigid(const float pose[12], float out[12])
{
    // Transposing inverts the matrix only for a pure rotation; a pose with scale would come out
    // wrong. The output must not overlap the input.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = pose[c * 3 + r];
    // Reads the transposed rotation just written to out, so it has to follow the loop above. With
    // no rotation, a translation of (1, 2, 3) becomes (-1, -2, -3).
    for (int r = 0; r < 3; ++r)
        out[9 + r] = -(out[r * 3] * pose[9] + out[r * 3 + 1] * pose[10] + out[r * 3 + 2] * pose[11]);
}
}

KeyframeTexture::KeyframeTexture(uint16_t id, const float worldToCamera[12], KeyframePyramid* greyImage,
                                 SharedImage* colourImage, SharedImage* depthImage)
    : keyframeId(id), grey(greyImage), colour(colourImage), depth(depthImage)
{
    setPose(worldToCamera);
}

KeyframeTexture KeyframeTexture::make(uint16_t id, const float cameraToWorld[12], KeyframePyramid* greyImage,
                                      SharedImage* colourImage, SharedImage* depthImage)
{
    KeyframeTexture record;
    record.keyframeId = id;
    record.grey = greyImage;
    record.colour = colourImage;
    record.depth = depthImage;
    // The given pose is the inverse one here, the reverse of the constructor, so it is stored
    // exactly and the world-to-camera pose is the computed one.
    std::copy(cameraToWorld, cameraToWorld + 12, record.inversePose);
    InvertRigid(cameraToWorld, record.pose);
    return record;
}

void KeyframeTexture::setPose(const float value[12])
{
    std::copy(value, value + 12, pose);
    InvertRigid(pose, inversePose);
}

const ImageBuffer* KeyframeTexture::greyImage() const
{
    if (!grey || grey->levelCount() < 1 || grey->level(0).pixels() == nullptr)
        return nullptr;
    // Points into the pyramid that grey holds, so it is good only while that pyramid lives.
    return &grey->level(0);
}

void KeyframeTexture::updatePoints(const Keyframe& keyframe)
{
    points.clear();
    for (const KeyframeObservation& seen : keyframe.observations)
    {
        MapPoint* point = seen.point;
        if (point == nullptr || point->valid == 0)
            continue;
        Observation* observation = point->observations.findItem(seen.observation);
        if (observation == nullptr || observation->active == 0)
            continue;
        const float* p = point->position;
        float c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = pose[r * 3] * p[0] + pose[r * 3 + 1] * p[1] + pose[r * 3 + 2] * p[2] + pose[9 + r];
        // The negated test drops NaN depths as well as points at or behind the camera, which keeps
        // the division below from meeting zero. A camera point (1, 0.5, 2) is stored as (0.5,
        // 0.25, 2).
        if (!(c[2] > 0) || !std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]))
            continue;
        points.push_back(Vec3F{{c[0] / c[2], c[1] / c[2], c[2]}});
    }
}

bool KitBitset::reset(uint64_t bits)
{
    // Rounds up to whole bytes: 9 bits take 2.
    const uint64_t count = (bits + 7) / 8;
    if (!bytes.resize(count))
        return false;
    // Set only once the storage is there, since test and set check their index against it alone.
    bitCount = bits;
    if (count != 0)
        std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    return true;
}

uint64_t InsertCandidate(TextureCandidate* items, uint64_t count, const TextureCandidate& candidate)
{
    // The first candidate of a greater score, by binary search: scores are
    // kept ascending.
    uint64_t low = 0, high = count;
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (items[middle].score > candidate.score)
            high = middle;
        else
            low = middle + 1;
    }
    // The ranges overlap, hence memmove. Inserting score 2 into 1, 2, 2, 3 ends the search at 3,
    // so only the last record moves and the new one follows its equals.
    if (low < count)
        std::memmove(static_cast<void*>(items + low + 1), items + low, (count - low) * sizeof(TextureCandidate));
    items[low] = candidate;
    return low;
}

uint64_t InsertCandidate(KitVector<TextureCandidate>& candidates, const TextureCandidate& candidate)
{
    // Taken before the append, which only makes room: the sorted insertion then shifts over the
    // added slot. The candidate must not be an element of this vector, as growing and shifting
    // move its records.
    const uint64_t count = candidates.size();
    if (!candidates.pushBack(candidate))
        return count;
    return InsertCandidate(candidates.data(), count, candidate);
}

PosedPairingFrame::PosedPairingFrame(std::optional<uint64_t> imageTime, std::optional<uint64_t> depthTime,
                                     const float value[12])
    : PairingFrame(imageTime, depthTime)
{
    std::copy(value, value + 12, pose);
}
}
