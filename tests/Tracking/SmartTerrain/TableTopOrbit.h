#pragma once
// The table-top orbit with colour frames, for the tests that run terrain
// construction over true-map snapshots: 16 keyframes on a circle 1.3 from the
// table's centre and 1.3 above it (45 degrees down), each with its colour
// frame in the format and the grey pyramid of its luma; the map's points
// drawn at the density (points a square unit).
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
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

// A keyframe's frames at its pose: its colour frame both ways and the grey
// pyramid of its luma.
struct DrawnKeyframe
{
    std::vector<uint8_t> rgb, nv12;
    std::vector<TrueMapImage> levels;
};

// Drawn once per process for each scene and pose: the tests of a program
// draw the same orbit's keyframes, in either format (a frame is a pure
// function of the scene, kept by its fingerprint, and the pose).
inline const DrawnKeyframe& DrawnKeyframeAt(const SlamTableTop& room, const float pose[12])
{
    static std::mutex lock;
    static std::map<std::string, DrawnKeyframe> drawn;
    const uint64_t scene = room.scene.fingerprint();
    std::string key(sizeof scene + 12 * sizeof(float), '\0');
    std::memcpy(key.data(), &scene, sizeof scene);
    std::memcpy(key.data() + sizeof scene, pose, 12 * sizeof(float));
    {
        const std::lock_guard<std::mutex> held(lock);
        if (const auto found = drawn.find(key); found != drawn.end())
            return found->second;
    }
    DrawnKeyframe made;
    made.rgb = RenderTableTopRGB8888(room, SlamCamera(), SlamPose::of(pose));
    made.nv12 = RGB8888ToNV12(made.rgb, 640, 480);
    const VRIX::ImagePyramid pyramid = PyramidOf(LumaOfNV12(made.nv12, 640, 480), 4);
    for (int32_t level = 0; level < pyramid.levelCount(); ++level)
        made.levels.push_back(GreyImage(pyramid.level(level)));
    const std::lock_guard<std::mutex> held(lock);
    return drawn.emplace(std::move(key), std::move(made)).first->second;
}

// A keyframe's colour frame at its pose, in the format, and the grey
// pyramid of its luma.
inline void DrawKeyframe(const SlamTableTop& room, uint32_t format, TrueMapKeyframe& keyframe)
{
    const DrawnKeyframe& drawn = DrawnKeyframeAt(room, keyframe.pose);
    keyframe.colour.format = format;
    keyframe.colour.width = 640;
    keyframe.colour.height = 480;
    keyframe.colour.bytes = format == VRIX::kPixelFormatNV12 ? drawn.nv12 : drawn.rgb;
    keyframe.levels = drawn.levels;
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
