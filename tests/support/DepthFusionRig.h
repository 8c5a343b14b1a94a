#pragma once
// What the depth-fusion tests share: a mapper back end holding one map with
// the SLAM test camera, depth images of the SLAM scenes in either depth
// format, settings that mesh every fused frame, and waiting on a worker with
// a time limit. Header only, on the
// SLAM scene library.
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
// A "DEPTH-FLOAT" image of metres, or a "DEPTH-USHORT" one of millimetres.
inline VRIX::SmartPtr<VRIX::SharedImage> DepthImageOf(const std::vector<float>& metres, int32_t width,
                                                      int32_t height, bool millimetres)
{
    using namespace VRIX;
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{width, height},
                                                    millimetres ? kPixelFormatDepthUShort : kPixelFormatDepthFloat, 16));
    const std::vector<uint16_t> mm = millimetres ? DepthToMillimetres(metres) : std::vector<uint16_t>();
    for (int32_t y = 0; y < height; ++y)
    {
        uint8_t* row = image->pixels() + static_cast<int64_t>(y) * image->stride();
        if (millimetres)
            std::memcpy(row, mm.data() + static_cast<size_t>(y) * width, 2 * static_cast<size_t>(width));
        else
            std::memcpy(row, metres.data() + static_cast<size_t>(y) * width, 4 * static_cast<size_t>(width));
    }
    return image;
}

// A synchronous back end's settings with 2 cm voxels, a pass after every
// fused frame and every frame fused.
inline VRIX::SLAMConfiguration EveryFrameMeshed()
{
    VRIX::SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    VRIX::DepthFusionSettings& settings = configuration.depthFusion;
    settings.voxelSize = 0.02f;
    settings.truncation = 0.06f;
    settings.meshInterval = 1;
    settings.fuseFirstAtOnce = 0;
    settings.historyLength = 0;
    settings.maxQueue = 64;
    return configuration;
}

// Polls the condition until it holds or the limit passes.
inline bool WaitFor(const std::function<bool()>& condition, double seconds = 10.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A back end with one map whose camera is the SLAM test camera.
struct DepthFusionRig
{
    explicit DepthFusionRig(const VRIX::SLAMConfiguration& settings) : configuration(settings)
    {
        backend = new VRIX::SLAMMapperBackend(nullptr, nullptr, &configuration);
        map = addMap();
    }
    VRIX::MapHandle addMap()
    {
        VRIX::SLAMMap* made = backend->mapStore().createMap();
        const VRIX::MapHandle handle = made->handle();
        backend->visitMap(handle, [](VRIX::SLAMMap& live) { live.calibration.assign(SlamCamera()); });
        return handle;
    }

    VRIX::SLAMConfiguration configuration;
    VRIX::SmartPtr<VRIX::SLAMMapperBackend> backend;
    VRIX::MapHandle map = 0;
};
}
