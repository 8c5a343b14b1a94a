/*
 * Reads, writes, captures, encodes and decodes the CPU-side pixels of a 2D texture. The rectangle
 * calls pass through one set of checks, then work straight on a level's address inside the shared
 * data block; whole-level calls and the codecs mostly go through an ImageRef view from
 * GetWritableImage. Writers such as SetPixels, SetAllPixels32 and ReadPixels change that CPU block
 * and make no upload call of their own, so Apply has to follow to hand the result on. LoadImage is
 * the exception: it ends with UpdateImageData itself, whether it decoded a picture or drew the
 * placeholder.
 */
#include <algorithm>
#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/ImageDecoder.h"
#include "Runtime/Image/ImageEncoder.h"
#include "Runtime/Image/ImagePixels.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Utilities/Word.h"

namespace
{
const char kNotReadableFormat[] = "Texture '%s' is not readable, the texture memory can not be accessed from scripts. "
                                  "You can make the texture readable in the Texture Import Settings.";
const char kEncodeUnsupported[] =
    "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats";
const char kPixelsUnsupported[] = "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8, "
                                  "RGBAFloat, RGBAHalf or one of supported compressed formats.";

// Ties an error to this texture through its instance ID. The line number passed on is the one
// inside this helper, so only the text tells callers apart.
void LogWithID(const Texture2D& texture, const std::string& message)
{
    LogMessage(message.c_str(), 0, "", __LINE__, kLogModeError, static_cast<int>(texture.GetInstanceID()));
}

// The 8x8 picture a texture shows when its image could not be decoded: a
// red question mark on white, rows from the bottom.
const char* const kPlaceholderRows[8] = {"...RR...", "...RR...", "........", "...RR...",
                                         "....RR..", ".RR..RR.", ".RR..RR.", "..RRRR.."};

// Start of one level of one image, or null when the data has neither.
const uint8_t* LevelData(const SharedTextureData& data, int image, int mip)
{
    // Images lie one after another, GetImageSize() bytes apart, with the levels inside each. With
    // images of 1000 bytes, image 2 starts at byte 2000 plus the level's offset. The casts make
    // the product size_t arithmetic, which an int product could overflow. Nothing is range-checked
    // here, so callers must have validated image and mip.
    return data.GetData() + static_cast<size_t>(image) * static_cast<size_t>(data.GetImageSize()) +
           CalculateMipMapOffset(data.GetWidth(), data.GetHeight(), data.GetFormat(), mip);
}
}

// Access depends on the data block alone; m_IsReadable merely picks which error is logged. A
// texture flagged unreadable that still holds its block therefore passes.
bool Texture2D::CheckPixelAccess() const
{
    if (m_TexData != nullptr)
        return true;
    if (m_IsReadable)
        LogWithID(*this, Format("Texture '%s' has no data", GetName()));
    else
        LogWithID(*this, Format(kNotReadableFormat, GetName()));
    return false;
}

// The checks the rectangle operations share, in their order: access, level,
// image. name is the operation's name in the image text.
#define ORVEX_CHECK_PIXEL_RECT(name, failed)                                                                       \
    if (!CheckPixelAccess())                                                                                       \
        return failed;                                                                                             \
    if (mip < 0 || mip >= CountMipmaps())                                                                          \
    {                                                                                                              \
        LogTextureError("Invalid mip level");                                                                      \
        return failed;                                                                                             \
    }                                                                                                              \
    if (image < 0 || image >= GetImageCount())                                                                     \
    {                                                                                                              \
        LogWithID(*this, Format(name " called on an undefined image (valid values are 0 - %d", GetImageCount() - 1)); \
        return failed;                                                                                             \
    }

// Converts colours into the texture's own format within one level. colorCount goes along to
// SetImagePixels beside the rectangle, as this method does not compare the two.
void Texture2D::SetPixels(int x, int y, int w, int h, int64_t colorCount, const ColorRGBAf* colors, int mip, int image)
{
    // An empty rectangle leaves before the checks, so it logs nothing even on an unreadable
    // texture or with a bad mip.
    if (w == 0 || h == 0)
        return;
    // The macro reads mip and image from the enclosing scope and returns from this method. The
    // empty second argument turns its returns into plain ones for a void function.
    ORVEX_CHECK_PIXEL_RECT("SetPixels", )
    UnshareTextureData();
    // The address is taken after unsharing, since it must point into the block m_TexData names
    // from then on. Sides halve per level but stop at 1: a 256x4 texture at mip 4 is 16x1, because
    // 4 >> 4 would give 0.
    SetImagePixels(const_cast<uint8_t*>(LevelData(*m_TexData, image, mip)), std::max(1, m_Width >> mip),
                   std::max(1, m_Height >> mip), m_TexData->GetFormat(), x, y, w, h, colorCount, colors);
}

// Fills colors for the rectangle without unsharing, as it only reads. The false result covers
// failed checks as well as a conversion GetImagePixels refuses; an empty rectangle counts as
// success and leaves colors untouched.
bool Texture2D::GetPixels(int x, int y, int w, int h, int mip, ColorRGBAf* colors, int image) const
{
    if (w == 0 || h == 0)
        return true;
    ORVEX_CHECK_PIXEL_RECT("GetPixels", false)
    return GetImagePixels(LevelData(*m_TexData, image, mip), std::max(1, m_Width >> mip), std::max(1, m_Height >> mip),
                          m_TexData->GetFormat(), x, y, w, h, colors);
}

// Same path as GetPixels with 8-bit output. Its errors name the operation "GetPixels" too, so the
// log does not tell the two apart.
bool Texture2D::GetPixels32Rect(int x, int y, int w, int h, int mip, ColorRGBA32* colors, int image) const
{
    if (w == 0 || h == 0)
        return true;
    ORVEX_CHECK_PIXEL_RECT("GetPixels", false)
    return GetImagePixels32(LevelData(*m_TexData, image, mip), std::max(1, m_Width >> mip),
                            std::max(1, m_Height >> mip), m_TexData->GetFormat(), x, y, w, h, colors);
}
#undef ORVEX_CHECK_PIXEL_RECT

// Reads one whole level of image 0 into buffer as RGBA32, with rows packed tightly. Uncompressed
// formats are blitted; compressed ones are decoded at a size rounded up to the format's footprint
// and then trimmed. count is the buffer's capacity in pixels and may exceed what is needed. A
// missing block or a bad mip returns false without a log.
bool Texture2D::GetPixels32(int mip, ColorRGBA32* buffer, int64_t count)
{
    if (m_TexData == nullptr || mip < 0 || mip >= CountMipmaps())
        return false;
    const int format = m_TexData->GetFormat();
    if (!IsCompressedTextureFormat(format))
    {
        ImageRef view;
        if (!GetWritableImage(view, 0, mip))
            return false;
        // Widening before the multiplication keeps the product from overflowing int. In the
        // message the count is clamped to INT32_MAX to suit %d.
        if (count < static_cast<int64_t>(view.GetWidth()) * view.GetHeight())
        {
            ORVEX_LOG_ERROR_FORMAT("GetPixels32 failed: insufficent pixel buffer size (%d), must be at least %d x %d",
                                   static_cast<int>(std::min<int64_t>(count, INT32_MAX)), view.GetWidth(),
                                   view.GetHeight());
            return false;
        }
        // Wraps the caller's memory as an image of 4 bytes per pixel, so the blit does the format
        // conversion and writes directly into buffer.
        ImageRef target(view.GetWidth(), view.GetHeight(), view.GetWidth() * 4, kTexFormatRGBA32, buffer);
        target.BlitImage(view, ImageBlitMode::Copy);
        return true;
    }
    if (!CanDecompressImageRect(format))
    {
        ORVEX_LOG_ERROR(kPixelsUnsupported);
        return false;
    }
    // A compressed level holds at least the format's smallest footprint.
    const int m = GetTextureFormatMinDimension(format);
    // lw and lh are the size handed back, which can exceed the nominal level: with m = 4, a 1x1
    // level returns 4x4 pixels. Callers that size the buffer from the halved sides alone would
    // fall short on small levels.
    const int lw = std::max(m, m_Width >> mip);
    const int lh = std::max(m, m_Height >> mip);
    // Rounds up to a multiple of m. With m = 4, a side of 6 gives (6 + 3) / 4 * 4 = 8, while 8
    // stays 8.
    const int roundedWidth = (lw + m - 1) / m * m;
    const int roundedHeight = (lh + m - 1) / m * m;
    // The capacity is tested against the rounded size although fewer pixels are written: a 6x6
    // level with m = 4 asks for 64 pixels and fills 36.
    if (count < static_cast<int64_t>(roundedWidth) * roundedHeight)
    {
        ORVEX_LOG_ERROR_FORMAT("GetPixels32 failed: insufficent pixel buffer size (%d), must be at least %d x %d",
                               static_cast<int>(std::min<int64_t>(count, INT32_MAX)), roundedWidth, roundedHeight);
        return false;
    }
    // Decoded at the rounded size. The 2-bit PVRTC formats store at least 8
    // rows, not 16, and a side that is no multiple of m stores less than its
    // rounded size: what the level lacks reads as zero, never as the bytes
    // after it.
    const uint8_t* level = LevelData(*m_TexData, 0, mip);
    const uint64_t held = CalculateImageSize(std::max(1, m_Width >> mip), std::max(1, m_Height >> mip), format);
    const uint64_t wanted = CalculateImageSize(roundedWidth, roundedHeight, format);
    // Declared outside the branch because level may point into it until the decoding below is
    // done.
    dynamic_array<uint8_t> padded(kMemTempAlloc);
    if (wanted > held)
    {
        padded.resize_initialized(static_cast<size_t>(wanted), 0);
        std::memcpy(padded.data(), level, static_cast<size_t>(held));
        level = padded.data();
    }
    DecompressedImageRect decoded;
    if (!DecompressImageRect(level, roundedWidth, roundedHeight, format, 0, 0, roundedWidth, roundedHeight, decoded))
        return false;
    // The decoder's rows are rowLength texels long and the caller's are lw, so a single copy would
    // leave the padding columns in the output. Copying row by row drops them, and stopping at lh
    // drops the extra rows.
    for (int row = 0; row < lh; ++row)
        std::memcpy(buffer + static_cast<size_t>(row) * lw,
                    decoded.texels.data() + static_cast<size_t>(row) * decoded.rowLength * 4, static_cast<size_t>(lw) * 4);
    return true;
}

// Replaces a whole level of image 0. Unlike GetPixels32, count must match the level's pixel count
// exactly: a 16x8 level takes 128 and refuses 127 and 129. Every refusal made here returns false
// without logging.
bool Texture2D::SetAllPixels32(int mip, const ColorRGBA32* colors, int64_t count)
{
    ImageRef view;
    if (mip < 0 || mip >= CountMipmaps() || !GetWritableImage(view, 0, mip) ||
        count != static_cast<int64_t>(view.GetWidth()) * view.GetHeight())
        return false;
    // The const is cast away only to build the ImageRef; the colours are the blit's source.
    view.BlitImage(ImageRef(view.GetWidth(), view.GetHeight(), view.GetWidth() * 4, kTexFormatRGBA32,
                            const_cast<ColorRGBA32*>(colors)),
                   ImageBlitMode::Copy);
    return true;
}

// Copies a rectangle of the active render target, or of the system frame buffer when none is
// active, into level 0 of one image. The arguments are validated first, then the source rectangle
// is shifted and clipped, and only what remains is read.
void Texture2D::ReadPixels(int image, int x, int y, int w, int h, int destX, int destY, bool flipY,
                           bool recalculateMipMaps)
{
    if (destX < 0 || destY < 0 || destX >= GetDataWidth() || destY >= GetDataHeight())
    {
        LogTextureError("Trying to read pixels out of bounds");
        return;
    }
    if (w < 0 || h < 0)
    {
        LogTextureError("Negative read pixels rectangle width|height");
        return;
    }
    GfxDevice* device = GetGfxDevicePtr();
    RenderTexture* active = RenderTexture::GetActive();
    // This case is logged but does not return, so the read still goes ahead if there is a device.
    if (active == nullptr && (device == nullptr || !device->IsInsideFrame()))
        LogTextureError("ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame.");
    if (image < 0 || image >= GetImageCount())
    {
        LogWithID(*this, Format("ReadPixels called on undefined image %d (valid values are 0 - %d", image,
                                GetImageCount() - 1));
        return;
    }
    const int format = GetTextureFormat();
    const GfxDeviceRenderer renderer = device != nullptr ? device->GetRenderer() : kGfxRendererNull;
    // Alpha8 is accepted as a destination only on these renderers; the other formats tested below
    // do not depend on the renderer.
    const bool alphaReadable = renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x ||
                               renderer == kGfxRendererMetal;
    if (format != kTexFormatRGB24 && format != kTexFormatARGB32 && format != kTexFormatARGBFloat &&
        format != kTexFormatRGBAHalf && format != kTexFormatRGBAFloat && !(format == kTexFormatAlpha8 && alphaReadable))
    {
        LogTextureError("Unsupported texture format for ReadPixels - needs to be ARGB32, RGB24, RGBAFloat or RGBAHalf");
        return;
    }
    ImageRef view;
    if (!GetWritableImage(view, image, 0))
    {
        LogTextureError("Unable to retrieve image reference");
        return;
    }
    // Without a render target, x and y are relative to the current camera's viewport, so its
    // origin is added. This must come before the clipping, which works on final source
    // coordinates. The sum is made in float, which holds whole numbers exactly up to 16777216.
    if (active == nullptr)
    {
        if (const CameraRegistry* registry = GetCameraRegistry())
        {
            const RectInt& viewport = registry->GetCurrentViewport();
            x = static_cast<int>(static_cast<float>(x) + static_cast<float>(viewport.x));
            y = static_cast<int>(static_cast<float>(y) + static_cast<float>(viewport.y));
        }
    }
    // Cuts off the part left of the source: x = -10 with w = 50 becomes x = 0 with w = 40. destX
    // stays as given. A width that falls to zero or below is caught further down.
    if (x < 0)
    {
        w += x;
        x = 0;
    }
    if (y < 0)
    {
        h += y;
        y = 0;
    }
    // destX and destY were checked to lie inside the texture, so both limits are at least 1 and
    // the write cannot pass the right or top edge.
    w = std::min(w, GetDataWidth() - destX);
    h = std::min(h, GetDataHeight() - destY);
    // A rectangle entirely left of or below the target reads nothing.
    if (w <= 0 || h <= 0 || device == nullptr)
        return;
    device->ReadbackImage(view, x, y, w, h, destX, destY);
    if (flipY)
    {
        // The flip works on a view of just the rectangle that was read, leaving the surrounding
        // pixels in place. It has to precede the mipmap rebuild, or the smaller levels would show
        // the unflipped rows.
        ImageRef read = view.ClipImage(destX, destY, w, h);
        read.FlipImageY();
    }
    if (recalculateMipMaps && HasMipMap())
        RebuildMipMap();
}

// Hands the CPU pixels on, with or without rebuilding the smaller levels. makeNoLongerReadable
// takes effect before the update, which thus already sees m_IsReadable as false; a later Resize is
// then refused.
void Texture2D::Apply(bool updateMipmaps, bool makeNoLongerReadable)
{
    if (makeNoLongerReadable)
    {
        m_IsReadable = false;
        m_Unreloadable = true;
    }
    const int format = GetTextureFormat();
    const bool astc = format >= kTexFormatASTC_RGB_4x4 && format <= kTexFormatASTC_RGBA_12x12;
    // Compressed formats outside the ASTC range keep their levels even when updateMipmaps is true.
    // ASTC follows the flag like an uncompressed format.
    if ((IsCompressedTextureFormat(format) && !astc) || !updateMipmaps)
        UpdateImageDataDontTouchMipmap();
    else
        UpdateImageData();
}

// Tests the readable flag rather than the presence of data, and looks at the requested format, not
// the current one: a compressed texture may be resized to an uncompressed format.
bool Texture2D::Resize(int width, int height, int format, bool hasMipMap)
{
    if (!m_IsReadable)
    {
        LogTextureError("Texture is not readable.");
        return false;
    }
    if (IsCompressedTextureFormat(format))
    {
        LogTextureError("Can't resize to a compressed texture format");
        return false;
    }
    return InitTexture(width, height, format, hasMipMap ? kMipMapFlag : 0, 1, 0);
}

// Encodes level 0 of image 0 into out. encoder 0 is PNG and 1 is JPG, the only one that uses
// quality; any other value encodes nothing and returns false.
bool Texture2D::EncodeTo(dynamic_array<uint8_t>& out, int encoder, int quality)
{
    if (IsCompressedTextureFormat(GetTextureFormat()))
    {
        LogTextureError(kEncodeUnsupported);
        return false;
    }
    ImageRef view;
    if (!GetWritableImage(view, 0, 0))
    {
        LogTextureError("Unable to retrieve image reference");
        return false;
    }
    bool encoded = false;
    if (encoder == 0)
        encoded = EncodeImageToPNG(view, out);
    else if (encoder == 1)
        encoded = EncodeImageToJPG(view, out, quality);
    if (!encoded)
        ORVEX_LOG_ERROR_FORMAT("Failed to encode to %s", encoder == 0 ? "PNG" : "JPG");
    return encoded;
}

namespace
{
// One decoder's try: the texture takes the image's size in the format
// (reusing its pixel block when that already fits) and the rows, the file's
// first at the top.
bool DecodeIntoTexture(Texture2D& texture, ImageDecoder& decoder, const uint8_t* bytes, size_t size, int format)
{
    // The size is known once the source is set, before any pixels are decoded. A failure at this
    // point leaves the texture unchanged.
    decoder.SetSource(bytes, size);
    if (decoder.HasFailed())
        return false;
    const SharedTextureData* data = texture.GetTextureData();
    if (data == nullptr || data->GetWidth() != decoder.GetWidth() || data->GetHeight() != decoder.GetHeight() ||
        data->GetFormat() != format)
    {
        // The mipmap choice carries over to the new block. Initialising it is skipped because the
        // decoder is about to write level 0.
        const int flags = (texture.HasMipMap() ? Texture2D::kMipMapFlag : 0) | Texture2D::kDontInitialiseFlag;
        if (!texture.InitTexture(decoder.GetWidth(), decoder.GetHeight(), format, flags, 1, 0))
            return false;
    }
    ImageRef view;
    if (!texture.GetWritableImage(view, 0, 0))
        return false;
    // Decodes straight into the texture's memory, so a failure here can leave the block resized
    // and partly written. LoadImage covers that by drawing its placeholder over it.
    decoder.Decode(view.GetImageData(), view.GetRowBytes(), true, view.GetFormat());
    return !decoder.HasFailed();
}
}

// Picks a decoder by the first byte: JPEG files start with 0xFF and PNG files with 0x89, so at
// most one is tried. JPEG lands in RGB24 and PNG in ARGB32. False means the texture now shows the
// placeholder, or that even this could not be set up.
bool LoadImage(Texture2D& texture, const uint8_t* bytes, size_t size)
{
    // Needed up front because a matching block is reused and overwritten in place.
    texture.UnshareTextureData();
    bool loaded = false;
    if (bytes != nullptr && size != 0)
    {
        if (bytes[0] == 0xFF)
        {
            JpegDecoder jpeg;
            loaded = DecodeIntoTexture(texture, jpeg, bytes, size, kTexFormatRGB24);
        }
        if (!loaded && bytes[0] == 0x89)
        {
            PngDecoder png;
            loaded = DecodeIntoTexture(texture, png, bytes, size, kTexFormatARGB32);
        }
    }
    if (!loaded)
    {
        // Flags of 0 mean the placeholder has no mipmaps, even if the texture had them before.
        if (!texture.InitTexture(8, 8, kTexFormatRGB24, 0, 1, 0))
            return false;
        texture.UnshareTextureData();
        uint8_t* pixels = texture.GetTextureData()->GetData();
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
            {
                // Three bytes per pixel, rows of 8: row 2, column 5 starts at (2 * 8 + 5) * 3 =
                // 63.
                uint8_t* p = pixels + (row * 8 + col) * 3;
                const bool red = kPlaceholderRows[row][col] == 'R';
                p[0] = 255;
                p[1] = red ? 0 : 255;
                p[2] = red ? 0 : 255;
            }
    }
    texture.UpdateImageData();
    return loaded;
}
