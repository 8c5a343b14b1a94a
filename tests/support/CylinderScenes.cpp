/*
 * Builds camera poses round an upright cylinder or cone and casts rays at it, either to mark which
 * pixels a part covers or to render a shaded frame. Both ray casters undo the pose first, so the
 * camera centre and each ray are in the target's frame, where SideMeetings solves for the curved
 * side and the caps are plane tests. The orbit and tilt paths go through CylinderViewPose, which
 * goes through LookAtPose. drawTexture has to fill the side's texture before render, which
 * otherwise leaves the side out and shows just the caps on the background.
 */
#include "tests/support/CylinderScenes.h"

#include <cmath>
#include <algorithm>
#include <utility>

namespace orvex::test
{
namespace
{
using Vec = std::array<double, 3>;

Vec Sub(const std::array<float, 3>& a, const std::array<float, 3>& b)
{
    return {double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]};
}
Vec Cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec Unit(const Vec& a)
{
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / n, a[1] / n, a[2] / n};
}

// The ray from the camera centre c along u meets the side x^2 + y^2 =
// (r0 + k z)^2 at parameters t (up to two, t > 0, 0 <= z <= h).
int SideMeetings(const Vec& c, const Vec& u, double r0, double k, double h, double t[2])
{
    // (cx + t ux)^2 + (cy + t uy)^2 - (r0 + k cz + t k uz)^2 = 0
    const double rc = r0 + k * c[2], ru = k * u[2];
    // The equation is A t^2 + 2 B t + C = 0: B is half the linear term, so the roots below carry
    // no factor of 2 and the discriminant is B^2 - AC.
    const double A = u[0] * u[0] + u[1] * u[1] - ru * ru;
    const double B = c[0] * u[0] + c[1] * u[1] - rc * ru;
    const double C = c[0] * c[0] + c[1] * c[1] - rc * rc;
    int n = 0;
    auto keep = [&](double s) {
        const double z = c[2] + s * u[2];
        if (s > 0.0 && z >= 0.0 && z <= h && r0 + k * z >= 0.0)
            t[n++] = s;
    };
    // A vanishes when the ray runs parallel to a line of the side, as along a cylinder's axis or a
    // cone's slant. The quadratic is then linear with at most one root, and dividing by A would
    // blow up.
    if (std::fabs(A) < 1e-14)
    {
        if (std::fabs(B) > 1e-14)
            keep(-C / (2.0 * B));
        return n;
    }
    const double disc = B * B - A * C;
    if (disc < 0.0)
        return 0;
    const double root = std::sqrt(disc);
    double t1 = (-B - root) / A, t2 = (-B + root) / A;
    // A is negative when the ray is steeper than the cone's slope, which puts the larger root
    // first. render relies on t[0] being the nearest meeting.
    if (t1 > t2)
        std::swap(t1, t2);
    keep(t1);
    keep(t2);
    return n;
}
}

WarpPose LookAtPose(const std::array<float, 3>& eye, const std::array<float, 3>& centre,
                    const std::array<float, 3>& up)
{
    const Vec forward = Unit(Sub(centre, eye));
    const Vec upward = {up[0], up[1], up[2]};
    // The eye must differ from the centre and up must not be parallel to the view direction, since
    // Unit divides by a length that would then be zero.
    const Vec right = Unit(Cross(forward, upward));
    const Vec down = Cross(forward, right);
    WarpPose pose;
    const Vec rows[3] = {right, down, forward};
    for (int r = 0; r < 3; ++r)
    {
        for (int j = 0; j < 3; ++j)
            pose.m[3 * r + j] = static_cast<float>(rows[r][j]);
        // The translation is minus the rotation times the eye, so the eye itself maps to (0, 0, 0)
        // in the camera's frame.
        pose.m[9 + r] = static_cast<float>(-(rows[r][0] * eye[0] + rows[r][1] * eye[1] + rows[r][2] * eye[2]));
    }
    return pose;
}

std::vector<uint8_t> CylinderPartCoverage(float r0, float r1, float h, int32_t kind, const float pose[12],
                                          const WarpCamera& camera, int32_t width, int32_t height)
{
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    Vec c;
    // The camera centre in the target's frame is minus the transposed rotation times the
    // translation, hence the stride of 3 down the columns.
    for (int j = 0; j < 3; ++j)
        c[j] = -(double(pose[j]) * pose[9] + double(pose[3 + j]) * pose[10] + double(pose[6 + j]) * pose[11]);
    const double k = h > 0.0f ? (double(r1) - r0) / h : 0.0;
    const double sx = double(camera.width) / width, sy = double(camera.height) / height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            // The grid may be coarser than the camera: 320 columns over a 640 wide image give sx =
            // 2, and column 0 looks through image x = 1. The direction has camera depth 1, so t is
            // the depth in front of the camera.
            const double xn = ((x + 0.5) * sx - camera.cx) / camera.fx, yn = ((y + 0.5) * sy - camera.cy) / camera.fy;
            Vec u;
            for (int j = 0; j < 3; ++j)
                u[j] = pose[j] * xn + pose[3 + j] * yn + pose[6 + j];
            bool hit = false;
            if (kind == 0)
            {
                double t[2];
                // Any meeting counts, so the far inner wall seen past a rim is covered too, even
                // where a cap would hide it.
                hit = SideMeetings(c, u, r0, k, h, t) > 0;
            }
            else if (std::fabs(u[2]) > 1e-12)
            {
                const double z = kind == 1 ? h : 0.0, radius = kind == 1 ? r1 : r0;
                const double t = (z - c[2]) / u[2];
                const double px = c[0] + t * u[0], py = c[1] + t * u[1];
                hit = t > 0.0 && px * px + py * py <= radius * radius;
            }
            out[static_cast<size_t>(y * width + x)] = hit ? 1 : 0;
        }
    return out;
}
}

namespace orvex::test
{
void CylinderScene::drawTexture(uint32_t seed, int32_t width, int32_t height)
{
    textureWidth = width;
    textureHeight = height;
    std::vector<float> value(static_cast<size_t>(width) * height, 0.0f);
    // Unsigned arithmetic wraps, so one seed gives the same texture on each run. next() keeps the
    // upper 24 bits and returns a value in [0, 1); the order of its calls fixes the picture.
    uint32_t state = seed * 2654435761u + 1u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int b = 0; b < 90; ++b)
    {
        const float bx = next() * width, by = next() * height, radius = 12.0f + 40.0f * next();
        const float amount = next() < 0.5f ? -1.0f : 1.0f;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                // Wrapped in x: the texture closes round the side.
                float dx = std::fabs(x - bx);
                // With width 1024, a blob at 1020 and a texel at 4 are 1016 apart directly but 8
                // apart across the seam.
                dx = std::fmin(dx, width - dx);
                const float dy = y - by;
                const float d2 = (dx * dx + dy * dy) / (radius * radius);
                // Past two radii the blob has faded below exp(-4), about 0.018, and is cut off.
                if (d2 < 4.0f)
                    value[static_cast<size_t>(y) * width + x] += amount * std::exp(-d2);
            }
    }
    texture.resize(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        texture[i] = static_cast<uint8_t>(std::fmin(235.0f, std::fmax(120.0f, 178.0f + 55.0f * value[i])));
}

GreyFrame CylinderScene::render(const WarpPose& pose, const WarpCamera& camera) const
{
    GreyFrame frame;
    frame.width = camera.width;
    frame.height = camera.height;
    frame.pixels.assign(static_cast<size_t>(camera.width) * camera.height, background);
    const float* m = pose.m;
    Vec c;
    for (int j = 0; j < 3; ++j)
        c[j] = -(double(m[j]) * m[9] + double(m[3 + j]) * m[10] + double(m[6 + j]) * m[11]);
    const double k = h > 0.0f ? (double(r1) - r0) / h : 0.0;
    auto shade = [&](double xn, double yn) -> double {
        Vec u;
        for (int j = 0; j < 3; ++j)
            u[j] = m[j] * xn + m[3 + j] * yn + m[6 + j];
        double best = 1e300, grey = background;
        double t[2];
        const int n = SideMeetings(c, u, r0, k, h, t);
        // The first meeting is the nearest, but it may lie on the inside of the side when the ray
        // enters through a cap; the cap's smaller parameter then wins below.
        if (n > 0 && t[0] < best && !texture.empty())
        {
            best = t[0];
            const double px = c[0] + t[0] * u[0], py = c[1] + t[0] * u[1], pz = c[2] + t[0] * u[2];
            double azimuth = std::atan2(py, px);
            if (azimuth < 0.0)
                azimuth += 2.0 * 3.14159265358979;
            // atan2 was moved into 0 to a full turn above; the min catches an azimuth that rounds
            // up to the full turn and would index one column too far.
            const int32_t tx = std::min(textureWidth - 1, static_cast<int32_t>(azimuth / (2.0 * 3.14159265358979) * textureWidth));
            // pz = h gives row 0, and pz = 0 gives textureHeight, which the clamp brings back to
            // the last row.
            const int32_t ty = std::min(textureHeight - 1, std::max(0, static_cast<int32_t>((1.0 - pz / h) * textureHeight)));
            grey = texture[static_cast<size_t>(ty) * textureWidth + tx];
        }
        // A ray parallel to the caps meets neither plane, and the test also keeps the division by
        // u[2] finite.
        for (int cap = 0; cap < 2 && std::fabs(u[2]) > 1e-12; ++cap)
        {
            const double z = cap == 0 ? h : 0.0, radius = cap == 0 ? r1 : r0;
            const double s = (z - c[2]) / u[2];
            const double px = c[0] + s * u[0], py = c[1] + s * u[1];
            if (s > 0.0 && s < best && px * px + py * py <= radius * radius)
            {
                best = s;
                grey = cap == 0 ? topGrey : bottomGrey;
                const std::vector<uint8_t>& capTexture = cap == 0 ? topTexture : bottomTexture;
                if (capSide > 0 && capTexture.size() == static_cast<size_t>(capSide) * capSide)
                {
                    const double a = 2.0 * radius / capSide;
                    const int32_t tx = std::clamp(static_cast<int32_t>(std::floor(px / a + capSide / 2.0)), 0, capSide - 1);
                    // Row 0 is at y = radius on the lid and at y = -radius on the base, so each
                    // reads upright from its own outer side.
                    const double row = cap == 0 ? capSide / 2.0 - py / a : capSide / 2.0 + py / a;
                    const int32_t ty = std::clamp(static_cast<int32_t>(std::floor(row)), 0, capSide - 1);
                    grey = capTexture[static_cast<size_t>(ty) * capSide + tx];
                }
            }
        }
        return grey;
    };
    for (int32_t y = 0; y < camera.height; ++y)
        for (int32_t x = 0; x < camera.width; ++x)
        {
            double sum = 0.0;
            for (int sy = 0; sy < 2; ++sy)
                for (int sx = 0; sx < 2; ++sx)
                    sum += shade((x + 0.25 + 0.5 * sx - camera.cx) / camera.fx, (y + 0.25 + 0.5 * sy - camera.cy) / camera.fy);
            // The samples sit at 0.25 and 0.75 of the pixel each way; adding 0.5 rounds the mean
            // instead of truncating it.
            frame.pixels[static_cast<size_t>(y) * camera.width + x] = static_cast<uint8_t>(sum / 4.0 + 0.5);
        }
    return frame;
}

WarpCamera TrackerCamera(const WarpCamera& camera)
{
    WarpCamera shifted = camera;
    // Pixel 10 is centred on image x = 10.5 in render; a tracker that calls it 10 gets the same
    // ray, as 10 - (cx - 0.5) equals 10.5 - cx.
    shifted.cx -= 0.5f;
    shifted.cy -= 0.5f;
    return shifted;
}

WarpPose CylinderViewPose(float azimuthDegrees, float elevationDegrees, float distance, float h)
{
    const float a = azimuthDegrees * 0.017453293f, e = elevationDegrees * 0.017453293f;
    const std::array<float, 3> middle = {0.0f, 0.0f, h / 2.0f};
    const std::array<float, 3> eye = {distance * std::cos(e) * std::cos(a), distance * std::cos(e) * std::sin(a),
                                      h / 2.0f + distance * std::sin(e)};
    // The up vector is the target's axis, so elevations at or next to 90 degrees, which look along
    // it, have no usable pose.
    return LookAtPose(eye, middle, {0.0f, 0.0f, 1.0f});
}

WarpPose CylinderOrbitPose(int32_t frame, int32_t frames, float h)
{
    // The last frame lands exactly on the end: of 5 frames, frame 2 has f = 0.5 and azimuth 45. A
    // single frame stays at the start, which avoids dividing by zero.
    const float f = frames > 1 ? static_cast<float>(frame) / static_cast<float>(frames - 1) : 0.0f;
    return CylinderViewPose(90.0f * f, 15.0f, 6.0f, h);
}

WarpPose CylinderTiltPose(int32_t frame, int32_t frames, float h)
{
    const float f = frames > 1 ? static_cast<float>(frame) / static_cast<float>(frames - 1) : 0.0f;
    return CylinderViewPose(20.0f, 40.0f * f, 6.0f, h);
}
}
