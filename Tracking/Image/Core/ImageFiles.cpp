// Image files of the kit: grey JPEG, PNG and PGM images, 16-bit depth PNGs,
// depth-float files, saved views and BMP dumps.
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitChars.h"

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformImageFiles.h"

namespace VRIX
{
namespace
{
// Turns encoded image files into the kit's image buffers and writes images back out. Encoded
// pictures are loaded whole into memory and then put through the platform decoder twice: once to
// describe the image, so that a wrong format is refused before its pixels are decoded, and once
// for the pixels. Those land in a block of the decoder's, are copied into the caller's image, and
// the block is freed. The depth-float reader parses its file itself, value by value. Saving goes
// through the platform's saver or, for BMP, through a header and rows put together here. Failures
// come back as false.
constexpr uint32_t kGrayFormat = 0x10001101;

// The whole of an open file; false when it is empty, larger than memory can
// hold or comes up short.
bool ReadWhole(KitInputFile& file, KitVector<uint8_t>& bytes)
{
    const uint64_t size = file.size();
    // The tests run left to right: the size must fit size_t before the cast narrows it, and the
    // block must exist before the read fills it.
    return size != 0 && size <= SIZE_MAX && bytes.resize(static_cast<size_t>(size)) &&
           file.read(bytes.data(), size) == size;
}

// A grey or RGB888 image of the format given, decoded whole into the image.
template<class Element>
bool DecodeBytes(const uint8_t* bytes, uint64_t size, ImageBufferOf<Element>& image, int32_t maxSide, uint32_t format)
{
    constexpr uint32_t kPixelBytes = sizeof(Element);
    ARImageBuffer_ record{};
    // This first call only describes the image. The sides must be positive before the casts below
    // can be trusted to keep their values, and the stride must be exactly one row of pixels, since
    // the copy further down assumes rows without gaps.
    if (bytes == nullptr || size == 0 || PLDecodeImage(&record, bytes, size, 0, 0, 1, 1) != 0 ||
        record.format != format || record.width <= 0 || record.height <= 0 ||
        record.stride != static_cast<uint32_t>(record.width) * kPixelBytes ||
        (maxSide > 0 && (record.width > maxSide || record.height > maxSide)))
        return false;
    // The header's sides are the file's word only (a PGM handed to the
    // decoder claims any size): the decoder fills a block of its own, having
    // checked the pixels are there, and the image is sized after that.
    record.pixels = nullptr;
    if (PLDecodeImage(&record, bytes, size, 0, 1, 16, 0) != 0)
        return false;
    // The second call fills the record anew, so format and stride are tested again. The byte count
    // is worked out in 64 bits: a 640 x 480 RGB888 image needs a stride of 1,920 and at least
    // 921,600 bytes.
    const bool ok = record.format == format && record.stride == static_cast<uint32_t>(record.width) * kPixelBytes &&
                    record.bufferSize >= static_cast<uint64_t>(record.width) * static_cast<uint64_t>(record.height) *
                                             kPixelBytes;
    if (ok)
        image.copyFrom(static_cast<const Element*>(record.pixels), KitSize{record.width, record.height},
                       KitSize{record.width, record.height}, 16);
    // Freed whether or not the copy was made, as the block belongs to this function once the
    // decode has succeeded.
    PLAlignedFree(record.pixels);
    // copyFrom returns nothing, so a block that could not be had shows up here as null pixels.
    return ok && image.pixels() != nullptr && image.width() == record.width;
}

bool DecodeGrayBytes(const uint8_t* bytes, uint64_t size, ImageBuffer& image, int32_t maxSide)
{
    return DecodeBytes(bytes, size, image, maxSide, kGrayFormat);
}

bool DecodeGray(KitInputFile& file, ImageBuffer& image, int32_t maxSide = 0)
{
    KitVector<uint8_t> bytes;
    return ReadWhole(file, bytes) && DecodeGrayBytes(bytes.data(), bytes.size(), image, maxSide);
}

// Every image file of the kit is read one way: opened through the storage
// manager (regular files or archive entries only), decoded from memory.
template<class Decode>
bool DecodeStored(const StoragePath& path, Decode decode)
{
    KitInputFile* file = StorageManager::instance().openFile(path, 0, 0);
    if (file == nullptr)
        return false;
    // The decode step's early returns end up here, so the file is destroyed on success and failure
    // alike.
    const bool ok = decode(*file);
    KitInputFile::destroy(file);
    return ok;
}
}

bool readImageGrayFile(KitInputFile& file, ImageBuffer& image, int32_t maxSide)
{
    return DecodeGray(file, image, maxSide);
}

bool readImageLumaFile(KitInputFile& file, ImageBuffer& image, int32_t maxSide)
{
    KitVector<uint8_t> bytes;
    if (!ReadWhole(file, bytes))
        return false;
    ARImageBuffer_ record{};
    if (PLDecodeImage(&record, bytes.data(), bytes.size(), 0, 0, 1, 1) != 0)
        return false;
    // Anything but RGB888 takes the grey path, which in turn refuses every format except 8-bit
    // grey.
    if (record.format != kPixelFormatRGB888)
        return DecodeGrayBytes(bytes.data(), bytes.size(), image, maxSide);
    ImageBuffer24 colour;
    // The colour image is decoded into a local first, so a failed decode leaves the caller's image
    // untouched.
    if (!DecodeBytes(bytes.data(), bytes.size(), colour, maxSide, kPixelFormatRGB888) ||
        !image.resize(colour.size(), 16))
        return false;
    // Rec. 601 luma weights in 256ths, rounded.
    for (int32_t y = 0; y < colour.height(); ++y)
    {
        const Pixel24* in = colour.row(y);
        uint8_t* out = image.row(y);
        // The weights add up to 256, so the result fits a byte: white gives (255 * 256 + 128) >> 8
        // = 255, pure red (77 * 255 + 128) >> 8 = 77.
        for (int32_t x = 0; x < colour.width(); ++x)
            out[x] = static_cast<uint8_t>(
                (77 * uint32_t(in[x].bytes[0]) + 150 * uint32_t(in[x].bytes[1]) + 29 * uint32_t(in[x].bytes[2]) + 128) >> 8);
    }
    return true;
}

bool readImageGrayBytes(const uint8_t* bytes, uint64_t size, ImageBuffer& image, int32_t maxSide)
{
    return DecodeGrayBytes(bytes, size, image, maxSide);
}

bool readImageGray(const StoragePath& path, ImageBuffer& image)
{
    KitString extension;
    path.getExtension(extension);
    const char* ext = extension.c_str();
    if (!StringEqualsIgnoreCase(ext, "pgm") && !StringEqualsIgnoreCase(ext, "jpg") &&
        !StringEqualsIgnoreCase(ext, "jpeg") && !StringEqualsIgnoreCase(ext, "png"))
        return false;
    return DecodeStored(path, [&](KitInputFile& file) { return DecodeGray(file, image); });
}

bool readImageRgb(const StoragePath& path, ImageBuffer24& image)
{
    const bool ok = DecodeStored(path, [&](KitInputFile& file) {
        KitVector<uint8_t> bytes;
        return ReadWhole(file, bytes) && DecodeBytes(bytes.data(), bytes.size(), image, 0, kPixelFormatRGB888);
    });
    // A decode that fails early leaves the image's earlier pixels in place; the release is what
    // makes it empty.
    if (!ok)
        image.release();
    return ok;
}

bool saveImageView(const StoragePath& path, const PLImage& view, uint32_t fileType, int32_t quality)
{
    KitString absolute;
    if (!path.getAbsolutePath(absolute))
        return false;
    // A copy of the record, not of the pixels: the image behind the view must stay alive until the
    // save returns.
    const PLImage copy = view;
    const PLLocatedPath located{absolute.c_str(), nullptr};
    return PLSaveImage(&copy, &located, fileType, quality) == 0;
}

bool readDepthPng(const StoragePath& path, ImageBuffer16& image)
{
    return DecodeStored(path, [&](KitInputFile& file) {
        KitVector<uint8_t> bytes;
        ARImageBuffer_ record{};
        if (!ReadWhole(file, bytes) || PLDecodeImage(&record, bytes.data(), bytes.size(), 0, 0, 1, 1) != 0 ||
            record.format != kPLImageFormatGray16)
            return false;
        // Decoded into a block of its own, then copied by rows: the image's
        // buffer may be wider than the file's rows.
        record.pixels = nullptr;
        if (PLDecodeImage(&record, bytes.data(), bytes.size(), 0, 1, 16, 0) != 0)
            return false;
        // Two bytes a pixel with no gap between rows, as the copy below takes the file's width for
        // the source's row length.
        const bool ok =
            record.format == kPLImageFormatGray16 && record.stride == static_cast<uint32_t>(record.width) * 2;
        if (ok)
            image.copyFrom(static_cast<const uint16_t*>(record.pixels), KitSize{record.width, record.height},
                           KitSize{record.width, record.height}, 16);
        PLAlignedFree(record.pixels);
        return ok && image.pixels() != nullptr;
    });
}

bool readDepthFloat(const StoragePath& path, ImageBuffer32& image)
{
    KitInputFile* file = StorageManager::instance().openFile(path, 0, 0);
    if (file == nullptr)
        return false;
    uint8_t header[8];
    bool ok = file->read(header, 8) == 8 && header[0] == 8;
    // High byte first: 0x02, 0x80 gives 640. Two bytes cannot make a negative side.
    const int32_t width = (header[2] << 8) | header[3];
    const int32_t height = (header[4] << 8) | header[5];
    ok = ok && width <= 4096 && height <= 4096;
    // For 640 x 480 this is 1,228,800, so the file needs 1,228,808 bytes with its header. Testing
    // for 8 bytes first keeps the unsigned subtraction from wrapping.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    // The file must hold the values before anything is allocated for them.
    ok = ok && file->size() >= 8 && file->size() - 8 >= bytes;
    // Values gather here and reach the image once all have been read, so a failed read never
    // leaves it with part of the new rows.
    ImageBuffer32 values;
    ok = ok && values.resize(KitSize{width, height}, 16) && image.resize(KitSize{width, height}, 16);
    for (int32_t y = 0; ok && y < height; ++y)
    {
        float* out = values.row(y);
        for (int32_t x = 0; ok && x < width; ++x)
        {
            uint8_t b[4];
            ok = file->read(b, 4) == 4;
            // The bytes 3F 80 00 00 become 0x3F800000, which is 1.0f; memcpy carries the bits over
            // without a numeric conversion.
            const uint32_t bits = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                                  (static_cast<uint32_t>(b[2]) << 8) | b[3];
            std::memcpy(&out[x], &bits, 4);
        }
    }
    // The file's first row is the bottom one: with 480 rows, row 0 goes to row 479.
    for (int32_t y = 0; ok && width > 0 && y < height; ++y)
        std::memcpy(image.row(height - 1 - y), values.row(y), static_cast<size_t>(width) * 4);
    KitInputFile::destroy(file);
    return ok;
}

namespace
{
// Lowest byte first, whatever the machine's own order: 640 in 4 bytes is 80 02 00 00.
void PutLE(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}
}

bool writeBmp(const StoragePath& path, const ImageBuffer16& image, bool as24Bit)
{
    if (image.width() < 0 || image.height() < 0 || (image.pixels() == nullptr && image.width() * image.height() != 0))
        return false;
    ResolvedStoragePath resolved;
    if (!ResolveStoragePath(path, resolved))
        return false;
    PLLocation location;
    const PLLocatedPath located = ToLocatedPath(resolved, location);
    PLFile* file = PLFileOpen(&located, 58);
    if (file == nullptr)
        return false;
    const uint32_t width = static_cast<uint32_t>(image.width());
    const uint32_t height = static_cast<uint32_t>(image.height());
    // Rounded up to a multiple of 4: five pixels take 16 bytes at 24 bits (15 used) and 12 at 16
    // bits (10 used).
    const uint32_t rowLength = ((as24Bit ? width * 3 : width * 2) + 3) & ~3u;
    // 14 bytes of file header and 40 of info header, plus three 4-byte channel masks for the
    // 16-bit form.
    const uint32_t offset = as24Bit ? 54 : 66;
    uint8_t header[66] = {};
    header[0] = 'B';
    header[1] = 'M';
    PutLE(header + 2, offset + rowLength * height, 4);
    PutLE(header + 10, offset, 4);
    PutLE(header + 14, 40, 4);
    PutLE(header + 18, width, 4);
    // A positive height tells BMP readers that the rows run bottom-up, which the countdown loop
    // below has to match.
    PutLE(header + 22, height, 4);
    PutLE(header + 26, 1, 2);
    PutLE(header + 28, as24Bit ? 24 : 16, 2);
    // 3 is the bit-fields compression, which makes readers look for the masks; 0 is plain
    // uncompressed pixels.
    PutLE(header + 30, as24Bit ? 0 : 3, 4);
    PutLE(header + 34, rowLength * height, 4);
    if (!as24Bit)
    {
        PutLE(header + 54, 0xF800, 4);
        PutLE(header + 58, 0x07E0, 4);
        PutLE(header + 62, 0x001F, 4);
    }
    bool ok = PLFileWrite(file, header, 1, offset) == offset;
    KitVector<uint8_t> row;
    ok = ok && row.resize(rowLength);
    // The test comes before the decrement, so a height of 3 visits rows 2, 1, 0 and the unsigned
    // counter ends the loop cleanly at zero.
    for (uint32_t y = height; ok && y-- > 0;)
    {
        const uint16_t* pixels = image.row(static_cast<int32_t>(y));
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint16_t p = pixels[x];
            if (as24Bit)
            {
                // BMP stores blue, green, red. Each channel moves to the top of its byte with the
                // low bits left zero, so 0xFFFF becomes F8 FC F8.
                row[3 * x] = static_cast<uint8_t>((p << 3) & 0xFF);
                row[3 * x + 1] = static_cast<uint8_t>((p >> 3) & 0xFC);
                row[3 * x + 2] = static_cast<uint8_t>((p >> 8) & 0xF8);
            }
            else
            {
                PutLE(row.data() + 2 * x, p, 2);
            }
        }
        ok = rowLength == 0 || PLFileWrite(file, row.data(), 1, rowLength) == rowLength;
    }
    // The close stands first so that it runs even after a failed write, and its own failure also
    // counts.
    return PLFileClose(file) == 0 && ok;
}
}
