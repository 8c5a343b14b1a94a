#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/PixelFormat.h"
#include "Runtime/Math/Color.h"

// Pixels of textures from files reach the blitter in their stored layout
// (uploads converting for the device, mip generation, script copies), so
// every layout pair and mode is driven here with the pixels taken from the
// input. Header: source and destination format, operation, source and
// destination sides, a placement offset, then the source pixels. Each image
// sits in its own allocation with guard bytes after it that must stay: a
// read past the source shows under the address sanitizer, a write past the
// destination in the guard.
namespace
{
const int kFormats[] = {1, 2, 3, 4, 5, 6, 7, 8, 13, 14, 15, 16, 17, 18, 19, 20, 21, 1000};
constexpr size_t kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);
constexpr size_t kGuard = 16;

void CheckGuard(const std::vector<uint8_t>& buffer, size_t used)
{
    for (size_t i = used; i < buffer.size(); ++i)
        if (buffer[i] != 0xA5)
            __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    const int sourceFormat = kFormats[data[0] % kFormatCount];
    const int destinationFormat = kFormats[data[1] % kFormatCount];
    const int operation = data[2];
    const int sw = 1 + data[3] % 96, sh = 1 + data[4] % 96;
    const int dw = 1 + data[5] % 96, dh = 1 + data[6] % 96;
    const int x = static_cast<int8_t>(data[7]), y = static_cast<int8_t>(data[8]);
    const ColorRGBA32 colour(data[3], data[7], data[8], data[2]);
    data += 9;
    size -= 9;

    // Rows padded by a few bytes when asked, as views of larger images are.
    const int sourcePixel = GetTextureFormatDescriptor(sourceFormat).GetBytesPerPixel();
    const int destinationPixel = GetTextureFormatDescriptor(destinationFormat).GetBytesPerPixel();
    const int padding = (operation & 0x80) != 0 ? 3 : 0;
    const size_t sourceRow = static_cast<size_t>(sw) * sourcePixel + padding;
    const size_t destinationRow = static_cast<size_t>(dw) * destinationPixel + padding;
    const size_t sourceBytes = sourceRow * sh, destinationBytes = destinationRow * dh;
    std::vector<uint8_t> source(sourceBytes);
    std::memcpy(source.data(), data, size < sourceBytes ? size : sourceBytes);
    std::vector<uint8_t> destination(destinationBytes + kGuard, 0xA5);
    std::memset(destination.data(), 0, destinationBytes);

    const ImageRef from(sw, sh, static_cast<int>(sourceRow), sourceFormat, source.data());
    ImageRef to(dw, dh, static_cast<int>(destinationRow), destinationFormat, destination.data());
    switch (operation & 7)
    {
    case 0: case 1: case 2:
        to.BlitImage(from, static_cast<ImageBlitMode>(operation & 7));
        break;
    case 3:
        to.BlitImageAt(x, y, from);
        break;
    case 4:
        to.BlitImage(from, ImageBlitMode::BilinearScale);
        to.FlipImageY();
        break;
    case 5:
        to.ClearImage(colour, (operation >> 3) & 3);
        break;
    default:
    {
        // A mip chain of the source's layout built from its pixels.
        std::vector<uint8_t> chain(CalculateImageMipMapSize(sw, sh, sourceFormat) + kGuard, 0xA5);
        const size_t levelBytes = CalculateImageSize(sw, sh, sourceFormat);
        std::memcpy(chain.data(), source.data(), std::min(levelBytes, sourceBytes));
        CreateMipMap(chain.data(), sw, sh, 1, sourceFormat);
        CheckGuard(chain, chain.size() - kGuard);
        break;
    }
    }
    CheckGuard(destination, destinationBytes);
    return 0;
}
