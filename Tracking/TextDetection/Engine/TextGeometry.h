#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"

namespace VRIX
{
struct TextPoint
{
    int32_t x = 0;
    int32_t y = 0;
};

struct TextPointF
{
    float x = 0;
    float y = 0;
};

// y = c0 + c1 x + c2 x^2.
struct TextCurve
{
    float c0 = 0, c1 = 0, c2 = 0;
};

// Robust fits of a text line's top and bottom over a fixed sample sequence
// (the sample position is process-wide: fits run on the recognition worker
// thread only). Fewer than two points (three for the parabola) give the zero
// curve; the parabola answers false for fewer points or |c2| < 0.000035.
void FitLineRansac(const KitVector<TextPoint>& points, TextCurve& result);
bool FitParabolaRansac(const KitVector<TextPoint>& points, TextCurve& result);
void LeastSquaresLine(const KitVector<TextPoint>& points, TextCurve& result);
void LeastSquaresParabola(const KitVector<TextPoint>& points, TextCurve& result);
// x = (A^T A)^-1 A^T b for a row-major rows x columns A (columns 2 or 3);
// x stays 0 when A^T A is singular.
void SolveLeastSquares(const float* a, int32_t columns, int32_t rows, const float* b, float* x);
// 2 x 2 and 3 x 3 inverses by closed forms; false for a zero determinant or
// another size.
bool InvertMatrix(const float* m, int32_t n, float* out);
// The transform mapping the three points of a onto those of b; false when a
// is degenerate (out untouched).
bool AffineFromTriangles(const TextPointF* a, const TextPointF* b, float* out);
TextPointF ApplyAffine(const TextPointF& p, const float* m);
float PointDistance(const TextPointF& p, const TextPointF& q);
void Cross3(const float* u, const float* v, float* out);
// Fills dst (its own size) from src; m maps destination (column, row) to
// source (x, y). 16.16 fixed point, pixels outside the source stay 0.
void WarpAffineBilinear(const ByteImage& src, ByteImage& dst, const float* m);

// The sample sequence's next value (table[position mod 200]); reset sets
// the position to 0.
int32_t NextTextSample();
void ResetTextSamples();

// Valleys of a projection profile.
class ValleyFinder
{
public:
    static ValleyFinder* create(int32_t capacity);
    static void destroy(ValleyFinder* finder);
    // Reads values[first..end] (both included). The runs of equal values
    // beyond the capacity are not looked at.
    void find(const int32_t* values, int32_t first, int32_t end, KitVector<int32_t>& out, int32_t maxValue,
              int32_t minGap);

    int32_t capacity = 0;
    KitVector<int32_t> runValues;
    KitVector<int32_t> runPositions;
};

// A union-find over all 16-bit codes: the look-alike sets of the
// letter-case restoration.
class CharEquivalence
{
public:
    static CharEquivalence* create(int32_t size);
    void addTextPairs();
    int32_t find(int32_t code) const;
    void unite(int32_t a, int32_t b);
    bool same(int32_t a, int32_t b) const { return find(a) == find(b); }

    KitVector<int32_t> parent;
};
}
