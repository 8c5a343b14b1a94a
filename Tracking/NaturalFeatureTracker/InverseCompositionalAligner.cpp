/*
 * Refines a camera pose so that a planar template image, warped through the plane's homography,
 * matches an input image in gray values. setup builds the lookup tables for one camera size, and
 * both align and rmsError refuse to run without them. align precomputes gradients and normal
 * equations on the template once, then repeats warp, residual, solve and compose until the pose
 * settles. rmsError uses the same warp to score a given pose and solves nothing. Both share the
 * outline, spans, warped image, runs and relative pose as member scratch, so one instance serves
 * one call at a time.
 */
#include "Tracking/NaturalFeatureTracker/InverseCompositionalAligner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/TargetOutline.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX::NaturalFeatures
{
namespace
{
constexpr float kAlignerInverse255 = 0.003921569f;
constexpr float kAlignerMaxRotation = 0.31415927f;  // 18 degrees

// Rotation rows then translation, as the poses hold them.
void AlignerRelativeOf(const Pose34& pose, const Pose34& reference, Pose34& relative)
{
    const float* a = pose.m;
    const float* k = reference.m;
    float* r = relative.m;
    // Multiplies by the transposed reference rotation, which is its inverse, so relative takes
    // points from the reference camera into the camera of pose.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * k[3 * j] + a[3 * i + 1] * k[3 * j + 1] + a[3 * i + 2] * k[3 * j + 2];
    // The rotation is cleaned before the translation is computed from it, so that the two parts of
    // relative stay consistent.
    OrthonormalizeRotation(r);
    for (int i = 0; i < 3; ++i)
        r[9 + i] = a[9 + i] - (r[3 * i] * k[9] + r[3 * i + 1] * k[10] + r[3 * i + 2] * k[11]);
}

// The plane n . X + d = 0 of target points in the reference camera.
void AlignerPlaneInCamera(const Pose34& reference, const float plane[4], float normal[3], float& distance)
{
    // With Xc = R X + t, the normal turns with R and the offset becomes d - n' . t. The normal (0,
    // 0, 1) with d = 0, seen under an identity rotation and t = (0, 0, 2), gives distance -2.
    const float* k = reference.m;
    for (int i = 0; i < 3; ++i)
        normal[i] = k[3 * i] * plane[0] + k[3 * i + 1] * plane[1] + k[3 * i + 2] * plane[2];
    distance = plane[3] - (normal[0] * k[9] + normal[1] * k[10] + normal[2] * k[11]);
}

// Guards the divisions by the plane distance: a plane through the camera centre is seen edge-on
// and has no usable homography.
bool AlignerDegenerateDistance(float d)
{
    return d > -1e-12f && d < 1e-12f;
}

// H = R + t n^T / (-d).
void AlignerPlaneHomography(const Pose34& relative, const float normal[3], float distance, float h[9])
{
    // Points on the plane satisfy n . X / (-d) = 1, so multiplying the translation by that factor
    // makes H X equal R X + t for them. Off the plane this does not hold.
    const float* r = relative.m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            h[3 * i + j] = r[3 * i + j] + r[9 + i] * normal[j] / -distance;
}

void AlignerMultiply3(const float a[9], const float b[9], float out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// Solves the symmetric system held as its upper triangle, row by row; false
// on a pivot that is not positive.
bool AlignerSolveUpperCholesky(const float* upper, const float* rhs, uint32_t n, float* x)
{
    // Sized for the largest parameter set, so n must not exceed 6. The packed order must match the
    // nested a, b loops that fill hessianTerms.
    float a[6][6];
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i; j < n; ++j)
            a[i][j] = a[j][i] = upper[k++];
    float l[6][6] = {};
    for (uint32_t j = 0; j < n; ++j)
    {
        float s = a[j][j];
        for (uint32_t m = 0; m < j; ++m)
            s -= l[j][m] * l[j][m];
        // Written as a negated comparison so that a NaN pivot is refused as well. A pivot fails
        // when the remaining pixels do not constrain some parameter.
        if (!(s > 0.0f))
            return false;
        l[j][j] = std::sqrt(s);
        for (uint32_t i = j + 1; i < n; ++i)
        {
            float t = a[i][j];
            for (uint32_t m = 0; m < j; ++m)
                t -= l[i][m] * l[j][m];
            l[i][j] = t / l[j][j];
        }
    }
    float y[6];
    for (uint32_t i = 0; i < n; ++i)
    {
        float s = rhs[i];
        for (uint32_t m = 0; m < i; ++m)
            s -= l[i][m] * y[m];
        y[i] = s / l[i][i];
    }
    // Back substitution with the transposed factor, hence l[m][i]. The test decrements the
    // unsigned index, so row 0 is handled and the loop ends without wrapping into the body.
    for (uint32_t i = n; i-- > 0;)
    {
        float s = y[i];
        for (uint32_t m = i + 1; m < n; ++m)
            s -= l[m][i] * x[m];
        x[i] = s / l[i][i];
    }
    return true;
}

// Spreads the solution into a translation and a rotation vector.
void AlignerSpreadParameters(const float* x, uint32_t p, float u[3], float w[3])
{
    // The order here must match the columns written by precomputeTemplate. Three parameters are x,
    // y and the turn about the viewing axis, four add the depth shift before that turn, and six
    // are the full motion. Whatever a mode lacks stays zero.
    u[0] = x[0];
    u[1] = x[1];
    u[2] = 0.0f;
    w[0] = w[1] = 0.0f;
    if (p == 3)
    {
        w[2] = x[2];
    }
    else if (p == 4)
    {
        u[2] = x[2];
        w[2] = x[3];
    }
    else
    {
        u[2] = x[2];
        w[0] = x[3];
        w[1] = x[4];
        w[2] = x[5];
    }
}

// Takes 16.16 coordinates and reads one pixel to the right and one row below, so callers must keep
// u and v under the last column and row.
int32_t AlignerBilinearSample(const ImageBuffer& image, int64_t u, int64_t v)
{
    const int32_t x0 = static_cast<int32_t>(u >> 16), y0 = static_cast<int32_t>(v >> 16);
    const int32_t fx = static_cast<int32_t>(u & 0xFFFF), fy = static_cast<int32_t>(v & 0xFFFF);
    const uint8_t* top = image.row(y0) + x0;
    const uint8_t* bottom = image.row(y0 + 1) + x0;
    // The blend keeps 16 fraction bits: neighbours 100 and 200 with fx = 32768 give 9830400, which
    // is 150 * 65536.
    const int32_t upper = top[0] * 65536 + fx * (top[1] - top[0]);
    const int32_t lower = bottom[0] * 65536 + fx * (bottom[1] - bottom[0]);
    // The row difference times fy can exceed 32 bits, so it is widened first. The final shift
    // drops the fraction instead of rounding.
    const int64_t value = upper + ((static_cast<int64_t>(lower - upper) * fy) >> 16);
    return static_cast<int32_t>(value >> 16);
}

// Each pixel of the template's spans (row r is firstRow + r) with its
// central differences across and down.
template<class Visit>
void ForEachSpanGradient(const ImageBuffer& image, const KitVector<IntPoint>& spans, int32_t firstRow, Visit&& visit)
{
    // The last span entry is not treated as a row; the other loops over spans count the same way.
    const uint64_t rows = spans.empty() ? 0 : spans.size() - 1;
    for (uint64_t r = 0; r < rows; ++r)
    {
        const int32_t y = firstRow + static_cast<int32_t>(r);
        const uint8_t* row = image.row(y);
        const uint8_t* up = image.row(y - 1);
        const uint8_t* down = image.row(y + 1);
        // Spans are half-open, and the differences read one pixel beyond on each side, so the
        // spans must have gone through clampSpans first.
        for (int32_t x = spans[r].x; x < spans[r].y; ++x)
            visit(y, x, row[x + 1] - row[x - 1], down[x] - up[x]);
    }
}
}

bool InverseCompositionalAligner::setup(const CameraCalibration& model, int32_t modeValue, bool undistort,
                                        float residualBound)
{
    // Arrays are sized for one camera: a working-resolution change would
    // otherwise fail every later size check.
    if (setUp != 0 && static_cast<int32_t>(model.width) == m_Width && static_cast<int32_t>(model.height) == m_Height)
        return true;
    const int32_t w = static_cast<int32_t>(model.width), h = static_cast<int32_t>(model.height);
    if (w <= 0 || h <= 0)
        return false;
    // Cleared before anything is resized and set again only at the end, so a failed allocation
    // leaves sizesMatch refusing all work.
    setUp = 0;
    camera = model;
    parameterMode = modeValue;
    // Gray levels are brought to the 0 to 1 scale here; accumulateResiduals turns the bound back
    // into whole gray levels.
    robustThreshold = residualBound * kAlignerInverse255;
    m_Width = w;
    m_Height = h;

    const float fx = model.focalX, fy = model.focalY, cx = model.principalX, cy = model.principalY;
    const float ifx = model.invFocalX, ify = model.invFocalY;
    const float k[9] = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
    // The closed-form inverse of K, which needs no general matrix inversion because K has no skew
    // term.
    const float ki[9] = {ifx, 0, -cx * ifx, 0, ify, -cy * ify, 0, 0, 1};
    std::memcpy(K, k, sizeof(K));
    std::memcpy(Kinv, ki, sizeof(Kinv));

    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    P = modeValue == 0 ? 3u : modeValue == 1 ? 4u : 6u;
    // Entries in the upper triangle of a P by P matrix: 6, 10 or 21 for P of 3, 4 or 6.
    T = P * (P + 1) / 2;
    KitVector<float>* arrays[] = {&normCoords, &scaleX, &scaleY, &steepestDescent, &hessianTerms, &hessian};
    // The tables are dense, one slot per image pixel whether selected or not. At 640 by 480 with
    // six parameters, hessianTerms alone holds 6451200 floats.
    const uint64_t sizes[] = {2 * pixels, pixels, pixels, pixels * P, pixels * T, T};
    for (int i = 0; i < 6; ++i)
    {
        arrays[i]->clear();
        if (!arrays[i]->resize(sizes[i]))
            return false;
    }
    histogram.clear();
    gradientMagnitude.clear();
    // 128 bins suffice because the gradient sum is at most 510, and 510 / 4 is 127.
    if (!histogram.resize(128) || !gradientMagnitude.resize(pixels))
        return false;
    warped.release();
    if (!warped.resize(KitSize{w, h}, 16))
        return false;

    for (int32_t v = 0; v < h; ++v)
        for (int32_t u = 0; u < w; ++u)
        {
            // Each pixel becomes a ray at depth 1, with lens distortion taken out on request.
            // Doing this once spares the per-frame code the undistortion of template pixels.
            Vec2 p{(static_cast<float>(u) - cx) * ifx, (static_cast<float>(v) - cy) * ify};
            if (undistort)
                p = model.undistort(p);
            const uint64_t i = static_cast<uint64_t>(v) * static_cast<uint64_t>(w) + static_cast<uint64_t>(u);
            normCoords[2 * i] = p.x;
            normCoords[2 * i + 1] = p.y;
        }
    for (int32_t v = 0; v < h; ++v)
        for (int32_t u = 0; u < w; ++u)
        {
            const uint64_t i = static_cast<uint64_t>(v) * static_cast<uint64_t>(w) + static_cast<uint64_t>(u);
            // Border pixels lack a neighbour on one side. Their zero scale goes unused, since
            // clampSpans keeps the spans off the border.
            if (u == 0 || v == 0 || u == w - 1 || v == h - 1)
            {
                scaleX[i] = scaleY[i] = 0.0f;
                continue;
            }
            // Turns a raw difference across two pixels into a derivative per normalised unit, with
            // gray on a 0 to 1 scale. Without distortion and with a focal length of 500, the
            // neighbours lie 0.004 apart, so a difference of 10 levels becomes about 9.8.
            scaleX[i] = kAlignerInverse255 / (normCoords[2 * (i + 1)] - normCoords[2 * (i - 1)]);
            scaleY[i] = kAlignerInverse255 / (normCoords[2 * (i + static_cast<uint64_t>(w)) + 1] -
                                       normCoords[2 * (i - static_cast<uint64_t>(w)) + 1]);
        }
    setUp = 1;
    return true;
}

// The common gate of align and rmsError. Besides equal sizes it demands a finished setup and
// pixels in both images, because the tables are indexed with the stored width.
bool InverseCompositionalAligner::sizesMatch(const ImageBuffer& image, const ImageBuffer& input) const
{
    return setUp != 0 && image.width() == input.width() && image.height() == input.height() &&
           static_cast<int32_t>(camera.width + 0.5f) == image.width() &&
           static_cast<int32_t>(camera.height + 0.5f) == image.height() && image.width() == m_Width &&
           image.height() == m_Height && image.pixels() != nullptr && input.pixels() != nullptr;
}

void InverseCompositionalAligner::clampSpans(KitVector<IntPoint>& spans, int32_t& firstRow) const
{
    // Rows of the outline reaching the image's first or last row (or past
    // it) are emptied; columns keep one pixel from the sides.
    for (uint64_t i = 0; i < spans.size(); ++i)
    {
        const int64_t y = static_cast<int64_t>(firstRow) + static_cast<int64_t>(i);
        IntPoint& s = spans[i];
        if (y < 1 || y > m_Height - 2)
        {
            // The start lies past the end, so half-open loops skip the row. The entry stays in
            // place because entry i must still mean row firstRow + i.
            s = IntPoint{1, 0};
            continue;
        }
        // The last pixel visited is then width - 2, whose right neighbour still exists.
        s.x = std::max(s.x, 1);
        s.y = std::min(s.y, m_Width - 1);
    }
}

bool InverseCompositionalAligner::precomputeTemplate(const ImageBuffer& image, const float plane[4],
                                                     const KitVector<IntPoint>& spans, int32_t firstRow)
{
    // The plane is expected in the template camera's frame, as AlignerPlaneInCamera delivers it,
    // not in target coordinates.
    const float d = plane[3];
    if (AlignerDegenerateDistance(d))
        return false;
    // Everything from an earlier template is wiped, so pixels outside the new spans hold magnitude
    // zero.
    std::fill(histogram.begin(), histogram.end(), 0);
    pixelCount = 0;
    std::fill(gradientMagnitude.begin(), gradientMagnitude.end(), uint16_t{0});
    const uint64_t w = static_cast<uint64_t>(m_Width);
    ForEachSpanGradient(image, spans, firstRow, [&](int32_t y, int32_t x, int32_t dx, int32_t dy) {
        const int32_t g = std::abs(dx) + std::abs(dy);
        gradientMagnitude[static_cast<uint64_t>(y) * w + static_cast<uint64_t>(x)] = static_cast<uint16_t>(g);
        ++histogram[static_cast<uint64_t>(g / 4)];
        ++pixelCount;
    });

    // How many of the strongest pixels to aim for: a rounded share of the outline's pixels, but
    // never under minPixels.
    const int32_t needed =
        std::max(static_cast<int32_t>(pixelFraction * static_cast<float>(pixelCount) + 0.5f), minPixels);
    if (needed < pixelCount)
    {
        // Bins are summed from the strongest down until enough pixels are found or the minGradient
        // bin is reached. With needed at 2000, if bins 11 and up hold fewer but bin 10 completes
        // the count, the threshold becomes 40, or minGradient if that is larger.
        int32_t b = 127;
        if (minGradient < 508)
        {
            int32_t sum = 0;
            for (;; --b)
            {
                sum += histogram[static_cast<uint64_t>(b)];
                if (sum >= needed || b <= minGradient / 4)
                    break;
            }
        }
        selectionThreshold = static_cast<uint16_t>(std::max<int32_t>(4 * b, minGradient));
    }
    else
    {
        // There are no more pixels than wanted, so only the minimum gradient filters them.
        selectionThreshold = minGradient;
    }

    std::fill(hessian.begin(), hessian.end(), 0.0f);
    // A second pass is needed because the threshold is known only once the histogram is complete.
    ForEachSpanGradient(image, spans, firstRow, [&](int32_t y, int32_t x, int32_t dx, int32_t dy) {
        const uint64_t i = static_cast<uint64_t>(y) * w + static_cast<uint64_t>(x);
        if (gradientMagnitude[i] < selectionThreshold)
            return;
        const float nx = normCoords[2 * i], ny = normCoords[2 * i + 1];
        // The inverse depth of the plane along this pixel's ray. A normal of (0, 0, 1) with d = -2
        // gives 0.5, that is depth 2. Only the translation columns use it, since image motion from
        // pure rotation does not depend on depth.
        const float q = -(plane[0] * nx + plane[1] * ny + plane[2]) / d;
        const float gx = static_cast<float>(dx) * scaleX[i];
        const float gy = static_cast<float>(dy) * scaleY[i];
        float* j = &steepestDescent[i * P];
        const float spin = gx * ny - gy * nx;
        // These are the template derivatives with their sign reversed. The solved step is thereby
        // already the inverse of the template's motion, and align can multiply it straight onto
        // the relative pose.
        j[0] = -gx * q;
        j[1] = -gy * q;
        if (P == 3)
        {
            j[2] = spin;
        }
        else
        {
            j[2] = (gx * nx + gy * ny) * q;
            if (P == 4)
            {
                j[3] = spin;
            }
            else
            {
                j[3] = gx * nx * ny + gy * (ny * ny + 1.0f);
                j[4] = -(gy * nx * ny + gx * (nx * nx + 1.0f));
                j[5] = spin;
            }
        }
        float* terms = &hessianTerms[i * T];
        uint32_t k = 0;
        for (uint32_t a = 0; a < P; ++a)
            for (uint32_t b = a; b < P; ++b, ++k)
            {
                // The products are kept per pixel as well as summed, so that accumulateResiduals
                // can take a single pixel back out of the sum.
                terms[k] = j[a] * j[b];
                hessian[k] += terms[k];
            }
    });
    return true;
}

void InverseCompositionalAligner::warpInput(const ImageBuffer& input, const float homography[9],
                                            const KitVector<IntPoint>& spans, int32_t firstRow,
                                            uint16_t maskThreshold)
{
    // K H K^-1 takes template pixels to input pixels, so the warp samples the input for each
    // template position.
    float kh[9], g[9];
    AlignerMultiply3(K, homography, kh);
    AlignerMultiply3(kh, Kinv, g);
    float largest = 1e-12f;
    for (float v : g)
        largest = std::max(largest, std::fabs(v));
    int32_t f[9];
    // A homography has no fixed scale, so dividing by a common factor changes no result. The
    // largest entry becomes 4 in magnitude, which keeps good precision in 16 fraction bits; the
    // 1e-12 floor avoids dividing by zero.
    for (int i = 0; i < 9; ++i)
        f[i] = FloatToFixed(16, g[i] / (largest / 4.0f));

    warpedRuns.clear();
    warpedRuns.resize(spans.size());
    const int64_t uLimit = static_cast<int64_t>(m_Width - 1) * 65536;
    const int64_t vLimit = static_cast<int64_t>(m_Height - 1) * 65536;
    const uint64_t w = static_cast<uint64_t>(m_Width);
    const uint64_t rows = spans.empty() ? 0 : spans.size() - 1;
    for (uint64_t r = 0; r < rows; ++r)
    {
        const int32_t y = firstRow + static_cast<int32_t>(r);
        const int32_t xs = spans[r].x, xe = spans[r].y;
        uint8_t* out = warped.row(y);
        const uint16_t* mask = &gradientMagnitude[static_cast<uint64_t>(y) * w];
        // The sample of template pixel x, false when it falls outside.
        auto sample = [&](int32_t x, int64_t& u, int64_t& v) {
            // The denominator is formed in 64 bits and clamped because the reciprocal takes a
            // 32-bit value.
            const int64_t den = std::clamp<int64_t>(int64_t{f[6]} * x + int64_t{f[7]} * y + f[8], INT32_MIN, INT32_MAX);
            const int64_t reciprocal = FixedReciprocal(static_cast<int32_t>(den));
            u = ((int64_t{f[0]} * x + int64_t{f[1]} * y + f[2]) * reciprocal) >> 16;
            v = ((int64_t{f[3]} * x + int64_t{f[4]} * y + f[5]) * reciprocal) >> 16;
            // The upper limits are strict because the sampler also reads the next column and row.
            // With width 640 the column is at most 638, so the furthest read is 639.
            return u >= 0 && v >= 0 && u < uLimit && v < vLimit;
        };
        int32_t x = xs;
        // If no pixel of the row can be sampled, start and end both remain xe - 1 and the run is
        // empty.
        int32_t start = xe - 1;
        for (; x < xe; ++x)
        {
            int64_t u, v;
            if (mask[x] >= maskThreshold && sample(x, u, v))
            {
                out[x] = static_cast<uint8_t>(AlignerBilinearSample(input, u, v));
                start = x;
                break;
            }
            out[x] = 0;
        }
        int32_t end = xe - 1;
        for (++x; x < xe; ++x)
        {
            if (mask[x] < maskThreshold)
            {
                // Weak pixels inside the run are only blanked. They do no harm in align, because
                // accumulateResiduals skips them by the same threshold.
                out[x] = 0;
                continue;
            }
            int64_t u, v;
            if (!sample(x, u, v))
            {
                // The first selected pixel to leave the input ends the row. Pixels after it keep
                // whatever warped held before, so readers must stay inside the run.
                end = x;
                break;
            }
            out[x] = static_cast<uint8_t>(AlignerBilinearSample(input, u, v));
        }
        warpedRuns[r] = IntPoint{start, end};
    }
}

int32_t InverseCompositionalAligner::accumulateResiduals(const ImageBuffer& image, float* hessianCopy,
                                                         float* rightHandSide, float& absoluteError,
                                                         const KitVector<IntPoint>& spans, int32_t firstRow)
{
    // Starts from the sum over all selected pixels and subtracts those that cannot be used in this
    // round, which is cheap while few are lost. The template's own sum stays intact for the next
    // round.
    std::memcpy(hessianCopy, hessian.data(), sizeof(float) * T);
    std::fill(rightHandSide, rightHandSide + P, 0.0f);
    int32_t count = 0;
    float sum = 0.0f;
    const int32_t bound = static_cast<int32_t>(robustThreshold * 255.0f);
    const uint64_t w = static_cast<uint64_t>(m_Width);
    auto drop = [&](uint64_t i) {
        const float* terms = &hessianTerms[i * T];
        for (uint32_t k = 0; k < T; ++k)
            hessianCopy[k] -= terms[k];
    };
    const uint64_t rows = spans.empty() ? 0 : spans.size() - 1;
    for (uint64_t r = 0; r < rows; ++r)
    {
        const int32_t y = firstRow + static_cast<int32_t>(r);
        const int32_t ts = spans[r].x, te = spans[r].y;
        const int32_t lo = std::max(ts, warpedRuns[r].x), hi = std::min(te, warpedRuns[r].y);
        // True only for rows with an empty span. A row whose pixels all missed the input has lo
        // equal to hi and goes on, so that each of its selected pixels is still dropped from the
        // matrix.
        if (lo > hi)
            continue;
        const uint64_t base = static_cast<uint64_t>(y) * w;
        const uint8_t* tpl = image.row(y);
        const uint8_t* wp = warped.row(y);
        for (int32_t x = ts; x < te; ++x)
        {
            const uint64_t i = base + static_cast<uint64_t>(x);
            if (gradientMagnitude[i] < selectionThreshold)
                continue;
            if (x < lo || x >= hi)
            {
                drop(i);
                continue;
            }
            const int32_t residual = wp[x] - tpl[x];
            // An outlier must leave the matrix as well as the right-hand side, or the solved step
            // would come out too small.
            if (residual > bound || residual < -bound)
            {
                drop(i);
                continue;
            }
            // The residual uses the same 0 to 1 scale as the gradients in scaleX and scaleY;
            // mixing scales would stretch the step by 255.
            const float e = static_cast<float>(residual) * kAlignerInverse255;
            const float* j = &steepestDescent[i * P];
            for (uint32_t k = 0; k < P; ++k)
                rightHandSide[k] += e * j[k];
            ++count;
            sum += static_cast<float>(std::abs(residual));
        }
    }
    absoluteError = sum * kAlignerInverse255;
    return count;
}

// With precompute false, the gradients, columns and threshold of the last computed template are
// reused, so the call must concern that same template. On failure pose is left unwritten, though
// the member scratch has changed.
bool InverseCompositionalAligner::align(const ImageBuffer& image, const Pose34& templatePose,
                                        const ImageBuffer& input, const Pose34& prior, Pose34& pose,
                                        const float plane[4], bool precompute, const KitVector<IntPoint>* outline)
{
    if (!sizesMatch(image, input))
        return false;
    float normal[3], distance;
    AlignerPlaneInCamera(templatePose, plane, normal, distance);

    GrowAndClipOutline(outline, m_Width, m_Height, m_Outline, 0.1f);
    int32_t firstRow = ScanConvertOutline(m_Outline, m_Spans);
    // Must come before precomputeTemplate, which reads the neighbours of each span pixel.
    clampSpans(m_Spans, firstRow);
    if (precompute)
    {
        const float cameraPlane[4] = {normal[0], normal[1], normal[2], distance};
        if (!precomputeTemplate(image, cameraPlane, m_Spans, firstRow))
            return false;
    }
    AlignerRelativeOf(prior, templatePose, relativePose);
    if (dumpImages != 0)
    {
        WritePgmImage("inputFromImage.pgm", image);
        WritePgmImage("inputToImage.pgm", input);
    }

    Pose34 previous = relativePose;
    int32_t k = 0;
    float firstError = 0.0f, error = 0.0f;
    int32_t count = 0;
    float hessianCopy[21], rhs[6], x[6];
    for (;;)
    {
        // precomputeTemplate has its own check of the distance; this one also covers calls that
        // skip the precomputation.
        if (AlignerDegenerateDistance(distance))
            return false;
        float h[9];
        AlignerPlaneHomography(relativePose, normal, distance, h);
        warpInput(input, h, m_Spans, firstRow, selectionThreshold);
        if (dumpImages != 0)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "IC_warped_%02d.pgm", k);
            WritePgmImage(name, warped);
        }
        count = accumulateResiduals(image, hessianCopy, rhs, error, m_Spans, firstRow);
        // Demands at least four pixels per parameter: 12, 16 or 24. Fewer would leave the solution
        // poorly determined.
        if (count < static_cast<int32_t>(4 * P))
            return false;
        // The first round's error is the reference for the ratio test at the end of the loop.
        if (firstError == 0.0f)
            firstError = error;
        if (!AlignerSolveUpperCholesky(hessianCopy, rhs, P, x))
            return false;
        float u[3], w[3], step[12];
        AlignerSpreadParameters(x, P, u, w);
        SE3Exp(u, w, step);
        float* r = relativePose.m;
        // A separate array is needed because r is read until the last row is done. The step
        // multiplies from the right, since it acts in the template camera's frame.
        float composed[12];
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                composed[3 * i + j] = r[3 * i] * step[j] + r[3 * i + 1] * step[3 + j] + r[3 * i + 2] * step[6 + j];
            composed[9 + i] = r[3 * i] * step[9] + r[3 * i + 1] * step[10] + r[3 * i + 2] * step[11] + r[9 + i];
        }
        // Repeated float products let the rotation drift, so it is made orthonormal again after
        // every step.
        OrthonormalizeRotation(composed);
        std::memcpy(r, composed, sizeof(composed));
        ++k;
        float dt = 0.0f, dr = 0.0f;
        // previous still holds the pose from before this step, so the comparison measures one
        // iteration and not the total movement.
        PoseDifference(previous.m, relativePose.m, dt, dr);
        if ((dr + dt) / 2.0f <= 0.001f)
            break;
        previous = relativePose;
        const float stepSquared =
            u[0] * u[0] + u[1] * u[1] + u[2] * u[2] + w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
        // On the first round the ratio is 1, so a minErrorRatio of 1 or more would end the search
        // after one step.
        if (k >= maxIterations || stepSquared <= minStepSquared || std::fabs(error / firstError) <= minErrorRatio)
            break;
    }
    // count and error were measured before the last step was applied, so the reported figures
    // describe the pose just before the final one.
    iterationsUsed = k;
    inliers = count;
    // The mean is on the 0 to 1 gray scale, where 0.02 is about 5 levels. A count of exactly 4 * P
    // reports 1e9 instead.
    meanError = count > static_cast<int32_t>(4 * P) ? error / static_cast<float>(count) : 1e9f;

    float axis[3], angle = 0.0f;
    RotationToAxisAngle(relativePose.m, axis, angle);
    // A result turned more than the limit away from the template pose counts as a failed
    // alignment, even if the iteration converged.
    if (std::fabs(angle) > kAlignerMaxRotation)
        return false;

    const float* r = relativePose.m;
    const float* t = templatePose.m;
    // Composes relative pose and template pose, undoing AlignerRelativeOf. Building it in a local
    // keeps the product right even if pose and templatePose are the same object.
    Pose34 result;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            result.m[3 * i + j] = r[3 * i] * t[j] + r[3 * i + 1] * t[3 + j] + r[3 * i + 2] * t[6 + j];
        result.m[9 + i] = r[3 * i] * t[9] + r[3 * i + 1] * t[10] + r[3 * i + 2] * t[11] + r[9 + i];
    }
    OrthonormalizeRotation(result.m);
    pose = result;
    return true;
}

// Scores a pose in gray levels over all overlapping outline pixels, not just the strong ones. It
// leaves the template tables alone, so a later align may still pass precompute false.
bool InverseCompositionalAligner::rmsError(const ImageBuffer& image, const Pose34& templatePose,
                                           const ImageBuffer& input, const Pose34& pose, const float plane[4],
                                           float& rms, const KitVector<IntPoint>* outline)
{
    if (!sizesMatch(image, input))
        return false;
    rms = 0.0f;
    GrowAndClipOutline(outline, m_Width, m_Height, m_Outline, 0.0f);
    int32_t firstRow = ScanConvertOutline(m_Outline, m_Spans);
    clampSpans(m_Spans, firstRow);
    AlignerRelativeOf(pose, templatePose, relativePose);
    float normal[3], distance;
    AlignerPlaneInCamera(templatePose, plane, normal, distance);
    if (AlignerDegenerateDistance(distance))
        return false;
    float h[9];
    AlignerPlaneHomography(relativePose, normal, distance, h);
    // A mask threshold of 0 lets every pixel through, so no blanked zeros end up in the sum.
    warpInput(input, h, m_Spans, firstRow, 0);
    float sum = 0.0f;
    int64_t count = 0;
    const uint64_t rows = m_Spans.empty() ? 0 : m_Spans.size() - 1;
    for (uint64_t r = 0; r < rows; ++r)
    {
        const int32_t y = firstRow + static_cast<int32_t>(r);
        const int32_t lo = std::max(m_Spans[r].x, warpedRuns[r].x), hi = std::min(m_Spans[r].y, warpedRuns[r].y);
        const uint8_t* tpl = image.row(y);
        const uint8_t* wp = warped.row(y);
        for (int32_t x = lo; x < hi; ++x)
        {
            const float d = static_cast<float>(wp[x]) - static_cast<float>(tpl[x]);
            sum += d * d;
            ++count;
        }
    }
    // Without any overlap the call still succeeds but reports 1e20, so callers that look for the
    // smallest error will reject such a pose.
    rms = count == 0 ? 1e20f : std::sqrt(sum / static_cast<float>(count));
    return true;
}

// Writes a binary gray PGM and returns false if the file cannot be created or a write comes up
// short.
bool WritePgmImage(const char* name, const ImageBuffer& image)
{
    KitOutputFile* file = StorageManager::instance().createFile(StoragePath(name, kStorageFull), 2);
    if (file == nullptr)
        return false;
    char header[255];
    const int length = std::snprintf(header, sizeof(header), "P5\n# Created by Vesprin\n%d %d\n255\n", image.width(),
                                     image.height());
    bool whole = length > 0 && file->write(header, static_cast<uint64_t>(length)) == static_cast<uint64_t>(length);
    // Rows are written one by one with exactly width bytes, so padding between rows does not reach
    // the file. The first short write ends the loop, and the file is still released below.
    for (int32_t y = 0; whole && y < image.height(); ++y)
        whole = file->write(image.row(y), static_cast<uint64_t>(image.width())) ==
                static_cast<uint64_t>(image.width());
    KitOutputFile::destroy(file);
    return whole;
}
}
