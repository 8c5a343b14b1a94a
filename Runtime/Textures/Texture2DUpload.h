/*
 * Chooses which mip level an upload starts from, first by the caller's master limit and then by
 * the device's largest side, and hands over the rest of the chain. Dropping a level moves the data
 * pointer, the size and the count together, so the three describe the same level when the device
 * is called. If even the last level is too large, a single fallback pixel is uploaded in its
 * place.
 */
#pragma once
// UploadTexture2DData's body, inlined where many textures are uploaded in one
// go (with the device and its maximum side looked up once for them all).
#include <algorithm>
#include <cstdint>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Textures/Texture2D.h"

[[gnu::always_inline]] inline void UploadTexture2DChain(GfxDevice& device, int maxSize, TextureID texture,
                                                        const uint8_t* data, size_t dataSize, int width, int height,
                                                        int mipCount, int format, uint32_t uploadFlags, int usageMode,
                                                        TextureColorSpace colorSpace, int masterTextureLimit)
{
    const uint8_t* const end = data + dataSize;
    // At least one level is kept, and the limit is eased until both sides are 8 or more. For 16x16
    // with 5 levels and a limit of 2, 16 >> 2 is 4, so skip drops to 1 and the upload starts at
    // 8x8.
    int skip = std::max(0, std::min(masterTextureLimit, mipCount - 1));
    while (skip > 0 && ((width >> skip) < 8 || (height >> skip) < 8))
        --skip;
    int skipped = 0;
    auto skipLevel = [&]() {
        // The byte size must be taken before the sides are halved, as it belongs to the level
        // being left.
        const uint64_t bytes = CalculateImageSize(width, height, format);
        // A chain shorter than its levels stops where its bytes do.
        data += std::min<uint64_t>(bytes, static_cast<uint64_t>(end - data));
        width = std::max(1, width >> 1);
        height = std::max(1, height >> 1);
        ++skipped;
    };
    while (skipped < skip)
        skipLevel();
    // With maxSize 2048, an 8192-wide chain drops two levels here, provided it has them.
    while (skipped < mipCount - 1 && (width > maxSize || height > maxSize))
        skipLevel();
    // Reached for instance by a 4096-wide texture with a single level on a device limited to 2048.
    if (width > maxSize || height > maxSize)
    {
        static const uint8_t kFallbackPixel[4] = {255, 128, 128, 255};
        device.UploadTexture2D(texture, kTexDim2D, kFallbackPixel, sizeof(kFallbackPixel), 1, 1, kTexFormatARGB32, 1,
                               uploadFlags, usageMode, colorSpace);
        return;
    }
    device.UploadTexture2D(texture, kTexDim2D, data, static_cast<size_t>(end - data), width, height, format,
                           mipCount - skipped, uploadFlags, usageMode, colorSpace);
}

// UploadTexture2DData with the target given: nothing without a device.
[[gnu::always_inline]] inline void UploadTexture2DData(const Texture2DUploadTarget& target, TextureID texture,
                                                       const uint8_t* data, size_t dataSize, int width, int height,
                                                       int mipCount, int format, uint32_t uploadFlags, int usageMode,
                                                       TextureColorSpace colorSpace, int masterTextureLimit)
{
    // A count below 1 would otherwise reach the device as an upload without levels.
    if (target.device == nullptr || mipCount < 1)
        return;
    UploadTexture2DChain(*target.device, target.maxTextureSize, texture, data, dataSize, width, height, mipCount,
                         format, uploadFlags, usageMode, colorSpace, masterTextureLimit);
}
