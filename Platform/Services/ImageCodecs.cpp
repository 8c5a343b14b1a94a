// Raw PNG and JPEG decoding into the system decoder's pixel description, and
// 24-bit PNG encoding, over libpng and libjpeg-turbo.
#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>

#include "Platform/RegularFiles.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/PngMemory.h"

namespace orvex::ui
{
namespace
{
using CodecPngSource = png_memory::Source;

// Frees libpng's read state however DecodePng returns. It lives in that frame, outside the
// function that calls setjmp, so an error jump cannot skip its destructor.
struct PngReadGuard
{
    ~PngReadGuard()
    {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Applies the side and block limits and fills in the description: a row of 100 pixels takes 300
// bytes as RGB and 200 as 16-bit grey. The sides are tested first, which keeps the size products
// small. On false, out may be partly filled; DecodeImageData clears it.
bool Describe(DecodedImage& out, uint32_t width, uint32_t height, ColorModel model, int bits, int channels,
              bool alpha)
{
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(kMaxDecodedSide) ||
        height > static_cast<uint32_t>(kMaxDecodedSide))
        return false;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.model = model;
    out.bitsPerComponent = bits;
    out.bitsPerPixel = bits * channels;
    out.hasAlpha = alpha;
    out.bytesPerRow = static_cast<size_t>(width) * static_cast<size_t>(out.bitsPerPixel / 8);
    return out.bytesPerRow * height <= kMaxDecodedBytes;
}

// A pixel block that may be refused: false, never an exception, which would
// leave a codec's state behind.
bool SizeBlock(std::vector<uint8_t>& data, size_t size)
{
    try
    {
        data.assign(size, 0);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// Rows are read into out.data; libpng's errors jump back here, past no destructor.
bool DecodePngRows(png_structp png, png_infop info, CodecPngSource& source, DecodedImage& out, bool headerOnly,
                   std::vector<png_bytep>& rows)
{
    // An error while reading makes libpng jump back to this test, which then returns false. The
    // jump buffer is valid only while this function is running, so the reading calls all stay
    // inside it.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_memory::StartRead(png, source);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool grey = (colorType & PNG_COLOR_MASK_COLOR) == 0 && colorType != PNG_COLOR_TYPE_PALETTE;
    // A tRNS chunk carries transparency without an alpha channel. png_set_expand below turns it
    // into one, so it counts as alpha here.
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    if (grey && !alpha && depth == 16)
    {
        png_set_swap(png);  // host order (little-endian) for 16-bit grey
    }
    else
    {
        png_set_strip_16(png);
        if (grey && alpha)
            png_set_gray_to_rgb(png);
    }
    // Must follow the png_set calls and precede the queries below, which then describe the
    // converted rows: an 8-bit palette file reports one channel before this call and three after
    // it, or four with tRNS.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int bits = png_get_bit_depth(png, info);
    if (!Describe(out, png_get_image_width(png, info), png_get_image_height(png, info),
                  channels >= 3 ? ColorModel::kRGB : ColorModel::kMonochrome, bits, channels, alpha))
        return false;
    // libpng writes this many bytes through each row pointer. If it were more than the stride, a
    // row would spill into the next one, and the last row past the end of the block.
    if (png_get_rowbytes(png, info) != out.bytesPerRow)
        return false;
    if (headerOnly)
        return true;
    // Deflate expands at most 1,032-fold, and every row carries a filter byte:
    // pixels the rest of the file could never hold are refused unallocated.
    const uint64_t packedRowBytes = (static_cast<uint64_t>(out.width) * png_get_channels(png, info) * depth + 7) / 8 + 1;
    const uint64_t rest = source.size - source.offset;
    if (packedRowBytes * static_cast<uint64_t>(out.height) > rest * 1032 + 1024)
        return false;
    if (!SizeBlock(out.data, out.bytesPerRow * static_cast<size_t>(out.height)))
        return false;
    // This may throw, but no libpng call is on the stack at this point: the guard in DecodePng
    // frees the state and DecodeImageData turns the exception into false.
    rows.resize(static_cast<size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
        rows[static_cast<size_t>(y)] = out.data.data() + out.bytesPerRow * static_cast<size_t>(y);
    // Takes all the row pointers at once, because an interlaced file fills the same rows over
    // several passes.
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a critical chunk broken after the last row still fails the
    // decode.
    png_read_end(png, nullptr);
    return true;
}

bool DecodePng(const uint8_t* data, size_t size, DecodedImage& out, bool headerOnly)
{
    PngReadGuard guard;
    guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &png_memory::QuietError, &png_memory::QuietWarning);
    if (guard.png == nullptr)
        return false;
    guard.info = png_create_info_struct(guard.png);
    if (guard.info == nullptr)
        return false;
    CodecPngSource source{data, size, 0};
    std::vector<png_bytep> rows;
    return DecodePngRows(guard.png, guard.info, source, out, headerOnly, rows);
}

// The manager must stay the first member: libjpeg hands back only a pointer to it, and JpegFail
// casts that to the whole struct to reach the jump buffer.
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and the default one ends the process. This one
// jumps to the setjmp in DecodeJpeg or EncodeJpeg instead.
void JpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Drops warnings and trace messages, which the default handler may print to stderr.
void JpegQuiet(j_common_ptr, int) {}

// Keeps no local object with a destructor, since JpegFail can jump from any libjpeg call here
// straight back to DecodeJpeg.
bool DecodeJpegRows(jpeg_decompress_struct& info, DecodedImage& out, bool headerOnly)
{
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return false;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    // Other colour spaces, CMYK and YCCK among them, are refused because libjpeg does not convert
    // them to RGB.
    if (!grey && info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB)
        return false;
    // Set between the header read, which fills in a default, and jpeg_start_decompress, which
    // fixes the conversion.
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    if (!Describe(out, info.image_width, info.image_height, grey ? ColorModel::kMonochrome : ColorModel::kRGB, 8,
                  grey ? 1 : 3, false))
        return false;
    if (headerOnly)
        return true;
    jpeg_start_decompress(&info);
    // The loop below writes output_width times output_components bytes a row, so both must match
    // the stride in out.
    if (info.output_width != static_cast<JDIMENSION>(out.width) ||
        info.output_height != static_cast<JDIMENSION>(out.height) || info.output_components != (grey ? 1 : 3))
        return false;
    if (!SizeBlock(out.data, out.bytesPerRow * static_cast<size_t>(out.height)))
        return false;
    // jpeg_read_scanlines advances output_scanline itself, and a memory source never suspends, so
    // the loop moves on. With 300-byte rows, scanline 5 lands at offset 1500.
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = out.data.data() + out.bytesPerRow * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

bool DecodeJpeg(const uint8_t* data, size_t size, DecodedImage& out, bool headerOnly)
{
    jpeg_decompress_struct info;
    JpegError error;
    // The error manager goes in before jpeg_create_decompress, which keeps info.err and reports
    // through it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = &JpegFail;
    error.manager.emit_message = &JpegQuiet;
    jpeg_create_decompress(&info);
    bool ok = false;
    if (setjmp(error.jump) == 0)
    {
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        // Assigned only when DecodeJpegRows returns; after an error jump ok still holds the false
        // set before setjmp.
        ok = DecodeJpegRows(info, out, headerOnly);
    }
    // Reached after success, refusal and error jump alike, and also ends a decode stopped after
    // its header.
    jpeg_destroy_decompress(&info);
    return ok;
}

// The rows are written from a block the encoder cannot keep: on failure it
// jumps back here and the block it made for the bytes is freed.
bool EncodeJpegRows(jpeg_compress_struct& info, const uint8_t* pixels, size_t bytesPerRow)
{
    // TRUE writes the full tables, so the bytes form a complete JPEG on their own.
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        // libjpeg's row type is not const, but the compressor only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + bytesPerRow * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

// The write-side counterpart of PngReadGuard, kept in EncodePng's frame for the same reason.
struct PngWriteGuard
{
    ~PngWriteGuard()
    {
        if (png != nullptr)
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// The io pointer is the output vector that EncodeRows registers, so the file grows there chunk by
// chunk.
void WriteCodecPngBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Does nothing, but has to be given: for a null flush function libpng uses its stdio one, which
// would take the vector for a FILE.
void FlushCodecPng(png_structp) {}

bool EncodeRows(png_structp png, png_infop info, const uint8_t* pixels, int width, int height, size_t bytesPerRow,
                std::vector<uint8_t>& out, std::vector<png_const_bytep>& rows, int colourType)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &out, &WriteCodecPngBytes, &FlushCodecPng);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    rows.resize(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = pixels + bytesPerRow * static_cast<size_t>(y);
    // Stores only the pointers, so the row list and the pixels must last until png_write_png
    // returns. That is why the caller owns rows.
    png_set_rows(png, info, const_cast<png_bytepp>(rows.data()));
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}
}

// Picks the codec by the first bytes, never by a file name. Fewer than 8 bytes cannot be a PNG and
// fewer than 3 cannot be a JPEG, so short or null input fails before a codec starts.
bool DecodeImageData(const uint8_t* data, size_t size, DecodedImage& out, bool headerOnly)
{
    out = DecodedImage();
    bool ok = false;
    try
    {
        if (data != nullptr && size >= 8 && png_sig_cmp(data, 0, 8) == 0)
            ok = DecodePng(data, size, out, headerOnly);
        else if (data != nullptr && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
            ok = DecodeJpeg(data, size, out, headerOnly);
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    // A decode can fail after the description or some rows are filled in; callers get an empty
    // result instead.
    if (!ok)
        out = DecodedImage();
    return ok;
}

bool DecodeImageFile(const std::string& path, DecodedImage& out, bool headerOnly)
{
    std::vector<uint8_t> bytes;
    if (!platform::ReadRegularFile(path, bytes, kMaxImageFileBytes))
    {
        // DecodeImageData, which otherwise resets out, is not reached on this path.
        out = DecodedImage();
        return false;
    }
    return DecodeImageData(bytes.data(), bytes.size(), out, headerOnly);
}

bool EncodeJpeg(const uint8_t* pixels, int width, int height, size_t bytesPerRow, int channels, int quality,
                std::vector<uint8_t>& out)
{
    out.clear();
    // The stride may exceed the row, for padding, but not fall short of it: 10 RGB pixels need at
    // least 30 bytes.
    if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxDecodedSide || height > kMaxDecodedSide ||
        (channels != 1 && channels != 3) || bytesPerRow < static_cast<size_t>(width) * static_cast<size_t>(channels))
        return false;
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = &JpegFail;
    error.manager.emit_message = &JpegQuiet;
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    bool ok = false;
    if (setjmp(error.jump) == 0)
    {
        jpeg_mem_dest(&info, &bytes, &size);
        info.image_width = static_cast<JDIMENSION>(width);
        info.image_height = static_cast<JDIMENSION>(height);
        info.input_components = channels;
        info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
        // Needs in_color_space already set, and comes before jpeg_set_quality because it would
        // reset the quality tables.
        jpeg_set_defaults(&info);
        // A quality of -5 becomes 0 and 150 becomes 100. TRUE holds the table entries to the 8-bit
        // range that baseline JPEG requires.
        jpeg_set_quality(&info, quality < 0 ? 0 : quality > 100 ? 100 : quality, TRUE);
        ok = EncodeJpegRows(info, pixels, bytesPerRow);
    }
    jpeg_destroy_compress(&info);
    // The block comes from malloc and not from libjpeg's own pools, so it is still valid after
    // jpeg_destroy_compress.
    if (ok && bytes != nullptr)
        out.assign(bytes, bytes + size);
    std::free(bytes);
    return ok && !out.empty();
}

namespace
{
// Shared by the two encoders below, which pass 3 channels for RGB or 1 for grey, always at 8 bits
// each.
bool EncodePng(const uint8_t* pixels, int width, int height, size_t bytesPerRow, int channels, std::vector<uint8_t>& out)
{
    out.clear();
    if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxDecodedSide || height > kMaxDecodedSide ||
        bytesPerRow < static_cast<size_t>(width) * static_cast<size_t>(channels))
        return false;
    PngWriteGuard guard;
    guard.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &png_memory::QuietError, &png_memory::QuietWarning);
    if (guard.png == nullptr)
        return false;
    guard.info = png_create_info_struct(guard.png);
    if (guard.info == nullptr)
        return false;
    std::vector<png_const_bytep> rows;
    if (!EncodeRows(guard.png, guard.info, pixels, width, height, bytesPerRow, out, rows,
                    channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB))
    {
        // An error part way leaves the chunks written so far in out, so they are dropped.
        out.clear();
        return false;
    }
    return true;
}
}

bool EncodePng24(const uint8_t* pixels, int width, int height, size_t bytesPerRow, std::vector<uint8_t>& out)
{
    return EncodePng(pixels, width, height, bytesPerRow, 3, out);
}

// Takes one grey byte per pixel, so a stride equal to the width is enough.
bool EncodePng8(const uint8_t* pixels, int width, int height, size_t bytesPerRow, std::vector<uint8_t>& out)
{
    return EncodePng(pixels, width, height, bytesPerRow, 1, out);
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // A name of its own per write, made exclusively: with the process id alone,
    // two threads writing one path shared the temporary file, and the second
    // rename found it gone (or the file kept both writes' bytes interleaved).
    static std::atomic<unsigned long> s_Writes{0};
    const std::string stem = path + ".tmp." + std::to_string(static_cast<long>(getpid())) + ".";
    std::string temporary;
    std::FILE* file = nullptr;
    // Tries another number only when the name is taken: if "a.png.tmp.4321.0" exists, ".1" is
    // next. Other errors, such as a missing folder, end the loop at once.
    for (int attempt = 0; attempt < 8 && file == nullptr; ++attempt)
    {
        temporary = stem + std::to_string(s_Writes.fetch_add(1, std::memory_order_relaxed));
        // The "x" makes fopen fail when the file exists, so a leftover or another writer's file is
        // never opened.
        file = std::fopen(temporary.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST)
            break;
    }
    if (file == nullptr)
        return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closed even after a short write. Buffered bytes may reach the disk only here, so a full disk
    // can show up as a failed close.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
}
