#pragma once
// The limits every PNG reader of the tree sets (the engine's decoder, the
// system image decoder's stand-in and the bundle's launch images), in one
// place so that a mend reaches all of them. Header only: each reader links
// libpng itself.
#include <png.h>

#include <cstddef>
#include <cstdint>

namespace orvex::platform
{
constexpr png_uint_32 kPngMaxSide = 16384;
// libpng allocates an ancillary chunk (text, profile, unknown) at its declared
// length before it reads a byte of it: no chunk may ask for more than this.
constexpr png_alloc_size_t kPngChunkAllocationLimit = 8u << 20;
constexpr png_uint_32 kPngChunkCacheLimit = 1000;

// Before the header is read. A chunk over the allocation limit is one of
// libpng's benign errors, which reading turns into warnings by default (and
// then allocates the chunk anyway): they are errors here, ending the read.
inline void SetPngReadLimits(png_structp png)
{
    png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
    png_set_chunk_malloc_max(png, kPngChunkAllocationLimit);
    png_set_chunk_cache_max(png, kPngChunkCacheLimit);
    png_set_benign_errors(png, 0);
}

// From a reader's read function, after it gave libpng the bytes it asked for,
// with the number of input bytes left after them (SIZE_MAX when the source
// does not know): a chunk whose declared data and CRC are longer than what
// is left is an error before libpng allocates for it.
inline void CheckPngChunkFits(png_structp png, const png_byte* bytes, size_t length, size_t left)
{
    if (length != 8 || (png_get_io_state(png) & PNG_IO_MASK_LOC) != PNG_IO_CHUNK_HDR)
        return;
    const uint64_t declared = png_get_uint_32(bytes);
    if (left != SIZE_MAX && declared + 4 > left)
        png_error(png, "chunk longer than the input");
}
}
