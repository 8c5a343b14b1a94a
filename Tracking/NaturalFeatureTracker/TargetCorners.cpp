/*
 * Finds Harris corners in an 8-bit image and cuts the list down to a bounded set spread over the
 * image. detect() walks the image in vertical strips, passing rows through gradient, tensor and
 * response kernels, with gradients and responses held in rings of five rows that collectMaxima()
 * and the sums read. The selector copies the candidates, shuffles them, drops those off the mask
 * and lets grid cells take turns until the limit is reached. That order matters, since spreading
 * picks by list position.
 */
#include "Tracking/NaturalFeatureTracker/TargetCorners.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitTime.h"

namespace VRIX::NaturalFeatures
{
void HarrisCornerDetector::detect(const ImageBuffer& image)
{
    candidates.resize(0);
    const int32_t width = image.width(), height = image.height();
    if (width < 3 || height < 11 || image.pixels() == nullptr)
        return;
    const int32_t stride = image.bufferWidth();
    for (int32_t pos = 1; pos < width - 1; pos += kStrip)
    {
        const int32_t n = std::min(kStrip, width - 1 - pos);
        // Corners lie in columns pos + 4 to pos + n - 5 only.
        if (n < 9)
            continue;
        // Gradient row y sits in slot (y - 1) % 5, response row y in y % 5.
        for (int32_t y = 1; y <= height - 2; ++y)
        {
            cornerGradientRow(image.pixels() + static_cast<int64_t>(y) * stride + pos, stride,
                              m_Gradients[(y - 1) % 5], n);
            // Five gradient rows must be in the ring before a sum is taken. From then on slot y %
            // 5 holds the oldest, row y - 4: at y = 7, slot 2 holds row 3. The check also keeps
            // rows of the previous strip out of the sums.
            if (y < 5)
                continue;
            // Rows y - 4 ... y give the sums of row y - 2.
            cornerVerticalSum(m_Gradients, y % 5, m_Tensor, n);
            cornerHorizontalSum(m_Tensor, n);
            // At y = 9 this is row 7; the ring then holds rows 3 to 7 and row 5 is examined. The
            // last y, height - 2, examines row height - 6.
            const int32_t responseRow = y - 2;
            cornerResponseRow(m_Tensor, m_Responses[responseRow % 5], n, 0);
            // Response rows start at 3: the first full 5 x 5 window is
            // centred on row 5.
            if (responseRow >= 7)
                collectMaxima(pos, n, responseRow - 2);
        }
    }
}

void HarrisCornerDetector::collectMaxima(int32_t pos, int32_t n, int32_t y)
{
    const int32_t* rows[5];
    for (int32_t r = 0; r < 5; ++r)
        rows[r] = m_Responses[(y - 2 + r) % 5];
    // The loop stays two away from either end of the valid responses 0 to n - 5, since the window
    // reads that far. For n = 9 only i = 2, column pos + 4, is left.
    const int32_t* centre = rows[2];
    // Response i is column pos + 2 + i; i < n - 4 are valid.
    for (int32_t i = 2; i <= n - 7; ++i)
    {
        const int32_t v = centre[i];
        if (v < threshold || v <= centre[i - 1] || v <= centre[i + 1])
            continue;
        bool maximum = true;
        for (int32_t r = 0; r < 5 && maximum; ++r)
        {
            const int32_t* row = rows[r];
            // Equality also disqualifies, so two equal responses within one window cancel each
            // other and a flat plateau gives no corner.
            for (int32_t d = -2; d <= 2; ++d)
                if ((r != 2 || d != 0) && row[i + d] >= v)
                {
                    maximum = false;
                    break;
                }
        }
        if (maximum)
            candidates.pushBack(CornerCandidate{pos + 2 + i, y, v});
    }
}

// ---- the selector

KeypointGridSelector::KeypointGridSelector()
    : cellCounters(static_cast<uint16_t*>(operator new[](sizeof(uint16_t) * kGridWidth * kGridHeight)))
{
    std::memset(cellCounters, 0, sizeof(uint16_t) * kGridWidth * kGridHeight);
}

KeypointGridSelector::~KeypointGridSelector()
{
    operator delete[](cellCounters);
}

void KeypointGridSelector::setMask(const ImageBuffer* image, float scaleX, float scaleY)
{
    mask = image;
    maskScaleX = image != nullptr ? scaleX : 1.0f;
    maskScaleY = image != nullptr ? scaleY : 1.0f;
}

bool KeypointGridSelector::select(const KitVector<CornerCandidate>& input, int32_t k)
{
    const uint64_t wanted = k > 0 ? static_cast<uint64_t>(k) : 0;
    if (input.size() > wanted || mask != nullptr)
    {
        if (input.size() > kMostCorners || cellCounters == nullptr)
        {
            corners.resize(0);
            return false;
        }
        corners.assign(input);
        // Spreading favours corners near the end of the list. Without the shuffle those would be
        // the last ones detected in each cell.
        shuffle();
        if (mask != nullptr)
            applyMask();
        // The size before masking decides. With k = 1000, 1500 corners and 800 left by the mask,
        // the spreading still runs, though the limit then drops none.
        if (input.size() > wanted)
            spreadOverGrid(k);
    }
    else
        corners.assign(input);
    return true;
}

void KeypointGridSelector::shuffle()
{
    const uint64_t n = corners.size();
    if (n == 0)
        return;
    for (uint64_t j = 0; j < n; ++j)
    {
        // The 64-bit product is divided by 2^31: n = 5 and a random value of 2^30 give r = 2.
        const uint64_t r = ((n - 1) * static_cast<uint64_t>(RandomValue())) >> 31;
        std::swap(corners[j], corners[r]);
    }
}

void KeypointGridSelector::applyMask()
{
    if (mask == nullptr)
        return;
    const int32_t width = mask->width(), height = mask->height();
    uint64_t kept = 0;
    for (uint64_t i = 0; i < corners.size(); ++i)
    {
        // The list is compacted in place; kept never passes i, so corners not yet read are not
        // overwritten.
        const CornerCandidate c = corners[i];
        const float fx = static_cast<float>(c.x) * maskScaleX, fy = static_cast<float>(c.y) * maskScaleY;
        // A mask need only be 128 pixels wide: a position past it is off
        // the mask, not a pixel of the next row.
        if (!(fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(width) && fy < static_cast<float>(height)))
            continue;
        if (mask->row(static_cast<int32_t>(fy))[static_cast<int32_t>(fx)] != 0)
            corners[kept++] = c;
    }
    corners.resize(kept);
}

void KeypointGridSelector::spreadOverGrid(int32_t k)
{
    std::memset(cellCounters, 0, sizeof(uint16_t) * kGridWidth * kGridHeight);
    const uint64_t n = corners.size();
    if (k <= 0 || n == 0)
    {
        corners.resize(0);
        return;
    }
    float X = 0.0f, Y = 0.0f;
    for (const CornerCandidate& c : corners)
    {
        X = std::max(X, static_cast<float>(c.x));
        Y = std::max(Y, static_cast<float>(c.y));
    }
    // The grid spans the corners' own extent, not the image: with X = 380 the factor is 0.05, so x
    // = 110 falls in column 5. When every x is zero, column 0 takes them all.
    const float toColumn = X > 0.0f ? static_cast<float>(gridWidth - 1) / X : 0.0f;
    const float toRow = Y > 0.0f ? static_cast<float>(gridHeight - 1) / Y : 0.0f;
    // Pass i accepts, taking the list from its end, the i-th corner from the
    // end of every cell that has one: ordering the corners by that rank,
    // then by falling position, gives the order of acceptance in one sweep
    // (a pass at a time would cost a sweep per accepted corner of the
    // fullest cell).
    constexpr uint32_t kExcluded = UINT32_MAX;
    m_Cells.resize(static_cast<uint64_t>(gridWidth) * static_cast<uint64_t>(gridHeight));
    std::fill(m_Cells.begin(), m_Cells.end(), 0);
    m_Ranks.resize(n);
    uint32_t highest = 0;
    for (uint64_t j = n; j-- > 0;)
    {
        const CornerCandidate& c = corners[j];
        bool excluded = false;
        for (const CornerExclusion& e : exclusions)
            excluded = excluded || (e.x0 <= c.x && c.x <= e.x1 && e.y0 <= c.y && c.y <= e.y1);
        if (excluded)
        {
            m_Ranks[j] = kExcluded;
            continue;
        }
        const int32_t column = std::clamp(static_cast<int32_t>(std::floor(toColumn * static_cast<float>(c.x))), 0,
                                          gridWidth - 1);
        const int32_t row =
            std::clamp(static_cast<int32_t>(std::floor(toRow * static_cast<float>(c.y))), 0, gridHeight - 1);
        // The rank counts the corners of the same cell already met, coming from the list's end.
        // For corners A B C D with only C in another cell, D and C get 0, B gets 1 and A gets 2.
        const uint32_t rank = static_cast<uint32_t>(m_Cells[static_cast<uint64_t>(row * gridWidth + column)]++);
        m_Ranks[j] = rank;
        highest = std::max(highest, rank);
    }
    // A counting sort by rank: element r becomes the first position of rank r. The ranks of A B C
    // D above give 0, 2, 3, 4 and the order D C B A, of which k = 3 keeps D, C and B.
    m_RankStarts.resize(static_cast<uint64_t>(highest) + 2);
    std::fill(m_RankStarts.begin(), m_RankStarts.end(), 0u);
    uint64_t included = 0;
    for (uint64_t j = 0; j < n; ++j)
        if (m_Ranks[j] != kExcluded)
        {
            ++m_RankStarts[static_cast<uint64_t>(m_Ranks[j]) + 1];
            ++included;
        }
    for (uint64_t r = 1; r < m_RankStarts.size(); ++r)
        m_RankStarts[r] += m_RankStarts[r - 1];
    m_Spread.resize(included);
    for (uint64_t j = n; j-- > 0;)
        if (m_Ranks[j] != kExcluded)
            m_Spread[m_RankStarts[m_Ranks[j]]++] = corners[j];
    const uint64_t accepted = std::min<uint64_t>(included, static_cast<uint64_t>(k));
    m_Spread.resize(accepted);
    for (const CornerCandidate& c : m_Spread)
    {
        const int32_t column = std::clamp(static_cast<int32_t>(std::floor(toColumn * static_cast<float>(c.x))), 0,
                                          gridWidth - 1);
        const int32_t row =
            std::clamp(static_cast<int32_t>(std::floor(toRow * static_cast<float>(c.y))), 0, gridHeight - 1);
        ++cellCounters[row * gridWidth + column];
    }
    corners.swap(m_Spread);
}
}
