/*
 * Stores a texture's pixels in one byte array and reads, converts and copies single mip levels of
 * it. A level is found by frame times image size plus the level's offset within the image, and
 * HoldsLevel checks that range before a pointer is formed. ExtractImage picks the level nearest
 * the wanted size, decompresses it if needed and blits it. CopyImage either moves compressed
 * blocks directly or goes through GetImageRef and ExtractImage. The end of the file interns the
 * main texture's property name.
 */
#include "Runtime/Textures/SharedTextureData.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/FastPropertyName.h"

SharedTextureData::SharedTextureData(MemLabelId label, int width, int height, int format, int imageSize,
                                     int imageCount, bool hasMipMaps, bool initialise)
    : m_Data(label), m_Width(width), m_Height(height), m_Format(format), m_ImageSize(imageSize),
      m_ImageCount(imageCount), m_HasMipMaps(hasMipMaps)
{
    // Negative sizes count as zero, and the product is formed in size_t so that large images do
    // not overflow int. Six 4 x 4 RGBA32 images with mip maps take 6 x (64 + 16 + 4) = 504 bytes,
    // plus the padding.
    const size_t bytes = static_cast<size_t>(std::max(imageSize, 0)) * static_cast<size_t>(std::max(imageCount, 0)) +
                         static_cast<size_t>(GetTextureDataPadding(format));
    if (initialise)
        m_Data.resize_initialized(bytes, 0xCD);
    else
        m_Data.resize_uninitialized(bytes);
}

SharedTextureData* SharedTextureData::Create(MemLabelId label, int width, int height, int format, int imageSize,
                                             int imageCount, bool hasMipMaps, bool initialise)
{
    void* memory = AllocateWithLabel(sizeof(SharedTextureData), 16, label, kAllocateOptionNone, "", __LINE__);
    // Construction happens in place, so a failed allocation has to return before the placement new
    // would write through null.
    if (memory == nullptr)
        return nullptr;
    return new (memory)
        SharedTextureData(label, width, height, format, imageSize, imageCount, hasMipMaps, initialise);
}

int SharedTextureData::GetMipCount() const
{
    return m_HasMipMaps ? CalculateMipCount(m_Width, m_Height) : 1;
}

int SharedTextureData::ChooseLevel(int destinationWidth, int destinationHeight) const
{
    const int level = CalculateClosestMipLevel(m_Width, m_Height, destinationWidth, destinationHeight);
    // The cap matters for data without mip maps: its level count is 1, so level 0 is used however
    // small the destination is.
    return std::min(level, GetMipCount() - 1);
}

// The other methods rely on this check before they do pointer arithmetic. The index tests come
// first, which keeps the shifts within range. For 8 x 8 RGBA32 with mip maps an image has 256 + 64
// + 16 + 4 = 340 bytes, so frame 1, level 2 ends at 340 + 320 + 16 = 676.
bool SharedTextureData::HoldsLevel(int frame, int level) const
{
    if (frame < 0 || frame >= m_ImageCount || level < 0 || level >= GetMipCount() || m_Width <= 0 || m_Height <= 0)
        return false;
    const size_t end = static_cast<size_t>(frame) * static_cast<size_t>(m_ImageSize) +
                       CalculateMipMapOffset(m_Width, m_Height, m_Format, level) +
                       CalculateImageSize(std::max(1, m_Width >> level), std::max(1, m_Height >> level), m_Format);
    return end <= m_Data.size();
}

bool SharedTextureData::GetImageRef(ImageRef& out, int frame, int level) const
{
    if (m_Data.empty() || IsCompressedTextureFormat(m_Format) || !HoldsLevel(frame, level))
        return false;
    // Sides halve per level but stop at 1: level 2 of an 8 x 2 image is 2 x 1, not 2 x 0.
    const int width = std::max(1, m_Width >> level);
    const int height = std::max(1, m_Height >> level);
    // The image points into m_Data and owns nothing, so it must not outlive this object. The cast
    // makes it writable even from a const object; a caller that writes through it must know the
    // data is not shared.
    uint8_t* data = const_cast<uint8_t*>(m_Data.data()) + static_cast<size_t>(frame) * static_cast<size_t>(m_ImageSize) +
                    CalculateMipMapOffset(m_Width, m_Height, m_Format, level);
    out = ImageRef(width, height, GetRowBytes(width, m_Format), m_Format, data);
    return true;
}

bool SharedTextureData::ExtractImage(ImageRef& destination, bool scale, int frame) const
{
    const int level = ChooseLevel(destination.GetWidth(), destination.GetHeight());
    if (!HoldsLevel(frame, level))
        return false;
    const int width = std::max(1, m_Width >> level);
    const int height = std::max(1, m_Height >> level);
    const uint8_t* levelData = m_Data.data() + static_cast<size_t>(frame) * static_cast<size_t>(m_ImageSize) +
                               CalculateMipMapOffset(m_Width, m_Height, m_Format, level);

    // Declared outside the branch because source points into this buffer until the blit at the
    // end.
    dynamic_array<uint8_t> decompressed(kMemTempAlloc);
    ImageRef source;
    if (IsCompressedTextureFormat(m_Format))
    {
        // Blocks decode in whole 4 x 4 units, so the buffer's sides round up to multiples of four:
        // a 6 x 6 level decodes into 8 x 8, and ClipImage then hides the two extra columns and
        // rows from the blit.
        const int paddedWidth = (width + 3) & ~3;
        const int paddedHeight = (height + 3) & ~3;
        decompressed.resize_uninitialized(static_cast<size_t>(paddedWidth) * static_cast<size_t>(paddedHeight) * 4);
        if (!DecompressTextureBlocks(m_Format, width, height, level, levelData, paddedWidth, paddedHeight,
                                     decompressed.data()))
            return false;
        source = ImageRef(paddedWidth, paddedHeight, paddedWidth * 4, kTexFormatRGBA32, decompressed.data())
                     .ClipImage(0, 0, width, height);
    }
    else
        source = ImageRef(width, height, GetRowBytes(width, m_Format), m_Format, const_cast<uint8_t*>(levelData));

    if (scale)
        destination.BlitImage(source, ImageBlitMode::BilinearScale);
    else
    {
        destination.BlitImage(source, ImageBlitMode::Copy);
        PadImageEdges(destination, width, height);
    }
    return true;
}

// Reports no failure: a zero-sized source, a frame or level that is not held, or differing formats
// in a block copy leave the destination as it was.
void SharedTextureData::CopyImage(const SharedTextureData& source, SharedTextureData& destination, int frame,
                                  int level, bool blockCopy, bool bilinear)
{
    if (source.m_Width == 0 || source.m_Height == 0)
        return;
    if (blockCopy && IsCompressedTextureFormat(source.m_Format))
    {
        if (!destination.HoldsLevel(frame, level) || destination.m_Format != source.m_Format)
            return;
        const int width = std::max(1, destination.m_Width >> level);
        const int height = std::max(1, destination.m_Height >> level);
        const int sourceLevel = source.ChooseLevel(width, height);
        if (!source.HoldsLevel(frame, sourceLevel))
            return;
        uint8_t* const target = destination.m_Data.data() +
                                static_cast<size_t>(frame) * static_cast<size_t>(destination.m_ImageSize) +
                                CalculateMipMapOffset(destination.m_Width, destination.m_Height, destination.m_Format,
                                                      level);
        const size_t at = static_cast<size_t>(frame) * static_cast<size_t>(source.m_ImageSize) +
                          CalculateMipMapOffset(source.m_Width, source.m_Height, source.m_Format, sourceLevel);
        const int sourceWidth = std::max(1, source.m_Width >> sourceLevel);
        const int sourceHeight = std::max(1, source.m_Height >> sourceLevel);
        // The copy moves rows of 4x4 blocks of up to 16 bytes, which a level
        // stored at its bit rate does not fill (a 6x6 ETC2 level holds 18
        // bytes, a 12x12-block ASTC level fewer still): short levels are read
        // through a copy padded with zero blocks, and written through one of
        // which the level keeps what it holds.
        const auto wholeBlocks = [](int w, int h) {
            return static_cast<size_t>((w + 3) / 4) * static_cast<size_t>((h + 3) / 4) * 16;
        };
        // Counts everything from the level's start to the end of the array, later levels and
        // images included, so mostly levels near the end need the padded copy. HoldsLevel has
        // passed, so the subtraction cannot wrap.
        const size_t present = source.m_Data.size() - at;
        const uint8_t* from = source.m_Data.data() + at;
        // Declared outside the branch below because from may point into it until the block copy is
        // done.
        dynamic_array<uint8_t> padded(kMemTempAlloc);
        if (present < wholeBlocks(sourceWidth, sourceHeight))
        {
            padded.resize_initialized(wholeBlocks(sourceWidth, sourceHeight), 0);
            std::memcpy(padded.data(), from, present);
            from = padded.data();
        }
        const size_t levelBytes = CalculateImageSize(width, height, destination.m_Format);
        // A 6 x 6 level needs 2 x 2 x 16 = 64 bytes here. If it holds 18, the blocks go to the
        // staging buffer and the first 18 bytes are copied back; writing straight to target could
        // overwrite the next level or run past the array.
        if (levelBytes < wholeBlocks(width, height))
        {
            dynamic_array<uint8_t> staged(kMemTempAlloc);
            staged.resize_initialized(wholeBlocks(width, height), 0);
            CopyBlocksToPaddedImage(source.m_Format, from, sourceWidth, sourceHeight, staged.data(), width, height,
                                    true);
            std::memcpy(target, staged.data(), levelBytes);
            return;
        }
        CopyBlocksToPaddedImage(source.m_Format, from, sourceWidth, sourceHeight, target, width, height, true);
        return;
    }
    ImageRef target;
    // GetImageRef refuses compressed formats, so a compressed destination receives nothing on this
    // path. Without bilinear the level is copied and its edges padded instead of scaled.
    if (destination.GetImageRef(target, frame, level))
        source.ExtractImage(target, bilinear, frame);
}

bool ExtractTextureImage(const SharedTextureData* data, ImageRef& destination, int frame)
{
    if (data == nullptr)
    {
        LogMessage("Texture is not accessible.", 0, "", __LINE__, kLogModeError);
        return false;
    }
    return data->ExtractImage(destination, true, frame);
}

namespace
{
// Interned when the program is loaded (the registry queues the name until it
// starts).
struct MainTexProperty
{
    FastPropertyName name;
    MainTexProperty()
    {
        name.index = -1;
        name.Init("_MainTex");
    }
} g_MainTexProperty;
}

// The reference stays valid until static destruction. Static initialisers in other source files
// must not count on it, since the name may not be set yet when they run.
const FastPropertyName& GetMainTexPropertyName()
{
    return g_MainTexProperty.name;
}
