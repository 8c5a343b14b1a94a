#pragma once
// The choices the SLAM tracker and the coupler make alike among a frame's
// attributes: the depth image of the frame (the newest at or after the
// frame's time, else the newest), its colour image (the last of the
// frame's time), and whether a key or name is listed.
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class AttributeImage;
class AttributeList;

bool IsDepthImageFormat(uint32_t format);
bool IsColourImageFormat(uint32_t format);
// Among the list's depth images with a data time after `after`
// (nanoseconds): the last listed of those at or after t that is newest so
// far, else the newest (the first of equal times); null when none.
AttributeImage* PickDepthImage(AttributeList& list, KitTimestamp t, int64_t after);
// The last listed colour image (RGB565, RGB8888, NV12, NV21) of data time t.
AttributeImage* PickColourImage(AttributeList& list, KitTimestamp t);
bool Listed(const KitVector<KitByteArray>& list, const KitByteArray& key);
bool Listed(const KitVector<KitString>& list, const KitString& name);
}
