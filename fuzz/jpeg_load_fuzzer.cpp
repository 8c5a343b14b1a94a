// JPEG bytes from downloads and bundles into a texture through LoadImage,
// then used as a script would (see ImageLoadFuzzing.h). The texture ends
// either at the header's size in RGB24 or as the 8x8 placeholder (RGB24
// too). Headers above 2048 x 2048 are skipped.
#include <cstddef>
#include <cstdint>

#include "Runtime/Image/ImageDecoder.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/ImageLoadFuzzing.h"

namespace
{
const bool g_Registered = (RegisterTextureClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bytes starting 0x89 go to the PNG decoder: png_load's inputs.
    if (size != 0 && data[0] == 0x89)
        return 0;
    JpegDecoder header;
    header.SetSource(data, size);
    return FuzzLoadImage<JpegDecoder>(header, data, size, kTexFormatRGB24);
}
