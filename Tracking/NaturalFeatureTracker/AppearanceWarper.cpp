// The appearance warper's alignment of a target's keyframe with the current
// frame: a translation pre-alignment by correlating a patch of the padded
// search images, then the keyframe image aligned onto the warp-level image
// (inverse-compositional by default), and a jump test against the prior.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/ImagePrimitives/NccCircleSearch.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Image/Graph/Relocalisation.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// Coefficients of the target plane z = 0, taken by alignInverseCompositional and scorePose when
// the caller passes no plane.
constexpr float kWarperDefaultPlane[4] = {0, 0, 1, 0};
constexpr float kWarperJumpLimit = 0.8f;
// The aligners report errors on a 0 to 1 scale, so this bound is divided by 255 or the error
// multiplied by it. Mode 1 passes the same bound already divided, 50 / 255 = 0.19607843.
constexpr float kWarperErrorBound = 50.0f;  // mean grey-level difference

// Gram-Schmidt over three vectors, in place.
void WarperOrthonormaliseColumns(float v[3][3])
{
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < i; ++j)
        {
            // The projection is taken from v[i] as already reduced by the earlier vectors, not
            // from its original value, which keeps rounding errors from adding up.
            const float d = v[i][0] * v[j][0] + v[i][1] * v[j][1] + v[i][2] * v[j][2];
            for (int k = 0; k < 3; ++k)
                v[i][k] -= d * v[j][k];
        }
        const float n = std::sqrt(v[i][0] * v[i][0] + v[i][1] * v[i][1] + v[i][2] * v[i][2]);
        // A vector that vanished after the subtraction stays zero instead of becoming infinite.
        const float s = n > 0.0f ? 1.0f / n : 0.0f;
        for (int k = 0; k < 3; ++k)
            v[i][k] *= s;
    }
}

// A float to an int after clamping, so a wild value cannot overflow.
int32_t WarperTruncateClamped(float v, float lo, float hi)
{
    // Written as a negated comparison so that NaN also ends up at lo; converting NaN to an integer
    // would be undefined.
    if (!(v >= lo))
        v = lo;
    if (v > hi)
        v = hi;
    return static_cast<int32_t>(v);
}
}

// Shoelace formula over the closed polygon, with the sign dropped so that either winding gives the
// same area. The halving truncates: (0,0), (3,0), (0,3) sums to 9 and returns 4. Fewer than three
// vertices enclose nothing.
int64_t OutlineArea(const KitVector<IntPoint>& outline)
{
    const uint64_t n = outline.size();
    if (n < 3)
        return 0;
    // In 64 bits: products of coordinates reach 2^40 before the sum.
    int64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        const IntPoint& a = outline[i];
        const IntPoint& b = outline[i + 1 == n ? 0 : i + 1];
        sum += int64_t{a.x} * b.y - int64_t{b.x} * a.y;
    }
    return std::llabs(sum) / 2;
}

// Sets how many pixels the aligner uses and how strong their gradients must be, from the outline's
// area. An area of 100 gives a share of 0.2, so fraction 0.2 and gradient 1; an area of 400 gives
// 0.8, capped to 0.3, with gradient 5. A small outline is enlarged in place, so the caller's
// vertices change too.
void SelectPixelsForOutline(KitVector<IntPoint>& outline, InverseCompositionalAligner& aligner)
{
    int64_t area = OutlineArea(outline);
    if (area < 49 && !outline.empty())
    {
        // Too few pixels to align on: grown about the mean vertex to about
        // 49 pixels first.
        const double g = std::max(std::sqrt(49.0 / (static_cast<double>(area) + 1e-6)) - 1.0, 0.15);
        double mx = 0.0, my = 0.0;
        for (const IntPoint& p : outline)
        {
            mx += p.x;
            my += p.y;
        }
        mx /= static_cast<double>(outline.size());
        my /= static_cast<double>(outline.size());
        for (IntPoint& p : outline)
        {
            // Scaling by 1 + g about the mean multiplies the area by its square: area 16 gives g =
            // 1.75 - 1 = 0.75, and a 4 pixel square becomes 7 wide. The clamp to 2^20 keeps the
            // integer conversion defined and the products in OutlineArea within 2^40.
            const double x = std::clamp(p.x + g * (p.x - mx) + 0.5, -1048576.0, 1048576.0);
            const double y = std::clamp(p.y + g * (p.y - my) + 0.5, -1048576.0, 1048576.0);
            p = IntPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
        }
        area = OutlineArea(outline);
    }
    const float share = static_cast<float>(area) / 500.0f;
    aligner.pixelFraction = std::min(share, 0.3f);
    aligner.minGradient = share < 0.3f ? 1 : 5;
}

// Picks the alignment by mode: 0 a homography, 1 a similarity, 2 and 3 the inverse-compositional
// aligners. The last three start from the prior after translation pre-alignment. A result too far
// from the prior is discarded: pose is then set to the prior and the call fails.
bool AppearanceWarper::align(const AppearanceKeyframe& frameKeyframe, const float centre[3], const Pose34& prior,
                             Pose34& pose, const float* corners, const float* plane)
{
    if (ready == 0)
        return false;
    // The helpers below read the keyframe through these members, so they are set before any of
    // them runs. Only pointers are kept, so the caller's keyframe must outlive their use.
    keyframe = &frameKeyframe;
    keyframeSearchPixels = frameKeyframe.images != nullptr ? frameKeyframe.images[1].pixels() : nullptr;
    if (frameKeyframe.images == nullptr || frameKeyframe.pose == nullptr)
        return false;
    const Pose34& keyPose = *frameKeyframe.pose;
    if (mode == 0)
    {
        if (!alignByHomography(keyPose, pose, kWarperErrorBound))
            return false;
    }
    else if (mode >= 1 && mode <= 3)
    {
        // Pre-alignment moves a copy, because the jump test at the end measures against the prior
        // as it was given.
        Pose34 p = prior;
        preAlignTranslation(keyPose, p, centre);
        if (mode == 1)
        {
            // At the depth of the target's centre in the keyframe camera.
            const float* k = keyPose.m;
            const float depth = k[6] * centre[0] + k[7] * centre[1] + k[8] * centre[2] + k[11];
            if (!AlignKeyframeSimilarity(fullCamera, warpLevel, depth, frameKeyframe.images[0], keyPose, levelImage, p,
                                         pose, 0.19607843f, 0.3f, similarity))
                return false;
        }
        else
        {
            // scorePose picks the aligner by the same rule, so the two choices must change
            // together.
            InverseCompositionalAligner& aligner = aligners[mode == 3 ? 0 : 1];
            aligner.setup(warpCamera, mode == 3 ? 2 : 1, false, 256.0f);
            if (!alignInverseCompositional(aligner, keyPose, p, pose, corners, plane, kWarperErrorBound))
                return false;
        }
    }
    else
    {
        return false;
    }
    float dt = 0.0f, dr = 0.0f;
    PoseDifference(prior.m, pose.m, dt, dr);
    if ((dr + dt) / 2.0f > kWarperJumpLimit)
    {
        pose = prior;
        return false;
    }
    return true;
}

// Scores a given pose without aligning, for modes 2 and 3 alone. The aligner is not set up here
// but used in the state it was left in, and with corners given the shared outline is overwritten.
bool AppearanceWarper::scorePose(const AppearanceKeyframe& frameKeyframe, const Pose34& pose, float& rms,
                                 const float* corners, const float* plane)
{
    if (frameKeyframe.images == nullptr || frameKeyframe.pose == nullptr || (mode != 2 && mode != 3))
        return false;
    const KitVector<IntPoint>* bounds = nullptr;
    if (corners != nullptr)
    {
        visibleOutline(corners, *frameKeyframe.pose);
        bounds = &outline;
    }
    InverseCompositionalAligner& aligner = aligners[mode == 3 ? 0 : 1];
    return aligner.rmsError(frameKeyframe.images[0], *frameKeyframe.pose, levelImage, pose,
                            plane != nullptr ? plane : kWarperDefaultPlane, rms, bounds);
}

void AppearanceWarper::visibleOutline(const float corners[12], const Pose34& keyPose)
{
    // A target the keyframe does not show has an empty outline (no pixel),
    // never the last target's.
    if (!VisibleOutline(frustumPlanes, corners, keyPose.m, fullCamera, warpLevel, outline, outlineCameraPoints,
                        outlineClipped))
        outline.resize(0);
}

bool AppearanceWarper::projectToSearchLevel(const Pose34& pose, const float point[3], float pixel[2]) const
{
    const float* m = pose.m;
    const float x = m[0] * point[0] + m[1] * point[1] + m[2] * point[2] + m[9];
    const float y = m[3] * point[0] + m[4] * point[1] + m[5] * point[2] + m[10];
    const float z = m[6] * point[0] + m[7] * point[1] + m[8] * point[2] + m[11];
    // A depth near zero is replaced by a huge reciprocal of matching sign, so the pixel lands far
    // outside instead of dividing by zero. The caller clamps it afterwards.
    const float q = std::fabs(z) < 1e-10f ? (z > 0.0f ? 1e10f : -1e10f) : 1.0f / z;
    const Vec2 d = fullCamera.distort(Vec2{x * q, y * q});
    float u = d.x * fullCamera.focalX + fullCamera.principalX;
    float v = d.y * fullCamera.focalY + fullCamera.principalY;
    // Each level halves the coordinates: u = 640 at searchLevel 2 becomes 160.
    for (int32_t i = 0; i < searchLevel; ++i)
    {
        u *= 0.5f;
        v *= 0.5f;
    }
    pixel[0] = u;
    pixel[1] = v;
    return true;
}

// Corrects the start translation by matching an 8 x 8 patch around the target's centre from the
// keyframe in the current search image. Each early return comes before p is first written, so a
// failed test leaves the start pose as it was.
void AppearanceWarper::preAlignTranslation(const Pose34& keyPose, Pose34& p, const float centre[3])
{
    if (preAlignment == 0 || ready == 0 || keyframe == nullptr || keyframeSearchPixels == nullptr)
        return;
    const ImageBuffer& keySearch = keyframe->images[1];
    // The keyframe's padded image must have this frame's layout (it does
    // not after a working-resolution change).
    if (searchImage.pixels() == nullptr || !(keySearch.size() == searchImage.size()) ||
        keySearch.bufferWidth() != searchImage.bufferWidth() || keySearch.bufferHeight() < searchImage.height())
        return;
    float a[2], b[2];
    projectToSearchLevel(keyPose, centre, a);
    projectToSearchLevel(p, centre, b);
    // Moves the projections into the padded buffer's coordinates, where the image begins 8 pixels
    // in.
    a[0] += 8.0f;
    a[1] += 8.0f;
    b[0] += 8.0f;
    b[1] += 8.0f;
    // The border leaves room for the search radius and half a patch: with a radius of 8, lo is 12
    // and hiX is the width less 13. An image too small for that is skipped.
    const int32_t f = searchRadius > 8 ? searchRadius : 8;
    const int32_t lo = f + 4;
    const int32_t hiX = searchImage.width() - f - 5, hiY = searchImage.height() - f - 5;
    if (hiX < lo || hiY < lo)
        return;
    const float flo = static_cast<float>(lo);
    const int32_t u = std::clamp(WarperTruncateClamped(a[0] + 0.5f, flo, static_cast<float>(hiX)), lo, hiX);
    const int32_t o = std::clamp(WarperTruncateClamped(a[1] + 0.5f, flo, static_cast<float>(hiY)), lo, hiY);
    const int32_t stride = searchImage.bufferWidth();
    for (int32_t y = 0; y < 8; ++y)
        std::memcpy(patch + 8 * y, keyframeSearchPixels + static_cast<int64_t>(o - 4 + y) * stride + (u - 4), 8);

    // Too little texture in two directions: a correlation would slide.
    int32_t sxx = 0, sxy = 0, syy = 0;
    // Central differences need a neighbour on both sides, so only the inner 6 x 6 pixels of the
    // patch contribute.
    for (int32_t y = 1; y <= 6; ++y)
        for (int32_t x = 1; x <= 6; ++x)
        {
            const int32_t gx = patch[8 * y + x + 1] - patch[8 * y + x - 1];
            const int32_t gy = patch[8 * (y + 1) + x] - patch[8 * (y - 1) + x];
            sxx += gx * gx;
            sxy += gx * gy;
            syy += gy * gy;
        }
    // A corner measure, determinant less a sixteenth of the squared trace. With A = C = 20 and B =
    // 0 it is 400 - 100 = 300 and passes; a plain edge with C = 0 gives -25 and is refused.
    const int64_t A = sxx >> 13, B = sxy >> 13, C = syy >> 13;
    if (A * C - B * B - ((A + C) * (A + C) >> 4) < 50)
        return;

    const int32_t su = std::clamp(WarperTruncateClamped(b[0] + 0.5f, flo, static_cast<float>(hiX)), lo, hiX);
    const int32_t sv = std::clamp(WarperTruncateClamped(b[1] + 0.5f, flo, static_cast<float>(hiY)), lo, hiY);
    orvex::ipp::NccCircleMatch match{};
    if (orvex::ipp::NccCircleSearch8x8(patch, searchImage.pixels(), static_cast<uint16_t>(searchImage.bufferWidth()),
                                       static_cast<uint16_t>(searchImage.bufferHeight()), su, sv, searchRadius,
                                       subPixel != 0, &match) != orvex::ipp::kNccFound)
        return;
    // A sub-pixel offset beyond half a pixel, or NaN, is dropped and the whole-pixel match kept.
    const float dx = subPixel != 0 && match.offset[0] >= -0.5f && match.offset[0] <= 0.5f ? match.offset[0] : 0.0f;
    const float dy = subPixel != 0 && match.offset[1] >= -0.5f && match.offset[1] <= 0.5f ? match.offset[1] : 0.0f;
    if (match.score < 80)
        return;

    OrthonormalizeRotation(p.m);
    const float* k = keyPose.m;
    const float z = k[6] * centre[0] + k[7] * centre[1] + k[8] * centre[2] + k[11];
    const float s = std::ldexp(1.0f, searchLevel);
    // The measured shift less the shift the poses already predict, in search-level pixels, is
    // scaled to full resolution and then by depth over focal length. With searchLevel 2, depth 400
    // and focal length 800, 3 unexplained pixels move the pose by 3 * 4 * 400 / 800 = 6 units.
    p.m[9] += fullCamera.invFocalX * z * s *
              ((static_cast<float>(match.x) + dx - static_cast<float>(u)) - (b[0] - a[0]));
    p.m[10] += fullCamera.invFocalY * z * s *
               ((static_cast<float>(match.y) + dy - static_cast<float>(o)) - (b[1] - a[1]));
    OrthonormalizeRotation(p.m);
}

bool AppearanceWarper::alignByHomography(const Pose34& keyPose, Pose34& pose, float bound)
{
    float h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float seed[3] = {0, 0, 0};
    float error = 0.0f;
    if (keyframe == nullptr ||
        !relocaliseByHomography(homographyAligner, keyframe->images[0], levelImage, h, error, seed) ||
        !(error <= bound / 255.0f))
        return false;
    // The matrix is made orthonormal and then applied to both the rotation and the translation of
    // the keyframe pose. The result turns the camera about its own centre, with no translation
    // recovered.
    float m[3][3] = {{h[0], h[3], h[6]}, {h[1], h[4], h[7]}, {h[2], h[5], h[8]}};
    WarperOrthonormaliseColumns(m);
    const float* k = keyPose.m;
    Pose34 out;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            out.m[3 * i + j] = m[i][0] * k[j] + m[i][1] * k[3 + j] + m[i][2] * k[6 + j];
        out.m[9 + i] = m[i][0] * k[9] + m[i][1] * k[10] + m[i][2] * k[11];
    }
    OrthonormalizeRotation(out.m);
    pose = out;
    return true;
}

bool AppearanceWarper::alignInverseCompositional(InverseCompositionalAligner& aligner, const Pose34& keyPose,
                                                 const Pose34& start, Pose34& pose, const float* corners,
                                                 const float* plane, float bound)
{
    // Without corners there are no bounds, and the aligner's pixel fraction and gradient limit
    // stay as they were. With corners, the outline must be computed before SelectPixelsForOutline,
    // which may enlarge it.
    const KitVector<IntPoint>* bounds = nullptr;
    if (corners != nullptr)
    {
        visibleOutline(corners, keyPose);
        SelectPixelsForOutline(outline, aligner);
        bounds = &outline;
    }
    Pose34 aligned;
    const bool ok = aligner.align(keyframe->images[0], keyPose, levelImage, start, aligned,
                                  plane != nullptr ? plane : kWarperDefaultPlane, true, bounds);
    // The pose is written only when both tests pass.
    if (!ok || !(aligner.meanError * 255.0f <= bound))
        return false;
    pose = aligned;
    return true;
}
}
