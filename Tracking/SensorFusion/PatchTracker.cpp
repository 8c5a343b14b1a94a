/*
 * Finds known 3D points in a new camera frame by resampling an 8 x 8 template from the reference
 * view's image pyramid and matching it by normalised cross-correlation at quarter, half and full
 * resolution. One path assumes a patch parallel to the reference image, the other warps it by the
 * plane's normal. configureCameraModels has to set the level models and setPose the current pose
 * before a search; the batch calls do the latter themselves. The template, search buffers, radius
 * and level pointers are members overwritten by each search, so one tracker cannot run two
 * searches at once.
 */
#include "Tracking/SensorFusion/PatchTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Platform/ImagePrimitives/PatchCorrelation.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Image/Core/FixedPoint.h"
#include "Tracking/SensorFusion/FeatureTrack.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/SensorFusion/SensorFusionParameters.h"

namespace VRIX::SensorFusion
{
PatchTracker::PatchTracker()
    : mode(1), multiplePeakCheck(1), levelCount(4), referenceCount(0), pyramidScale(0.5f), time(0),
      lastResult{0, 0}, minimumScore(0xFFFF), searchRadius(kSearchRadius),
      warp{1.0e9f, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}
{
    SetIdentityPose(pose);
    SetIdentityPose(currentPose);
    SetIdentityPose(inversePose);
    search.clearBorders();
    patch.reset();
    skippedRecords.reserve(100);
    lists8[0].reserve(100);
    lists8[1].reserve(100);
    list4.reserve(100);
}

// Level i of the models belongs to level i of the frame: full, half and quarter size. Both scaled
// models start from the full one, so rounding does not build up. Without parameters the present
// multiple-peak setting is kept.
void PatchTracker::configureCameraModels(const CameraCalibration& model, int32_t score,
                                         const SensorFusionParameters* parameters)
{
    levels[0] = model;
    levels[1] = model;
    RescaleCameraModel(levels[1], 0.5f);
    levels[2] = model;
    RescaleCameraModel(levels[2], 0.25f);
    minimumScore = score;
    if (parameters != nullptr)
        multiplePeakCheck = parameters->MultiplePeakDetection ? 1 : 0;
}

// Scaling 640 x 480 with focal length 400 by 0.5 gives 320 x 240 with 200, and a principal point
// of (320, 240) moves to (160, 120). Both focal lengths take the ratio of the longer side.
void RescaleCameraModel(CameraCalibration& model, float scale)
{
    const float width = scale * model.width;
    const float height = scale * model.height;
    // Written as a negated test so that NaN is refused as well; the model is then left unchanged.
    if (!(width > 0.0f && height > 0.0f))
        return;
    const float sx = width / model.width;
    const float sy = height / model.height;
    model.principalX *= sx;
    model.principalY *= sy;
    const float focal = width > height ? sx : sy;
    model.focalX *= focal;
    model.focalY *= focal;
    model.width = width;
    model.height = height;
    // Has to come last, after the fields the derived values depend on.
    model.updateDerived();
}

namespace
{
constexpr int32_t kMinimumTexture = 1500;
constexpr int32_t kPlaneWarpScore = 85;

// A pose is a row-major rotation in entries 0 to 8 and a translation in 9 to 11. `out` must not be
// the same array as X, since X is still read after the first element is written.
void Transform(const float pose[12], const float X[3], float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = pose[3 * i] * X[0] + pose[3 * i + 1] * X[1] + pose[3 * i + 2] * X[2] + pose[9 + i];
}

// The pinhole pixel of X at the pose (no distortion); false at or behind
// the camera or for a projection that is not finite (it would pass every
// border test, each comparison with NaN being false).
bool ProjectPinhole(const float pose[12], const CameraCalibration& model, const float X[3], float& u, float& v)
{
    float p[3];
    Transform(pose, X, p);
    if (!(p[2] > 1.0e-6f))
        return false;
    u = model.focalX * p[0] / p[2] + model.principalX;
    v = model.focalY * p[1] / p[2] + model.principalY;
    return std::isfinite(u) && std::isfinite(v);
}

// The frame's levels 0..2, or false when it has fewer.
bool StoreLevels(const CameraFrameData& frame, const ImageBuffer* levels[PatchTracker::kLevels])
{
    // The pointers are cleared on failure so that none from an earlier frame remains. On success
    // they point into the frame and hold only while it lives.
    if (frame.levelCount() < PatchTracker::kLevels)
    {
        levels[0] = levels[1] = levels[2] = nullptr;
        return false;
    }
    for (int32_t i = 0; i < PatchTracker::kLevels; ++i)
        levels[i] = &frame.level(i);
    return true;
}

// The undistorted normalised point of a full-resolution pixel.
Vec2 UndistortedPoint(const CameraCalibration& model, Vec2 pixel)
{
    return model.undistort(Vec2{(pixel.x - model.principalX) * model.invFocalX,
                                (pixel.y - model.principalY) * model.invFocalY});
}

// The shifted bit pattern gives a first guess and one Newton step refines it to a relative error
// of about 0.2 percent, enough for the angle test it feeds. Expects a positive finite value. The
// memcpy calls avoid reading a float through an integer pointer.
float FastInverseSqrt(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = 0x5F375A86u - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof y);
    return y * (1.5f - 0.5f * value * y * y);
}
}

// Keeps both directions together: the world-to-camera pose for projecting and its inverse for the
// plane warp. Setting one without the other would make the two search paths disagree.
void PatchTracker::setPose(const float pose[12])
{
    std::memcpy(currentPose, pose, sizeof currentPose);
    InvertPose(pose, inversePose);
}

// Picks the level whose scale 2^-k lies nearest to x. For x = 0.3 and four levels the distances
// are 0.7, 0.2, 0.05 and 0.175, so level 2 with scale 0.25 wins. A tie stays with the finer level,
// x = 0.75 giving level 0, and so does any x above 1.
int32_t ChooseReferenceLevel(int32_t levelCount, int32_t& level, float& scale, float x)
{
    const int32_t candidates = levelCount < 2 ? 1 : (levelCount < 8 ? levelCount : 8);
    int32_t best = 0;
    float bestDistance = std::fabs(1.0f - x);
    for (int32_t k = 1; k < candidates; ++k)
    {
        const float distance = std::fabs(std::ldexp(1.0f, -k) - x);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = k;
        }
    }
    level = best;
    scale = std::ldexp(1.0f, -best);
    return 1;
}

// Matches at one frame level and returns the score, or kSearchRefused when no template can be
// made. The point's projection serves only the border test and the warp; the search itself is
// centred on `centre`. `result` is written for any score from 0 up, so the caller still has to
// apply its own threshold.
int32_t PatchTracker::searchAtLevel(const float X[3], const ImagePyramidSnapshot& reference,
                                    const float referenceCameraToWorld[12], Vec2 referencePixel,
                                    const ImageBuffer& level, const CameraCalibration& levelModel, Vec2& result,
                                    Vec2 centre)
{
    float u, v;
    if (!ProjectPinhole(currentPose, levelModel, X, u, v))
        return kSearchRefused;
    if (u < 5.0f || v < 5.0f || u >= static_cast<float>(level.width() - 5) ||
        v >= static_cast<float>(level.height() - 5))
        return kSearchRefused;
    // One reference pixel at the point's distance, along the reference
    // camera's x and y axes: the level pixels per reference pixel of a
    // patch parallel to the reference image.
    const float* c = referenceCameraToWorld + 9;
    const float d[3] = {X[0] - c[0], X[1] - c[1], X[2] - c[2]};
    // At distance 2 with focal length 400 one pixel spans 2 / 400 = 0.005 units.
    const float J = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * levels[0].invFocalX;
    float uv[2][2];
    for (int axis = 0; axis < 2; ++axis)
    {
        const float stepped[3] = {X[0] + J * referenceCameraToWorld[axis], X[1] + J * referenceCameraToWorld[3 + axis],
                                  X[2] + J * referenceCameraToWorld[6 + axis]};
        if (!ProjectPinhole(currentPose, levelModel, stepped, uv[axis][0], uv[axis][1]))
            return kSearchRefused;
    }
    // The two projected steps are the columns of A. A determinant below 0.001 means a mirrored,
    // edge-on or vanishing patch, and the negated comparison also rejects NaN.
    const float a00 = uv[0][0] - u, a01 = uv[1][0] - u, a10 = uv[0][1] - v, a11 = uv[1][1] - v;
    const float det = a00 * a11 - a10 * a01;
    if (!(det >= 0.001f))
        return kSearchRefused;
    int32_t k;
    float P;
    // The square root turns the area ratio into a length ratio, which is what the level scales
    // are.
    ChooseReferenceLevel(reference.levelCount(), k, P, std::sqrt(det));
    const ImageBuffer& source = reference.level(k);
    // The template's sample map: P A^-1, row-major (its columns the steps).
    const int32_t map[4] = {FloatToFixed(16, P * a11 / det), FloatToFixed(16, -P * a01 / det),
                            FloatToFixed(16, -P * a10 / det), FloatToFixed(16, P * a00 / det)};
    const int32_t start[2] = {FloatToFixed(16, P * referencePixel.x), FloatToFixed(16, P * referencePixel.y)};
    // The template object is reused, so the flags left by the previous one are cleared before new
    // pixels go in.
    patch.flags = 0;
    if (source.pixels() == nullptr ||
        orvex::ipp::ExtractAffinePatch8x8(source.pixels(), source.width(), source.height(), source.bufferWidth(),
                                          start, map, patch.pixels) != orvex::ipp::kOk)
        return kSearchRefused;
    float out[2];
    const int32_t score = MatchPatchNcc(search, patch, level, Point2I{static_cast<int32_t>(centre.x),
                                        static_cast<int32_t>(centre.y)}, searchRadius, out, true, kNccTextureCheck,
                                        kMinimumTexture);
    if (score >= 0)
        result = Vec2{out[0], out[1]};
    return score;
}

// Each level's match, doubled, is the next level's centre. A prediction of (200, 120) starts at
// (50, 30); a match at (51, 30) centres the half level on (102, 60). A miss at any level ends the
// search with `result` untouched.
int32_t PatchTracker::trackCoarseToFine(const float X[3], const ImagePyramidSnapshot& reference,
                                        const float referenceCameraToWorld[12], Vec2 referencePixel,
                                        const CameraFrameData& frame, Vec2 predicted, Vec2& result)
{
    if (!StoreLevels(frame, frameLevels))
        return 0;
    searchRadius = kSearchRadius;
    Vec2 coarse{0, 0};
    if (searchAtLevel(X, reference, referenceCameraToWorld, referencePixel, *frameLevels[2], levels[2], coarse,
                      Vec2{predicted.x * 0.25f, predicted.y * 0.25f}) < minimumScore)
        return 0;
    Vec2 middle{0, 0};
    if (searchAtLevel(X, reference, referenceCameraToWorld, referencePixel, *frameLevels[1], levels[1], middle,
                      Vec2{2.0f * coarse.x, 2.0f * coarse.y}) < minimumScore)
        return 0;
    const Vec2 c{2.0f * middle.x, 2.0f * middle.y};
    Vec2 fine{0, 0};
    const int32_t s0 =
        searchAtLevel(X, reference, referenceCameraToWorld, referencePixel, *frameLevels[0], levels[0], fine, c);
    if (s0 < minimumScore)
        return 0;
    // Stored before the uniqueness test, so a match rejected as ambiguous returns 0 but still
    // leaves its position in `result`.
    result = lastResult = fine;
    if (multiplePeakCheck == 0)
        return 1;
    // A repeated texture scores as high a few pixels away: such a match is
    // not trusted.
    searchRadius = 2;
    const Vec2 probes[4] = {{c.x, c.y - 4.0f}, {c.x, c.y + 4.0f}, {c.x - 4.0f, c.y}, {c.x + 4.0f, c.y}};
    bool unique = true;
    for (const Vec2& probe : probes)
    {
        Vec2 discarded{0, 0};
        if (searchAtLevel(X, reference, referenceCameraToWorld, referencePixel, *frameLevels[0], levels[0],
                          discarded, probe) == s0)
            unique = false;
    }
    // The radius is a member that trackWithPlaneWarp reads without setting, so the small probing
    // value must not outlive this block.
    searchRadius = kSearchRadius;
    return unique ? 1 : 0;
}

// Gathers what does not depend on the plane's normal, so one preparation can serve several normals
// for the same point and pair of views.
void PreparePlaneWarp(const float X[3], Vec2 xc, const float referencePose[12], const float currentPose[12],
                      PlaneWarpViews& views)
{
    Transform(referencePose, X, views.Xr);
    const float* Xr = views.Xr;
    views.inverseLength = FastInverseSqrt(Xr[0] * Xr[0] + Xr[1] * Xr[1] + Xr[2] * Xr[2]);
    float* relative = views.relative;
    RelativeRotation(currentPose, referencePose, relative);
    OrthonormalizeRotation(relative);
    // The translation t_c - R t_r completes the transform from the reference camera to the current
    // one. It follows the orthonormalisation so that it fits the corrected rotation.
    for (int i = 0; i < 3; ++i)
        relative[9 + i] = currentPose[9 + i] - (relative[3 * i] * referencePose[9] +
                                                 relative[3 * i + 1] * referencePose[10] +
                                                 relative[3 * i + 2] * referencePose[11]);
    views.xc = xc;
}

void PrepareLensPlaneWarp(const float X[3], Vec2 xc, const float referencePose[12], const float currentPose[12],
                          const CameraCalibration& model, PlaneWarpViews& views)
{
    PreparePlaneWarp(X, xc, referencePose, currentPose, views);
    const float* Xr = views.Xr;
    // Leaving here keeps the lens flag as it was, since a point without positive depth has no
    // distorted pixel to step from.
    if (!(Xr[2] > 1e-6f))
        return;
    const Vec2 lens = model.distort(Vec2{Xr[0] / Xr[2], Xr[1] / Xr[2]});
    const float K = lens.x * model.focalX + model.principalX, H = lens.y * model.focalY + model.principalY;
    for (int axis = 0; axis < 2; ++axis)
    {
        // The steps of one pixel are taken in the distorted reference image and turned back into
        // rays, so the affine map relates pixels as they appear through the lens.
        const float x = axis == 0 ? K + 1.0f : K, y = axis == 0 ? H : H + 1.0f;
        const Vec2 ray =
            model.undistort(Vec2{(x - model.principalX) * model.invFocalX, (y - model.principalY) * model.invFocalY});
        views.rays[axis][0] = ray.x;
        views.rays[axis][1] = ray.y;
        views.rays[axis][2] = 1.0f;
    }
    views.lens = true;
    views.xcLens = model.distort(xc);
}

// Gives the 2 x 2 map from reference pixels to current pixels for a patch on the plane, by sending
// a step of one pixel along each axis through the plane into the current view. Returns 0, leaving
// A unset, when the plane is seen too obliquely.
int32_t PlaneInducedAffine(const PlaneWarpViews& views, const float normal[3], const float referencePose[12],
                           const CameraCalibration& model, float A[4])
{
    const float* Rr = referencePose;
    const float* Xr = views.Xr;
    float nr[3];
    for (int i = 0; i < 3; ++i)
        nr[i] = Rr[3 * i] * normal[0] + Rr[3 * i + 1] * normal[1] + Rr[3 * i + 2] * normal[2];
    const float d = nr[0] * Xr[0] + nr[1] * Xr[1] + nr[2] * Xr[2];
    // The plane must face the reference camera within 80 degrees of head-on.
    if (!(d * views.inverseLength <= -0.17364818f))
        return 0;
    float delta[2][2];
    for (int axis = 0; axis < 2; ++axis)
    {
        float S[3] = {Xr[0], Xr[1], Xr[2]};
        if (views.lens)
            std::copy(views.rays[axis], views.rays[axis] + 3, S);
        else
            S[axis] += Xr[2] * (axis == 0 ? model.invFocalX : model.invFocalY);
        // Scales the stepped ray until it meets the plane nr . Y = d. For Xr = (0, 0, 2), nr = (0,
        // 0, -1) and focal length 400, S = (0.005, 0, 2) gives s = 1. With identical poses the
        // step is then 0.0025, and times 400 it is one pixel.
        const float s = d / (nr[0] * S[0] + nr[1] * S[1] + nr[2] * S[2]);
        const float Y[3] = {s * S[0], s * S[1], s * S[2]};
        float Yc[3];
        Transform(views.relative, Y, Yc);
        Vec2 q{Yc[0] / Yc[2], Yc[1] / Yc[2]}, q0 = views.xc;
        if (views.lens)
            q = model.distort(q), q0 = views.xcLens;
        delta[axis][0] = q.x - q0.x;
        delta[axis][1] = q.y - q0.y;
    }
    // The differences are in normalised coordinates, so each row takes the focal length of its own
    // output axis.
    A[0] = model.focalX * delta[0][0];
    A[1] = model.focalX * delta[1][0];
    A[2] = model.focalY * delta[0][1];
    A[3] = model.focalY * delta[1][1];
    return 1;
}

int32_t PlaneInducedAffine(const float X[3], const float normal[3], Vec2 xc, const float referencePose[12],
                           const CameraCalibration& model, const float currentPose[12], float A[4])
{
    PlaneWarpViews views;
    PreparePlaneWarp(X, xc, referencePose, currentPose, views);
    return PlaneInducedAffine(views, normal, referencePose, model, A);
}

// Searches from quarter to full resolution with a template warped by the plane. `result` starts as
// the prediction and then follows the latest level's match, so it is a final position only when 1
// is returned. `score` is that of the last level matched.
int32_t PatchTracker::trackWithPlaneWarp(const float X[3], const float normal[3], const ImagePyramidSnapshot& reference,
                                         const float referenceCameraToWorld[12], Vec2 referencePixel,
                                         const CameraFrameData& frame, const float currentCameraToWorld[12],
                                         Vec2 predicted, Vec2& result, int32_t& score)
{
    if (!StoreLevels(frame, frameLevels))
        return 0;
    const ImageBuffer& full = *frameLevels[0];
    if (!(predicted.x >= 8.0f && predicted.x < static_cast<float>(full.width() - 8) && predicted.y >= 8.0f &&
          predicted.y < static_cast<float>(full.height() - 8)))
        return 0;
    result = predicted;
    float referencePose[12], current[12], p[3];
    InvertPose(referenceCameraToWorld, referencePose);
    InvertPose(currentCameraToWorld, current);
    Transform(current, X, p);
    if (!(p[2] > 1.0e-6f))
        return 0;
    float A[4];
    if (PlaneInducedAffine(X, normal, Vec2{p[0] / p[2], p[1] / p[2]}, referencePose, levels[0], current, A) == 0)
        return 0;
    const float det = A[0] * A[3] - A[1] * A[2];
    if (!std::isfinite(det) || det == 0.0f)
        return 0;
    const float inverse[4] = {A[3] / det, -A[1] / det, -A[2] / det, A[0] / det};
    // The number of reference pixels, by area, that one current pixel covers at full resolution.
    const float inverseDet = std::fabs(inverse[0] * inverse[3] - inverse[1] * inverse[2]);
    const int32_t n = reference.levelCount();
    // One level coarser than the first one searched, because the loop doubles the position at each
    // step: 200 becomes 25 here and 50 at level 2.
    Vec2 position{predicted.x / 8.0f, predicted.y / 8.0f};
    for (int32_t L = 2; L >= 0; --L)
    {
        // A pixel of level L covers 4^L full-resolution pixels, so at equal scale level 2 gives a
        // = 16.
        const float a = inverseDet * static_cast<float>(1 << (2 * L));
        if (!(a >= 0.001f && a <= 1000.0f))
            return 0;
        int32_t k = 0;
        if (a >= 1.0f)
        {
            // Chooses the reference level whose pixel area 4^k is nearest to a. For a = 11 the
            // first loop stops at k = 1; since 16 - 11 = 5 is less than 11 - 4 = 7, k moves up to
            // 2. For a = 16 it is 2 at once. An empty pyramid gives k = -1, which the range test
            // below turns away.
            const int32_t m = n - 1 < 7 ? n - 1 : 7;
            if (m <= 1)
                k = n - 1;
            else
            {
                while (k < m && static_cast<float>(1 << (2 * (k + 1))) <= a)
                    ++k;
                if (k < m && static_cast<float>(1 << (2 * (k + 1))) - a < a - static_cast<float>(1 << (2 * k)))
                    ++k;
            }
        }
        if (k > 3 || k < 0)
            return 0;
        // A step at level L is 2^L full pixels in the frame and shrinks by 2^k in the reference,
        // so the inverse map is scaled by 2^(L - k). At equal scale with L = k = 2 the template is
        // sampled one to one.
        const float factor = std::ldexp(1.0f, L - k);
        const int32_t map[4] = {FloatToFixed(16, inverse[0] * factor), FloatToFixed(16, inverse[1] * factor),
                                FloatToFixed(16, inverse[2] * factor), FloatToFixed(16, inverse[3] * factor)};
        const float shrink = std::ldexp(1.0f, -k);
        const int32_t start[2] = {FloatToFixed(16, referencePixel.x * shrink),
                                  FloatToFixed(16, referencePixel.y * shrink)};
        const ImageBuffer& source = reference.level(k);
        patch.flags = 0;
        if (source.pixels() == nullptr ||
            orvex::ipp::ExtractAffinePatch8x8(source.pixels(), source.width(), source.height(), source.bufferWidth(),
                                              start, map, patch.pixels) != orvex::ipp::kOk)
            return 0;
        float out[2] = {position.x, position.y};
        // Doubling moves the estimate to this level's pixels, and adding a half before the cast
        // rounds it to the nearest whole pixel.
        score = MatchPatchNcc(search, patch, *frameLevels[L],
                              Point2I{static_cast<int32_t>(2.0f * position.x + 0.5f),
                                      static_cast<int32_t>(2.0f * position.y + 0.5f)},
                              searchRadius, out, true, kNccTextureCheck, kMinimumTexture);
        // This path has its own fixed threshold and does not use minimumScore. The coarser
        // estimate is withdrawn, so the caller gets the plain prediction back.
        if (score < kPlaneWarpScore)
        {
            result = predicted;
            return 0;
        }
        if (L == 0)
        {
            result = lastResult = Vec2{out[0], out[1]};
            return 1;
        }
        position = Vec2{out[0], out[1]};
        const float up = static_cast<float>(1 << L);
        // Maps to the centre of the block of full-resolution pixels: at level 2, position 50
        // covers pixels 200 to 203 and gives 200 + 2 - 0.5 = 201.5.
        result = Vec2{up * out[0] + up * 0.5f - 0.5f, up * out[1] + up * 0.5f - 0.5f};
    }
    return 0;
}

// The template comes from the slot's first observation. Without its images nothing is searched,
// and the slot is told of a failure at the predicted pixel, so it receives a result in either
// case. The pose must have been set, as the plane warp takes inversePose.
int32_t PatchTracker::trackSlot(FeatureSlot& slot, const CameraFrameData& frame)
{
    Vec2 found = slot.predictedPixel;
    int32_t outcome = 0;
    const FrameRecord* record = slot.observations.empty() ? nullptr : slot.observations[0]->record;
    if (record != nullptr && record->images != nullptr)
    {
        // Held for the search: the record may be recycled by its owner.
        SmartPtr<ImagePyramidSnapshot> images(record->images);
        float referenceCameraToWorld[12];
        InvertPose(slot.anchorPose, referenceCameraToWorld);
        if (slot.planeWarp != 0)
        {
            int32_t score = 0;
            outcome = trackWithPlaneWarp(slot.point, slot.normal, *images, referenceCameraToWorld, slot.firstPixel,
                                         frame, inversePose, slot.predictedPixel, found, score);
        }
        else
            outcome = trackCoarseToFine(slot.point, *images, referenceCameraToWorld, slot.firstPixel, frame,
                                        slot.predictedPixel, found);
    }
    slot.applyTrackResult(found, UndistortedPoint(levels[0], found), outcome != 0);
    return outcome;
}

void PatchTracker::trackSlots(FeatureSlot* slots, int32_t n, const CameraFrameData& frame, const float pose[12])
{
    // The return value is not needed, as each search repeats this and gives up by itself on a
    // frame with too few levels.
    StoreLevels(frame, frameLevels);
    setPose(pose);
    skippedRecords.truncate(0);
    for (int32_t i = 0; i < n; ++i)
        trackSlot(slots[i], frame);
}

// The reference is the track's first view, whose record already holds the camera-to-world pose, so
// no inversion is needed as in trackSlot. There is no plane-warp path for tracks.
int32_t PatchTracker::trackFeature(FeatureTrack& track, const CameraFrameData& frame)
{
    Vec2 found = track.predictedPixel;
    int32_t outcome = 0;
    const FeatureObservation* view = track.referenceViews.empty() ? nullptr : track.referenceViews[0];
    if (view != nullptr && view->record != nullptr && view->record->images != nullptr)
    {
        SmartPtr<ImagePyramidSnapshot> images(view->record->images);
        outcome = trackCoarseToFine(track.point, *images, view->record->inversePose, Vec2{view->x, view->y}, frame,
                                    track.predictedPixel, found);
    }
    track.applyTrackResult(found, UndistortedPoint(levels[0], found), outcome != 0, currentPose);
    return outcome;
}

void PatchTracker::trackFeatures(KitVector<FeatureTrack*>& tracks, const CameraFrameData& frame, const float pose[12])
{
    StoreLevels(frame, frameLevels);
    setPose(pose);
    skippedRecords.truncate(0);
    for (FeatureTrack* track : tracks)
    {
        // A track missed in the last frame is not searched again; the
        // frame counts as another miss, so the driver drops it.
        const bool searched = track->trackedThisFrame != 0;
        // Success clears the consecutive misses and failure clears the consecutive successes, so
        // at most one of the two runs is non-zero after a frame. totalMisses only grows here.
        if (searched && trackFeature(*track, frame) != 0)
        {
            track->consecutiveMisses = 0;
            ++track->consecutiveSuccesses;
            continue;
        }
        // A searched track had its measurement handled by applyTrackResult; one passed over did
        // not, so its last position is wiped here and cannot be taken for a measurement in this
        // frame.
        if (!searched)
            track->measuredPixel = track->measuredPoint = kNoPixel;
        ++track->consecutiveMisses;
        ++track->totalMisses;
        track->consecutiveSuccesses = 0;
    }
}
}
