// Image files of the platform layer: the kit's PGM and NV21 PPM, and the
// system's PNG and JPEG codecs (Platform/Services/Image).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/RegularFiles.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/PortableImage.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformImageFiles.h"

namespace
{
constexpr uint32_t kGray = 0x10001101;
constexpr uint32_t kRGB565 = 0x10001102;
constexpr uint32_t kRGB888 = 0x10001103;
constexpr uint32_t kRGB8888 = 0x10001104;
constexpr uint32_t kNV21 = 0x10001109;
constexpr uint32_t kUnknown = 0x10001100;

bool AlignmentAccepted(uint32_t alignment)
{
    return alignment >= 1 && alignment <= 256 && (alignment & (alignment - 1)) == 0;
}

static_assert(kPLImageMaxSide == orvex::ui::kPortableMaxSide, "one side limit for the kit's portable images");

// A header read a character at a time through PLFileRead.
class FileChars final : public orvex::ui::PortableSource
{
public:
    FileChars(PLFile* file, uint64_t size) : m_File(file), m_Size(size) {}
    int Next() override
    {
        uint8_t c = 0;
        if (PLFileRead(m_File, &c, 1, 1) != 1)
            return -1;
        ++m_Position;
        return c;
    }
    uint64_t Remaining() override { return m_Position < m_Size ? m_Size - m_Position : 0; }
    bool ReadBlock(uint8_t* out, uint64_t count) override
    {
        if (count > Remaining())
            return false;
        if (count == 0)
            return true;
        const size_t read = PLFileRead(m_File, out, 1, static_cast<size_t>(count));
        m_Position += read;
        return read == count;
    }

private:
    PLFile* m_File;
    uint64_t m_Size;
    uint64_t m_Position = 0;
};

// The pixel block of a load: a new aligned block, or the record's when it is
// large enough. Null when neither.
uint8_t* TakePixels(ARImageBuffer_& image, uint64_t size, bool allocate, uint32_t alignment, bool& allocated)
{
    allocated = false;
    if (allocate)
    {
        void* block = PLAlignedAlloc(static_cast<size_t>(size > 0 ? size : 1), alignment);
        allocated = block != nullptr;
        return static_cast<uint8_t*>(block);
    }
    if (image.pixels == nullptr || image.bufferSize < size)
        return nullptr;
    return static_cast<uint8_t*>(image.pixels);
}

void StoreHeader(ARImageBuffer_& image, const orvex::ui::PortableHeader& header)
{
    image.width = header.width;
    image.height = header.height;
    image.format = header.nv21 ? kNV21 : kGray;
    image.bufferSize = header.size;
    image.stride = static_cast<uint32_t>(header.width);
}

// Reads a kit PGM or PPM into the record. The pixels the header promises
// must be there before anything is allocated.
bool ReadTextImage(orvex::ui::PortableSource& source, bool ppm, ARImageBuffer_& image, bool allocate,
                   uint32_t alignment, bool headerOnly)
{
    orvex::ui::PortableHeader header;
    if (!orvex::ui::ReadPortableHeader(source, ppm ? orvex::ui::PortableKind::kNv21PixMap
                                                   : orvex::ui::PortableKind::kGreyMap,
                                       header))
        return false;
    StoreHeader(image, header);
    if (headerOnly)
        return true;
    if (!orvex::ui::PortablePixelsCanFollow(source, header))
        return false;
    bool allocated = false;
    uint8_t* pixels = TakePixels(image, header.size, allocate, alignment, allocated);
    if (pixels == nullptr)
        return false;
    if (!orvex::ui::ReadPortablePixels(source, header, pixels))
    {
        if (allocated)
            PLAlignedFree(pixels);
        return false;
    }
    image.pixels = pixels;
    StoreHeader(image, header);
    return true;
}

uint32_t DecodedFormat(const orvex::ui::DecodedImage& decoded)
{
    if (decoded.model == orvex::ui::ColorModel::kMonochrome)
        return decoded.bitsPerPixel == 8 ? kGray : decoded.bitsPerPixel == 16 ? kPLImageFormatGray16 : kUnknown;
    return decoded.bitsPerPixel == 24 ? kRGB888 : decoded.bitsPerPixel == 32 ? kRGB8888 : kUnknown;
}

// Fills the record from a system-decoded image; false (code 6) when no pixel
// block can be had.
bool FillDecoded(ARImageBuffer_& image, const orvex::ui::DecodedImage& decoded, bool allocate, uint32_t alignment,
                 bool headerOnly)
{
    const uint64_t length = static_cast<uint64_t>(decoded.bytesPerRow) * static_cast<uint64_t>(decoded.height);
    image.width = decoded.width;
    image.height = decoded.height;
    image.format = DecodedFormat(decoded);
    image.stride = static_cast<uint32_t>(decoded.bytesPerRow);
    image.bufferSize = length;
    if (headerOnly)
        return true;
    bool allocated = false;
    uint8_t* pixels = TakePixels(image, length, allocate, alignment, allocated);
    if (pixels == nullptr)
    {
        PLSetLastError(kPLErrorFailed);
        return false;
    }
    std::memcpy(pixels, decoded.data.data(), static_cast<size_t>(length));
    image.pixels = pixels;
    image.bufferSize = length;
    return true;
}

// The path the system's codecs see: the resolved one, or the text itself when
// it cannot be resolved and is absolute.
bool CodecPath(const PLLocatedPath* located, std::string& path)
{
    char resolved[kPLPathMax + 1];
    uint32_t size = sizeof(resolved);
    if (PLResolvePath(located, resolved, &size) == 0)
    {
        path = resolved;
        return true;
    }
    if (located != nullptr && located->path != nullptr && located->path[0] == '/')
    {
        path = located->path;
        return true;
    }
    return false;
}

bool FileSize(PLFile* file, uint64_t& size)
{
    return PLFileSeek(file, 0, 2) == 0 && PLFileTell(file, &size) == 0 && PLFileSeek(file, 0, 0) == 0;
}

// The kit's PGM and PPM writer: header text, then the record's buffer size.
bool WriteTextImage(const ARImageBuffer_& image, const char* path, bool ppm)
{
    std::FILE* file = orvex::platform::OpenRegularStream(path, "wb");
    if (file == nullptr)
    {
        PLLogError(kPLErrorFailed, "Can't write to %s\n", path);
        return false;
    }
    const bool nv21 = image.format == kNV21;
    int written = ppm ? std::fprintf(file, "P6\n# Created by Vesprin::PL\n%d %d\n%s\n", image.width, image.height,
                                     nv21 ? "NV21" : "255")
                      : std::fprintf(file, "P5\n# %s\n# Created by Quellan::PL\n%d %d\n255\n",
                                     nv21 ? "NV21" : "Grayscale", image.width, image.height);
    bool ok = written > 0;
    if (ok && image.bufferSize != 0)
        ok = image.pixels != nullptr &&
             std::fwrite(image.pixels, 1, static_cast<size_t>(image.bufferSize), file) == image.bufferSize;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

// The rows a record's pixels take: false when they overrun its buffer or a
// row is shorter than its pixels (sizes in 64 bits).
bool RowsFit(const ARImageBuffer_& image, uint32_t bytesPerPixel)
{
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0)
        return false;
    const uint64_t row = static_cast<uint64_t>(image.width) * bytesPerPixel;
    return image.stride >= row &&
           static_cast<uint64_t>(image.height - 1) * image.stride + row <= image.bufferSize;
}

// RGB565 rows (the textured mesh's textures) widened to packed RGB888, each
// channel's top bits repeated into its low ones (so 31 becomes 255); false
// for rows that do not fit or a side past the codecs' limit.
bool Widen565(const ARImageBuffer_& image, std::vector<uint8_t>& rgb)
{
    if (!RowsFit(image, 2) || image.width > orvex::ui::kMaxDecodedSide || image.height > orvex::ui::kMaxDecodedSide)
        return false;
    const auto* pixels = static_cast<const uint8_t*>(image.pixels);
    const size_t width = static_cast<size_t>(image.width);
    rgb.resize(width * 3 * static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y)
    {
        const uint8_t* row = pixels + static_cast<size_t>(y) * image.stride;
        uint8_t* out = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (size_t x = 0; x < width; ++x)
        {
            uint16_t value;
            std::memcpy(&value, row + 2 * x, sizeof(value));
            const uint32_t r = value >> 11, g = (value >> 5) & 63, b = value & 31;
            out[3 * x] = static_cast<uint8_t>(r << 3 | r >> 2);
            out[3 * x + 1] = static_cast<uint8_t>(g << 2 | g >> 4);
            out[3 * x + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
        }
    }
    return true;
}

// Grey and 24-bit RGB go to the encoder as they are; RGB565 is widened first.
bool EncodeJpegImage(const ARImageBuffer_& image, int32_t quality, std::vector<uint8_t>& bytes)
{
    const auto* pixels = static_cast<const uint8_t*>(image.pixels);
    switch (image.format)
    {
    case kGray:
        return RowsFit(image, 1) &&
               orvex::ui::EncodeJpeg(pixels, image.width, image.height, image.stride, 1, quality, bytes);
    case kRGB888:
        return RowsFit(image, 3) &&
               orvex::ui::EncodeJpeg(pixels, image.width, image.height, image.stride, 3, quality, bytes);
    case kRGB565:
    {
        std::vector<uint8_t> rgb;
        return Widen565(image, rgb) &&
               orvex::ui::EncodeJpeg(rgb.data(), image.width, image.height, size_t(image.width) * 3, 3, quality, bytes);
    }
    default:
        return false;
    }
}

// Grey as an 8-bit grey PNG, RGB888 as it is, RGB565 widened to 24 bits.
bool EncodePngImage(const ARImageBuffer_& image, std::vector<uint8_t>& bytes)
{
    const auto* pixels = static_cast<const uint8_t*>(image.pixels);
    switch (image.format)
    {
    case kGray:
        return RowsFit(image, 1) && orvex::ui::EncodePng8(pixels, image.width, image.height, image.stride, bytes);
    case kRGB888:
        return RowsFit(image, 3) && orvex::ui::EncodePng24(pixels, image.width, image.height, image.stride, bytes);
    case kRGB565:
    {
        std::vector<uint8_t> rgb;
        return Widen565(image, rgb) &&
               orvex::ui::EncodePng24(rgb.data(), image.width, image.height, size_t(image.width) * 3, bytes);
    }
    default:
        return false;
    }
}

int SaveImage(const ARImageBuffer_* image, const PLLocatedPath* located, uint32_t fileType, int32_t quality)
{
    if (located == nullptr || located->path == nullptr)
        return PLLogError(kPLErrorInvalidArgument, "Image Saving - Need a file name\n"), -1;
    if (image == nullptr)
        return PLLogError(kPLErrorInvalidArgument, "Image Saving - Need an image to save\n"), -1;
    PLLog(kPLLogDebug, "AR", "Image Saving - Saving %s\n", located->path);
    switch (fileType)
    {
    case kPLImageJPEG:
    {
        std::string path;
        std::vector<uint8_t> bytes;
        if (!CodecPath(located, path) || !EncodeJpegImage(*image, quality, bytes) ||
            !orvex::ui::WriteFileAtomically(path, bytes))
        {
            PLLogError(kPLErrorFailed, "Image Saving - Could not save the JPEG image\n");
            return -1;
        }
        break;
    }
    case kPLImagePNG:
    {
        if (image->format != kRGB888 && image->format != kRGB565 && image->format != kGray)
        {
            PLLogError(kPLErrorFailed, "Could not save PNG; only grey, RGB565 and 24bpp RGB are supported\n");
            return -1;
        }
        std::string path;
        std::vector<uint8_t> bytes;
        if (!CodecPath(located, path) || !EncodePngImage(*image, bytes) || !orvex::ui::WriteFileAtomically(path, bytes))
        {
            PLLogError(kPLErrorFailed, "Image Saving - Could not save the PNG image\n");
            return -1;
        }
        break;
    }
    case kPLImagePGM:
    case kPLImagePPM:
        if (!WriteTextImage(*image, located->path, fileType == kPLImagePPM))
        {
            PLLogError(kPLErrorFailed, fileType == kPLImagePPM ? "Image Saving - Could not save the PPM image\n"
                                                               : "Image Saving - Could not save the PGM image\n");
            return -1;
        }
        break;
    default:
        PLLogError(kPLErrorFailed, "Image Saving - Unknown filetype. We cannot autodetect when saving\n");
        return -1;
    }
    PLLog(kPLLogDebug, "AR", "Image Saving - Done saving file\n");
    return 0;
}

int LoadImage(ARImageBuffer_* image, const PLLocatedPath* located, uint32_t fileType, int32_t allocate,
              uint32_t alignment, int32_t headerOnly)
{
    if (located == nullptr || !AlignmentAccepted(alignment))
        return PLReportFailure(kPLErrorNotSupported);
    if (image == nullptr || (image->pixels == nullptr && allocate == 0 && headerOnly == 0))
        return PLReportFailure(kPLErrorInvalidArgument);
    std::string path;
    if (!CodecPath(located, path))
        return -1;
    // The kit's own files: a PGM, or (after the system decoder) a PPM.
    auto readText = [&](bool ppm) {
        PLFile* file = PLFileOpen(located, 0x21);
        if (file == nullptr)
            return -1;
        uint64_t size = 0;
        bool ok = FileSize(file, size);
        if (ok)
        {
            FileChars chars(file, size);
            ok = ReadTextImage(chars, ppm, *image, allocate != 0, alignment, headerOnly != 0);
        }
        PLFileClose(file);
        return ok ? 0 : -1;
    };
    if (fileType == kPLImagePGM)
        return readText(false);
    orvex::ui::DecodedImage decoded;
    if (orvex::ui::DecodeImageFile(path, decoded, headerOnly != 0))
        return FillDecoded(*image, decoded, allocate != 0, alignment, headerOnly != 0) ? 0 : -1;
    return readText(true);
}

int DecodeImage(ARImageBuffer_* image, const void* bytes, uint64_t count, int32_t allocate, uint32_t alignment,
                int32_t headerOnly)
{
    if (!AlignmentAccepted(alignment) || bytes == nullptr || count == 0)
        return PLReportFailure(kPLErrorNotSupported);
    if (image == nullptr)
        return PLReportFailure(kPLErrorInvalidArgument);
    if (image->pixels == nullptr && allocate == 0 && headerOnly == 0)
        return PLReportFailure(kPLErrorNotSupported);
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    orvex::ui::DecodedImage decoded;
    if (orvex::ui::DecodeImageData(data, static_cast<size_t>(count), decoded, headerOnly != 0))
        return FillDecoded(*image, decoded, allocate != 0, alignment, headerOnly != 0) ? 0
                                                                                       : PLReportFailure(kPLErrorNotSupported);
    orvex::ui::PortableMemorySource chars(data, count);
    if (!ReadTextImage(chars, false, *image, allocate != 0, alignment, headerOnly != 0))
        return PLReportFailure(kPLErrorNotSupported);
    return 0;
}
}

// No exception leaves a loader: one (memory running out, say) is the call's
// failure. Pixels are allocated only after the last step that can throw.
int PLSaveImage(const ARImageBuffer_* image, const PLLocatedPath* located, uint32_t fileType, int32_t quality)
{
    try
    {
        return SaveImage(image, located, fileType, quality);
    }
    catch (...)
    {
        return PLReportFailure(kPLErrorFailed);
    }
}

int PLLoadImage(ARImageBuffer_* image, const PLLocatedPath* located, uint32_t fileType, int32_t allocate,
                uint32_t alignment, int32_t headerOnly)
{
    try
    {
        return LoadImage(image, located, fileType, allocate, alignment, headerOnly);
    }
    catch (...)
    {
        return PLReportFailure(kPLErrorFailed);
    }
}

int PLDecodeImage(ARImageBuffer_* image, const void* bytes, uint64_t count, uint32_t, int32_t allocate,
                  uint32_t alignment, int32_t headerOnly)
{
    try
    {
        return DecodeImage(image, bytes, count, allocate, alignment, headerOnly);
    }
    catch (...)
    {
        return PLReportFailure(kPLErrorNotSupported);
    }
}
