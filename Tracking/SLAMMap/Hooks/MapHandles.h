#pragma once
// What of the SLAM map the layers below the map model name: a map's handle
// and the camera record of the relocaliser's keyframes and the ICP problem.
// The map itself is the map model's (Tracking/SLAMMap/SLAMMap.h).
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// Map id in the low 16 bits, generation in the high 16.
using MapHandle = uint32_t;

inline constexpr MapHandle MakeMapHandle(uint16_t id, uint16_t generation)
{
    return static_cast<MapHandle>(id) | static_cast<MapHandle>(generation) << 16;
}

// The camera model block of the relocaliser's keyframe record and the ICP
// problem (38 floats: the small image's width and height, two further
// values, fx, fy, their inverses, cx, cy, ...), its image block and a list
// of floats.
struct MapCameraRecord
{
    static constexpr int32_t kCameraFloats = 38;
    static constexpr int32_t kImageBlockBytes = 8232;

    float camera[kCameraFloats] = {};
    uint8_t imageBlock[kImageBlockBytes] = {};
    KitVector<float> floats;

    float width() const { return camera[0]; }
    float height() const { return camera[1]; }
    float fx() const { return camera[4]; }
    float fy() const { return camera[5]; }
    float ifx() const { return camera[6]; }
    float ify() const { return camera[7]; }
    float cx() const { return camera[8]; }
    float cy() const { return camera[9]; }
    // Sets the first ten values (the inverses from the focal lengths).
    void setIntrinsics(float width, float height, float fx, float fy, float cx, float cy);
    // Copies the three parts; false (the list unchanged) when it cannot grow.
    bool copyFrom(const MapCameraRecord& other);
};
}
