/*
 * Decides whether regions or a line image look like class A or class B of a statistical model.
 * Each check fills a feature vector, normalises it in place with the model's limits and measures
 * its distance to both classes; a smaller distance is a better fit. VerifierModel only points into
 * the table it is given, so that table must outlive every verifier using it. CharLevelVerifier
 * keeps state between calls: checkFewCharacters stores the line's gradient distances, and
 * checkCharacters needs a positive lineScore.
 */
#include "Tracking/TextClassification/TextVerifiers.h"

#include <algorithm>
#include <cmath>

#include "Platform/ImagePrimitives/LinePrimitives.h"

namespace VRIX
{
// Table layout: D, M, sigma2, then D maxima and D minima, then for each class D means, D x D
// vectors and D variances. For D = 8 that is 3 + 16 + 2 * 80 = 179 floats, and any other count is
// refused. out is written once every test has passed.
bool VerifierModel::view(const float* table, uint64_t count, VerifierModel& out)
{
    if (table == nullptr || count < 3)
        return false;
    const float d = table[0], m = table[1];
    // Written as negated ranges so that NaN fails too. The upper limit also keeps the size
    // computed below far from overflow.
    if (!(d >= 1 && d <= 4096) || !(m >= 0 && m <= d) || d != std::floor(d) || m != std::floor(m))
        return false;
    const uint64_t D = static_cast<uint64_t>(d);
    if (count != 3 + 2 * D + 2 * (D + D * D + D))
        return false;
    out.D = static_cast<int32_t>(D);
    out.M = static_cast<int32_t>(m);
    out.sigma2 = table[2];
    const float* p = table + 3;
    out.max = p;
    out.min = p + D;
    out.meanA = p + 2 * D;
    out.vectorsA = out.meanA + D;
    out.variancesA = out.vectorsA + D * D;
    out.meanB = out.variancesA + D;
    out.vectorsB = out.meanB + D;
    out.variancesB = out.vectorsB + D * D;
    return true;
}

// Measures x against a Gaussian whose first M directions share the variance sigma2, while the
// others have their own. With D = 2, M = 1, mean 0, unit vectors, x = (3, 4), variances[1] = 2 and
// sigma2 = 9 the sum is ln 2 + 16 / 2 + 9 / 9 + ln 9, about 11.89.
float SubspaceModel::distance(const float* x, int32_t D, int32_t M, float sigma2, const float* mean,
                              const float* vectors, const float* variances)
{
    float r = 0, t = 0, q = 0;
    for (int32_t i = 0; i < D; ++i)
    {
        const float s = x[i] - mean[i];
        r += s * s;
    }
    for (int32_t k = M; k < D; ++k)
    {
        float p = 0;
        for (int32_t i = 0; i < D; ++i)
            p += (x[i] - mean[i]) * vectors[static_cast<int64_t>(i) * D + k];
        t += std::log(variances[k]);
        // r starts as the full squared distance and loses each projection, which leaves the part
        // lying in the first M directions. They need no projections of their own, provided the
        // vectors are orthonormal.
        r -= p * p;
        q += p * p / variances[k];
    }
    return t + q + r / sigma2 + static_cast<float>(M) * std::log(sigma2);
}

// Scales each feature to its range and takes the root: 4 between 2 and 10 gives 0.25, then 0.5.
// Values at or below the minimum become 0, so the root never sees a negative one; values above the
// maximum are not clamped.
void NormaliseFeatures(float* features, int32_t D, const float* min, const float* max)
{
    for (int32_t i = 0; i < D; ++i)
    {
        const float v = features[i] > min[i] ? (features[i] - min[i]) / (max[i] - min[i]) : 0.0f;
        features[i] = std::sqrt(v);
    }
}

// Counts gradient directions in 4 rows of 3 cells with 8 bins each, hence the 96 values out must
// hold. The first 48 rows are used, and columns left over after dividing by 3 are dropped: a width
// of 50 uses 48.
bool GradientHistogram::compute(const ByteImage& image, float* out)
{
    std::fill(out, out + 96, 0.0f);
    if (image.empty() || image.height < 48 || image.width <= 0)
        return false;
    const int32_t W = image.width, H = image.height, cw = W / 3;
    if (cw == 0)
        return true;
    KitVector<int16_t> gx, gy;
    gx.resize(static_cast<uint64_t>(W) * H);
    gy.resize(static_cast<uint64_t>(W) * H);
    orvex::ipp::SobelGradients3x3(image.pixels(), W, H, image.stride, gx.data(), gy.data(), W);
    for (int32_t r = 0; r < 48; ++r)
        for (int32_t c = 0; c < 3 * cw; ++c)
        {
            const int32_t x = gx[static_cast<uint64_t>(r) * W + c], y = gy[static_cast<uint64_t>(r) * W + c];
            if (x == 0 && y == 0)
                continue;
            // Even bins are for gradients exactly along an axis, odd bins for the quadrants
            // between them: x = 3, y = -1 falls in bin 7. Strength plays no part, as each pixel
            // adds 1.
            int32_t bin;
            if (y == 0)
                bin = x > 0 ? 0 : 4;
            else if (x == 0)
                bin = y > 0 ? 2 : 6;
            else if (x > 0)
                bin = y > 0 ? 1 : 7;
            else
                bin = y > 0 ? 3 : 5;
            // Row 13, column 20 at cell width 16 is cell 1 * 3 + 1 = 4, whose bins are out[32] to
            // out[39].
            const int32_t cell = (r / 12) * 3 + c / cw;
            out[cell * 8 + bin] += 1.0f;
        }
    return true;
}

// Scores a region with its own aspect and again with the aspect capped at 1 and 1.25, and keeps
// the largest distance to each class. The results are negated, so higher means closer. scratch
// needs room for 8 floats; a model of another size leaves both scores 0.
void RegionVerifier::score(const VerifierModel& model, const int32_t* counts, float& first, float& second,
                           float* scratch, float aspect, float compactness, float fill, float holeRatio)
{
    first = second = 0;
    if (model.D != 8)
        return;
    // A target of 0 means no cap. Aspect 2 capped at 1 also halves the four counts, so 12 becomes
    // 6. Every value is written again on each pass because normalising overwrites scratch.
    auto distances = [&](float target, float& dA, float& dB) {
        const float scale = (target > 0 && aspect > target) ? target / aspect : 1.0f;
        scratch[0] = (target > 0 && aspect > target) ? target : aspect;
        scratch[1] = compactness;
        scratch[2] = fill;
        scratch[3] = holeRatio;
        for (int i = 0; i < 4; ++i)
            scratch[4 + i] = static_cast<float>(counts[i]) * scale;
        NormaliseFeatures(scratch, 8, model.min, model.max);
        dA = SubspaceModel::distance(scratch, 8, model.M, model.sigma2, model.meanA, model.vectorsA, model.variancesA);
        dB = SubspaceModel::distance(scratch, 8, model.M, model.sigma2, model.meanB, model.vectorsB, model.variancesB);
    };
    float a0, b0;
    distances(0, a0, b0);
    // A cap of 1 or 1.25 would change nothing here, so further passes would repeat the same
    // distances.
    if (aspect < 1)
    {
        first = -a0;
        second = -b0;
        return;
    }
    float a1, b1;
    distances(1.0f, a1, b1);
    if (aspect < 1.25f)
    {
        first = -std::max(a0, a1);
        second = -std::max(b0, b1);
        return;
    }
    float a2, b2;
    distances(1.25f, a2, b2);
    first = -std::max({a0, a1, a2});
    second = -std::max({b0, b1, b2});
}

// A region without pixels keeps its area and box values, and the rest stay 0.
void RegionStats::compute(const TextRegion& region, RegionStats& out)
{
    out = RegionStats{};
    const uint64_t n = region.pixels.size();
    float* v = out.values;
    v[0] = static_cast<float>(region.area);
    v[12] = static_cast<float>(region.xMax);
    v[13] = static_cast<float>(region.yMax);
    v[14] = static_cast<float>(region.xMin);
    v[15] = static_cast<float>(region.yMin);
    if (n == 0)
        return;
    float mx = 0, my = 0;
    for (const TextRegionPoint& p : region.pixels)
    {
        // Taken from the box's corner, so v[1] and v[2] do not depend on where the region lies;
        // v[3] and v[4] add the corner back for the spacing measures.
        mx += static_cast<float>(p.x - region.xMin);
        my += static_cast<float>(p.y - region.yMin);
    }
    mx /= static_cast<float>(n);
    my /= static_cast<float>(n);
    float sxx = 0, sxy = 0, syy = 0;
    for (const TextRegionPoint& p : region.pixels)
    {
        const float u = static_cast<float>(p.x - region.xMin) - mx, w = static_cast<float>(p.y - region.yMin) - my;
        sxx += u * u;
        sxy += u * w;
        syy += w * w;
    }
    const float fn = static_cast<float>(n);
    // The added 1/12 keeps major above 0 even for a single pixel, and with it the divisions below.
    const float a = sxx / fn + 0.083333336f, c = syy / fn + 0.083333336f;
    const float b = 4 * (sxy / fn) * (sxy / fn);
    const float e = std::sqrt((a - c) * (a - c) + b);
    const float major = 2.828427f * std::sqrt(a + c + e);
    const float minor = 2.828427f * std::sqrt(std::max(0.0f, a + c - e));
    v[1] = mx;
    v[2] = my;
    v[3] = static_cast<float>(region.xMin) + mx;
    v[4] = static_cast<float>(region.yMin) + my;
    v[5] = major;
    v[6] = minor;
    v[8] = std::sqrt(std::max(0.0f, major * major / 4 - minor * minor / 4)) * 2 / major;
    v[9] = minor / major;
    // Pixel count over the area of the circle with diameter major; 0.7853982 is pi / 4.
    v[10] = fn / (0.7853982f * major * major);
    v[11] = fn / (static_cast<float>(region.xMax - region.xMin + 1) * static_cast<float>(region.yMax - region.yMin + 1));
}

// The caller owns the result and hands it back to destroy.
CharLevelVerifier* CharLevelVerifier::create(const VerifierModel& groupLong, const VerifierModel& groupShort,
                                             const VerifierModel& gradient)
{
    auto* verifier = new CharLevelVerifier();
    verifier->m_Long = groupLong;
    verifier->m_Short = groupShort;
    verifier->m_Gradient = gradient;
    return verifier;
}

void CharLevelVerifier::destroy(CharLevelVerifier* verifier)
{
    delete verifier;
}

// The 1000 added to each distance keeps the reciprocals away from 0 for moderately negative
// distances. The result equals dB / (dA + dB): 900 and 1100 give 0.55, so above one half class A
// is closer.
float CharLevelVerifier::decide(const VerifierModel& model, float* features, float& dA, float& dB) const
{
    NormaliseFeatures(features, model.D, model.min, model.max);
    dA = SubspaceModel::distance(features, model.D, model.M, model.sigma2, model.meanA, model.vectorsA,
                                 model.variancesA) + 1000;
    dB = SubspaceModel::distance(features, model.D, model.M, model.sigma2, model.meanB, model.vectorsB,
                                 model.variancesB) + 1000;
    return (1 / dA) / (1 / dA + 1 / dB);
}

namespace
{
struct Moments
{
    float mean = 0, cv = 0;
};

// cv is the standard deviation over the mean: values 2 and 4 give 1 / 3. stats must not be empty.
template<class Get>
Moments Spread(const KitVector<RegionStats>& stats, Get get)
{
    const float n = static_cast<float>(stats.size());
    Moments m;
    for (const RegionStats& s : stats)
        m.mean += get(s);
    m.mean /= n;
    float sum = 0;
    for (const RegionStats& s : stats)
        sum += (get(s) - m.mean) * (get(s) - m.mean);
    m.cv = std::sqrt(sum / n) / m.mean;
    return m;
}
}

// Writes 20 values with spacing and 18 without, which with the callers' 2 and 3 leading values
// make up 22 and 21 features. Their order must match the model's entries, since they are paired by
// index.
bool CharLevelVerifier::groupValues(TextList<TextRegion>& regions, float* out, bool withSpacing)
{
    m_Stats.resize(0);
    for (auto* node = regions.first(); node != regions.end(); node = node->next)
    {
        RegionStats stats;
        RegionStats::compute(*node->item, stats);
        m_Stats.pushBack(stats);
    }
    const int64_t n = static_cast<int64_t>(m_Stats.size());
    if (n == 0)
        return false;
    regionCount = static_cast<float>(n);
    auto value = [](int i) { return [i](const RegionStats& s) { return s.values[i]; }; };
    const Moments area = Spread(m_Stats, value(0)), offX = Spread(m_Stats, value(1)), offY = Spread(m_Stats, value(2));
    const Moments major = Spread(m_Stats, value(5)), minor = Spread(m_Stats, value(6));
    const Moments ecc = Spread(m_Stats, value(8)), ratio = Spread(m_Stats, value(9));
    const Moments circle = Spread(m_Stats, value(10)), box = Spread(m_Stats, value(11));
    const Moments width = Spread(m_Stats, [](const RegionStats& s) { return s.values[12] - s.values[14]; });
    const Moments height = Spread(m_Stats, [](const RegionStats& s) { return s.values[13] - s.values[15]; });
    const Moments axes = Spread(m_Stats, [](const RegionStats& s) { return s.values[5] + s.values[6]; });
    int k = 0;
    out[k++] = ratio.mean;
    out[k++] = box.mean;
    out[k++] = ecc.mean;
    out[k++] = offX.mean / offY.mean;
    out[k++] = circle.mean;
    for (const Moments& m : {major, minor, area, circle, ecc, ratio, offX, offY, box, height, width})
        out[k++] = m.cv;
    if (withSpacing)
    {
        float sum = 0;
        KitVector<float> gaps;
        for (int64_t i = 0; i + 1 < n; ++i)
        {
            // Steps run between the centres of neighbours in list order, so the order of the
            // regions affects both spacing values.
            const float dx = m_Stats[i + 1].values[3] - m_Stats[i].values[3];
            const float dy = m_Stats[i + 1].values[4] - m_Stats[i].values[4];
            gaps.pushBack(std::sqrt(dx * dx + dy * dy));
            sum += gaps.back();
        }
        // The small term avoids 0 / 0 for a single region.
        const float m = sum / (static_cast<float>(n - 1) + 1e-10f);
        float spread = 0;
        for (float g : gaps)
            spread += (g - m) * (g - m);
        out[k++] = n > 1 ? std::sqrt(spread / static_cast<float>(n - 1)) / (m + 1e-10f) : 0.0f;
        float turn = 0;
        for (int64_t i = 0; n > 2 && i + 2 < n; ++i)
        {
            const float ux = m_Stats[i + 1].values[3] - m_Stats[i].values[3];
            const float uy = m_Stats[i + 1].values[4] - m_Stats[i].values[4];
            const float vx = m_Stats[i + 2].values[3] - m_Stats[i + 1].values[3];
            const float vy = m_Stats[i + 2].values[4] - m_Stats[i + 1].values[4];
            // The cosine between one step and the next: 1 when the centres run straight on, 0 at a
            // right angle.
            turn += (ux * vx + uy * vy) / (std::sqrt(ux * ux + uy * uy + 1e-10f) * std::sqrt(vx * vx + vy * vy + 1e-10f));
        }
        out[k++] = n > 2 ? turn / static_cast<float>(n - 2) : 0.0f;
    }
    out[k++] = axes.cv;
    out[k++] = width.cv;
    return true;
}

bool CharLevelVerifier::checkCharacters(TextList<TextRegion>& regions, float& score)
{
    if (lineScore <= 0 || regions.count() < 2 || m_Long.D != 22)
        return false;
    float features[22];
    features[0] = lineScore;
    features[1] = static_cast<float>(regions.count());
    if (!groupValues(regions, features + 2, true))
        return false;
    float dA, dB;
    score = decide(m_Long, features, dA, dB);
    // Class A may be slightly farther than B and still be accepted. dA = 907.5 with dB = 899
    // passes the first test, whose limit is 907.99, but not the second, whose limit is 907.36.
    return (dA < 920 && dB < 900 && dA < 1.01f * dB) || dA <= 1.0093f * dB;
}

bool CharLevelVerifier::checkFewCharacters(TextList<TextRegion>& regions, const ByteImage& lineImage, float& score)
{
    if (m_Gradient.D != 96 || m_Short.D != 21)
        return false;
    float histogram[96];
    GradientHistogram::compute(lineImage, histogram);
    float a, b;
    const float gradientScore = decide(m_Gradient, histogram, a, b);
    // Class A being closer by more than 5 percent settles it without the regions: 900 against 950
    // passes, 900 against 940 goes on.
    if (1.05f * a < b)
    {
        score = gradientScore;
        return true;
    }
    // Takes off the 1000 added by decide, so the plain distances become features here and
    // lineScore is left for checkCharacters.
    lineScore = a - 1000;
    gradientScoreB = b - 1000;
    if (regions.empty())
        return false;
    float features[21];
    features[0] = lineScore;
    features[1] = gradientScoreB;
    features[2] = static_cast<float>(regions.count());
    if (!groupValues(regions, features + 3, false))
        return false;
    float dA, dB;
    score = decide(m_Short, features, dA, dB);
    // Stricter than checkCharacters: dB must exceed dA by about 1.5 percent, so dA = 1000 needs a
    // dB of about 1015.
    return 1.015f * dA <= dB;
}
}
