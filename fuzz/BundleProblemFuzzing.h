#pragma once
// The bundle-adjustment harness's input: a solver variant, what to run, and
// cameras, points and observations as little-endian bytes. Shared by the
// harness and the writer of its seeds.
//
//   u8 variant (0 plain, 1 scaled, 2 depth), u8 flags (1 dogleg too,
//   2 covariances, 4 camera 0 is the gauge), u8 cameras, u16 points,
//   u16 observations, f32 depth weight, f32 robust floor;
//   per camera f32 x 13 (rotation, translation, scale) and u8 fixed;
//   per point f32 x 3 and u8 fixed;
//   per observation u8 camera, u16 point, f32 u, v, inverse depth.
// Counts are read as they stand; what the bytes do not hold is not added.
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvex::fuzz
{
struct BundleProblemCamera
{
    float values[13];
    uint8_t fixed;
};
struct BundleProblemPoint
{
    float x[3];
    uint8_t fixed;
};
struct BundleProblemObservation
{
    uint8_t camera;
    uint16_t point;
    float u, v, inverseDepth;
};
struct BundleProblemInput
{
    uint8_t variant = 0, flags = 0;
    float depthWeight = 1.0f, floor = 4e-6f;
    std::vector<BundleProblemCamera> cameras;
    std::vector<BundleProblemPoint> points;
    std::vector<BundleProblemObservation> observations;
};

class BundleProblemBytes
{
public:
    BundleProblemBytes(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool read(void* out, size_t n)
    {
        if (m_Size - m_At < n)
            return false;
        std::memcpy(out, m_Data + m_At, n);
        m_At += n;
        return true;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size, m_At = 0;
};

inline BundleProblemInput DecodeBundleProblem(const uint8_t* data, size_t size)
{
    BundleProblemInput in;
    BundleProblemBytes bytes(data, size);
    uint8_t cameras = 0;
    uint16_t points = 0, observations = 0;
    if (!bytes.read(&in.variant, 1) || !bytes.read(&in.flags, 1) || !bytes.read(&cameras, 1) ||
        !bytes.read(&points, 2) || !bytes.read(&observations, 2) || !bytes.read(&in.depthWeight, 4) ||
        !bytes.read(&in.floor, 4))
        return in;
    for (uint32_t i = 0; i < cameras; ++i)
    {
        BundleProblemCamera c;
        if (!bytes.read(c.values, sizeof(c.values)) || !bytes.read(&c.fixed, 1))
            return in;
        in.cameras.push_back(c);
    }
    for (uint32_t i = 0; i < points; ++i)
    {
        BundleProblemPoint p;
        if (!bytes.read(p.x, sizeof(p.x)) || !bytes.read(&p.fixed, 1))
            return in;
        in.points.push_back(p);
    }
    for (uint32_t i = 0; i < observations; ++i)
    {
        BundleProblemObservation o;
        if (!bytes.read(&o.camera, 1) || !bytes.read(&o.point, 2) || !bytes.read(&o.u, 4) || !bytes.read(&o.v, 4) ||
            !bytes.read(&o.inverseDepth, 4))
            return in;
        in.observations.push_back(o);
    }
    return in;
}

inline std::vector<uint8_t> EncodeBundleProblem(const BundleProblemInput& in)
{
    std::vector<uint8_t> out;
    auto put = [&](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const uint8_t cameras = uint8_t(in.cameras.size());
    const uint16_t points = uint16_t(in.points.size()), observations = uint16_t(in.observations.size());
    put(&in.variant, 1);
    put(&in.flags, 1);
    put(&cameras, 1);
    put(&points, 2);
    put(&observations, 2);
    put(&in.depthWeight, 4);
    put(&in.floor, 4);
    for (const BundleProblemCamera& c : in.cameras)
    {
        put(c.values, sizeof(c.values));
        put(&c.fixed, 1);
    }
    for (const BundleProblemPoint& p : in.points)
    {
        put(p.x, sizeof(p.x));
        put(&p.fixed, 1);
    }
    for (const BundleProblemObservation& o : in.observations)
    {
        put(&o.camera, 1);
        put(&o.point, 2);
        put(&o.u, 4);
        put(&o.v, 4);
        put(&o.inverseDepth, 4);
    }
    return out;
}
}
