#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class ImageRef;
struct FastPropertyName;

// The CPU copy of a texture's images (every frame, every mip level, back to
// back: image 0 level 0, level 1, ..., image 1, ...), shared by reference count
// between the texture and the work that reads it. Shared data (count above
// 1) is only read; copying before a write is the texture's concern.
class SharedTextureData : public ThreadSharedObject
{
public:
    // Holds image size x image count bytes, plus GetTextureDataPadding spare
    // bytes (one pixel for uncompressed formats). With initialise the bytes are 0xCD; without they
    // are left unset. Reference count 1.
    SharedTextureData(MemLabelId label, int width, int height, int format, int imageSize, int imageCount,
                      bool hasMipMaps, bool initialise);
    // Allocated under the label, with a reference count of 1; freed by
    // ThreadSharedObject::Release with the same label.
    static SharedTextureData* Create(MemLabelId label, int width, int height, int format, int imageSize,
                                     int imageCount, bool hasMipMaps, bool initialise);

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetFormat() const { return m_Format; }
    int GetImageSize() const { return m_ImageSize; }
    int GetImageCount() const { return m_ImageCount; }
    bool HasMipMaps() const { return m_HasMipMaps; }
    uint8_t* GetData() { return m_Data.data(); }
    const uint8_t* GetData() const { return m_Data.data(); }
    size_t GetDataSize() const { return m_Data.size(); }
    // Number of levels each image holds (1 without mip maps).
    int GetMipCount() const;

    // Describes one level of one frame as an image. False, leaving out as it
    // was, for no pixel data, a block-compressed format, or a frame or level
    // the data does not hold.
    bool GetImageRef(ImageRef& out, int frame, int level) const;
    // The level closest to the destination's size (CalculateClosestMipLevel,
    // capped to the last level) into the destination: scaled to its size, or copied and
    // then padded by repeating the last column and row. Compressed levels are
    // decompressed first. False when decompressing fails (or the frame does
    // not exist); the destination is then unchanged.
    bool ExtractImage(ImageRef& destination, bool scale, int frame) const;
    // Level `level` of image `frame` of the destination receives this data:
    // for a compressed source with blockCopy, block by block from the level
    // closest in size, the blocks beyond it zero-filled; else through
    // ExtractImage into the destination's level (scaled with bilinear).
    static void CopyImage(const SharedTextureData& source, SharedTextureData& destination, int frame, int level,
                          bool blockCopy, bool bilinear);

protected:
    ~SharedTextureData() override = default;

private:
    int ChooseLevel(int destinationWidth, int destinationHeight) const;
    bool HoldsLevel(int frame, int level) const;

    dynamic_array<uint8_t> m_Data;
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_Format;
    int32_t m_ImageSize;
    int32_t m_ImageCount;
    bool m_HasMipMaps;
};

// A texture's image extraction: ExtractImage with scale on, or, for a texture
// that keeps no pixel data (null), the log "Texture is not accessible." and false.
bool ExtractTextureImage(const SharedTextureData* data, ImageRef& destination, int frame);

// The shader property "_MainTex", interned at static initialisation.
const FastPropertyName& GetMainTexPropertyName();
