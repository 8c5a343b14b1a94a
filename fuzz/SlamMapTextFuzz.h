#pragma once
#include <string>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"

// The map text files WriteMapTextFiles made in the folder, loaded into the
// store's map as the harnesses of the map text all load them: keyframe
// images capped at 1 MiB of pixels and 1,024 a side, a 640 x 480 camera.
// What the load answers is the harness's to look at; the format is kept
// for a dump.
inline bool LoadFuzzMapText(VRIX::SLAMMapStore& store, VRIX::SLAMMap* map, VRIX::SLAMMapTextFormat& format,
                            const std::string& folder)
{
    format.limits.maxKeyframePixels = 1 << 20;
    format.limits.maxKeyframeImageSide = 1024;
    VRIX::CameraCalibration camera;
    const float coefficients[8] = {};
    camera.setParameters({640, 480}, {500, 500}, {320, 240}, coefficients);
    return store.loadMap(&format, map, (folder + "/map.xml").c_str(), "fuzz", camera);
}
