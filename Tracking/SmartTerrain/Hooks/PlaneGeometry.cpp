#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Tracking/Geometry/PoseMath.h"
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
    JacobiRowsDecompose<3>(matrix, values, w, 30, (flags & 3) != 0);
    if ((flags & 1) != 0)
        for (int r = 0; r < 3; ++r)
        {
            float* vector = matrix + 3 * r;
            if (values[r] > 0.0f)
            {
                for (int c = 0; c < 3; ++c)
                    vector[c] /= values[r];
                continue;
            }
            // A vector of value 0 carries no direction: the first start
            // (the diagonal, then the axes in turn) left with a component
            // orthogonal to the unit vectors before it, by two passes of
            // Gram-Schmidt, each step rescaled to unit L1 norm.
            static const float kStarts[4][3] = {{1 / 3.0f, 1 / 3.0f, 1 / 3.0f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
            for (const float* start : kStarts)
            {
                float v[3] = {start[0], start[1], start[2]};
                for (int pass = 0; pass < 2; ++pass)
                    for (int earlier = 0; earlier < r; ++earlier)
                    {
                        RemoveComponent(v, matrix + 3 * earlier);
                        const float l1 = std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
                        if (l1 > 0.0f)
                            for (float& x : v)
                                x /= l1;
                    }
                // A start in the span of the vectors before leaves rounding
                // noise, which the rescaling blows up into a vector that is
                // not orthogonal: the next start then.
                const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                if (!(length > 1e-3f))
                    continue;
                for (float& x : v)
                    x /= length;
                bool orthogonal = true;
                for (int earlier = 0; earlier < r; ++earlier)
                {
                    const float* e = matrix + 3 * earlier;
                    orthogonal = orthogonal && std::fabs(v[0] * e[0] + v[1] * e[1] + v[2] * e[2]) < 1e-4f;
                }
                if (!orthogonal)
                    continue;
                for (int c = 0; c < 3; ++c)
                    vector[c] = v[c];
                break;
            }
        }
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

bool PlaneNormalFromScatter(const float a[9], float qt[9], float r[9])
{
    double m[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = a[3 * i + j];
    // The Householder vectors of columns 0 and 1 (entries k..2) and their
    // factors c_k = sigma (x_k + sigma); H_k = I - v v^T / c_k.
    double v[2][3] = {{0, 0, 0}, {0, 0, 0}};
    double c[2] = {0, 0};
    bool used[2] = {false, false};
    bool singular = false;
    for (int k = 0; k < 2; ++k)
    {
        double scale = 0.0;
        for (int i = k; i < 3; ++i)
            scale = std::max(scale, std::fabs(m[i][k]));
        if (!(scale > 0.0) || !std::isfinite(scale))
        {
            singular = true;
            continue;
        }
        double x[3] = {0, 0, 0}, length = 0.0;
        for (int i = k; i < 3; ++i)
        {
            x[i] = m[i][k] / scale;
            length += x[i] * x[i];
        }
        const double sigma = x[k] >= 0.0 ? std::sqrt(length) : -std::sqrt(length);
        x[k] += sigma;
        c[k] = sigma * x[k];
        for (int j = k + 1; j < 3; ++j)
        {
            double dot = 0.0;
            for (int i = k; i < 3; ++i)
                dot += x[i] * m[i][j];
            const double f = dot / c[k];
            for (int i = k; i < 3; ++i)
                m[i][j] -= f * x[i];
        }
        m[k][k] = -scale * sigma;
        for (int i = k + 1; i < 3; ++i)
            m[i][k] = 0.0;
        for (int i = 0; i < 3; ++i)
            v[k][i] = x[i];
        used[k] = true;
    }
    if (m[2][2] == 0.0)
        singular = true;
    // Q = H0 H1, built from the identity by H1 then H0 on the left.
    double q[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 1; k >= 0; --k)
    {
        if (!used[k])
            continue;
        for (int j = 0; j < 3; ++j)
        {
            double dot = 0.0;
            for (int i = 0; i < 3; ++i)
                dot += v[k][i] * q[i][j];
            const double f = dot / c[k];
            for (int i = 0; i < 3; ++i)
                q[i][j] -= f * v[k][i];
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            qt[3 * i + j] = static_cast<float>(q[j][i]);
            r[3 * i + j] = j >= i ? static_cast<float>(m[i][j]) : 0.0f;
        }
    return singular;
}

void ScatterPlaneNormal(const float scatter[9], float normal[3])
{
    float qt[9], r[9];
    PlaneNormalFromScatter(scatter, qt, r);
    for (int k = 0; k < 3; ++k)
        normal[k] = qt[6 + k];
    for (int axis = 2; axis >= 0; --axis)
        if (scatter[axis] == 0.0f && scatter[3 + axis] == 0.0f && scatter[6 + axis] == 0.0f)
        {
            for (int k = 0; k < 3; ++k)
                normal[k] = k == axis ? 1.0f : 0.0f;
            return;
        }
}

namespace
{
// The centroid of the points and the normal of their scatter matrix
// (sum of (q - centroid)(q - centroid)^T, not divided by the count).
void FitCentroidAndScatter(const Vec3F* points, uint64_t count, float point[3], float normal[3])
{
    double mean[3] = {0, 0, 0};
    for (uint64_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k)
            mean[k] += points[i].data[k];
    for (double& m : mean)
        m /= static_cast<double>(count);
    double s[6] = {0, 0, 0, 0, 0, 0};  // xx, xy, xz, yy, yz, zz
    for (uint64_t i = 0; i < count; ++i)
    {
        const double x = points[i].data[0] - mean[0], y = points[i].data[1] - mean[1],
                     z = points[i].data[2] - mean[2];
        s[0] += x * x, s[1] += x * y, s[2] += x * z, s[3] += y * y, s[4] += y * z, s[5] += z * z;
    }
    const float scatter[9] = {float(s[0]), float(s[1]), float(s[2]), float(s[1]), float(s[3]),
                              float(s[4]), float(s[2]), float(s[4]), float(s[5])};
    ScatterPlaneNormal(scatter, normal);
    for (int k = 0; k < 3; ++k)
        point[k] = static_cast<float>(mean[k]);
}

// A fit whose plane is not finite (points far enough apart for their
// scatter to overflow) fails like one that has too few points.
bool FitPlane(int32_t method, const Vec3F* points, uint64_t count, float point[3], float normal[3])
{
    float p[3], n[3];
    if (points == nullptr || count < 3)
        return false;
    if (method == 0)
        FitCentroidAndScatter(points, count, p, n);
    else if (count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
             !FitPlaneToPoints(points[0].data, static_cast<int32_t>(count), p, n))
        return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(p[i]) || !std::isfinite(n[i]))
            return false;
    for (int i = 0; i < 3; ++i)
    {
        point[i] = p[i];
        normal[i] = n[i];
    }
    return true;
}
}

int32_t RefinePlaneTrimmed(const Vec3F* points, uint64_t count, float point[3], float normal[3],
                           TrimmedPlaneLists& lists, int32_t iterations, bool keepInitial, int32_t method)
{
    lists.inlierPoints.truncate(0);
    lists.residuals.truncate(0);
    lists.inlierIndices.truncate(0);
    if (points == nullptr || count <= 2 || count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        (method != 0 && method != 1))
        return -1;
    if (!keepInitial && !FitPlane(method, points, count, point, normal))
        return -1;
    // The 90th-percentile position of the ascending residuals.
    const uint64_t percentile = static_cast<uint64_t>(std::floor(static_cast<double>(count - 1) * 0.9));
    KitVector<float> order;
    float cut = 6.666e9f;
    int64_t previous = -1;
    for (int32_t iteration = 0; iteration < iterations; ++iteration)
    {
        if (!lists.residuals.resize(count) || !order.resize(count))
            return -1;
        for (uint64_t i = 0; i < count; ++i)
        {
            const float d[3] = {points[i].data[0] - point[0], points[i].data[1] - point[1],
                                points[i].data[2] - point[2]};
            const float residual = std::fabs(Dot3(d, normal));
            if (!std::isfinite(residual))
                return -1;
            lists.residuals[i] = order[i] = residual;
        }
        std::nth_element(order.begin(), order.begin() + percentile, order.end());
        cut = std::min(cut, order[percentile]);
        if (cut < 0.001f)
            return static_cast<int32_t>(previous >= 0 ? previous : static_cast<int64_t>(count));
        lists.inlierPoints.truncate(0);
        lists.inlierIndices.truncate(0);
        for (uint64_t i = 0; i < count; ++i)
            if (lists.residuals[i] <= cut)
            {
                lists.inlierPoints.pushBack(points[i]);
                lists.inlierIndices.pushBack(i);
            }
        if (!FitPlane(method, lists.inlierPoints.data(), lists.inlierPoints.size(), point, normal))
            return -1;
        cut *= 0.6666f;
        previous = static_cast<int64_t>(lists.inlierPoints.size());
    }
    return static_cast<int32_t>(previous >= 0 ? previous : 0);
}

int32_t FindPlaneAlongAxis(const Vec3F* points, uint64_t count, const float axis[3], float point[3],
                           float normal[3], KitVector<uint64_t>* inliers, float binWidth, float trimFraction)
{
    if (inliers != nullptr)
        inliers->truncate(0);
    if (points == nullptr || count < 3 || count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return -1;
    const float length = std::sqrt(Dot3(axis, axis));
    if (!(length > 0.0f) || !std::isfinite(length))
        return -1;
    const float a[3] = {axis[0] / length, axis[1] / length, axis[2] / length};
    KitVector<float> heights, sorted;
    if (!heights.resize(count))
        return -1;
    for (uint64_t i = 0; i < count; ++i)
    {
        heights[i] = Dot3(a, points[i].data);
        if (!std::isfinite(heights[i]))
            return -1;
    }
    if (!sorted.assign(heights))
        return -1;
    std::sort(sorted.begin(), sorted.end());

    // A fraction beyond a half would trim past the middle.
    const double trim = trimFraction > 0.0f ? std::min(static_cast<double>(trimFraction), 0.5) : 0.0;
    const uint64_t k = static_cast<uint64_t>(static_cast<double>(count) * trim);
    const uint64_t upper = std::max(k, count - k);
    const float lo = sorted[k], hi = sorted[std::min(upper, count - 1)];
    const float range = hi - lo;
    constexpr uint64_t kMaxBins = 10000;
    uint64_t bins;
    if (binWidth != 0.0f)
    {
        const double q = static_cast<double>(range) / static_cast<double>(binWidth);
        bins = !(q >= 1.0) ? 1 : q >= static_cast<double>(kMaxBins) ? kMaxBins : static_cast<uint64_t>(q);
    }
    else if (lo == hi)
        bins = 0;
    else
        bins = std::min(upper - k > 99 ? (upper - k) / 10 : 10, kMaxBins);

    float width = bins > 1 ? range / static_cast<float>(bins - 1) : 0.0f;
    uint64_t centreBin = 0;
    if (!(width > 0.0f))
        width = range + 1e-4f;
    else
    {
        KitVector<uint32_t> histogram;
        if (!histogram.resize(bins))
            return -1;
        for (uint64_t j = k; j < upper; ++j)
        {
            const float at = (sorted[j] - lo) / width;
            histogram[std::min(static_cast<uint64_t>(at > 0.0f ? at : 0.0f), bins - 1)] += 1;
        }
        uint64_t best = uint64_t(histogram[0]) + histogram[1];
        for (uint64_t l = 0; l + 2 < bins; ++l)
        {
            const uint64_t sum = uint64_t(histogram[l]) + histogram[l + 1] + histogram[l + 2];
            if (sum > best)
            {
                best = sum;
                centreBin = l + 1;
            }
        }
        if (uint64_t(histogram[bins - 2]) + histogram[bins - 1] > best)
            centreBin = bins - 1;
    }
    const float centre = lo + width * (static_cast<float>(centreBin) + 0.5f);
    for (int i = 0; i < 3; ++i)
    {
        point[i] = a[i] * centre;
        normal[i] = a[i];
    }

    KitVector<Vec3F> candidates;
    KitVector<uint64_t> candidateIndices;
    const float below = centre - 1.5f * width, above = centre + 1.5f * width;
    for (uint64_t i = 0; i < count; ++i)
        if (heights[i] > below && heights[i] < above)
        {
            candidates.pushBack(points[i]);
            candidateIndices.pushBack(i);
        }
    TrimmedPlaneLists lists;
    int32_t found = RefinePlaneTrimmed(candidates.data(), candidates.size(), point, normal, lists, 2, true, 0);
    if (inliers != nullptr && found > 0 && binWidth > 0.0f)
    {
        for (uint64_t i = 0; i < candidates.size(); ++i)
        {
            const float d[3] = {candidates[i].data[0] - point[0], candidates[i].data[1] - point[1],
                                candidates[i].data[2] - point[2]};
            if (std::fabs(Dot3(d, normal)) < binWidth)
                inliers->pushBack(candidateIndices[i]);
        }
        found = inliers->empty() ? -1 : static_cast<int32_t>(inliers->size());
    }
    return found;
}

namespace
{
bool Finite2(const Vec2F& p)
{
    return std::isfinite(p.data[0]) && std::isfinite(p.data[1]);
}

// (b - a) x (p - a) in double.
double Turn(const Vec2F& a, const Vec2F& b, const Vec2F& p)
{
    const double bx = double(b.data[0]) - a.data[0], by = double(b.data[1]) - a.data[1];
    const double px = double(p.data[0]) - a.data[0], py = double(p.data[1]) - a.data[1];
    return bx * py - by * px;
}
}

KitVector<int32_t> ConvexHull2D(const Vec2F* points, uint64_t count)
{
    KitVector<int32_t> hull;
    if (points == nullptr || count == 0 || count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return hull;
    int64_t pivot = -1;
    for (uint64_t i = 0; i < count; ++i)
    {
        if (!Finite2(points[i]))
            continue;
        if (pivot < 0 || points[i].data[1] < points[pivot].data[1] ||
            (points[i].data[1] == points[pivot].data[1] && points[i].data[0] < points[pivot].data[0]))
            pivot = static_cast<int64_t>(i);
    }
    if (pivot < 0)
        return hull;
    const Vec2F& o = points[pivot];
    // By angle about the pivot (its copies first, at -4), equal angles
    // nearest first so that a ray's farther points replace its nearer ones.
    struct Key
    {
        double angle, distance;
        int32_t index;
    };
    KitVector<Key> order;
    for (uint64_t i = 0; i < count; ++i)
    {
        if (!Finite2(points[i]))
            continue;
        const double dx = double(points[i].data[0]) - o.data[0], dy = double(points[i].data[1]) - o.data[1];
        const bool copy = dx == 0.0 && dy == 0.0;
        order.pushBack(Key{copy ? -4.0 : std::atan2(dy, dx), dx * dx + dy * dy, static_cast<int32_t>(i)});
    }
    std::sort(order.begin(), order.end(), [](const Key& x, const Key& y) {
        return x.angle != y.angle ? x.angle < y.angle : x.distance != y.distance ? x.distance < y.distance
                                                                                 : x.index < y.index;
    });
    hull.pushBack(order[0].index);
    uint64_t first = 1;
    while (first < order.size() && order[first].angle == -4.0)
        ++first;
    if (first < order.size())
        hull.pushBack(order[first].index);
    for (uint64_t j = first; j < order.size(); ++j)
    {
        const Vec2F& p = points[order[j].index];
        while (true)
        {
            const uint64_t n = hull.size();
            const Vec2F& a = points[hull[n - 2]];
            const Vec2F& b = points[hull[n - 1]];
            const double turn = Turn(a, b, p);
            if (turn > 0.0)
            {
                hull.pushBack(order[j].index);
                break;
            }
            if (n >= 3)
            {
                hull.truncate(n - 1);
                continue;
            }
            // Only the pivot and one point below it: a point farther along
            // the same ray takes that point's place, any other is dropped.
            const double bx = double(b.data[0]) - o.data[0], by = double(b.data[1]) - o.data[1];
            const double db = bx * bx + by * by;
            if (turn == 0.0 && order[j].distance > db)
                hull[n - 1] = order[j].index;
            break;
        }
    }
    hull.pushBack(hull[0]);
    return hull;
}

KitVector<int32_t> DigConcaveOutline(const KitVector<int32_t>& closedOutline, const Vec2F* points, uint64_t count,
                                     float minTriangleArea)
{
    KitVector<int32_t> outline(closedOutline);
    if (points == nullptr || outline.size() < 2)
        return outline;
    KitVector<uint8_t> onOutline;
    if (!onOutline.resize(count))
        return outline;
    for (int32_t index : outline)
    {
        if (index < 0 || static_cast<uint64_t>(index) >= count)
            return outline;
        onOutline[static_cast<uint64_t>(index)] = 1;
    }
    for (uint64_t i = 0; i + 1 < outline.size();)
    {
        const Vec2F& a = points[outline[i]];
        const Vec2F& b = points[outline[i + 1]];
        const double ex = double(b.data[0]) - a.data[0], ey = double(b.data[1]) - a.data[1];
        const double edge = std::sqrt(ex * ex + ey * ey);
        int64_t best = -1;
        double bestRadius = -1.0, bestTurn = 0.0;
        if (edge > 0.0 && std::isfinite(edge))
            for (uint64_t j = 0; j < count; ++j)
            {
                if (onOutline[j] != 0 || !Finite2(points[j]))
                    continue;
                const double px = double(points[j].data[0]) - a.data[0], py = double(points[j].data[1]) - a.data[1];
                const double turn = ex * py - ey * px;
                if (turn == 0.0)
                    continue;
                // The circumcentre relative to a.
                const double e2 = ex * ex + ey * ey, p2 = px * px + py * py, d = 2.0 * turn;
                const double ux = (py * e2 - ey * p2) / d, uy = (ex * p2 - px * e2) / d;
                const double side = ex * uy - ey * ux;
                if (!(side * turn < 0.0))
                    continue;
                const double radius = std::sqrt(ux * ux + uy * uy);
                if (radius > bestRadius)
                {
                    bestRadius = radius;
                    best = static_cast<int64_t>(j);
                    bestTurn = turn;
                }
            }
        if (best >= 0 && std::fabs(bestTurn) / 2.0 > minTriangleArea)
        {
            outline.insert(i + 1, static_cast<int32_t>(best));
            onOutline[static_cast<uint64_t>(best)] = 1;
            continue;
        }
        ++i;
    }
    return outline;
}
}
