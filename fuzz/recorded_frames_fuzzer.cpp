#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMapper/Backend/RecordedFrameSource.h"
#include "fuzz/FuzzFiles.h"

// A recorded frame as a depth source meets it: the input is a flag byte, a
// little-endian 32-bit length, the depth-float file and the normal map (the
// rest), written into a folder of the input's own as frame 0 (and frame 1
// when the flag's low bit is set). Frames 0, 1 and -1 are loaded with and
// without force, and every load that succeeds is sampled for points and
// normals over a grid reaching past the image borders.
namespace
{
using namespace VRIX;

const std::string& Folder()
{
    static const std::string folder = MakeFuzzFolder("recorded_frames");
    return folder;
}

// Points and normals over a grid of at most 40 x 40 positions from a pixel
// before the image to one past it.
void Sample(const RecordedFrameSource& source, const CameraCalibration& camera)
{
    const ImageBuffer32& depth = source.depthImage();
    const float w = static_cast<float>(std::max(depth.width(), source.normalMap().width()));
    const float h = static_cast<float>(std::max(depth.height(), source.normalMap().height()));
    const float stepX = std::max(0.5f, (w + 2) / 40), stepY = std::max(0.5f, (h + 2) / 40);
    for (float y = -1.25f; y <= h + 1; y += stepY)
        for (float x = -1.25f; x <= w + 1; x += stepX)
        {
            const float at[2] = {x, y};
            float out[3];
            DepthPointAt(at, camera, source.currentPose(), depth, out);
            source.normalAt(at, camera, out);
            DepthNormalAt(nullptr, at, camera, source.currentPose(), depth, out);
        }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t flags = data[0];
    const size_t depthLength =
        std::min<size_t>(data[1] | (data[2] << 8) | (size_t(data[3]) << 16) | (size_t(data[4]) << 24), size - 5);
    const uint8_t* depth = data + 5;
    const uint8_t* normals = depth + depthLength;
    const size_t normalsLength = size - 5 - depthLength;
    const std::string& folder = Folder();
    for (int frame = 0; frame < 2; ++frame)
    {
        const std::string depthPath = folder + "/depth_" + std::to_string(frame) + ".zt";
        const std::string normalsPath = folder + "/normals_" + std::to_string(frame) + ".png";
        std::remove(depthPath.c_str());
        std::remove(normalsPath.c_str());
        if (frame == 0 || (flags & 1) != 0)
        {
            WriteFuzzBytes(depthPath, depth, depthLength);
            WriteFuzzBytes(normalsPath, normals, normalsLength);
        }
    }
    const float poses[24] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1, 0.5f, -0.25f, 2};
    SmartPtr<RecordedFrameSource> source = RecordedFrameSource::create(
        (folder + "/depth_%d.zt").c_str(), (folder + "/normals_%d.png").c_str(), poses, 2);
    if (!source)
        __builtin_trap();
    CameraCalibration camera;
    const float coefficients[8] = {};
    camera.setParameters({64, 48}, {50, 55}, {31.5f, 23.5f}, coefficients);
    const int32_t order[][2] = {{0, 0}, {0, 0}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}, {-1, 0}};
    for (const auto& step : order)
        if (source->loadFrame(step[0], step[1] != 0))
            Sample(*source, camera);
    return 0;
}
