/*
 * Turns PNG and JPEG bytes into rows of 8-bit pixels, with libpng and libjpeg doing the parsing.
 * Setting a source reads the header straight away and yields the size; Decode then fills the
 * caller's rows and tears the library state down. The libraries pull their input through
 * ImageDecoder::Read, which forwards to the stored read function. An error raised inside a guarded
 * library call jumps back to the helper that made it, which returns false, and the calling method
 * then frees the state and marks the decoder failed.
 */
#include "Runtime/Image/ImageDecoder.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "Platform/PngReadLimits.h"
#include "Runtime/Image/TextureFormat.h"

// libpng and libjpeg report errors by a long jump back to the setjmp of the
// call that started them. A long jump runs no destructors, so every setjmp
// below sits in a function of its own whose frame, like the library frames
// and callbacks between it and the jump, holds only plain values; whatever
// owns memory lives in the decoder's state and is freed by Destroy.

void ImageDecoder::SetReader(ReadFunction read, void* userData)
{
    m_Read = read;
    m_ReadUserData = userData;
    // Comes last because the header is pulled through Read, which needs both fields set.
    ReadHeader();
}

void ImageDecoder::SetSource(const void* bytes, size_t size)
{
    if (bytes == nullptr)
    {
        Fail();
        return;
    }
    // The bytes are not copied, so they must stay valid until Decode has returned.
    m_Source = static_cast<const uint8_t*>(bytes);
    m_SourceRemaining = size;
    SetReader(&ImageDecoder::ReadMemory, this);
}

size_t ImageDecoder::ReadMemory(void* userData, void* destination, size_t count)
{
    ImageDecoder* self = static_cast<ImageDecoder*>(userData);
    // Hands out what is left when more is asked for: with 10 bytes remaining, a request for 64
    // returns 10 and the next one returns 0.
    const size_t n = count < self->m_SourceRemaining ? count : self->m_SourceRemaining;
    if (n != 0)
        std::memcpy(destination, self->m_Source, n);
    self->m_Source += n;
    self->m_SourceRemaining -= n;
    return n;
}

size_t ImageDecoder::GetKnownBytesLeft() const
{
    // The reader's address tells the two kinds of source apart; m_SourceRemaining means nothing
    // behind a foreign read function.
    return m_Read == &ImageDecoder::ReadMemory ? m_SourceRemaining : SIZE_MAX;
}

size_t ImageDecoder::Read(void* destination, size_t count)
{
    return m_Read != nullptr ? m_Read(m_ReadUserData, destination, count) : 0;
}

void ImageDecoder::Fail()
{
    // Nothing clears this flag again, so later ReadHeader and Decode calls on the decoder return
    // at once.
    m_Failed = true;
    m_Width = 0;
    m_Height = 0;
}

void ImageDecoder::SetSize(uint64_t width, uint64_t height)
{
    // Compared in 64 bits before narrowing: a header width of 4294967295 would turn into -1 as
    // int32_t. A side of 16384 passes and 16385 fails, so four bytes a pixel come to at most 2^30
    // bytes.
    if (width < 1 || height < 1 || width > static_cast<uint64_t>(kMaxDecodedSide) ||
        height > static_cast<uint64_t>(kMaxDecodedSide))
    {
        Fail();
        return;
    }
    m_Width = static_cast<int32_t>(width);
    m_Height = static_cast<int32_t>(height);
}

// ---- PNG

struct PngDecoderState
{
    // Both structures are made by ReadHeader and kept for Decode, which goes on reading where the
    // header stopped. Null means there is nothing to destroy.
    png_structp png = nullptr;
    png_infop info = nullptr;
    // One pointer per image row into the caller's destination. The array comes from malloc and is
    // released by Destroy, since a jump out of libpng would skip a destructor.
    png_bytep* rows = nullptr;
};

namespace
{
// Errors end the decode without a word (the caller falls back); warnings
// are ignored.
void PngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, size_t length)
{
    ImageDecoder* decoder = static_cast<ImageDecoder*>(png_get_io_ptr(png));
    // libpng expects exactly the length it asked for, so a short read is an error; png_error does
    // not return here.
    if (decoder->Read(data, length) != length)
        png_error(png, "Read Error");
    // Runs after the read, so data already holds the bytes and the count passed excludes them.
    orvex::platform::CheckPngChunkFits(png, data, length, decoder->GetKnownBytesLeft());
}

bool PngReadInfoGuarded(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Stops in front of the image data, by which time the size, tRNS and gAMA chunks that the
    // decode asks about have been read.
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return true;
}

uint32_t AlphaToFront(uint32_t rgba)
{
    // Example on a little-endian machine: bytes 11 22 33 44 (R G B A) load as 0x44332211, rotate
    // left to 0x33221144 and store as 44 11 22 33. Big-endian loads 0x11223344 and needs the
    // opposite rotation for the same bytes.
    return std::endian::native == std::endian::little ? std::rotl(rgba, 8) : std::rotr(rgba, 8);
}

// RGBA pixels to ARGB in place, each pixel's four bytes rotated by one:
// four pixels at a time, which the compiler turns into vector operations,
// where libpng's swap goes byte by byte.
void MoveAlphaToFront(png_bytep row, size_t pixels)
{
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4)
    {
        uint32_t block[4];
        // Copied through a local block because a row in the caller's buffer need not be aligned
        // for uint32_t.
        std::memcpy(block, row + i * 4, sizeof(block));
        for (uint32_t& pixel : block)
            pixel = AlphaToFront(pixel);
        std::memcpy(row + i * 4, block, sizeof(block));
    }
    // The up to three pixels left over: a row of 10 takes two blocks of four, then two single
    // pixels.
    for (; i < pixels; ++i)
    {
        uint32_t pixel;
        std::memcpy(&pixel, row + i * 4, 4);
        pixel = AlphaToFront(pixel);
        std::memcpy(row + i * 4, &pixel, 4);
    }
}

bool PngDecodeGuarded(png_structp png, png_infop info, int format, png_bytep* rows, png_uint_32 height,
                      size_t rowBytes)
{
    // The jump target has to be set anew, as the one from PngReadInfoGuarded belongs to a frame
    // that has already returned.
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Depth and colour type are those of the file; they are read before png_read_update_info,
    // which rewrites info to describe the converted rows.
    const int bitDepth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);
    // Transparency from tRNS becomes an alpha channel by the expansion, so
    // it is alpha when choosing between a swap and a filler.
    const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparency;
    switch (format)
    {
        case kTexFormatBGRA32:
            png_set_bgr(png);
            if (!hasAlpha)
                png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
            break;
        case kTexFormatARGB32:
            // With alpha the RGBA rows move their alpha to the front below.
            if (!hasAlpha)
                png_set_add_alpha(png, 0xFF, PNG_FILLER_BEFORE);
            break;
        case kTexFormatRGBA32:
            if (!hasAlpha)
                png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
            break;
        default:
            return false;
    }
    png_set_strip_16(png);
    png_set_packing(png);
    // Expansion turns palette entries into RGB, low-depth grey into 8 bits and tRNS into a full
    // alpha channel, so the rows reach whole bytes per channel.
    if (colorType == PNG_COLOR_TYPE_PALETTE || (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) ||
        hasTransparency)
        png_set_expand(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    double fileGamma = 0.0;
    if (png_get_gAMA(png, info, &fileGamma) != 0)
        png_set_gamma(png, 2.0, fileGamma);
    // Gives 7 passes for an interlaced file and 1 otherwise. It must be requested before
    // png_read_update_info, which fixes the set of transformations.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Four bytes a pixel, whatever the file held: never wider than a row.
    const size_t decodedRow = png_get_rowbytes(png, info);
    // Guards the writes below: at width 100 the converted row must be exactly 400 bytes, and a
    // rowBytes of 399 is refused while 400 or more is accepted.
    if (decodedRow != static_cast<size_t>(png_get_image_width(png, info)) * 4 || decodedRow > rowBytes)
        return false;
    const bool alphaToFront = format == kTexFormatARGB32 && hasAlpha;
    const size_t width = png_get_image_width(png, info);
    if (passes == 1)
    {
        // Each row moved while it is still in the cache.
        for (png_uint_32 y = 0; y < height; ++y)
        {
            png_read_row(png, rows[y], nullptr);
            if (alphaToFront)
                MoveAlphaToFront(rows[y], width);
        }
    }
    else
    {
        // Later passes fill in rows of earlier ones: moved once all are in.
        for (int pass = 0; pass < passes; ++pass)
            png_read_rows(png, rows, nullptr, height);
        // Each pass writes just its own pixels in RGBA order into the rows. Rotating between
        // passes would mix the two orders in one row and rotate the earlier pixels again.
        if (alphaToFront)
            for (png_uint_32 y = 0; y < height; ++y)
                MoveAlphaToFront(rows[y], width);
    }
    // Reads the chunks after the image data. An error there still fails the decode, although the
    // destination rows have been written by then.
    png_read_end(png, nullptr);
    return true;
}
}

PngDecoder::PngDecoder() : m_State(new PngDecoderState()) {}

PngDecoder::~PngDecoder()
{
    Destroy();
    delete m_State;
}

void PngDecoder::Destroy()
{
    // Safe to repeat: the pointers are nulled below, so the destructor can call this after
    // ReadHeader or Decode already did.
    if (m_State->png != nullptr)
        png_destroy_read_struct(&m_State->png, m_State->info != nullptr ? &m_State->info : nullptr, nullptr);
    m_State->png = nullptr;
    m_State->info = nullptr;
    std::free(m_State->rows);
    m_State->rows = nullptr;
}

void PngDecoder::ReadHeader()
{
    if (HasFailed())
        return;
    m_State->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngError, &PngWarning);
    if (m_State->png != nullptr)
        m_State->info = png_create_info_struct(m_State->png);
    if (m_State->png == nullptr || m_State->info == nullptr)
    {
        Destroy();
        Fail();
        return;
    }
    // Set before the first read, since png_read_info is the call that meets the file's sizes.
    orvex::platform::SetPngReadLimits(m_State->png);
    // The cast to the base matters: PngRead turns the void pointer back into an ImageDecoder, so
    // that exact type must go in.
    png_set_read_fn(m_State->png, static_cast<ImageDecoder*>(this), &PngRead);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!PngReadInfoGuarded(m_State->png, m_State->info, &width, &height))
    {
        Destroy();
        Fail();
        return;
    }
    SetSize(width, height);
    if (HasFailed())
        Destroy();
}

void PngDecoder::Decode(uint8_t* destination, int rowBytes, bool flipVertically, int format)
{
    if (HasFailed())
        return;
    const int height = GetHeight();
    // From here on each way out runs Destroy, so one header serves one Decode call.
    if (destination == nullptr || rowBytes <= 0)
    {
        Destroy();
        Fail();
        return;
    }
    m_State->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * static_cast<size_t>(height)));
    if (m_State->rows == nullptr)
    {
        Destroy();
        Fail();
        return;
    }
    for (int i = 0; i < height; ++i)
    {
        // For a height of 3 with the flip, file rows 0, 1, 2 go to destination rows 2, 1, 0.
        const int target = flipVertically ? height - 1 - i : i;
        // Widened before multiplying: 262144 bytes a row times row 16383 does not fit in an int.
        m_State->rows[i] = destination + static_cast<ptrdiff_t>(rowBytes) * target;
    }
    const bool decoded = PngDecodeGuarded(m_State->png, m_State->info, format, m_State->rows,
                                          static_cast<png_uint_32>(height), static_cast<size_t>(rowBytes));
    Destroy();
    if (!decoded)
        Fail();
}

// ---- JPEG

namespace
{
// The source reads in blocks of this size; two spare bytes take the
// end-of-image marker supplied after a short read.
constexpr size_t kJpegSourceBlock = 65536;
}

struct JpegErrorManager
{
    // Must stay the first member: libjpeg holds a pointer to pub, and JpegErrorExit casts it back
    // to the whole struct to reach jump.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct JpegSource
{
    // First member for the same reason; the source callbacks cast info->src back to JpegSource.
    jpeg_source_mgr pub;
    ImageDecoder* decoder;
    JOCTET* buffer;
};

struct JpegDecoderState
{
    jpeg_decompress_struct info;
    JpegErrorManager error;
    JpegSource source;
    jpeg_progress_mgr progress;
    // Tells Destroy whether info has been handed to libjpeg and needs destroying.
    bool created;
};

namespace
{
void JpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

// Decoder failures are silent: the caller falls back.
void JpegOutputMessage(j_common_ptr) {}

void JpegInitSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr info)
{
    JpegSource* source = reinterpret_cast<JpegSource*>(info->src);
    size_t n = source->decoder->Read(source->buffer, kJpegSourceBlock);
    // A short read ends the data: an end-of-image marker lets a truncated
    // file decode as far as it goes.
    if (n < kJpegSourceBlock)
    {
        // With 100 bytes left, the marker goes to positions 100 and 101 and n becomes 102. At the
        // end of the data n is 0 and the block consists of the marker alone. A full block gets no
        // marker.
        source->buffer[n] = 0xFF;
        source->buffer[n + 1] = JPEG_EOI;
        n += 2;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = n;
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    JpegSource* source = reinterpret_cast<JpegSource*>(info->src);
    size_t remaining = static_cast<size_t>(count);
    // Every refill brings at least two bytes, so this ends.
    while (remaining > source->pub.bytes_in_buffer)
    {
        // Example: skipping 70000 with 1000 buffered leaves 69000, a full refill of 65536 leaves
        // 3464, and after one more full refill the pointer moves on by 3464.
        remaining -= source->pub.bytes_in_buffer;
        JpegFillInput(info);
    }
    source->pub.next_input_byte += remaining;
    source->pub.bytes_in_buffer -= remaining;
}

void JpegTermSource(j_decompress_ptr) {}

void JpegProgress(j_common_ptr info)
{
    // libjpeg calls this during its passes over the data; scan 1001 ends the decode through the
    // same jump as any other error.
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > JpegDecoder::kMaxScans)
        info->err->error_exit(info);
}

bool JpegReadHeaderGuarded(JpegDecoderState* state)
{
    if (setjmp(state->error.jump))
        return false;
    // Set before the create call so that Destroy also runs when that call itself jumps out.
    state->created = true;
    jpeg_create_decompress(&state->info);
    // Taken from the permanent pool, so jpeg_destroy_decompress frees it and no separate release
    // is needed.
    state->source.buffer = static_cast<JOCTET*>(state->info.mem->alloc_small(
        reinterpret_cast<j_common_ptr>(&state->info), JPOOL_PERMANENT, kJpegSourceBlock + 2));
    state->source.pub.init_source = &JpegInitSource;
    state->source.pub.fill_input_buffer = &JpegFillInput;
    state->source.pub.skip_input_data = &JpegSkipInput;
    state->source.pub.resync_to_restart = &jpeg_resync_to_restart;
    state->source.pub.term_source = &JpegTermSource;
    state->source.pub.bytes_in_buffer = 0;
    state->source.pub.next_input_byte = nullptr;
    // Source and progress monitor are attached after jpeg_create_decompress because that call
    // clears info, apart from the error manager and client data.
    state->info.src = &state->source.pub;
    state->progress.progress_monitor = &JpegProgress;
    state->info.progress = &state->progress;
    return jpeg_read_header(&state->info, TRUE) == JPEG_HEADER_OK;
}

bool JpegDecodeGuarded(JpegDecoderState* state, J_COLOR_SPACE space, uint8_t* destination, size_t rowBytes,
                       bool flip, JDIMENSION width, JDIMENSION height)
{
    if (setjmp(state->error.jump))
        return false;
    // Belongs between header and start: jpeg_read_header fills in a default colour space, and
    // jpeg_start_decompress builds the conversion from whatever is set here.
    state->info.out_color_space = space;
    jpeg_start_decompress(&state->info);
    // Checked before the first row is written: the output must match the size announced by the
    // header, and RGBA at width 100 needs 400 bytes of rowBytes.
    if (state->info.output_width != width || state->info.output_height != height ||
        static_cast<size_t>(state->info.output_width) * static_cast<size_t>(state->info.output_components) > rowBytes)
        return false;
    while (state->info.output_scanline < height)
    {
        const JDIMENSION line = state->info.output_scanline;
        JSAMPROW row = destination + rowBytes * (flip ? height - 1 - line : line);
        if (jpeg_read_scanlines(&state->info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&state->info);
    return true;
}
}

JpegDecoder::JpegDecoder() : m_State(new JpegDecoderState())
{
    std::memset(m_State, 0, sizeof(*m_State));
}

JpegDecoder::~JpegDecoder()
{
    Destroy();
    delete m_State;
}

void JpegDecoder::Destroy()
{
    if (m_State->created)
        jpeg_destroy_decompress(&m_State->info);
    m_State->created = false;
}

void JpegDecoder::ReadHeader()
{
    if (HasFailed())
        return;
    // The error manager goes in before the guarded call, since jpeg_create_decompress can already
    // report an error through it.
    m_State->info.err = jpeg_std_error(&m_State->error.pub);
    m_State->error.pub.error_exit = &JpegErrorExit;
    m_State->error.pub.output_message = &JpegOutputMessage;
    m_State->source.decoder = this;
    if (!JpegReadHeaderGuarded(m_State) || m_State->info.image_height == 0)
    {
        Destroy();
        Fail();
        return;
    }
    SetSize(m_State->info.image_width, m_State->info.image_height);
    if (HasFailed())
        Destroy();
}

void JpegDecoder::Decode(uint8_t* destination, int rowBytes, bool flipVertically, int format)
{
    if (HasFailed())
        return;
    J_COLOR_SPACE space;
    switch (format)
    {
        case kTexFormatRGB24: space = JCS_RGB; break;
        case kTexFormatRGBA32: space = JCS_EXT_RGBA; break;
        case kTexFormatARGB32: space = JCS_EXT_ARGB; break;
        case kTexFormatBGR24: space = JCS_EXT_BGR; break;
        case kTexFormatBGRA32: space = JCS_EXT_BGRA; break;
        default: space = JCS_UNKNOWN; break;
    }
    // The conditions short-circuit, so a refused format or destination never reaches libjpeg, yet
    // the state is destroyed below all the same.
    const bool decoded = space != JCS_UNKNOWN && destination != nullptr && rowBytes > 0 &&
                         JpegDecodeGuarded(m_State, space, destination, static_cast<size_t>(rowBytes),
                                           flipVertically, static_cast<JDIMENSION>(GetWidth()),
                                           static_cast<JDIMENSION>(GetHeight()));
    Destroy();
    if (!decoded)
        Fail();
}
