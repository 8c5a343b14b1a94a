#include "tests/support/CylinderScenes.h"

#include <cmath>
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
    const double A = u[0] * u[0] + u[1] * u[1] - ru * ru;
    const double B = c[0] * u[0] + c[1] * u[1] - rc * ru;
    const double C = c[0] * c[0] + c[1] * c[1] - rc * rc;
    int n = 0;
    auto keep = [&](double s) {
        const double z = c[2] + s * u[2];
        if (s > 0.0 && z >= 0.0 && z <= h && r0 + k * z >= 0.0)
            t[n++] = s;
    };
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
    const Vec right = Unit(Cross(forward, upward));
    const Vec down = Cross(forward, right);
    WarpPose pose;
    const Vec rows[3] = {right, down, forward};
    for (int r = 0; r < 3; ++r)
    {
        for (int j = 0; j < 3; ++j)
            pose.m[3 * r + j] = static_cast<float>(rows[r][j]);
        pose.m[9 + r] = static_cast<float>(-(rows[r][0] * eye[0] + rows[r][1] * eye[1] + rows[r][2] * eye[2]));
    }
    return pose;
}

std::vector<uint8_t> CylinderPartCoverage(float r0, float r1, float h, int32_t kind, const float pose[12],
                                          const WarpCamera& camera, int32_t width, int32_t height)
{
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    Vec c;
    for (int j = 0; j < 3; ++j)
        c[j] = -(double(pose[j]) * pose[9] + double(pose[3 + j]) * pose[10] + double(pose[6 + j]) * pose[11]);
    const double k = h > 0.0f ? (double(r1) - r0) / h : 0.0;
    const double sx = double(camera.width) / width, sy = double(camera.height) / height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const double xn = ((x + 0.5) * sx - camera.cx) / camera.fx, yn = ((y + 0.5) * sy - camera.cy) / camera.fy;
            Vec u;
            for (int j = 0; j < 3; ++j)
                u[j] = pose[j] * xn + pose[3 + j] * yn + pose[6 + j];
            bool hit = false;
            if (kind == 0)
            {
                double t[2];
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
