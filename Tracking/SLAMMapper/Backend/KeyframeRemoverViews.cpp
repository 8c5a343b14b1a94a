// The keyframe remover's measures of how a map point is seen (the distance
// and direction histograms), its keyframe record pool and the texture
// measure of a keyframe image.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tracking/SLAMMapper/Backend/KeyframeRemover.h"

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
    // Even rings: the sector below and the next, round the ring.
    const int32_t below = j < ring.cells ? j : ring.cells - 1;
    const int32_t above = below + 1 == ring.cells ? 0 : below + 1;
    // 14-cell rings: centres at 25, 50, ..., 325 and 355 degrees.
    const bool inside = phi >= 25.0f && phi < 355.0f;
    const bool uneven = ring.cells == 14;
    lower = ring.first + (uneven ? (inside ? j - 1 : 0) : below);
    upper = ring.first + (uneven ? (inside ? j : 13) : above);
}

inline float Select(bool condition, float a, float b)
{
    return condition ? a : b;
}

// The cell by the azimuth's arccosine (out of line: the table's lookup
// stays small enough to inline).
[[gnu::noinline]] int32_t DirectionCellByArccosine(const DirectionTables& tables, float x, float y, float z, int32_t r,
                                        int32_t n, float a)
{
    // The arccosine of a inside the limits; 0 or 180 degrees past them.
    const bool high = a > 0.999999f, low = a < -0.999999f;
    float phi = std::acos(Select(high || low, 0.0f, a)) * 57.29578f;
    phi = Select(high, 0.0f, Select(low, 180.0f, phi));
    // s > 0 here: y / s < 0 exactly when y < 0.
    phi = Select(y < 0.0f && phi != 0.0f && phi != 180.0f, 360.0f - phi, phi);
    // A direction that is not finite has no azimuth.
    phi = Select(phi >= 0.0f && phi < 360.0f, phi, 0.0f);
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

// The flanking cells of FlankingCells read from a table by the value of the
// arccosine's argument a = x / s in place of computing the azimuth. The
// range [-1, 1] of a is cut into bins; for each bin, half (y < 0 or not) and
// kind of ring the table holds the lower cell's offset in its ring, or
// kNear when some azimuth of the bin, widened by a margin far above the
// float azimuth's error, lies on a sector border of that kind, where the
// azimuth is computed after all. Kinds: 0 the poles, then the rings of 6,
// 14, 18, 20 and 24 cells.
constexpr int32_t kRingKinds[11] = {0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0};
constexpr int32_t kKindCells[6] = {1, 6, 14, 18, 20, 24};
constexpr int32_t kAzimuthBins = 2048;
constexpr uint8_t kNear = 0xFF;

struct AzimuthTables
{
    // By bin, half and kind: the code of the ring's flanking cells.
    uint8_t codes[kAzimuthBins][2][6];
    // By kind and code: the offsets of the lower and upper cell in the ring.
    uint8_t lower[6][24];
    uint8_t upper[6][24];

    AzimuthTables()
    {
        for (int32_t kind = 0; kind < 6; ++kind)
            for (int32_t code = 0; code < 24; ++code)
            {
                const int32_t cells = kKindCells[kind];
                // A 14-cell ring's code is floor(azimuth / 25) inside 25 to
                // 355 degrees, 0 outside; the others' the sector below.
                const bool uneven = cells == 14;
                lower[kind][code] = uint8_t(uneven ? (code == 0 ? 0 : code - 1) : code % cells);
                upper[kind][code] = uint8_t(uneven ? (code == 0 ? 13 : code) : (code + 1) % cells);
            }
        // The argument's limits, as the float comparisons see them, and
        // the margins: a few float steps of a, and 0.002 degrees of azimuth
        // (the float azimuth is within 1e-4 degrees of the true one).
        const double highest = double(0.999999f), lowest = double(-0.999999f);
        const double slack = 1e-6, margin = 0.002;
        for (int32_t bin = 0; bin < kAzimuthBins; ++bin)
        {
            double aLow = double(bin) / (kAzimuthBins / 2) - 1.0 - slack;
            double aHigh = double(bin + 1) / (kAzimuthBins / 2) - 1.0 + slack;
            aLow = aLow < lowest ? lowest : aLow;
            aHigh = aHigh > highest ? highest : aHigh;
            const double least = std::acos(aHigh) / kViewDegrees - margin;
            const double most = std::acos(aLow) / kViewDegrees + margin;
            for (int32_t half = 0; half < 2; ++half)
            {
                const double from = half == 0 ? least : 360.0 - most;
                const double to = half == 0 ? most : 360.0 - least;
                for (int32_t kind = 0; kind < 6; ++kind)
                    codes[bin][half][kind] = aLow > aHigh ? kNear : Code(kind, from, to);
            }
        }
    }

    // The code every azimuth of [from, to] gives, or kNear.
    static uint8_t Code(int32_t kind, double from, double to)
    {
        const int32_t cells = kKindCells[kind];
        if (cells == 1)
            return 0;
        const double width = cells == 14 ? 25.0 : 360.0 / cells;
        for (int32_t k = 0; k * width <= 360.0; ++k)
            if (from <= k * width && k * width <= to)
                return kNear;
        if (cells == 14 && from <= 355.0 && 355.0 <= to)
            return kNear;
        const double phi = 0.5 * (from + to);
        const int32_t j = int32_t(std::floor(phi / width));
        if (cells == 14)
            return uint8_t(phi >= 25.0 && phi < 355.0 ? j : 0);
        return uint8_t(j < cells ? j : cells - 1);
    }
};

const AzimuthTables kAzimuthTables;

// The cell through the table of azimuth sectors (out of line, as the cell
// table's fallback).
[[gnu::noinline]] int32_t DirectionCellBySectors(const DirectionTables& tables, float x, float y, float z)
{
    // Ring r holds limits[r] < z <= limits[r - 1]; the limits fall with i.
    int32_t r = 1;
    for (int32_t i = 1; i < 9; ++i)
        r += z <= tables.limits[i] ? 1 : 0;
    const int32_t n = z > tables.ringCosines[r] ? r - 1 : r + 1;
    const float s = std::sqrt(1.0f - z * z);
    const float a = x / s;
    // Past the argument's limits (or not a number) the azimuth is fixed by
    // them.
    if (!(a <= 0.999999f && a >= -0.999999f))
        return DirectionCellByArccosine(tables, x, y, z, r, n, a);
    const AzimuthTables& azimuth = kAzimuthTables;
    const uint8_t* codes = azimuth.codes[int32_t((a + 1.0f) * float(kAzimuthBins / 2))][y < 0.0f ? 1 : 0];
    const int32_t kindR = kRingKinds[r], kindN = kRingKinds[n];
    const int32_t codeR = codes[kindR], codeN = codes[kindN];
    if (codeR == kNear || codeN == kNear)
        return DirectionCellByArccosine(tables, x, y, z, r, n, a);
    const int32_t firstR = kDirectionRings[r].first, firstN = kDirectionRings[n].first;
    // The candidates in FlankingCells' order, a later one winning only when
    // strictly nearer.
    const int32_t c0 = firstR + azimuth.lower[kindR][codeR], c1 = firstR + azimuth.upper[kindR][codeR];
    const int32_t c2 = firstN + azimuth.lower[kindN][codeN], c3 = firstN + azimuth.upper[kindN][codeN];
    const float* p0 = tables.centres[c0];
    const float* p1 = tables.centres[c1];
    const float* p2 = tables.centres[c2];
    const float* p3 = tables.centres[c3];
    const float d0 = p0[0] * x + p0[1] * y + p0[2] * z, d1 = p1[0] * x + p1[1] * y + p1[2] * z;
    const float d2 = p2[0] * x + p2[1] * y + p2[2] * z, d3 = p3[0] * x + p3[1] * y + p3[2] * z;
    int32_t best = c0;
    float bestDot = d0;
    best = d1 > bestDot ? c1 : best;
    bestDot = d1 > bestDot ? d1 : bestDot;
    best = d2 > bestDot ? c2 : best;
    bestDot = d2 > bestDot ? d2 : bestDot;
    best = d3 > bestDot ? c3 : best;
    return best;
}

// The cells of whole boxes of directions, proven at first use: the
// directions are indexed by bins of z and of the azimuth's diamond angle
// t = |y| / (|x| + |y|) in the quadrant of the signs of x and y (no
// largest axis to choose, no square root or arccosine); an entry holds the
// cap's cell when the whole box lies in a cap, else the cell that the
// sectors' lookup gives every direction of its box, else a pair of cells of
// which it gives the nearer (a tie is left to it), else kNoCell. Every
// ring, neighbour ring, half and sector choice the box allows is followed,
// with the margins above; a cell is proven when its dot product beats each
// other candidate's by 1e-5 over the whole box (float dot products err by
// less than 1e-6). One cell is sought in 2 x 2 parts of the entry, each
// bounded by the box of its components, a pair over the whole entry.
constexpr int32_t kZBins = 256;
constexpr int32_t kTurnBins = 128;
// (z + 1) times this: z of length 1 + 1e-5 reaches bin kZBins, t = 1 bin
// kTurnBins.
constexpr float kZScale = kZBins / 2.0f;
constexpr double kLengthSlack = 1e-5;
constexpr int32_t kOneCell = 0xFF00;
constexpr int32_t kNoCell = 0xFFFF;

struct CellTables
{
    // kOneCell | cell, a pair first | second << 8, or kNoCell; by z bin,
    // quadrant (1 for x < 0, 2 for y < 0) and t bin.
    uint16_t cells[kZBins + 1][4][kTurnBins + 1];

    CellTables(const DirectionTables& tables, const AzimuthTables& azimuth)
    {
        const double zStep = 2.0 / kZBins, tStep = 1.0 / kTurnBins, slack = 1e-6;
        constexpr int32_t kParts = 2;
        for (int32_t iz = 0; iz <= kZBins; ++iz)
            for (int32_t quadrant = 0; quadrant < 4; ++quadrant)
                for (int32_t it = 0; it <= kTurnBins; ++it)
                {
                    // One cell for the whole entry, proven at once (most
                    // entries) or in parts; else a pair (or one cell) proven
                    // over the whole box.
                    const double z0 = -1.0 + iz * zStep - slack, t0 = it * tStep - slack;
                    double lo[3], hi[3];
                    const bool any = Box(quadrant, z0, z0 + zStep + 2 * slack, t0, t0 + tStep + 2 * slack, lo, hi);
                    int32_t cell = any ? ProvenCapOrCode(tables, azimuth, lo, hi, false) : -1;
                    if (cell != kNoCell)
                    {
                        cells[iz][quadrant][it] = uint16_t(cell == -1 ? kNoCell : cell);
                        continue;
                    }
                    cell = -1;
                    for (int32_t part = 0; part < kParts * kParts && cell != kNoCell; ++part)
                    {
                        const double pz = -1.0 + (iz + double(part % kParts) / kParts) * zStep - slack;
                        const double pt = (it + double(part / kParts) / kParts) * tStep - slack;
                        double partLo[3], partHi[3];
                        if (!Box(quadrant, pz, pz + zStep / kParts + 2 * slack, pt, pt + tStep / kParts + 2 * slack,
                                 partLo, partHi))
                            continue;
                        const int32_t c = ProvenCapOrCode(tables, azimuth, partLo, partHi, false);
                        cell = (cell == -1 || cell == c) && c != kNoCell ? c : kNoCell;
                    }
                    if (cell == kNoCell)
                        cell = ProvenCapOrCode(tables, azimuth, lo, hi, true);
                    cells[iz][quadrant][it] = uint16_t(cell == -1 ? kNoCell : cell);
                }
    }

    // The box of the directions of length 1 +- kLengthSlack of the quadrant
    // whose z lies in [z0, z1] and t in [t0, t1]; false when there is none.
    static bool Box(int32_t quadrant, double z0, double z1, double t0, double t1, double lo[3], double hi[3])
    {
        const double zLeast = z0 <= 0.0 && z1 >= 0.0 ? 0.0 : std::fmin(z0 * z0, z1 * z1);
        const double zMost = std::fmax(z0 * z0, z1 * z1);
        const double top = 1.0 + kLengthSlack - zLeast;
        if (top < 0.0)
            return false;
        // The horizontal length, and the azimuth from the nearer axis:
        // t / (1 - t) is its tangent.
        const double s0 = std::sqrt(std::fmax(0.0, 1.0 - kLengthSlack - zMost)), s1 = std::sqrt(top);
        t0 = std::fmax(t0, 0.0);
        t1 = std::fmin(t1, 1.0);
        const double p0 = std::atan2(t0, 1.0 - t0), p1 = std::atan2(t1, 1.0 - t1);
        const double xLeast = s0 * std::cos(p1), xMost = s1 * std::cos(p0);
        const double yLeast = s0 * std::sin(p0), yMost = s1 * std::sin(p1);
        const bool xNegative = (quadrant & 1) != 0, yNegative = (quadrant & 2) != 0;
        lo[0] = xNegative ? -xMost : xLeast;
        hi[0] = xNegative ? -xLeast : xMost;
        lo[1] = yNegative ? -yMost : yLeast;
        hi[1] = yNegative ? -yLeast : yMost;
        const double zLimit = std::sqrt(1.0 + kLengthSlack);
        lo[2] = std::fmax(z0, -zLimit);
        hi[2] = std::fmin(z1, zLimit);
        return lo[2] <= hi[2];
    }

    // The cap's cell when the whole box lies in it (as the float tests see
    // it: the box's slack covers the rounding of the bins), kNoCell when it
    // reaches into one, else ProvenCode's.
    static int32_t ProvenCapOrCode(const DirectionTables& tables, const AzimuthTables& azimuth, const double lo[3],
                                   const double hi[3], bool pairs)
    {
        if (lo[2] > double(tables.limits[0]))
            return kOneCell;
        if (hi[2] <= double(tables.limits[9]))
            return kOneCell | (ViewDirectionHistogram::kCells - 1);
        if (hi[2] > double(tables.limits[0]) || lo[2] <= double(tables.limits[9]))
            return kNoCell;
        return ProvenCode(tables, azimuth, lo, hi, pairs);
    }

    // What DirectionCellBySectors gives the directions of the box between
    // the caps: kOneCell | the cell they all get, or (when `pairs`) first |
    // second << 8 when they all get the nearer of the two (a tie aside),
    // else kNoCell. Where the box holds directions of more than one
    // ring, neighbour ring, half or sector, every such choice is proven over
    // the whole box.
    static int32_t ProvenCode(const DirectionTables& tables, const AzimuthTables& azimuth, const double lo[3],
                              const double hi[3], bool pairs)
    {
        // The caps are tested before the table.
        const double z0 = std::fmax(lo[2], double(tables.limits[9])), z1 = std::fmin(hi[2], double(tables.limits[0]));
        if (z0 > z1)
            return kNoCell;
        // The rings of [z0, z1]: r += z <= limits[i].
        int32_t rFirst = 1, rLast = 1;
        for (int32_t i = 1; i < 9; ++i)
        {
            rFirst += z1 <= double(tables.limits[i]) ? 1 : 0;
            rLast += z0 <= double(tables.limits[i]) ? 1 : 0;
        }
        // a = x / s over the box, widened for the float steps (the float s
        // may be 3e-6 off, relatively, near the caps).
        const double zLeast = z0 <= 0.0 && z1 >= 0.0 ? 0.0 : std::fmin(z0 * z0, z1 * z1);
        const double zMost = std::fmax(z0 * z0, z1 * z1);
        const double s0 = std::sqrt(1.0 - zMost), s1 = std::sqrt(1.0 - zLeast);
        const double corners[4] = {lo[0] / s0, lo[0] / s1, hi[0] / s0, hi[0] / s1};
        const double aLow = std::fmin(std::fmin(corners[0], corners[1]), std::fmin(corners[2], corners[3])) - 1e-5;
        const double aHigh = std::fmax(std::fmax(corners[0], corners[1]), std::fmax(corners[2], corners[3])) + 1e-5;
        // Past the argument's limits the azimuth is 0 (or 180), which the
        // intervals then reach.
        const bool high = aHigh > double(0.999999f), low = aLow < double(-0.999999f);
        if (high && low)
            return kNoCell;
        const double least = high ? 0.0 : std::acos(aHigh) / kViewDegrees - 0.002;
        const double most = low ? 180.0 : std::acos(aLow) / kViewDegrees + 0.002;
        // The candidates of every choice.
        int32_t choices[80][4];
        int32_t count = 0;
        for (int32_t r = rFirst; r <= rLast; ++r)
        {
            const double ringCosine = tables.ringCosines[r];
            for (const int32_t n : {r - 1, r + 1})
            {
                // n = r - 1 when z > cos(18 r).
                if ((n == r - 1 && !(z1 > ringCosine)) || (n == r + 1 && z0 > ringCosine))
                    continue;
                for (int32_t below = 0; below < 2; ++below)
                {
                    if ((below != 0 && !(lo[1] < 0.0)) || (below == 0 && hi[1] < 0.0))
                        continue;
                    const int32_t kindR = kRingKinds[r], kindN = kRingKinds[n];
                    int32_t codesR[4], codesN[4];
                    const int32_t countR = HalfCodes(kindR, below != 0, least, most, high, codesR);
                    const int32_t countN = HalfCodes(kindN, below != 0, least, most, high, codesN);
                    if (countR == 0 || countN == 0 || count + countR * countN > 80)
                        return kNoCell;
                    for (int32_t i = 0; i < countR; ++i)
                        for (int32_t j = 0; j < countN; ++j)
                        {
                            const int32_t firstR = kDirectionRings[r].first, firstN = kDirectionRings[n].first;
                            int32_t* candidates = choices[count++];
                            candidates[0] = firstR + azimuth.lower[kindR][codesR[i]];
                            candidates[1] = firstR + azimuth.upper[kindR][codesR[i]];
                            candidates[2] = firstN + azimuth.lower[kindN][codesN[j]];
                            candidates[3] = firstN + azimuth.upper[kindN][codesN[j]];
                        }
                }
            }
        }
        if (count == 0)
            return kNoCell;
        int32_t cell = -1;
        for (int32_t c = 0; c < count && cell != kNoCell; ++c)
        {
            const int32_t winner = ProvenWinner(tables, choices[c], lo, hi);
            cell = winner != kNear && (cell == -1 || cell == winner) ? winner : kNoCell;
        }
        if (cell != kNoCell)
            return kOneCell | cell;
        if (!pairs)
            return kNoCell;
        // A pair from the first choice's candidates that every choice holds
        // (in either order: a tie takes the sectors' road), the other
        // candidates losing to one of the two.
        for (int32_t i = 0; i < 4; ++i)
            for (int32_t j = i + 1; j < 4; ++j)
            {
                const int32_t first = choices[0][i], second = choices[0][j];
                bool holds = first != second;
                for (int32_t c = 0; c < count && holds; ++c)
                {
                    const int32_t* candidates = choices[c];
                    int32_t at = -1, atSecond = -1;
                    for (int32_t k = 3; k >= 0; --k)
                    {
                        at = candidates[k] == first ? k : at;
                        atSecond = candidates[k] == second ? k : atSecond;
                    }
                    holds = at != -1 && atSecond != -1;
                    for (int32_t k = 0; k < 4 && holds; ++k)
                    {
                        const int32_t other = candidates[k];
                        if (other != first && other != second)
                            holds = LeastMargin(tables, first, other, lo, hi) > 1e-5 ||
                                    LeastMargin(tables, second, other, lo, hi) > 1e-5;
                    }
                }
                if (holds)
                    return first | second << 8;
            }
        return kNoCell;
    }

    // The codes of a half's azimuths (y < 0 when `below`) for the azimuths
    // [least, most] of the upper half; `high` when the argument may pass
    // its upper limit, whose azimuth 0 either half may then take.
    static int32_t HalfCodes(int32_t kind, bool below, double least, double most, bool high, int32_t codes[4])
    {
        if (!below)
            return Codes(kind, least, most, codes);
        const double limit = std::acos(double(0.999999f)) / kViewDegrees - 0.002;
        int32_t count = Codes(kind, 360.0 - most, 360.0 - (high ? limit : least), codes);
        if (!high || count == 0)
            return count;
        int32_t zero[4];
        if (Codes(kind, 0.0, 0.0, zero) != 1)
            return 0;
        for (int32_t i = 0; i < count; ++i)
            if (codes[i] == zero[0])
                return count;
        if (count == 4)
            return 0;
        codes[count++] = zero[0];
        return count;
    }

    // The codes the azimuths of [from, to] give (at most 4, else none).
    static int32_t Codes(int32_t kind, double from, double to, int32_t codes[4])
    {
        const int32_t cells = kKindCells[kind];
        if (cells == 1)
        {
            codes[0] = 0;
            return 1;
        }
        if (from < 0.0 || to >= 360.0)
            return 0;
        const double width = cells == 14 ? 25.0 : 360.0 / cells;
        // The code of every stretch between the borders in [from, to].
        double borders[32];
        int32_t count = 0;
        borders[count++] = from;
        for (int32_t k = 1; k * width < 360.0; ++k)
            if (from < k * width && k * width <= to)
                borders[count++] = k * width;
        if (cells == 14 && from < 355.0 && 355.0 <= to)
            borders[count++] = 355.0;
        std::sort(borders, borders + count);
        int32_t found = 0;
        for (int32_t b = 0; b < count; ++b)
        {
            // The middle of the stretch from this border to the next (a
            // border at `to` itself stands for the stretch above it).
            const double phi = 0.5 * (borders[b] + (b + 1 < count ? borders[b + 1] : to));
            const int32_t j = int32_t(std::floor(phi / width));
            const int32_t code = cells == 14 ? (phi >= 25.0 && phi < 355.0 ? j : 0) : (j < cells ? j : cells - 1);
            bool seen = false;
            for (int32_t i = 0; i < found; ++i)
                seen = seen || codes[i] == code;
            if (!seen)
            {
                if (found == 4)
                    return 0;
                codes[found++] = code;
            }
        }
        return found;
    }

    // The candidate whose dot product beats each other one's by 1e-5 over
    // the whole box, or kNear.
    static int32_t ProvenWinner(const DirectionTables& tables, const int32_t candidates[4], const double lo[3],
                                const double hi[3])
    {
        for (int32_t c = 0; c < 4; ++c)
        {
            const int32_t winner = candidates[c];
            bool beats = true;
            for (int32_t o = 0; o < 4 && beats; ++o)
                beats = candidates[o] == winner || LeastMargin(tables, winner, candidates[o], lo, hi) > 1e-5;
            if (beats)
                return winner;
        }
        return kNear;
    }

    // The least of (centre(winner) - centre(other)) . v over the box.
    static double LeastMargin(const DirectionTables& tables, int32_t winner, int32_t other, const double lo[3],
                              const double hi[3])
    {
        double least = 0.0;
        for (int32_t i = 0; i < 3; ++i)
        {
            const double g = double(tables.centres[winner][i]) - double(tables.centres[other][i]);
            least += std::fmin(g * lo[i], g * hi[i]);
        }
        return least;
    }
};

// Proven at first use (a few hundred thousand boxes), out of line so that
// the first-use test inlines.
[[gnu::noinline]] const CellTables* MakeCellTables()
{
    return new CellTables(kDirectionTables, kAzimuthTables);
}

inline const CellTables& TheCellTables()
{
    static const CellTables* const tables = MakeCellTables();
    return *tables;
}

// The caps, then the sectors' road (out of line: the table's fallback).
[[gnu::noinline]] int32_t DirectionCellByCapsAndSectors(const DirectionTables& tables, float x, float y, float z)
{
    if (z > tables.limits[0])
        return 0;
    if (z <= tables.limits[9])
        return ViewDirectionHistogram::kCells - 1;
    return DirectionCellBySectors(tables, x, y, z);
}

inline int32_t DirectionCell(const DirectionTables& tables, const CellTables& cellTables, float x, float y, float z)
{
    // (The float length errs by far less than the boxes' slack left over.)
    const float length = x * x + y * y + z * z;
    if (length >= float(1.0 - 0.8 * kLengthSlack) && length <= float(1.0 + 0.8 * kLengthSlack))
    {
        const float ax = std::fabs(x), ay = std::fabs(y);
        // |x| + |y| is 0 only at a pole, whose bins are the caps' whatever
        // t; the tiny term keeps t a number there and changes no other sum.
        const float t = ay / (ax + ay + 1e-30f);
        const int32_t iz = int32_t((z + 1.0f) * kZScale);
        const int32_t it = int32_t(t * float(kTurnBins));
        const int32_t quadrant = (x < 0.0f ? 1 : 0) | (y < 0.0f ? 2 : 0);
        const uint32_t code = cellTables.cells[iz][quadrant][it];
        const uint32_t first = code & 0xFFu, second = code >> 8;
        if (second == 0xFFu && first != 0xFFu)
            return int32_t(first);
        if (second != 0xFFu)
        {
            // The nearer of the pair; a tie goes the sectors' road, which
            // knows which of the two comes first.
            const float* p = tables.centres[first];
            const float* q = tables.centres[second];
            const float dp = p[0] * x + p[1] * y + p[2] * z, dq = q[0] * x + q[1] * y + q[2] * z;
            if (dq != dp)
                return int32_t(dq > dp ? second : first);
        }
    }
    return DirectionCellByCapsAndSectors(tables, x, y, z);
}

inline int32_t DirectionCellByArccosine(const DirectionTables& tables, float x, float y, float z)
{
    if (z > tables.limits[0])
        return 0;
    if (z <= tables.limits[9])
        return ViewDirectionHistogram::kCells - 1;
    int32_t r = 1;
    for (int32_t i = 1; i < 9; ++i)
        r += z <= tables.limits[i] ? 1 : 0;
    const int32_t n = z > tables.ringCosines[r] ? r - 1 : r + 1;
    const float s = std::sqrt(1.0f - z * z);
    return DirectionCellByArccosine(tables, x, y, z, r, n, x / s);
}
}

ViewDistanceHistogram::ViewDistanceHistogram(const KeyframeRemoverSettings* settings) : m_Settings(settings)
{
    const int32_t w = settings->distanceWindow;
    m_BinWidth = 2.0f * std::log(settings->distanceBinRatio) / float(w);
    m_First = w == 1 ? 0 : -(w / 2);
    m_Last = w == 1 ? 0 : w / 2 - 1;
    // Then the clamped bins' windows lie inside the bins.
    m_Fits = m_Last - m_First <= kBins - 1;
    // (ln x - ln smallest) / width rounds (a half down) past k exactly when
    // x / smallest > e^((k + 0.5) width): a comparison per bin passed in
    // place of a logarithm per distance.
    for (int32_t k = 0; k < kBins; ++k)
        m_RoundUp[k] = std::exp((double(k) + 0.5) * double(m_BinWidth));
    // A float ratio x * (1 / smallest) errs by less than 1.2e-7, relatively;
    // the float bounds lie 2.4e-7 or more from the thresholds.
    m_Quick = m_RoundUp[0] > 1.0 && m_RoundUp[3] < 1e30;
    for (int32_t k = 0; k < 4; ++k)
    {
        m_Above[k] = float(m_RoundUp[k] * (1.0 + 3e-7));
        m_Below[k] = float(m_RoundUp[k] * (1.0 - 3e-7));
    }
}

void ViewDistanceHistogram::fill(const float* distances, uint64_t count)
{
    // Only the bins the last fill marked hold counts.
    for (const int32_t b : m_Bins)
        for (int32_t o = m_First; o <= m_Last; ++o)
            if (m_Fits || (b + o >= 0 && b + o < kBins))
                m_Counts[b + o] = 0;
    m_Bins.truncate(0);
    int32_t* bins = count == 0 ? nullptr : m_Bins.appendUninitialised(count);
    if (bins == nullptr)
        return;
    binsOf(distances, count, bins);
    const int32_t first = m_First, last = m_Last;
    int32_t* counts = m_Counts;
    for (uint64_t i = 0; i < count; ++i)
    {
        const int32_t b = bins[i];
        if (m_Fits)
        {
            for (int32_t o = first; o <= last; ++o)
                ++counts[b + o];
        }
        else
        {
            for (int32_t o = first; o <= last; ++o)
                if (b + o >= 0 && b + o < kBins)
                    ++counts[b + o];
        }
    }
}

namespace
{
// The distances four at a time (SSE2 here, NEON on the phone); each lane's
// step is the scalar form's operation (-ffp-contract=off keeps products and
// sums apart).
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));

inline F4 Splat4(float v)
{
    return F4{v, v, v, v};
}

inline I4 Splat4(int32_t v)
{
    return I4{v, v, v, v};
}

inline F4 Load4(const float* p)
{
    F4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// The smallest of the distances as the loop "d < smallest ? d : smallest"
// from the first finds it (a distance that is not a number passed over): the
// same value in any order when it is above 0; else (a zero's sign, a first
// distance that is not a number) that loop, then fmin's.
inline float SmallestDistance(const float* distances, uint64_t count)
{
    float smallest = distances[0];
    if (count >= 4)
    {
        // The last four end at the last distance.
        F4 least = Splat4(smallest);
        for (uint64_t i = 0;; i += 4)
        {
            const F4 d = Load4(distances + (i + 4 <= count ? i : count - 4));
            const I4 less = d < least;
            least = reinterpret_cast<F4>((less & reinterpret_cast<I4>(d)) | (~less & reinterpret_cast<I4>(least)));
            if (i + 4 >= count)
                break;
        }
        for (int32_t k = 0; k < 4; ++k)
            smallest = least[k] < smallest ? least[k] : smallest;
    }
    else
        for (uint64_t i = 1; i < count; ++i)
            smallest = distances[i] < smallest ? distances[i] : smallest;
    if (smallest > 0.0f)
        return smallest;
    smallest = distances[0];
    for (uint64_t i = 1; i < count; ++i)
        smallest = distances[i] < smallest ? distances[i] : smallest;
    if (smallest != smallest)
        for (uint64_t i = 1; i < count; ++i)
            smallest = std::fmin(smallest, distances[i]);
    return smallest;
}
}

void ViewDistanceHistogram::binsOf(const float* distances, uint64_t count, int32_t* bins)
{
    if (count == 0)
        return;
    const float smallest = SmallestDistance(distances, count);
    m_Smallest = smallest;
    const int32_t centre = m_Settings->distanceWindow / 2 + 1;
    // A ratio too large for the bins counts in the last bin its window fits.
    const int32_t highest = kBins - 1 - m_Last, lowest = -m_First;
    const bool rising = m_RoundUp[0] > 1.0;
    const double* roundUp = m_RoundUp;
    // The Part's quotient, in doubles (the ratio of two floats may pass the
    // largest float). The thresholds rise, so t is the number passed. A bin
    // width of 0 or less (a ratio setting of 1 or less) puts every distance
    // in the first bin.
    const auto exact = [&](float x) {
        int32_t t = 0;
        if (rising)
        {
            const double ratio = double(x) / double(smallest);
            t = (ratio > roundUp[0]) + (ratio > roundUp[1]) + (ratio > roundUp[2]) + (ratio > roundUp[3]);
            if (t == 4)
                while (t < kBins && ratio > roundUp[t])
                    ++t;
        }
        int32_t b = t + centre;
        b = b > highest ? highest : b;
        b = b < lowest ? lowest : b;
        return b;
    };
    // The float ratio x times the inverse against the first four bounds
    // (most points' distances are near each other), the quotient where it
    // lies between a bound and its threshold or past the fourth. The inverse
    // and the ratio stay normal floats while the smallest lies within
    // 2^-100 to 2^100 (a ratio past the floats passes all four).
    if (!m_Quick || !(smallest >= 0x1p-100f && smallest <= 0x1p100f))
    {
        for (uint64_t i = 0; i < count; ++i)
            bins[i] = exact(distances[i]);
        return;
    }
    const F4 inverse = Splat4(1.0f / smallest);
    const F4 above0 = Splat4(m_Above[0]), above1 = Splat4(m_Above[1]), above2 = Splat4(m_Above[2]),
             above3 = Splat4(m_Above[3]);
    const F4 below0 = Splat4(m_Below[0]), below1 = Splat4(m_Below[1]), below2 = Splat4(m_Below[2]),
             below3 = Splat4(m_Below[3]);
    // The last four end at the last distance, over some of the four before
    // (whose bins they give again); fewer than four fill the lanes past
    // them with the first distance (dropped).
    int32_t few[4];
    for (uint64_t i = 0;; i += 4)
    {
        const uint64_t at = count < 4 ? 0 : (i + 4 <= count ? i : count - 4);
        const float d0 = distances[0];
        const F4 x = count >= 4 ? Load4(distances + at)
                                : F4{d0, count > 1 ? distances[1] : d0, count > 2 ? distances[2] : d0, d0};
        const F4 near = x * inverse;
        // Comparisons give -1 in the lanes that pass.
        const I4 surely = -((near > above0) + (near > above1) + (near > above2) + (near > above3));
        const I4 maybe = -((near > below0) + (near > below1) + (near > below2) + (near > below3));
        I4 b = surely + centre;
        const I4 high = b > Splat4(highest), low = b < Splat4(lowest);
        b = (high & highest) | (low & lowest) | (~(high | low) & b);
        int32_t* out = count >= 4 ? bins + at : few;
        std::memcpy(out, &b, sizeof(b));
        const I4 open = (surely != maybe) | (surely == Splat4(4));
        if ((open[0] | open[1] | open[2] | open[3]) != 0)
            for (int32_t k = 0; k < 4; ++k)
                if (open[k] != 0)
                    out[k] = exact(x[k]);
        if (count < 4)
        {
            for (uint64_t k = 0; k < count; ++k)
                bins[k] = few[k];
            return;
        }
        if (at + 4 == count)
            return;
    }
}

const float* ViewDirectionHistogram::centre(int32_t cell)
{
    return kDirectionTables.centres[cell];
}

int32_t ViewDirectionHistogram::cellOf(float x, float y, float z)
{
    return DirectionCell(kDirectionTables, TheCellTables(), x, y, z);
}

int32_t ViewDirectionHistogram::cellOfByArccosine(float x, float y, float z)
{
    return DirectionCellByArccosine(kDirectionTables, x, y, z);
}

void ViewDirectionHistogram::cellsOf(const ViewDirection* directions, uint64_t count, int32_t* cells)
{
    const DirectionTables& tables = kDirectionTables;
    const CellTables& cellTables = TheCellTables();
    for (uint64_t i = 0; i < count; ++i)
        cells[i] = DirectionCell(tables, cellTables, directions[i].v[0], directions[i].v[1], directions[i].v[2]);
}

int32_t* ViewDirectionHistogram::restart(uint64_t count)
{
    // Only the cells the last fill marked hold counts.
    for (const int32_t c : m_Cells)
        m_Counts[c] = 0;
    m_Cells.truncate(0);
    return m_Cells.appendUninitialised(count);
}

void ViewDirectionHistogram::fill(const ViewDirection* directions, uint64_t count)
{
    int32_t* cells = restart(count);
    if (cells == nullptr)
        return;
    cellsOf(directions, count, cells);
    for (uint64_t i = 0; i < count; ++i)
        ++m_Counts[cells[i]];
}

void ViewDirectionHistogram::fillCells(const int32_t* cells, uint64_t count)
{
    int32_t* own = restart(count);
    if (own == nullptr)
        return;
    for (uint64_t i = 0; i < count; ++i)
    {
        own[i] = cells[i];
        ++m_Counts[cells[i]];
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
}
