/*
 * Builds PNG and JPEG byte arrays in memory through libpng and libjpeg, together with the pixels a
 * decoder should give for them, and edits finished PNG bytes into odd or broken variants. Plain
 * encodes and decodes go through libpng's simplified image calls. The fixture builder computes
 * packed rows and expected RGBA in one loop from the same samples, then hands the rows to the full
 * writer, whose errors return by longjmp. The chunk editors work on the raw layout of length,
 * type, data and CRC, all big-endian, and find their place by walking chunks or by the fixed size
 * of IHDR.
 */
#include "tests/support/ImageFixtures.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvex::test
{
namespace
{
// libpng's simplified writer, sized first, then filled.
std::vector<uint8_t> EncodeImage(int width, int height, png_uint_32 format, const void* pixels, int stride)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes nothing and only reports in size how much memory to
    // provide. A stride of 0 means tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, stride, nullptr))
        throw std::runtime_error("PNG size");
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, stride, nullptr))
        throw std::runtime_error("PNG encode");
    // The second call sets size to the bytes really written, so the vector ends where the file
    // does.
    bytes.resize(size);
    return bytes;
}
}

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba)
{
    return EncodeImage(width, height, PNG_FORMAT_RGBA, rgba.data(), 0);
}

std::vector<uint8_t> EncodeGreyPng(int width, int height, const uint8_t* pixels, int stride)
{
    // The stride counts components, which for 8-bit grey equals bytes.
    return EncodeImage(width, height, PNG_FORMAT_GRAY, pixels, stride);
}

bool DecodePng(const std::vector<uint8_t>& png, int& width, int& height, std::vector<uint8_t>& rgba, int* channels)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (png.empty() || !png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return false;
    // Has to be read before format is overwritten below, while it still describes the file.
    // Transparency from a tRNS chunk counts as an alpha channel.
    if (channels != nullptr)
        *channels = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format));
    // Asks libpng to convert whatever the file holds to 8-bit RGBA. The buffer size on the next
    // line depends on this format.
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    {
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

std::vector<uint8_t> MakeRgbaPattern(int width, int height, uint8_t seed)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Coordinates wrap at 256, so a pixel at x = 300 has red 44.
            uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = seed;
            p[3] = 255;
        }
    return pixels;
}
}

// jpeglib.h needs size_t and FILE declared first.
#include <cmath>
#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

namespace orvex::test
{
namespace
{
void AppendToVector(png_structp png, png_bytep data, size_t length)
{
    // The io pointer is the vector given to png_set_write_fn. libpng calls this many times, so the
    // file grows piece by piece.
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// A null flush callback would make libpng use its default one, which takes the io pointer for a
// FILE.
void NoFlush(png_structp) {}

struct PngFixtureHeader
{
    int width, height, bitDepth, colorType;
    bool interlaced, withTransparency;
    double gamma;
};

// Only plain values in this frame: libpng's errors jump back into it.
bool WritePngGuarded(png_structp png, png_infop info, const PngFixtureHeader* h, std::vector<uint8_t>* file,
                     png_color* palette, int paletteSize, png_byte* paletteAlpha, png_color_16* key, png_bytep* rows)
{
    // A libpng error lands here a second time with a nonzero value. The jump runs no destructors,
    // so the vectors belong to the caller, which also destroys the png structs.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, file, &AppendToVector, &NoFlush);
    png_set_IHDR(png, info, h->width, h->height, h->bitDepth, h->colorType,
                 h->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette image stores one alpha per palette entry, and its PLTE has to be set before tRNS.
    // The other types store a single key colour instead.
    if (h->colorType == 3)
    {
        png_set_PLTE(png, info, palette, paletteSize);
        if (h->withTransparency)
            png_set_tRNS(png, info, paletteAlpha, paletteSize, nullptr);
    }
    else if (h->withTransparency)
        png_set_tRNS(png, info, nullptr, 0, key);
    if (h->gamma > 0.0)
        png_set_gAMA(png, info, h->gamma);
    png_write_info(png, info);
    // Takes all rows at once because Adam7 needs several passes over the whole image, which this
    // call makes itself.
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

uint32_t ReadBig32(const uint8_t* p)
{
    // The casts keep a top byte of 128 or more from being shifted into the sign bit of an int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void PutBig32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}
}

PngFixture MakePngFixture(int width, int height, int colorType, int bitDepth, bool interlaced, bool withTransparency,
                          double gamma)
{
    const int channels = colorType == 0 || colorType == 3 ? 1 : colorType == 4 ? 2 : colorType == 2 ? 3 : 4;
    const uint32_t maxValue = (1u << bitDepth) - 1;
    // Sample c of pixel (x, y), in the bit depth; 16-bit samples repeat their
    // byte so that dropping the low byte is exact.
    auto sample = [&](int x, int y, int c) -> uint32_t {
        // For x = 2, y = 1, c = 1 this is 74 + 11 + 71 = 156, and at 16 bits 156 * 257 = 0x9C9C.
        const uint32_t v8 = static_cast<uint32_t>((x * 37 + y * 11 + c * 71) & 0xFF);
        if (bitDepth == 16)
            return v8 * 257;
        if (bitDepth == 8)
            return v8;
        return static_cast<uint32_t>(x + y + c) % (maxValue + 1);
    };
    auto to8 = [&](uint32_t v) -> uint8_t {
        // Below 16 bits the scaling is exact, since 1, 3, 15 and 255 all divide 255: at 2 bits,
        // sample 1 becomes 85.
        return static_cast<uint8_t>(bitDepth == 16 ? v >> 8 : v * 255 / maxValue);
    };

    PngFixture fixture;
    fixture.rgba.resize(static_cast<size_t>(width) * height * 4);
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;
    if (colorType == 3)
    {
        // One entry for each value a sample can take, so no index falls outside the palette. At 2
        // bits there are four entries, with alphas 100, 116, 132 and 148.
        for (uint32_t i = 0; i <= maxValue; ++i)
        {
            palette.push_back(png_color{static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i * 3),
                                        static_cast<png_byte>(i * 13)});
            paletteAlpha.push_back(static_cast<png_byte>((i * 16 + 100) & 0xFF));
        }
    }
    // The key colour of a grey or RGB tRNS: the sample of pixel (0, 0).
    png_color_16 key{};
    // At 8 bits the RGB key is (0, 71, 142). Other pixels with the same samples match it too and
    // become transparent as well.
    key.gray = static_cast<png_uint_16>(sample(0, 0, 0));
    key.red = static_cast<png_uint_16>(sample(0, 0, 0));
    key.green = static_cast<png_uint_16>(sample(0, 0, 1));
    key.blue = static_cast<png_uint_16>(sample(0, 0, 2));

    const int bytesPerSample = bitDepth == 16 ? 2 : 1;
    // Depths below 8 occur only with one channel, so channels is left out there. Rows round up to
    // whole bytes: 5 pixels of 2 bits take 2 bytes.
    const size_t rowBytes = bitDepth < 8 ? (static_cast<size_t>(width) * bitDepth + 7) / 8
                                         : static_cast<size_t>(width) * channels * bytesPerSample;
    // The zero fill matters, because samples below 8 bits are ORed into their bytes.
    std::vector<uint8_t> rows(rowBytes * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint32_t s[4];
            for (int c = 0; c < channels; ++c)
                s[c] = sample(x, y, c);
            uint8_t* row = &rows[rowBytes * y];
            if (bitDepth < 8)
            {
                const int bit = x * bitDepth;
                // The leftmost pixel takes the highest bits. At 2 bits, x = 5 starts at bit 10:
                // byte 1, shifted left by 8 - 2 - 2 = 4.
                row[bit / 8] |= static_cast<uint8_t>(s[0] << (8 - bitDepth - bit % 8));
            }
            else
                for (int c = 0; c < channels; ++c)
                {
                    uint8_t* p = row + (static_cast<size_t>(x) * channels + c) * bytesPerSample;
                    if (bytesPerSample == 2)
                        p[0] = static_cast<uint8_t>(s[c] >> 8), p[1] = static_cast<uint8_t>(s[c]);
                    else
                        p[0] = static_cast<uint8_t>(s[c]);
                }
            uint8_t* out = &fixture.rgba[(static_cast<size_t>(y) * width + x) * 4];
            switch (colorType)
            {
                case 0:
                    out[0] = out[1] = out[2] = to8(s[0]);
                    // The key is compared with the raw sample, before scaling to 8 bits.
                    out[3] = withTransparency && s[0] == key.gray ? 0 : 255;
                    break;
                case 2:
                    out[0] = to8(s[0]), out[1] = to8(s[1]), out[2] = to8(s[2]);
                    out[3] = withTransparency && s[0] == key.red && s[1] == key.green && s[2] == key.blue ? 0 : 255;
                    break;
                case 3:
                    out[0] = palette[s[0]].red, out[1] = palette[s[0]].green, out[2] = palette[s[0]].blue;
                    out[3] = withTransparency ? paletteAlpha[s[0]] : 255;
                    break;
                case 4:
                    out[0] = out[1] = out[2] = to8(s[0]);
                    out[3] = to8(s[1]);
                    break;
                default:
                    out[0] = to8(s[0]), out[1] = to8(s[1]), out[2] = to8(s[2]), out[3] = to8(s[3]);
                    break;
            }
        }

    std::vector<png_bytep> pointers(height);
    for (int y = 0; y < height; ++y)
        pointers[y] = &rows[rowBytes * y];
    PngFixtureHeader header{width, height, bitDepth, colorType, interlaced, withTransparency, gamma};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool written = WritePngGuarded(png, info, &header, &fixture.file, palette.data(), static_cast<int>(palette.size()),
                                         paletteAlpha.data(), &key, pointers.data());
    // Runs on success and failure alike, before the throw, so a failed write leaks neither struct.
    png_destroy_write_struct(&png, &info);
    if (!written)
        throw std::runtime_error("PNG fixture");
    return fixture;
}

size_t FindPngChunkData(const std::vector<uint8_t>& png, const char type[4])
{
    // Skips the 8-byte signature.
    size_t at = 8;
    while (at + 8 <= png.size())
    {
        const uint32_t length = ReadBig32(&png[at]);
        // Only the 8 bytes of length and type need to fit, so a chunk whose data is cut short is
        // still found.
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return at + 8;
        // The 12 bytes are length, type and CRC around the data: IHDR, with 13 data bytes, leads
        // from offset 8 to 33.
        at += 12 + length;
    }
    throw std::runtime_error("PNG chunk not found");
}

std::vector<uint8_t> SetPngHeaderSize(const std::vector<uint8_t>& png, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out = png;
    const size_t data = FindPngChunkData(out, "IHDR");
    for (int i = 0; i < 4; ++i)
    {
        out[data + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        out[data + 4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    // The CRC covers the type and the 13 data bytes but not the length, so it starts 4 bytes
    // before the data.
    const uLong crc = crc32(0, &out[data - 4], 4 + 13);
    for (int i = 0; i < 4; ++i)
        out[data + 13 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return out;
}

std::vector<uint8_t> InsertPngChunk(const std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data,
                                    bool badCrc)
{
    // Signature (8) and IHDR (4 + 4 + 13 + 4).
    const size_t after = 8 + 25;
    std::vector<uint8_t> chunk;
    PutBig32(chunk, static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    uLong crc = crc32(0, &chunk[4], static_cast<uInt>(4 + data.size()));
    // Flipping one bit guarantees a mismatch while the chunk's layout stays intact.
    PutBig32(chunk, static_cast<uint32_t>(badCrc ? crc ^ 1 : crc));
    std::vector<uint8_t> out(png.size() + chunk.size());
    std::memcpy(out.data(), png.data(), after);
    std::memcpy(out.data() + after, chunk.data(), chunk.size());
    std::memcpy(out.data() + after + chunk.size(), png.data() + after, png.size() - after);
    return out;
}

std::vector<uint8_t> PngDeclaringAHugeTextChunk(const std::vector<uint8_t>& png)
{
    std::vector<uint8_t> out = InsertPngChunk(png, "tEXt", {'a', 0, 'b', 'c', 'd'}, false);
    const size_t at = 8 + 25;
    std::vector<uint8_t> length;
    PutBig32(length, 1800000000u);
    // Replaces the true length of 5, leaving the type and data in place.
    std::copy(length.begin(), length.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    // Cuts after the 5 data bytes, dropping the CRC and the rest of the file: 33 + 8 + 5 = 46.
    out.resize(at + 8 + 5);
    return out;
}

std::vector<uint8_t> EncodeJpegRgb(int width, int height, const std::vector<uint8_t>& rgb, int quality,
                                   bool progressive, int restartRows)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // Set before jpeg_create_compress, which may already report errors through it. The standard
    // handler ends the process on a fatal error, so no failure is returned here.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and enlarges it as needed; the caller
    // has to free it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Derives its settings from in_color_space and resets the others, so quality, progression and
    // restart rows must come after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    info.restart_in_rows = restartRows;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        // The cast only satisfies libjpeg's non-const row type. jpeg_write_scanlines advances
        // next_scanline, which moves the loop on.
        JSAMPROW row = const_cast<uint8_t*>(&rgb[static_cast<size_t>(info.next_scanline) * width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // buffer and size are final only after jpeg_finish_compress.
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    const double mse = sum / double(std::max<size_t>(a.size(), 1));
    // Equal arrays would divide by zero, so they give 99, as do two empty ones. A difference of 1
    // in every byte gives an mse of 1, about 48.1 dB.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
}
