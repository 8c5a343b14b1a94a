// A Texture2D from untrusted bytes: the first byte picks the reader (native,
// swapped, or converting along the class's own tree), the device's
// non-power-of-two support and its maximum size; the rest is the texture's
// data. Whatever the header claims, the texture either has pixel data that
// holds its images or none; with pixels it is used as the engine would:
// uploaded to a null device through its own upload (scaled and padded copies
// where the device needs them), a level extracted (decoded or converted and
// scaled), mip levels rebuilt and written, the texture written again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/DeviceFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Before the engine's classes register (the replay test's main registers them).
const bool g_Registered = (RegisterTextureClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(Texture2D::kClassID);
    EnsureFuzzNullDevice();
    Texture2D* texture =
        static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (texture == nullptr)
        __builtin_trap();
    // The same byte picks the device's non-power-of-two support and a small
    // or large maximum size, so that the upload's scaled and padded copies
    // and its level skipping see the data too.
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.npotTextureLevel = (data[0] / 3) % 3;
    caps.maxTextureSize = (data[0] & 0x80) != 0 ? 64 : 4096;
    orvex::test::ReadObjectBytesAsGiven(*texture, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);

    const bool readPixels = texture->GetTextureData() != nullptr;
    if (SharedTextureData* pixels = texture->GetTextureData())
    {
        const uint64_t images = static_cast<uint64_t>(pixels->GetImageCount()) *
                                static_cast<uint64_t>(pixels->GetImageSize());
        const uint64_t level0 = CalculateImageSize(pixels->GetWidth(), pixels->GetHeight(), pixels->GetFormat());
        if (pixels->GetDataSize() < images || static_cast<uint64_t>(pixels->GetImageSize()) < level0 ||
            texture->GetDataWidth() > Texture2D::kMaxSide || texture->GetDataHeight() > Texture2D::kMaxSide)
            __builtin_trap();
        // As after a load: the texture's own upload (scaled and padded copies
        // where the device needs them); an unreadable texture drops its pixels.
        texture->UploadTexture(false);
    }
    if (texture->GetTextureData() != nullptr)
    {
        std::vector<uint8_t> rgba(16 * 16 * 4);
        ImageRef view(16, 16, 64, kTexFormatRGBA32, rgba.data());
        texture->ExtractImage(view, 0);
        ImageRef level;
        if (texture->GetWritableImage(level, 0, texture->CountMipmaps() - 1))
            level.BlitImage(view, ImageBlitMode::BilinearScale);
        texture->RebuildMipMap();
        orvex::test::WriteObjectBytes(*texture);
    }
    else if (!readPixels && (texture->GetDataWidth() != 0 || texture->GetDataHeight() != 0))
        __builtin_trap();
    DestroySingleObject(texture);
    return 0;
}
