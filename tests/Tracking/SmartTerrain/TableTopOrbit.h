#pragma once
// The table-top orbit with colour frames, for the tests that run terrain
// construction over true-map snapshots: 16 keyframes on a circle 1.3 from the
// table's centre and 1.3 above it (45 degrees down), each with its colour
// frame in the format and the grey pyramid of its luma; the map's points
// drawn at the density (points a square unit).
#include <cstdint>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TrueMapContents.h"

namespace orvex::test
{
inline TrueMapImage GreyImage(const VRIX::ImageBuffer& image)
{
    TrueMapImage out;
    out.format = VRIX::kPixelFormatGrayscale;
    out.width = image.width();
    out.height = image.height();
    for (int32_t y = 0; y < image.height(); ++y)
        out.bytes.insert(out.bytes.end(), image.row(y), image.row(y) + image.width());
    return out;
}

// A keyframe's colour frame at its pose, in the format, and the grey
// pyramid of its luma.
inline void DrawKeyframe(const SlamTableTop& room, uint32_t format, TrueMapKeyframe& keyframe)
{
    const std::vector<uint8_t> rgb = RenderTableTopRGB8888(room, SlamCamera(), SlamPose::of(keyframe.pose));
    const std::vector<uint8_t> nv12 = RGB8888ToNV12(rgb, 640, 480);
    keyframe.colour.format = format;
    keyframe.colour.width = 640;
    keyframe.colour.height = 480;
    keyframe.colour.bytes = format == VRIX::kPixelFormatNV12 ? nv12 : rgb;
    const VRIX::ImagePyramid pyramid = PyramidOf(LumaOfNV12(nv12, 640, 480), 4);
    keyframe.levels.clear();
    for (int32_t level = 0; level < pyramid.levelCount(); ++level)
        keyframe.levels.push_back(GreyImage(pyramid.level(level)));
}

inline TableTopTrueMap TableTopOrbit(const SlamTableTop& room, uint32_t format, double density = 60.0)
{
    TableTopMapOptions options;
    options.density = density;
    options.orbitRadius = 1.3;
    options.orbitHeight = 1.3;
    options.keyframes = 16;
    TableTopTrueMap truth = MakeTableTopTrueMap(MakeTableTopScene(3), options);
    for (TrueMapKeyframe& keyframe : truth.map.keyframes)
        DrawKeyframe(room, format, keyframe);
    return truth;
}
}
