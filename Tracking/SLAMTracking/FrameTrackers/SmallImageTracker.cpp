/*
 * Estimates camera motion by aligning a tiny, smoothed copy of each frame with the tiny copy of a
 * reference frame. For each frame prepareFrame clears the cached state, track builds the small
 * image and aligns it in 2D, and recoverPose turns that 2D motion into a pose: a pure rotation
 * fitted to four image points in mode 0, otherwise a full pose refined from 3D reference points.
 * setReference may follow track and then reuses the image track built. Warm starts carry the last
 * successful alignment into the next frame and are cleared with each new reference.
 * TinyImageRotationRecovery runs the rotation path on two images without a tracker.
 */
#include "Tracking/SLAMTracking/FrameTrackers/SmallImageTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/MorphologyFilters.h"
#include "Tracking/Geometry/PoseMath.h"

namespace VRIX
{
namespace
{
constexpr int32_t kTinyAlignmentIterations = 5;
// Also a limit: when no level comes within 65535 pixels of the target count, buildSmallImage
// fails.
constexpr int32_t kNoLevelBound = 65535;
constexpr float kTinyResampleWidth = 40.0f;

void SetIdentity(float pose[12])
{
    static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(pose, kIdentity, sizeof(kIdentity));
}

// The camera model of the tiny image: the full one scaled to (w, h).
void ScaleModel(const CameraCalibration& full, int32_t w, int32_t h, CameraCalibration& model)
{
    model.assign(full);
    ScaleCalibrationTo(model, w, h);
}

// Cholesky of a symmetric 3 x 3 system; false at a pivot that is not
// positive.
bool SolveCholesky3(const double H[9], const double g[3], double d[3])
{
    // Factors H = L L^T, reading only H's lower triangle.
    double L[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j)
        {
            double sum = H[3 * i + j];
            for (int k = 0; k < j; ++k)
                sum -= L[3 * i + k] * L[3 * j + k];
            if (i == j)
            {
                // Written as a negation so that NaN is refused too. A zero pivot means the data
                // leave a direction open, as a single point does with its two equations for three
                // angles.
                if (!(sum > 0.0))
                    return false;
                L[3 * i + i] = std::sqrt(sum);
            }
            else
                L[3 * i + j] = sum / L[3 * j + j];
        }
    double y[3];
    // Forward substitution, L y = g; the loop after it solves L^T d = y from the last row up.
    for (int i = 0; i < 3; ++i)
    {
        double sum = g[i];
        for (int k = 0; k < i; ++k)
            sum -= L[3 * i + k] * y[k];
        y[i] = sum / L[3 * i + i];
    }
    for (int i = 2; i >= 0; --i)
    {
        double sum = y[i];
        for (int k = i + 1; k < 3; ++k)
            sum -= L[3 * k + i] * d[k];
        d[i] = sum / L[3 * i + i];
    }
    return true;
}
}

// ---- the rotation fit

float RotationFit::residuals(const float M[9])
{
    // Fills work and squaredErrors for M and returns the root mean square distance in normalised
    // units, 0 without points. step reads both arrays, so this has to run again after each change
    // of M.
    const uint64_t n = correspondences.size();
    work.resize(n);
    squaredErrors.resize(n);
    double sum = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        const RotationCorrespondence& c = correspondences[i];
        Work& w = work[i];
        w.X = M[0] * c.reference.x + M[1] * c.reference.y + M[2];
        w.Y = M[3] * c.reference.x + M[4] * c.reference.y + M[5];
        w.Z = M[6] * c.reference.x + M[7] * c.reference.y + M[8];
        w.u = w.X / w.Z;
        w.v = w.Y / w.Z;
        w.ex = c.observed.x - w.u;
        w.ey = c.observed.y - w.v;
        w.squaredError = w.ex * w.ex + w.ey * w.ey;
        squaredErrors[i] = w.squaredError;
        sum += w.squaredError;
    }
    return n > 0 ? static_cast<float>(std::sqrt(sum / static_cast<double>(n))) : 0.0f;
}

bool RotationFit::step(float M[9])
{
    // One robust Gauss-Newton step from the last residuals call. False leaves M unchanged and may
    // simply mean that the errors are already too small to improve.
    const uint64_t n = work.size();
    if (n == 0 || squaredErrors.size() != n)
        return false;
    float* errors = squaredErrors.data();
    // Reorders squaredErrors, which then no longer match work by index; the loop below therefore
    // reads w.squaredError. For four points this picks the third smallest.
    std::nth_element(errors, errors + n / 2, errors + n);
    const float median = errors[n / 2];
    // Small-sample correction over 2n residuals: four points give 1 + 5 / 2 = 3.5. With three or
    // fewer it is infinite, so the cut is infinite and the points all weigh 1, unless the median
    // is 0, which gives NaN and ends at the test below.
    const float correction = 2 * n > 6 ? 1.0f + 5.0f / static_cast<float>(2 * n - 6) : INFINITY;
    const float sigma = 1.4826f * correction * std::sqrt(median);
    // Squared because it is compared with squared errors. With four points it is about 591 times
    // the median, so stepping stops once the median error falls below about 0.0004 normalised
    // units.
    const float cut = (4.6851f * sigma) * (4.6851f * sigma);
    if (!(cut >= 1e-4f))
        return false;
    double H[9] = {}, g[3] = {};
    for (const Work& w : work)
    {
        if (!(w.squaredError <= cut))
            continue;
        // Tukey's biweight: a squared error at half the cut gets 0.5 * 0.5 = 0.25, one at the cut
        // gets 0.
        const double f = 1.0 - w.squaredError / cut;
        const double weight = f * f;
        // Change of (u, v) per small turn about x, y and z, one row per axis. At the image centre
        // a turn about x moves only v, one about y only u, and one about z nothing.
        const double J[3][2] = {{-w.u * w.v, -(1.0 + w.v * w.v)}, {1.0 + w.u * w.u, w.u * w.v}, {-w.v, w.u}};
        for (int a = 0; a < 3; ++a)
        {
            for (int b = 0; b < 3; ++b)
                H[3 * a + b] += weight * (J[a][0] * J[b][0] + J[a][1] * J[b][1]);
            g[a] += weight * (J[a][0] * w.ex + J[a][1] * w.ey);
        }
    }
    double d[3];
    if (!SolveCholesky3(H, g, d))
        return false;
    const float increment[3] = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
    return applyIncrement(M, increment);
}

bool RotationFit::applyIncrement(float M[9], const float increment[3])
{
    // The increment is a rotation vector: its length is the angle, its direction the axis. The
    // zero case keeps the identity quaternion and avoids 0 / 0.
    const float theta = std::sqrt(increment[0] * increment[0] + increment[1] * increment[1] + increment[2] * increment[2]);
    float q[4] = {0, 0, 0, 1};
    // A NaN increment is not 0: it reaches M and is refused there.
    if (theta != 0.0f)
    {
        const float s = std::sin(theta * 0.5f) / theta;
        q[0] = increment[0] * s;
        q[1] = increment[1] * s;
        q[2] = increment[2] * s;
        q[3] = std::cos(theta * 0.5f);
    }
    float D[9];
    QuaternionToRotation(q, D);
    float out[9];
    // The increment multiplies from the left, matching the Jacobian, which turns the already
    // rotated point.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = D[3 * i] * M[j] + D[3 * i + 1] * M[3 + j] + D[3 * i + 2] * M[6 + j];
    OrthonormalizeRotation(out);
    // Checked before the copy, so a failed step leaves the caller's M as it was.
    for (float v : out)
        if (std::isnan(v))
            return false;
    std::memcpy(M, out, sizeof(out));
    return true;
}

// ---- the solvers

void CornerRotationSolver::setModel(const CameraCalibration& full, int32_t w, int32_t h)
{
    // Sets four points at 3/8 and 5/8 of each side, for 40 x 30 at x 15 and 25, y 11.25 and 18.75.
    // Their normalised positions ignore lens distortion, as solve does for the observed ones, so
    // both sides go through the same mapping.
    ScaleModel(full, w, h, model);
    corners.resize(4);
    fit.correspondences.resize(4);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const Vec2 inner[4] = {{0.375f * fw, 0.375f * fh}, {0.625f * fw, 0.375f * fh}, {0.375f * fw, 0.625f * fh},
                           {0.625f * fw, 0.625f * fh}};
    for (int i = 0; i < 4; ++i)
    {
        corners[i] = inner[i];
        fit.correspondences[i].reference = {(inner[i].x - model.principalX) * model.invFocalX,
                                            (inner[i].y - model.principalY) * model.invFocalY};
    }
}

bool CornerRotationSolver::solve(const SmallImageTracker& tracker, const RigidTransform2D& e, float M[9])
{
    return solve(tracker.currentImage().width(), tracker.currentImage().height(), e, M);
}

bool CornerRotationSolver::solve(int32_t w, int32_t h, const RigidTransform2D& e, float M[9])
{
    // Integer halves: a width of 45 gives 22.
    const float hc[2] = {static_cast<float>(w / 2), static_cast<float>(h / 2)};
    // The 2 x 2 part with orthonormal columns.
    float c0[2] = {e.r00, e.r10};
    // Gram-Schmidt on the columns removes scale and shear, which a rotation of the camera is not
    // fitted to. The negated tests also refuse NaN.
    const float l0 = std::sqrt(c0[0] * c0[0] + c0[1] * c0[1]);
    if (!(l0 > 0.0f))
        return false;
    c0[0] /= l0;
    c0[1] /= l0;
    float c1[2] = {e.r01, e.r11};
    const float along = c1[0] * c0[0] + c1[1] * c0[1];
    c1[0] -= along * c0[0];
    c1[1] -= along * c0[1];
    const float l1 = std::sqrt(c1[0] * c1[0] + c1[1] * c1[1]);
    if (!(l1 > 0.0f))
        return false;
    c1[0] /= l1;
    c1[1] /= l1;
    // The translation turned back by the transpose, the same for each corner.
    const float shift[2] = {e.r00 * e.tx + e.r10 * e.ty, e.r01 * e.tx + e.r11 * e.ty};
    const uint64_t n = std::min(corners.size(), fit.correspondences.size());
    for (uint64_t i = 0; i < n; ++i)
    {
        const float d[2] = {corners[i].x - hc[0], corners[i].y - hc[1]};
        // N^T d: the rows of N^T are N's columns.
        const float px = c0[0] * d[0] + c0[1] * d[1] + hc[0] - shift[0];
        const float py = c1[0] * d[0] + c1[1] * d[1] + hc[1] - shift[1];
        fit.correspondences[i].observed = {(px - model.principalX) * model.invFocalX,
                                           (py - model.principalY) * model.invFocalY};
    }
    // One point gives two equations for three angles.
    if (n < 2)
        return false;
    float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The identity is the starting guess. If the first step declines because the errors are tiny,
    // it stands and is judged by the same final test.
    initialRms = rms = fit.residuals(R);
    // At most five steps. From the third on, a gain of 5 percent or less ends the loop: 0.0100 to
    // 0.0096 is 4 percent and stops.
    for (int32_t i = 1; fit.step(R);)
    {
        const float previous = rms;
        rms = fit.residuals(R);
        if (i >= 3 && 1.0f - rms / previous <= 0.05f)
            break;
        if (++i >= 6)
            break;
    }
    // The fit must be within one tiny-image pixel on average: a focal length of 40 allows 0.025.
    // NaN fails, and M is written only past this point.
    if (!(rms <= model.invFocalX))
        return false;
    std::memcpy(M, R, sizeof(R));
    return true;
}

bool TinyImageRotationRecovery::recover(const ImageBuffer& reference, const ImageBuffer& current,
                                        const CameraCalibration& full, float M[9])
{
    const int32_t w = current.width(), h = current.height();
    // Both images need pixels and the same size, since the solver's model is scaled for one size
    // only.
    if (reference.pixels() == nullptr || current.pixels() == nullptr || w <= 0 || h <= 0 ||
        reference.width() != w || reference.height() != h)
        return false;
    if (!(full.focalX > 0 && full.focalY > 0 && std::isfinite(full.focalX) && std::isfinite(full.focalY) &&
          std::isfinite(full.principalX) && std::isfinite(full.principalY) && full.width > 0 && full.height > 0))
        return false;
    // The scaled model and corner points are kept between calls and rebuilt only when the size or
    // one of these camera values changes.
    if (w != m_Width || h != m_Height || full.focalX != m_Full.focalX || full.focalY != m_Full.focalY ||
        full.principalX != m_Full.principalX || full.principalY != m_Full.principalY || full.width != m_Full.width ||
        full.height != m_Full.height)
    {
        solver.setModel(full, w, h);
        m_Full = full;
        m_Width = w;
        m_Height = h;
    }
    RigidTransform2D aligned;
    if (!alignRotationTranslation(reference, current, aligned, solver.work, solver.alignment, solver.warmStart,
                                  kAlignmentIterations))
        return false;
    float R[9];
    if (!solver.solve(w, h, aligned, R))
        return false;
    // Stored only after the solve succeeds, so a bad alignment never becomes the next starting
    // point.
    estimate = aligned;
    solver.warmStart = aligned;
    std::memcpy(M, R, sizeof(R));
    rotationAngle = SmallImageTracker::rotationAngle(R);
    return true;
}

bool PointPoseSolver::solve(const SmallImageTracker& tracker, const SimilarityTransform2D& e, float pose[12])
{
    return solve(tracker.currentImage().width(), tracker.currentImage().height(), tracker.referencePose(), e, pose);
}

bool PointPoseSolver::solve(int32_t w, int32_t h, const float ref[12], const SimilarityTransform2D& e,
                            float pose[12])
{
    // Like the rotation solver, but the rows are orthonormalised and the scale stays apart in e.s.
    const float hc[2] = {static_cast<float>(w / 2), static_cast<float>(h / 2)};
    // N with orthonormal rows.
    float r0[2] = {e.r00, e.r01}, r1[2] = {e.r10, e.r11};
    const float l0 = std::sqrt(r0[0] * r0[0] + r0[1] * r0[1]);
    if (!(l0 > 0.0f))
        return false;
    r0[0] /= l0;
    r0[1] /= l0;
    const float along = r1[0] * r0[0] + r1[1] * r0[1];
    r1[0] -= along * r0[0];
    r1[1] -= along * r0[1];
    const float l1 = std::sqrt(r1[0] * r1[0] + r1[1] * r1[1]);
    if (!(l1 > 0.0f))
        return false;
    r1[0] /= l1;
    r1[1] /= l1;
    const float inverseScale = e.s != 0.0f ? 1.0f / e.s : 0.0f;
    // Collects the constant terms so that the alignment reads u = s N q + T, which the loop
    // inverts. Without turn or scale and with tx = 2, T is (2, 0) and u.x = 15 gives q.x = 13.
    const float T[2] = {hc[0] + e.s * e.tx - (r0[0] * hc[0] + r0[1] * hc[1]),
                        hc[1] + e.s * e.ty - (r1[0] * hc[0] + r1[1] * hc[1])};
    // Five floats per point: the 3D position, then where it is seen in normalised coordinates.
    // Room is made for all points, while count covers only those kept.
    correspondences.resize(referencePoints.size() * 5);
    uint64_t count = 0;
    for (const ReferencePoint3& X : referencePoints)
    {
        // Each point goes into the reference camera, through the lens to a tiny-image pixel, back
        // through the alignment to its place in the current frame, and is undistorted there.
        const float c[3] = {ref[0] * X.x + ref[1] * X.y + ref[2] * X.z + ref[9],
                            ref[3] * X.x + ref[4] * X.y + ref[5] * X.z + ref[10],
                            ref[6] * X.x + ref[7] * X.y + ref[8] * X.z + ref[11]};
        // Points at or behind the camera plane cannot be projected; a NaN depth is dropped as
        // well.
        if (!(c[2] > 0.0f))
            continue;
        const Vec2 dn = model.distort({c[0] / c[2], c[1] / c[2]});
        const float u[2] = {dn.x * model.focalX + model.principalX - T[0], dn.y * model.focalY + model.principalY - T[1]};
        // q = is N^T (u - T).
        const float q[2] = {inverseScale * (r0[0] * u[0] + r1[0] * u[1]), inverseScale * (r0[1] * u[0] + r1[1] * u[1])};
        const Vec2 n = model.undistort({(q[0] - model.principalX) * model.invFocalX, (q[1] - model.principalY) * model.invFocalY});
        float* record = &correspondences[count * 5];
        record[0] = X.x;
        record[1] = X.y;
        record[2] = X.z;
        record[3] = n.x;
        record[4] = n.y;
        ++count;
    }
    if (!PoseCost::prepare(cost, correspondences.data(), static_cast<int32_t>(count)))
        return false;
    refinement.minIterations = 5;
    refinement.maxIterations = 10;
    refinement.convergenceThreshold = 1e-4f;
    // Refinement starts from the reference pose, so the result lies in the same world frame as
    // ref.
    if (SE3GaussNewton::refine(refinement, ref, cost) == 0)
        return false;
    // Same limit as the rotation fit, the normalised width of one tiny-image pixel; pose is
    // untouched on failure.
    if (!(refinement.currentError <= model.invFocalX))
        return false;
    std::memcpy(pose, refinement.pose, sizeof(refinement.pose));
    return true;
}

// ---- the tracker

SmallImageTracker::SmallImageTracker(SlamContext& context) : SmallImageTracker(context.configuration().smallImage) {}

// Only the address is kept, so the settings must outlive the tracker, and later changes to them
// take effect.
SmallImageTracker::SmallImageTracker(const SmallImageSettings& settings) : m_Settings(&settings) {}

void SmallImageTracker::reset()
{
    // The largest 32-bit count exceeds the age a positive maxFrames allows. Reference points, warm
    // starts and the scaled models survive a reset.
    m_FramesSinceReference = 2147483647;
    m_CurrentBuilt = m_ReferenceSet = m_Evaluated = m_LastResult = 0;
    SetIdentity(m_ReferencePose);
    SetIdentity(m_CurrentPose);
}

// Only stores the model; the solvers' scaled copies are made in resizeModels, when the tiny
// image's size differs from theirs.
void SmallImageTracker::setCalibration(const CameraCalibration& calibration) { m_Calibration.assign(calibration); }

float SmallImageTracker::rotationAngle(const float R[9])
{
    // The off-diagonal differences give the sine of the angle and the trace its cosine.
    const float sx = R[7] - R[5], sy = R[2] - R[6], sz = R[3] - R[1];
    const float s = 0.5f * std::sqrt(sx * sx + sy * sy + sz * sz);
    const float c = (R[0] + R[4] + R[8] - 1.0f) * 0.5f;
    // acos loses precision near 0 and 180 degrees, so outside 45 to 135 degrees the sine is used:
    // 10 degrees has c = 0.985 and takes asin, 90 degrees has c = 0 and takes acos. std::min
    // guards against a sine rounded above 1.
    if (c < -0.70710677f)
        return 3.1415927f - std::asin(std::min(s, 1.0f));
    if (c > 0.70710677f)
        return s <= 0.0f ? 0.0f : std::asin(std::min(s, 1.0f));
    return std::acos(c);
}

bool SmallImageTracker::buildSmallImage(const ImagePyramid& pyramid, ImageBuffer& destination)
{
    // Looks for the level that, as it is or reduced by 2 or 4 per side, comes closest to T pixels.
    // For T = 1200 a 160 x 120 level fits exactly at 4 (40 x 30). The search runs from the
    // coarsest level and needs a strict improvement, so ties keep the coarser one.
    const int64_t T = m_Settings->targetPixels;
    int64_t best = kNoLevelBound;
    int32_t chosen = -1;
    for (int32_t level = pyramid.levelCount() - 1; level >= 0; --level)
    {
        const int64_t w = pyramid.level(level).width(), h = pyramid.level(level).height();
        for (int64_t divisor : {1, 2, 4})
        {
            const int64_t difference = std::llabs((w / divisor) * (h / divisor) - T);
            if (difference < best)
            {
                best = difference;
                chosen = level;
            }
        }
        if (best == 0)
            break;
    }
    if (chosen < 0)
        return false;
    const ImageBuffer& level = pyramid.level(chosen);
    const int32_t w = level.width(), h = level.height();
    const int64_t P = static_cast<int64_t>(w) * h;
    // The reduction is derived again from the area: with T = 1200, 160 x 120 has 19200 pixels,
    // over 14400, and is reduced by 4; 80 x 60 has 4800, over 2400, and by 2.
    int32_t factor = P > 12 * T ? 4 : P > 2 * T ? 2 : 1;
    bool exact = true;
    if (factor == 1)
        m_Work.wrap(level.pixels(), level.size(), level.bufferWidth());
    else
    {
        // Sides must divide evenly: 90 by 4 gives 22 * 4 = 88 and fails. A failed resize or
        // reduction also leads to the resampling below.
        exact = (w / factor) * factor == w && (h / factor) * factor == h && m_Work.resize(KitSize{w / factor, h / factor});
        exact = exact && (factor == 4 ? level.downsampleBy4(m_Work) : level.downsampleBy2(m_Work));
    }
    if (!exact)
    {
        // Odd sides: resampled to 40 pixels wide.
        const int32_t height = static_cast<int32_t>(static_cast<float>(h) * kTinyResampleWidth / static_cast<float>(w));
        if (height < 1 || !destination.resize(KitSize{static_cast<int32_t>(kTinyResampleWidth), height}))
            return false;
        ++m_Builds;
        return m_Resampler.resample(level, destination, 3.0f);
    }
    if (!destination.resize(m_Work.size()))
        return false;
    ++m_Builds;
    // Smooths the reduced image into the destination; the resampled path above returns without
    // this filter.
    return orvex::ipp::GaussianFilter3x3(m_Work.pixels(), m_Work.width(), m_Work.height(), m_Work.stride(),
                                         destination.pixels(), destination.stride()) == orvex::ipp::kOk;
}

void SmallImageTracker::resizeModels()
{
    // Before the first small image the size is 0 and there is nothing to scale to.
    const int32_t w = m_CurrentImage.width(), h = m_CurrentImage.height();
    if (static_cast<int64_t>(w) * h == 0)
        return;
    m_RotationSolver.setModel(m_Calibration, w, h);
    ScaleModel(m_Calibration, w, h, m_PoseSolver.model);
}

bool SmallImageTracker::gateAccepts(const ImagePyramid& pyramid, const SLAMTrackingResult& result) const
{
    if (m_Settings->gateReference == 0)
        return true;
    if (pyramid.levelCount() < 1)
        return false;
    // When the longer side exceeds 800 pixels, the pose may come from one level coarser and the
    // error bound doubles: 1280 x 720 allows levels 0 to 2, 640 x 480 only 0 and 1.
    const int32_t large = std::max(pyramid.level(0).width(), pyramid.level(0).height()) > 800 ? 1 : 0;
    const float bound = m_Settings->maxReferenceError * (large ? 2.0f : 1.0f);
    const int32_t L = result.trackingLevel;
    // Has to precede the use of L as an index.
    if (L < 0 || L > 1 + large || L >= SLAMTrackingResult::kLevels)
        return false;
    const LevelTrackingStats& level = result.levels[L];
    if (level.meanReprojectionError > bound)
        return false;
    if (result.trackedPointCount < m_Settings->minReferencePoints)
        return false;
    // Never asks for more points than were expected: a minimum of 30 with 12 expected becomes 12.
    // Too few measured points alone do not refuse; the candidates must also number fewer than 5.
    const uint64_t wanted = std::min(m_Settings->minReferenceMeasured, result.expectedPointCount);
    return !(level.measured < wanted && result.levelRecords[large].candidates < 5);
}

bool SmallImageTracker::setReference(const ImagePyramid& pyramid, const float pose[12], SLAMTrackingResult& result)
{
    if (m_Settings->enabled == 0 || !gateAccepts(pyramid, result))
        return false;
    m_Stopwatch.start(true);
    // Reuses the small image track built for this frame. prepareFrame must have run since the
    // previous frame, or that older image would become the reference.
    if (m_CurrentBuilt != 0)
        m_ReferenceImage = m_CurrentImage;
    else if (!buildSmallImage(pyramid, m_ReferenceImage))
        return false;
    m_FramesSinceReference = 0;
    // The old estimates describe motion from the previous reference and would be a false start for
    // the new one.
    m_RotationSolver.warmStart = RigidTransform2D();
    m_PoseSolver.warmStart = SimilarityTransform2D();
    std::memcpy(m_ReferencePose, pose, sizeof(m_ReferencePose));
    std::memcpy(m_CurrentPose, pose, sizeof(m_CurrentPose));
    m_ReferenceSet = 1;
    result.smallImage.referenceSeconds = m_Stopwatch.elapsedSeconds(true);
    return true;
}

void SmallImageTracker::setReferencePoints(const KitVector<ReferencePoint3>& positions)
{
    if (m_Settings->enabled == 0)
        return;
    const uint64_t n = positions.size();
    // Nine or fewer points are replaced by the synthetic set.
    if (n <= 9)
    {
        setSyntheticReferencePoints(1.0f);
        return;
    }
    m_PoseSolver.referencePoints.resize(0);
    // Ten evenly spread picks: 25 points give a step of 2 and indices 0 to 18. The last index, 9 *
    // (n / 10), stays below n.
    const uint64_t step = n / 10;
    for (uint64_t i = 0; i < 10; ++i)
        m_PoseSolver.referencePoints.pushBack(positions[i * step]);
}

void SmallImageTracker::setSyntheticReferencePoints(float d)
{
    // Twelve points, four at each of the depths d, 2d and 3d. The half-width a shrinks from 0.4 to
    // about 0.27 and 0.13 and does not scale with d.
    m_PoseSolver.referencePoints.resize(0);
    const float* R = m_ReferencePose;
    const float* t = m_ReferencePose + 9;
    for (int i = 0; i < 3; ++i)
    {
        const float z = static_cast<float>(i + 1) * d;
        const float a = 0.4f - static_cast<float>(i) * 0.4f / 3.0f;
        const float camera[4][3] = {{-a, -a, z}, {a, -a, z}, {-a, a, z}, {a, a, z}};
        for (const auto& c : camera)
        {
            // R^T (c - t) takes the point from the reference camera to the world, using the pose
            // held at this call; setReference does not move the points afterwards.
            const float e[3] = {c[0] - t[0], c[1] - t[1], c[2] - t[2]};
            m_PoseSolver.referencePoints.pushBack({R[0] * e[0] + R[3] * e[1] + R[6] * e[2],
                                                   R[1] * e[0] + R[4] * e[1] + R[7] * e[2],
                                                   R[2] * e[0] + R[5] * e[1] + R[8] * e[2]});
        }
    }
}

void SmallImageTracker::prepareFrame()
{
    // Has to run once per frame before track, which otherwise returns its stored answer.
    m_CurrentBuilt = m_Evaluated = m_LastResult = 0;
    if (m_RotationSolver.model.width != static_cast<float>(m_CurrentImage.width()) ||
        m_RotationSolver.model.height != static_cast<float>(m_CurrentImage.height()))
        resizeModels();
}

bool SmallImageTracker::recoverPose(int32_t mode, SLAMTrackingResult& result)
{
    if (mode == 0)
    {
        float M[9];
        if (!m_RotationSolver.solve(*this, m_RigidEstimate, M))
        {
            result.smallImage.trackSeconds = m_Stopwatch.elapsedSeconds(true);
            return false;
        }
        float rotation[9];
        // The recovered turn is applied after the reference pose. Turning the translation by M as
        // well keeps the camera centre -R^T t where it was, so mode 0 changes the view direction
        // only.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                rotation[3 * i + j] =
                    M[3 * i] * m_ReferencePose[j] + M[3 * i + 1] * m_ReferencePose[3 + j] + M[3 * i + 2] * m_ReferencePose[6 + j];
        OrthonormalizeRotation(rotation);
        std::memcpy(m_CurrentPose, rotation, sizeof(rotation));
        for (int i = 0; i < 3; ++i)
            m_CurrentPose[9 + i] = M[3 * i] * m_ReferencePose[9] + M[3 * i + 1] * m_ReferencePose[10] +
                                   M[3 * i + 2] * m_ReferencePose[11];
        // Stored on success only, as the starting point for the next frame.
        m_RotationSolver.warmStart = m_RigidEstimate;
        result.smallImage.rotationAngle = rotationAngle(M);
        return true;
    }
    float pose[12];
    if (!m_PoseSolver.solve(*this, m_ScaledEstimate, pose))
    {
        result.smallImage.trackSeconds = m_Stopwatch.elapsedSeconds(true);
        return false;
    }
    OrthonormalizeRotation(pose);
    std::memcpy(m_CurrentPose, pose, sizeof(pose));
    m_PoseSolver.warmStart = m_ScaledEstimate;
    result.smallImage.rotationAngle = rotationAngle(pose);
    return true;
}

bool SmallImageTracker::track(const ImagePyramid& pyramid, SLAMTrackingResult& result)
{
    int32_t mode = m_Settings->mode;
    // Mode 1 needs at least four points; with fewer the frame is treated as a pure rotation.
    if (mode == 1 && m_PoseSolver.referencePoints.size() <= 3)
        mode = 0;
    result.smallImage.success = 0;
    // A second call in the same frame returns the first answer without aligning again.
    if (m_Evaluated != 0)
        return m_LastResult != 0;
    m_Evaluated = 1;
    m_LastResult = 0;
    if (m_Settings->enabled == 0)
        return false;
    // Failed frames age the reference too. With maxFrames 3 the counts 0, 1 and 2 pass and the
    // fourth call is refused; a value below 1 sets no limit.
    const uint64_t before = m_FramesSinceReference++;
    const int32_t maxFrames = m_Settings->maxFrames;
    if (!(maxFrames < 1 || before < static_cast<uint64_t>(maxFrames)) || m_ReferenceSet == 0)
        return false;
    m_Stopwatch.start(true);
    if (!buildSmallImage(pyramid, m_CurrentImage))
    {
        result.smallImage.trackSeconds = m_Stopwatch.elapsedSeconds(true);
        return false;
    }
    m_CurrentBuilt = 1;
    // The size is certain only once the image is built, and the solvers' models must match it
    // before the alignment is turned into a pose.
    if (m_RotationSolver.model.width != static_cast<float>(m_CurrentImage.width()) ||
        m_RotationSolver.model.height != static_cast<float>(m_CurrentImage.height()))
        resizeModels();
    bool aligned;
    AlignmentResult* alignment;
    if (mode == 0)
    {
        alignment = &m_RotationSolver.alignment;
        aligned = alignRotationTranslation(m_ReferenceImage, m_CurrentImage, m_RigidEstimate, m_RotationSolver.work,
                                           *alignment, m_RotationSolver.warmStart, kTinyAlignmentIterations);
    }
    else
    {
        alignment = &m_PoseSolver.alignment;
        aligned = alignSimilarity(m_ReferenceImage, m_CurrentImage, m_ScaledEstimate, m_PoseSolver.work, *alignment,
                                  m_PoseSolver.warmStart, kTinyAlignmentIterations);
    }
    result.smallImage.alignmentError = alignment->meanResidual;
    const float growth = m_Settings->errorGrowth;
    // The bound may widen with the reference's age. The counter is already raised, so base 10 and
    // growth 1.1 allow 11 on the first frame and 13.31 on the third.
    const float bound = growth != 1.0f ? static_cast<float>(m_Settings->baseMaxError *
                                                            std::pow(static_cast<double>(growth),
                                                                     static_cast<double>(m_FramesSinceReference)))
                                       : m_Settings->baseMaxError;
    if (aligned && alignment->meanResidual <= bound)
    {
        // Coverage is measured without the one-pixel border: 40 x 30 has 38 * 28 = 1064 inner
        // pixels, so 851 used pixels give 79 percent, rounded down. Images of two pixels or fewer
        // in one side count as 0.
        const int64_t interior = static_cast<int64_t>(m_CurrentImage.width() - 2) * (m_CurrentImage.height() - 2);
        const int32_t percent = interior > 0 ? static_cast<int32_t>(static_cast<int64_t>(alignment->pixelCount) * 100 / interior) : 0;
        result.smallImage.validPercent = percent;
        // The pose is solved only with enough coverage, and m_CurrentPose changes only if that
        // succeeds.
        if (percent >= m_Settings->minValidPercent && recoverPose(mode, result))
        {
            result.smallImage.success = 1;
            result.smallImage.trackSeconds = m_Stopwatch.elapsedSeconds(true);
            m_LastResult = 1;
            return true;
        }
    }
    result.smallImage.trackSeconds = m_Stopwatch.elapsedSeconds(true);
    return false;
}
}
