/*
 * Makes synthetic bundle adjustment problems with known answers and measures how well given poses
 * and points fit them. MakeBundleWindow() takes true poses from a camera path, casts pixels into a
 * room to get true points, records noisy sightings of them and last derives the disturbed starting
 * values. Sightings refer to poses and points by index, so BundleCost() and InlierRmsPixels() need
 * arrays in the window's own order. One seeded generator supplies the jitter, noise and outliers,
 * so adding or reordering draws changes the data that follows.
 */
#include "tests/support/BundleWindows.h"

#include <cmath>
#include <random>

#include "tests/support/SlamTrueKeyframeMaps.h"

namespace orvex::test
{
namespace
{
// Rodrigues' formula: the direction of w is the axis, its length the angle in radians, and r is
// filled row by row. For a zero vector an arbitrary axis avoids dividing by zero, and the result
// is the identity. As an example, w = (0, 0, pi/2) gives r[1] = -1 and r[3] = 1.
void RotationFromVector(const double w[3], double r[9])
{
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double k[3] = {theta > 0 ? w[0] / theta : 1, theta > 0 ? w[1] / theta : 0, theta > 0 ? w[2] / theta : 0};
    const double c = std::cos(theta), s = std::sin(theta), v = 1 - c;
    r[0] = c + k[0] * k[0] * v, r[1] = k[0] * k[1] * v - k[2] * s, r[2] = k[0] * k[2] * v + k[1] * s;
    r[3] = k[1] * k[0] * v + k[2] * s, r[4] = c + k[1] * k[1] * v, r[5] = k[1] * k[2] * v - k[0] * s;
    r[6] = k[2] * k[0] * v - k[1] * s, r[7] = k[2] * k[1] * v + k[0] * s, r[8] = c + k[2] * k[2] * v;
}

// degrees and metres are standard deviations per axis, not limits, so a single draw can be larger.
// The random turn multiplies the rotation from the left; the translation gets its own noise and is
// not turned with it.
SlamPose Perturbed(const SlamPose& pose, double degrees, double metres, std::mt19937& random)
{
    std::normal_distribution<double> normal(0.0, 1.0);
    const double w[3] = {normal(random) * degrees * M_PI / 180, normal(random) * degrees * M_PI / 180,
                         normal(random) * degrees * M_PI / 180};
    double d[9];
    RotationFromVector(w, d);
    SlamPose out;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += d[3 * i + k] * pose.m[3 * k + j];
            out.m[3 * i + j] = float(sum);
        }
        out.m[9 + i] = float(pose.m[9 + i] + normal(random) * metres);
    }
    return out;
}

SlamVec3 CameraPoint(const SlamPose& pose, SlamVec3 x)
{
    return pose.toCamera(x);
}
}

BundleWindow MakeBundleWindow(const BundleWindowOptions& options)
{
    // Built once per process from a fixed seed. options.seed changes the sampled pixels and the
    // noise, not the room or the path.
    static const SlamScene room = SlamScene::Room(3);
    const VRIX::CameraCalibration camera = SlamCamera();
    BundleWindow window;
    window.focal = camera.focalX;
    // Keyframe k sits on frame k * frameStep, so the path is long enough for the last one: 30
    // keyframes at step 3 reach frame 87 of 90.
    const SlamPath path = MakeSlamPath(SlamPathKind::kSlowOrbit, options.keyframes * options.frameStep, 7);
    for (int32_t k = 0; k < options.keyframes; ++k)
        window.truePoses.push_back(path.poses[size_t(k * options.frameStep)]);
    std::mt19937 random(options.seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const float margin = 8.0f;
    for (int32_t k = 0; k < options.keyframes; ++k)
    {
        const SlamPose& maker = window.truePoses[size_t(k)];
        const SlamPose inverse = maker.inverse();
        const SlamVec3 centre = maker.centre();
        for (int32_t gy = 0; gy < options.gridRows; ++gy)
            for (int32_t gx = 0; gx < options.gridColumns; ++gx)
            {
                // A jittered grid cell's pixel, cast into the room.
                const double px = (gx + 0.2 + 0.6 * uniform(random)) * camera.width / options.gridColumns;
                // The jitter stays between 0.2 and 0.8 of a cell, so pixels of neighbouring cells
                // are at least 0.4 of a cell apart.
                const double py = (gy + 0.2 + 0.6 * uniform(random)) * camera.height / options.gridRows;
                const SlamVec3 ray{(px - camera.principalX) / camera.focalX, (py - camera.principalY) / camera.focalY,
                                   1.0};
                // Only the rotation of the inverse pose is applied, as a direction has no
                // position. With the ray's z at 1, t is the point's depth in the camera that casts
                // it.
                const SlamVec3 direction{inverse.m[0] * ray.x + inverse.m[1] * ray.y + inverse.m[2] * ray.z,
                                         inverse.m[3] * ray.x + inverse.m[4] * ray.y + inverse.m[5] * ray.z,
                                         inverse.m[6] * ray.x + inverse.m[7] * ray.y + inverse.m[8] * ray.z};
                const double t = room.cast(centre, direction);
                if (t <= 0)
                    continue;
                const SlamVec3 x{centre.x + t * direction.x, centre.y + t * direction.y, centre.z + t * direction.z};
                std::vector<BundleSighting> seen;
                for (int32_t o = 0; o < options.keyframes; ++o)
                {
                    if (std::abs(o - k) > options.viewRange)
                        continue;
                    float pixel[2];
                    const SlamPose& pose = window.truePoses[size_t(o)];
                    // The margin is tested on the exact pixel, before noise, so a recorded
                    // sighting can lie nearer to the edge. The keyframe that cast the ray has to
                    // pass the same test.
                    if (!ProjectPinhole(camera, pose, x, pixel) || pixel[0] < margin || pixel[1] < margin ||
                        pixel[0] > camera.width - margin || pixel[1] > camera.height - margin ||
                        !SeenUnhidden(room, pose, x))
                        continue;
                    BundleSighting s;
                    s.camera = o;
                    // The number this point gets if it is kept. A rejected point takes its
                    // sightings with it, so the numbering has no gaps.
                    s.point = int32_t(window.truePoints.size());
                    const double du = normal(random) * options.noisePixels;
                    const double dv = normal(random) * options.noisePixels;
                    s.u = (pixel[0] + du - camera.principalX) / camera.focalX;
                    s.v = (pixel[1] + dv - camera.principalY) / camera.focalY;
                    // The noise is relative to the true inverse depth: with depthNoise 0.01, a
                    // point at depth 2 has a standard deviation of 0.005.
                    s.inverseDepth = (1.0 + normal(random) * options.depthNoise) / CameraPoint(pose, x).z;
                    seen.push_back(s);
                }
                // A single viewing ray leaves the point's position along it open.
                if (seen.size() < 2)
                    continue;
                // Gross outliers only where three inliers still fix the
                // point (with fewer, the point itself follows the outlier).
                size_t inliers = seen.size();
                // The count is tested first, so no number is drawn once three inliers are left. Of
                // five sightings at most two can become outliers.
                for (BundleSighting& s : seen)
                    if (inliers > 3 && uniform(random) < options.outlierShare)
                    {
                        // A shift of 15 to 40 pixels in a random direction, added on top of the
                        // noise; the inverse depth stays as it was.
                        const double angle = uniform(random) * 2 * M_PI, length = 15 + 25 * uniform(random);
                        s.u += length * std::cos(angle) / camera.focalX;
                        s.v += length * std::sin(angle) / camera.focalY;
                        s.outlier = true;
                        --inliers;
                    }
                window.truePoints.push_back(x);
                window.sightings.insert(window.sightings.end(), seen.begin(), seen.end());
            }
    }
    for (size_t c = 0; c < window.truePoses.size(); ++c)
    {
        // The first camera is marked fixed and starts at its true pose. Moving all cameras and
        // points together leaves the reprojections unchanged, so without an anchor a solution
        // could drift away from the truth at no cost.
        window.cameraFixed.push_back(c == 0);
        window.startPoses.push_back(c == 0 ? window.truePoses[c]
                                           : Perturbed(window.truePoses[c], options.rotationNoiseDegrees,
                                                       options.translationNoise, random));
    }
    // Kept in the order of truePoints, so a sighting's point number serves both arrays.
    for (const SlamVec3& x : window.truePoints)
        window.startPoints.push_back({x.x + normal(random) * options.pointNoise,
                                      x.y + normal(random) * options.pointNoise,
                                      x.z + normal(random) * options.pointNoise});
    return window;
}

BundleWindow LocalBundleWindow(uint32_t seed, double outlierShare)
{
    BundleWindowOptions options;
    options.seed = seed;
    options.outlierShare = outlierShare;
    return MakeBundleWindow(options);
}

// A longer window with fewer rays: each of the 30 keyframes casts 8 * 6 = 48 of them, and a point
// is looked for in up to 13 keyframes, its own and six on either side.
BundleWindow RegionalBundleWindow(uint32_t seed, double outlierShare)
{
    BundleWindowOptions options;
    options.keyframes = 30;
    options.frameStep = 3;
    options.gridColumns = 8;
    options.gridRows = 6;
    options.viewRange = 6;
    options.seed = seed;
    options.outlierShare = outlierShare;
    return MakeBundleWindow(options);
}

// Sums squared reprojection errors in normalised image units, without weights; the inverse depths
// play no part. Unless inliersOnly is set, outliers count in full and can dominate the sum.
double BundleCost(const BundleWindow& window, const std::vector<SlamPose>& poses, const std::vector<SlamVec3>& points,
                  bool inliersOnly)
{
    double sum = 0;
    for (const BundleSighting& s : window.sightings)
    {
        if (inliersOnly && s.outlier)
            continue;
        const SlamVec3 q = CameraPoint(poses[size_t(s.camera)], points[size_t(s.point)]);
        const double du = s.u - q.x / q.z, dv = s.v - q.y / q.z;
        sum += du * du + dv * dv;
    }
    return sum;
}

// The mean is taken per sighting, not per coordinate, so an error of 3 pixels in u and 4 in v
// counts as 5. Both axes are scaled by window.focal, which is the camera's focalX. With no inliers
// the result is 0.
double InlierRmsPixels(const BundleWindow& window, const std::vector<SlamPose>& poses,
                       const std::vector<SlamVec3>& points)
{
    double sum = 0;
    int64_t n = 0;
    for (const BundleSighting& s : window.sightings)
        if (!s.outlier)
        {
            const SlamVec3 q = CameraPoint(poses[size_t(s.camera)], points[size_t(s.point)]);
            const double du = s.u - q.x / q.z, dv = s.v - q.y / q.z;
            sum += du * du + dv * dv;
            ++n;
        }
    return n > 0 ? std::sqrt(sum / double(n)) * window.focal : 0.0;
}
}
