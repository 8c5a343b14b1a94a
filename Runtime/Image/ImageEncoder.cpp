/*
 * Compresses an image view to PNG or JPEG and appends the file's bytes to a growing array. Each
 * encoder first brings the view into a layout the library takes, borrowing it when it already fits
 * and converting a copy otherwise. A guarded helper then runs the library, whose write callbacks
 * feed AppendBytes. If the library reports an error, control jumps back to the helper and the
 * caller cuts the array to its former length, so earlier content survives and partial output does
 * not.
 */
#include "Runtime/Image/ImageEncoder.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Image/PixelImage.h"

// As in the decoders, each setjmp sits in a function whose frame holds only
// plain values: the converted copy and the output array live in the caller.

namespace
{
// Grows the array to the larger of the need and half again its capacity, so
// that many small writes stay linear.
void AppendBytes(dynamic_array<uint8_t>& out, const void* data, size_t count)
{
    if (count == 0)
        return;
    const size_t needed = out.size() + count;
    // Example: at a capacity of 4096, a need of 5000 reserves 6144, while a need of 9000 reserves
    // 9000.
    if (needed > out.capacity())
        out.reserve(std::max(needed, out.capacity() + out.capacity() / 2));
    const size_t at = out.size();
    out.resize_uninitialized(needed);
    std::memcpy(out.data() + at, data, count);
}

bool HasImage(const ImageRef& image)
{
    return image.GetImageData() != nullptr && image.GetWidth() > 0 && image.GetHeight() > 0;
}

// The view itself when it is in the format, else a converted copy in holder.
const ImageRef& InFormat(const ImageRef& image, int format, PixelImage& holder)
{
    // The result may refer to either argument, so the holder has to outlive every use of it.
    if (image.GetFormat() == format)
        return image;
    holder.SetImage(image.GetWidth(), image.GetHeight(), format, true);
    holder.BlitImage(image, ImageBlitMode::Copy);
    return holder;
}

// ---- PNG

void PngEncodeError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void PngEncodeWarning(png_structp, png_const_charp) {}

void PngWriteBytes(png_structp png, png_bytep data, size_t length)
{
    AppendBytes(*static_cast<dynamic_array<uint8_t>*>(png_get_io_ptr(png)), data, length);
}

// Nothing to do, as PngWriteBytes hands each piece to the array at once. It is still passed so
// that libpng does not fall back on its own flush, which expects a FILE.
void PngFlush(png_structp) {}

bool PngWriteGuarded(png_structp png, png_infop info, const ImageRef* image, bool rgba, dynamic_array<uint8_t>* out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // The array travels as libpng's I/O pointer and comes back in PngWriteBytes through
    // png_get_io_ptr.
    png_set_write_fn(png, out, &PngWriteBytes, &PngFlush);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->GetWidth()), static_cast<png_uint_32>(image->GetHeight()),
                 8, rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = image->GetHeight() - 1; y >= 0; --y)
        png_write_row(png, image->GetRowPtr(y));
    png_write_end(png, info);
    return true;
}

// ---- JPEG

constexpr size_t kJpegOutputBlock = 65535;

struct JpegEncodeError
{
    // Has to stay first, because the error callback casts libjpeg's pointer to pub back to this
    // struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct JpegDestination
{
    // Also first, for the casts from info->dest in the three destination callbacks.
    jpeg_destination_mgr pub;
    JOCTET* buffer;
    dynamic_array<uint8_t>* out;
};

void JpegEncodeErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegEncodeError*>(info->err)->jump, 1);
}

void JpegEncodeMessage(j_common_ptr) {}

void JpegInitDestination(j_compress_ptr info)
{
    JpegDestination* destination = reinterpret_cast<JpegDestination*>(info->dest);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = kJpegOutputBlock;
}

boolean JpegEmptyBuffer(j_compress_ptr info)
{
    JpegDestination* destination = reinterpret_cast<JpegDestination*>(info->dest);
    // The whole block is written without looking at free_in_buffer: libjpeg calls this when the
    // buffer is full and does not keep that field current for the call.
    AppendBytes(*destination->out, destination->buffer, kJpegOutputBlock);
    destination->pub.next_output_byte = destination->buffer;
    destination->pub.free_in_buffer = kJpegOutputBlock;
    return TRUE;
}

void JpegTermDestination(j_compress_ptr info)
{
    JpegDestination* destination = reinterpret_cast<JpegDestination*>(info->dest);
    // Appends the filled part alone: with 65000 bytes still free, 535 are written.
    AppendBytes(*destination->out, destination->buffer, kJpegOutputBlock - destination->pub.free_in_buffer);
    destination->pub.free_in_buffer = kJpegOutputBlock;
}

struct JpegEncodeState
{
    jpeg_compress_struct info;
    JpegEncodeError error;
    JpegDestination destination;
    bool created;
};

bool JpegWriteGuarded(JpegEncodeState* state, const ImageRef* image, int quality)
{
    if (setjmp(state->error.jump))
        return false;
    // Raised ahead of the create call, so the caller destroys info even when creation ends in a
    // jump.
    state->created = true;
    jpeg_create_compress(&state->info);
    state->destination.pub.init_destination = &JpegInitDestination;
    state->destination.pub.empty_output_buffer = &JpegEmptyBuffer;
    state->destination.pub.term_destination = &JpegTermDestination;
    // Attached after jpeg_create_compress, which clears info except for the error manager and
    // client data.
    state->info.dest = &state->destination.pub;
    state->info.image_width = static_cast<JDIMENSION>(image->GetWidth());
    state->info.image_height = static_cast<JDIMENSION>(image->GetHeight());
    state->info.input_components = 3;
    state->info.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and precedes jpeg_set_quality because it installs
    // tables of its own default quality.
    jpeg_set_defaults(&state->info);
    // FALSE lets quantization values exceed 255 at low qualities instead of clamping them to the
    // baseline range.
    jpeg_set_quality(&state->info, quality, FALSE);
    jpeg_start_compress(&state->info, TRUE);
    for (int y = image->GetHeight() - 1; y >= 0; --y)
    {
        JSAMPROW row = image->GetRowPtr(y);
        jpeg_write_scanlines(&state->info, &row, 1);
    }
    // Flushes the last partial block through JpegTermDestination; until then the array lacks the
    // end of the file.
    jpeg_finish_compress(&state->info);
    return true;
}
}

bool EncodeImageToPNG(const ImageRef& image, dynamic_array<uint8_t>& out)
{
    if (!HasImage(image))
        return false;
    const bool rgba = HasAlphaTextureFormat(image.GetFormat());
    PixelImage converted;
    const ImageRef& source = InFormat(image, rgba ? kTexFormatRGBA32 : kTexFormatRGB24, converted);
    // Asked again because the source may now be the converted copy, which can lack pixels even
    // though the view had them.
    if (!HasImage(source))
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngEncodeError, &PngEncodeWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const size_t before = out.size();
    bool written = false;
    if (info != nullptr)
    {
        out.reserve(before + 4096);
        written = PngWriteGuarded(png, info, &source, rgba, &out);
    }
    // Handles all three outcomes of the creation above; a structure that was never made is passed
    // as a null pointer.
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    if (!written)
    {
        // Drops whatever was appended before the error and keeps the bytes the caller already had.
        out.resize_uninitialized(before);
        return false;
    }
    return !out.empty();
}

bool EncodeImageToJPG(const ImageRef& image, dynamic_array<uint8_t>& out, int quality)
{
    if (!HasImage(image))
        return false;
    PixelImage converted;
    const ImageRef& source = InFormat(image, kTexFormatRGB24, converted);
    if (!HasImage(source))
        return false;
    // Kept on the heap rather than in a frame, so that created and info still hold their latest
    // values after a long jump.
    JpegEncodeState* state = static_cast<JpegEncodeState*>(
        AllocateWithLabel(sizeof(JpegEncodeState), 16, kMemTexture, kAllocateOptionNone, __FILE__, __LINE__));
    JOCTET* buffer = static_cast<JOCTET*>(
        AllocateWithLabel(kJpegOutputBlock, 16, kMemTexture, kAllocateOptionNone, __FILE__, __LINE__));
    bool written = false;
    const size_t before = out.size();
    if (state != nullptr && buffer != nullptr)
    {
        // Clears created, so the check after the write can trust it.
        std::memset(state, 0, sizeof(*state));
        state->info.err = jpeg_std_error(&state->error.pub);
        state->error.pub.error_exit = &JpegEncodeErrorExit;
        state->error.pub.output_message = &JpegEncodeMessage;
        state->destination.buffer = buffer;
        state->destination.out = &out;
        written = JpegWriteGuarded(state, &source, quality);
        if (state->created)
            jpeg_destroy_compress(&state->info);
    }
    FreeWithLabel(buffer, kMemTexture);
    FreeWithLabel(state, kMemTexture);
    if (!written)
    {
        out.resize_uninitialized(before);
        return false;
    }
    return !out.empty();
}

bool EncodeImageToPNGFile(const ImageRef& image, const std::string& path)
{
    dynamic_array<uint8_t> png(kMemTempAlloc);
    // When the encoding fails, the second operand is not evaluated and the file at path is not
    // touched.
    return EncodeImageToPNG(image, png) && WriteBytesToFile(png.data(), png.size(), path);
}
