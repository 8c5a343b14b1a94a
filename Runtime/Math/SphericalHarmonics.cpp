#include "Runtime/Math/SphericalHarmonics.h"

#include <cmath>
#include <cstdint>

namespace
{
const float kSHPremultiply[9] = {
    0.28209478f, -0.32573497f, 0.32573497f, -0.32573497f, 0.27313709f,
    -0.27313709f, 0.078847893f, -0.27313709f, 0.13656855f,
};

// 16*pi/17: the light normalisation of a directional light.
const float kSHDirectionalScale = 2.956793f;

// The orthonormal basis in double, for integrating the triple products.
void EvaluateBasisDouble(double x, double y, double z, double out[9])
{
    const double c0 = 0.28209479177387814;  // 1 / (2 sqrt(pi))
    const double c1 = 0.4886025119029199;   // sqrt(3 / (4 pi))
    const double c2 = 1.0925484305920792;   // sqrt(15 / pi) / 2
    const double c3 = 0.31539156525252005;  // sqrt(5 / pi) / 4
    const double c4 = 0.5462742152960396;   // sqrt(15 / pi) / 4
    out[0] = c0;
    out[1] = -c1 * y;
    out[2] = c1 * z;
    out[3] = -c1 * x;
    out[4] = c2 * x * y;
    out[5] = -c2 * y * z;
    out[6] = c3 * (3.0 * z * z - 1.0);
    out[7] = -c2 * x * z;
    out[8] = c4 * (x * x - y * y);
}

struct TripleProductTable
{
    float t[9][9][9];
    // The entries that are not zero (about one in eight), by k, then i, then
    // j: a product sums them in the dense table's order.
    struct Term
    {
        uint8_t i, j, k;
        float value;
    };
    Term terms[9 * 9 * 9];
    int termCount = 0;

    TripleProductTable()
    {
        // The integrands are polynomials of degree <= 6 on the sphere: Gauss-
        // Legendre in z (5 nodes, exact to degree 9) times an even rule in phi
        // (10 steps, exact to trigonometric degree 9) integrates them exactly.
        static const double kNodes[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                         0.9061798459386640};
        static const double kWeights[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                           0.4786286704993665, 0.2369268850561891};
        const int kPhiSteps = 10;
        const double kPi = 3.14159265358979323846;
        double sum[9][9][9] = {};
        for (int a = 0; a < 5; ++a)
        {
            const double z = kNodes[a];
            const double r = std::sqrt(1.0 - z * z);
            for (int b = 0; b < kPhiSteps; ++b)
            {
                const double phi = (b + 0.5) * 2.0 * kPi / kPhiSteps;
                double y9[9];
                EvaluateBasisDouble(r * std::cos(phi), r * std::sin(phi), z, y9);
                const double w = kWeights[a] * 2.0 * kPi / kPhiSteps;
                for (int i = 0; i < 9; ++i)
                    for (int j = 0; j < 9; ++j)
                    {
                        const double wij = w * y9[i] * y9[j];
                        for (int k = 0; k < 9; ++k)
                            sum[i][j][k] += wij * y9[k];
                    }
            }
        }
        // Products that vanish by symmetry come out as rounding noise: make them exact zeros.
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j)
                for (int k = 0; k < 9; ++k)
                    t[i][j][k] = std::fabs(sum[i][j][k]) < 1e-12 ? 0.0f : static_cast<float>(sum[i][j][k]);
        for (int k = 0; k < 9; ++k)
            for (int i = 0; i < 9; ++i)
                for (int j = 0; j < 9; ++j)
                    if (t[i][j][k] != 0.0f)
                        terms[termCount++] = Term{uint8_t(i), uint8_t(j), uint8_t(k), t[i][j][k]};
    }
};

const TripleProductTable& GetTripleProductTable()
{
    static const TripleProductTable table;
    return table;
}
}

void EvaluateSphericalHarmonicsBasis(const Vector3f& d, float out[9])
{
    out[0] = 0.2820948f;
    out[1] = -0.48860252f * d.y;
    out[2] = 0.48860252f * d.z;
    out[3] = -0.48860252f * d.x;
    out[4] = 1.0925485f * d.x * d.y;
    out[5] = -1.0925485f * d.y * d.z;
    out[6] = 0.9461747f * (d.z * d.z - 0.33333334f);
    out[7] = -1.0925485f * d.x * d.z;
    out[8] = 0.54627424f * (d.x * d.x - d.y * d.y);
}

const float* GetSphericalHarmonicsPremultiplyConstants()
{
    return kSHPremultiply;
}

const float (*GetSphericalHarmonicsTripleProducts())[9][9]
{
    return GetTripleProductTable().t;
}

void MultiplySphericalHarmonics(const float f[9], const float g[9], float out[9])
{
    const TripleProductTable& table = GetTripleProductTable();
    float sum[9] = {};
    for (int n = 0; n < table.termCount; ++n)
    {
        const TripleProductTable::Term& term = table.terms[n];
        sum[term.k] += term.value * f[term.i] * g[term.j];
    }
    for (int k = 0; k < 9; ++k)
        out[k] = sum[k];
}

SphericalHarmonicsL2& SphericalHarmonicsL2::operator+=(const SphericalHarmonicsL2& other)
{
    for (int i = 0; i < kFloatCount; ++i)
        sh[i] += other.sh[i];
    return *this;
}

void SphericalHarmonicsL2::AddWeighted(const SphericalHarmonicsL2& other, float weight)
{
    for (int i = 0; i < kFloatCount; ++i)
        sh[i] += other.sh[i] * weight;
}

void SphericalHarmonicsL2::AddAmbient(const float color[3])
{
    for (int c = 0; c < kChannelCount; ++c)
        sh[c * kCoefficientCount] += color[c];
}

void SphericalHarmonicsL2::AddDirectionalLight(const Vector3f& direction, const float color[3])
{
    float basis[9];
    EvaluateSphericalHarmonicsBasis(direction, basis);
    for (int c = 0; c < kChannelCount; ++c)
        for (int i = 0; i < kCoefficientCount; ++i)
            sh[c * kCoefficientCount + i] += color[c] * kSHDirectionalScale * basis[i] * kSHPremultiply[i];
}

void SphericalHarmonicsL2::AddWeightedL1(const float probe[12], float weight)
{
    SphericalHarmonicsL2 full;
    for (int c = 0; c < kChannelCount; ++c)
    {
        const float* l = probe + c * 4;  // constant, x, y, z
        float* out = full.sh + c * kCoefficientCount;
        out[0] = l[0];
        out[1] = l[2];
        out[2] = l[3];
        out[3] = l[1];
    }
    AddWeighted(full, weight);
}

void SphericalHarmonicsL2::ConvertToGammaSpace()
{
    // s_i: the normalisation between stored and plain coefficients besides k_i
    // (2 sqrt(pi) for band 0, 16pi/17 for the others), and their inverses.
    static const float kScale[2] = {3.5449078f, 2.956793f};
    static const float kInverseScale[2] = {0.2820948f, 0.3382043f};
    for (int c = 0; c < kChannelCount; ++c)
    {
        float* s = sh + c * kCoefficientCount;
        float f[9], g[9], h[9];
        for (int i = 0; i < 9; ++i)
            f[i] = s[i] / kSHPremultiply[i] * kInverseScale[i == 0 ? 0 : 1];
        MultiplySphericalHarmonics(f, f, g);
        MultiplySphericalHarmonics(g, f, h);
        for (int i = 0; i < 9; ++i)
        {
            const float r = 0.754545f * h[i] + 2.3f * f[i] - 2.05455f * g[i];
            s[i] = r * kSHPremultiply[i] * kScale[i == 0 ? 0 : 1];
        }
    }
}

void SphericalHarmonicsL2::Evaluate(const Vector3f& n, float out[3]) const
{
    // The premultiplied form: each stored coefficient times the bare polynomial
    // of its basis function.
    const float poly[9] = {1.0f, n.y, n.z, n.x, n.x * n.y, n.y * n.z, 3.0f * n.z * n.z - 1.0f, n.x * n.z,
                           n.x * n.x - n.y * n.y};
    for (int c = 0; c < kChannelCount; ++c)
    {
        float sum = 0.0f;
        for (int i = 0; i < 9; ++i)
            sum += sh[c * kCoefficientCount + i] * poly[i];
        out[c] = sum;
    }
}

bool operator==(const SphericalHarmonicsL2& a, const SphericalHarmonicsL2& b)
{
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        if (a.sh[i] != b.sh[i])
            return false;
    return true;
}
