/*
 * Finds a keyframe's map point again in the current frame by warping an 8 x 8 patch around its
 * keyframe pixel and correlating it with the image. searchEpipolar serves points of uncertain
 * depth and looks to both sides of the projection along the epipolar line; the coarse-to-fine
 * searches stay around a projection or a given prediction. Both match on level 1 first and confirm
 * on level 0. setCalibration and setPoses have to come before any search, and since the template,
 * buffer and prediction are members, a context can run only one search at a time.
 */
#include "Tracking/SLAMTracking/FrameTrackers/PatchSearch.h"

#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"

namespace VRIX
{
namespace
{
constexpr int32_t kPatchSearchRadius = 5;
constexpr int32_t kPatchMinTemplateVariance = 1500;
// A side of the epipolar search scoring below this gets no second try further out.
constexpr int32_t kPatchRetryFloor = -119;

bool InsideSearchMargin(Vec2 p, Vec2 size) { return p.x >= 5.0f && p.x < size.x && p.y >= 5.0f && p.y < size.y; }
Vec2 SearchImageSize(const ImageBuffer& image) { return {static_cast<float>(image.width()), static_cast<float>(image.height())}; }

// sqrt(r) by one Newton step on the classic inverse-square-root estimate.
float FastSearchDistance(float r)
{
    // The bits are copied with memcpy because reading a float through an integer pointer is
    // undefined. Nothing is divided, so r = 0 gives 0; r = 4 has an estimate near 0.5 and gives
    // about 2.
    uint32_t bits;
    std::memcpy(&bits, &r, 4);
    bits = 0x5F375A86u - (bits >> 1);
    float g;
    std::memcpy(&g, &bits, 4);
    return r * g * (1.5f - 0.5f * r * g * g);
}
}

int32_t PatchSearchContext::compareSides(int32_t sPlus, int32_t sMinus, Vec2 plus, Vec2 minus, int32_t accept,
                                         bool& plusBetter)
{
    if (sPlus < accept && sMinus < accept)
        return kNotFound;
    // Nearly equal scores are harmless when both sides landed on the same spot, but not when they
    // are apart: 80 at (100, 50) against 79 at (108, 50) has a squared distance of 64 and is
    // ambiguous. A tie on the same spot goes to minus.
    const int32_t gap = sPlus - sMinus;
    const float dx = plus.x - minus.x, dy = plus.y - minus.y;
    if (gap >= -1 && gap <= 1 && dx * dx + dy * dy > 2.0f)
        return kAmbiguous;
    plusBetter = sPlus > sMinus;
    return kFound;
}

// Both poses map camera to world. r and t take points from K's camera into M's, and E = [t]x r
// turns a normalised point of K's camera into its epipolar line in M's. E is not scaled to unit
// length, so two cameras at the same centre give a zero matrix, which searchEpipolar reports as
// ambiguous.
void EssentialMatrix(const float K[12], const float M[12], float E[9])
{
    float r[9], t[3];
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = M[i] * K[j] + M[3 + i] * K[3 + j] + M[6 + i] * K[6 + j];
        t[i] = M[i] * (K[9] - M[9]) + M[3 + i] * (K[10] - M[10]) + M[6 + i] * (K[11] - M[11]);
    }
    OrthonormalizeRotation(r);
    for (int j = 0; j < 3; ++j)
    {
        E[j] = t[1] * r[6 + j] - t[2] * r[3 + j];
        E[3 + j] = t[2] * r[j] - t[0] * r[6 + j];
        E[6 + j] = t[0] * r[3 + j] - t[1] * r[j];
    }
}

CameraCalibration HalfCalibration(const CameraCalibration& model)
{
    CameraCalibration half(model);
    // Integer halves: a width of 641 becomes 320.
    ScaleCalibrationTo(half, static_cast<int32_t>(model.width) / 2, static_cast<int32_t>(model.height) / 2);
    return half;
}

PatchSearchContext::PatchSearchContext(const SLAMConfiguration& settings) : m_Settings(&settings)
{
    m_Buffer.clearBorders();
    m_Template.reset();
}

void PatchSearchContext::setCalibration(const CameraCalibration& model, int32_t score)
{
    m_Full.assign(model);
    // Has to follow the full model, since level 1 is projected with the half one.
    m_Half = HalfCalibration(model);
    m_AcceptScore = score;
}

void PatchSearchContext::setPoses(const float worldToCamera[12], const float cameraToWorld[12])
{
    std::memcpy(m_WorldToCamera, worldToCamera, sizeof(m_WorldToCamera));
    std::memcpy(m_CameraToWorld, cameraToWorld, sizeof(m_CameraToWorld));
}

// A maps full-size frame pixels to keyframe pixels, and b is the searched level's size relative to
// the one A was made for. One template pixel is thus 1 / b frame pixels, and f shrinks the result
// to the chosen keyframe level: b = 0.5 with f = 0.5 leaves A as it is, b = 1 with f = 0.25 takes
// a quarter of it.
bool PatchSearchContext::buildTemplate(PyramidView keyframePyramid, Vec2 centre, const float A[4], float s,
                                       float b)
{
    float f = 1.0f;
    const int32_t level = PatchWarp::chooseLevel(keyframePyramid, s * b, f);
    if (level < 0)
        return false;
    const float k = f / b;
    const float step[4] = {A[0] * k, A[1] * k, A[2] * k, A[3] * k};
    return SampleWarpedPatch(m_Template, keyframePyramid.level(level), {centre.x * f, centre.y * f}, step);
}

bool SampleWarpedPatch(NccPatch& patch, const ImageBuffer& image, Vec2 centre, const float step[4])
{
    // Columns of the step matrix: u moves one template column, v one template row.
    const float u[2] = {step[0], step[2]}, v[2] = {step[1], step[3]};
    const float c[2] = {centre.x, centre.y};
    // The grid's corners in floats first: a warp too wide for 16.16 fails
    // before anything is converted.
    const float maxX = static_cast<float>(image.width() - 1), maxY = static_cast<float>(image.height() - 1);
    // The warp is affine, so when the four corners lie inside the image, all 64 samples do. The
    // upper bound is strict because interpolation also reads the pixel to the right and the one
    // below.
    for (int32_t i : {-4, 3})
        for (int32_t j : {-4, 3})
        {
            const float x = c[0] + j * u[0] + i * v[0], y = c[1] + j * u[1] + i * v[1];
            if (!(x >= 0.0f && x < maxX && y >= 0.0f && y < maxY))
                return false;
        }
    const int64_t fu[2] = {FloatToFixed(16, u[0]), FloatToFixed(16, u[1])};
    const int64_t fv[2] = {FloatToFixed(16, v[0]), FloatToFixed(16, v[1])};
    const int64_t fc[2] = {FloatToFixed(16, c[0]), FloatToFixed(16, c[1])};
    const int64_t limitX = static_cast<int64_t>(image.width() - 1) * 65536;
    const int64_t limitY = static_cast<int64_t>(image.height() - 1) * 65536;
    // Checked again, as rounding to 16.16 can push a corner that just passed over the edge. Up to
    // here the patch is untouched, so a failure leaves its old contents.
    for (int32_t i : {-4, 3})
        for (int32_t j : {-4, 3})
        {
            const int64_t x = fc[0] + j * fu[0] + i * fv[0], y = fc[1] + j * fu[1] + i * fv[1];
            if (x < 0 || x >= limitX || y < 0 || y >= limitY)
                return false;
        }
    patch.flags = 0;
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 8; ++j)
        {
            const int64_t px = fc[0] - 4 * fu[0] - 4 * fv[0] + i * fv[0] + j * fu[0];
            const int64_t py = fc[1] - 4 * fu[1] - 4 * fv[1] + i * fv[1] + j * fu[1];
            const int32_t X = static_cast<int32_t>(px >> 16), Y = static_cast<int32_t>(py >> 16);
            const int32_t wx = static_cast<int32_t>((px >> 8) & 0xFF), wy = static_cast<int32_t>((py >> 8) & 0xFF);
            const uint8_t* r0 = image.row(Y) + X;
            const uint8_t* r1 = image.row(Y + 1) + X;
            // Weights are the top 8 bits of the fraction: x = 10.75 gives X = 10 and wx = 192, so
            // pixels 100 and 140 blend to 100 + (40 * 192 >> 8) = 130. Results stay between the
            // pixels blended, so the cast to a byte cannot wrap.
            const int32_t top = r0[0] + (((r0[1] - r0[0]) * wx) >> 8);
            const int32_t bottom = r1[0] + (((r1[1] - r1[0]) * wx) >> 8);
            patch.pixels[8 * i + j] = static_cast<uint8_t>(top + (((bottom - top) * wy) >> 8));
        }
    return true;
}

int32_t PatchSearchContext::matchAt(const ImageBuffer& image, Vec2 centre, Vec2& out)
{
    // Converting a float that does not fit an int32_t is undefined, so huge centres are turned
    // away first; NaN fails the comparison as well.
    if (!(std::fabs(centre.x) < 1e6f && std::fabs(centre.y) < 1e6f))
        return kNccInvalid;
    float position[2] = {0, 0};
    const Point2I at{static_cast<int32_t>(centre.x), static_cast<int32_t>(centre.y)};
    const int32_t score = MatchPatchNcc(m_Buffer, m_Template, image, at, kPatchSearchRadius, position, true,
                                        kNccTextureCheck, kPatchMinTemplateVariance);
    // On a negative score, out keeps the caller's value.
    if (score >= 0)
        out = {position[0], position[1]};
    return score;
}

bool PatchSearchContext::warpFor(const float X[3], const float keyframePose[12], Vec2 keyframePixel,
                                 const CameraCalibration& model, Vec2 undistorted, Vec2 imageSize, float inverse[4],
                                 float& scale) const
{
    float k[3];
    // keyframePose is camera to world, hence the inverse transform. The point needs a positive
    // depth in the keyframe too, or no warp between the two views exists.
    TransformPointInverse(keyframePose, X, k);
    if (!(k[2] > 0.0f))
        return false;
    if (m_Settings->distortedWarp == 0)
    {
        const float axes[9] = {keyframePose[0], keyframePose[1], keyframePose[2], keyframePose[3], keyframePose[4],
                               keyframePose[5], keyframePose[6], keyframePose[7], keyframePose[8]};
        return PatchWarp::fromAxes(X, undistorted, m_WorldToCamera, model, axes, m_Full, k[2], inverse, scale);
    }
    return PatchWarp::fromDepth(X, keyframePixel, m_WorldToCamera, model, keyframePose, m_Full, imageSize, inverse,
                                scale);
}

int32_t PatchSearchContext::searchEpipolar(const float X[3], const KeyframeInput& keyframe, Vec2 firstPixel,
                                           Vec2 firstNormalized, const ImagePyramid& pyramid, const float E[9],
                                           Vec2& match, float& distance)
{
    // The record's pose is handed on as camera to world.
    return searchEpipolar(X, keyframe.pyramid.get(), keyframe.pose, firstPixel, firstNormalized, pyramid, E, match,
                          distance);
}

int32_t PatchSearchContext::searchEpipolar(const float X[3], PyramidView keyframePyramid,
                                           const float keyframeToWorld[12], Vec2 firstPixel, Vec2 firstNormalized,
                                           const ImagePyramid& pyramid, const float E[9], Vec2& match,
                                           float& distance)
{
    if (pyramid.levelCount() < 2)
        return kNotFound;
    const Vec2 size0 = SearchImageSize(pyramid.level(0));
    float c[3];
    TransformPoint(m_WorldToCamera, X, c);
    if (!(c[2] > 0.0f))
        return kNotFound;
    const Vec2 undistorted = ProjectUndistorted(m_Full, c);
    if (m_Settings->distortedWarp == 0 && !InsideSearchMargin(undistorted, size0))
        return kNotFound;
    float inverse[4], scale = 0;
    if (!warpFor(X, keyframeToWorld, firstPixel, m_Full, undistorted, size0, inverse, scale))
        return kNotFound;
    float a = E[0] * firstNormalized.x + E[1] * firstNormalized.y + E[2];
    float b = E[3] * firstNormalized.x + E[4] * firstNormalized.y + E[5];
    // No line, hence no direction to search: the camera has not moved from the keyframe's centre,
    // or the point sits at the epipole.
    if (a == 0.0f && b == 0.0f)
        return kAmbiguous;
    const Vec2 q1 = ProjectDistorted(m_Half, c), q0 = ProjectDistorted(m_Full, c);
    // The warp was made with the full calibration, so 0.5 fits the template to level 1.
    if (!buildTemplate(keyframePyramid, firstPixel, inverse, scale, 0.5f))
        return kNotFound;
    const float length = std::sqrt(a * a + b * b);
    // Catches what the exact test above lets through: components of 1e-30 square to zero in float,
    // and NaN or infinity would spoil the direction.
    if (!(length > 0.0f) || !std::isfinite(length))
        return kNotFound;
    a /= length;
    b /= length;
    // (a, b) is the line's normal, so the line itself runs along (b, -a). A purely sideways
    // baseline of (1, 0, 0) without rotation gives a = 0, b = -1 and d = (-1, 0), a horizontal
    // search.
    const Vec2 d = {b, -a};
    const ImageBuffer& level1 = pyramid.level(1);
    Vec2 plus{0, 0}, minus{0, 0};
    int32_t sPlus = matchAt(level1, {q1.x + 4 * d.x, q1.y + 4 * d.y}, plus);
    int32_t sMinus = matchAt(level1, {q1.x - 4 * d.x, q1.y - 4 * d.y}, minus);
    // The far tries run only when neither near one was accepted. Each replaces its side's score,
    // even with a lower one.
    if (sPlus < m_AcceptScore && sMinus < m_AcceptScore)
    {
        if (sPlus >= kPatchRetryFloor)
            sPlus = matchAt(level1, {q1.x + 12 * d.x, q1.y + 12 * d.y}, plus);
        if (sMinus >= kPatchRetryFloor)
            sMinus = matchAt(level1, {q1.x - 12 * d.x, q1.y - 12 * d.y}, minus);
    }
    bool plusBetter = false;
    if (const int32_t side = compareSides(sPlus, sMinus, plus, minus, m_AcceptScore, plusBetter); side != kFound)
        return side;
    const Vec2 best = plusBetter ? plus : minus;
    // Overwrites the shared template, so the level-1 matching must be finished by now.
    if (!buildTemplate(keyframePyramid, firstPixel, inverse, scale, 1.0f))
        return kNotFound;
    Vec2 found{0, 0};
    if (matchAt(pyramid.level(0), {best.x * 2, best.y * 2}, found) < m_AcceptScore)
        return kNotFound;
    // match and distance are written only on success. The distance is in level-0 pixels, from the
    // projection at the assumed depth to the match.
    match = found;
    const float ex = found.x - q0.x, ey = found.y - q0.y;
    distance = FastSearchDistance(ex * ex + ey * ey);
    return kFound;
}

int32_t PatchSearchContext::searchAtLevel(const float X[3], PyramidView keyframePyramid,
                                          const float keyframePose[12], Vec2 keyframePixel, const ImageBuffer& image,
                                          const CameraCalibration& levelModel, Vec2& match, const Vec2* prediction)
{
    // Stays negative when the point is turned away before it is projected.
    m_Predicted = {-1.0f, -1.0f};
    float c[3];
    TransformPoint(m_WorldToCamera, X, c);
    if (!(c[2] > 0.0f))
        return kOutside;
    const Vec2 size = SearchImageSize(image);
    const Vec2 undistorted = ProjectUndistorted(levelModel, c);
    if (!InsideSearchMargin(undistorted, size))
        return kOutside;
    // A prediction moves only the place searched; the checks and the warp still go by X.
    m_Predicted = prediction != nullptr ? *prediction : ProjectDistorted(levelModel, c);
    // The distortion-aware warp starts from X's own keyframe pixel.
    Vec2 fromPixel = keyframePixel;
    if (m_Settings->distortedWarp != 0)
    {
        float k[3];
        TransformPointInverse(keyframePose, X, k);
        if (!(k[2] > 0.0f))
            return kOutside;
        // Only the warp uses this pixel. The template stays centred on keyframePixel, where the
        // point was really seen.
        fromPixel = ProjectDistorted(m_Full, k);
    }
    float inverse[4], scale = 0;
    if (!warpFor(X, keyframePose, fromPixel, levelModel, undistorted, size, inverse, scale))
        return kOutside;
    // Here the warp already comes from levelModel, so the level ratio is 1 on either level.
    if (!buildTemplate(keyframePyramid, keyframePixel, inverse, scale, 1.0f))
        return kOutside;
    return matchAt(image, m_Predicted, match);
}

bool PatchSearchContext::coarseToFine(const float X[3], PyramidView keyframePyramid, const float keyframePose[12],
                                      Vec2 keyframePixel, const ImagePyramid& pyramid, const Vec2* prediction,
                                      Vec2& match)
{
    if (pyramid.levelCount() < 2)
        return false;
    Vec2 half{0, 0};
    if (prediction != nullptr)
        half = {prediction->x * 0.5f, prediction->y * 0.5f};
    Vec2 coarse{0, 0};
    const int32_t s1 = searchAtLevel(X, keyframePyramid, keyframePose, keyframePixel, pyramid.level(1), m_Half,
                                     coarse, prediction != nullptr ? &half : nullptr);
    // Back to level-0 pixels, which is what remains when the coarse step fails; otherwise the fine
    // search sets it anew.
    m_Predicted = {m_Predicted.x * 2, m_Predicted.y * 2};
    if (s1 < m_AcceptScore)
        return false;
    // The fine search starts from the coarse match, not from the caller's prediction: (200, 120)
    // is tried at (100, 60), and a match at (101, 60) leads on to (202, 120).
    const Vec2 fine{coarse.x * 2, coarse.y * 2};
    // match may have changed even when the answer is false, since a score from 0 up to the accept
    // score still writes it.
    return searchAtLevel(X, keyframePyramid, keyframePose, keyframePixel, pyramid.level(0), m_Full, match, &fine) >=
           m_AcceptScore;
}

bool PatchSearchContext::searchCoarseToFineFrom(const float X[3], PyramidView keyframePyramid,
                                                const float keyframePose[12], Vec2 keyframePixel,
                                                const ImagePyramid& pyramid, Vec2 prediction, Vec2& match)
{
    return coarseToFine(X, keyframePyramid, keyframePose, keyframePixel, pyramid, &prediction, match);
}

bool PatchSearchContext::searchCoarseToFine(const float X[3], PyramidView keyframePyramid,
                                            const float keyframePose[12], Vec2 keyframePixel,
                                            const ImagePyramid& pyramid, Vec2& match)
{
    // Without a prediction, the coarse search starts at the projection of X.
    return coarseToFine(X, keyframePyramid, keyframePose, keyframePixel, pyramid, nullptr, match);
}
}
