#pragma once
// The body the PNG and JPEG load harnesses share: LoadImage into a fresh
// texture on a null device, the size and format it must end with, then the
// texture read whole and in a rectangle and encoded again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Image/ImageDecoder.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/DeviceFuzzing.h"
#include "fuzz/FuzzEngine.h"

constexpr int kFuzzLoadMaxSide = 2048;

template<class Decoder>
int FuzzLoadImage(const Decoder& header, const uint8_t* data, size_t size, int decodedFormat)
{
    if (header.GetWidth() > kFuzzLoadMaxSide || header.GetHeight() > kFuzzLoadMaxSide)
        return 0;
    EnsureFuzzObjectModel(Texture2D::kClassID);
    EnsureFuzzNullDevice();
    Texture2D* texture =
        static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (texture == nullptr)
        __builtin_trap();
    const bool loaded = LoadImage(*texture, data, size);
    const int width = texture->GetDataWidth();
    const int height = texture->GetDataHeight();
    if (loaded)
    {
        if (header.HasFailed() || width != header.GetWidth() || height != header.GetHeight() ||
            texture->GetTextureFormat() != decodedFormat)
            __builtin_trap();
    }
    else if (width != 8 || height != 8 || texture->GetTextureFormat() != kTexFormatRGB24)
        __builtin_trap();

    std::vector<ColorRGBA32> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (!texture->GetPixels32(0, pixels.data(), static_cast<int64_t>(pixels.size())))
        __builtin_trap();
    ColorRGBAf corner[4];
    if (!texture->GetPixels(width > 1 ? width - 2 : 0, height > 1 ? height - 2 : 0, width > 1 ? 2 : 1,
                            height > 1 ? 2 : 1, 0, corner))
        __builtin_trap();
    dynamic_array<uint8_t> png(kMemTempAlloc);
    if (!texture->EncodeToPNG(png))
        __builtin_trap();
    DestroySingleObject(texture);
    return 0;
}
