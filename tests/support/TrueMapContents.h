#pragma once
// What a true SLAM map holds, as plain lists (tests/support/TrueMapSnapshots.h
// makes the map and pins its snapshot): keyframes at their poses (world to
// camera, rotation row by row then translation) with their stamps and,
// when given, their images and intrinsics, map
// points with their ids, directions, uncertainties, validity and sighting
// counts, map lines by their two ends (their ids 0, 1, ... in list order),
// and the gravity a device measured there.
#include <cstdint>
#include <vector>

namespace orvex::test
{
// An image a keyframe stores: its kit pixel-format code (0: none), size and
// bytes, row after row as the format lays them out (grey levels one byte a
// pixel; NV12 the luma rows, then the chroma pairs).
struct TrueMapImage
{
    uint32_t format = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

struct TrueMapKeyframe
{
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    int64_t stamp = 0;  // nanoseconds
    // Optional images: the grey pyramid's levels (level 0 the camera image
    // the intrinsics refer to) and the stored colour image.
    std::vector<TrueMapImage> levels;
    TrueMapImage colour;
    float focal[2] = {500, 500};
    float principal[2] = {320, 240};
};

struct TrueMapPoint
{
    uint32_t id = 0;
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};
    // Uncertainty state 0 (none) or 2 (the covariance holds), the
    // covariance row by row.
    int32_t uncertainty = 0;
    float covariance[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t valid = 1;
    uint32_t observations = 2;
};

struct TrueMapLine
{
    float start[3] = {0, 0, 0};
    float end[3] = {0, 0, 0};
    uint8_t valid = 1;
};

struct TrueMapContents
{
    std::vector<TrueMapKeyframe> keyframes;
    std::vector<TrueMapPoint> points;
    std::vector<TrueMapLine> lines;
    float gravity[3] = {0, 0, -9.81f};
};
}
