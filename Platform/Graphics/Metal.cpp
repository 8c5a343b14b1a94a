/*
 * Models the Metal API in ordinary memory: it makes textures, libraries, pipelines and encoders,
 * checks how they are used, and runs command buffers without rasterising anything. A Device makes
 * the objects, and encoders record calls as compact entries that are turned into text on demand. A
 * committed buffer of a queue goes to FakeGpu, whose worker thread performs clears, blits and
 * resolves and then calls the completion handlers. Misuse is noted in process-wide validation
 * state and does not stop the program. Queues receive raw pointers to their Device and its
 * FakeGpu, so the Device must outlive them and their buffers.
 */
#include "Platform/Graphics/Metal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

namespace orvex::metal
{
namespace
{
// Gates both lookups at the end of the file: GetFrameworkBundle and
// LookupCreateSystemDefaultDevice answer null while this is false.
bool g_BundleLoaded = false;
// Off at start, so even a successful lookup yields a function that returns a null device until
// SetSoftwareDeviceEnabled(true).
bool g_SoftwareDevice = false;

// Atomic so that the count can be read without the mutex; the text beside it needs the lock,
// because the GPU thread reports errors too.
std::atomic<int> g_ValidationErrors{0};
std::mutex g_ValidationMutex;
std::string g_LastValidationError;

// Keeps only the latest text. The text is stored before the count rises, so a caller who sees the
// new count finds this message or a later one, unless a reset came in between.
void Metal_ValidationError(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(g_ValidationMutex);
        g_LastValidationError = text;
    }
    g_ValidationErrors.fetch_add(1);
}

// Counts how often the largest side can be halved before it reaches zero: 256 by 64 by 1 gives 9
// levels, 256 down to 1. Sides of zero or less give 0.
int Metal_MaxLevels(int width, int height, int depth)
{
    int largest = std::max(width, std::max(height, depth));
    int levels = 0;
    while (largest > 0)
    {
        ++levels;
        largest >>= 1;
    }
    return levels;
}

// Binary16 bits of a float, truncating (clears of half targets only).
uint16_t Metal_FloatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint32_t sign = (bits >> 16) & 0x8000u;
    // Moves the exponent from the float's bias of 127 to the half's bias of 15. For 1.0 the stored
    // 127 becomes 15.
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    // Too small for a normal half: the result is a zero that keeps the sign, so no subnormal
    // halves are produced.
    if (exponent <= 0)
        return static_cast<uint16_t>(sign);
    // Values too large for a half, and also infinities and NaNs, become infinity of the same sign.
    if (exponent >= 31)
        return static_cast<uint16_t>(sign | 0x7C00u);
    // Drops the low 13 of the 23 mantissa bits. For 1.5 the exponent gives 0x3C00 and the mantissa
    // 0x200, together 0x3E00.
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | ((bits & 0x7FFFFFu) >> 13));
}

uint8_t Metal_UnormByte(double value)
{
    value = std::min(1.0, std::max(0.0, value));
    return static_cast<uint8_t>(value * 255.0 + 0.5);
}

// True for formats in which each byte is a channel of its own. GenerateMipmaps may average those
// byte by byte; in packed or float formats that would mix bits of different fields.
bool Metal_HasByteChannels(PixelFormat format)
{
    switch (format)
    {
    case kPixelFormatA8Unorm:
    case kPixelFormatR8Unorm:
    case kPixelFormatR8Unorm_sRGB:
    case kPixelFormatRGBA8Unorm:
    case kPixelFormatRGBA8Unorm_sRGB:
    case kPixelFormatBGRA8Unorm:
    case kPixelFormatBGRA8Unorm_sRGB:
    case kPixelFormatStencil8: return true;
    default: return false;
    }
}

// Gives each descriptor class a maker with the same signature, so that g_Classes can hold them all
// as plain function pointers.
template<class T>
std::shared_ptr<Descriptor> Metal_Make()
{
    return std::make_shared<T>();
}

// Bundle::ClassNamed searches this table, so a descriptor class left out of it cannot be found by
// name.
const DescriptorClass g_Classes[] = {
    {DepthStencilDescriptor::kClassName, &Metal_Make<DepthStencilDescriptor>},
    {StencilDescriptor::kClassName, &Metal_Make<StencilDescriptor>},
    {RenderPipelineDescriptor::kClassName, &Metal_Make<RenderPipelineDescriptor>},
    {RenderPipelineColorAttachmentDescriptor::kClassName, &Metal_Make<RenderPipelineColorAttachmentDescriptor>},
    {RenderPassDescriptor::kClassName, &Metal_Make<RenderPassDescriptor>},
    {RenderPassAttachmentDescriptor::kClassName, &Metal_Make<RenderPassAttachmentDescriptor>},
    {RenderPassColorAttachmentDescriptor::kClassName, &Metal_Make<RenderPassColorAttachmentDescriptor>},
    {RenderPassDepthAttachmentDescriptor::kClassName, &Metal_Make<RenderPassDepthAttachmentDescriptor>},
    {RenderPassStencilAttachmentDescriptor::kClassName, &Metal_Make<RenderPassStencilAttachmentDescriptor>},
    {SamplerDescriptor::kClassName, &Metal_Make<SamplerDescriptor>},
    {VertexDescriptor::kClassName, &Metal_Make<VertexDescriptor>},
    {VertexAttributeDescriptor::kClassName, &Metal_Make<VertexAttributeDescriptor>},
    {VertexBufferLayoutDescriptor::kClassName, &Metal_Make<VertexBufferLayoutDescriptor>},
    {TextureDescriptor::kClassName, &Metal_Make<TextureDescriptor>},
};

// Returns a reference, to the object's own label or to a static word. The placeholders keep a log
// line's word count the same whether the object is null, unnamed or named.
const std::string& Metal_LabelOf(const Object* object)
{
    static const std::string kNil = "nil", kUnlabelled = "-";
    if (object == nullptr)
        return kNil;
    return object->GetLabel().empty() ? kUnlabelled : object->GetLabel();
}
}

// ---- formats

PixelFormatInfo GetPixelFormatInfo(PixelFormat format)
{
    // Each entry gives block width, block height, bytes per block and the smallest number of
    // blocks along a side. Uncompressed formats are blocks of one pixel, so the same size
    // arithmetic serves them all.
    switch (format)
    {
    case kPixelFormatA8Unorm:
    case kPixelFormatR8Unorm:
    case kPixelFormatR8Unorm_sRGB:
    case kPixelFormatStencil8: return {1, 1, 1, 1};
    case kPixelFormatR16Unorm:
    case kPixelFormatR16Float:
    case kPixelFormatB5G6R5Unorm:
    case kPixelFormatA1BGR5Unorm:
    case kPixelFormatABGR4Unorm: return {1, 1, 2, 1};
    case kPixelFormatR32Uint:
    case kPixelFormatR32Float:
    case kPixelFormatRG16Float:
    case kPixelFormatRGBA8Unorm:
    case kPixelFormatRGBA8Unorm_sRGB:
    case kPixelFormatBGRA8Unorm:
    case kPixelFormatBGRA8Unorm_sRGB:
    case kPixelFormatRGB10A2Unorm:
    case kPixelFormatRG11B10Float:
    case kPixelFormatDepth32Float: return {1, 1, 4, 1};
    case kPixelFormatRG32Uint:
    case kPixelFormatRG32Float:
    case kPixelFormatRGBA16Float: return {1, 1, 8, 1};
    case kPixelFormatRGBA32Uint:
    case kPixelFormatRGBA32Float: return {1, 1, 16, 1};
    case kPixelFormatPVRTC_RGB_2BPP:
    case kPixelFormatPVRTC_RGB_2BPP_sRGB:
    case kPixelFormatPVRTC_RGBA_2BPP:
    // An 8 by 4 block in 8 bytes, with at least 2 blocks each way: even a 1 by 1 level takes 2 * 2
    // * 8 = 32 bytes.
    case kPixelFormatPVRTC_RGBA_2BPP_sRGB: return {8, 4, 8, 2};
    case kPixelFormatPVRTC_RGB_4BPP:
    case kPixelFormatPVRTC_RGB_4BPP_sRGB:
    case kPixelFormatPVRTC_RGBA_4BPP:
    case kPixelFormatPVRTC_RGBA_4BPP_sRGB: return {4, 4, 8, 2};
    case kPixelFormatEAC_R11Unorm:
    case kPixelFormatEAC_R11Snorm:
    case kPixelFormatETC2_RGB8:
    case kPixelFormatETC2_RGB8_sRGB:
    case kPixelFormatETC2_RGB8A1:
    case kPixelFormatETC2_RGB8A1_sRGB: return {4, 4, 8, 1};
    case kPixelFormatEAC_RG11Unorm:
    case kPixelFormatEAC_RG11Snorm:
    case kPixelFormatEAC_RGBA8:
    case kPixelFormatEAC_RGBA8_sRGB: return {4, 4, 16, 1};
    // Zero block bytes marks a format that is not supported. NewTexture refuses it and
    // GetPixelFormatImageBytes answers 0 for it.
    default: return {1, 1, 0, 1};
    }
}

bool IsCompressedPixelFormat(PixelFormat format)
{
    // Holds because every compressed format in the table has blocks 4 or 8 pixels wide, and every
    // other entry has a width of 1.
    return GetPixelFormatInfo(format).blockWidth > 1;
}

bool IsDepthOrStencilPixelFormat(PixelFormat format)
{
    return format == kPixelFormatDepth32Float || format == kPixelFormatStencil8;
}

uint64_t GetPixelFormatImageBytes(PixelFormat format, int width, int height)
{
    const PixelFormatInfo info = GetPixelFormatInfo(format);
    if (info.blockBytes == 0 || width < 1 || height < 1)
        return 0;
    // Partial blocks count as whole ones. A 10 by 6 image in ETC2_RGB8 has 3 blocks across and 2
    // down, so 6 * 8 = 48 bytes.
    const uint64_t across = std::max<uint64_t>((width + info.blockWidth - 1) / info.blockWidth, info.minBlocks);
    const uint64_t down = std::max<uint64_t>((height + info.blockHeight - 1) / info.blockHeight, info.minBlocks);
    return across * down * info.blockBytes;
}

// Sizes are in bytes. Zero stands for a format without a known size, which NewRenderPipelineState
// turns into an error.
int GetVertexFormatSize(VertexFormat format)
{
    switch (format)
    {
    case kVertexFormatUChar2: return 2;
    case kVertexFormatUChar3: return 3;
    case kVertexFormatUChar4: return 4;
    case kVertexFormatUChar4Normalized: return 4;
    case kVertexFormatHalf2: return 4;
    case kVertexFormatHalf3: return 6;
    case kVertexFormatHalf4: return 8;
    case kVertexFormatFloat: return 4;
    case kVertexFormatFloat2: return 8;
    case kVertexFormatFloat3: return 12;
    case kVertexFormatFloat4: return 16;
    default: return 0;
    }
}

int GetValidationErrorCount()
{
    return g_ValidationErrors.load();
}

std::string GetLastValidationError()
{
    // The copy is made under the lock, because another thread may replace the string at any
    // moment.
    std::lock_guard<std::mutex> lock(g_ValidationMutex);
    return g_LastValidationError;
}

void ResetValidationErrors()
{
    std::lock_guard<std::mutex> lock(g_ValidationMutex);
    g_LastValidationError.clear();
    g_ValidationErrors.store(0);
}

// The flags tell a null argument from an empty string, a difference the stored strings alone would
// lose.
Error::Error(const char* description, const char* reason)
    : m_Description(description != nullptr ? description : ""), m_Reason(reason != nullptr ? reason : ""),
      m_HasDescription(description != nullptr), m_HasReason(reason != nullptr)
{
}

const DescriptorClass* Bundle::ClassNamed(const char* name) const
{
    // The comparison is exact and case-sensitive. The result points into the static table, so the
    // caller neither owns it nor has to watch its lifetime.
    if (name == nullptr)
        return nullptr;
    for (const DescriptorClass& c : g_Classes)
        if (std::strcmp(c.GetName(), name) == 0)
            return &c;
    return nullptr;
}

// ---- textures

Texture::Texture(const TextureDescriptor& descriptor) : m_Descriptor(descriptor)
{
    // One byte vector per slice and level, all empty at first: 6 slices of 9 levels make 54
    // entries. Storage gives an entry its memory on first use, so untouched levels cost almost
    // nothing.
    m_Storage.resize(static_cast<size_t>(GetSliceCount()) * m_Descriptor.mipmapLevelCount);
}

int Texture::GetLevelWidth(int level) const
{
    // Each level halves the one above, rounding down but never below 1: a width of 5 goes 5, 2, 1,
    // 1.
    return std::max(1, m_Descriptor.width >> level);
}

int Texture::GetLevelHeight(int level) const
{
    return std::max(1, m_Descriptor.height >> level);
}

int Texture::GetLevelDepth(int level) const
{
    // Only volume textures lose depth from level to level; other types count as a single plane.
    return m_Descriptor.textureType == kTextureType3D ? std::max(1, m_Descriptor.depth >> level) : 1;
}

std::vector<uint8_t>& Texture::Storage(int level, int slice) const
{
    // Levels of one slice lie next to each other: with 9 levels, slice 2, level 3 is entry 21.
    // Indices are not checked here, so callers validate them first. They also hold m_Mutex,
    // because even a read may allocate.
    std::vector<uint8_t>& bytes = m_Storage[static_cast<size_t>(slice) * m_Descriptor.mipmapLevelCount + level];
    // The resize fills with zeros, so a level that was never written reads as zeros. A volume
    // level keeps all its planes in this one vector. Resizing one entry does not move another,
    // which lets GenerateMipmaps hold two at once.
    if (bytes.empty())
        bytes.resize(GetPixelFormatImageBytes(m_Descriptor.pixelFormat, GetLevelWidth(level), GetLevelHeight(level)) *
                     GetLevelDepth(level));
    return bytes;
}

bool Texture::CheckRegion(const Region& region, int level, int slice, const char* what) const
{
    // Level and slice are tested first, and the short circuit keeps a bad level from reaching the
    // shifts in GetLevelWidth and its siblings. A region with any side below 1 is refused too.
    const bool inside = level >= 0 && level < m_Descriptor.mipmapLevelCount && slice >= 0 && slice < GetSliceCount() &&
                        region.origin.x >= 0 && region.origin.y >= 0 && region.origin.z >= 0 &&
                        region.size.width >= 1 && region.size.height >= 1 && region.size.depth >= 1 &&
                        region.origin.x + region.size.width <= GetLevelWidth(level) &&
                        region.origin.y + region.size.height <= GetLevelHeight(level) &&
                        region.origin.z + region.size.depth <= GetLevelDepth(level);
    // The caller's name leads the message, since uploads, reads and copies all share this check.
    if (!inside)
        Metal_ValidationError(std::string(what) + ": region outside texture " + Metal_LabelOf(this) + " (level " +
                              std::to_string(level) + ", slice " + std::to_string(slice) + ")");
    return inside;
}

bool Texture::ReplaceRegion(const Region& region, int level, int slice, const void* bytes, size_t bytesPerRow,
                            size_t bytesPerImage)
{
    // Null bytes fail without a validation error; a bad region is reported by CheckRegion.
    if (bytes == nullptr || !CheckRegion(region, level, slice, "replaceRegion"))
        return false;
    const PixelFormatInfo info = GetPixelFormatInfo(m_Descriptor.pixelFormat);
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<uint8_t>& storage = Storage(level, slice);
    // Counted before the layout checks below, so an upload they refuse is included.
    ++m_Replaces;
    if (info.minBlocks > 1)
    {
        // PVRTC: whole levels only.
        if (bytesPerRow != 0 || bytesPerImage != 0 || region.origin.x != 0 || region.origin.y != 0 ||
            region.size.width != GetLevelWidth(level) || region.size.height != GetLevelHeight(level))
        {
            Metal_ValidationError("replaceRegion: a PVRTC region must be the whole level, rows and images 0");
            return false;
        }
        // Copies the level's full stored size, so the source must hold that many bytes, minimum
        // blocks included.
        std::memcpy(storage.data(), bytes, storage.size());
        return true;
    }
    // A height of 1 rounds up to one row of blocks, so this is the stride between stored block
    // rows. A level 10 pixels wide in ETC2_RGB8 has 3 blocks of 8 bytes, so 24.
    const size_t levelRow =
        static_cast<size_t>(GetPixelFormatImageBytes(m_Descriptor.pixelFormat, GetLevelWidth(level), 1));
    const size_t levelRows = static_cast<size_t>((GetLevelHeight(level) + info.blockHeight - 1) / info.blockHeight);
    const size_t rowBytes = static_cast<size_t>((region.size.width + info.blockWidth - 1) / info.blockWidth) *
                            info.blockBytes;
    // Rows are rows of blocks from here on: a region 6 pixels high with 4-pixel blocks has 2 rows.
    const int rows = (region.size.height + info.blockHeight - 1) / info.blockHeight;
    // The origin must fall on a block corner, since part of a block cannot be replaced.
    // bytesPerRow may exceed rowBytes, which means padding in the source.
    if (bytesPerRow < rowBytes || region.origin.x % info.blockWidth != 0 || region.origin.y % info.blockHeight != 0)
    {
        Metal_ValidationError("replaceRegion: bytesPerRow " + std::to_string(bytesPerRow) + " or origin (" +
                              std::to_string(region.origin.x) + ", " + std::to_string(region.origin.y) +
                              ") do not fit rows of " + std::to_string(rowBytes) + " bytes of format " +
                              std::to_string(m_Descriptor.pixelFormat));
        return false;
    }
    // Zero means that the images of a volume upload follow each other without gaps.
    const size_t image = bytesPerImage != 0 ? bytesPerImage : bytesPerRow * rows;
    const size_t xBytes = static_cast<size_t>(region.origin.x / info.blockWidth) * info.blockBytes;
    // For a 256 by 256 RGBA8 level and a region at y 64 with 32 full rows, the stride is 1024: the
    // copy starts at byte 65,536 and moves 32,768 bytes.
    if (xBytes == 0 && rowBytes == levelRow && bytesPerRow == levelRow && region.size.depth == 1)
    {
        // Whole rows packed as stored: one copy.
        const size_t target = (static_cast<size_t>(region.origin.z) * levelRows +
                               static_cast<size_t>(region.origin.y / info.blockHeight)) *
                              levelRow;
        std::memcpy(storage.data() + target, bytes, levelRow * rows);
        return true;
    }
    // The general case: source rows advance by the caller's strides, target rows by the level's
    // own, so padding in the source and the pixels beside the region are both left out.
    for (int z = 0; z < region.size.depth; ++z)
        for (int row = 0; row < rows; ++row)
        {
            const size_t target = (static_cast<size_t>(region.origin.z + z) * levelRows +
                                   static_cast<size_t>(region.origin.y / info.blockHeight + row)) *
                                      levelRow +
                                  xBytes;
            std::memcpy(storage.data() + target,
                        static_cast<const uint8_t*>(bytes) + z * image + static_cast<size_t>(row) * bytesPerRow,
                        rowBytes);
        }
    return true;
}

bool Texture::GetBytes(void* bytes, size_t bytesPerRow, const Region& region, int level, int slice) const
{
    if (bytes == nullptr || !CheckRegion(region, level, slice, "getBytes"))
        return false;
    const PixelFormatInfo info = GetPixelFormatInfo(m_Descriptor.pixelFormat);
    // Plain formats have one-pixel blocks, so the offsets below need no block arithmetic. Volumes
    // are read plane by plane, as CopyRegionTo does.
    if (info.blockWidth != 1 || region.size.depth != 1)
    {
        Metal_ValidationError("getBytes: only single images of plain formats");
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(region.size.width) * info.blockBytes;
    if (bytesPerRow < rowBytes)
    {
        Metal_ValidationError("getBytes: bytesPerRow too small");
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(bytes);
    const size_t xBytes = static_cast<size_t>(region.origin.x) * info.blockBytes;
    // With m_Contents set, the top level of slice 0 is read straight from that memory, whose rows
    // are m_BytesPerRow apart, instead of from m_Storage.
    if (m_Contents != nullptr && level == 0 && slice == 0)
    {
        for (int row = 0; row < region.size.height; ++row)
            std::memcpy(out + row * bytesPerRow, m_Contents + (region.origin.y + row) * m_BytesPerRow + xBytes, rowBytes);
        return true;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::vector<uint8_t>& storage = Storage(level, slice);
    const size_t levelRow = static_cast<size_t>(GetLevelWidth(level)) * info.blockBytes;
    // Skips the whole planes in front of the wanted one; zero for flat textures.
    const size_t plane = levelRow * GetLevelHeight(level) * region.origin.z;
    for (int row = 0; row < region.size.height; ++row)
        std::memcpy(out + row * bytesPerRow, storage.data() + plane + (region.origin.y + row) * levelRow + xBytes,
                    rowBytes);
    return true;
}

// Encodes the value once as a pixel of the texture's format and repeats it over the level.
// CommandBuffer::Run uses it for load actions that clear, with depth and stencil values passed in
// value[0].
void Texture::FillLevel(int level, int slice, const double value[4])
{
    // Returns without a message, as the RenderCommandEncoder constructor has already reported an
    // attachment with such a level or slice.
    if (level < 0 || level >= m_Descriptor.mipmapLevelCount || slice < 0 || slice >= GetSliceCount())
        return;
    uint8_t pixel[16] = {};
    size_t size = 0;
    switch (m_Descriptor.pixelFormat)
    {
    case kPixelFormatRGBA8Unorm:
    case kPixelFormatRGBA8Unorm_sRGB:
        for (int c = 0; c < 4; ++c)
            pixel[c] = Metal_UnormByte(value[c]);
        size = 4;
        break;
    case kPixelFormatBGRA8Unorm:
    case kPixelFormatBGRA8Unorm_sRGB:
        // Blue is stored first: a clear to pure red puts 255 into byte 2.
        pixel[0] = Metal_UnormByte(value[2]);
        pixel[1] = Metal_UnormByte(value[1]);
        pixel[2] = Metal_UnormByte(value[0]);
        pixel[3] = Metal_UnormByte(value[3]);
        size = 4;
        break;
    case kPixelFormatR8Unorm:
    case kPixelFormatR8Unorm_sRGB: pixel[0] = Metal_UnormByte(value[0]); size = 1; break;
    // The single channel is alpha, so it comes from the fourth component and not the first.
    case kPixelFormatA8Unorm: pixel[0] = Metal_UnormByte(value[3]); size = 1; break;
    // A stencil value is a whole number, not a fraction of one, so it is cast without scaling.
    case kPixelFormatStencil8: pixel[0] = static_cast<uint8_t>(value[0]); size = 1; break;
    case kPixelFormatRGBA16Float:
        for (int c = 0; c < 4; ++c)
        {
            const uint16_t half = Metal_FloatToHalf(static_cast<float>(value[c]));
            std::memcpy(pixel + 2 * c, &half, 2);
        }
        size = 8;
        break;
    case kPixelFormatRGBA32Float:
        for (int c = 0; c < 4; ++c)
        {
            const float f = static_cast<float>(value[c]);
            std::memcpy(pixel + 4 * c, &f, 4);
        }
        size = 16;
        break;
    case kPixelFormatR32Float:
    case kPixelFormatDepth32Float:
    {
        const float f = static_cast<float>(value[0]);
        std::memcpy(pixel, &f, 4);
        size = 4;
        break;
    }
    default: return;  // other formats are not cleared by the stand-in
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<uint8_t>& storage = Storage(level, slice);
    // Runs over the whole vector, so every plane of a volume level is filled.
    for (size_t i = 0; i + size <= storage.size(); i += size)
        std::memcpy(storage.data() + i, pixel, size);
}

void Texture::GenerateMipmaps()
{
    const PixelFormatInfo info = GetPixelFormatInfo(m_Descriptor.pixelFormat);
    // Block formats cannot be filtered pixel by pixel, so their lower levels keep what they hold.
    if (info.blockWidth != 1 || info.blockBytes == 0)
        return;
    const bool average = Metal_HasByteChannels(m_Descriptor.pixelFormat);
    const size_t bpp = info.blockBytes;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Levels must go from large to small, because each one is computed from the level just above
    // it.
    for (int slice = 0; slice < GetSliceCount(); ++slice)
        for (int level = 1; level < m_Descriptor.mipmapLevelCount; ++level)
        {
            const std::vector<uint8_t>& above = Storage(level - 1, slice);
            std::vector<uint8_t>& below = Storage(level, slice);
            const int aw = GetLevelWidth(level - 1), ah = GetLevelHeight(level - 1);
            const int w = GetLevelWidth(level), h = GetLevelHeight(level), d = GetLevelDepth(level);
            for (int z = 0; z < d; ++z)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                    {
                        uint8_t* out = below.data() + ((static_cast<size_t>(z) * h + y) * w + x) * bpp;
                        // Samples one source plane, 2 * z, limited to the last one; planes are not
                        // blended with each other.
                        const size_t plane = static_cast<size_t>(std::min(2 * z, GetLevelDepth(level - 1) - 1)) * ah;
                        // Coordinates stop at the last column and row. When the level above is 1
                        // pixel wide, columns 0 and 1 both read column 0 instead of running past
                        // the row.
                        auto at = [&](int sx, int sy) {
                            return above.data() +
                                   ((plane + std::min(sy, ah - 1)) * aw + std::min(sx, aw - 1)) * bpp;
                        };
                        // Formats without byte channels take the upper left of the four source
                        // pixels unchanged.
                        if (!average)
                        {
                            std::memcpy(out, at(2 * x, 2 * y), bpp);
                            continue;
                        }
                        // Adding 2 before dividing by 4 rounds to nearest: 10, 11, 11 and 11 sum
                        // to 43, and 45 / 4 gives 11.
                        for (size_t c = 0; c < bpp; ++c)
                            out[c] = static_cast<uint8_t>((at(2 * x, 2 * y)[c] + at(2 * x + 1, 2 * y)[c] +
                                                           at(2 * x, 2 * y + 1)[c] + at(2 * x + 1, 2 * y + 1)[c] + 2) /
                                                          4);
                    }
        }
}

bool Texture::CopyRegionTo(int sourceSlice, int sourceLevel, const Origin& origin, const Size& size,
                           Texture& destination, int destinationSlice, int destinationLevel,
                           const Origin& destinationOrigin) const
{
    Region from;
    from.origin = origin;
    from.size = size;
    Region to;
    to.origin = destinationOrigin;
    to.size = size;
    const PixelFormatInfo info = GetPixelFormatInfo(m_Descriptor.pixelFormat);
    // Bytes are moved without conversion, so both textures need the same format, and GetBytes
    // reads plain formats only.
    if (destination.GetPixelFormat() != GetPixelFormat() || info.blockWidth != 1)
    {
        Metal_ValidationError("copyFromTexture: the formats differ or are compressed");
        return false;
    }
    // Both ends are checked before anything is written, so a region that does not fit leaves the
    // destination as it was.
    if (!CheckRegion(from, sourceLevel, sourceSlice, "copyFromTexture") ||
        !destination.CheckRegion(to, destinationLevel, destinationSlice, "copyFromTexture"))
        return false;
    // One plane passes through this buffer at a time. GetBytes has released the source's mutex
    // before ReplaceRegion takes the destination's, so two locks are never held together and a
    // copy within one texture cannot deadlock.
    std::vector<uint8_t> rows(static_cast<size_t>(size.width) * size.height * info.blockBytes);
    const size_t rowBytes = static_cast<size_t>(size.width) * info.blockBytes;
    for (int z = 0; z < size.depth; ++z)
    {
        // GetBytes takes regions of depth 1, so a volume copy is split into single planes, with
        // the source and target planes advancing together.
        Region plane = from;
        plane.origin.z = origin.z + z;
        plane.size.depth = 1;
        if (!GetBytes(rows.data(), rowBytes, plane, sourceLevel, sourceSlice))
            return false;
        Region target = to;
        target.origin.z = destinationOrigin.z + z;
        target.size.depth = 1;
        destination.ReplaceRegion(target, destinationLevel, destinationSlice, rows.data(), rowBytes, 0);
    }
    return true;
}

// ---- state objects

DepthStencilState::DepthStencilState(const DepthStencilDescriptor& descriptor) : m_Descriptor(descriptor)
{
    // Copying the outer descriptor copied only the references to these two. With copies of its
    // own, the state is not affected when the caller edits and reuses the originals.
    m_Descriptor.frontFaceStencil = CopyDescriptor(descriptor.frontFaceStencil);
    m_Descriptor.backFaceStencil = CopyDescriptor(descriptor.backFaceStencil);
}

RenderPipelineState::RenderPipelineState(const RenderPipelineDescriptor& descriptor) : m_Descriptor(descriptor)
{
    // The same detachment as for depth stencil states, but two levels deep: the vertex descriptor
    // is copied and then each attribute and layout in it.
    for (auto& attachment : m_Descriptor.colorAttachments)
        attachment = CopyDescriptor(attachment);
    if (descriptor.vertexDescriptor != nullptr)
    {
        m_Descriptor.vertexDescriptor = CopyDescriptor(descriptor.vertexDescriptor);
        for (auto& attribute : m_Descriptor.vertexDescriptor->attributes)
            attribute = CopyDescriptor(attribute);
        for (auto& layout : m_Descriptor.vertexDescriptor->layouts)
            layout = CopyDescriptor(layout);
    }
}

FunctionRef Library::NewFunctionWithName(const std::string& name) const
{
    // Every call makes a new Function object. With two functions of the same name the first
    // declared wins, and an unknown name gives null.
    for (const auto& function : m_Functions)
        if (function.first == name)
            return std::make_shared<Function>(function.first, function.second);
    return nullptr;
}

std::vector<std::string> Library::GetFunctionNames() const
{
    std::vector<std::string> names;
    for (const auto& function : m_Functions)
        names.push_back(function.first);
    return names;
}

// ---- encoders

namespace
{
// The call storage of ended encoders, handed to the next encoder so that a
// pass's calls do not fault in fresh pages. Leaf lock: nothing else is taken
// or called while it is held. Never destroyed: encoders kept by static
// objects end after static destruction began.
struct SpareCalls
{
    std::mutex mutex;
    // Holds no calls, only capacity, since an encoder clears its list before giving it up.
    std::vector<CommandEncoder::Call> calls;
};

SpareCalls& Spare()
{
    static SpareCalls* spare = new SpareCalls();
    return *spare;
}
}

CommandEncoder::CommandEncoder()
{
    SpareCalls& spare = Spare();
    std::lock_guard<std::mutex> lock(spare.mutex);
    // The swap leaves the spare slot empty, so a second encoder living at the same time starts
    // with a list of its own.
    m_Calls.swap(spare.calls);
}

CommandEncoder::~CommandEncoder()
{
    // Cleared before the lock is taken, which keeps the locked part down to a comparison and a
    // swap.
    m_Calls.clear();
    SpareCalls& spare = Spare();
    std::lock_guard<std::mutex> lock(spare.mutex);
    // The larger buffer stays as the spare. The smaller one ends up in m_Calls and is freed with
    // this encoder, after the lock is gone.
    if (m_Calls.capacity() > spare.calls.capacity())
        m_Calls.swap(spare.calls);
}

void CommandEncoder::EndEncoding()
{
    // The end is itself a logged call. On a second endEncoding Record reports the misuse and
    // m_Ended simply stays set.
    if (Record("endEncoding"))
        m_Ended = true;
}

const std::vector<std::string>& CommandEncoder::GetLog() const
{
    // Text is made only when somebody asks, and only for calls added since the last time: with 10
    // calls recorded and 7 lines present, 3 are formatted. Recording stays cheap that way.
    for (size_t i = m_Log.size(); i < m_Calls.size(); ++i)
        m_Log.push_back(Format(m_Calls[i]));
    return m_Log;
}

int CommandEncoder::CountCalls(const std::string& prefix) const
{
    const std::vector<std::string>& log = GetLog();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        // Compares the start of the line only, so counting "setVertexBuffer" also counts
        // "setVertexBufferOffset"; add a trailing space to tell them apart.
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

std::string CommandEncoder::Format(const Call& call) const
{
    // A null name marks a line that Record stored as finished text.
    if (call.name == nullptr)
        return m_Texts[call.text];
    std::string line = call.name;
    // Goes one step past the last argument so that a label can also stand at the end. With labelAt
    // 0, a buffer labelled quad, offset 64 and index 1 give "setVertexBuffer quad 64 1"; a labelAt
    // of -1 matches no position.
    for (int i = 0; i <= call.argCount; ++i)
    {
        if (i == call.labelAt)
        {
            line += ' ';
            line += m_Texts[call.text];
        }
        if (i == call.argCount)
            break;
        line += ' ';
        line += std::to_string(call.args[i]);
    }
    return line;
}

uint32_t CommandEncoder::InternLabel(const Object* labelled)
{
    const std::string& label = Metal_LabelOf(labelled);
    // A small cache with one slot per hash of the address. The shift drops low bits that alignment
    // leaves mostly equal, and the mask needs the slot count to be a power of two.
    LabelSlot& slot = m_LabelSlots[(reinterpret_cast<uintptr_t>(labelled) >> 4) & (m_LabelSlots.size() - 1)];
    // The text is compared as well as the address, since a label can change and an address can be
    // reused by a new object. A miss only stores the label again.
    if (slot.text != kNoText && slot.object == labelled && m_Texts[slot.text] == label)
        return slot.text;
    m_Texts.push_back(label);
    slot.object = labelled;
    slot.text = static_cast<uint32_t>(m_Texts.size() - 1);
    return slot.text;
}

bool CommandEncoder::Record(std::string line)
{
    if (m_Ended)
    {
        Metal_ValidationError("encoder used after endEncoding: " + line);
        return false;
    }
    m_Texts.push_back(std::move(line));
    // The line is found through its index in m_Texts; the null name tells Format to use it as it
    // stands.
    m_Calls.push_back(Call{nullptr, {}, static_cast<uint32_t>(m_Texts.size() - 1), 0, -1});
    return true;
}

// The compact path for calls with integer arguments. It stores the name as a pointer, so name must
// be a string literal or live as long as the encoder. A false result tells the caller to leave its
// bound state unchanged.
bool CommandEncoder::RecordCall(const char* name, const Object* labelled, int labelAt,
                                std::initializer_list<int64_t> args)
{
    Call call;
    call.name = name;
    call.argCount = 0;
    call.labelAt = static_cast<int8_t>(labelAt);
    // An entry has room for 6 arguments; further ones are dropped, so a longer call needs Record
    // instead.
    for (int64_t arg : args)
        if (call.argCount < 6)
            call.args[call.argCount++] = arg;
    // Done before the check for an ended encoder, because the error text below is formatted from
    // the same entry.
    call.text = labelAt >= 0 ? InternLabel(labelled) : kNoText;
    if (m_Ended)
    {
        Metal_ValidationError("encoder used after endEncoding: " + Format(call));
        return false;
    }
    m_Calls.push_back(call);
    return true;
}

RenderCommandEncoder::RenderCommandEncoder(const RenderPassDescriptor& pass, Device* device)
    : m_Pass(pass), m_Device(device)
{
    // The pass gets attachment descriptors of its own, since callers may change and reuse theirs
    // for the next pass while Run reads these later.
    for (auto& attachment : m_Pass.colorAttachments)
        attachment = CopyDescriptor(attachment);
    m_Pass.depthAttachment = CopyDescriptor(pass.depthAttachment);
    m_Pass.stencilAttachment = CopyDescriptor(pass.stencilAttachment);
    // Gathers colour, depth and stencil attachments in one array, so that a single loop checks
    // them all. Unused places stay null and are skipped.
    const RenderPassAttachmentDescriptor* attachments[kMaxColorAttachments + 2] = {};
    for (int i = 0; i < kMaxColorAttachments; ++i)
        attachments[i] = m_Pass.colorAttachments[i].get();
    attachments[kMaxColorAttachments] = m_Pass.depthAttachment.get();
    attachments[kMaxColorAttachments + 1] = m_Pass.stencilAttachment.get();
    for (const RenderPassAttachmentDescriptor* attachment : attachments)
    {
        if (attachment == nullptr || attachment->texture == nullptr)
            continue;
        const Texture& texture = *attachment->texture;
        // Problems are reported but the encoder is still made, so the rest of the pass can be
        // recorded.
        if (attachment->level < 0 || attachment->level >= texture.GetMipmapLevelCount() || attachment->slice < 0 ||
            attachment->slice >= texture.GetSliceCount())
            Metal_ValidationError("render pass attachment level or slice outside " + Metal_LabelOf(&texture));
        if (attachment->storeAction == kStoreActionMultisampleResolve &&
            (attachment->resolveTexture == nullptr || texture.GetSampleCount() < 2))
            Metal_ValidationError("multisample resolve without a resolve texture or samples");
    }
    // The device may be null, in which case nothing is counted.
    if (m_Device != nullptr)
        ++m_Device->GetCounters().renderPasses;
}

// Must come before any write to a slot array, as those arrays are indexed without further checks.
bool RenderCommandEncoder::CheckIndex(int index, int count, const char* what)
{
    if (index >= 0 && index < count)
        return true;
    Metal_ValidationError(std::string(what) + ": index " + std::to_string(index) + " out of range");
    return false;
}

void RenderCommandEncoder::SetRenderPipelineState(const RenderPipelineStateRef& pipeline)
{
    // The binding changes only if the call was recorded, so calls after endEncoding have no
    // effect. Holding the reference keeps the pipeline alive for later draws.
    if (RecordCall("setRenderPipelineState", pipeline.get(), 0, {}))
        m_Pipeline = pipeline;
}

void RenderCommandEncoder::SetDepthStencilState(const DepthStencilStateRef& state)
{
    if (RecordCall("setDepthStencilState", state.get(), 0, {}))
        m_DepthStencil = state;
}

void RenderCommandEncoder::SetCullMode(CullMode mode)
{
    RecordCall("setCullMode", nullptr, -1, {mode});
}

void RenderCommandEncoder::SetFrontFacingWinding(uint32_t winding)
{
    RecordCall("setFrontFacingWinding", nullptr, -1, {winding});
}

void RenderCommandEncoder::SetTriangleFillMode(uint32_t mode)
{
    RecordCall("setTriangleFillMode", nullptr, -1, {mode});
}

void RenderCommandEncoder::SetDepthBias(float bias, float slope, float clamp)
{
    // Fractions cannot be kept in the integer arguments of a compact entry, so this call is stored
    // as text.
    Record("setDepthBias " + std::to_string(bias) + " " + std::to_string(slope) + " " + std::to_string(clamp));
}

void RenderCommandEncoder::SetStencilReferenceValue(uint32_t value)
{
    RecordCall("setStencilReferenceValue", nullptr, -1, {value});
}

void RenderCommandEncoder::SetViewport(const Viewport& viewport)
{
    char line[160];
    // A %g value takes at most 13 characters, so all six fit well inside the buffer. A typical
    // line reads "setViewport 0 0 1024 768 0 1".
    std::snprintf(line, sizeof(line), "setViewport %g %g %g %g %g %g", viewport.originX, viewport.originY,
                  viewport.width, viewport.height, viewport.znear, viewport.zfar);
    if (Record(line))
        m_Viewport = viewport;
}

void RenderCommandEncoder::SetScissorRect(const ScissorRect& rect)
{
    char line[96];
    std::snprintf(line, sizeof(line), "setScissorRect %u %u %u %u", rect.x, rect.y, rect.width, rect.height);
    if (Record(line))
        m_Scissor = rect;
}

void RenderCommandEncoder::SetVertexBuffer(const BufferRef& buffer, size_t offset, int index)
{
    // The index is checked first; only then does the short circuit allow the recording and the
    // store into the slot.
    if (CheckIndex(index, kMaxVertexBuffers, "setVertexBuffer") &&
        RecordCall("setVertexBuffer", buffer.get(), 0, {static_cast<int64_t>(offset), index}))
        m_VertexBuffers[index] = buffer;
}

void RenderCommandEncoder::SetVertexBufferOffset(size_t offset, int index)
{
    // Only the offset goes into the log; the buffer bound to the slot stays as it is.
    if (CheckIndex(index, kMaxVertexBuffers, "setVertexBufferOffset"))
        RecordCall("setVertexBufferOffset", nullptr, -1, {static_cast<int64_t>(offset), index});
}

void RenderCommandEncoder::SetFragmentBuffer(const BufferRef& buffer, size_t offset, int index)
{
    // The range is that of the vertex buffer slots, and the buffer is logged without being held by
    // the encoder.
    if (CheckIndex(index, kMaxVertexBuffers, "setFragmentBuffer"))
        RecordCall("setFragmentBuffer", buffer.get(), 0, {static_cast<int64_t>(offset), index});
}

void RenderCommandEncoder::SetVertexTexture(const TextureRef& texture, int index)
{
    if (CheckIndex(index, kMaxTextureSlots, "setVertexTexture") &&
        RecordCall("setVertexTexture", texture.get(), 0, {index}))
        m_VertexTextures[index] = texture;
}

void RenderCommandEncoder::SetFragmentTexture(const TextureRef& texture, int index)
{
    if (CheckIndex(index, kMaxTextureSlots, "setFragmentTexture") &&
        RecordCall("setFragmentTexture", texture.get(), 0, {index}))
        m_FragmentTextures[index] = texture;
}

void RenderCommandEncoder::SetVertexSamplerState(const SamplerStateRef& sampler, int index)
{
    if (CheckIndex(index, kMaxSamplerSlots, "setVertexSamplerState") &&
        RecordCall("setVertexSamplerState", sampler.get(), 0, {index}))
        m_VertexSamplers[index] = sampler;
}

void RenderCommandEncoder::SetFragmentSamplerState(const SamplerStateRef& sampler, int index)
{
    if (CheckIndex(index, kMaxSamplerSlots, "setFragmentSamplerState") &&
        RecordCall("setFragmentSamplerState", sampler.get(), 0, {index}))
        m_FragmentSamplers[index] = sampler;
}

void RenderCommandEncoder::DrawPrimitives(PrimitiveType type, size_t start, size_t count, size_t instances)
{
    // A missing pipeline is reported, but the draw is still recorded and counted, so the log shows
    // what the caller did.
    if (m_Pipeline == nullptr)
        Metal_ValidationError("drawPrimitives without a pipeline");
    if (!RecordCall("drawPrimitives", nullptr, -1,
                    {type, static_cast<int64_t>(start), static_cast<int64_t>(count), static_cast<int64_t>(instances)}))
        return;
    ++m_Draws;
    if (m_Device != nullptr)
    {
        ++m_Device->GetCounters().draws;
        // Remembers which texture sat in fragment slot 0 at the last draw, null if none. It is a
        // plain address, so the counters do not keep the texture alive.
        m_Device->GetCounters().lastDrawTexture = m_FragmentTextures[0].get();
    }
}

void RenderCommandEncoder::DrawIndexedPrimitives(PrimitiveType type, size_t indexCount, IndexType indexType,
                                                 const BufferRef& indices, size_t indexOffset, size_t instances)
{
    const size_t indexBytes = indexType == kIndexTypeUInt16 ? 2 : 4;
    if (m_Pipeline == nullptr)
        Metal_ValidationError("drawIndexedPrimitives without a pipeline");
    // The range is checked in bytes: 36 indices of 16 bits from offset 24 need a buffer of at
    // least 96.
    if (indices == nullptr || indexOffset + indexCount * indexBytes > indices->GetLength())
        Metal_ValidationError("drawIndexedPrimitives reads past its index buffer");
    // Label position 3 puts the index buffer after type, count and index type, in front of its
    // offset.
    if (!RecordCall("drawIndexedPrimitives", indices.get(), 3,
                    {type, static_cast<int64_t>(indexCount), indexType, static_cast<int64_t>(indexOffset),
                     static_cast<int64_t>(instances)}))
        return;
    ++m_Draws;
    if (m_Device != nullptr)
    {
        ++m_Device->GetCounters().draws;
        m_Device->GetCounters().lastDrawTexture = m_FragmentTextures[0].get();
    }
}

void BlitCommandEncoder::GenerateMipmaps(const TextureRef& texture)
{
    if (texture == nullptr || !RecordCall("generateMipmapsForTexture", texture.get(), 0, {}))
        return;
    // Nothing happens to the texture yet; CommandBuffer::Run calls the stored work. The captured
    // reference keeps the texture alive until then.
    m_Work.push_back([texture] { texture->GenerateMipmaps(); });
}

void BlitCommandEncoder::CopyFromTexture(const TextureRef& source, int sourceSlice, int sourceLevel,
                                         const Origin& sourceOrigin, const Size& sourceSize,
                                         const TextureRef& destination, int destinationSlice, int destinationLevel,
                                         const Origin& destinationOrigin)
{
    if (source == nullptr || destination == nullptr)
    {
        Metal_ValidationError("copyFromTexture with a nil texture");
        return;
    }
    char line[256];
    // Very long labels can fill the buffer, in which case snprintf cuts the line; only the log
    // text is affected, not the copy.
    std::snprintf(line, sizeof(line), "copyFromTexture %s %d %d (%d %d %d) (%d %d %d) %s %d %d (%d %d %d)",
                  Metal_LabelOf(source.get()).c_str(), sourceSlice, sourceLevel, sourceOrigin.x, sourceOrigin.y,
                  sourceOrigin.z, sourceSize.width, sourceSize.height, sourceSize.depth,
                  Metal_LabelOf(destination.get()).c_str(), destinationSlice, destinationLevel, destinationOrigin.x,
                  destinationOrigin.y, destinationOrigin.z);
    if (!Record(line))
        return;
    // Everything is captured by value, as the origins, the size and the caller's references may be
    // gone when the buffer runs.
    m_Work.push_back([=] {
        source->CopyRegionTo(sourceSlice, sourceLevel, sourceOrigin, sourceSize, *destination, destinationSlice,
                             destinationLevel, destinationOrigin);
    });
}

// ---- command buffers and the fake GPU

struct FakeGpu::State
{
    // Guards the queue, the flags and the counters below, and the status of buffers that belong to
    // this GPU.
    std::mutex mutex;
    // The worker sleeps on wake until there is work, a new allowance or a stop; Step and WaitFor
    // sleep on done until a buffer has finished.
    std::condition_variable wake;
    std::condition_variable done;
    // Holds references, so a committed buffer survives even when the caller drops it at once.
    std::deque<CommandBufferRef> queue;
    bool stepped = false;
    size_t allowance = 0;  // stepped: buffers the GPU may still run
    bool stop = false;
    int completed = 0;
    int presented = 0;
    std::thread thread;
    // Per buffer, under the mutex: its status and whether its handlers ran.
    std::vector<std::pair<const CommandBuffer*, bool>> finished;
};

bool CommandBuffer::CanEncode()
{
    // Only a buffer that was not committed takes new encoders, because the GPU thread walks
    // m_Encoders without a lock.
    if (GetStatus() != kStatusNotEnqueued)
    {
        Metal_ValidationError("encoding into a committed command buffer");
        return false;
    }
    // One encoder may be open at a time, so the passes have a clear order in m_Encoders, the order
    // in which Run performs them.
    for (const auto& encoder : m_Encoders)
        if (!encoder->HasEnded())
        {
            Metal_ValidationError("a new encoder while encoder " + Metal_LabelOf(encoder.get()) + " is open");
            return false;
        }
    return true;
}

RenderCommandEncoderRef CommandBuffer::RenderCommandEncoderWithDescriptor(const RenderPassDescriptor& pass)
{
    if (!CanEncode())
        return nullptr;
    RenderCommandEncoderRef encoder = std::make_shared<RenderCommandEncoder>(pass, m_Device);
    m_Encoders.push_back(encoder);
    return encoder;
}

BlitCommandEncoderRef CommandBuffer::MakeBlitCommandEncoder()
{
    if (!CanEncode())
        return nullptr;
    BlitCommandEncoderRef encoder = std::make_shared<BlitCommandEncoder>();
    m_Encoders.push_back(encoder);
    if (m_Device != nullptr)
        ++m_Device->GetCounters().blitPasses;
    return encoder;
}

std::vector<RenderCommandEncoderRef> CommandBuffer::GetRenderEncoders() const
{
    std::vector<RenderCommandEncoderRef> encoders;
    // The cast gives null for blit encoders, which leaves the render passes in their recorded
    // order.
    for (const auto& encoder : m_Encoders)
        if (auto render = std::dynamic_pointer_cast<RenderCommandEncoder>(encoder))
            encoders.push_back(render);
    return encoders;
}

void CommandBuffer::PresentDrawable(const DrawableRef& drawable)
{
    // A null drawable or an already committed buffer is ignored without a validation error.
    if (drawable != nullptr && GetStatus() == kStatusNotEnqueued)
        m_Drawables.push_back(drawable);
}

void CommandBuffer::AddCompletedHandler(std::function<void()> handler)
{
    if (GetStatus() != kStatusNotEnqueued)
    {
        Metal_ValidationError("a completion handler added after the commit");
        return;
    }
    m_Handlers.push_back(std::move(handler));
}

CommandBuffer::Status CommandBuffer::GetStatus() const
{
    // Without a GPU no other thread touches the status. Otherwise the worker changes it, so it is
    // read under the GPU's mutex, and this must not be called while that mutex is held.
    if (m_Gpu == nullptr)
        return m_Status;
    std::lock_guard<std::mutex> lock(m_Gpu->m_State->mutex);
    return m_Status;
}

void CommandBuffer::Commit()
{
    // A second commit does nothing, so a buffer runs at most once.
    if (GetStatus() != kStatusNotEnqueued)
        return;
    // An open encoder is reported but does not hold back the commit; what it recorded still runs.
    for (const auto& encoder : m_Encoders)
        if (!encoder->HasEnded())
            Metal_ValidationError("commit with encoder " + Metal_LabelOf(encoder.get()) + " still open");
    if (m_Gpu == nullptr)
    {
        // A buffer of no queue runs at once on the caller's thread.
        Run();
        // Set before the handlers run, so a handler that asks for the status sees a completed
        // buffer.
        m_Status = kStatusCompleted;
        for (auto& handler : m_Handlers)
            handler();
        // Frees what the handlers captured, which might include references to this buffer.
        m_Handlers.clear();
        return;
    }
    // The queue needs shared ownership, so the buffer must itself be held by a shared_ptr, as
    // those from MakeCommandBuffer are.
    m_Gpu->Enqueue(shared_from_this());
    // Outside stepped mode Commit returns only after the work and the handlers are done. Handlers
    // run on the worker thread, so one must not wait there for an unfinished buffer: the worker
    // would be waiting for itself.
    if (!m_Gpu->IsStepped())
        m_Gpu->WaitFor(this);
}

void CommandBuffer::WaitUntilCompleted()
{
    // An uncommitted buffer has nothing to wait for and returns at once.
    if (m_Gpu != nullptr && GetStatus() != kStatusNotEnqueued)
        m_Gpu->WaitFor(this);
}

// Performs the buffer's lasting effects in encoder order. On a queue this happens on the worker
// without the GPU's lock, so texture access relies on each texture's own mutex.
void CommandBuffer::Run()
{
    for (const auto& encoder : m_Encoders)
    {
        if (auto blit = std::dynamic_pointer_cast<BlitCommandEncoder>(encoder))
        {
            for (const auto& work : blit->GetWork())
                work();
            continue;
        }
        auto render = std::dynamic_pointer_cast<RenderCommandEncoder>(encoder);
        if (render == nullptr)
            continue;
        const RenderPassDescriptor& pass = render->GetPassDescriptor();
        // Only a clearing load action changes pixels; with any other the texture keeps its
        // contents.
        for (const auto& color : pass.colorAttachments)
            if (color != nullptr && color->texture != nullptr && color->loadAction == kLoadActionClear)
            {
                const double value[4] = {color->clearColor.red, color->clearColor.green, color->clearColor.blue,
                                         color->clearColor.alpha};
                color->texture->FillLevel(color->level, color->slice, value);
            }
        if (pass.depthAttachment != nullptr && pass.depthAttachment->texture != nullptr &&
            pass.depthAttachment->loadAction == kLoadActionClear)
        {
            // FillLevel takes the value of a depth format from the first component; the other
            // three are ignored.
            const double value[4] = {pass.depthAttachment->clearDepth, 0, 0, 0};
            pass.depthAttachment->texture->FillLevel(pass.depthAttachment->level, pass.depthAttachment->slice, value);
        }
        if (pass.stencilAttachment != nullptr && pass.stencilAttachment->texture != nullptr &&
            pass.stencilAttachment->loadAction == kLoadActionClear)
        {
            const double value[4] = {static_cast<double>(pass.stencilAttachment->clearStencil), 0, 0, 0};
            pass.stencilAttachment->texture->FillLevel(pass.stencilAttachment->level,
                                                       pass.stencilAttachment->slice, value);
        }
        // Nothing is rasterised; a resolve copies the one sample kept.
        for (const auto& color : pass.colorAttachments)
            if (color != nullptr && color->texture != nullptr && color->resolveTexture != nullptr &&
                color->storeAction == kStoreActionMultisampleResolve &&
                color->resolveTexture->GetWidth() == color->texture->GetWidth() &&
                color->resolveTexture->GetHeight() == color->texture->GetHeight())
            {
                // The copy always reads level 0 of slice 0 and writes the level and slice named
                // for the resolve. A resolve texture of a different size is skipped by the test
                // above.
                Size size;
                size.width = color->texture->GetWidth();
                size.height = color->texture->GetHeight();
                color->texture->CopyRegionTo(0, 0, Origin(), size, *color->resolveTexture, color->resolveSlice,
                                             color->resolveLevel, Origin());
            }
    }
    // Drawables count as presented only after all encoders have run.
    for (const DrawableRef& drawable : m_Drawables)
        drawable->m_Presents.fetch_add(1);
    // Taken before the list is emptied; Loop adds it to the GPU's total under the lock.
    m_PresentedCount = static_cast<int>(m_Drawables.size());
    m_Drawables.clear();
}

CommandBufferRef CommandQueue::MakeCommandBuffer()
{
    ++m_Made;
    return std::make_shared<CommandBuffer>(m_Device, m_Gpu);
}

// No thread exists yet; the first Enqueue starts it, so a GPU that is never used costs none.
FakeGpu::FakeGpu() : m_State(std::make_unique<State>())
{
}

FakeGpu::~FakeGpu()
{
    {
        // The flag is set under the lock so that the worker cannot miss it between testing its
        // condition and going to sleep. Buffers still queued are dropped without running, handlers
        // included.
        std::lock_guard<std::mutex> lock(m_State->mutex);
        m_State->stop = true;
    }
    m_State->wake.notify_all();
    // Joined before m_State goes away, as the worker uses it until it returns. The thread is not
    // joinable if nothing was ever enqueued.
    if (m_State->thread.joinable())
        m_State->thread.join();
}

void FakeGpu::SetStepped(bool stepped)
{
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        // Turning stepping off lets the worker empty the queue; turning it on holds back whatever
        // has not started. Either way an old allowance is forgotten.
        m_State->stepped = stepped;
        m_State->allowance = 0;
    }
    m_State->wake.notify_all();
}

bool FakeGpu::IsStepped() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->stepped;
}

int FakeGpu::GetPendingCount() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // The buffer being run is not included, since Loop takes it off the queue first.
    return static_cast<int>(m_State->queue.size());
}

int FakeGpu::GetCompletedCount() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // A buffer counts only after its handlers have returned.
    return m_State->completed;
}

int FakeGpu::GetPresentedCount() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->presented;
}

void FakeGpu::Step(int count)
{
    std::unique_lock<std::mutex> lock(m_State->mutex);
    // Negative counts become 0 and large ones stop at the queue's length, for otherwise the wait
    // below would expect buffers that do not exist: Step(5) with 2 queued runs 2.
    const size_t steps = std::min(static_cast<size_t>(std::max(count, 0)), m_State->queue.size());
    m_State->allowance += steps;
    // With 3 buffers completed and 2 steps the wait ends at 5. With no steps the target is already
    // met and the call returns at once.
    const int target = m_State->completed + static_cast<int>(steps);
    m_State->wake.notify_all();
    m_State->done.wait(lock, [&] { return m_State->completed >= target; });
}

void FakeGpu::Enqueue(const CommandBufferRef& buffer)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // The status changes together with the queueing, so no one can see a queued buffer that still
    // accepts encoders.
    buffer->m_Status = CommandBuffer::kStatusCommitted;
    m_State->queue.push_back(buffer);
    // Entered before the worker can take the buffer, because WaitFor reads a missing entry as
    // finished.
    m_State->finished.emplace_back(buffer.get(), false);
    // The lock is still held here, so two first commits cannot both start a thread.
    if (!m_State->thread.joinable())
        m_State->thread = std::thread([this] { Loop(); });
    m_State->wake.notify_all();
}

void FakeGpu::WaitFor(CommandBuffer* buffer)
{
    std::unique_lock<std::mutex> lock(m_State->mutex);
    // A buffer third in the queue raises the allowance to at least 3, so the two in front of it
    // run as well. A larger allowance is kept.
    if (m_State->stepped)
    {
        // Waiting lets the GPU run everything up to this buffer.
        for (size_t i = 0; i < m_State->queue.size(); ++i)
            if (m_State->queue[i].get() == buffer)
                m_State->allowance = std::max(m_State->allowance, i + 1);
        m_State->wake.notify_all();
    }
    // Loop marks an entry and erases it under one hold of the lock, so a waiter usually learns of
    // the end by finding no entry.
    m_State->done.wait(lock, [&] {
        for (const auto& entry : m_State->finished)
            if (entry.first == buffer)
                return entry.second;
        return true;  // long finished
    });
}

void FakeGpu::Loop()
{
    std::unique_lock<std::mutex> lock(m_State->mutex);
    for (;;)
    {
        // In stepped mode a queued buffer also needs an allowance. A stop wins over both, so
        // pending work does not delay the destructor.
        m_State->wake.wait(lock, [&] {
            return m_State->stop || (!m_State->queue.empty() && (!m_State->stepped || m_State->allowance > 0));
        });
        if (m_State->stop)
            return;
        // This reference keeps the buffer alive once it has left the queue.
        CommandBufferRef buffer = m_State->queue.front();
        m_State->queue.pop_front();
        if (m_State->stepped)
            --m_State->allowance;
        // The buffer runs unlocked so that other threads can enqueue buffers and read counts and
        // statuses meanwhile.
        lock.unlock();
        buffer->Run();
        lock.lock();
        buffer->m_Status = CommandBuffer::kStatusCompleted;
        m_State->presented += buffer->m_PresentedCount;
        // The handlers are moved out under the lock and called without it: one that asks for a
        // status needs the same mutex. The status is already completed by then.
        std::vector<std::function<void()>> handlers = std::move(buffer->m_Handlers);
        buffer->m_Handlers.clear();
        lock.unlock();
        for (auto& handler : handlers)
            handler();
        // Destroys what the handlers captured before completion is announced, so a thread
        // returning from WaitFor does not find those objects still held by them.
        handlers.clear();
        lock.lock();
        ++m_State->completed;
        auto& finished = m_State->finished;
        // Entries match by address. That is unambiguous, as the buffer held here cannot give its
        // address to a new one while its entry exists.
        for (auto& entry : finished)
            if (entry.first == buffer.get())
                entry.second = true;
        finished.erase(std::remove_if(finished.begin(), finished.end(),
                                      [](const std::pair<const CommandBuffer*, bool>& entry) { return entry.second; }),
                       finished.end());
        // The buffer goes on this thread, with the lock released.
        lock.unlock();
        // Everybody waiting is woken, since different threads may wait for different buffers or
        // counts.
        m_State->done.notify_all();
        buffer.reset();
        lock.lock();
    }
}

// ---- the device

Device::Device() : m_Gpu(std::make_unique<FakeGpu>())
{
}

Device::~Device() = default;

TextureRef Device::NewTexture(const TextureDescriptor& descriptor)
{
    // A descriptor that fails any of these checks gives null without a validation error, so
    // callers must test the result.
    const PixelFormatInfo info = GetPixelFormatInfo(descriptor.pixelFormat);
    if (descriptor.width <= 0 || descriptor.height <= 0 || descriptor.depth <= 0 || info.blockBytes == 0 ||
        descriptor.arrayLength < 1)
        return nullptr;
    // Multisample textures take 2 to 8 samples, a single level and an uncompressed format.
    if (descriptor.textureType == kTextureType2DMultisample &&
        (descriptor.sampleCount < 2 || descriptor.sampleCount > 8 || descriptor.mipmapLevelCount != 1 ||
         IsCompressedPixelFormat(descriptor.pixelFormat)))
        return nullptr;
    if (descriptor.textureType != kTextureType2DMultisample && descriptor.sampleCount != 1)
        return nullptr;
    if (descriptor.textureType == kTextureTypeCube && descriptor.width != descriptor.height)
        return nullptr;
    // Block-compressed volume textures do not exist on these GPUs.
    if (descriptor.textureType == kTextureType3D && IsCompressedPixelFormat(descriptor.pixelFormat))
        return nullptr;
    // Depth counts towards the number of levels for volumes only: 64 by 64 by 128 allows 8 levels
    // as a volume but 7 as a flat texture.
    const int depth = descriptor.textureType == kTextureType3D ? descriptor.depth : 1;
    if (descriptor.mipmapLevelCount < 1 ||
        descriptor.mipmapLevelCount > Metal_MaxLevels(descriptor.width, descriptor.height, depth))
        return nullptr;
    return std::make_shared<Texture>(descriptor);
}

CommandQueueRef Device::NewCommandQueue()
{
    return std::make_shared<CommandQueue>(this, m_Gpu.get());
}

BufferRef Device::NewBuffer(size_t length, uint32_t)
{
    return std::make_shared<Buffer>(length);
}

BufferRef Device::NewBuffer(const void* bytes, size_t length, uint32_t)
{
    BufferRef buffer = std::make_shared<Buffer>(length);
    // Null bytes or a zero length skip the copy, and the buffer keeps its initial contents.
    if (bytes != nullptr && length > 0)
        std::memcpy(buffer->GetContents(), bytes, length);
    return buffer;
}

SamplerStateRef Device::NewSamplerState(const SamplerDescriptor& descriptor)
{
    SamplerStateRef state = std::make_shared<SamplerState>(descriptor);
    // The label moves to the state because recorded calls name the state and not the descriptor it
    // came from.
    state->SetLabel(descriptor.GetLabel());
    return state;
}

DepthStencilStateRef Device::NewDepthStencilState(const DepthStencilDescriptor& descriptor)
{
    DepthStencilStateRef state = std::make_shared<DepthStencilState>(descriptor);
    state->SetLabel(descriptor.GetLabel());
    ++m_Counters.depthStencilStatesMade;
    return state;
}

LibraryRef Device::NewLibraryWithSource(const std::string& source, const void*, ErrorRef* error)
{
    // Counted before the source is looked at, so sources that fail are included.
    ++m_Counters.librariesMade;
    if (error != nullptr)
        error->reset();
    // Comments become spaces (line breaks kept); string literals are skipped.
    std::string text = source;
    // Characters are overwritten in a copy and never removed, so line numbers in later messages
    // still fit the caller's source.
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A literal is stepped over so that "//" inside it does not start a comment. An unclosed
        // one ends at the line break.
        if (text[i] == '"')
        {
            for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i)
                if (text[i] == '\\')
                    ++i;
            continue;
        }
        if (text.compare(i, 2, "//") == 0)
            for (; i < text.size() && text[i] != '\n'; ++i)
                text[i] = ' ';
        else if (text.compare(i, 2, "/*") == 0)
        {
            const size_t end = text.find("*/", i + 2);
            // An unclosed block comment reaches to the end of the text.
            const size_t stop = end == std::string::npos ? text.size() : end + 2;
            for (; i < stop; ++i)
                if (text[i] != '\n')
                    text[i] = ' ';
            // The loop has stopped one past the comment and the outer loop steps again; without
            // this a character would be skipped.
            --i;
        }
    }
    std::vector<std::string> errors, warnings;
    // Preprocessor lines: "#error" fails, "#warning" warns; none is code.
    int line = 1;
    // The bound includes the end of the text so that a last line without a line break is visited
    // too.
    for (size_t start = 0; start <= text.size(); ++line)
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t first = text.find_first_not_of(" \t", start);
        if (first != std::string::npos && first < end && text[first] == '#')
        {
            const std::string directive = text.substr(first, end - first);
            const std::string where = "program_source:" + std::to_string(line) + ": ";
            if (directive.compare(0, 6, "#error") == 0)
                errors.push_back(where + "error: " + directive.substr(std::min<size_t>(7, directive.size())));
            else if (directive.compare(0, 8, "#warning") == 0)
                warnings.push_back(where + "warning: " + directive.substr(std::min<size_t>(9, directive.size())));
            // Blanked so that brackets and quotes in a directive do not count below. Conditions
            // are not evaluated, so the code of every branch is scanned.
            for (size_t i = first; i < end; ++i)
                text[i] = ' ';
        }
        start = end + 1;
    }
    // Brackets must balance; functions are "vertex", "fragment" or "kernel"
    // declarations at file scope, named by the last identifier before "(".
    std::vector<std::pair<std::string, FunctionType>> functions;
    // A stack of the open brackets; empty means file scope.
    std::string brackets;
    FunctionType pending = kFunctionTypeVertex;
    bool inDeclaration = false;
    std::string lastIdentifier;
    line = 1;
    // Scans only if no "#error" was found, and stops at the first bracket error, as later ones
    // would mostly follow from it.
    for (size_t i = 0; i < text.size() && errors.empty(); ++i)
    {
        const char c = text[i];
        if (c == '\n')
            ++line;
        if (c == '"')
        {
            for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i)
                if (text[i] == '\\')
                    ++i;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
        {
            size_t end = i;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            const std::string word = text.substr(i, end - i);
            // Leaves i on the word's last character, since the loop moves it on.
            i = end - 1;
            if (brackets.empty() && (word == "vertex" || word == "fragment" || word == "kernel"))
            {
                inDeclaration = true;
                pending = word == "vertex" ? kFunctionTypeVertex
                          : word == "fragment" ? kFunctionTypeFragment
                                               : kFunctionTypeKernel;
                lastIdentifier.clear();
            }
            else
                lastIdentifier = word;
            continue;
        }
        if (c == '(' || c == '{' || c == '[')
        {
            // For "vertex Out main0(" the qualifier sets the type, Out and then main0 become the
            // last identifier, and the bracket records main0 as a vertex function. Clearing the
            // flag keeps later brackets from adding another.
            if (c == '(' && inDeclaration && brackets.empty() && !lastIdentifier.empty())
            {
                functions.emplace_back(lastIdentifier, pending);
                inDeclaration = false;
            }
            brackets.push_back(c);
        }
        else if (c == ')' || c == '}' || c == ']')
        {
            const char open = c == ')' ? '(' : c == '}' ? '{' : '[';
            if (brackets.empty() || brackets.back() != open)
                errors.push_back("program_source:" + std::to_string(line) + ": error: unbalanced '" +
                                 std::string(1, c) + "'");
            else
                brackets.pop_back();
        }
        else if (c == ';' && brackets.empty())
            inDeclaration = false;
    }
    // A bracket still open at the end: the innermost one decides which closing character is named,
    // with the number of the last line.
    if (errors.empty() && !brackets.empty())
        errors.push_back("program_source:" + std::to_string(line) + ": error: expected '" +
                         std::string(1, brackets.back() == '(' ? ')' : brackets.back() == '{' ? '}' : ']') + "'");
    auto join = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        std::string all;
        for (const auto* list : {&a, &b})
            for (const std::string& entry : *list)
                all += (all.empty() ? "" : "\n") + entry;
        return all;
    };
    if (!errors.empty())
    {
        if (error != nullptr)
            *error = std::make_shared<Error>("Compilation failed: ", join(errors, warnings).c_str());
        return nullptr;
    }
    // A non-null error does not by itself mean failure: with warnings only, both a library and an
    // error come back, so callers must test the library.
    if (!warnings.empty() && error != nullptr)
        *error = std::make_shared<Error>("Compilation succeeded with warnings: ", join(warnings, {}).c_str());
    return std::make_shared<Library>(std::move(functions));
}

RenderPipelineStateRef Device::NewRenderPipelineState(const RenderPipelineDescriptor& descriptor, ErrorRef* error)
{
    std::string reason;
    // An invalid format stands for an unused attachment and passes. All others must be known,
    // uncompressed and neither depth nor stencil.
    auto colorRenderable = [](PixelFormat format) {
        return format == kPixelFormatInvalid ||
               (GetPixelFormatInfo(format).blockBytes != 0 && !IsCompressedPixelFormat(format) &&
                !IsDepthOrStencilPixelFormat(format));
    };
    // The first rule that fails supplies the reason, and the loops below run only while there is
    // none. A fragment function may be missing, but one that is given must have the right type.
    if (descriptor.vertexFunction == nullptr)
        reason = "vertexFunction must not be nil";
    else if (descriptor.vertexFunction->GetFunctionType() != kFunctionTypeVertex)
        reason = "vertexFunction " + descriptor.vertexFunction->GetName() + " is not a vertex function";
    else if (descriptor.fragmentFunction != nullptr &&
             descriptor.fragmentFunction->GetFunctionType() != kFunctionTypeFragment)
        reason = "fragmentFunction " + descriptor.fragmentFunction->GetName() + " is not a fragment function";
    else if (descriptor.depthAttachmentPixelFormat != kPixelFormatInvalid &&
             descriptor.depthAttachmentPixelFormat != kPixelFormatDepth32Float)
        reason = "depthAttachmentPixelFormat is not a depth format";
    else if (descriptor.stencilAttachmentPixelFormat != kPixelFormatInvalid &&
             descriptor.stencilAttachmentPixelFormat != kPixelFormatStencil8)
        reason = "stencilAttachmentPixelFormat is not a stencil format";
    else if (descriptor.sampleCount != 1 && descriptor.sampleCount != 2 && descriptor.sampleCount != 4)
        reason = "sampleCount " + std::to_string(descriptor.sampleCount) + " is not supported";
    for (int i = 0; i < kMaxColorAttachments && reason.empty(); ++i)
        if (descriptor.colorAttachments[i] != nullptr && !colorRenderable(descriptor.colorAttachments[i]->pixelFormat))
            reason = "colorAttachments[" + std::to_string(i) + "].pixelFormat is not color renderable";
    if (reason.empty() && descriptor.vertexDescriptor != nullptr)
        for (int i = 0; i < kMaxVertexBuffers && reason.empty(); ++i)
        {
            const auto& attribute = descriptor.vertexDescriptor->attributes[i];
            // Attributes without a descriptor or format are unused and need no layout.
            if (attribute == nullptr || attribute->format == kVertexFormatInvalid)
                continue;
            // A buffer index out of range gives a null layout, which the next check reports
            // together with missing ones.
            const auto& layout = attribute->bufferIndex < static_cast<uint32_t>(kMaxVertexBuffers)
                                     ? descriptor.vertexDescriptor->layouts[attribute->bufferIndex]
                                     : nullptr;
            const int size = GetVertexFormatSize(attribute->format);
            // A Float3 at offset 12 ends at byte 24 and fits a stride of 24; at offset 16 it would
            // end at 28 and be refused.
            if (layout == nullptr || layout->stride == 0 || layout->stride % 4 != 0)
                reason = "vertex attribute " + std::to_string(i) + " has no buffer layout of a stride of 4n";
            else if (size == 0 || attribute->offset + size > layout->stride)
                reason = "vertex attribute " + std::to_string(i) + " reaches past its stride";
        }
    if (!reason.empty())
    {
        if (error != nullptr)
            *error = std::make_shared<Error>("Render pipeline descriptor is invalid", reason.c_str());
        return nullptr;
    }
    // Clears an error left from an earlier call, so success always leaves the caller's reference
    // empty.
    if (error != nullptr)
        error->reset();
    ++m_Counters.pipelinesMade;
    RenderPipelineStateRef pipeline = std::make_shared<RenderPipelineState>(descriptor);
    pipeline->SetLabel(descriptor.GetLabel());
    return pipeline;
}

DrawableRef MetalLayer::NextDrawable()
{
    // Null when drawables are being withheld or the layer has no device; such calls are not
    // counted in m_Drawables.
    if (m_Withhold || device == nullptr)
        return nullptr;
    ++m_Drawables;
    // Gives a drawable whose texture is null, a different case from getting no drawable at all.
    if (m_WithoutTexture)
        return std::make_shared<Drawable>(nullptr);
    TextureDescriptor descriptor;
    descriptor.pixelFormat = pixelFormat;
    // Sizes of zero or less become 1, since NewTexture would refuse them. Each call makes a new
    // texture instead of taking turns among a few.
    descriptor.width = drawableWidth > 0 ? drawableWidth : 1;
    descriptor.height = drawableHeight > 0 ? drawableHeight : 1;
    return std::make_shared<Drawable>(device->NewTexture(descriptor));
}

bool LoadFrameworkBundle(const char* path)
{
    // Only this exact path counts. A call with any other path, null included, also undoes an
    // earlier successful load.
    g_BundleLoaded = path != nullptr && std::strcmp(path, "/System/Library/Frameworks/Metal.framework") == 0;
    return g_BundleLoaded;
}

void UnloadFrameworkBundle()
{
    g_BundleLoaded = false;
}

const Bundle* GetFrameworkBundle()
{
    // A single static object, so the address stays the same across unloading and loading again.
    static const Bundle bundle;
    return g_BundleLoaded ? &bundle : nullptr;
}

CreateSystemDefaultDeviceFunction LookupCreateSystemDefaultDevice()
{
    // A function being returned does not promise a device: the function itself answers null while
    // the software device is off.
    return g_BundleLoaded ? &CreateSystemDefaultDevice : nullptr;
}

Device* CreateSystemDefaultDevice()
{
    if (!g_SoftwareDevice)
        return nullptr;
    // Made on the first call with the device enabled and kept until the process ends. Disabling it
    // later only hides it; pointers already handed out stay valid.
    static Device device;
    return &device;
}

void SetSoftwareDeviceEnabled(bool enabled)
{
    g_SoftwareDevice = enabled;
}
}
