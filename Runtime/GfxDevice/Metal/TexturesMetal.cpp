/*
 * Keeps the Metal textures behind the engine's texture ids and fills them with image data. The
 * native texture registry maps an id to the address of an entry, which comes from a pool of fixed
 * blocks and holds the texture with its sampling settings. Registering creates or updates that
 * entry, and unregistering returns it to the pool before the id is erased. Uploads translate the
 * engine format, make or reuse a texture of the right shape, and then copy each level, converting
 * or padding through one scratch buffer of the device where Metal needs another layout.
 */
#include "Runtime/GfxDevice/Metal/TexturesMetal.h"

#include <algorithm>
#include <cstring>

#include "Platform/Graphics/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Utilities/InitCleanup.h"

using namespace orvex;

// A fixed array of entries with a free list of byte indices beside it. Entries do not move while
// the block lives, which the registry depends on because it stores their addresses. The free count
// is a byte too, so kEntriesPerBlock cannot exceed 255.
struct MetalTextureEntryPool::Block
{
    MetalTextureEntry entries[kEntriesPerBlock];
    // The free list: the index of the next free entry (255: none).
    uint8_t next[kEntriesPerBlock];
    Block* nextBlock = nullptr;
    uint8_t head = 0;
    uint8_t freeCount = kEntriesPerBlock;

    Block()
    {
        // Each index links to the one after it, so a new block hands its entries out in order.
        // Allocate goes by freeCount and does not test the links for an end.
        for (int k = 0; k < kEntriesPerBlock; ++k)
            next[k] = static_cast<uint8_t>(k + 1);
    }
    bool Contains(const MetalTextureEntry* entry) const
    {
        return entry >= entries && entry < entries + kEntriesPerBlock;
    }
};

namespace
{
StaticObjectHolder<MetalTextureEntryPool> g_MetalTexturePool(kMemGfxDevice, "MetalTextureEntryPool", "GfxDevice");
}

MetalTextureEntryPool::~MetalTextureEntryPool()
{
    for (Block* block = m_First; block != nullptr;)
    {
        // The next pointer is read first, because the block is gone after the delete. Textures
        // still held by its entries lose that reference here.
        Block* next = block->nextBlock;
        ORVEX_DELETE(block, kMemGfxDevice);
        block = next;
    }
}

MetalTextureEntry* MetalTextureEntryPool::Allocate()
{
    // The cursor remembers the block that served last, so the list is walked only when that block
    // is full.
    Block* block = m_AllocationCursor;
    if (block == nullptr || block->freeCount == 0)
    {
        block = nullptr;
        // Room left by releases in older blocks is used up before a new block is made.
        for (Block* candidate = m_First; candidate != nullptr; candidate = candidate->nextBlock)
            if (candidate->freeCount > 0)
            {
                block = candidate;
                break;
            }
        if (block == nullptr)
        {
            // The new block goes to the end of the list, and both cursors move to it, as the next
            // calls will most likely concern it.
            block = ORVEX_NEW(Block, kMemGfxDevice)();
            Block** tail = &m_First;
            while (*tail != nullptr)
                tail = &(*tail)->nextBlock;
            *tail = block;
            m_ReleaseCursor = block;
        }
        m_AllocationCursor = block;
    }
    // Takes the head of the free list. The block has at least one free entry at this point, so the
    // head is a valid index.
    const uint8_t index = block->head;
    block->head = block->next[index];
    --block->freeCount;
    // The caller gets an entry with default settings and no texture.
    block->entries[index] = MetalTextureEntry();
    return &block->entries[index];
}

MetalTextureEntryPool::Block* MetalTextureEntryPool::FindBlock(const MetalTextureEntry* entry)
{
    // Releases often hit the same block in a row, so the block found last is tried before the
    // walk. Null means that the entry belongs to no block of this pool.
    if (m_ReleaseCursor != nullptr && m_ReleaseCursor->Contains(entry))
        return m_ReleaseCursor;
    for (Block* block = m_First; block != nullptr; block = block->nextBlock)
        if (block->Contains(entry))
            return m_ReleaseCursor = block;
    return nullptr;
}

void MetalTextureEntryPool::Release(MetalTextureEntry* entry)
{
    // Null and pointers from outside the pool are ignored. An entry may be released only once per
    // allocation: a second release would link it into the free list twice and count it twice.
    Block* block = entry != nullptr ? FindBlock(entry) : nullptr;
    if (block == nullptr)
        return;
    *entry = MetalTextureEntry();
    // The index is the entry's distance from the start of the array. It becomes the new head, so
    // the entry released last is the first to be handed out again from this block.
    const uint8_t index = static_cast<uint8_t>(entry - block->entries);
    block->next[index] = block->head;
    block->head = index;
    ++block->freeCount;
}

int MetalTextureEntryPool::GetBlockCount() const
{
    // Blocks are freed only with the pool, so this count does not fall when entries are released.
    int count = 0;
    for (const Block* block = m_First; block != nullptr; block = block->nextBlock)
        ++count;
    return count;
}

MetalTextureEntryPool& GetMetalTextureEntryPool()
{
    // The pool is made by the first call that needs it.
    g_MetalTexturePool.EnsureCreated();
    return *g_MetalTexturePool;
}

// ---- formats

MetalTextureFormat GetMetalTextureFormat(int format, int colorSpace)
{
    // Only colour space 1 chooses the sRGB variants. Formats listed below without pick have one
    // pixel format and ignore the colour space.
    const bool srgb = colorSpace == 1;
    auto pick = [srgb](uint32_t linear, uint32_t sRGB) { return srgb ? sRGB : linear; };
    // The second value of each pair is the engine format that the data must have at upload. Where
    // it equals the input the bytes go as they are; where it differs the caller converts first.
    // Format 3, for example, gives 4 and is converted, while format 4 is not.
    switch (format)
    {
    case 1: return {metal::kPixelFormatA8Unorm, 1};
    case 2: return {metal::kPixelFormatABGR4Unorm, 13};
    case 3:
    case 4:
    case 5:
    case 8: return {pick(metal::kPixelFormatRGBA8Unorm, metal::kPixelFormatRGBA8Unorm_sRGB), 4};
    // Both share one pixel format but answer their own number, so neither is converted.
    case 6:
    case 20: return {metal::kPixelFormatRGBA32Float, format};
    case 7: return {metal::kPixelFormatB5G6R5Unorm, 7};
    case 9: return {metal::kPixelFormatR16Unorm, 9};
    case 13: return {metal::kPixelFormatABGR4Unorm, 13};
    case 14: return {pick(metal::kPixelFormatBGRA8Unorm, metal::kPixelFormatBGRA8Unorm_sRGB), 14};
    case 15: return {metal::kPixelFormatR16Float, 15};
    case 16: return {metal::kPixelFormatRG16Float, 16};
    case 17: return {metal::kPixelFormatRGBA16Float, 17};
    case 18: return {metal::kPixelFormatR32Float, 18};
    case 19: return {metal::kPixelFormatRG32Float, 19};
    case 30: return {pick(metal::kPixelFormatPVRTC_RGB_2BPP, metal::kPixelFormatPVRTC_RGB_2BPP_sRGB), 30};
    case 31: return {pick(metal::kPixelFormatPVRTC_RGBA_2BPP, metal::kPixelFormatPVRTC_RGBA_2BPP_sRGB), 31};
    case 32: return {pick(metal::kPixelFormatPVRTC_RGB_4BPP, metal::kPixelFormatPVRTC_RGB_4BPP_sRGB), 32};
    case 33: return {pick(metal::kPixelFormatPVRTC_RGBA_4BPP, metal::kPixelFormatPVRTC_RGBA_4BPP_sRGB), 33};
    case 41: return {metal::kPixelFormatEAC_R11Unorm, 41};
    case 42: return {metal::kPixelFormatEAC_R11Snorm, 42};
    case 43: return {metal::kPixelFormatEAC_RG11Unorm, 43};
    case 44: return {metal::kPixelFormatEAC_RG11Snorm, 44};
    case 45: return {pick(metal::kPixelFormatETC2_RGB8, metal::kPixelFormatETC2_RGB8_sRGB), 45};
    case 46: return {pick(metal::kPixelFormatETC2_RGB8A1, metal::kPixelFormatETC2_RGB8A1_sRGB), 46};
    case 47: return {pick(metal::kPixelFormatEAC_RGBA8, metal::kPixelFormatEAC_RGBA8_sRGB), 47};
    // An unlisted format answers the invalid pixel format and keeps its own number.
    default: return {metal::kPixelFormatInvalid, format};
    }
}

int GetMetalTextureLevelCount(int uploadFormat, TextureDimension dimension, int mipCount)
{
    // Cube textures in formats 32 and 33 stop at 16 pixels; everything else uses the format's own
    // minimum.
    const int minimum = dimension == kTexDimCUBE && (uploadFormat == 32 || uploadFormat == 33)
                            ? 16
                            : GetTextureFormatMinDimension(uploadFormat);
    // Levels smaller than the minimum are left out. A side of 16 has a chain of 5 (16, 8, 4, 2,
    // 1), so 4 are dropped, and the 9 mips of a 256 texture become 5, ending at 16. A chain no
    // longer than the dropped part still keeps one level.
    const int dropped = CalculateMipCount(minimum, minimum) - 1;
    return mipCount > dropped ? mipCount - dropped : 1;
}

namespace
{
// The bytes of a row of blocks and of the whole image of width x height in a
// compressed Metal pixel format; false for a plain one.
bool MetalTextures_BlockRows(uint32_t pixelFormat, int width, int height, uint64_t& rowBytes, uint64_t& imageBytes)
{
    const metal::PixelFormatInfo info = metal::GetPixelFormatInfo(static_cast<metal::PixelFormat>(pixelFormat));
    // Both outputs are left untouched here, so the caller's own sizes stay in force.
    if (info.blockWidth == 1 || info.blockBytes == 0)
        return false;
    // Widths round up to whole blocks: 10 pixels in blocks of 4 take 3 blocks.
    rowBytes = static_cast<uint64_t>((width + info.blockWidth - 1) / info.blockWidth) * info.blockBytes;
    imageBytes = metal::GetPixelFormatImageBytes(static_cast<metal::PixelFormat>(pixelFormat), width, height);
    // PVRTC levels go whole: no row size.
    if (info.minBlocks > 1)
        rowBytes = 0;
    return true;
}
}

// ---- the texture id map

MetalTextureEntry* FindMetalTextureEntry(TextureID texture)
{
    // The registry stores plain integers; for this device each one is the address of a pool entry.
    const uint64_t* value = GetNativeTextureRegistry().Find(texture.m_ID);
    return value != nullptr ? reinterpret_cast<MetalTextureEntry*>(static_cast<uintptr_t>(*value)) : nullptr;
}

void RegisterMetalTexture(TextureID texture, std::shared_ptr<metal::Texture> metalTexture)
{
    // Id 0 stands for no texture and gets no entry, so callers must expect a later lookup to fail.
    if (texture.m_ID == 0)
        return;
    if (MetalTextureEntry* entry = FindMetalTextureEntry(texture))
    {
        // Only the texture is exchanged. The filter, wrap and other settings of the entry stay, so
        // a texture made again keeps its sampling.
        entry->texture = std::move(metalTexture);
        return;
    }
    MetalTextureEntry* entry = GetMetalTextureEntryPool().Allocate();
    entry->texture = std::move(metalTexture);
    GetNativeTextureRegistry().Insert(texture.m_ID, reinterpret_cast<uintptr_t>(entry));
}

void UnregisterMetalTexture(TextureID texture)
{
    // The entry has to be released before the id is erased, since its address is known only
    // through the registry.
    if (MetalTextureEntry* entry = FindMetalTextureEntry(texture))
        GetMetalTextureEntryPool().Release(entry);
    GetNativeTextureRegistry().Erase(texture.m_ID);
}

// ---- the device's texture operations

MetalTextureEntry* GfxDeviceMetal::FindTextureEntry(TextureID texture) const
{
    return FindMetalTextureEntry(texture);
}

void GfxDeviceMetal::RegisterNativeTexture(TextureID texture, uint64_t nativeHandle)
{
    // A handle of no texture the process shares registers none (never a
    // throw).
    metal::Texture* object = reinterpret_cast<metal::Texture*>(static_cast<uintptr_t>(nativeHandle));
    // The handle is the address of a metal::Texture that must still be alive, because it is
    // dereferenced here. The entry then shares ownership of it.
    RegisterMetalTexture(texture, object != nullptr ? object->weak_from_this().lock() : nullptr);
}

void GfxDeviceMetal::UnregisterNativeTexture(TextureID texture)
{
    UnregisterMetalTexture(texture);
}

void GfxDeviceMetal::DeleteTexture(TextureID texture)
{
    // Ids without an entry are left alone, whereas UnregisterMetalTexture would erase them from
    // the registry regardless.
    if (FindMetalTextureEntry(texture) != nullptr)
        UnregisterMetalTexture(texture);
}

void* GfxDeviceMetal::GetNativeTexturePointer(TextureID texture)
{
    const MetalTextureEntry* entry = FindMetalTextureEntry(texture);
    // The pointer is borrowed: the entry keeps the ownership. Null can mean an unknown id or an
    // entry that has no texture.
    return entry != nullptr ? entry->texture.get() : nullptr;
}

void GfxDeviceMetal::RegisterVideoPlaceholderTexture(TextureID texture)
{
    // One small texture serves every placeholder id and stays alive through this static. If making
    // it fails it remains null, and the next call tries again.
    static metal::TextureRef s_Placeholder;
    if (s_Placeholder == nullptr)
    {
        std::shared_ptr<metal::TextureDescriptor> descriptor =
            GetMetalContext().New<metal::TextureDescriptor>(kMTLTextureDescriptor);
        if (descriptor == nullptr)
            return;
        descriptor->pixelFormat = metal::kPixelFormatBGRA8Unorm;
        descriptor->width = descriptor->height = 4;
        s_Placeholder = m_Device->NewTexture(*descriptor);
    }
    RegisterMetalTexture(texture, s_Placeholder);
    // The sampling settings live in the entry, so each id gets its own although the texture is
    // shared. The lookup finds nothing for id 0, which registering ignores.
    if (MetalTextureEntry* entry = FindMetalTextureEntry(texture))
    {
        entry->filter = kTexFilterBilinear;
        entry->wrap = kTexWrapClamp;
        entry->anisotropy = 1;
        entry->flags = 0;
    }
}

void GfxDeviceMetal::UploadTexture(TextureID texture, TextureDimension dimension, int format, const uint8_t* data,
                                   size_t dataSize, size_t faceStride, int width, int height, int depth, int mipCount,
                                   int colorSpace)
{
    if (width < 1 || height < 1 || depth < 1 || texture.m_ID == 0)
        return;
    const MetalTextureFormat mapped = GetMetalTextureFormat(format, colorSpace);
    // A chain longer than the size allows (outside data) is cut to it.
    const int levels = std::min(GetMetalTextureLevelCount(mapped.uploadFormat, dimension, std::max(mipCount, 1)),
                                CalculateMipCount(width, height, dimension == kTexDim3D ? depth : 1));
    const metal::TextureType type = dimension == kTexDimCUBE ? metal::kTextureTypeCube
                                    : dimension == kTexDim3D ? metal::kTextureType3D
                                                             : metal::kTextureType2D;
    MetalTextureEntry* entry = FindMetalTextureEntry(texture);
    // An id can have an entry without a texture, which counts as having none and leads to a new
    // one.
    metal::Texture* existing = entry != nullptr ? entry->texture.get() : nullptr;
    // A texture of another size, format or chain is made again, never
    // written past.
    if (existing == nullptr || existing->GetWidth() != width || existing->GetHeight() != height ||
        existing->GetDepth() != (type == metal::kTextureType3D ? depth : 1) ||
        existing->GetPixelFormat() != mapped.pixelFormat || existing->GetMipmapLevelCount() != levels ||
        existing->GetTextureType() != type)
    {
        std::shared_ptr<metal::TextureDescriptor> descriptor =
            GetMetalContext().New<metal::TextureDescriptor>(kMTLTextureDescriptor);
        metal::TextureRef made;
        if (descriptor != nullptr)
        {
            descriptor->textureType = type;
            descriptor->pixelFormat = static_cast<metal::PixelFormat>(mapped.pixelFormat);
            descriptor->width = width;
            descriptor->height = height;
            // Only a 3D texture has a depth; the comparison above uses the same rule, or a 2D
            // texture would be made again on each upload.
            descriptor->depth = type == metal::kTextureType3D ? depth : 1;
            descriptor->arrayLength = 1;
            descriptor->mipmapLevelCount = levels;
            made = m_Device->NewTexture(*descriptor);
        }
        if (made == nullptr)
        {
            // After a failure the id is unregistered, so that a texture of the old shape does not
            // stay in use under it.
            UnregisterMetalTexture(texture);
            return;
        }
        RegisterMetalTexture(texture, made);
        // Looked up again because a new id had no entry before the call above.
        entry = FindMetalTextureEntry(texture);
    }
    // Without data the texture is only made, and its contents are left for later.
    if (data == nullptr || entry == nullptr)
        return;
    metal::Texture& target = *entry->texture;
    const bool convert = mapped.uploadFormat != format;
    const bool pvrtc = mapped.uploadFormat >= 30 && mapped.uploadFormat <= 33;
    // A cube has six faces, each with its own chain of levels; the other types go through the loop
    // once.
    const int slices = type == metal::kTextureTypeCube ? 6 : 1;
    for (int slice = 0; slice < slices; ++slice)
    {
        // Each face starts at a multiple of faceStride, however many bytes the face before it
        // used. With one slice the stride does not matter.
        const uint64_t sliceStart = static_cast<uint64_t>(slice) * faceStride;
        // A start exactly at the end passes, but leaves nothing available, and the size check in
        // the inner loop stops there.
        if (sliceStart > dataSize)
            return;
        const uint8_t* source = data + sliceStart;
        uint64_t available = dataSize - sliceStart;
        if (convert)
        {
            // Sized for the first level, the largest one, so the smaller levels fit in the same
            // buffer.
            const uint64_t scratch = CalculateImageSize(width, height, mapped.uploadFormat);
            if (scratch == kImageSizeOverflow)
                return;
            if (m_UploadScratch.size() < scratch)
                m_UploadScratch.resize(static_cast<size_t>(scratch));
        }
        for (int level = 0; level < levels; ++level)
        {
            // Each level halves the sides, rounding down but not below 1: a 10 x 3 texture has
            // levels of 5 x 1, 2 x 1 and 1 x 1.
            const int w = std::max(1, width >> level);
            const int h = std::max(1, height >> level);
            // A 3D texture halves its depth as well, and its planes are uploaded one at a time.
            const int d = type == metal::kTextureType3D ? std::max(1, depth >> level) : 1;
            // These engine sizes stand for plain formats. For a compressed one the
            // MetalTextures_BlockRows call inside the padded test replaces both with Metal's
            // whole-block sizes, even when no padding turns out to be needed.
            uint64_t rowBytes = CalculateImageSize(w, 1, mapped.uploadFormat);
            uint64_t imageBytes = CalculateImageSize(w, h, mapped.uploadFormat);
            const uint64_t sourceImage = CalculateImageSize(w, h, format);
            // Metal reads compressed levels in rows of whole blocks; a level
            // whose engine size is smaller (a side past 4, not a multiple of
            // it) goes through the scratch buffer, padded with zeros.
            const bool padded = IsCompressedTextureFormat(mapped.uploadFormat) &&
                                MetalTextures_BlockRows(target.GetPixelFormat(), w, h, rowBytes, imageBytes) &&
                                imageBytes > sourceImage;
            for (int z = 0; z < d; ++z)
            {
                // Data that ends early uploads what it holds.
                if (sourceImage == 0 || sourceImage > available)
                    return;
                const uint8_t* bytes = source;
                if (padded)
                {
                    // assign clears the whole buffer, where a resize would leave bytes of an
                    // earlier level behind the copied data.
                    m_UploadScratch.assign(static_cast<size_t>(imageBytes), 0);
                    std::memcpy(m_UploadScratch.data(), source, static_cast<size_t>(sourceImage));
                    bytes = m_UploadScratch.data();
                }
                else if (convert)
                {
                    // The cast is there because ImageRef takes a writable pointer; this image is
                    // the source of the blit.
                    ImageRef from(w, h, GetRowBytes(w, format), format, const_cast<uint8_t*>(source));
                    ImageRef to(w, h, static_cast<int>(rowBytes), mapped.uploadFormat, m_UploadScratch.data());
                    to.BlitImage(from, ImageBlitMode::Copy);
                    bytes = m_UploadScratch.data();
                }
                // The z offset picks the plane of a 3D texture and the slice picks the cube face.
                // Metal expects sizes of 0 for PVRTC data.
                target.ReplaceRegion(metal::MakeRegion(0, 0, z, w, h, 1), level, slice, bytes,
                                     pvrtc ? 0 : static_cast<size_t>(rowBytes),
                                     pvrtc ? 0 : static_cast<size_t>(imageBytes));
                // The source is packed in the engine's format, so it advances by that size and not
                // by the padded or converted one.
                source += sourceImage;
                available -= sourceImage;
            }
        }
    }
}

void GfxDeviceMetal::UploadTexture2D(TextureID texture, TextureDimension, const uint8_t* data, size_t dataSize,
                                     int width, int height, int format, int mipCount, uint32_t, int,
                                     TextureColorSpace colorSpace)
{
    if (width == 0 || height == 0)
        return;
    // A single slice of depth 1, so the face stride of 0 is not used.
    UploadTexture(texture, kTexDim2D, format, data, dataSize, 0, width, height, 1, mipCount, colorSpace);
}

void GfxDeviceMetal::UploadTextureCube(TextureID texture, const uint8_t* data, size_t dataSize, size_t faceDataSize,
                                       int size, int format, int mipCount, uint32_t, TextureColorSpace colorSpace)
{
    // Cube faces are square, so one size serves as width and height.
    UploadTexture(texture, kTexDimCUBE, format, data, dataSize, faceDataSize, size, size, 1, mipCount, colorSpace);
}

void GfxDeviceMetal::UploadTexture3D(TextureID texture, const uint8_t* data, size_t dataSize, int width, int height,
                                     int depth, int format, int mipCount, uint32_t)
{
    // The interface passes no colour space for 3D textures, and 0 selects the linear formats.
    UploadTexture(texture, kTexDim3D, format, data, dataSize, 0, width, height, depth, mipCount, 0);
}

void GfxDeviceMetal::UploadTextureSubData2D(TextureID texture, const uint8_t* data, size_t dataSize, int mipLevel,
                                            int x, int y, int width, int height, int format,
                                            TextureColorSpace colorSpace)
{
    MetalTextureEntry* entry = FindMetalTextureEntry(texture);
    // This only updates an existing texture; it does not make one for an unknown id.
    if (entry == nullptr || entry->texture == nullptr || data == nullptr || width < 1 || height < 1)
        return;
    // The colour space matters to the check below: for a format with an sRGB variant, linear data
    // does not match an sRGB texture and is refused.
    const MetalTextureFormat mapped = GetMetalTextureFormat(format, colorSpace);
    const uint64_t sourceBytes = CalculateImageSize(width, height, format);
    // Data too short for the rectangle is refused as a whole, unlike UploadTexture, which stops at
    // the first image that does not fit.
    if (sourceBytes == 0 || sourceBytes > dataSize)
        return;
    // The rectangle must lie in the level (in whole blocks, PVRTC whole), as
    // Metal would stop on anything else; the format must be the texture's.
    const metal::Texture& target = *entry->texture;
    // With blocks of 4 a rectangle may start at x = 8 but not at x = 6.
    const int block = GetTextureFormatBlockSize(mapped.uploadFormat);
    const bool pvrtcLevel = mapped.uploadFormat >= 30 && mapped.uploadFormat <= 33;
    if (mipLevel < 0 || mipLevel >= target.GetMipmapLevelCount() || x < 0 || y < 0 ||
        x + width > target.GetLevelWidth(mipLevel) || y + height > target.GetLevelHeight(mipLevel) ||
        x % block != 0 || y % block != 0 || mapped.pixelFormat != target.GetPixelFormat() ||
        (pvrtcLevel && (x != 0 || y != 0 || width != target.GetLevelWidth(mipLevel) ||
                        height != target.GetLevelHeight(mipLevel))))
        return;
    const uint8_t* bytes = data;
    // The rectangle is converted in the scratch buffer just as a full upload would be, so the
    // caller's data stays unchanged.
    if (mapped.uploadFormat != format)
    {
        const uint64_t scratch = CalculateImageSize(width, height, mapped.uploadFormat);
        if (scratch == kImageSizeOverflow)
            return;
        if (m_UploadScratch.size() < scratch)
            m_UploadScratch.resize(static_cast<size_t>(scratch));
        ImageRef from(width, height, GetRowBytes(width, format), format, const_cast<uint8_t*>(data));
        ImageRef to(width, height, GetRowBytes(width, mapped.uploadFormat), mapped.uploadFormat,
                    m_UploadScratch.data());
        to.BlitImage(from, ImageBlitMode::Copy);
        bytes = m_UploadScratch.data();
    }
    // Compressed rectangles go by rows of whole blocks (padded as uploads
    // are), PVRTC levels whole.
    uint64_t rowBytes = static_cast<uint64_t>(GetRowBytes(width, mapped.uploadFormat));
    if (IsCompressedTextureFormat(mapped.uploadFormat))
    {
        // Starts at 0 so that no padding happens if the pixel format turns out to have no blocks
        // and the call leaves both sizes alone.
        uint64_t imageBytes = 0;
        // For PVRTC this also sets the row size to 0, which Metal expects for that family.
        MetalTextures_BlockRows(target.GetPixelFormat(), width, height, rowBytes, imageBytes);
        if (imageBytes > sourceBytes)
        {
            // Cleared first, so the bytes past the caller's data are zero and not remains of an
            // earlier upload.
            m_UploadScratch.assign(static_cast<size_t>(imageBytes), 0);
            std::memcpy(m_UploadScratch.data(), data, static_cast<size_t>(sourceBytes));
            bytes = m_UploadScratch.data();
        }
    }
    entry->texture->ReplaceRegion(metal::MakeRegion(x, y, 0, width, height, 1), mipLevel, bytes,
                                  static_cast<size_t>(rowBytes));
}
