#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tracking/Image/BlurDDetector.h"

// The BlurD detector on camera-like pixels of any content: bytes 0..2 give
// the width, height (1..96 each) and the room for keypoints (0..255), the
// rest the pixels (repeated to fill). Every record must lie in the image
// with a valid orientation, scale and descriptor, and never past the room.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int32_t width = 1 + data[0] % 96, height = 1 + data[1] % 96, room = data[2];
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = data[3 + i % (size - 3)];
    std::vector<VRIX::BlurDKeypoint> out(static_cast<size_t>(room) + 1);
    int32_t count = -1;
    if (VRIX::detectBlurDKeypoints(pixels.data(), width, height, width, out.data(), room, &count) != 1)
        __builtin_trap();
    if (count < 0 || count > room)
        __builtin_trap();
    for (int32_t i = 0; i < count; ++i)
    {
        const VRIX::BlurDKeypoint& k = out[static_cast<size_t>(i)];
        if (!(k.x >= 0 && k.x < width && k.y >= 0 && k.y < height) || !(k.orientation >= 0 && k.orientation < 6.3f) ||
            !std::isfinite(k.scale) || k.polarity > 1)
            __builtin_trap();
        for (uint8_t b : k.descriptor)
            if (b > 127)
                __builtin_trap();
    }
    return 0;
}
