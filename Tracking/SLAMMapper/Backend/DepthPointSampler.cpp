/*
 * Turns keypoints of a keyframe image into world-space points with normals by reading the
 * keyframe's depth image. setCalibration comes before sample, because sample derives the depth
 * camera from the stored image camera and the ratio of the two image widths. After checking the
 * images it runs sampleKeypoints, which asks estimatePoint for a camera-space point and normal per
 * keypoint, drops those that fail and moves the rest into the world with the keyframe's pose. The
 * window buffers are members refilled for each keypoint, so one object cannot serve two calls at
 * once. The results stay in m_Points until the next sample call.
 */
#include "Tracking/SLAMMapper/Backend/DepthPointSampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
namespace
{
// Metres, 0 for none: a float image's negative value v stands for -1 / v.
inline float DepthOf(float value)
{
    // Infinities and NaN become 0, the value the window loops skip as a hole; -0.5 gives 2 m and
    // 1.5 stays 1.5 m.
    if (!std::isfinite(value))
        return 0.0f;
    return value < 0.0f ? -1.0f / value : value;
}

inline float DepthOf(uint16_t value)
{
    // 1500 becomes 1.5 m, and a stored 0 stays exactly 0, so it is still skipped as a hole.
    return float(value) * DepthPointSampler::kMillimetre;
}

template<class Element>
inline float DepthAt(const uint8_t* pixels, int64_t stride, int32_t x, int32_t y)
{
    Element value;
    // The stride counts bytes, not elements, and the copy avoids reading through a pointer that
    // may not be aligned for Element. The 64-bit offsets keep large images from overflowing.
    // Bounds are the caller's duty.
    std::memcpy(&value, pixels + int64_t(y) * stride + int64_t(x) * int64_t(sizeof(Element)), sizeof(value));
    return DepthOf(value);
}

// A window point's distance to the plane through centroid with the normal.
inline float PlaneDistance(const float* p, const float centroid[3], const float normal[3])
{
    // This is a length in metres only while the normal has unit length.
    return std::fabs((p[0] - centroid[0]) * normal[0] + (p[1] - centroid[1]) * normal[1] +
                     (p[2] - centroid[2]) * normal[2]);
}

// Whether points lie on the plane fitted to them: their RMS distance to it
// at most a tenth of their spread across the plane's narrower direction.
// An inlier tolerance relative to depth alone passes a window over two
// faces (a crease, or a step shallower than the tolerance) whose least
// squares plane lies between them, its normal tens of degrees off both; at
// this ratio such a normal is at most about 12 degrees off, while noise of a
// tenth of the spread turns a flat window's normal by a degree or two.
bool LiesOnItsPlane(const float* points, int32_t count, const float centroid[3], const float normal[3])
{
    // Two unit directions across the plane.
    float u[3] = {0, normal[2], -normal[1]};
    // u is the normal crossed with the x axis, or with the y axis when the normal leans more
    // towards x. A normal of (1, 0, 0) would give a zero u by the first formula; the second gives
    // (0, 0, -1).
    if (std::fabs(normal[0]) > std::fabs(normal[1]))
    {
        u[0] = normal[2];
        u[1] = 0;
        u[2] = -normal[0];
    }
    const float ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    // A zero normal, or one with NaN in it, ends here before the division.
    if (!(ul > 0.0f))
        return false;
    for (float& c : u)
        c /= ul;
    // The cross product of the normal and u completes the frame; it has unit length because both
    // factors do and are perpendicular.
    const float v[3] = {normal[1] * u[2] - normal[2] * u[1], normal[2] * u[0] - normal[0] * u[2],
                        normal[0] * u[1] - normal[1] * u[0]};
    double suu = 0, suv = 0, svv = 0, snn = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const float* p = points + 3 * i;
        const double d[3] = {double(p[0]) - centroid[0], double(p[1]) - centroid[1], double(p[2]) - centroid[2]};
        const double a = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
        const double b = d[0] * v[0] + d[1] * v[1] + d[2] * v[2];
        const double n = d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2];
        suu += a * a;
        suv += a * b;
        svv += b * b;
        snn += n * n;
    }
    // The smaller eigenvalue of the in-plane scatter.
    const double half = 0.5 * (suu + svv);
    // Half the trace plus or minus this root gives the two eigenvalues. With suu = 4, svv = 1 and
    // suv = 0, half is 2.5 and root 1.5, so the narrower direction has 1.
    const double root = std::sqrt(0.25 * (suu - svv) * (suu - svv) + suv * suv);
    const double narrow = half - root;
    // Both sides are sums of squares over the same points, so the count cancels and a tenth of the
    // spread becomes 0.01. Points on one line have no narrow spread and fail, since they do not
    // fix a plane.
    return narrow > 0.0 && snn <= 0.01 * narrow;
}
}

DepthPointSampler::DepthPointSampler(const SLAMConfiguration* configuration)
{
    if (configuration != nullptr)
        m_Settings = configuration->depthPoints;
    m_Points.reserve(1024);
}

void DepthPointSampler::setCalibration(const CameraCalibration& calibration)
{
    m_DepthCamera.assign(calibration);
    // m_Camera keeps the full-size calibration as the base for scaling; m_DepthCamera equals it
    // until sample runs.
    m_Camera.assign(m_DepthCamera);
}

Vec2 DepthPointSampler::undistorted(float x, float y) const
{
    // Takes depth image pixels, since it reads m_DepthCamera. Within sample it may be called only
    // after that camera is scaled and its focal lengths are found positive, as it divides by them.
    return m_DepthCamera.undistort(
        {(x - m_DepthCamera.principalX) / m_DepthCamera.focalX, (y - m_DepthCamera.principalY) / m_DepthCamera.focalY});
}

bool DepthPointSampler::sample(const KitVector<Vec2>& keypoints, const Keyframe& keyframe)
{
    // Emptied before the checks, so that every failing return leaves no points of an earlier
    // keyframe.
    m_Points.truncate(0);
    const SharedImage* depth = keyframe.depthImage.get();
    int32_t imageWidth = 0;
    if (keyframe.colourImage)
        imageWidth = keyframe.colourImage->width();
    else if (keyframe.pyramid && keyframe.pyramid->levelCount() > 0)
        imageWidth = keyframe.pyramid->level(0).width();
    if (depth == nullptr || imageWidth <= 0 || depth->pixels() == nullptr || depth->width() <= 0 ||
        depth->height() <= 0)
        return false;
    // A 320 pixel wide depth image under a 640 pixel wide keyframe image gives 0.5. The same ratio
    // is applied to both axes.
    const float ratio = float(depth->width()) / float(imageWidth);
    if (ratio > 1.0f || ratio < 0.125f)
        return false;
    const uint32_t format = depth->format();
    // Bytes per depth element, with 0 marking a format that is turned away below.
    const int64_t element = format == Keyframe::kDepthMillimeters ? 2 : (format == Keyframe::kDepthMeters ? 4 : 0);
    // The rows must be as long as the image says before they are read.
    if (element == 0 || int64_t(depth->stride()) < element * int64_t(depth->width()))
        return false;
    // One slot per keypoint is reserved here because sampleKeypoints appends without checking for
    // failure.
    if (!m_Points.reserve(keypoints.size()))
        return false;

    // Starts again from the full-size camera on every call; scaling the previous result would turn
    // a ratio of 0.5 into 0.25 on the second keyframe.
    m_DepthCamera.assign(m_Camera);
    if (ratio * m_Camera.width > 0.0f && ratio * m_Camera.height > 0.0f)
    {
        m_DepthCamera.width *= ratio;
        m_DepthCamera.height *= ratio;
        m_DepthCamera.principalX *= ratio;
        m_DepthCamera.principalY *= ratio;
        m_DepthCamera.focalX *= ratio;
        m_DepthCamera.focalY *= ratio;
        m_DepthCamera.updateDerived();
    }
    // Written as negated comparisons so that a NaN focal length fails too.
    if (!(m_DepthCamera.focalX > 0.0f) || !(m_DepthCamera.focalY > 0.0f))
        return false;
    if (element == 2)
        sampleKeypoints<uint16_t>(keypoints, keyframe, depth->pixels(), depth->width(), depth->height(),
                                  depth->stride(), ratio);
    else
        sampleKeypoints<float>(keypoints, keyframe, depth->pixels(), depth->width(), depth->height(),
                               depth->stride(), ratio);
    // True means the images could be used; m_Points may still be empty if no keypoint passed.
    return true;
}

template<class Element>
void DepthPointSampler::sampleKeypoints(const KitVector<Vec2>& keypoints, const Keyframe& keyframe,
                                        const uint8_t* pixels, int32_t width, int32_t height, int64_t stride,
                                        float ratio)
{
    // M and C take camera coordinates to the world: X = M * P + C.
    const float* M = keyframe.pose.rotationTransposed;
    const float* C = keyframe.pose.centre;
    for (const Vec2& keypoint : keypoints)
    {
        const float sx = ratio * keypoint.x, sy = ratio * keypoint.y;
        float P[3], N[3];
        // The spread limit grows as the depth image gets coarser: at a ratio of 0.5 it is 0.03 /
        // 0.5 = 0.06 m.
        if (!estimatePoint<Element>(pixels, width, height, stride, sx, sy, ratio < 1.0f, kMaxSpread / ratio, P, N))
            continue;
        const Vec2 n = undistorted(sx, sy);
        // The normal's dot product with the viewing ray (n.x, n.y, 1). The ray is not normalised,
        // so w is the cosine times the ray's length, which is 1 at the centre and larger towards
        // the edges.
        float w = N[0] * n.x + N[1] * n.y + N[2];
        const bool unknown = N[0] == 0.0f && N[1] == 0.0f && N[2] == 0.0f;
        // Without a normal the angle is not known either: the grazing test
        // cannot pass it.
        if (m_Settings.grazingLimit >= 0.0f && (unknown || std::fabs(w) < m_Settings.grazingLimit))
            continue;
        // A positive w means that the normal points away from the camera. A zero normal has w = 0
        // and stays zero.
        if (w > 0.0f)
            for (float& v : N)
                v = -v;
        DepthPoint out;
        out.x = keypoint.x;
        out.y = keypoint.y;
        out.normalizedX = n.x;
        out.normalizedY = n.y;
        out.inverseDepth = 1.0f / P[2];
        out.keyframe = keyframe.handle;
        for (int i = 0; i < 3; ++i)
        {
            out.position[i] = M[3 * i] * P[0] + M[3 * i + 1] * P[1] + M[3 * i + 2] * P[2] + C[i];
            // Directions are only rotated; adding the centre as for the position would spoil the
            // normal.
            out.normal[i] = M[3 * i] * N[0] + M[3 * i + 1] * N[1] + M[3 * i + 2] * N[2];
        }
        m_Points.pushBack(out);
    }
}

template<class Element>
bool DepthPointSampler::estimatePoint(const uint8_t* pixels, int32_t width, int32_t height, int64_t stride,
                                      float fx0, float fy0, bool smallWindow, float spreadLimit, float point[3],
                                      float normal[3])
{
    // The bound keeps the conversions to int32_t below defined; a float outside the integer's
    // range has no defined result.
    if (!std::isfinite(fx0) || !std::isfinite(fy0) || std::fabs(fx0) > 1e7f || std::fabs(fy0) > 1e7f)
        return false;
    const float cx = m_DepthCamera.principalX, cy = m_DepthCamera.principalY;
    int32_t X, Y, e;
    if (m_Settings.sampleRadius >= 0.0f)
    {
        const float px = float(int32_t(fx0)), py = float(int32_t(fy0));
        const float t = m_Settings.sampleRadius * float(width) * 0.5f;
        const float s = m_Settings.sampleRadius * float(height) * 0.5f;
        // Scaling the vertical offset by t / s turns the ellipse into a circle of radius t. In a
        // 640 x 480 image with sampleRadius 0.8, t is 256 and s 192, so 96 pixels below the centre
        // count as 128. A radius of 0 passes nothing, while a negative one skips the test.
        const float dy = s > 0.0f ? t * (py - cy) / s : 0.0f;
        if (!((px - cx) * (px - cx) + dy * dy < t * t))
            return false;
        const Vec2 u = undistorted(fx0, fy0);
        // With a radius set, the window is centred on the undistorted pixel, rounded by the added
        // half, and covers 7 x 7 pixels. Otherwise it is 3 x 3 around the truncated keypoint.
        const float bx = u.x * m_DepthCamera.focalX + cx + 0.5f, by = u.y * m_DepthCamera.focalY + cy + 0.5f;
        if (!std::isfinite(bx) || !std::isfinite(by) || std::fabs(bx) > 1e7f || std::fabs(by) > 1e7f)
            return false;
        X = int32_t(bx);
        Y = int32_t(by);
        e = 3;
    }
    else
    {
        X = int32_t(fx0);
        Y = int32_t(fy0);
        e = 1;
    }
    const int32_t h = smallWindow ? 2 : 5;
    // Both windows, of half-widths h and e, must lie wholly inside the image, because DepthAt does
    // not check. Either may be the larger: h is 2 with a reduced depth image while e can be 3.
    if (X - h < 0 || X + h >= width || Y - h < 0 || Y + h >= height || X < e || X + e >= width || Y < e ||
        Y + e >= height)
        return false;

    m_DepthSamples.truncate(0);
    for (int32_t y = Y - e; y <= Y + e; ++y)
        for (int32_t x = X - e; x <= X + e; ++x)
        {
            const float d = DepthAt<Element>(pixels, stride, x, y);
            if (d != 0.0f)
                m_DepthSamples.pushBack(d);
        }
    const uint64_t n = m_DepthSamples.size();
    // At least 8 depths are needed, so the 3 x 3 window may have one hole.
    if (n <= 7)
        return false;
    float* samples = m_DepthSamples.data();
    std::sort(samples, samples + n);
    // The lowest and the highest sample are ignored, so a single stray depth does not reject the
    // window, and the mean below leaves the same two out.
    if (samples[n - 2] - samples[1] > spreadLimit)
        return false;
    double sum = 0;
    for (uint64_t i = 1; i + 1 < n; ++i)
        sum += samples[i];
    const float mean = float(sum / double(n - 2));
    if (mean < m_Settings.minimumDepth || mean > m_Settings.maximumDepth)
        return false;
    // The ray goes through the exact keypoint position, not the window's whole-pixel centre, so
    // the point stays on the keypoint's own line of sight.
    const Vec2 u = undistorted(fx0, fy0);
    point[0] = mean * u.x;
    point[1] = mean * u.y;
    point[2] = mean;

    // Steps of 1 over offsets -2 to 2 give 5 x 5 points; steps of 2 over -5 to 5 give 6 x 6.
    const int32_t step = smallWindow ? 1 : 2;
    const int32_t grid = smallWindow ? 5 : 6;
    m_WindowPoints.truncate(0);
    for (int32_t y = Y - h; y <= Y + h; y += step)
        for (int32_t x = X - h; x <= X + h; x += step)
        {
            const float d = DepthAt<Element>(pixels, stride, x, y);
            if (d == 0.0f)
                continue;
            const Vec2 r = undistorted(float(x), float(y));
            const float p[3] = {d * r.x, d * r.y, d};
            m_WindowPoints.pushBack(p[0]);
            m_WindowPoints.pushBack(p[1]);
            m_WindowPoints.pushBack(p[2]);
        }
    const int32_t count = int32_t(m_WindowPoints.size() / 3);
    // At least 20 of 25 or 29 of 36 grid positions must have a depth.
    if (float(count) < 0.8f * float(grid * grid))
        return false;
    // One refinement round: the plane again through the points near the
    // first, then the points near that one are its inliers.
    float centroid[3], plane[3];
    if (!FitPlaneToPoints(m_WindowPoints.data(), count, centroid, plane))
        return false;
    // 3 percent of the depth: 6 cm at 2 m.
    const float tolerance = 0.03f * mean;
    m_Inliers.truncate(0);
    for (int32_t i = 0; i < count; ++i)
    {
        const float* p = m_WindowPoints.data() + 3 * i;
        // Measured against the first plane; the fit after the loop overwrites centroid and plane.
        if (PlaneDistance(p, centroid, plane) <= tolerance)
            for (int j = 0; j < 3; ++j)
                m_Inliers.pushBack(p[j]);
    }
    if (!FitPlaneToPoints(m_Inliers.data(), int32_t(m_Inliers.size() / 3), centroid, plane))
        return false;
    int32_t inliers = 0;
    // Counted over the whole window, not over m_Inliers, so a point left out by the first plane
    // can still support the second. Of 25 points 20 must be near it.
    for (int32_t i = 0; i < count; ++i)
        if (PlaneDistance(m_WindowPoints.data() + 3 * i, centroid, plane) <= tolerance)
            ++inliers;
    if (inliers < int32_t(0.8f * float(count)))
        return false;
    // The depth holds where the window is not flat; only its normal is
    // unknown.
    if (!LiesOnItsPlane(m_Inliers.data(), int32_t(m_Inliers.size() / 3), centroid, plane))
        plane[0] = plane[1] = plane[2] = 0.0f;
    std::memcpy(normal, plane, sizeof(plane));
    return true;
}
}
