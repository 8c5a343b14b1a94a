/*
 * Maps points through a camera's lens distortion and back, and keeps the calibration values that
 * depend on one another in step. setParameters() picks the distortion model from the coefficients
 * that are not zero, fills the lookup tables by calling distort() and undistort() themselves, then
 * derives the matrices and view angles. Distortion is a direct formula; undistortion is one only
 * in the field-of-view model and is iterated in the radial and rational ones, with the table as
 * its start. Code that changes size, focal length or principal point must call updateDerived()
 * afterwards; the tables depend on the coefficients alone and stay valid.
 */
#include "Tracking/Geometry/CameraCalibration.h"

#include <cmath>
#include <cstring>

namespace VRIX
{
namespace
{
// The coefficients under their names.
struct Coefficients
{
    // The tangential p1 and p2 stand between k2 and k3, the coefficient order OpenCV uses.
    // Initialisation goes by index, so the array must hold eight values.
    float k1, k2, p1, p2, k3, k4, k5, k6;
    explicit Coefficients(const float* c)
        : k1(c[0]), k2(c[1]), p1(c[2]), p2(c[3]), k3(c[4]), k4(c[5]), k5(c[6]), k6(c[7])
    {
    }
    // The argument s is the squared radius, so k1 weighs r^2 and k2 weighs r^4. With k1 = 0.1 and
    // k2 = 0, a point at radius 0.5 has s = 0.25 and factor 1.025.
    float f2(float s) const { return 1.0f + k1 * s + k2 * s * s; }
    float f3(float s) const { return 1.0f + k1 * s + k2 * s * s + k3 * s * s * s; }
    float numerator(float s) const { return f3(s); }
    float denominator(float s) const { return 1.0f + k4 * s + k5 * s * s + k6 * s * s * s; }
    float g(float s) const { return numerator(s) / denominator(s); }
    // The reciprocal of g(), so the rational undistortion multiplies by it where the radial one
    // divides by its factor.
    float h(float s) const { return denominator(s) / numerator(s); }
    // The tangential shift, taken at the undistorted point. It depends on direction as well as
    // radius, so models with it cannot be undone by scaling alone.
    Vec2 delta(Vec2 q) const
    {
        const float s = q.x * q.x + q.y * q.y;
        return Vec2{2.0f * p1 * q.x * q.y + p2 * (s + 2.0f * q.x * q.x),
                    p1 * (s + 2.0f * q.y * q.y) + 2.0f * p2 * q.x * q.y};
    }
};

inline Vec2 Scale(Vec2 p, float a)
{
    return Vec2{p.x * a, p.y * a};
}

// The radial factor applied to the point, plus the tangential shift.
inline Vec2 RadialTangential(Vec2 p, float factor, const Coefficients& c)
{
    const Vec2 t = c.delta(p);
    return Vec2{factor * p.x + t.x, factor * p.y + t.y};
}

inline float SquaredRadius(Vec2 p)
{
    return p.x * p.x + p.y * p.y;
}

// Linear interpolation of a ratio table at 1024 x r; false when the radius is
// past the second-to-last entry (the caller uses the formula then).
inline bool Interpolate(const float* table, float r, float& ratio)
{
    // Entry i belongs to radius i / 1024. A scaled radius of 256.25 gives table[256] plus a
    // quarter of the step to table[257]; the limit of 2047 keeps i + 1 inside the table.
    const float scaled = r * 1024.0f;
    if (!(scaled < 2047.0f))  // also refuses NaN
        return false;
    const int32_t i = static_cast<int32_t>(scaled);
    if (i > 2046)
        return false;
    ratio = table[i] + (scaled - static_cast<float>(i)) * (table[i + 1] - table[i]);
    return true;
}

// tan(w / 2) in double on the float argument, rounded to float.
inline float HalfTan(float w)
{
    return static_cast<float>(std::tan(static_cast<double>(w * 0.5f)));
}

// The field-of-view model's direct formulas. Both divide by the radius: at
// the centre the point is its own image.
Vec2 FovDistort(Vec2 p, float w)
{
    const float r = std::sqrt(SquaredRadius(p));
    if (r == 0.0f)
        return p;
    // The distorted radius is atan(2 r tan(w / 2)) / w. Radius 0.5 maps to itself whatever the
    // angle w: the product is tan(w / 2), its arctangent w / 2, and dividing by w gives 0.5 again.
    const float product = r * 2.0f * HalfTan(w);
    const float rd = static_cast<float>(std::atan(static_cast<double>(product)) / static_cast<double>(w));
    return Scale(p, rd / r);
}

Vec2 FovUndistort(Vec2 p, float w)
{
    const float rd = std::sqrt(SquaredRadius(p));
    if (rd == 0.0f)
        return p;
    // The inverse of the formula above. It holds while rd x w stays below a quarter turn; past
    // that the tangent changes sign.
    const float ru = static_cast<float>(std::tan(static_cast<double>(rd * w))) / (2.0f * HalfTan(w));
    return Scale(p, ru / rd);
}

// The last correction an iterated undistortion applied: the point is
// factor x (p - offset) in the radial and rational models, (p - offset) /
// factor in the radial models with tangential terms (offset 0 without).
struct LensCorrection
{
    float factor = 1.0f;
    Vec2 offset{0.0f, 0.0f};
};

// The fixed-point undistortion of models 2 to 7: from the table's lower
// entry (without interpolation) when it is built, at most maxIterations
// factor evaluations, stopping once the factor settles within the
// convergence bounds.
Vec2 UndistortIterated(const CameraCalibration& calibration, Vec2 p, LensCorrection& correction)
{
    const Coefficients c(calibration.distortion);
    const float d = SquaredRadius(p);
    const float rd = std::sqrt(d);
    const float low = calibration.convergenceLow;
    const float high = calibration.convergenceHigh;
    // Takes the ratio of two successive factors, which nears 1 as they settle. NaN fails both
    // comparisons, so such an iteration runs to its step limit.
    auto converged = [low, high](float ratio) { return low <= ratio && ratio < high; };

    bool haveStart = false;
    float start = 0.0f;
    if (calibration.undistortTableBuilt())
    {
        const float scaled = rd * 1024.0f;
        // The comparison comes before the cast, so a huge or NaN radius ends up at the last entry
        // and never as an array index of its own.
        const uint64_t j = scaled < 2048.0f ? static_cast<uint64_t>(scaled) : 2048;
        start = j >= 2048 ? calibration.undistortTable[CameraCalibration::kTableSize - 1] : calibration.undistortTable[j];
        // A negative or NaN entry is refused, and the iteration then starts from the formula.
        haveStart = start >= 0.0f;
    }
    // The first evaluation counts as one of maxIterations, so 15 allows 14 loop passes. The test
    // for 0 keeps the unsigned count from wrapping round.
    const uint64_t steps = calibration.maxIterations > 0 ? calibration.maxIterations - 1 : 0;

    switch (calibration.model)
    {
        case kDistortionRadial2:
        case kDistortionRadial3:
        {
            // Without tangential terms the point only moves along its own direction, so one ratio
            // a is iterated, with a x a x d as the squared radius of the current guess. For k1 =
            // k2 = 0.1 and d = 1 the factors run 1.2, 1.118, 1.144, closing in from both sides.
            const bool three = calibration.model == kDistortionRadial3;
            auto factor = [&c, three](float s) { return three ? c.f3(s) : c.f2(s); };
            float a, e;
            if (haveStart)
            {
                // The table holds the ratio a, while the loop compares factors, hence the
                // reciprocal. In the first table cell the start is 0 and e infinite: the first
                // pass cannot count as converged, and it sets a to 1.
                a = start;
                e = 1.0f / a;
            }
            else
            {
                e = factor(d);
                a = 1.0f / e;
            }
            float s = a * a * d;
            for (uint64_t n = 0; n < steps; ++n)
            {
                const float m = factor(s);
                a = 1.0f / m;
                // The ratio a is already updated here, so leaving the loop keeps the newest value.
                if (converged(e / m))
                    break;
                s = a * a * d;
                e = m;
            }
            correction.factor = a;
            return Scale(p, a);
        }
        case kDistortionRadial2Tangential:
        case kDistortionRadial3Tangential:
        {
            // The tangential shift turns the direction too, so the whole point is iterated:
            // subtract the shift found at the current guess, then divide by the factor found
            // there.
            const bool three = calibration.model == kDistortionRadial3Tangential;
            auto factor = [&c, three](float s) { return three ? c.f3(s) : c.f2(s); };
            Vec2 q = haveStart ? Scale(p, start) : p;
            float m = factor(SquaredRadius(q));
            Vec2 t = c.delta(q);
            q = Vec2{(p.x - t.x) / m, (p.y - t.y) / m};
            correction.factor = m;
            correction.offset = t;
            for (uint64_t n = 0; n < steps; ++n)
            {
                const float u = factor(SquaredRadius(q));
                t = c.delta(q);
                q = Vec2{(p.x - t.x) / u, (p.y - t.y) / u};
                correction.factor = u;
                correction.offset = t;
                // Only the radial factor is tested for convergence; the shift is recomputed in
                // each pass but not compared.
                if (converged(u / m))
                    break;
                m = u;
            }
            return q;
        }
        case kDistortionRational:
        {
            // As in the radial case, but h() already is the ratio to multiply by, so a needs no
            // reciprocal and is compared with its own previous value.
            float a = haveStart ? start : c.h(d);
            float s = a * a * d;
            for (uint64_t n = 0; n < steps; ++n)
            {
                const float previous = a;
                a = c.h(s);
                if (converged(a / previous))
                    break;
                s = a * a * d;
            }
            correction.factor = a;
            return Scale(p, a);
        }
        default:  // kDistortionRationalTangential
        {
            Vec2 q = haveStart ? Scale(p, start) : p;
            float a = c.h(SquaredRadius(q));
            Vec2 t = c.delta(q);
            q = Vec2{a * (p.x - t.x), a * (p.y - t.y)};
            for (uint64_t n = 0; n < steps; ++n)
            {
                const float previous = a;
                a = c.h(SquaredRadius(q));
                t = c.delta(q);
                q = Vec2{a * (p.x - t.x), a * (p.y - t.y)};
                if (converged(a / previous))
                    break;
            }
            correction.factor = a;
            correction.offset = t;
            return q;
        }
    }
}
}

// Copies what has fixed storage. distortTable is left to the two callers, which differ in how they
// treat its memory. A new field has to be added here, or both would drop it.
void CameraCalibration::copyFixedPart(const CameraCalibration& other)
{
    width = other.width;
    height = other.height;
    invWidth = other.invWidth;
    invHeight = other.invHeight;
    focalX = other.focalX;
    focalY = other.focalY;
    invFocalX = other.invFocalX;
    invFocalY = other.invFocalY;
    principalX = other.principalX;
    principalY = other.principalY;
    std::memcpy(distortion, other.distortion, sizeof(distortion));
    std::memcpy(intrinsic, other.intrinsic, sizeof(intrinsic));
    std::memcpy(inverseIntrinsic, other.inverseIntrinsic, sizeof(inverseIntrinsic));
    fovX = other.fovX;
    fovY = other.fovY;
    valid = other.valid;
    model = other.model;
    iterationMethod = other.iterationMethod;
    maxIterations = other.maxIterations;
    secondaryIterations = other.secondaryIterations;
    convergenceLow = other.convergenceLow;
    convergenceHigh = other.convergenceHigh;
    std::memcpy(undistortTable, other.undistortTable, sizeof(undistortTable));
}

CameraCalibration& CameraCalibration::assign(const CameraCalibration& other)
{
    if (this == &other)
        return *this;
    copyFixedPart(other);
    // A fresh allocation of exactly the source's count, whatever this one held.
    KitVector<float> table;
    if (!other.distortTable.empty())
        table.assign(other.distortTable);
    // The swap leaves the old entries in the temporary, which releases them at the end of the
    // function.
    distortTable.swap(table);
    return *this;
}

// Keeps the allocation when it is large enough. On false the fixed part is already copied and
// distortTable is empty; the size test in distort() then leads to the direct formula.
bool CameraCalibration::assignReusingStorage(const CameraCalibration& other)
{
    if (this == &other)
        return true;
    copyFixedPart(other);
    distortTable.truncate(0);
    // Reserving the full count up front is the step that can fail; the appends below then stay
    // within the capacity.
    if (!distortTable.reserve(other.distortTable.size()))
        return false;
    for (float entry : other.distortTable)
        distortTable.pushBack(entry);
    return true;
}

void CameraCalibration::setParameters(Vec2 size, Vec2 focalLength, Vec2 principalPoint, const float coefficients[8])
{
    width = size.x;
    height = size.y;
    focalX = focalLength.x;
    focalY = focalLength.y;
    principalX = principalPoint.x;
    principalY = principalPoint.y;
    std::memcpy(distortion, coefficients, sizeof(distortion));

    // Exact comparisons with 0: a lone first coefficient is the field-of-view
    // parameter, not a radial term; without radial terms p1 and p2 are ignored.
    const Coefficients c(distortion);
    const bool tangential = c.p1 != 0.0f || c.p2 != 0.0f;
    // The highest term present decides, even when lower ones are 0: {0.1, 0, 0, 0, 0.02, 0, 0, 0}
    // is a three-term radial model although k2 is 0. With 0.02 left out, 0.1 would be the
    // field-of-view angle.
    if (c.k4 != 0.0f || c.k5 != 0.0f || c.k6 != 0.0f)
        model = tangential ? kDistortionRationalTangential : kDistortionRational;
    else if (c.k3 != 0.0f)
        model = tangential ? kDistortionRadial3Tangential : kDistortionRadial3;
    else if (c.k2 != 0.0f)
        model = tangential ? kDistortionRadial2Tangential : kDistortionRadial2;
    else if (c.k1 != 0.0f)
        model = kDistortionFieldOfView;
    else
        model = kDistortionNone;

    // Only the field-of-view model tabulates distortion; the others evaluate it directly. The
    // model must be known before this line and before the tables are built, as both depend on it.
    distortTable.resize(model == kDistortionFieldOfView ? kTableSize : 0);
    buildLookupTables();
    updateDerived();
    valid = true;
}

void CameraCalibration::buildLookupTables()
{
    if (model == kDistortionFieldOfView)
    {
        // A table of the wrong size would be written past its end.
        if (distortTable.size() != static_cast<uint64_t>(kTableSize))
            distortTable.resize(kTableSize);
        // Entry 0 doubles as the table's mark: -1 while it is being filled, 0 once it is done. The
        // calls in the loop must see it as not built, or they would read the entries they are
        // meant to produce.
        undistortTable[0] = -1.0f;
        distortTable[0] = -1.0f;
        // Starts at 1 because each ratio is divided by its radius. One point on the x axis per
        // radius is enough, as this model's ratio is the same in each direction.
        for (int k = 1; k < kTableSize; ++k)
        {
            const float r = static_cast<float>(k) * kTableStep;
            const Vec2 u = undistort(Vec2{r, 0.0f});
            const Vec2 d = distort(Vec2{r, 0.0f});
            undistortTable[k] = std::fabs(u.x) / r;
            distortTable[k] = std::fabs(d.x) / r;
        }
        undistortTable[0] = 0.0f;
        distortTable[0] = 0.0f;
        return;
    }
    // The range test relies on the radial and rational models being neighbours in the enumeration.
    if (model >= kDistortionRadial2 && model <= kDistortionRationalTangential)
    {
        const int32_t savedMethod = iterationMethod;
        iterationMethod = 2;
        // These settings stay in force after the build, replacing earlier values; only
        // iterationMethod is put back. The bounds stop an iteration once the factor changes by
        // less than about 1 part in 20,000.
        maxIterations = 15;
        secondaryIterations = 4;
        convergenceLow = 0.99995f;
        convergenceHigh = 1.00005f;
        undistortTable[0] = -1.0f;
        for (int k = 1; k < kTableSize; ++k)
        {
            const float r = static_cast<float>(k) * kTableStep;
            // With tangential terms the ratio on the x axis is not exact for other directions.
            // That is enough here, since UndistortIterated() takes the entry as a start and
            // refines it.
            const Vec2 u = undistort(Vec2{r, 0.0f});
            undistortTable[k] = std::sqrt(SquaredRadius(u)) / r;
        }
        undistortTable[0] = 0.0f;
        iterationMethod = savedMethod;
        return;
    }
    // No distortion: the table is marked as not built and its other entries are left as they are.
    undistortTable[0] = -1.0f;
}

// Accepts only the calibrated size or exactly half of it, judged separately for each axis;
// otherwise it returns false with nothing changed. A request with a zero side counts as fitting
// and changes nothing either.
bool FitCalibrationToRequestedSize(CameraCalibration& calibration, int32_t w, int32_t h)
{
    // Multiplied in 64 bits, so large sizes cannot overflow to a false 0.
    if (static_cast<int64_t>(w) * h == 0)
        return true;
    // Calibrated over requested size: 1280 x 720 for a 640 x 360 request gives 2 and 2, so focal
    // lengths and principal point are halved. Enlarging gives 0.5 and is refused.
    const float ratioX = calibration.width / static_cast<float>(w);
    const float ratioY = calibration.height / static_cast<float>(h);
    if ((ratioX != 1.0f && ratioX != 2.0f) || (ratioY != 1.0f && ratioY != 2.0f))
        return false;
    const float scaleX = static_cast<float>(w) / calibration.width;
    const float scaleY = static_cast<float>(h) / calibration.height;
    // Both focal lengths take the scale of the requested image's longer side, the height if it is
    // square, so their ratio to each other is kept.
    const float focalScale = w > h ? scaleX : scaleY;
    calibration.width = static_cast<float>(w);
    calibration.height = static_cast<float>(h);
    calibration.principalX *= scaleX;
    calibration.principalY *= scaleY;
    calibration.focalX *= focalScale;
    calibration.focalY *= focalScale;
    calibration.updateDerived();
    return true;
}

void CameraCalibration::updateDerived()
{
    invWidth = 1.0f / width;
    invHeight = 1.0f / height;
    invFocalX = 1.0f / focalX;
    invFocalY = 1.0f / focalY;

    const float k[9] = {focalX, 0.0f, principalX, 0.0f, focalY, principalY, 0.0f, 0.0f, 1.0f};
    std::memcpy(intrinsic, k, sizeof(intrinsic));

    // The general cofactor inverse, in double.
    const double a = k[0], b = k[1], c = k[2], d = k[3], e = k[4], f = k[5], g = k[6], h = k[7], i = k[8];
    const double c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    // For this matrix the determinant is focalX x focalY, so it is 0 when either is 0; the inverse
    // then falls back to the identity. With focalX = 800 and principalX = 320 the first row of the
    // inverse is 0.00125, 0, -0.4.
    const double det = a * c00 + b * c01 + c * c02;
    if (det == 0.0)
    {
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(inverseIntrinsic, identity, sizeof(inverseIntrinsic));
    }
    else
    {
        const double adjugate[9] = {c00, -(b * i - c * h), b * f - c * e,
                                    c01, a * i - c * g,    -(a * f - c * d),
                                    c02, -(a * h - b * g), a * e - b * d};
        for (int n = 0; n < 9; ++n)
            inverseIntrinsic[n] = static_cast<float>(adjugate[n] / det);
    }

    auto angle = [](float y, float x) { return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x))); };
    // The angle between the left and right image edges as seen from the centre of projection, so
    // an off-centre principal point is allowed for. Width 640 with principalX and focalX both 320
    // gives 45 - (-45) = 90 degrees, stored in radians. Lens distortion is not included.
    fovX = angle(width - principalX, focalX) - angle(-principalX, focalX);
    fovY = angle(height - principalY, focalY) - angle(-principalY, focalY);
}

Vec2 CameraCalibration::distort(Vec2 p) const
{
    const Coefficients c(distortion);
    const float s = SquaredRadius(p);
    switch (model)
    {
        case kDistortionFieldOfView:
        {
            float ratio;
            // The table is used only when it is complete and the radius lies within it; otherwise
            // the formula answers.
            if (distortTableBuilt() && distortTable.size() >= static_cast<uint64_t>(kTableSize) &&
                Interpolate(distortTable.data(), std::sqrt(s), ratio))
                return Scale(p, ratio);
            return FovDistort(p, c.k1);
        }
        case kDistortionRadial2:
            return Scale(p, c.f2(s));
        case kDistortionRadial2Tangential:
            return RadialTangential(p, c.f2(s), c);
        case kDistortionRadial3:
            return Scale(p, c.f3(s));
        case kDistortionRadial3Tangential:
            return RadialTangential(p, c.f3(s), c);
        case kDistortionRational:
            return Scale(p, c.g(s));
        case kDistortionRationalTangential:
            return RadialTangential(p, c.g(s), c);
        default:
            return p;
    }
}

Vec2 CameraCalibration::undistort(Vec2 p) const
{
    if (model == kDistortionFieldOfView)
    {
        float ratio;
        if (undistortTableBuilt() && Interpolate(undistortTable, std::sqrt(SquaredRadius(p)), ratio))
            return Scale(p, ratio);
        return FovUndistort(p, Coefficients(distortion).k1);
    }
    // Models outside the iterated range leave the point unchanged.
    if (model < kDistortionRadial2 || model > kDistortionRationalTangential)
        return p;
    LensCorrection correction;
    return UndistortIterated(*this, p, correction);
}

// Undistorts two neighbouring points for less than two separate calls: the second borrows the
// first one's final correction. The closer the points are, the better that start.
void CameraCalibration::undistortPair(Vec2 first, Vec2& firstOut, Vec2 second, Vec2& secondOut) const
{
    if (model == kDistortionFieldOfView)
    {
        firstOut = undistort(first);
        secondOut = undistort(second);
        return;
    }
    if (model < kDistortionRadial2 || model > kDistortionRationalTangential)
    {
        firstOut = first;
        secondOut = second;
        return;
    }
    LensCorrection correction;
    firstOut = UndistortIterated(*this, first, correction);
    // The neighbour's iteration starts where the first one's ended, on its
    // own radius: a pixel away, a few steps take it to the same accuracy.
    const Coefficients c(distortion);
    const Vec2 p = second;
    const float d = SquaredRadius(p);
    // A fixed number of steps without a convergence test; buildLookupTables() sets it to 4.
    const uint64_t steps = secondaryIterations;
    switch (model)
    {
        case kDistortionRadial2:
        case kDistortionRadial3:
        {
            const bool three = model == kDistortionRadial3;
            float a = correction.factor;
            for (uint64_t n = 0; n < steps; ++n)
                a = 1.0f / (three ? c.f3(a * a * d) : c.f2(a * a * d));
            secondOut = Scale(p, a);
            return;
        }
        case kDistortionRadial2Tangential:
        case kDistortionRadial3Tangential:
        {
            const bool three = model == kDistortionRadial3Tangential;
            const float m = correction.factor;
            // The first point's factor and shift applied to the second point. Even with no steps
            // this is a usable estimate, which the loop then refines with the point's own radius
            // and shift.
            Vec2 q{(p.x - correction.offset.x) / m, (p.y - correction.offset.y) / m};
            for (uint64_t n = 0; n < steps; ++n)
            {
                const float u = three ? c.f3(SquaredRadius(q)) : c.f2(SquaredRadius(q));
                const Vec2 t = c.delta(q);
                q = Vec2{(p.x - t.x) / u, (p.y - t.y) / u};
            }
            secondOut = q;
            return;
        }
        case kDistortionRational:
        {
            float a = correction.factor;
            for (uint64_t n = 0; n < steps; ++n)
                a = c.h(a * a * d);
            secondOut = Scale(p, a);
            return;
        }
        default:  // kDistortionRationalTangential
        {
            float a = correction.factor;
            Vec2 q{a * (p.x - correction.offset.x), a * (p.y - correction.offset.y)};
            for (uint64_t n = 0; n < steps; ++n)
            {
                a = c.h(SquaredRadius(q));
                const Vec2 t = c.delta(q);
                q = Vec2{a * (p.x - t.x), a * (p.y - t.y)};
            }
            secondOut = q;
            return;
        }
    }
}

// Builds a row-major matrix for a camera looking along +z, from size, focal lengths and principal
// point; lens distortion plays no part. The two planes must differ, as their distance is a
// divisor.
ProjectionMatrix CameraCalibration::getProjectionMatrix(const CameraCalibration& c, float nearPlane, float farPlane,
                                                        int32_t rotationDegrees)
{
    const float w = c.width, h = c.height, fx = c.focalX, fy = c.focalY, cx = c.principalX, cy = c.principalY;
    // Maps the near plane to -1 and the far plane to 1 after the divide by depth. Planes at 1 and
    // 3 give a = 2 and b = -3: depth 1 yields (2 - 3) / 1 = -1, depth 3 yields (6 - 3) / 3 = 1.
    const float a = (farPlane + nearPlane) / (farPlane - nearPlane);
    const float b = -nearPlane * (a + 1.0f);
    // The added pixel stands in the second row's offset only, never in the
    // first's: what is drawn over the video is aligned to it.
    float row0[4] = {0, 0, 0, 0};
    float row1[4] = {0, 0, 0, 0};
    // Only exactly 90, 180 and 270 rotate; other values, -90 and 360 among them, take the
    // unrotated default. The quarter turns swap the axes, so the camera's y drives the first row
    // and its x the second.
    switch (rotationDegrees)
    {
        case 90:
            row0[1] = -2 * fy / h;
            row0[2] = 2 * ((h - cy) - h / 2) / h;
            row1[0] = -2 * fx / w;
            row1[2] = -2 * (cx - w / 2 + 1) / w;
            break;
        case 180:
            row0[0] = -2 * fx / w;
            row0[2] = 2 * ((w - cx) - w / 2) / w;
            row1[1] = 2 * fy / h;
            row1[2] = -2 * ((h - cy) - h / 2 + 1) / h;
            break;
        case 270:
            row0[1] = 2 * fy / h;
            row0[2] = 2 * (cy - h / 2) / h;
            row1[0] = 2 * fx / w;
            row1[2] = -2 * ((w - cx) - w / 2 + 1) / w;
            break;
        default:
            // A point seen at the left image edge comes out at -1 and one at the right edge at 1.
            // The second row is negated because image rows count downwards while clip space y
            // points up.
            row0[0] = 2 * fx / w;
            row0[2] = (2 * cx - w) / w;
            row1[1] = -2 * fy / h;
            row1[2] = -2 * (cy - h / 2 + 1) / h;
            break;
    }
    ProjectionMatrix out{};
    for (int i = 0; i < 4; ++i)
    {
        out.m[i] = row0[i];
        out.m[4 + i] = row1[i];
    }
    out.m[10] = a;
    out.m[11] = b;
    // Copies the depth into w, so that the later divide by w gives the perspective.
    out.m[14] = 1.0f;
    return out;
}

// Scales to an arbitrary positive size, unlike FitCalibrationToRequestedSize(). A size that is not
// positive, or a calibration whose size is 0 or NaN, leaves everything unchanged without a report.
void ScaleCalibrationTo(CameraCalibration& calibration, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || !(calibration.width > 0.0f) || !(calibration.height > 0.0f))
        return;
    // Both scales are taken before width and height are overwritten below. From 640 x 480 to 1280
    // x 720 they are 2 and 1.5; the principal point uses each on its own axis, while both focal
    // lengths take 2, the scale of the longer side.
    const float sx = static_cast<float>(width) / calibration.width;
    const float sy = static_cast<float>(height) / calibration.height;
    calibration.principalX *= sx;
    calibration.principalY *= sy;
    const float factor = width > height ? sx : sy;
    calibration.focalX *= factor;
    calibration.focalY *= factor;
    calibration.width = static_cast<float>(width);
    calibration.height = static_cast<float>(height);
    calibration.updateDerived();
}
}
