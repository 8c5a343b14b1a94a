#pragma once
#include <cstddef>
#include <cstdint>

// Texture formats and plain images, as much as the engine's services need of
// them until textures are built: format sizes, mip-level geometry, a
// non-owning image with clipping, blitting and edge padding, and block copies
// of compressed levels.

// Texture format numbers (stored in serialized textures).
enum TextureFormat : int32_t
{
    kTexFormatAlpha8 = 1,
    kTexFormatARGB4444 = 2,
    kTexFormatRGB24 = 3,
    kTexFormatRGBA32 = 4,
    kTexFormatARGB32 = 5,
    kTexFormatRGB565 = 7,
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
    kTexFormatASTC_RGBA_12x12 = 59,
};

// Formats that BlitImage converts between (8-bit channels and the packed
// 16-bit ones).
bool CanConvertImageFormat(int format);
// Formats 10-12, 30-36 and 41-59.
bool IsCompressedTextureFormat(int format);
// Bytes of one pixel; 0 for block-compressed and unknown formats.
int GetBytesPerPixel(int format);
// width x bytes per pixel.
int GetRowBytes(int width, int format);
// Bytes of one level of width x height (whole blocks for compressed formats).
size_t CalculateImageSize(int width, int height, int format);
// Highest set bit of the largest dimension + 1 (1 for sizes below 2).
int CalculateMipCount(int width, int height, int depth = 1);
// Smallest side of a level's data block: 16 for formats 30 and 31, 8 for 32
// and 33, 4 for 10-12, 34-36 and 41-47, 1 otherwise.
int GetTextureFormatMinDimension(int format);
// Byte offset of a level inside one image: the sizes of levels 0 to level-1,
// each max(1, size >> m) in each dimension; 0 for an empty size or level 0.
size_t MipLevelOffset(int width, int height, int format, int level);

// A non-owning image. The data pointer is kept only for formats with a pixel
// size; any other format gives an image without data, which blits ignore.
class ImageRef
{
public:
    enum BlitMode
    {
        kBlitCopy = 0,   // convert without scaling: the common top-left part
        kBlitScale = 2,  // scale (bilinear) to the destination's size
    };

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
    // Source into this image; nothing when either has no data, or when
    // either format cannot be converted (a format blits onto itself always).
    void BlitImage(const ImageRef& source, BlitMode mode);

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

// Copies each row of 4x4 blocks of a compressed level (8 bytes per block for
// formats 10, 34, 35, 41, 42, 45, 46, 16 otherwise) to the start of a target
// block row; with zeroFill the rest of every target block row and the target
// block rows past the copied ones are zeroed.
void CopyCompressedBlockRows(int format, const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                             int targetWidth, int targetHeight, bool zeroFill);

// Decompresses one compressed level into RGBA 8-bit pixels of paddedWidth x
// paddedHeight; false when no decoder is installed or it fails. The decoders
// come with the texture code; tests install their own.
bool DecompressTextureLevel(int format, int width, int height, const uint8_t* source, int paddedWidth,
                            int paddedHeight, uint8_t* rgbaTarget);
typedef bool (*TextureLevelDecompressor)(int format, int width, int height, const uint8_t* source, int paddedWidth,
                                         int paddedHeight, uint8_t* rgbaTarget);
void SetTextureLevelDecompressor(TextureLevelDecompressor decompressor);
