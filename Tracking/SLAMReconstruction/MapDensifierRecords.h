#pragma once
// The small records the map densifier works with: the integer clip of a
// segment to an image, the peaks of a hypothesis profile, the tracks of
// samples, and references to keyframes and point observations. All are
// plain values copied by the kit's vectors (a track copies its samples).
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
class MapPoint;

// Inclusive bounds; an image of width w and height h is (0, w - 1, 0, h - 1).
struct ClipRect
{
    int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
};

// Cohen-Sutherland on integers: 1 with a and b moved onto the rectangle
// when some of the segment lies in it, 0 (both untouched by the last test)
// when it lies wholly outside. Products are taken in 64 bits, so any int32
// end points are safe.
int32_t ClipSegmentToRect(const ClipRect& rect, int32_t a[2], int32_t b[2]);

// A peak of the hypotheses' support profile: its value, where it is (the
// hypothesis index, -1 for none, and its good, poor and medium sightings)
// and how many equal values its top spans.
struct ProfilePeak
{
    float value = 0.0f;
    int32_t hypothesis = -1;
    int32_t good = 0, poor = 0, medium = 0;
    int32_t plateau = 0;
};
static_assert(sizeof(ProfilePeak) == 24, "value, 16 bytes of position, plateau");

// One sample of a track: two 16-byte halves.
struct DensifierSample
{
    float first[4] = {0, 0, 0, 0};
    float second[4] = {0, 0, 0, 0};
};
static_assert(sizeof(DensifierSample) == 32, "two 16-byte halves");

struct DensifierTrack
{
    int32_t values[3] = {0, 0, 0};
    KitVector<DensifierSample> samples;
};

// A keyframe with a value (a score or a count).
struct KeyframeRef
{
    int32_t value = 0;
    KeyframeHandle keyframe;
};

// A point seen by a keyframe: the point (not owned) and two 16-bit values
// (such as the observation's halves).
struct PointObservationRef
{
    MapPoint* point = nullptr;
    uint16_t first = 0, second = 0;
};
}
