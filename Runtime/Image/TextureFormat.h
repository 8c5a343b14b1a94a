#pragma once
#include <cstddef>
#include <cstdint>

// Texture format codes (stored in serialized textures) with their storage
// rules, and the arithmetic of image and mip-chain sizes.
//
// Sizes are computed in 64 bits with every multiplication checked: data from
// files names the sides and the format, and a 16384 x 16384 RGBAFloat level
// (4 GiB) must not wrap. A size that does not fit 64 bits comes back as
// kImageSizeOverflow, which is larger than any data present, so comparing it
// against the bytes really there refuses it.

enum TextureFormat : int32_t
{
    kTexFormatAlpha8 = 1,
    kTexFormatARGB4444 = 2,
    kTexFormatRGB24 = 3,
    kTexFormatRGBA32 = 4,
    kTexFormatARGB32 = 5,
    kTexFormatARGBFloat = 6,
    kTexFormatRGB565 = 7,
    kTexFormatBGR24 = 8,
    kTexFormatR16 = 9,
    kTexFormatDXT1 = 10,
    kTexFormatDXT3 = 11,
    kTexFormatDXT5 = 12,
    kTexFormatRGBA4444 = 13,
    kTexFormatBGRA32 = 14,
    kTexFormatRHalf = 15,
    kTexFormatRGHalf = 16,
    kTexFormatRGBAHalf = 17,
    kTexFormatRFloat = 18,
    kTexFormatRGFloat = 19,
    kTexFormatRGBAFloat = 20,
    kTexFormatYUY2 = 21,
    kTexFormatPVRTC_RGB2 = 30,
    kTexFormatPVRTC_RGBA2 = 31,
    kTexFormatPVRTC_RGB4 = 32,
    kTexFormatPVRTC_RGBA4 = 33,
    kTexFormatETC_RGB4 = 34,
    kTexFormatATC_RGB4 = 35,
    kTexFormatATC_RGBA8 = 36,
    kTexFormatEAC_R = 41,
    kTexFormatEAC_R_SIGNED = 42,
    kTexFormatEAC_RG = 43,
    kTexFormatEAC_RG_SIGNED = 44,
    kTexFormatETC2_RGB = 45,
    kTexFormatETC2_RGBA1 = 46,
    kTexFormatETC2_RGBA8 = 47,
    kTexFormatASTC_RGB_4x4 = 48,
    kTexFormatASTC_RGB_5x5 = 49,
    kTexFormatASTC_RGB_6x6 = 50,
    kTexFormatASTC_RGB_8x8 = 51,
    kTexFormatASTC_RGB_10x10 = 52,
    kTexFormatASTC_RGB_12x12 = 53,
    kTexFormatASTC_RGBA_4x4 = 54,
    kTexFormatASTC_RGBA_5x5 = 55,
    kTexFormatASTC_RGBA_6x6 = 56,
    kTexFormatASTC_RGBA_8x8 = 57,
    kTexFormatASTC_RGBA_10x10 = 58,
    kTexFormatASTC_RGBA_12x12 = 59,
    // Only for image views: one 32-bit pixel of bytes alpha, blue, green, red.
    kTexFormatABGR32View = 1000,
};

constexpr int kTextureFormatTableSize = 60;
constexpr uint64_t kImageSizeOverflow = UINT64_MAX;

// Bytes of one pixel (the 60-entry table; 12 for the invalid code 23); 0 for
// compressed formats and codes outside 0-59.
int GetBytesPerPixel(int format);
// width x bytes per pixel.
int GetRowBytes(int width, int format);
bool IsValidTextureFormat(int format);     // 1-22, 30-36, 41-59
bool IsCompressedTextureFormat(int format); // 10-12, 30-36, 41-59
// Multiple that texture sides are rounded up to: 4 for 10-12, 34-36, 41-47.
int GetTextureFormatBlockSize(int format);
// Smallest side of a level's data: 16 for 30-31, 8 for 32-33, 4 for 10-12,
// 34-36 and 41-47, 1 otherwise.
int GetTextureFormatMinDimension(int format);
bool HasAlphaTextureFormat(int format);
bool IsFloatTextureFormat(int format);  // 6, 18, 19, 20 (not the halves)
// Render-texture format codes: depth (1, 3); point filtered (1, 2, 3, 13, 15).
bool IsDepthRTFormat(int renderTextureFormat);
bool IsPointFilteredRTFormat(int renderTextureFormat);
// Spare bytes after a texture's images: bytes per pixel, 0 when compressed.
int GetTextureDataPadding(int format);
// Slack after the pixels of an owned image.
inline int GetImagePadding()
{
    return 16;
}
// Formats an ImageRef keeps data for: 1-8, 13-21 and the view format 1000.
bool IsImageViewFormat(int format);

// Bytes of one level of width x height; 0 for a side below 1.
uint64_t CalculateImageSize(int width, int height, int format);
// Levels of a full chain: highest set bit of the largest side + 1 (0 for 0).
int CalculateMipCount(int width, int height, int depth = 1);
// Byte offset of a level within a chain starting at width x height: the sum
// of the levels before it, each max(1, side >> i); 0 for an empty size.
uint64_t CalculateMipMapOffset(int width, int height, int format, int level);
// Bytes of a full chain.
uint64_t CalculateImageMipMapSize(int width, int height, int format);
// The source level whose size best matches the destination size.
int CalculateClosestMipLevel(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight);

// a x b, or kImageSizeOverflow when either is the overflow value or the
// product passes 64 bits.
uint64_t CheckedSizeMultiply(uint64_t a, uint64_t b);
uint64_t CheckedSizeAdd(uint64_t a, uint64_t b);

