// The anchor frame of the initial map: the map kept at a central median
// depth of 1, an anchor plane through (0, 0, 1) whose normal follows the
// averaged gravity, and the re-expression of the map in it once
// initialised.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
namespace
{
// a o b: b first, then a; the rotation's rows orthonormalised.
void AnchorCompose(const float a[12], const float b[12], float out[12])
{
    float r[12];
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
        r[9 + i] = a[3 * i] * b[9] + a[3 * i + 1] * b[10] + a[3 * i + 2] * b[11] + a[9 + i];
    }
    OrthonormalizeRotation(r);
    for (int i = 0; i < 12; ++i)
        out[i] = r[i];
}
}

int32_t gravityToCamera(const float v[3], float out[3])
{
    const int32_t code = PLGetSurfaceOrientationChecked();
    float c = v[0], d = -v[1];
    switch (code)
    {
    case 0x10005013:
        c = -v[0];
        d = v[1];
        break;
    case 0x10005014:
        c = -v[1];
        d = -v[0];
        break;
    case 0x10005015:
        c = v[1];
        d = v[0];
        break;
    default:
        break;
    }
    out[0] = c;
    out[1] = d;
    out[2] = -v[2];
    return code;
}

void centralMedianDepth(const InitializerFeatures& features, Vec2 centre, uint32_t k, float out[3])
{
    out[0] = out[1] = 0.0f;
    out[2] = 1.0f;
    if (features.empty())
        return;
    std::vector<std::pair<float, float>> keyed;  // (distance key, depth)
    keyed.reserve(features.size());
    for (const InitializerFeature& f : features)
    {
        const float dx = f.reference.x - centre.x, dy = f.reference.y - centre.y;
        keyed.push_back({std::fabs(dx * dx + dy * dy), f.point[2]});
    }
    const size_t kept = std::min<size_t>(k, keyed.size());
    std::partial_sort(keyed.begin(), keyed.begin() + kept, keyed.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<float> depths;
    for (size_t i = 0; i < kept; ++i)
        depths.push_back(keyed[i].second);
    std::sort(depths.begin(), depths.end());
    float m = depths[kept / 2];
    if (m == 0.0f)
        m = 1.0f;
    out[2] = m;
}

void updateAnchor(SLAMInitializer& init, const float* gravity)
{
    const Vec2 centre{float(double(init.imageWidth) / 2.0), float(double(init.imageHeight) / 2.0)};
    float median[3];
    centralMedianDepth(init.currentFeatures, centre, 5, median);
    // A median that is not a usable depth leaves the scale as it is.
    init.scaleMap(std::isfinite(median[2]) ? 1.0f / median[2] : 1.0f);
    init.anchorOrigin[0] = 0.0f;
    init.anchorOrigin[1] = 0.0f;
    init.anchorOrigin[2] = 1.0f;
    if (gravity != nullptr)
    {
        float g[3];
        gravityToCamera(gravity, g);
        const float length2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
        if (length2 > 0.0f && std::isfinite(length2))
        {
            const float length = std::sqrt(length2);
            for (float& v : g)
                v /= length;
        }
        else
            g[0] = g[1] = g[2] = 0.0f;
        float* slot = init.gravityRing[init.gravityIndex];
        for (int c = 0; c < 3; ++c)
            slot[c] = init.rotation[c] * g[0] + init.rotation[3 + c] * g[1] + init.rotation[6 + c] * g[2];
        init.gravityIndex = (init.gravityIndex + 1) % 4;
        float sum[3] = {0, 0, 0};
        for (const auto& entry : init.gravityRing)
            for (int c = 0; c < 3; ++c)
                sum[c] += entry[c];
        const float sum2 = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
        // A ring summing to zero gives no direction: the normal stays.
        if (sum2 > 0.0f && std::isfinite(sum2))
        {
            const float length = std::sqrt(sum2);
            for (int c = 0; c < 3; ++c)
                init.anchorNormal[c] = sum[c] / length;
        }
    }
    PoseFromPlane(init.anchorOrigin, init.anchorNormal, init.worldFromAnchor);
    float pose[12];
    init.poseInto(pose);
    AnchorCompose(pose, init.worldFromAnchor, init.cameraFromAnchor);
}

void reanchorToAnchorFrame(SLAMInitializer& init)
{
    const float* A = init.worldFromAnchor;
    // X in the reference camera becomes A^-1 X = R_A^T (X - t_A), so both
    // keyframe poses below see the points where they saw them.
    for (InitializerFeature& f : init.currentFeatures)
    {
        const float d[3] = {f.point[0] - A[9], f.point[1] - A[10], f.point[2] - A[11]};
        for (int c = 0; c < 3; ++c)
            f.point[c] = A[c] * d[0] + A[3 + c] * d[1] + A[6 + c] * d[2];
    }
    AnchorCompose(A, init.firstKeyframePose, init.firstKeyframePose);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        init.worldFromAnchor[i] = identity[i];
    init.setPose(init.cameraFromAnchor);
}
}
