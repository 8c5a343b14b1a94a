#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Image/Core/ImageBuffer.h"

// The kit's image-file readers on one file of random bytes, named as each
// expects: a depth-float file, then a grey PNG and PGM. Whatever reads must
// have every pixel of its size readable; the images are then used (halved,
// compared) as the trackers use them.
namespace
{
template<class Element>
void Touch(const VRIX::ImageBufferOf<Element>& image)
{
    if (image.width() < 0 || image.height() < 0 || image.width() > image.bufferWidth() ||
        image.height() > image.bufferHeight() || (image.width() * image.height() != 0 && image.pixels() == nullptr))
        __builtin_trap();
    volatile double sum = 0;
    for (int32_t y = 0; y < image.height(); ++y)
        for (int32_t x = 0; x < image.width(); ++x)
            sum = sum + static_cast<double>(image.row(y)[x]);
}

std::string FixturePath(const char* extension)
{
    return "/tmp/depth_float_" + std::to_string(getpid()) + extension;
}

bool Write(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string depth = FixturePath(".zt");
    static const std::string png = FixturePath(".png");
    static const std::string pgm = FixturePath(".pgm");
    if (!Write(depth, data, size) || !Write(png, data, size) || !Write(pgm, data, size))
        return 0;
    VRIX::ImageBuffer32 floats;
    if (VRIX::readDepthFloat(VRIX::StoragePath(depth.c_str(), VRIX::kStorageFull), floats))
        Touch(floats);
    for (const std::string* path : {&png, &pgm})
    {
        VRIX::ImageBuffer grey;
        if (!VRIX::readImageGray(VRIX::StoragePath(path->c_str(), VRIX::kStorageFull), grey))
            continue;
        Touch(grey);
        VRIX::ImageBuffer half;
        if (grey.width() % 2 == 0 && grey.height() % 2 == 0 && grey.downsampleBy2(half))
            Touch(half);
    }
    std::remove(depth.c_str());
    std::remove(png.c_str());
    std::remove(pgm.c_str());
    return 0;
}
