#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformImageFiles.h"

// The kit's image loaders, from bytes and from a file: either an image whose
// pixels fill its buffer size, or a failure that allocated nothing.
namespace
{
void Check(const ARImageBuffer_& image, int result)
{
    if (result != 0)
    {
        if (image.pixels != nullptr)
            __builtin_trap();
        return;
    }
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0 ||
        image.bufferSize < static_cast<uint64_t>(image.stride) * static_cast<uint64_t>(image.height - 1))
        __builtin_trap();
    // Every byte of the buffer is readable.
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < image.bufferSize; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(image.pixels)[i]);
    PLAlignedFree(image.pixels);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ARImageBuffer_ decoded = {};
    Check(decoded, PLDecodeImage(&decoded, data, size, 0, 1, 16, 0));

    static const std::string path = "/tmp/kit_image_decode_" + std::to_string(getpid()) + ".img";
    if (FILE* file = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
        const PLLocatedPath located = {path.c_str(), nullptr};
        for (uint32_t type : {kPLImagePGM, kPLImagePNG})
        {
            ARImageBuffer_ loaded = {};
            Check(loaded, PLLoadImage(&loaded, &located, type, 1, 16, 0));
        }
        std::remove(path.c_str());
    }
    return 0;
}
