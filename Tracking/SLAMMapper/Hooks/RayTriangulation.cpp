#include "Tracking/SLAMMapper/Hooks/RayTriangulation.h"

#include <cmath>

namespace VRIX
{
void TriangulateRays(const float c1[3], const float d1[3], const float c2[3], const float d2[3], float out[3],
                     RayTriangulationDetails* details)
{
    auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const float w0[3] = {c1[0] - c2[0], c1[1] - c2[1], c1[2] - c2[2]};
    const float a = dot(d1, d1), b = dot(d1, d2), c = dot(d2, d2), d = dot(d1, w0), e = dot(d2, w0);
    const float denominator = a * c - b * b;
    float s = 0.0f, t = 0.0f;
    if (denominator > 0.0f && std::isfinite(denominator))
    {
        s = (b * e - c * d) / denominator;
        t = (a * e - b * d) / denominator;
    }
    float p1[3], p2[3];
    for (int i = 0; i < 3; ++i)
    {
        p1[i] = c1[i] + s * d1[i];
        p2[i] = c2[i] + t * d2[i];
        out[i] = 0.5f * (p1[i] + p2[i]);
    }
    if (details == nullptr)
        return;
    const float lengths = std::sqrt(a) * std::sqrt(c);
    const float cosine = lengths > 0.0f ? b / lengths : 2.0f;
    details->angle = (cosine >= -1.0f && cosine <= 1.0f) ? std::acos(cosine) : 0.0f;
    const float g[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
    details->gap = std::sqrt(dot(g, g));
    for (int i = 0; i < 3; ++i)
    {
        details->ends[0][i] = p1[i];
        details->ends[1][i] = p2[i];
    }
}
}
