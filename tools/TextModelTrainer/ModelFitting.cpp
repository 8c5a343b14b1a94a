/*
 * Fits the two-class tables of the text verifiers. FitModelTable checks the spec and the samples
 * first, writes the header values and bounds, then has FitClass append class A's block and after
 * it class B's. FitClass takes mean and covariance over samples scaled by Normalise, and
 * SymmetricEigen turns the covariance into axes and variances. The table is built in a local
 * vector that reaches the caller only on success.
 */
#include "tools/TextModelTrainer/ModelFitting.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvex::textmodel
{
// The matrix is rotated in place until it is nearly diagonal, while v gathers the same rotations
// and ends up holding the eigenvectors. Only the element above the diagonal sets each angle, so
// the input must be symmetric.
void SymmetricEigen(std::vector<double> a, int32_t n, std::vector<double>& values, std::vector<double>& vectors)
{
    const size_t N = static_cast<size_t>(n);
    std::vector<double> v(N * N, 0.0);
    for (size_t i = 0; i < N; ++i)
        v[i * N + i] = 1.0;
    // Sweeps until the off-diagonal mass is negligible (quadratic
    // convergence: a few dozen sweeps at most for these sizes).
    for (int sweep = 0; sweep < 100; ++sweep)
    {
        double off = 0, diag = 0;
        for (size_t i = 0; i < N; ++i)
            for (size_t j = 0; j < N; ++j)
                (i == j ? diag : off) += a[i * N + j] * a[i * N + j];
        if (off <= 1e-24 * std::max(diag, 1e-300))
            break;
        for (size_t p = 0; p + 1 < N; ++p)
            for (size_t q = p + 1; q < N; ++q)
            {
                const double apq = a[p * N + q];
                if (apq == 0)
                    continue;
                // The smaller of the two rotations that zero this element. A theta of 0 must count
                // as positive, or equal diagonal values would get no rotation: for [[2, 1], [1,
                // 2]] theta is 0, t is 1 and the diagonal becomes 1 and 3.
                const double theta = (a[q * N + q] - a[p * N + p]) / (2 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (size_t k = 0; k < N; ++k)
                {
                    const double akp = a[k * N + p], akq = a[k * N + q];
                    a[k * N + p] = c * akp - s * akq;
                    a[k * N + q] = s * akp + c * akq;
                }
                // The rows are turned after the columns, on values the first loop has already
                // changed; both halves are needed to keep the matrix symmetric and its eigenvalues
                // the same.
                for (size_t k = 0; k < N; ++k)
                {
                    const double apk = a[p * N + k], aqk = a[q * N + k];
                    a[p * N + k] = c * apk - s * aqk;
                    a[q * N + k] = s * apk + c * aqk;
                }
                for (size_t k = 0; k < N; ++k)
                {
                    const double vkp = v[k * N + p], vkq = v[k * N + q];
                    v[k * N + p] = c * vkp - s * vkq;
                    v[k * N + q] = s * vkp + c * vkq;
                }
            }
    }
    std::vector<size_t> order(N);
    std::iota(order.begin(), order.end(), size_t{0});
    // The rotations leave the eigenvalues in no set order; sorting indexes lets each vector move
    // with its value.
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a[x * N + x] < a[y * N + y]; });
    values.assign(N, 0.0);
    vectors.assign(N * N, 0.0);
    for (size_t k = 0; k < N; ++k)
    {
        values[k] = a[order[k] * N + order[k]];
        for (size_t i = 0; i < N; ++i)
            vectors[i * N + k] = v[i * N + order[k]];
    }
}

namespace
{
// Maps min to 0 and max to 1, then takes the root: with bounds 0 and 4 a raw 1 gives 0.5. Values
// at or below min give 0, which keeps the root real; values above max are not cut, so a raw 9
// gives 1.5.
void Normalise(const ModelSpec& spec, const std::vector<float>& raw, std::vector<double>& out)
{
    out.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const double lo = spec.min[i], hi = spec.max[i];
        const double v = raw[i] > lo ? (raw[i] - lo) / (hi - lo) : 0.0;
        out[i] = std::sqrt(v);
    }
}

void FitClass(const ModelSpec& spec, const std::vector<std::vector<float>>& samples, std::vector<float>& table)
{
    const size_t D = static_cast<size_t>(spec.D);
    std::vector<double> mean(D, 0.0), cov(D * D, 0.0), x;
    for (const auto& s : samples)
    {
        Normalise(spec, s, x);
        for (size_t i = 0; i < D; ++i)
            mean[i] += x[i];
    }
    for (double& m : mean)
        m /= static_cast<double>(samples.size());
    for (const auto& s : samples)
    {
        Normalise(spec, s, x);
        for (size_t i = 0; i < D; ++i)
            for (size_t j = 0; j < D; ++j)
                cov[i * D + j] += (x[i] - mean[i]) * (x[j] - mean[j]);
    }
    // The division by n - 1 is why FitModelTable asks for two samples in each class.
    for (double& c : cov)
        c /= static_cast<double>(samples.size() - 1);
    std::vector<double> values, vectors;
    SymmetricEigen(std::move(cov), spec.D, values, vectors);
    for (double m : mean)
        table.push_back(static_cast<float>(m));
    for (double e : vectors)
        table.push_back(static_cast<float>(e));
    for (double value : values)
        table.push_back(std::max(static_cast<float>(value), spec.sigma2));
}
}

bool FitModelTable(const ModelSpec& spec, const std::vector<std::vector<float>>& samplesA,
                   const std::vector<std::vector<float>>& samplesB, std::vector<float>& table)
{
    const size_t D = static_cast<size_t>(spec.D);
    // The negated comparisons, here and on the bounds below, turn away NaN as well.
    if (spec.D <= 0 || spec.M < 0 || spec.M >= spec.D || !(spec.sigma2 > 0) || spec.max.size() != D ||
        spec.min.size() != D || samplesA.size() < 2 || samplesB.size() < 2)
        return false;
    for (size_t i = 0; i < D; ++i)
        if (!(spec.max[i] > spec.min[i]))
            return false;
    for (const auto* set : {&samplesA, &samplesB})
        for (const auto& s : *set)
            if (s.size() != D || !std::all_of(s.begin(), s.end(), [](float v) { return std::isfinite(v); }))
                return false;
    // The finished table holds 3 + 6D + 2D * D values, 179 for D = 8.
    std::vector<float> out{static_cast<float>(spec.D), static_cast<float>(spec.M), spec.sigma2};
    out.insert(out.end(), spec.max.begin(), spec.max.end());
    out.insert(out.end(), spec.min.begin(), spec.min.end());
    FitClass(spec, samplesA, out);
    FitClass(spec, samplesB, out);
    table = std::move(out);
    return true;
}
}
