/*
 * Fills and copies a camera record, storing inverse focal lengths beside the focal lengths so
 * readers need not divide.
 */
#include "Tracking/SLAMMap/Hooks/MapHandles.h"

#include <cstring>

namespace VRIX
{
void MapCameraRecord::setIntrinsics(float width, float height, float fx, float fy, float cx, float cy)
{
    camera[0] = width;
    camera[1] = height;
    camera[4] = fx;
    camera[5] = fy;
    camera[6] = fx != 0.0f ? 1.0f / fx : 0.0f;
    camera[7] = fy != 0.0f ? 1.0f / fy : 0.0f;
    camera[8] = cx;
    camera[9] = cy;
}

bool MapCameraRecord::copyFrom(const MapCameraRecord& other)
{
    if (this == &other)
        return true;
    // The list goes first because only it can fail, leaving both fixed blocks untouched on false.
    if (!floats.assign(other.floats))
        return false;
    std::memcpy(camera, other.camera, sizeof(camera));
    std::memcpy(imageBlock, other.imageBlock, sizeof(imageBlock));
    return true;
}
}
