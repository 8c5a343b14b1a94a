#pragma once
// Keyframes for the terrain stages' tests: a camera straight above the
// ground plane (the plane frame is the map frame, z up), its stored colour
// image painted from the plane point each pixel sees, and a grey pyramid.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TrackingImages.h"
#include "tests/support/TrueMapContents.h"

namespace orvex::test
{
// Red, green, blue of the plane point (x, y).
using PlanePaint = std::function<void(double x, double y, uint8_t rgb[3])>;

struct DownwardView
{
    double x0 = 0, y0 = 0, altitude = 1.0;  // the camera centre above (x0, y0)
    int32_t width = 160, height = 120;
    float focal = 100;
};

// The camera pixel's plane point, and the plane point's camera pixel.
inline void PlaneOfPixel(const DownwardView& view, double u, double v, double& x, double& y)
{
    x = view.x0 + (u - view.width / 2.0) * view.altitude / view.focal;
    y = view.y0 - (v - view.height / 2.0) * view.altitude / view.focal;
}

// A stored image of the format ("RGB8888", "RGB565", "NV12" or "NV21"),
// each pixel painted from its plane point.
inline VRIX::SmartPtr<VRIX::SharedImage> PaintedImage(const DownwardView& view, uint32_t format,
                                                      const PlanePaint& paint)
{
    const int32_t w = view.width, h = view.height;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 4, 255);
    for (int32_t v = 0; v < h; ++v)
        for (int32_t u = 0; u < w; ++u)
        {
            double x, y;
            PlaneOfPixel(view, u, v, x, y);
            paint(x, y, &rgb[(static_cast<size_t>(v) * w + u) * 4]);
        }
    VRIX::SmartPtr<VRIX::SharedImage> image(new VRIX::SharedImage());
    image->allocate(VRIX::KitSize{w, h}, VRIX::KitSize{w, h}, format, 16);
    uint8_t* out = image->pixels();
    if (format == VRIX::kPixelFormatRGB8888)
        std::memcpy(out, rgb.data(), rgb.size());
    else if (format == VRIX::kPixelFormatRGB565)
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
        {
            const uint16_t value = static_cast<uint16_t>((rgb[4 * i] >> 3) << 11 | (rgb[4 * i + 1] >> 2) << 5 | rgb[4 * i + 2] >> 3);
            std::memcpy(out + 2 * i, &value, 2);
        }
    else
    {
        std::vector<uint8_t> nv = RGB8888ToNV12(rgb, w, h);
        if (format == VRIX::kPixelFormatNV21)
            for (size_t i = static_cast<size_t>(w) * h; i + 1 < nv.size(); i += 2)
                std::swap(nv[i], nv[i + 1]);
        std::memcpy(out, nv.data(), nv.size());
    }
    return image;
}

// A grey pyramid of the given level count over a noise image (sharp: many
// more FAST corners on level 0 than on level 1), or over a flat one.
inline VRIX::SmartPtr<VRIX::KeyframePyramid> GreyPyramid(int32_t width, int32_t height, int32_t levels, bool sharp)
{
    TrackingImage grey(width, height, sharp ? GreyPattern::Noise : GreyPattern::Checkers, 5);
    if (!sharp)
        for (int32_t y = 0; y < height; ++y)
            std::memset(grey.image().row(y), 100, static_cast<size_t>(width));
    VRIX::ImagePyramid pyramid = PyramidOf(grey.image(), levels);
    return VRIX::KeyframePyramid::copyOf(pyramid);
}

// The keyframe of the view: the pose (map to camera), the calibration of
// its image size and focal length, a sharp four-level pyramid and the
// painted image (none for format 0).
inline VRIX::SmartPtr<VRIX::SnapshotKeyframe> DownwardKeyframe(const DownwardView& view, uint32_t format,
                                                               const PlanePaint& paint, int64_t stamp = 1)
{
    VRIX::SmartPtr<VRIX::SnapshotKeyframe> keyframe(new VRIX::SnapshotKeyframe());
    const float r[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    const float t[3] = {static_cast<float>(-view.x0), static_cast<float>(view.y0), static_cast<float>(view.altitude)};
    keyframe->pose.set(r, t);
    const float none[8] = {};
    keyframe->calibration.setParameters({float(view.width), float(view.height)}, {view.focal, view.focal},
                                        {view.width / 2.0f, view.height / 2.0f}, none);
    keyframe->pyramid = GreyPyramid(view.width, view.height, 4, true);
    if (format != 0)
        keyframe->colourImage = PaintedImage(view, format, paint);
    keyframe->timestamp = VRIX::KitTimestamp::fromNanoseconds(stamp);
    return keyframe;
}
}

namespace orvex::test
{
// The pose (map to camera, z up) of a camera at centre looking at target,
// the image's x to the right and y down as far as they can be; straight
// down, x along the map's x.
inline void LookAtPose(const double centre[3], const double target[3], float pose[12])
{
    double z[3] = {target[0] - centre[0], target[1] - centre[1], target[2] - centre[2]};
    const double zl = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& v : z)
        v /= zl;
    double x[3] = {z[1], -z[0], 0.0};  // z x up
    const double xl = std::sqrt(x[0] * x[0] + x[1] * x[1]);
    if (xl < 1e-9)
    {
        x[0] = 1;
        x[1] = 0;
    }
    else
        for (double& v : x)
            v /= xl;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    const double* rows[3] = {x, y, z};
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            pose[3 * i + j] = static_cast<float>(rows[i][j]);
        pose[9 + i] = static_cast<float>(-(rows[i][0] * centre[0] + rows[i][1] * centre[1] + rows[i][2] * centre[2]));
    }
}

// A true keyframe of the view with a sharp four-level pyramid (or the given
// pyramid) and its painted image of the format.
inline TrueMapKeyframe TrueDownwardKeyframe(const DownwardView& view, int64_t stamp, uint32_t format,
                                            const PlanePaint& paint, int32_t levels = 4, bool sharp = true)
{
    TrueMapKeyframe keyframe;
    const float pose[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, static_cast<float>(-view.x0), static_cast<float>(view.y0),
                            static_cast<float>(view.altitude)};
    std::copy(pose, pose + 12, keyframe.pose);
    keyframe.stamp = stamp;
    const VRIX::SmartPtr<VRIX::KeyframePyramid> pyramid = GreyPyramid(view.width, view.height, levels, sharp);
    for (int32_t level = 0; level < pyramid->levelCount(); ++level)
    {
        const VRIX::ImageBuffer& image = pyramid->level(level);
        TrueMapImage grey;
        grey.format = VRIX::kPixelFormatGrayscale;
        grey.width = image.width();
        grey.height = image.height();
        for (int32_t y = 0; y < image.height(); ++y)
            grey.bytes.insert(grey.bytes.end(), image.row(y), image.row(y) + image.width());
        keyframe.levels.push_back(grey);
    }
    if (format != 0)
    {
        const VRIX::SmartPtr<VRIX::SharedImage> image = PaintedImage(view, format, paint);
        keyframe.colour.format = format;
        keyframe.colour.width = view.width;
        keyframe.colour.height = view.height;
        keyframe.colour.bytes.assign(image->pixels(), image->pixels() + image->buffer()->size());
    }
    keyframe.focal[0] = keyframe.focal[1] = view.focal;
    keyframe.principal[0] = view.width / 2.0f;
    keyframe.principal[1] = view.height / 2.0f;
    return keyframe;
}
}
