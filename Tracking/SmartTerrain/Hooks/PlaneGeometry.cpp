#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

#include <cmath>

#include "Tracking/SmartTerrain/Hooks/JacobiRows.h"

namespace VRIX
{
namespace
{
void NormaliseRow(float* row)
{
    const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            row[i] /= length;
}

void RemoveComponent(float* row, const float* along)
{
    const float d = row[0] * along[0] + row[1] * along[1] + row[2] * along[2];
    for (int i = 0; i < 3; ++i)
        row[i] -= d * along[i];
}
}

void PoseFromPlane(const float point[3], const float n[3], float pose[12])
{
    float X[3] = {n[2], 0.0f, -n[0]};
    const float length = std::sqrt(X[0] * X[0] + X[2] * X[2]);
    if (length > 1e-6f)
    {
        const float sign = X[0] < 0.0f ? -1.0f : 1.0f;
        X[0] *= sign / length;
        X[2] *= sign / length;
    }
    else
    {
        X[0] = 1.0f;
        X[2] = 0.0f;
    }
    const float Y[3] = {n[1] * X[2] - n[2] * X[1], n[2] * X[0] - n[0] * X[2], n[0] * X[1] - n[1] * X[0]};
    for (int r = 0; r < 3; ++r)
    {
        pose[3 * r] = X[r];
        pose[3 * r + 1] = Y[r];
        pose[3 * r + 2] = n[r];
    }
    NormaliseRow(pose);
    RemoveComponent(pose + 3, pose);
    NormaliseRow(pose + 3);
    RemoveComponent(pose + 6, pose);
    RemoveComponent(pose + 6, pose + 3);
    NormaliseRow(pose + 6);
    for (int i = 0; i < 3; ++i)
        pose[9 + i] = point[i];
}

void SVD3x3(float matrix[9], float values[3], float rotation[9], int32_t flags)
{
    float w[9];
    JacobiRowsDecompose<3>(matrix, values, w);
    if ((flags & 1) != 0)
        for (int r = 0; r < 3; ++r)
            if (values[r] > 0.0f)
                for (int c = 0; c < 3; ++c)
                    matrix[3 * r + c] /= values[r];
    if ((flags & 2) != 0 && rotation != nullptr)
        for (int i = 0; i < 9; ++i)
            rotation[i] = w[i];
}

bool FitPlaneToPoints(const float* points, int32_t count, float centroid[3], float normal[3])
{
    if (points == nullptr || count < 3)
        return false;
    // The normal equations of z = a x + b y + c, eliminated in order without
    // pivoting: the three pivots are sxx, then the eliminated y and constant.
    double sxx = 0, sxy = 0, sx = 0, syy = 0, sy = 0, sxz = 0, syz = 0, sz = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const double x = points[3 * i], y = points[3 * i + 1], z = points[3 * i + 2];
        sxx += x * x;
        sxy += x * y;
        sx += x;
        syy += y * y;
        sy += y;
        sxz += x * z;
        syz += y * z;
        sz += z;
    }
    const double n = count;
    double m[3][4] = {{sxx, sxy, sx, sxz}, {sxy, syy, sy, syz}, {sx, sy, n, sz}};
    double inverse[3];
    for (int pivot = 0; pivot < 3; ++pivot)
    {
        if (m[pivot][pivot] == 0.0)
            return false;
        inverse[pivot] = 1.0 / m[pivot][pivot];
        for (int row = pivot + 1; row < 3; ++row)
        {
            const double f = m[row][pivot] * inverse[pivot];
            for (int c = pivot; c < 4; ++c)
                m[row][c] -= f * m[pivot][c];
        }
    }
    const double c = m[2][3] * inverse[2];
    const double b = (m[1][3] - m[1][2] * c) * inverse[1];
    const double a = (m[0][3] - m[0][1] * b - m[0][2] * c) * inverse[0];
    const double length = std::sqrt(a * a + b * b + 1.0);
    if (!std::isfinite(length))
        return false;
    normal[0] = static_cast<float>(-a / length);
    normal[1] = static_cast<float>(-b / length);
    normal[2] = static_cast<float>(1.0 / length);
    centroid[0] = static_cast<float>(sx / n);
    centroid[1] = static_cast<float>(sy / n);
    centroid[2] = static_cast<float>(sz / n);
    return true;
}
}
