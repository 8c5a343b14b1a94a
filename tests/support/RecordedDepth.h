#pragma once
// Recorded depth as a depth camera's recorder writes it, made at test time:
// depth-float files (a header of 8 bytes, byte 0 = 8, big-endian width and
// height at 2 and 4; then big-endian floats, rows bottom-up) holding -1/z,
// and RGB normal maps (128 + 127 n per channel), for a plane seen along a
// path of camera-to-world poses.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace orvex::test
{
// n . X = d, n a unit normal facing the cameras.
struct DepthPlane
{
    double normal[3];
    double distance;

    // The camera depth z of the pixel's ray (camera-to-world pose: rotation
    // rows, then translation); 0 when the ray misses the plane ahead.
    double depthAt(double u, double v, double fx, double fy, double cx, double cy, const float pose[12]) const
    {
        const double ray[3] = {(u - cx) / fx, (v - cy) / fy, 1};
        double along = 0, origin = 0;
        for (int i = 0; i < 3; ++i)
        {
            const double world = pose[3 * i] * ray[0] + pose[3 * i + 1] * ray[1] + pose[3 * i + 2] * ray[2];
            along += normal[i] * world;
            origin += normal[i] * pose[9 + i];
        }
        const double z = along != 0 ? (distance - origin) / along : 0;
        return z > 0 ? z : 0;
    }
    double signedDistance(const float point[3]) const
    {
        return normal[0] * point[0] + normal[1] * point[1] + normal[2] * point[2] - distance;
    }
};

inline bool WriteDepthFloatFile(const std::string& path, const std::vector<float>& values, int32_t width,
                                int32_t height)
{
    std::ofstream out(path, std::ios::binary);
    const uint8_t header[8] = {8, 0, uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height), 0, 0};
    out.write(reinterpret_cast<const char*>(header), 8);
    for (int32_t y = height - 1; y >= 0; --y)
        for (int32_t x = 0; x < width; ++x)
        {
            uint32_t bits;
            std::memcpy(&bits, &values[static_cast<size_t>(y) * width + x], 4);
            const uint8_t b[4] = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
            out.write(reinterpret_cast<const char*>(b), 4);
        }
    return bool(out);
}

// -1/z of the plane at every pixel (0, no depth, where the ray misses it).
inline std::vector<float> PlaneDepth(const DepthPlane& plane, int32_t width, int32_t height, double fx, double fy,
                                     double cx, double cy, const float pose[12])
{
    std::vector<float> values(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const double z = plane.depthAt(x, y, fx, fy, cx, cy, pose);
            values[static_cast<size_t>(y) * width + x] = z > 0 ? static_cast<float>(-1.0 / z) : 0.0f;
        }
    return values;
}

// Every pixel the plane's world normal, 128 + 127 n rounded.
inline std::vector<uint8_t> PlaneNormalMap(const DepthPlane& plane, int32_t width, int32_t height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(std::lround(128 + 127 * plane.normal[i % 3]));
    return rgb;
}
}
