/*
 * Holds grey images, correlates and shrinks them, and reads PGM files and text lines. Mean and
 * norm are worked out on demand and cached behind statisticsFlags, so similarity brings both
 * images up to date before using them. resize, copyPixels and downsample clear the flags; code
 * that writes to pixels directly has to do the same. ReadPgm feeds the portable reader through
 * FileSource and returns an image only once its pixels have been read in full.
 */
#include "Tracking/FrameMarkers/PatternImage.h"

#include <cstring>

#include "Platform/Services/PortableImage.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX::FrameMarkers
{
namespace
{
// A kit file as the portable reader's source, a byte at a time through a
// small buffer.
class FileSource final : public orvex::ui::PortableSource
{
public:
    // m_Position counts from 0, so the file must still be at its start when the source is made.
    explicit FileSource(KitInputFile& file) : m_File(file), m_Size(file.size()) {}
    int Next() override
    {
        // At the end of the file m_At and m_Filled are both 0, so a further call tries the file
        // again instead of serving stale bytes.
        if (m_At == m_Filled)
        {
            m_At = 0;
            m_Filled = m_File.read(m_Buffer, sizeof(m_Buffer));
            if (m_Filled == 0)
                return -1;
        }
        ++m_Position;
        return m_Buffer[m_At++];
    }
    // Counts bytes handed out, not bytes buffered: after one Next on a file of 10000 bytes it is
    // 9999, though up to 4096 were fetched.
    uint64_t Remaining() override { return m_Position < m_Size ? m_Size - m_Position : 0; }
    bool ReadBlock(uint8_t* out, uint64_t count) override
    {
        // Tested first, so a block longer than what is left is refused without taking a byte.
        if (count > Remaining())
            return false;
        for (uint64_t i = 0; i < count; ++i)
        {
            const int c = Next();
            if (c < 0)
                return false;
            out[i] = static_cast<uint8_t>(c);
        }
        return true;
    }

private:
    KitInputFile& m_File;
    uint64_t m_Size;
    uint64_t m_Position = 0;
    uint8_t m_Buffer[4096];
    uint64_t m_At = 0, m_Filled = 0;
};
}

PatternImage::PatternImage(uint32_t w, uint32_t h)
{
    if (w != 0 && h != 0)
    {
        // Widened before the product: 65536 x 65536 would wrap to 0 in 32 bits.
        pixels = new uint8_t[static_cast<uint64_t>(w) * h];
        width = w;
        height = h;
    }
}

void PatternImage::resize(uint32_t w, uint32_t h)
{
    if (w == width && h == height)
        return;
    release();
    width = w;
    height = h;
    const uint64_t count = static_cast<uint64_t>(w) * h;
    pixels = count > 0 ? new uint8_t[count] : nullptr;
    statisticsFlags = 0;
}

void PatternImage::copyPixels(const uint8_t* source)
{
    const uint64_t count = static_cast<uint64_t>(width) * height;
    if (count > 0 && pixels != nullptr && source != nullptr)
        std::memcpy(pixels, source, count);
    statisticsFlags = 0;
}

void PatternImage::release()
{
    delete[] pixels;
    pixels = nullptr;
}

void PatternImage::updateStatistics()
{
    // The norm is worked out after the mean and from it, so its flag alone shows that both are
    // current.
    if ((statisticsFlags & kNormValid) != 0)
        return;
    const uint64_t count = pixels != nullptr ? static_cast<uint64_t>(width) * height : 0;
    if ((statisticsFlags & kMeanValid) == 0)
    {
        uint64_t sum = 0;
        for (uint64_t i = 0; i < count; ++i)
            sum += pixels[i];
        mean = count > 0 ? static_cast<uint8_t>(sum / count) : 0;
        statisticsFlags |= kMeanValid;
    }
    uint64_t squares = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        const int64_t d = static_cast<int64_t>(pixels[i]) - mean;
        squares += static_cast<uint64_t>(d * d);
    }
    // The integer root of a sum past 32 bits: from a 64-bit estimate, corrected.
    uint64_t root = squares <= UINT32_MAX ? IntegerSqrt(static_cast<uint32_t>(squares)) : 0;
    if (squares > UINT32_MAX)
    {
        // Doubling stops at the first power of two whose square reaches the sum. The halving
        // search keeps low squared at or below the sum until low and high are one apart:
        // 5000000000 doubles root to 131072, searches from 65536 and ends at 70710.
        root = 1ull << 16;
        while (root * root < squares)
            root <<= 1;
        uint64_t low = root >> 1, high = root;
        while (low + 1 < high)
        {
            const uint64_t middle = (low + high) / 2;
            (middle * middle <= squares ? low : high) = middle;
        }
        root = low;
    }
    // Rounded up and at least 1, because similarity divides by it: a root of 0 becomes 1, and a
    // root of 3 for a sum of 10 becomes 4.
    norm = static_cast<uint32_t>(root == 0 || root * root < squares ? root + 1 : root);
    statisticsFlags |= kNormValid;
}

float PatternImage::similarity(PatternImage& other, int32_t rotation)
{
    if (other.width != width || other.height != height || pixels == nullptr || other.pixels == nullptr)
        return 0;
    updateStatistics();
    other.updateStatistics();
    if (rotation < 0 || rotation >= 4)
        return 0;
    // The quarter turns walk this image with a row length of its height:
    // defined for a square image only.
    if ((rotation == 1 || rotation == 3) && width != height)
        return 0;
    const int64_t w = width, h = height;
    const int64_t thisMean = mean, otherMean = other.mean;
    int64_t sum = 0;
    for (int64_t i = 0; i < h; ++i)
        for (int64_t j = 0; j < w; ++j)
        {
            int64_t q;
            switch (rotation)
            {
                case 0:
                    q = i * w + j;
                    break;
                case 1:
                    // Row i, column j here meets row j, column w - 1 - i of other. In a 2 x 2
                    // image pixels 0, 1, 2, 3 meet 1, 3, 0, 2; rotation 3 is the inverse walk and
                    // meets 2, 0, 3, 1.
                    q = j * w + (w - 1 - i);
                    break;
                case 2:
                    q = (h - 1 - i) * w + (w - 1 - j);
                    break;
                default:
                    q = (h - 1 - j) * w + i;
                    break;
            }
            sum += (static_cast<int64_t>(pixels[i * w + j]) - thisMean) *
                   (static_cast<int64_t>(other.pixels[q]) - otherMean);
        }
    const double value = static_cast<double>(sum) / (static_cast<double>(norm) * static_cast<double>(other.norm));
    return static_cast<float>(value < -1 ? -1 : (value > 1 ? 1 : value));
}

void PatternImage::downsample(uint32_t newWidth, uint32_t newHeight)
{
    if (newWidth == 0 || newHeight == 0 || pixels == nullptr)
        return;
    // Both sides must shrink by the same whole factor. A width of 33 reduced to 16 also divides to
    // 2, but fails because 2 * 16 is not 33.
    const uint32_t factor = width / newWidth;
    if (factor != height / newHeight || width != factor * newWidth || height % newHeight != 0)
        return;
    if (factor != 2 && factor != 4)
        return;
    // The shift divides by the 4 or 16 pixels of a box and drops the fraction: 10, 11, 11 and 11
    // sum to 43 and give 10.
    const uint32_t shift = factor == 2 ? 2 : 4;
    auto* reduced = new uint8_t[static_cast<uint64_t>(newWidth) * newHeight];
    for (uint32_t y = 0; y < newHeight; ++y)
        for (uint32_t x = 0; x < newWidth; ++x)
        {
            uint32_t sum = 0;
            for (uint32_t dy = 0; dy < factor; ++dy)
                for (uint32_t dx = 0; dx < factor; ++dx)
                    sum += pixels[static_cast<uint64_t>(y * factor + dy) * width + x * factor + dx];
            reduced[static_cast<uint64_t>(y) * newWidth + x] = static_cast<uint8_t>(sum >> shift);
        }
    delete[] pixels;
    pixels = reduced;
    width = newWidth;
    height = newHeight;
    statisticsFlags = 0;
}

SmartPtr<SharedImage> ReadPgm(const StoragePath& path)
{
    KitInputFile* file = StorageManager::instance().openFile(path, 0);
    if (file == nullptr)
        return SmartPtr<SharedImage>();
    SmartPtr<SharedImage> image;
    {
        FileSource source(*file);
        orvex::ui::PortableHeader header;
        // Grey maps only; the pixels must be there before the image is made.
        if (orvex::ui::ReadPortableHeader(source, orvex::ui::PortableKind::kGreyMap, header) && !header.nv21 &&
            orvex::ui::PortablePixelsCanFollow(source, header))
        {
            SmartPtr<SharedImage> made(
                SharedImage::create(KitSize{header.width, header.height}, kPixelFormatGrayscale, 16));
            // With no row padding the pixels can be read straight into the image.
            if (made && made->stride() == header.width)
            {
                if (orvex::ui::ReadPortablePixels(source, header, made->pixels()))
                    image = made;
            }
            else if (made)
            {
                // Rows padded to the alignment: read whole, then laid out.
                auto* rows = new uint8_t[header.size];
                if (orvex::ui::ReadPortablePixels(source, header, rows))
                {
                    for (int32_t y = 0; y < header.height; ++y)
                        std::memcpy(made->pixels() + static_cast<int64_t>(made->stride()) * y,
                                    rows + static_cast<int64_t>(header.width) * y, static_cast<size_t>(header.width));
                    image = made;
                }
                delete[] rows;
            }
        }
    }
    // The source keeps a reference to the file, so its block ends before the file is destroyed.
    file->close();
    KitInputFile::destroy(file);
    return image;
}

uint64_t ReadTextLine(KitInputFile& file, char* buffer, uint64_t capacity, bool skipComments)
{
    if (capacity == 0 || buffer == nullptr)
        return 0;
    uint64_t stored = 0;
    bool comment = false;
    for (;;)
    {
        // Tested before the read, so a character that does not fit stays in the file. A line of
        // exactly capacity - 1 characters leaves its line feed as well, and the next call returns
        // an empty line. Inside a comment nothing is stored, so the test is off and the line is
        // read to its end.
        if (!comment && stored + 1 >= capacity)
            break;
        char c;
        // An empty line, a comment line and the end of the file all return 0; a caller tells them
        // apart by the file's position, as readMultiMarkerFile does.
        if (file.read(&c, 1) != 1 || c == '\n')
            break;
        if (skipComments && c == '#')
            comment = true;
        if (!comment)
            buffer[stored++] = c;
    }
    buffer[stored] = '\0';
    return stored;
}
}
