// The image codecs against the libraries called plainly, on the same bytes
// in the same run:
// - LoadImage of a 1024 x 1024 RGBA PNG into a texture that already has its
//   size (decode, the texture's upload to a null device) against libpng's
//   simplified read of the file into a buffer;
// - LoadImage of a 1024 x 1024 JPEG against a plain libjpeg-turbo scanline
//   loop from memory into a buffer;
// - EncodeImageToPNG of a 1024 x 1024 RGBA32 view against a direct libpng
//   write with the same settings (compression level 1, rows bottom up, an
//   appending write callback).
#include <benchmark/benchmark.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Image/ImageEncoder.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"
#include "tests/support/ImageFixtures.h"

namespace
{
// Shared by the generated pictures, the receiving buffers and the header that WriteDirect writes,
// so these sizes change together.
constexpr int kSide = 1024;

// A picture with smooth areas and detail, as photos have: neither a
// trivially compressible file nor noise.
std::vector<uint8_t> Picture(int channels)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * channels);
    uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            // Advances once per pixel whatever the channel count, so the three-channel and
            // four-channel pictures have the same colours.
            noise = noise * 1103515245u + 12345u;
            uint8_t* p = &pixels[(static_cast<size_t>(y) * kSide + x) * channels];
            // A ramp over the width with 0 to 7 of noise on top. At the right edge x / 4 reaches
            // 255 and the sum wraps on the cast: 255 + 7 is stored as 6. Green does the same down
            // the height, with other bits of the noise.
            p[0] = static_cast<uint8_t>(x / 4 + ((noise >> 16) & 7));
            p[1] = static_cast<uint8_t>(y / 4 + ((noise >> 20) & 7));
            // Masking the low four bits gives flat 16 x 16 tiles: x = 16, y = 0 gives 16, and x =
            // y = 16 gives 0.
            p[2] = static_cast<uint8_t>((x ^ y) & 0xF0);
            if (channels == 4)
                p[3] = static_cast<uint8_t>(255 - ((x + y) & 0x3F));
        }
    return pixels;
}

// Everything the benchmarks share: the started engine, the two encoded files, the RGBA view to
// encode and one texture per format. The constructor works in order: thread and allocators, then
// class registration, then the null device, and only then the textures, which are created by class
// ID.
struct CodecBench
{
    std::vector<uint8_t> png;
    std::vector<uint8_t> jpeg;
    PixelImage rgba;
    Texture2D* pngTexture;
    Texture2D* jpegTexture;

    CodecBench()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        RunInitCallbacks();
        RegisterTextureClasses();
        RegisterAllEngineClasses();
        InitializeAllClasses();
        SetGfxDevice(new GfxDeviceNull());
        const std::vector<uint8_t> rgbaPixels = Picture(4);
        png = orvex::test::EncodePng(kSide, kSide, rgbaPixels);
        jpeg = orvex::test::EncodeJpegRgb(kSide, kSide, Picture(3), 90);
        rgba = PixelImage(kSide, kSide, kTexFormatRGBA32);
        // Copies all rows in one go, which relies on the image keeping its 1024 rows of 4096 bytes
        // without padding.
        std::memcpy(rgba.GetImageData(), rgbaPixels.data(), rgbaPixels.size());
        pngTexture = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        jpegTexture = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        // Sized by a first load: the measured ones reuse the pixel block.
        LoadImage(*pngTexture, png.data(), png.size());
        LoadImage(*jpegTexture, jpeg.data(), jpeg.size());
    }
};

// The function-local static is built on the first call. Each benchmark calls this before its timed
// loop, so the engine's start and the first loads are not measured. Later calls return the same
// object, with textures already sized.
CodecBench& Bench()
{
    static CodecBench bench;
    return bench;
}

void BM_LoadImagePng(benchmark::State& state)
{
    CodecBench& bench = Bench();
    for (auto _ : state)
        if (!LoadImage(*bench.pngTexture, bench.png.data(), bench.png.size()))
            state.SkipWithError("the PNG did not load");
}
BENCHMARK(BM_LoadImagePng)->Apply(orvex::bench::Measure<1000, 3>);

void BM_PngSimplifiedRead(benchmark::State& state)
{
    CodecBench& bench = Bench();
    std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
    for (auto _ : state)
    {
        png_image image;
        // The simplified API wants a zeroed structure with the version filled in before the first
        // call.
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bench.png.data(), bench.png.size()))
            state.SkipWithError("libpng refused the file");
        // Reading the header sets format to the file's own; overwriting it before the finish call
        // asks for 8-bit RGBA, the layout that pixels is sized for.
        image.format = PNG_FORMAT_RGBA;
        // The zero stride means packed rows. This call also releases what the begin call
        // allocated, so there is no separate free.
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            state.SkipWithError("libpng refused the file");
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_PngSimplifiedRead)->Apply(orvex::bench::Measure<1000, 3>);

void BM_LoadImageJpeg(benchmark::State& state)
{
    CodecBench& bench = Bench();
    for (auto _ : state)
        if (!LoadImage(*bench.jpegTexture, bench.jpeg.data(), bench.jpeg.size()))
            state.SkipWithError("the JPEG did not load");
}
BENCHMARK(BM_LoadImageJpeg)->Apply(orvex::bench::Measure<1000, 3>);

void BM_JpegScanlineLoop(benchmark::State& state)
{
    CodecBench& bench = Bench();
    std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 3);
    for (auto _ : state)
    {
        jpeg_decompress_struct info;
        jpeg_error_mgr error;
        // The error manager has to be in place before jpeg_create_decompress, which may already
        // report through it.
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bench.jpeg.data(), static_cast<unsigned long>(bench.jpeg.size()));
        jpeg_read_header(&info, TRUE);
        // jpeg_read_header fills in defaults, so the colour space is set after it, and before
        // jpeg_start_decompress fixes the output layout. RGB gives the three bytes per pixel that
        // the buffer allows for.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height)
        {
            JSAMPROW row = pixels.data() + static_cast<size_t>(info.output_scanline) * kSide * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_JpegScanlineLoop)->Apply(orvex::bench::Measure<1000, 3>);

void BM_EncodeImageToPNG(benchmark::State& state)
{
    CodecBench& bench = Bench();
    for (auto _ : state)
    {
        // Built inside the loop, so each pass pays for growing the output from empty.
        // BM_DirectPngWrite does the same with its vector.
        dynamic_array<uint8_t> out(kMemTempAlloc);
        if (!EncodeImageToPNG(bench.rgba, out))
            state.SkipWithError("the encode failed");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EncodeImageToPNG)->Apply(orvex::bench::Measure<1000, 3>);

void AppendPngBytes(png_structp png, png_bytep data, size_t length)
{
    // The pointer is the vector that WriteDirect gave to png_set_write_fn. libpng delivers the
    // file in pieces, so each one is added at the end.
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// An empty function rather than null: given null, libpng falls back to its default flush, which
// treats the I/O pointer as a FILE.
void NoPngFlush(png_structp) {}

// Only plain values in the frame libpng may jump back into.
bool WriteDirect(png_structp png, png_infop info, const ImageRef* image, std::vector<uint8_t>* out)
{
    // setjmp returns 0 when called directly. A libpng error in any later call jumps back here with
    // a non-zero value, and the function returns false. The caller owns png, info and out, so
    // nothing is released here.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, &AppendPngBytes, &NoPngFlush);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG stores the top row first, so row 1023 of the view becomes the top of the picture. y is
    // signed so that the loop can end below zero.
    for (int y = kSide - 1; y >= 0; --y)
        png_write_row(png, image->GetRowPtr(y));
    png_write_end(png, info);
    return true;
}

void BM_DirectPngWrite(benchmark::State& state)
{
    CodecBench& bench = Bench();
    for (auto _ : state)
    {
        std::vector<uint8_t> out;
        out.reserve(4096);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Passing &bench.rgba works because PixelImage converts to ImageRef. The write structures
        // are destroyed afterwards whether or not the write succeeded.
        if (!WriteDirect(png, info, &bench.rgba, &out))
            state.SkipWithError("libpng failed");
        png_destroy_write_struct(&png, &info);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DirectPngWrite)->Apply(orvex::bench::Measure<1000, 3>);
}

// The strings must follow any renaming of the benchmarks. The engine's side of both load pairs
// includes the texture upload as well as the decode.
ORVEX_BENCH_TARGET_WITHIN("BM_LoadImagePng", "BM_PngSimplifiedRead", 1.15);
ORVEX_BENCH_TARGET_WITHIN("BM_LoadImageJpeg", "BM_JpegScanlineLoop", 1.1);
ORVEX_BENCH_TARGET_WITHIN("BM_EncodeImageToPNG", "BM_DirectPngWrite", 1.1);
