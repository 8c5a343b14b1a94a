#pragma once
// The SLAM tests' corner-rich frame: bright squares on a varied grey, so
// corners are found everywhere, with the frame's pyramid. Header only.
#include <cstdint>
#include <memory>

#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"

namespace orvex::test
{
inline uint8_t SquaresPixel(int x, int y)
{
    return ((x / 12 + y / 12) % 3 == 0) ? 220 : uint8_t(60 + (x * 7 + y * 13) % 40);
}

// A width x height frame of squares with a pyramid of the given levels.
inline VRIX::SLAMFrameInput SquaresFrameInput(int width, int height, int levels)
{
    VRIX::SLAMFrameInput frame;
    frame.image.resize(VRIX::KitSize{width, height});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.image.row(y)[x] = SquaresPixel(x, y);
    auto pyramid = std::make_shared<VRIX::ImagePyramid>(levels);
    pyramid->build(frame.image, true, 16);
    frame.pyramid = pyramid;
    return frame;
}
} // namespace orvex::test
