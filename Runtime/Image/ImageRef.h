#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Image/TextureFormat.h"

struct ColorRGBA32;

// Image views: a non-owning image with clipping, blitting and edge padding,
// mip generation in place, and block copies of compressed levels.

// How a blit treats different sizes; a value outside 0-2 acts as Copy.
enum class ImageBlitMode : int32_t
{
    Copy = 0,           // convert without scaling: the common top-left part
    Scale = 1,          // scale to the destination's size, nearest sampling
    // Scale to the destination's size, bilinear within one format; two
    // different integer formats sample the nearest pixel.
    BilinearScale = 2,
};

// A non-owning image. The data pointer is kept only when it is non-null, the
// sides are at least 1 and the format is a view format (IsImageViewFormat);
// any other view is empty, and blits, clips and pads ignore it.
class ImageRef
{
public:

    ImageRef() : m_Width(0), m_Height(0), m_RowBytes(0), m_Format(0), m_Data(nullptr) {}
    ImageRef(int width, int height, int rowBytes, int format, void* data);

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetRowBytes() const { return m_RowBytes; }
    int GetFormat() const { return m_Format; }
    uint8_t* GetImageData() const { return m_Data; }
    uint8_t* GetRowPtr(int y) const { return m_Data + static_cast<ptrdiff_t>(y) * m_RowBytes; }

    // The part at (x, y) of width x height, cut to this image's area.
    ImageRef ClipImage(int x, int y, int width, int height) const;
    // Source into this image, converting the format; nothing when either
    // has no data.
    void BlitImage(const ImageRef& source, ImageBlitMode mode);
    // Source into this image with its top-left pixel at (x, y), clipped to
    // both images, converting, never scaling.
    void BlitImageAt(int x, int y, const ImageRef& source);
    // Mirrors the rows in place.
    void FlipImageY();
    // Fills the image with the colour: channel mask bit 0 writes the colour
    // channels, bit 1 alpha. Half and float images are refused (an error).
    void ClearImage(const ColorRGBA32& color, int channelMask);

private:
    int m_Width;
    int m_Height;
    int m_RowBytes;
    int m_Format;
    uint8_t* m_Data;
};

// Within the image's first height rows, pixels right of column width-1
// become copies of it; every row from height on becomes a copy of row
// height-1 padded the same way.
void PadImageEdges(ImageRef& image, int width, int height);

// source into destination; nothing when either has no data.
void BlitImage(const ImageRef& source, ImageRef& destination, ImageBlitMode mode);

// Fills levels 1 and below of a chain in place from level 0, bilinearly;
// volume slices are averaged in pairs (an odd last slice is not used).
void CreateMipMap(uint8_t* data, int width, int height, int depth, int format);

// Copies each row of 4x4 blocks of a compressed level (8 bytes per block for
// formats 10, 34, 35, 41, 42, 45, 46, 16 otherwise) to the start of a target
// block row; with zeroFill the rest of every target block row and the target
// block rows past the copied ones are zeroed. A source wider or taller than
// the target gives only what fits.
void CopyBlocksToPaddedImage(int format, const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                             int targetWidth, int targetHeight, bool zeroFill);

// Widens 8-byte blocks of width x height to 16-byte blocks whose first half
// (eight 0xFF bytes) decodes as opaque alpha; destination block rows are
// 16 x ceil(destinationWidth / 4) bytes apart. Returns the source position
// after the last block read (the source itself for an empty size).
const uint8_t* ExpandBlocksWithOpaqueAlpha(const uint8_t* source, int width, int height, uint8_t* destination,
                                           int destinationWidth);

// Decodes a PVRTC (30-33) or ETC2 (45-47) level of width x height into RGBA32
// texels of destinationWidth x destinationHeight (rows of destinationWidth x 4
// bytes); false with nothing written for any other format. Reads at most
// CalculateImageSize(width, height, format) bytes of source and writes only
// inside the destination. The mip level is not used.
bool DecompressTextureBlocks(int format, int width, int height, int mipLevel, const uint8_t* source,
                             int destinationWidth, int destinationHeight, uint8_t* destination);

// Bytes of one block of the 4x4-block formats DecodeTextureBlock4x4 reads
// (8 or 16); 0 for any other format.
int GetTextureBlockBytes4x4(int format);
// Decodes one block of DXT1/3/5, ETC_RGB4 (as ETC2 RGB), ETC2 or EAC R/RG
// (red and green, blue 0, alpha 255) into 16 RGBA32 texels, row by row;
// false with nothing written for any other format.
bool DecodeTextureBlock4x4(int format, const uint8_t* block, uint8_t* texels);
