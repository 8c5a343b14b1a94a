/*
 * Fits lines and parabolas to integer points, warps images, finds valleys in profiles and groups
 * look-alike character codes. The RANSAC fits draw point subsets from a fixed sample table, count
 * the points near each trial curve and pass the best set to the least-squares solver, which goes
 * through InvertMatrix. The position in the table is per-thread state that each RANSAC fit resets,
 * so equal input gives equal curves. ValleyFinder and CharEquivalence keep their own arrays, sized
 * once at creation.
 */
#include "Tracking/TextDetection/Engine/TextGeometry.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/MorphologyFilters.h"

namespace VRIX
{
// ---- the sample sequence -----------------------------------------------------------

namespace
{
// One fit makes at most 50 draws of two or three samples, so 150 at most, and does not wrap around
// the table.
constexpr int32_t kSampleCount = 200;

struct SampleTable
{
    int32_t values[kSampleCount];
};

// The first eight values are the recogniser's; the rest are a fixed
// sequence of ours in the same range (98 to 64721).
constexpr SampleTable MakeSamples()
{
    SampleTable table{};
    const int32_t head[8] = {55235, 48862, 11331, 6255, 55189, 16052, 11880, 39582};
    for (int32_t i = 0; i < 8; ++i)
        table.values[i] = head[i];
    uint32_t state = 0x2545F491u;
    for (int32_t i = 8; i < kSampleCount; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // The shift drops the low bits, which repeat quickly in a generator modulo 2^32. The
        // remainder by 64624 lies in 0 to 64623, so the value lies in 98 to 64721.
        table.values[i] = 98 + static_cast<int32_t>((state >> 8) % (64721u - 98u + 1u));
    }
    return table;
}

// Built at compile time and constant, so threads share it without locking.
constexpr SampleTable kSamples = MakeSamples();
// Per thread: line fits run on the detector's line workers and the
// builder's training jobs at once, each fit restarting the sequence.
thread_local uint32_t g_SamplePosition = 0;

// Compared strictly: with the perpendicular distance in the line fit, with the vertical distance
// in the parabola fit.
constexpr float kInlierDistance = 1.4684687f;
}

int32_t NextTextSample()
{
    const int32_t value = kSamples.values[g_SamplePosition % kSampleCount];
    ++g_SamplePosition;
    return value;
}

void ResetTextSamples()
{
    g_SamplePosition = 0;
}

// ---- small matrices and least squares ----------------------------------------------

bool InvertMatrix(const float* m, int32_t n, float* out)
{
    if (n == 2)
    {
        // Matrices are row by row. The 2 x 2 case writes out while still reading m, so the two
        // must not be the same array. {2, 1, 1, 1} has determinant 1 and gives {1, -1, -1, 2}.
        const float det = m[0] * m[3] - m[1] * m[2];
        if (det == 0)
            return false;
        out[0] = m[3] / det;
        out[1] = -m[1] / det;
        out[2] = -m[2] / det;
        out[3] = m[0] / det;
        return true;
    }
    if (n == 3)
    {
        // A, B and C are the cofactors of the first row; they serve the determinant and then fill
        // the first column of the inverse (out[0], out[3], out[6]), since the cofactor matrix is
        // transposed. When the determinant is exactly 0, out stays untouched.
        const float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
        const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
        const float det = a * A + b * B + c * C;
        if (det == 0)
            return false;
        out[0] = A / det;
        out[1] = -(b * i - c * h) / det;
        out[2] = (b * f - c * e) / det;
        out[3] = B / det;
        out[4] = (a * i - c * g) / det;
        out[5] = -(a * f - c * d) / det;
        out[6] = C / det;
        out[7] = -(a * h - b * g) / det;
        out[8] = (a * e - b * d) / det;
        return true;
    }
    return false;
}

void SolveLeastSquares(const float* a, int32_t columns, int32_t rows, const float* b, float* x)
{
    // The fixed arrays below hold 3 x 3 values at most, and InvertMatrix handles sizes 2 and 3
    // only. For another column count x is not written at all.
    if (columns < 2 || columns > 3)
        return;
    // Zeroed up front so that a singular system leaves a defined result of all zeros.
    for (int32_t j = 0; j < columns; ++j)
        x[j] = 0;
    // Solves the normal equations (A^T A) x = A^T b. For the points (0, 1), (1, 3), (2, 5) and a
    // line, ata is {3, 3, 3, 5} and atb {9, 13}, which gives x = {1, 2}, that is y = 1 + 2x.
    float ata[9], atb[3], inverse[9];
    for (int32_t p = 0; p < columns; ++p)
    {
        double sb = 0;
        for (int32_t r = 0; r < rows; ++r)
            sb += static_cast<double>(a[r * columns + p]) * b[r];
        atb[p] = static_cast<float>(sb);
        for (int32_t q = 0; q < columns; ++q)
        {
            // Summed in double because the parabola's terms reach x^4: at x = 1000 that is 10^12,
            // far more than the 24 bits a float keeps exactly.
            double s = 0;
            for (int32_t r = 0; r < rows; ++r)
                s += static_cast<double>(a[r * columns + p]) * a[r * columns + q];
            ata[p * columns + q] = static_cast<float>(s);
        }
    }
    if (!InvertMatrix(ata, columns, inverse))
        return;
    for (int32_t p = 0; p < columns; ++p)
    {
        float s = 0;
        for (int32_t q = 0; q < columns; ++q)
            s += inverse[p * columns + q] * atb[q];
        x[p] = s;
    }
}

namespace
{
void FitPolynomial(const KitVector<TextPoint>& points, int32_t columns, TextCurve& result)
{
    // Without points, or when the system is singular (a line through points that share one x), the
    // curve stays all zero.
    result = TextCurve{};
    const int32_t rows = static_cast<int32_t>(points.size());
    if (rows == 0)
        return;
    KitVector<float> a, b;
    a.resize(static_cast<uint64_t>(rows) * columns);
    b.resize(static_cast<uint64_t>(rows));
    for (int32_t r = 0; r < rows; ++r)
    {
        // Each row holds 1, x and, for three columns, x squared, so the solution comes out as c0,
        // c1, c2 in that order.
        const float x = static_cast<float>(points[r].x);
        a[r * columns] = 1;
        a[r * columns + 1] = x;
        if (columns == 3)
            a[r * columns + 2] = x * x;
        b[r] = static_cast<float>(points[r].y);
    }
    float c[3] = {0, 0, 0};
    SolveLeastSquares(a.data(), columns, rows, b.data(), c);
    result.c0 = c[0];
    result.c1 = c[1];
    result.c2 = columns == 3 ? c[2] : 0;
}

// ln(0.01) / ln(1 - w^power) rounded, or 0 when that is not a positive count.
int32_t NeededIterations(double w, int power)
{
    // The number of draws after which, with 99 percent probability, at least one consisted of
    // inliers alone. For w = 0.5 and power 2 it is ln(0.01) / ln(0.75) = 16.01, so 16. For w = 1
    // the denominator is minus infinity, the value 0.5 and the result 0.
    const double denominator = std::log(1 - std::pow(w, power));
    const double value = std::log(0.01) / denominator + 0.5;
    // Written as a negation so that NaN is turned into 0 as well; the upper bound keeps the cast
    // to int32_t defined.
    if (!(value >= 1) || value >= static_cast<double>(INT32_MAX))
        return 0;
    return static_cast<int32_t>(value);
}
}

void LeastSquaresLine(const KitVector<TextPoint>& points, TextCurve& result)
{
    FitPolynomial(points, 2, result);
}

void LeastSquaresParabola(const KitVector<TextPoint>& points, TextCurve& result)
{
    FitPolynomial(points, 3, result);
}

// ---- RANSAC fits -------------------------------------------------------------------

void FitLineRansac(const KitVector<TextPoint>& points, TextCurve& result)
{
    result = TextCurve{};
    const int64_t n = static_cast<int64_t>(points.size());
    // Two points at least: the draws take remainders by n / 2.
    if (n < 2)
        return;
    // Restarting the sequence makes the result depend on the points alone, not on earlier fits of
    // this thread.
    ResetTextSamples();
    int64_t best = 0;
    float bestSum = FLT_MAX, slope = 0, intercept = 0;
    int32_t needed = INT32_MAX, tries = 0, counted = 0;
    KitVector<TextPoint> kept, inliers;
    do
    {
        const int64_t r1 = NextTextSample(), r2 = NextTextSample();
        TextPoint p1, p2;
        // The first 2n tries take one point from each half of the list, so the two are different
        // entries. With n = 10 the first samples 55235 and 48862 pick points[0] and points[5 + 2].
        // With at most 50 tries, the free draw below is reached only for n up to 24.
        if (tries < 2 * n)
        {
            const int64_t h = n / 2;
            p1 = points[r1 % h];
            p2 = points[h + r2 % h];
        }
        else
        {
            p1 = points[r1 % n];
            p2 = points[r2 % n];
        }
        // A pair with equal x counts as a try, while a line that gathers too few points does not;
        // the separate limit on tries still ends the loop in that case.
        bool countsTry = true;
        if (p1.x != p2.x)
        {
            // The line as f * x + e * y + m = 0, with e non-zero because the x differ. For (0, 1)
            // and (2, 5): f = -4, e = 2, m = -2, so the slope -f / e is 2 and the intercept -m / e
            // is 1.
            const float f = static_cast<float>(p1.y - p2.y), e = static_cast<float>(p2.x - p1.x);
            const float m = static_cast<float>(p1.x) * p2.y - static_cast<float>(p2.x) * p1.y;
            const float g = std::sqrt(e * e + f * f);
            inliers.resize(0);
            float s = 0;
            for (const TextPoint& p : points)
            {
                const float d = std::fabs(m + f * p.x + e * p.y) / g;
                if (d < kInlierDistance)
                {
                    inliers.pushBack(p);
                    s += d;
                }
            }
            const int64_t k = static_cast<int64_t>(inliers.size());
            // The two drawn points lie on their own line, so up to two inliers means no other
            // point supports it.
            if (k <= 2)
                countsTry = false;
            else
            {
                const int32_t iterations = NeededIterations(static_cast<double>(k) / n, 2);
                // The bound only ever shrinks: a larger inlier share needs fewer draws, and a
                // later, poorer line does not raise it again.
                if (iterations > 0)
                    needed = std::min(needed, iterations);
                // More inliers win; on a tie the smaller sum of distances does.
                if (k > best || (k == best && s < bestSum))
                {
                    kept = inliers;
                    best = k;
                    bestSum = s;
                    slope = -f / e;
                    intercept = -m / e;
                }
            }
        }
        if (countsTry)
            ++counted;
        ++tries;
    } while (counted < needed && counted <= 49 && tries < 50);
    // The final line is refitted to all points of the best set, not just the two drawn. Slope and
    // intercept change only together with best, so the other branch gives the zero line.
    if (best > 2)
        LeastSquaresLine(kept, result);
    else
    {
        result.c0 = intercept;
        result.c1 = slope;
    }
    result.c2 = 0;
}

bool FitParabolaRansac(const KitVector<TextPoint>& points, TextCurve& result)
{
    result = TextCurve{};
    const int64_t n = static_cast<int64_t>(points.size());
    // Three points at least: the draws below take remainders by n / 3, which must not be 0.
    if (n < 3)
        return false;
    ResetTextSamples();
    int64_t best = 0;
    float bestSum = FLT_MAX;
    TextCurve keptCurve;
    int32_t needed = INT32_MAX, tries = 0, counted = 0;
    KitVector<TextPoint> kept, inliers;
    do
    {
        const int64_t r1 = NextTextSample(), r2 = NextTextSample(), r3 = NextTextSample();
        TextPoint p[3];
        // As in the line fit, but with thirds: for n = 10, t is 3 and the samples 55235, 48862,
        // 11331 pick points[2], points[3 + 1] and points[6 + 0]. The free draw is reached only for
        // n up to 16.
        if (tries < 3 * n)
        {
            const int64_t t = n / 3;
            p[0] = points[r1 % t];
            p[1] = points[t + r2 % t];
            p[2] = points[2 * t + r3 % t];
        }
        else
        {
            p[0] = points[r1 % n];
            p[1] = points[r2 % n];
            p[2] = points[r3 % n];
        }
        bool countsTry = true;
        // Two points with equal x would make two rows of the matrix equal in their x terms, so no
        // parabola could be solved from them.
        if (p[0].x != p[1].x && p[0].x != p[2].x && p[1].x != p[2].x)
        {
            float m[9], inverse[9];
            for (int i = 0; i < 3; ++i)
            {
                const float x = static_cast<float>(p[i].x);
                m[i * 3] = 1;
                m[i * 3 + 1] = x;
                m[i * 3 + 2] = x * x;
            }
            TextCurve curve;
            if (InvertMatrix(m, 3, inverse))
            {
                float c[3];
                // The inverse times the three y values gives the coefficients of the parabola
                // through the drawn points.
                for (int i = 0; i < 3; ++i)
                    c[i] = inverse[i * 3] * p[0].y + inverse[i * 3 + 1] * p[1].y + inverse[i * 3 + 2] * p[2].y;
                curve = TextCurve{c[0], c[1], c[2]};
            }
            inliers.resize(0);
            float s = 0;
            for (const TextPoint& q : points)
            {
                const float x = static_cast<float>(q.x);
                // The vertical distance, simpler than the perpendicular one that the line fit
                // uses.
                const float d = std::fabs(curve.c0 + curve.c1 * x + curve.c2 * x * x - q.y);
                if (d < kInlierDistance)
                {
                    inliers.pushBack(q);
                    s += d;
                }
            }
            const int64_t k = static_cast<int64_t>(inliers.size());
            // The three drawn points determine the curve, so at least one more has to support it.
            if (k <= 3)
                countsTry = false;
            else
            {
                const int32_t iterations = NeededIterations(static_cast<double>(k) / n, 3);
                if (iterations > 0)
                    needed = std::min(needed, iterations);
                if (k > best || (k == best && s < bestSum))
                {
                    kept = inliers;
                    best = k;
                    bestSum = s;
                    keptCurve = curve;
                }
            }
        }
        if (countsTry)
            ++counted;
        ++tries;
    } while (counted < needed && counted <= 49 && tries < 50);
    if (best > 3)
    {
        LeastSquaresParabola(kept, result);
        // False reports that the bend is too slight to matter, yet result still holds the refitted
        // parabola. At the limit the curve departs from its vertex tangent by 0.000035 * 100 * 100
        // = 0.35 pixels at a distance of 100 pixels.
        return std::fabs(result.c2) >= 0.000035f;
    }
    result = keptCurve;
    return true;
}

// ---- affine transforms and the warp ------------------------------------------------

bool AffineFromTriangles(const TextPointF* a, const TextPointF* b, float* out)
{
    const float from[6] = {a[0].x, a[0].y, a[1].x, a[1].y, a[2].x, a[2].y};
    const float to[6] = {b[0].x, b[0].y, b[1].x, b[1].y, b[2].x, b[2].y};
    return orvex::ipp::AffineFromThreePoints(from, to, out) == orvex::ipp::kOk;
}

TextPointF ApplyAffine(const TextPointF& p, const float* m)
{
    // The layout is {a, b, tx, c, d, ty}: {2, 0, 5, 0, 2, 1} takes (3, 4) to (11, 9).
    return TextPointF{m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]};
}

float PointDistance(const TextPointF& p, const TextPointF& q)
{
    const float dx = p.x - q.x, dy = p.y - q.y;
    return std::sqrt(dx * dx + dy * dy);
}

void Cross3(const float* u, const float* v, float* out)
{
    // All three components are computed before out is written, so out may be u or v itself.
    const float x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void WarpAffineBilinear(const ByteImage& src, ByteImage& dst, const float* m)
{
    if (dst.empty())
        return;
    // Cleared before any other check, so output pixels that map outside the source, and the whole
    // output when the source or matrix is unusable, end up 0.
    for (int32_t r = 0; r < dst.height; ++r)
        std::memset(dst.row(r), 0, static_cast<size_t>(dst.width));
    if (src.empty() || src.width <= 0 || src.height <= 0)
        return;
    // Steps beyond 2^46 in 16.16 cannot land a row inside any image.
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(m[i]) || std::fabs(m[i]) > 1e9f)
            return;
    // The matrix leads from output to source. Its entries become 16.16 fixed point, so a step of
    // 0.5 is 32768; du and dv are the source steps per output column, ru and rv those per output
    // row.
    const int64_t du = static_cast<int64_t>(m[0] * 65536.0), dv = static_cast<int64_t>(m[3] * 65536.0);
    const int64_t ru = static_cast<int64_t>(m[1] * 65536.0), rv = static_cast<int64_t>(m[4] * 65536.0);
    int64_t u0 = static_cast<int64_t>(m[2] * 65536.0), v0 = static_cast<int64_t>(m[5] * 65536.0);
    // The last pixel is included. Exactly on it the fraction is 0, so the neighbour to the right
    // or below is not read.
    const int64_t maxU = static_cast<int64_t>(src.width - 1) << 16, maxV = static_cast<int64_t>(src.height - 1) << 16;
    auto inside = [&](int64_t u, int64_t v) { return u >= 0 && u <= maxU && v >= 0 && v <= maxV; };
    for (int32_t r = 0; r < dst.height; ++r, u0 += ru, v0 += rv)
    {
        uint8_t* out = dst.row(r);
        int32_t first = 0, last = dst.width - 1;
        // The steps along a row are constant and the source rectangle is convex, so the columns
        // that map inside form one run. Trimming both ends finds it; if there is none, first ends
        // beyond last and the row stays 0.
        while (first < dst.width && !inside(u0 + first * du, v0 + first * dv))
            ++first;
        while (last >= first && !inside(u0 + last * du, v0 + last * dv))
            --last;
        for (int32_t c = first; c <= last; ++c)
        {
            const int64_t u = u0 + c * du, v = v0 + c * dv;
            if (!inside(u, v))
                continue;
            const int32_t x0 = static_cast<int32_t>(u >> 16), y0 = static_cast<int32_t>(v >> 16);
            const int32_t fx = static_cast<int32_t>(u & 0xFFFF), fy = static_cast<int32_t>(v & 0xFFFF);
            const uint8_t* row0 = src.row(y0);
            const int32_t p = row0[x0];
            // Blends in 16.16: p = 100, a right neighbour of 200 and fx = 32768 give 150. A
            // fraction above 0 means x0 is not the last column, so x0 + 1 exists.
            const int32_t top = fx > 0 ? p + (((row0[x0 + 1] - p) * fx) >> 16) : p;
            int32_t value = top;
            if (fy > 0)
            {
                const uint8_t* row1 = src.row(y0 + 1);
                const int32_t q = row1[x0];
                const int32_t bottom = fx > 0 ? q + (((row1[x0 + 1] - q) * fx) >> 16) : q;
                value = top + (((bottom - top) * fy) >> 16);
            }
            out[c] = static_cast<uint8_t>(value);
        }
    }
}

// ---- valleys -----------------------------------------------------------------------

ValleyFinder* ValleyFinder::create(int32_t capacity)
{
    auto* finder = new ValleyFinder();
    // The capacity is the number of runs of equal values find can hold; with 0 it finds nothing.
    finder->capacity = capacity > 0 ? capacity : 0;
    finder->runValues.resize(static_cast<uint64_t>(finder->capacity));
    finder->runPositions.resize(static_cast<uint64_t>(finder->capacity));
    return finder;
}

void ValleyFinder::destroy(ValleyFinder* finder)
{
    delete finder;
}

void ValleyFinder::find(const int32_t* values, int32_t first, int32_t end, KitVector<int32_t>& out, int32_t maxValue,
                        int32_t minGap)
{
    // Both first and end are included in the range. Positions are appended to out, which is not
    // cleared here.
    if (values == nullptr || first > end || capacity == 0)
        return;
    int32_t runs = 0;
    int32_t runStart = first;
    // Goes one step past end so that the last run is closed too. Once capacity runs are stored,
    // the remaining values are ignored.
    for (int32_t i = first + 1; i <= end + 1 && runs < capacity; ++i)
    {
        if (i <= end && values[i] == values[runStart])
            continue;
        runValues[runs] = values[runStart];
        // A run is represented by its middle: the values 5 5 2 2 2 7 from index 0 give runs at 1,
        // 3 and 5, so the valley of 2s is reported at 3.
        runPositions[runs] = i <= end ? (runStart + i) / 2 : (runStart + end) / 2;
        ++runs;
        runStart = i;
    }
    if (runs < 3)
        return;
    bool accepted = false;
    int32_t lastPosition = 0, lastValue = 0;
    // The first and last runs have a neighbour on one side only and so cannot be valleys.
    for (int32_t r = 1; r + 1 < runs; ++r)
    {
        const int32_t value = runValues[r], position = runPositions[r];
        if (value > maxValue || value >= runValues[r - 1] || value >= runValues[r + 1])
            continue;
        // The gap is measured from the last valley seen, even one that was passed over. With
        // minGap 3, valleys at 10 (value 2), 13 (value 4) and 16 (value 3) report only 10, because
        // 13 moves lastPosition on and 16 is still within reach of it.
        if (!accepted || position > lastPosition + minGap)
        {
            out.pushBack(position);
            accepted = true;
            lastValue = value;
            lastPosition = position;
        }
        else if (value <= lastValue)
        {
            // A valley too close to the reported one replaces it when it is as low or lower. The
            // branch needs accepted to be set, so back() is an entry of this call and not one the
            // caller had in out.
            out.back() = position;
            lastValue = value;
            lastPosition = position;
        }
        else
            lastPosition = position;
    }
}

// ---- look-alike sets ---------------------------------------------------------------

CharEquivalence* CharEquivalence::create(int32_t size)
{
    auto* sets = new CharEquivalence();
    sets->parent.resize(static_cast<uint64_t>(size > 0 ? size : 0));
    // Each code starts as its own root, a set of one.
    for (int32_t i = 0; i < size; ++i)
        sets->parent[i] = i;
    return sets;
}

int32_t CharEquivalence::find(int32_t code) const
{
    // A code outside the table stands for itself, so it equals no other code.
    if (code < 0 || static_cast<uint64_t>(code) >= parent.size())
        return code;
    // A parent is never larger than its child, because unite hangs the larger root below the
    // smaller one. The walk therefore ends, and it ends at the smallest code of the set.
    while (parent[code] != code)
        code = parent[code];
    return code;
}

void CharEquivalence::unite(int32_t a, int32_t b)
{
    const int32_t ra = find(a), rb = find(b);
    // Codes outside the table are left alone, so a small table simply takes none of the pairs it
    // cannot hold.
    if (ra == rb || ra < 0 || rb < 0 || static_cast<uint64_t>(ra) >= parent.size() ||
        static_cast<uint64_t>(rb) >= parent.size())
        return;
    if (ra < rb)
        parent[rb] = ra;
    else
        parent[ra] = rb;
}

void CharEquivalence::addTextPairs()
{
    // In ASCII a lower-case letter is its capital plus 32.
    for (int32_t c = 'A'; c <= 'Z'; ++c)
        unite(c, c + 32);
    // The pairs chain into larger sets, and their order does not matter. With the case pairs
    // above, '1', 'I', 'i', 'l' and 'L' become one set whose representative is '1', the smallest
    // code. Pairs that are already joined change nothing.
    const int32_t pairs[][2] = {{'0', 'O'},    {'g', 0xF108}, {'a', 0xF109}, {'0', 'o'},    {'1', 'I'},
                                {'I', 'l'},    {'f', 'F'},    {'l', 'I'},    {'c', 'C'},    {'p', 'P'},
                                {'s', 'S'},    {'u', 'U'},    {'v', 'V'},    {'w', 'W'},    {'x', 'X'},
                                {'Z', 'z'},    {'U', 'u'},    {'~', 0xF100}, {'!', 0xF101}, {'#', 0xF103},
                                {'$', 0xF107}, {'%', 0xF104}, {'&', 0xF106}, {'@', 0xF102}};
    for (const auto& pair : pairs)
        unite(pair[0], pair[1]);
    if (!same('^', 0xF105))
        unite('^', 0xF105);
}
}
