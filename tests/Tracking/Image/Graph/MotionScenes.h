#pragma once
// Scenes for the motion-state tracker's tests: random 16 x 16 blocks of two
// grey values with a little pixel noise on an endless plane (corners at
// block corners on every level, distinct scores so that suppression keeps
// one, texture for the patch search), drawn shifted by a number of pixels.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Tracking/Base/KitTime.h"
#include "tests/support/KitCameraFeeder.h"

namespace orvex::test
{
inline uint8_t BlockValue(int32_t x, int32_t y)
{
    uint32_t h = static_cast<uint32_t>(x >> 4) * 73856093u ^ static_cast<uint32_t>(y >> 4) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    uint32_t n = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    n ^= n >> 16;
    n *= 0x45d9f3bu;
    n ^= n >> 16;
    return static_cast<uint8_t>(((h & 1) != 0 ? 200 : 40) + (n & 15));
}

// The scene moved right by shift pixels.
inline void DrawBlocks(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t shift)
{
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            pixels[static_cast<int64_t>(y) * stride + x] = BlockValue(x - shift + 4096, y);
}

inline void DrawFlat(uint8_t* pixels, int32_t height, int32_t stride, uint8_t value)
{
    std::memset(pixels, value, static_cast<size_t>(stride) * static_cast<size_t>(height));
}

// A graph's "camera" port fed with the blocks scene (shifted by shift) or,
// while flat is non-zero, a flat view of that value, and the scenes' clock,
// which each frame moves on by 1/30 s.
struct MotionSceneFeed
{
    explicit MotionSceneFeed(VRIX::NodeGraph& graph)
    {
        Now() = 1'000'000'000;
        feeder = std::make_unique<KitCameraFeeder>(
            graph, "camera", VRIX::KitSize{640, 480},
            [this](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t) {
                if (flat != 0)
                    DrawFlat(pixels, height, stride, flat);
                else
                    DrawBlocks(pixels, width, height, stride, shift);
            });
    }
    // The next frame, the scene moved on by moveBy pixels.
    void step(int32_t moveBy = 0)
    {
        shift += moveBy;
        feeder->step();
        Now() += 33'333'333;
    }
    static std::atomic<int64_t>& Now()
    {
        static std::atomic<int64_t> now{0};
        return now;
    }
    static VRIX::KitTimestamp Clock() { return VRIX::KitTimestamp::fromNanoseconds(Now().load()); }

    std::unique_ptr<KitCameraFeeder> feeder;
    int32_t shift = 0;
    uint8_t flat = 0;
};
}
