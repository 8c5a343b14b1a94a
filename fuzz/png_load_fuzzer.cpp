// PNG bytes from downloads and bundles into a texture through LoadImage,
// then used as a script would: whole-level and rectangle reads, encoding
// back to PNG. Whatever the bytes hold, the texture ends either at the
// header's size in ARGB32 or as the 8x8 RGB24 placeholder. Headers above
// 2048 x 2048 are skipped: they are valid and only cost time.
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
    // Bytes starting 0xFF are tried as JPEG first: jpeg_load's inputs.
    if (size != 0 && data[0] == 0xFF)
        return 0;
    PngDecoder header;
    header.SetSource(data, size);
    return FuzzLoadImage<PngDecoder>(header, data, size, kTexFormatARGB32);
}
