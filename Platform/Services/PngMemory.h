#pragma once
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform/PngReadLimits.h"

// What the PNG readers of Platform/Services share: bytes read from memory
// (running out is libpng's error), and errors and warnings that answer "no
// image" instead of printing.
namespace orvex::ui::png_memory
{
struct Source
{
    const uint8_t* data;
    size_t size;
    size_t offset;
};

inline void ReadBytes(png_structp png, png_bytep out, png_size_t length)
{
    Source* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->size - source->offset)
        png_error(png, "truncated");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
    orvex::platform::CheckPngChunkFits(png, out, length, source->size - source->offset);
}

// A read set up with the limits every PNG reader of the tree shares.
inline void StartRead(png_structp png, Source& source)
{
    orvex::platform::SetPngReadLimits(png);
    png_set_read_fn(png, &source, &ReadBytes);
}

inline void QuietError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

inline void QuietWarning(png_structp, png_const_charp) {}
}
