#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Image/ImageRef.h"

// Compressed levels come from files and bundles: a header of format, sides
// and destination sides (one byte each), then the blocks. The decoder gets
// exactly CalculateImageSize bytes in their own allocation (a read past them
// shows under the address sanitizer) and a destination with guard bytes that
// must stay; its texels are then padded and converted as an upload would.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    static const int kFormats[] = {30, 31, 32, 33, 45, 46, 47, 10, 34, 48};
    const int format = kFormats[data[0] % (sizeof(kFormats) / sizeof(kFormats[0]))];
    const int width = 1 + data[1] % 64, height = 1 + data[2] % 64;
    const int destinationWidth = 1 + data[3] % 72, destinationHeight = 1 + data[4] % 72;
    data += 5;
    size -= 5;

    const size_t levelBytes = CalculateImageSize(width, height, format);
    std::vector<uint8_t> level(levelBytes, 0);
    std::memcpy(level.data(), data, size < levelBytes ? size : levelBytes);
    const size_t destinationBytes = static_cast<size_t>(destinationWidth) * static_cast<size_t>(destinationHeight) * 4;
    std::vector<uint8_t> destination(destinationBytes + 16, 0xA5);
    const bool decoded = DecompressTextureBlocks(format, width, height, 0, level.data(), destinationWidth,
                                                 destinationHeight, destination.data());
    for (size_t i = destinationBytes; i < destination.size(); ++i)
        if (destination[i] != 0xA5)
            __builtin_trap();
    if (decoded != ((format >= 30 && format <= 33) || (format >= 45 && format <= 47)))
        __builtin_trap();
    if (!decoded)
        return 0;
    ImageRef image(destinationWidth, destinationHeight, destinationWidth * 4, kTexFormatRGBA32, destination.data());
    PadImageEdges(image, width < destinationWidth ? width : destinationWidth,
                  height < destinationHeight ? height : destinationHeight);
    std::vector<uint8_t> rgb565(static_cast<size_t>(destinationWidth) * destinationHeight * 2);
    ImageRef(destinationWidth, destinationHeight, destinationWidth * 2, kTexFormatRGB565, rgb565.data())
        .BlitImage(image, ImageBlitMode::Copy);
    return 0;
}
