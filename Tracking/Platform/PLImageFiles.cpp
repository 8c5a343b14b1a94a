// Image files of the platform layer: the kit's PGM and NV21 PPM, and the
// system's PNG and JPEG codecs (Platform/Services/Image).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformImageFiles.h"

namespace
{
constexpr uint32_t kGray = 0x10001101;
constexpr uint32_t kRGB888 = 0x10001103;
constexpr uint32_t kRGB8888 = 0x10001104;
constexpr uint32_t kNV21 = 0x10001109;
constexpr uint32_t kUnknown = 0x10001100;
constexpr int kLineMax = 127;

bool AlignmentAccepted(uint32_t alignment)
{
    return alignment >= 1 && alignment <= 256 && (alignment & (alignment - 1)) == 0;
}

// Characters of a header, read one at a time, with what is left behind them.
class CharSource
{
public:
    virtual ~CharSource() = default;
    virtual int next() = 0;  // -1 at the end
    virtual uint64_t remaining() = 0;
    // Reads exactly count bytes; false when fewer are there.
    virtual bool readBlock(uint8_t* out, uint64_t count) = 0;
};

class FileChars final : public CharSource
{
public:
    FileChars(PLFile* file, uint64_t size) : m_File(file), m_Size(size) {}
    int next() override
    {
        uint8_t c = 0;
        if (PLFileRead(m_File, &c, 1, 1) != 1)
            return -1;
        ++m_Position;
        return c;
    }
    uint64_t remaining() override { return m_Position < m_Size ? m_Size - m_Position : 0; }
    bool readBlock(uint8_t* out, uint64_t count) override
    {
        if (count > remaining())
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

class MemoryChars final : public CharSource
{
public:
    MemoryChars(const uint8_t* bytes, uint64_t count) : m_Bytes(bytes), m_Count(count) {}
    int next() override { return m_Position < m_Count ? m_Bytes[m_Position++] : -1; }
    uint64_t remaining() override { return m_Count - m_Position; }
    bool readBlock(uint8_t* out, uint64_t count) override
    {
        if (count > remaining())
            return false;
        if (count != 0)
            std::memcpy(out, m_Bytes + m_Position, static_cast<size_t>(count));
        m_Position += count;
        return true;
    }

private:
    const uint8_t* m_Bytes;
    uint64_t m_Count;
    uint64_t m_Position = 0;
};

// Up to a line feed or the end, at most 127 characters; with stripComment the
// text from a "#" on is dropped. False at the end of the source with nothing read.
bool ReadLine(CharSource& source, std::string& line, bool stripComment)
{
    line.clear();
    bool comment = false;
    int c = -1;
    int count = 0;
    while (count < kLineMax && (c = source.next()) != -1 && c != '\n')
    {
        ++count;
        if (stripComment && c == '#')
            comment = true;
        if (!comment)
            line += static_cast<char>(c);
    }
    return c != -1 || count > 0;
}

struct TextHeader
{
    bool binary = false;
    bool nv21 = false;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t size = 0;
};

// The kit's PGM (P5 or P2, "# NV21" comments marking NV21) or, with ppm set,
// its NV21 PPM (P6 or P3, "NV21" in place of the maximum value). Lines after
// the magic line that are empty or comments are skipped (a PGM without
// comments reads right), the size line must give two sides in
// [0, 100000], and sizes are computed in 64 bits.
bool ReadTextHeader(CharSource& source, bool ppm, TextHeader& header)
{
    std::string line;
    if (!ReadLine(source, line, true) || line.size() < 2 || line[0] != 'P')
        return false;
    const char binaryMark = ppm ? '6' : '5';
    const char textMark = ppm ? '3' : '2';
    if (line[1] != binaryMark && line[1] != textMark)
        return false;
    header.binary = line[1] == binaryMark;
    header.nv21 = ppm;
    for (;;)
    {
        if (!ReadLine(source, line, ppm))
            return false;
        if (!line.empty() && line[0] != '#')
            break;
        if (!ppm && line.compare(0, 6, "# NV21") == 0)
            header.nv21 = true;
    }
    int width = -1, height = -1;
    // An image without pixels is no image.
    if (std::sscanf(line.c_str(), "%d %d", &width, &height) != 2 || width < 1 || height < 1 ||
        width > kPLImageMaxSide || height > kPLImageMaxSide)
        return false;
    if (!ReadLine(source, line, true) || line.compare(0, ppm ? 4 : 3, ppm ? "NV21" : "255") != 0)
        return false;
    header.width = width;
    header.height = height;
    const uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    header.size = header.nv21 ? area + area / 2 : area;
    return true;
}

// Decimal values (at most 15 digits each, any other character separates), one
// byte each; false when fewer than count come.
bool ReadDecimalPixels(CharSource& source, uint8_t* out, uint64_t count)
{
    uint64_t stored = 0;
    while (stored < count)
    {
        int c = source.next();
        while (c != -1 && (c < '0' || c > '9'))
            c = source.next();
        if (c == -1)
            return false;
        uint64_t value = 0;
        int digits = 0;
        while (c >= '0' && c <= '9' && digits < 15)
        {
            value = value * 10 + static_cast<uint64_t>(c - '0');
            ++digits;
            c = source.next();
        }
        out[stored++] = static_cast<uint8_t>(value);
    }
    return true;
}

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

void StoreHeader(ARImageBuffer_& image, const TextHeader& header)
{
    image.width = header.width;
    image.height = header.height;
    image.format = header.nv21 ? kNV21 : kGray;
    image.bufferSize = header.size;
    image.stride = static_cast<uint32_t>(header.width);
}

// Reads a kit PGM or PPM after its header into the record. The pixels the
// header promises must be there before anything is allocated.
bool ReadTextImage(CharSource& source, bool ppm, ARImageBuffer_& image, bool allocate, uint32_t alignment,
                   bool headerOnly)
{
    TextHeader header;
    if (!ReadTextHeader(source, ppm, header))
        return false;
    StoreHeader(image, header);
    if (headerOnly)
        return true;
    // Binary pixels are one byte each; decimal ones at least one digit each.
    if (source.remaining() < header.size)
        return false;
    bool allocated = false;
    uint8_t* pixels = TakePixels(image, header.size, allocate, alignment, allocated);
    if (pixels == nullptr)
        return false;
    const bool read = header.binary ? source.readBlock(pixels, header.size)
                                    : ReadDecimalPixels(source, pixels, header.size);
    if (!read)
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
    std::FILE* file = std::fopen(path, "wb");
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
}

int PLSaveImage(const ARImageBuffer_* image, const PLLocatedPath* located, uint32_t fileType, int32_t)
{
    if (located == nullptr || located->path == nullptr)
        return PLLogError(kPLErrorInvalidArgument, "Image Saving - Need a file name\n"), -1;
    if (image == nullptr)
        return PLLogError(kPLErrorInvalidArgument, "Image Saving - Need an image to save\n"), -1;
    PLLog(kPLLogDebug, "AR", "Image Saving - Saving %s\n", located->path);
    switch (fileType)
    {
    case kPLImageJPEG:
        PLLogError(kPLErrorFailed, "Image Saving - Could not save the JPEG image\n");
        return -1;
    case kPLImagePNG:
    {
        if (image->format != kRGB888)
        {
            PLLogError(kPLErrorFailed, "Could not save PNG; only 24bpp RGB is supported\n");
            return -1;
        }
        std::string path;
        std::vector<uint8_t> bytes;
        const uint64_t needed = image->height > 0 ? static_cast<uint64_t>(image->height - 1) * image->stride +
                                                        static_cast<uint64_t>(image->width) * 3
                                                  : 0;
        if (!CodecPath(located, path) || image->pixels == nullptr || image->width <= 0 || needed > image->bufferSize ||
            !orvex::ui::EncodePng24(static_cast<const uint8_t*>(image->pixels), image->width, image->height,
                                    image->stride, bytes) ||
            !orvex::ui::WriteFileAtomically(path, bytes))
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

int PLLoadImage(ARImageBuffer_* image, const PLLocatedPath* located, uint32_t fileType, int32_t allocate,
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

int PLDecodeImage(ARImageBuffer_* image, const void* bytes, uint64_t count, uint32_t, int32_t allocate,
                  uint32_t alignment, int32_t headerOnly)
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
    MemoryChars chars(data, count);
    if (!ReadTextImage(chars, false, *image, allocate != 0, alignment, headerOnly != 0))
        return PLReportFailure(kPLErrorNotSupported);
    return 0;
}
