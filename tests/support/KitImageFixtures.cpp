#include "KitImageFixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include <jpeglib.h>
#include <png.h>

namespace orvex::test
{
uint8_t KitLuma(int x, int y, uint8_t seed)
{
    return static_cast<uint8_t>(x * 3 + y * 5 + seed);
}

uint8_t KitCb(int cx, int /*cy*/, uint8_t seed)
{
    return static_cast<uint8_t>(cx * 7 + seed);
}

uint8_t KitCr(int /*cx*/, int cy, uint8_t seed)
{
    return static_cast<uint8_t>(cy * 11 + 64 + seed);
}

std::vector<uint8_t> MakeKitFrame(int width, int height, bool nv21, uint8_t seed)
{
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> frame(area + area / 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = KitLuma(x, y, seed);
    for (int cy = 0; cy < height / 2; ++cy)
        for (int cx = 0; cx < width / 2; ++cx)
        {
            uint8_t* pair = frame.data() + area + static_cast<size_t>(cy) * static_cast<size_t>(width) +
                            2 * static_cast<size_t>(cx);
            pair[nv21 ? 1 : 0] = KitCb(cx, cy, seed);
            pair[nv21 ? 0 : 1] = KitCr(cx, cy, seed);
        }
    return frame;
}

std::vector<uint8_t> MakeFlatKitFrame(int width, int height, bool nv21, uint8_t y, uint8_t u, uint8_t v)
{
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> frame(area + area / 2, y);
    for (size_t i = area; i + 1 < frame.size(); i += 2)
    {
        frame[i] = nv21 ? v : u;
        frame[i + 1] = nv21 ? u : v;
    }
    return frame;
}

void CopyKitFrameToPlanes(const std::vector<uint8_t>& frame, int width, int height, uint8_t* luma, size_t lumaStride,
                          uint8_t* chroma, size_t chromaStride)
{
    const size_t w = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y)
        std::memcpy(luma + lumaStride * static_cast<size_t>(y), frame.data() + w * static_cast<size_t>(y), w);
    for (int y = 0; y < height / 2; ++y)
        std::memcpy(chroma + chromaStride * static_cast<size_t>(y),
                    frame.data() + w * static_cast<size_t>(height) + w * static_cast<size_t>(y), w & ~size_t{1});
}

namespace
{
std::string Header(const char* magic, int width, int height, const std::string& comment, int maximum)
{
    std::string text = std::string(magic) + "\n";
    if (!comment.empty())
        text += "# " + comment + "\n";
    text += std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maximum) + "\n";
    return text;
}
}

std::string PgmBytes(int width, int height, const std::vector<uint8_t>& pixels, const std::string& comment, int maximum)
{
    return Header("P5", width, height, comment, maximum) + std::string(pixels.begin(), pixels.end());
}

std::string PpmBytes(int width, int height, const std::vector<uint8_t>& rgb, const std::string& comment)
{
    return Header("P6", width, height, comment, 255) + std::string(rgb.begin(), rgb.end());
}

std::vector<uint8_t> EncodeJpeg(int width, int height, int channels, const std::vector<uint8_t>& pixels)
{
    jpeg_compress_struct info = {};
    jpeg_error_mgr errors = {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = channels;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + static_cast<size_t>(info.next_scanline) *
                                                                 static_cast<size_t>(width * channels));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&info);
    free(out);
    return bytes;
}

namespace
{
struct JpegReadError
{
    jpeg_error_mgr manager;
    jmp_buf jump;
};

[[noreturn]] void JpegReadFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegReadError*>(info->err)->jump, 1);
}

void JpegReadQuiet(j_common_ptr, int) {}
}

bool ReadJpegFile(const std::string& path, DecodedJpeg& image)
{
    image = DecodedJpeg();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    jpeg_decompress_struct info;
    JpegReadError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = &JpegReadFailed;
    error.manager.emit_message = &JpegReadQuiet;
    jpeg_create_decompress(&info);
    // Written through a pointer set before the jump point, so nothing the
    // long jump could leave stale in a register is read after it.
    DecodedJpeg* const out = &image;
    bool read = false;
    if (setjmp(error.jump) == 0)
    {
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        out->width = static_cast<int>(info.output_width);
        out->height = static_cast<int>(info.output_height);
        out->channels = info.output_components;
        const size_t row = static_cast<size_t>(out->width) * static_cast<size_t>(out->channels);
        out->pixels.resize(row * static_cast<size_t>(out->height));
        while (info.output_scanline < info.output_height)
        {
            JSAMPROW at = out->pixels.data() + static_cast<size_t>(info.output_scanline) * row;
            jpeg_read_scanlines(&info, &at, 1);
        }
        jpeg_finish_decompress(&info);
        read = true;
    }
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    if (!read)
        image = DecodedJpeg();
    return read;
}

namespace
{
std::vector<uint8_t> EncodeSingleChannelPng(int width, int height, png_uint_32 format, const void* values)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, values, 0, nullptr))
        return {};
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, values, 0, nullptr))
        return {};
    bytes.resize(size);
    return bytes;
}
}

std::vector<uint8_t> EncodeGrey16Png(int width, int height, const std::vector<uint16_t>& values)
{
    return EncodeSingleChannelPng(width, height, PNG_FORMAT_LINEAR_Y, values.data());
}

std::vector<uint8_t> EncodeGreyPng(int width, int height, const std::vector<uint8_t>& values)
{
    return EncodeSingleChannelPng(width, height, PNG_FORMAT_GRAY, values.data());
}

bool WriteKitRecording(const std::string& folder, const std::vector<std::vector<uint8_t>>& nv21Frames, int width,
                       int height, double frameRate)
{
    ::mkdir(folder.c_str(), 0755);
    std::string meta = "<?xml version='1.0' encoding='UTF-8'?>\n<Sequence>\n  <Frameset>\n";
    for (size_t i = 0; i < nv21Frames.size(); ++i)
    {
        char name[48];
        std::snprintf(name, sizeof(name), "frame_%05zu.color.pgm", i);
        std::ofstream file(folder + "/" + name, std::ios::binary);
        const std::string bytes = PgmBytes(width, height, nv21Frames[i], "NV21");
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file)
            return false;
        meta += std::string("    <Frame filename='") + name + "' timestamp='" + std::to_string(1000 * i) + "'/>\n";
    }
    char info[256];
    std::snprintf(info, sizeof(info),
                  "  </Frameset>\n  <CaptureInfo frameRate = '%.2f' width = '%d' height = '%d' format = '268439817' "
                  "numberOfFrames = '%zu'/>\n</Sequence>\n",
                  frameRate, width, height, nv21Frames.size());
    meta += info;
    std::ofstream file(folder + "/MetaInfo.xml");
    file << meta;
    return static_cast<bool>(file);
}

bool ReadBmp(const std::string& path, BmpImage& image)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    image.dataOffset = u32(10);
    image.width = static_cast<int>(u32(18));
    const int32_t height = static_cast<int32_t>(u32(22));
    image.bitsPerPixel = bytes[28] | (bytes[29] << 8);
    if (image.width <= 0 || height == 0 || (image.bitsPerPixel != 16 && image.bitsPerPixel != 24))
        return false;
    image.height = height < 0 ? -height : height;
    const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.bitsPerPixel / 8);
    const size_t stride = (rowBytes + 3) & ~size_t{3};
    if (bytes.size() < image.dataOffset + stride * static_cast<size_t>(image.height))
        return false;
    image.pixels.resize(rowBytes * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
    {
        const int stored = height > 0 ? image.height - 1 - y : y;
        std::memcpy(image.pixels.data() + rowBytes * static_cast<size_t>(y),
                    bytes.data() + image.dataOffset + stride * static_cast<size_t>(stored), rowBytes);
    }
    return true;
}
}
