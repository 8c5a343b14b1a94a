// Compressed texture levels read back by scripts: the first byte picks the
// format (every compressed code, decodable or not), the next two the sides
// (1..64) and the fourth the mip flag and a rectangle; the rest is the
// pixel data (short data leaves 0xCD). Every level is read whole through
// GetPixels32 and a rectangle of level 0 through GetPixels32Rect: a
// decodable format must succeed with a buffer of the level's rounded size,
// the others must fail; neither may read or write outside the buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Image/ImagePixels.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const bool g_Registered = (RegisterTextureClasses(), true);

const int kCompressedFormats[] = {10, 11, 12, 30, 31, 32, 33, 34, 35, 36, 41, 42, 43, 44, 45, 46, 47, 48, 53, 54, 59};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    EnsureFuzzObjectModel(Texture2D::kClassID);
    const int format = kCompressedFormats[data[0] % (sizeof(kCompressedFormats) / sizeof(kCompressedFormats[0]))];
    const int width = data[1] % 64 + 1;
    const int height = data[2] % 64 + 1;
    const bool mips = (data[3] & 1) != 0;
    Texture2D* texture =
        static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (texture == nullptr)
        __builtin_trap();
    if (!texture->InitTexture(width, height, format, mips ? Texture2D::kMipMapFlag : 0))
        __builtin_trap();
    SharedTextureData* pixels = texture->GetTextureData();
    std::memcpy(pixels->GetData(), data + 4, std::min(size - 4, pixels->GetDataSize()));

    const bool decodable = CanDecompressImageRect(format);
    const int m = GetTextureFormatMinDimension(format);
    for (int mip = 0; mip < texture->CountMipmaps(); ++mip)
    {
        const int lw = (std::max(m, width >> mip) + m - 1) / m * m;
        const int lh = (std::max(m, height >> mip) + m - 1) / m * m;
        std::vector<ColorRGBA32> level(static_cast<size_t>(lw) * static_cast<size_t>(lh));
        if (texture->GetPixels32(mip, level.data(), static_cast<int64_t>(level.size())) != decodable)
            __builtin_trap();
    }
    const int x = (data[3] >> 1) % width;
    const int y = (data[3] >> 4) % height;
    const int w = width - x;
    const int h = height - y;
    std::vector<ColorRGBA32> rect(static_cast<size_t>(w) * static_cast<size_t>(h));
    if (texture->GetPixels32Rect(x, y, w, h, 0, rect.data()) != decodable)
        __builtin_trap();
    DestroySingleObject(texture);
    return 0;
}
