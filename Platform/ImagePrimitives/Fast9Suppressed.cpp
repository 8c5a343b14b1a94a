#include "Platform/ImagePrimitives/Fast9Suppressed.h"

#include <cstddef>

#include "Platform/ImagePrimitives/Fast9Detection.h"
#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
namespace
{
bool Aligned(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Keeps each of the n raster-ordered corners that no corner of its 3 x 3
// block outscores or ties; rows[y] is the index of row y's first corner
// (n for rows without corners, so a row's corners run to the next
// non-empty row's start).
int Suppress(const int32_t* found, const int32_t* foundScores, int32_t n, int32_t height, int32_t* rows,
             int32_t* corners, int32_t* scores)
{
    for (int32_t y = 0; y <= height; ++y)
        rows[y] = n;
    for (int32_t i = n - 1; i >= 0; --i)
        rows[found[2 * i + 1]] = i;
    // Empty rows take the start of the next one: [rows[y], rows[y + 1]) is row y.
    for (int32_t y = height - 1; y >= 0; --y)
        if (rows[y] == n)
            rows[y] = rows[y + 1];
    int kept = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t x = found[2 * i], y = found[2 * i + 1], s = foundScores[i];
        bool beaten = false;
        for (int32_t row = y - 1; row <= y + 1 && !beaten; ++row)
        {
            if (row < 0 || row >= height)
                continue;
            for (int32_t j = rows[row]; j < rows[row + 1] && found[2 * j] <= x + 1; ++j)
                if (j != i && found[2 * j] >= x - 1 && foundScores[j] >= s)
                {
                    beaten = true;
                    break;
                }
        }
        if (beaten)
            continue;
        corners[2 * kept] = x;
        corners[2 * kept + 1] = y;
        scores[kept] = s;
        ++kept;
    }
    return kept;
}

int DetectSuppressed(const Fast9Mask* mask, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                     int32_t threshold, int32_t border, int32_t* corners, int32_t* scores, int32_t capacity,
                     void* scratch, int64_t scratchBytes)
{
    if (corners == nullptr || scores == nullptr || scratch == nullptr || !Aligned(corners) || !Aligned(scores) ||
        !Aligned(scratch) || height <= 0 || capacity < 0 || scratchBytes < Fast9SuppressedScratchBytes(height, capacity))
        return kBadArgument;
    // Scratch: corners (8 bytes each), scores (4, from a 16-byte boundary), rows.
    uint8_t* base = static_cast<uint8_t*>(scratch);
    int32_t* found = reinterpret_cast<int32_t*>(base);
    const int64_t scoreOffset = (8 * static_cast<int64_t>(capacity) + 15) & ~int64_t{15};
    int32_t* foundScores = reinterpret_cast<int32_t*>(base + scoreOffset);
    int32_t* rows = reinterpret_cast<int32_t*>(base + scoreOffset + 4 * static_cast<int64_t>(capacity));
    const int n = Fast9DetectInto(
        Fast9Detection{pixels, width, height, stride, threshold, border, mask, found, foundScores, capacity, false});
    if (n <= 0)
        return n;
    return Suppress(found, foundScores, n, height, rows, corners, scores);
}
}

int64_t Fast9SuppressedScratchBytes(int32_t height, int32_t capacity)
{
    const int64_t corners = 8 * static_cast<int64_t>(capacity < 0 ? 0 : capacity);
    return ((corners + 15) & ~int64_t{15}) + corners / 2 + 4 * (static_cast<int64_t>(height < 0 ? 0 : height) + 1);
}

int Fast9DetectScoredSuppressed(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                int32_t threshold, int32_t border, int32_t* corners, int32_t* scores,
                                int32_t capacity, void* scratch, int64_t scratchBytes)
{
    return DetectSuppressed(nullptr, pixels, width, height, stride, threshold, border, corners, scores, capacity,
                            scratch, scratchBytes);
}

int Fast9DetectScoredSuppressedMasked(const Fast9Mask& mask, const uint8_t* pixels, int32_t width, int32_t height,
                                      int32_t stride, int32_t threshold, int32_t border, int32_t* corners,
                                      int32_t* scores, int32_t capacity, void* scratch, int64_t scratchBytes)
{
    return DetectSuppressed(&mask, pixels, width, height, stride, threshold, border, corners, scores, capacity,
                            scratch, scratchBytes);
}
}
