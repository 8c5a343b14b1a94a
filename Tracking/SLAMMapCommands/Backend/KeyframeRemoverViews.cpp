// The keyframe remover's measures of how a map point is seen (the distance
// and direction histograms), its keyframe record pool and the texture
// measure of a keyframe image.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Tracking/SLAMMapCommands/Backend/KeyframeRemover.h"

namespace VRIX
{
namespace
{
constexpr double kViewDegrees = M_PI / 180.0;

struct DirectionRing
{
    int32_t first;
    int32_t cells;
};
constexpr DirectionRing kDirectionRings[11] = {{0, 1},   {1, 6},   {7, 14},   {21, 18},  {39, 20}, {59, 24},
                             {83, 20}, {103, 18}, {121, 14}, {135, 6}, {141, 1}};

// The cell centres, and the cosines of the ring limits (9, 27, ..., 171
// degrees) and of the rings' own polar angles.
struct DirectionTables
{
    float centres[ViewDirectionHistogram::kCells][3];
    float limits[10];
    float ringCosines[11];

    DirectionTables()
    {
        for (int32_t r = 0; r < 11; ++r)
        {
            const double theta = 18.0 * r * kViewDegrees;
            ringCosines[r] = float(std::cos(theta));
            for (int32_t j = 0; j < kDirectionRings[r].cells; ++j)
            {
                double phi = 0;
                if (kDirectionRings[r].cells == 14)
                    phi = j < 13 ? 25.0 * (j + 1) : 355.0;
                else if (kDirectionRings[r].cells > 1)
                    phi = 360.0 / kDirectionRings[r].cells * j;
                float* c = centres[kDirectionRings[r].first + j];
                c[0] = float(std::sin(theta) * std::cos(phi * kViewDegrees));
                c[1] = float(std::sin(theta) * std::sin(phi * kViewDegrees));
                c[2] = float(std::cos(theta));
            }
        }
        for (int32_t i = 0; i < 10; ++i)
            limits[i] = float(std::cos((9.0 + 18.0 * i) * kViewDegrees));
    }
};

// Made at load time; nothing reads it before main.
const DirectionTables kDirectionTables;

// The sector widths of the rings whose cells are evenly spaced from
// azimuth 0 (degrees; 25 for the 14-cell rings, whose centres start at 25;
// the poles have no sectors).
constexpr float kSectorWidths[11] = {360, 60, 25, 20, 18, 15, 18, 20, 25, 60, 360};

// The two cells of ring q that flank azimuth phi (degrees, 0 <= phi < 360);
// a pole's one cell twice (the second never wins a tie). phi is not
// negative, so a truncation is its floor. Selects rather than branches: the
// rings of consecutive directions vary.
inline void FlankingCells(int32_t q, float phi, int32_t& lower, int32_t& upper)
{
    const DirectionRing& ring = kDirectionRings[q];
    const int32_t j = int32_t(phi / kSectorWidths[q]);
    if (ring.cells == 14)
    {
        // Centres at 25, 50, ..., 325 and 355 degrees.
        const bool inside = phi >= 25.0f && phi < 355.0f;
        lower = ring.first + (inside ? j - 1 : 0);
        upper = ring.first + (inside ? j : 13);
        return;
    }
    const int32_t below = j < ring.cells ? j : ring.cells - 1;
    lower = ring.first + below;
    upper = ring.first + (below + 1 == ring.cells ? 0 : below + 1);
}
}

ViewDistanceHistogram::ViewDistanceHistogram(const KeyframeRemoverSettings* settings) : m_Settings(settings)
{
    const int32_t w = settings->distanceWindow;
    m_BinWidth = 2.0f * std::log(settings->distanceBinRatio) / float(w);
    m_First = w == 1 ? 0 : -(w / 2);
    m_Last = w == 1 ? 0 : w / 2 - 1;
    // (ln x - ln smallest) / width rounds (a half down) past k exactly when
    // x / smallest > e^((k + 0.5) width): a comparison per bin passed in
    // place of a logarithm per distance.
    for (int32_t k = 0; k < kBins; ++k)
        m_RoundUp[k] = std::exp((double(k) + 0.5) * double(m_BinWidth));
}

void ViewDistanceHistogram::fill(const float* distances, uint64_t count)
{
    // Only the bins the last fill marked hold counts.
    for (const int32_t b : m_Bins)
        for (int32_t o = m_First; o <= m_Last; ++o)
            if (b + o >= 0 && b + o < kBins)
                m_Counts[b + o] = 0;
    m_Bins.truncate(0);
    if (count == 0)
        return;
    float smallest = distances[0];
    for (uint64_t i = 1; i < count; ++i)
        smallest = std::fmin(smallest, distances[i]);
    m_LogSmallest = std::log(smallest);
    const int32_t centre = m_Settings->distanceWindow / 2 + 1;
    // A ratio too large for the bins counts in the last bin its window fits.
    const int32_t highest = kBins - 1 - m_Last, lowest = -m_First;
    const bool rising = m_RoundUp[0] > 1.0;
    m_Bins.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
    {
        const float x = distances[i];
        // In doubles: the ratio of two floats may pass the largest float.
        const double ratio = double(x) / double(smallest);
        int32_t t = 0;
        // A bin width of 0 or less (a ratio setting of 1 or less) puts every
        // distance in the first bin.
        while (rising && t < kBins && ratio > m_RoundUp[t])
            ++t;
        int32_t b = t + centre;
        b = b > highest ? highest : b;
        b = b < lowest ? lowest : b;
        for (int32_t o = m_First; o <= m_Last; ++o)
            if (b + o >= 0 && b + o < kBins)
                ++m_Counts[b + o];
        m_Bins.pushBack(b);
    }
}

float ViewDistanceHistogram::share(uint64_t i) const
{
    int32_t least = 1000;
    const int32_t b = m_Bins[i];
    for (int32_t o = m_First; o <= m_Last; ++o)
        if (b + o >= 0 && b + o < kBins && m_Counts[b + o] < least)
            least = m_Counts[b + o];
    return float(least);
}

const float* ViewDirectionHistogram::centre(int32_t cell)
{
    return kDirectionTables.centres[cell];
}

int32_t ViewDirectionHistogram::cellOf(float x, float y, float z)
{
    const DirectionTables& tables = kDirectionTables;
    if (z > tables.limits[0])
        return 0;
    if (z <= tables.limits[9])
        return kCells - 1;
    // Ring r holds limits[r] < z <= limits[r - 1]; the limits fall with i.
    int32_t r = 1;
    for (int32_t i = 1; i < 9; ++i)
        r += z <= tables.limits[i] ? 1 : 0;
    const int32_t n = z > tables.ringCosines[r] ? r - 1 : r + 1;
    const float s = std::sqrt(1.0f - z * z);
    const float a = x / s;
    float phi;
    if (a > 0.999999f)
        phi = 0.0f;
    else if (a < -0.999999f)
        phi = 180.0f;
    else
        phi = std::acos(a) * 57.29578f;
    // s > 0 here: y / s < 0 exactly when y < 0.
    if (y < 0.0f && phi != 0.0f && phi != 180.0f)
        phi = 360.0f - phi;
    // A direction that is not finite has no azimuth.
    if (!(phi >= 0.0f && phi < 360.0f))
        phi = 0.0f;
    int32_t candidates[4];
    FlankingCells(r, phi, candidates[0], candidates[1]);
    FlankingCells(n, phi, candidates[2], candidates[3]);
    int32_t best = candidates[0];
    const float* c = tables.centres[best];
    float bestDot = c[0] * x + c[1] * y + c[2] * z;
    for (int32_t i = 1; i < 4; ++i)
    {
        c = tables.centres[candidates[i]];
        const float dot = c[0] * x + c[1] * y + c[2] * z;
        best = dot > bestDot ? candidates[i] : best;
        bestDot = dot > bestDot ? dot : bestDot;
    }
    return best;
}

void ViewDirectionHistogram::fill(const ViewDirection* directions, uint64_t count)
{
    for (const int32_t c : m_Cells)
        m_Counts[c] = 0;
    m_Cells.truncate(0);
    m_Cells.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
    {
        const ViewDirection& d = directions[i];
        const int32_t c = cellOf(d.v[0], d.v[1], d.v[2]);
        ++m_Counts[c];
        m_Cells.pushBack(c);
    }
}

float KeyframeTextureMeasure(const ImageBuffer& image)
{
    const int32_t w = image.width(), h = image.height();
    if (w < 2 || h < 2 || image.pixels() == nullptr)
        return 0.0f;
    uint64_t sum = 0, count = 0;
    for (int32_t r = 0; r + 1 < h; ++r)
    {
        const uint8_t* row = image.row(r);
        const uint8_t* below = image.row(r + 1);
        for (int32_t c = 0; c + 1 < w; ++c)
        {
            const int32_t dh = int32_t(row[c]) - int32_t(row[c + 1]);
            const int32_t dv = int32_t(row[c]) - int32_t(below[c]);
            const int32_t g = std::abs(dh) > std::abs(dv) ? dh : dv;
            if (std::abs(g) >= 6)
            {
                sum += uint64_t(dh * dh + dv * dv);
                ++count;
            }
        }
    }
    return count == 0 ? 0.0f : float(std::sqrt(double(sum) / double(count)) / 256.0);
}

KeyframeRecordPool::KeyframeRecordPool()
{
    m_Blocks.reserve(1024);
}

KeyframeRecordPool::~KeyframeRecordPool()
{
    for (KeyframeRemovalRecord* block : m_Blocks)
        delete[] block;
}

int32_t KeyframeRecordPool::take()
{
    if (m_Free.empty())
    {
        const uint64_t base = m_Blocks.size() * kBlockRecords;
        // Every index must stay below the "none" value.
        if (base + kBlockRecords > uint64_t(kNone) || !m_Free.reserve(base + kBlockRecords) ||
            !m_Occupancy.reserve(m_Blocks.size() + 1) ||
            (m_Blocks.size() == m_Blocks.capacity() && !m_Blocks.reserve(m_Blocks.size() * 2)))
            return kNone;
        KeyframeRemovalRecord* block = new (std::nothrow) KeyframeRemovalRecord[kBlockRecords];
        if (block == nullptr)
            return kNone;
        m_Blocks.pushBack(block);
        Occupancy none;
        std::memset(none.bits, 0, sizeof(none.bits));
        m_Occupancy.pushBack(none);
        for (uint32_t i = 0; i < kBlockRecords; ++i)
            m_Free.pushBack(int32_t(base + i));
    }
    const int32_t index = m_Free.back();
    m_Free.truncate(m_Free.size() - 1);
    const uint32_t u = uint32_t(index);
    m_Occupancy[u / kBlockRecords].bits[(u / 8) % 16] |= uint8_t(1u << (u % 8));
    m_Blocks[u / kBlockRecords][u % kBlockRecords] = KeyframeRemovalRecord{};
    return index;
}

bool KeyframeRecordPool::inUse(int32_t index) const
{
    if (index < 0)
        return false;
    const uint32_t u = uint32_t(index);
    return u / kBlockRecords < m_Blocks.size() && ((m_Occupancy[u / kBlockRecords].bits[(u / 8) % 16] >> (u % 8)) & 1u);
}

bool KeyframeRecordPool::release(int32_t index)
{
    if (!inUse(index))
        return false;
    const uint32_t u = uint32_t(index);
    m_Occupancy[u / kBlockRecords].bits[(u / 8) % 16] &= uint8_t(~(1u << (u % 8)));
    // The stack once held every index of the blocks, so it has room.
    m_Free.pushBack(index);
    return true;
}
}
