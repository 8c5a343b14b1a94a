/*
 * Manages typed pixel blocks, owned or borrowed, and one-bit-per-pixel masks, and scales images
 * down or resamples them. An image has a visible size and a possibly larger buffer size; resize()
 * keeps or reshapes a block that is big enough, and the copying methods shown here go through it.
 * Code that changes the size or pointer calls refreshView() afterwards, so that m_View describes
 * the same memory. The 8-bit images have box-filter reductions with a library path and a portable
 * one, and the 24-bit ones a bilinear resampler. BitMask packs its pixels from the high bit down
 * and pads each row to a whole byte.
 */
#include "Tracking/Image/Core/ImageBuffer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Tracking/Base/KitMemory.h"

namespace VRIX
{
// Takes the pixels as tightly packed, so buffer size and visible size agree. With owns set, the
// block is later handed to CountedAlignedFree(), so it must come from the matching allocator.
template<class Element>
ImageBufferOf<Element>::ImageBufferOf(Element* pixels, KitSize size, bool owns)
{
    m_Pixels = pixels;
    m_Width = m_BufferWidth = size.width;
    m_Height = m_BufferHeight = size.height;
    m_Stride = static_cast<int32_t>(size.width * static_cast<int32_t>(kElementSize));
    m_OwnsPixels = owns;
    m_Alignment = AlignmentOf(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels)));
    refreshView();
}

template<class Element>
ImageBufferOf<Element>::ImageBufferOf(Element* pixels, KitSize size, int32_t stride)
{
    wrap(pixels, size, stride);
}

// Borrows the caller's pixels: release() has cleared m_OwnsPixels, so this image does not free
// them, and they must outlive its use. stride is in bytes; one shorter than a row, 0 included,
// falls back to the width. For 16-bit pixels, width 300 and stride 640 give a buffer width of 320.
template<class Element>
void ImageBufferOf<Element>::wrap(Element* pixels, KitSize size, int32_t stride)
{
    release();
    const int32_t rowElements = stride / static_cast<int32_t>(kElementSize);
    m_Pixels = pixels;
    m_Width = size.width;
    m_Height = m_BufferHeight = size.height;
    m_BufferWidth = rowElements > size.width ? rowElements : size.width;
    m_Stride = m_BufferWidth * static_cast<int32_t>(kElementSize);
    m_Alignment = AlignmentOf(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels)));
    refreshView();
}

template<class Element>
ImageBufferOf<Element>::ImageBufferOf(const ImageBufferOf& other)
{
    assign(other, 16);
}

template<class Element>
ImageBufferOf<Element>& ImageBufferOf<Element>::operator=(const ImageBufferOf& other)
{
    // Without this test, self-assignment would release the pixels it is about to copy.
    if (this != &other)
    {
        const uint32_t alignment = m_Alignment;
        release();
        assign(other, alignment);
    }
    return *this;
}

// Rebuilds m_View from the members. It has to run after each change to the size, buffer or
// pointer, or the view keeps describing the old block. bufferSize covers the padding too, and a
// negative side counts as 0.
template<class Element>
void ImageBufferOf<Element>::refreshView()
{
    m_View.width = m_Width;
    m_View.height = m_Height;
    m_View.pixels = m_Pixels;
    m_View.stride = static_cast<uint32_t>(m_BufferWidth * static_cast<int32_t>(kElementSize));
    m_View.bufferSize = static_cast<uint64_t>(m_BufferWidth > 0 ? m_BufferWidth : 0) *
                        static_cast<uint64_t>(m_BufferHeight > 0 ? m_BufferHeight : 0) * kElementSize;
    // A format requested explicitly wins over the default of the element type.
    m_View.format = m_RequestedFormat != kPixelFormatNone ? m_RequestedFormat : kDefaultFormat;
    m_View.view = kARImageViewLeft;
}

// Does nothing for a borrowed block, whose pointer and sizes stay as they are; resize() then
// overwrites the pointer.
template<class Element>
void ImageBufferOf<Element>::dropBlock()
{
    if (m_OwnsPixels)
        forgetPixels();
}

// Gives up the pixels, owned or borrowed, but leaves m_Owner alone, unlike release(). With the
// buffer size at 0, the next resize() to a non-empty size has to allocate.
template<class Element>
void ImageBufferOf<Element>::forgetPixels()
{
    if (m_OwnsPixels)
        CountedAlignedFree(m_Pixels);
    m_Pixels = nullptr;
    m_OwnsPixels = false;
    m_Width = m_Height = m_BufferWidth = m_BufferHeight = m_Stride = 0;
    refreshView();
}

// Copies a source into the top left of an image of targetSize; pixels beyond the source are not
// written. sourceStride is in bytes, and 0 means tightly packed rows. An empty source is accepted
// and still sets the size. The source must not lie in this image's own block, which may be freed
// before the copy starts.
template<class Element>
bool ImageBufferOf<Element>::assignFrom(const Element* source, KitSize sourceSize, int32_t sourceStride,
                                        KitSize targetSize, uint32_t alignment)
{
    if (sourceSize.width < 0 || sourceSize.height < 0 || targetSize.width < sourceSize.width ||
        targetSize.height < sourceSize.height)
        return false;
    const int64_t rowBytes = static_cast<int64_t>(sourceSize.width) * kElementSize;
    const int64_t stride = sourceStride == 0 ? rowBytes : sourceStride;
    const bool copies = rowBytes > 0 && sourceSize.height > 0;
    if (copies && (source == nullptr || stride < rowBytes))
        return false;
    if (!(size() == targetSize))
    {
        // A different pixel count drops the block first, so that resize() allocates the exact size
        // instead of keeping a larger one. With equal counts the block can be reshaped, as from 40
        // x 30 to 30 x 40.
        if (static_cast<int64_t>(m_Width) * m_Height != static_cast<int64_t>(targetSize.width) * targetSize.height)
            forgetPixels();
        if (!resize(targetSize, alignment, false))
            return false;
    }
    if (copies)
    {
        if (m_Pixels == nullptr)
            return false;
        const uint8_t* from = reinterpret_cast<const uint8_t*>(source);
        for (int32_t y = 0; y < sourceSize.height; ++y)
            std::memcpy(row(y), from + static_cast<int64_t>(y) * stride, static_cast<size_t>(rowBytes));
    }
    return true;
}

// Sets the visible size, keeping the block when its capacity and alignment suffice. Pixel contents
// are not carried over to a new block, and after a reshape the old pixels sit at other
// coordinates. A borrowed block that is large enough stays in use, so later writes go to the
// foreign memory.
template<class Element>
bool ImageBufferOf<Element>::resize(KitSize size, uint32_t alignment, bool forceNew)
{
    if (size.width < 0 || size.height < 0)
        return false;
    const int64_t need = static_cast<int64_t>(size.width) * size.height;
    const int64_t capacity = static_cast<int64_t>(m_BufferWidth) * m_BufferHeight;
    if (m_Pixels != nullptr && need <= capacity && m_Alignment >= alignment)
    {
        bool kept = true;
        // The area fits but one side does not. An 8 x 6 block asked for 10 x 4 tries widths 10 and
        // 11, which do not divide 48, then takes 12 x 4. Asked for 9 x 5, it stops at 10 x 5 = 50
        // > 48 and a new block is made.
        if (size.width > m_BufferWidth || size.height > m_BufferHeight)
        {
            // Reshape the block: the first width from the wanted one up that
            // divides the capacity. The search ends once i passes the
            // capacity or i x h does (a zero height never makes i x h pass
            // it, so i is bounded too).
            kept = false;
            for (int64_t i = size.width; i <= capacity && i * size.height <= capacity; ++i)
            {
                if (capacity % i == 0)
                {
                    m_BufferWidth = static_cast<int32_t>(i);
                    m_BufferHeight = static_cast<int32_t>(capacity / i);
                    m_Stride = static_cast<int32_t>(i * static_cast<int64_t>(kElementSize));
                    kept = true;
                    break;
                }
            }
        }
        // forceNew skips the reuse even when the block fits, so createFilled() does not fill
        // borrowed memory.
        if (kept && !forceNew)
        {
            m_Width = size.width;
            m_Height = size.height;
            refreshView();
            return true;
        }
    }
    // A new block; a view's foreign pointer is simply replaced.
    dropBlock();
    m_Pixels = nullptr;
    // An empty size succeeds with a null pointer, so a true result alone does not promise pixels;
    // callers that need them test pixels() as well.
    if (need >= 1)
    {
        m_Pixels = static_cast<Element*>(
            CountedAlignedAlloc(static_cast<size_t>(static_cast<uint64_t>(need) * kElementSize), alignment));
        if (m_Pixels == nullptr)
        {
            refreshView();
            return false;
        }
    }
    m_OwnsPixels = m_Pixels != nullptr;
    // Records the alignment asked for; a later request for a stricter one makes a new block even
    // if the size fits.
    m_Alignment = alignment;
    m_BufferWidth = m_Width = size.width;
    m_BufferHeight = m_Height = size.height;
    m_Stride = static_cast<int32_t>(size.width * static_cast<int32_t>(kElementSize));
    refreshView();
    return true;
}

template<class Element>
bool ImageBufferOf<Element>::createFilled(KitSize size, Element value, uint32_t alignment)
{
    if (!resize(size, alignment, true))
        return false;
    for (int32_t y = 0; y < m_Height; ++y)
        std::fill(row(y), row(y) + m_Width, value);
    return true;
}

// Frees an owned block, forgets a borrowed one and also lets go of m_Owner. A second call finds
// nothing left to free.
template<class Element>
void ImageBufferOf<Element>::release()
{
    if (m_OwnsPixels)
        CountedAlignedFree(m_Pixels);
    m_Pixels = nullptr;
    m_Width = m_Height = m_BufferWidth = m_BufferHeight = m_Stride = 0;
    m_OwnsPixels = false;
    m_Owner.reset();
    refreshView();
}

// sourceShape.width is the distance between source rows in elements, while size is the part that
// becomes visible. The source must not be in this image's own block, as resize() may free it.
template<class Element>
void ImageBufferOf<Element>::copyFrom(const Element* source, KitSize size, KitSize sourceShape,
                                        uint32_t alignment)
{
    resize(size, alignment, false);
    if (m_Pixels != nullptr && source != nullptr)
    {
        // Equal layouts allow one copy of the whole block, padding included, so the source must
        // hold the full sourceShape. Otherwise rows are copied singly: for size 100 x 50 in a 128
        // x 64 shape, 100 elements are copied and the source moves on by 128.
        if (sourceShape == bufferSize())
        {
            const uint64_t count = static_cast<uint64_t>(sourceShape.width > 0 ? sourceShape.width : 0) *
                                   static_cast<uint64_t>(sourceShape.height > 0 ? sourceShape.height : 0);
            if (count != 0)
                std::memcpy(m_Pixels, source, static_cast<size_t>(count * kElementSize));
        }
        else if (size.width > 0)
        {
            for (int32_t y = 0; y < size.height; ++y)
                std::memcpy(row(y), source + static_cast<int64_t>(y) * sourceShape.width,
                            static_cast<size_t>(size.width) * kElementSize);
        }
    }
    m_Width = size.width;
    m_Height = size.height;
    refreshView();
}

// Copies an image together with its padding. The buffer is first given the source's shape;
// copyFrom() then asks for the smaller visible size, which fits, so the padded layout normally
// stays and the single block copy applies. A size larger than the shape is refused before anything
// changes.
template<class Element>
bool ImageBufferOf<Element>::assign(const Element* source, KitSize size, KitSize shape, uint32_t alignment)
{
    if (size.width > shape.width || size.height > shape.height)
        return false;
    if (!(bufferSize() == shape))
    {
        if (static_cast<int64_t>(m_BufferWidth) * m_BufferHeight != static_cast<int64_t>(shape.width) * shape.height)
            forgetPixels();
        resize(shape, alignment, false);
    }
    copyFrom(source, size, shape, alignment);
    return true;
}

namespace
{
// The border step: a buffer row and column past the image repeat its last.
void RepeatBorder(ImageBuffer& d)
{
    // An empty image has no last row or column to repeat.
    if (d.height() <= 0 || d.width() <= 0)
        return;
    // Just one row and one column are filled, however large the padding is. The byte count equals
    // the buffer width because the pixels are 8-bit.
    if (d.bufferHeight() != d.height())
        std::memcpy(d.row(d.height()), d.row(d.height() - 1), static_cast<size_t>(d.bufferWidth()));
    if (d.bufferWidth() != d.width())
    {
        for (int32_t r = 0; r < d.bufferHeight(); ++r)
            d.row(r)[d.width()] = d.row(r)[d.width() - 1];
    }
}

bool Aligned16(const void* pixels)
{
    return AlignmentOf(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels))) >= 16;
}

// The portable path: every destination pixel the truncated mean of its 2 x 2
// source block.
void HalvePortable(const ImageBuffer& s, ImageBuffer& d)
{
    const int32_t sw = s.bufferWidth();
    for (int32_t j = 0; j < d.height(); ++j)
    {
        const uint8_t* s0 = s.row(2 * j);
        const uint8_t* s1 = s0 + sw;
        uint8_t* out = d.row(j);
        // Pixels 10, 11, 12 and 14 sum to 47, and 47 >> 2 gives 11. As the output width is the
        // source width halved and rounded down, 2x + 1 stays inside the row and an odd last column
        // is ignored.
        for (int32_t x = 0; x < d.width(); ++x)
            out[x] = static_cast<uint8_t>((s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1]) >> 2);
    }
}
}

template class ImageBufferOf<uint8_t>;
template class ImageBufferOf<uint16_t>;
template class ImageBufferOf<int16_t>;
template class ImageBufferOf<Pixel24>;
template class ImageBufferOf<float>;
template class ImageBufferOf<int32_t>;

// The 8-bit scale-downs are defined after the instantiations above, which
// thus leave them out (clang would make their bodies for every element type
// despite the constraint), and are instantiated for 8-bit images alone.
template<class Element>
bool ImageBufferOf<Element>::downsampleBy2(ImageBufferOf& d) const
    requires(sizeof(Element) == 1)
{
    // The evenness test is on the buffer, not the visible size, because the library path halves
    // the whole buffer. A visible width of 641 in a buffer of 648 is accepted and gives 320.
    if ((m_BufferWidth & 1) != 0 || (m_BufferHeight & 1) != 0 || m_Pixels == nullptr)
        return false;
    // d must be another image: resizing it would otherwise change the source before it is read.
    if (!d.resize(KitSize{m_Width >> 1, m_Height >> 1}, 16, false) || d.pixels() == nullptr)
        return false;
    // The destination block is too small for half the source buffer. A 636 x 476 image in a 640 x
    // 480 buffer first yields 318 x 238 = 75684 pixels, short of 76800. The block is then made 320
    // x 240 and the visible size set back to 318 x 238, which leaves room for the library's
    // output.
    if (static_cast<int64_t>(d.bufferWidth()) * d.bufferHeight() <
        static_cast<int64_t>(m_BufferWidth) * m_BufferHeight / 4)
    {
        d.dropBlock();
        if (!d.resize(KitSize{m_BufferWidth / 2, m_BufferHeight / 2}, 16, false) ||
            !d.resize(KitSize{m_Width >> 1, m_Height >> 1}, 16, false))
            return false;
    }
    // The library works on the whole source buffer: only when the
    // destination's buffer holds half of it, and within the library's
    // conditions (else the portable path gives the same pixels).
    const bool fast = (m_BufferWidth & 7) == 0 && (m_Height & 1) == 0 && Aligned16(m_Pixels) &&
                      Aligned16(d.pixels()) && m_BufferWidth <= orvex::ipp::kMaxVectorWidth &&
                      d.bufferWidth() >= m_BufferWidth / 2 && d.bufferHeight() >= m_BufferHeight / 2;
    if (fast)
    {
        // A non-zero result from the library is passed on as failure, before the border step.
        if (orvex::ipp::HalveImage(m_Pixels, m_BufferWidth, m_BufferHeight, m_Stride, d.pixels(), d.stride()) != 0)
            return false;
    }
    else
        HalvePortable(*this, d);
    RepeatBorder(d);
    return true;
}

template<class Element>
bool ImageBufferOf<Element>::downsampleBy4(ImageBufferOf& d) const
    requires(sizeof(Element) == 1)
{
    // Here the visible size must divide by 4, and the library call below gets that size rather
    // than the buffer's.
    if ((m_Width & 3) != 0 || (m_Height & 3) != 0 || m_Pixels == nullptr)
        return false;
    if (!d.resize(KitSize{m_Width >> 2, m_Height >> 2}, 16, false) || d.pixels() == nullptr)
        return false;
    if ((m_Width & 7) == 0 && Aligned16(m_Pixels) && Aligned16(d.pixels()) && m_Width <= orvex::ipp::kMaxVectorWidth)
        return orvex::ipp::QuarterImage(m_Pixels, m_Width, m_Height, m_Stride, d.pixels(), d.stride()) == 0;
    for (int32_t i = 0; i < m_Height / 4; ++i)
    {
        uint8_t* out = d.row(i);
        for (int32_t x = 0; x < m_Width / 4; ++x)
        {
            uint32_t sum = 0;
            for (int32_t r = 0; r < 4; ++r)
            {
                const uint8_t* s = row(4 * i + r) + 4 * x;
                sum += static_cast<uint32_t>(s[0] + s[1] + s[2] + s[3]);
            }
            // Sixteen pixels sum to at most 4080, and 4080 >> 4 = 255, so the truncated mean fits
            // a byte.
            out[x] = static_cast<uint8_t>(sum >> 4);
        }
    }
    RepeatBorder(d);
    return true;
}

template bool ImageBufferOf<uint8_t>::downsampleBy2(ImageBufferOf<uint8_t>&) const;
template bool ImageBufferOf<uint8_t>::downsampleBy4(ImageBufferOf<uint8_t>&) const;

namespace
{
// One destination column's (row's) source cell: its first index, the next
// one (the same at the image's edge, so a 1-pixel side reads nothing past
// it) and the fraction between them.
struct SampleStep
{
    int32_t first;
    int32_t next;
    float fraction;
};

// Splits a position into a cell and a fraction: 2.25 with last = 4 gives first 2, next 3 and
// fraction 0.25.
SampleStep StepAt(float position, int32_t last)
{
    // Truncation, as the position is at least -0.001 (a 1-pixel side).
    int32_t index = static_cast<int32_t>(position);
    if (index > last)
        index = last;
    // On the last index both samples are the same pixel, so the fraction multiplies a difference
    // of 0 and its value, even -0.001, has no effect.
    const float fraction = position - static_cast<float>(index);
    return SampleStep{index, index < last ? index + 1 : index, fraction};
}

// Positions of the destination's n samples over a source side of size
// pixels: step i at scale x i, the last one 0.001 inside the last cell.
void SampleSteps(int32_t n, int32_t size, KitVector<SampleStep>& steps)
{
    // n must be at least 1, since the entry n - 1 is written unconditionally; resampleInto()
    // returns early for empty sides.
    steps.resize(static_cast<uint64_t>(n));
    const float scale = n > 1 ? static_cast<float>(size - 1) / static_cast<float>(n - 1) : 0.0f;
    for (int32_t i = 0; i + 1 < n; ++i)
        steps[static_cast<uint64_t>(i)] = StepAt(scale * static_cast<float>(i), size - 1);
    // With n = 5 and size = 9 the positions are 0, 2, 4, 6 and 7.999. A channel going from 0 to
    // 200 over the last cell then gives 199.8, truncated to 199, which is why resampleInto()
    // copies the corner pixel separately.
    steps[static_cast<uint64_t>(n - 1)] = StepAt(static_cast<float>(size - 1) - 0.001f, size - 1);
}

#if defined(__SSE2__)
// A pixel's three channels (and a fourth lane that is never used) as
// floats. One 4-byte load up to lastLoad; past it (the image's last pixel)
// the three bytes alone, so nothing past the image is read.
[[gnu::always_inline]] inline __m128 ChannelsOf(const uint8_t* p, const uint8_t* lastLoad)
{
    int32_t bytes;
    if (p <= lastLoad)
        std::memcpy(&bytes, p, 4);
    else
        bytes = p[0] | (p[1] << 8) | (p[2] << 16);
    const __m128i zero = _mm_setzero_si128();
    // Interleaving with zero widens the unsigned bytes to 16 and then 32 bits without sign
    // extension, ready for the float conversion.
    const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
}

// A pixel and its right neighbour (next == first + 1) from one 8-byte load
// when it stays within the image, else each on its own.
[[gnu::always_inline]] inline void PairOf(const uint8_t* p, const uint8_t* next, const uint8_t* lastPair, const uint8_t* lastLoad,
                   __m128& left, __m128& right)
{
    // The first test fails at the right edge, where next equals p. The second keeps the two
    // surplus bytes of the 8-byte load inside the image.
    if (next == p + 3 && p <= lastPair)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        left = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
        // Six bytes are three 16-bit words, so the shift brings the right pixel's channels to the
        // front.
        right = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_srli_si128(words, 6), zero));
        return;
    }
    left = ChannelsOf(p, lastLoad);
    right = ChannelsOf(next, lastLoad);
}
#endif
}

template<class Element>
void ImageBufferOf<Element>::resampleInto(ImageBufferOf& d) const
    requires(sizeof(Element) == 3)
{
    // d is not resized: its current size decides the scale, so the caller must set it first. If
    // either image is empty, d is left unchanged.
    const int32_t w = d.width(), h = d.height();
    if (m_Width <= 0 || m_Height <= 0 || w <= 0 || h <= 0 || m_Pixels == nullptr || d.pixels() == nullptr)
        return;
    // Column and row steps are the same for every row (column): worked out
    // once, they give the per-pixel formula's values exactly.
    KitVector<SampleStep> columns, rows;
    SampleSteps(w, m_Width, columns);
    SampleSteps(h, m_Height, rows);
#if defined(__SSE2__)
    // The last pixel a 4-byte load may start at: the image's last byte ends
    // the last row's last pixel (a view's padding may not exist there).
    const uint8_t* lastLoad = reinterpret_cast<const uint8_t*>(row(m_Height - 1) + m_Width) - 4;
    // Four bytes earlier than lastLoad, so that an 8-byte load starting here ends on the image's
    // last byte.
    const uint8_t* lastPair = lastLoad - 4;
#endif
    for (int32_t y = 0; y < h; ++y)
    {
        const SampleStep& r = rows[static_cast<uint64_t>(y)];
        const auto* top = reinterpret_cast<const uint8_t*>(row(r.first));
        const auto* bottom = reinterpret_cast<const uint8_t*>(row(r.next));
        auto* out = reinterpret_cast<uint8_t*>(d.row(y));
#if defined(__SSE2__)
        const __m128 fy = _mm_set1_ps(r.fraction);
        // Two pixels at a time, so their chains overlap; the same
        // single-precision operations in the same order as the scalar form
        // below (so the same values); channel values stay within 0..255.
        auto channels = [&](const SampleStep& c) __attribute__((always_inline)) {
            const __m128 fx = _mm_set1_ps(c.fraction);
            __m128 p00, p01, p10, p11;
            PairOf(top + c.first * 3, top + c.next * 3, lastPair, lastLoad, p00, p01);
            PairOf(bottom + c.first * 3, bottom + c.next * 3, lastPair, lastLoad, p10, p11);
            // Blends along the row first, then between the rows, and truncates. With 10 and 20
            // above, 30 and 30 below, fx 0.25 and fy 0.5: upper 12.5, lower 30, result 21.25,
            // stored as 21. Reordering the operations could change the rounding and break the
            // match with the scalar form.
            const __m128 upper = _mm_add_ps(p00, _mm_mul_ps(fx, _mm_sub_ps(p01, p00)));
            const __m128 lower = _mm_add_ps(p10, _mm_mul_ps(fx, _mm_sub_ps(p11, p10)));
            return _mm_cvttps_epi32(_mm_add_ps(upper, _mm_mul_ps(fy, _mm_sub_ps(lower, upper))));
        };
        int32_t x = 0;
        for (; x + 1 < w; x += 2, out += 6)
        {
            const __m128i first = channels(columns[static_cast<uint64_t>(x)]);
            const __m128i second = channels(columns[static_cast<uint64_t>(x) + 1]);
            // Both packs saturate, which changes nothing for values in 0..255.
            const __m128i words = _mm_packs_epi32(first, second);
            const __m128i bytes = _mm_packus_epi16(words, words);
            // Bytes 0-2 and 4-6 are the two pixels.
            const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
            const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
            // Joins the first pixel with the first channel of the second. Four bytes and two
            // single ones make exactly six, so nothing after the pair is overwritten.
            const uint32_t head = (low & 0xFFFFFFu) | (high << 24);
            std::memcpy(out, &head, 4);
            out[4] = static_cast<uint8_t>(high >> 8);
            out[5] = static_cast<uint8_t>(high >> 16);
        }
        // An odd width leaves one pixel, stored byte by byte so that the write does not run past
        // the row.
        if (x < w)
        {
            const __m128i words = _mm_packs_epi32(channels(columns[static_cast<uint64_t>(x)]), _mm_setzero_si128());
            const uint32_t packed = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
            out[0] = static_cast<uint8_t>(packed);
            out[1] = static_cast<uint8_t>(packed >> 8);
            out[2] = static_cast<uint8_t>(packed >> 16);
        }
#else
        for (int32_t x = 0; x < w; ++x, out += 3)
        {
            const SampleStep& c = columns[static_cast<uint64_t>(x)];
            const uint8_t* p00 = top + 3 * c.first;
            const uint8_t* p01 = top + 3 * c.next;
            const uint8_t* p10 = bottom + 3 * c.first;
            const uint8_t* p11 = bottom + 3 * c.next;
            for (int32_t k = 0; k < 3; ++k)
            {
                const float upper = static_cast<float>(p00[k]) + c.fraction * static_cast<float>(p01[k] - p00[k]);
                const float lower = static_cast<float>(p10[k]) + c.fraction * static_cast<float>(p11[k] - p10[k]);
                out[k] = static_cast<uint8_t>(static_cast<int32_t>(upper + r.fraction * (lower - upper)));
            }
        }
#endif
    }
    // The bottom-right pixel is the source's own.
    d.row(h - 1)[w - 1] = row(m_Height - 1)[m_Width - 1];
}

template void ImageBufferOf<Pixel24>::resampleInto(ImageBufferOf<Pixel24>&) const;

// ---- BitMask ----------------------------------------------------------------------------

BitMask::~BitMask()
{
    CountedAlignedFree(m_Bits);
}

// Sets the mask's shape without clearing any bits. The block is kept when the byte count is
// unchanged, as from 16 x 4 to 8 x 8 (8 bytes each), and then holds the old bits in a new
// arrangement; callers that need an empty mask must call clear().
void BitMask::resize(KitSize size)
{
    if (size.width == m_Width && size.height == m_Height && m_Bits != nullptr)
        return;
    // Rounds up to whole bytes: width 8 takes 1 byte, width 9 takes 2.
    const int32_t bytesPerRow = size.width > 0 ? ((size.width - 1) >> 3) + 1 : 0;
    // Taken before the members change, so the comparison below is with the block m_Bits still
    // points to.
    const uint64_t before = byteCount();
    const uint64_t after = static_cast<uint64_t>(size.height > 0 ? size.height : 0) * static_cast<uint64_t>(bytesPerRow);
    m_Width = size.width;
    m_Height = size.height;
    m_BytesPerRow = bytesPerRow;
    if (after != before || m_Bits == nullptr)
    {
        CountedAlignedFree(m_Bits);
        m_Bits = after > 0 ? static_cast<uint8_t*>(CountedAlignedAlloc(static_cast<size_t>(after), 16)) : nullptr;
        // An empty mask or a failed allocation ends with zero sizes and null bits, which the
        // drawing and reading methods treat as nothing to do.
        if (m_Bits == nullptr)
            m_Width = m_Height = m_BytesPerRow = 0;
    }
}

// Sets a bit for each non-zero pixel of a window of the image. A w or h of 0 selects the image's
// full size, with x and y still applied.
void BitMask::fromImage(const ImageBuffer& image, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w == 0 || h == 0)
    {
        w = image.width();
        h = image.height();
    }
    resize(KitSize{w, h});
    // The window is checked against the buffer, so it may reach into the padding. On this return
    // the mask already has its new shape, but its bits have not been written.
    if (image.pixels() == nullptr || m_Bits == nullptr || h <= 0 || x < 0 || y < 0 ||
        static_cast<int64_t>(x) + w > image.bufferWidth() || static_cast<int64_t>(y) + h > image.bufferHeight())
        return;
    for (int32_t r = 0; r < h; ++r)
    {
        const uint8_t* in = image.row(y + r) + x;
        uint8_t* out = rowBits(r);
        int32_t c = 0;
        for (; c + 8 <= w; c += 8, ++out)
        {
            // The leftmost pixel goes to the high bit: 0, 5, 0, 0, 0, 0, 0, 255 becomes 0x40 |
            // 0x01 = 0x41.
            uint8_t byte = 0;
            for (int32_t k = 0; k < 8; ++k)
                byte = static_cast<uint8_t>(byte | (in[c + k] != 0 ? 0x80 >> k : 0));
            *out = byte;
        }
        if (c < w)
        {
            // The row's last, partial byte: width 10 uses its top two bits and leaves the other
            // six 0.
            uint8_t byte = 0;
            for (int32_t k = 0; c + k < w; ++k)
                byte = static_cast<uint8_t>(byte | (in[c + k] != 0 ? 0x80 >> k : 0));
            *out = byte;
        }
    }
}

void BitMask::clear()
{
    if (m_Bits != nullptr)
        std::memset(m_Bits, 0, static_cast<size_t>(byteCount()));
}

int32_t BitMask::countSetBits()
{
    // The first call builds the 256-entry table, so counting modifies the object; if the table
    // cannot be allocated, the result is 0.
    if (m_BitCounts.empty())
    {
        if (!m_BitCounts.resize(256))
            return 0;
        for (int32_t i = 0; i < 256; ++i)
            m_BitCounts[static_cast<uint64_t>(i)] = static_cast<uint8_t>(__builtin_popcount(static_cast<uint32_t>(i)));
    }
    if (m_Bits == nullptr)
        return 0;
    int32_t total = 0;
    const uint64_t count = byteCount();
    // Whole bytes are counted, so the total equals the number of set pixels only while the unused
    // bits at the row ends are 0.
    for (uint64_t i = 0; i < count; ++i)
        total += m_BitCounts[m_Bits[i]];
    return total;
}

// Sets the columns from x0 up to but not including x1 and leaves other bits as they are. There is
// no range check here; callers clamp first. Column 10 is byte 1, mask 0x80 >> 2 = 0x20.
void BitMask::setSpan(uint8_t* row, int32_t x0, int32_t x1)
{
    for (int32_t x = x0; x < x1; ++x)
        row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
}

void BitMask::fillRect(int32_t cx, int32_t cy, int32_t w, int32_t h)
{
    if (m_Bits == nullptr)
        return;
    const int32_t last = m_Width - 1;
    // The rectangle is given by its centre: cx = 10 and w = 5 cover columns 8 to 12. An even width
    // reaches one column further to the left than to the right.
    int32_t x0 = cx - (w >> 1);
    int32_t x1 = x0 + w;
    x0 = x0 < 0 ? 0 : (x0 > last ? last : x0);
    x1 = x1 < 0 ? 0 : (x1 > last ? last : x1);
    // A rectangle entirely to one side is clamped to the same column at both ends and ends here.
    if (x1 - x0 < 1)
        return;
    int32_t y0 = cy - (h >> 1);
    int32_t y1 = y0 + h;
    y0 = y0 < 0 ? 0 : y0;
    y1 = y1 > m_Height ? m_Height : y1;
    for (int32_t y = y0; y < y1; ++y)
        setSpan(rowBits(y), x0, x1);
}

// Adds the other mask's bits. Masks of different shape are left uncombined, without any report to
// the caller.
void BitMask::orWith(const BitMask& other)
{
    if (m_Bits == nullptr || other.m_Bits == nullptr || !sameShape(other))
        return;
    for (uint64_t i = 0; i < byteCount(); ++i)
        m_Bits[i] = static_cast<uint8_t>(m_Bits[i] | other.m_Bits[i]);
}

// Keeps the bits set in both masks; with a different shape this mask stays as it was, rather than
// becoming empty.
void BitMask::andWith(const BitMask& other)
{
    if (m_Bits == nullptr || other.m_Bits == nullptr || !sameShape(other))
        return;
    for (uint64_t i = 0; i < byteCount(); ++i)
        m_Bits[i] = static_cast<uint8_t>(m_Bits[i] & other.m_Bits[i]);
}

// Replaces the row's contents, where fillRect() adds to them: the row is zeroed first and stays
// empty if the span lies outside the mask.
void BitMask::setRowSpan(int32_t x, int32_t y, int32_t length)
{
    if (m_Bits == nullptr || y < 0 || y >= m_Height)
        return;
    uint8_t* row = rowBits(y);
    std::memset(row, 0, static_cast<size_t>(m_BytesPerRow));
    // Added in 64 bits, as x + length could overflow 32. For x = -3 and length 10 the end is 7, so
    // in a wide enough mask columns 0 to 6 are set.
    const int64_t end = static_cast<int64_t>(x) + length;
    if (x >= m_Width || end < 0)
        return;
    const int32_t x0 = x > 0 ? x : 0;
    const int32_t x1 = static_cast<int32_t>(end < m_Width - 1 ? end : m_Width - 1);
    if (x1 > x0)
        setSpan(row, x0, x1);
}

// Positions outside the mask read as false, so callers may probe past the edges.
bool BitMask::get(int32_t x, int32_t y) const
{
    if (m_Bits == nullptr || x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return false;
    return (rowBits(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// Writes outside the mask are ignored. Because of this range test the unused bits at the row ends
// are not touched, which countSetBits() relies on.
void BitMask::set(int32_t x, int32_t y, bool on)
{
    if (m_Bits == nullptr || x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return;
    uint8_t& byte = rowBits(y)[x >> 3];
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    byte = on ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

}
