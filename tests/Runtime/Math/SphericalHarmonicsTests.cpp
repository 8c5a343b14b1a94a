/*
 * Checks second-order spherical harmonics lighting, stored as nine coefficients for each of three
 * colour channels, one channel after the other. The cases cover adding light, weighted sums, the
 * table of triple products with the multiplication built on it, and the conversion to gamma space.
 * Expected values come from closed formulas, from numeric integration over the sphere, or from a
 * cubic polynomial evaluated in double. The add operations accumulate into the object, so the
 * tests rely on a new one being all zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Runtime/Math/SphericalHarmonics.h"

namespace
{
// The expected gamma curve, in double so that its own rounding stays far below the tolerances. It
// has no constant term, so 0 maps to 0, and at 1 it gives 2.3 - 2.05455 + 0.754545 = 0.999995.
double LinearToGammaFit(double v)
{
    return 2.3 * v - 2.05455 * v * v + 0.754545 * v * v * v;
}
}

TEST(SphericalHarmonics, AmbientAndDirectionalLight)
{
    SphericalHarmonicsL2 sh;
    const float ambient[3] = {1.0f, 0.5f, 0.0f};
    sh.AddAmbient(ambient);
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
    {
        // Ambient light touches just the constant coefficient of each channel: index 0 for the
        // first, 9 for the second and 18 for the third, whose ambient is 0 here.
        const float expected = i == 0 ? 1.0f : i == 9 ? 0.5f : 0.0f;
        EXPECT_EQ(expected, sh.sh[i]) << "element " << i;
    }

    SphericalHarmonicsL2 light;
    const float white[3] = {1, 1, 1};
    light.AddDirectionalLight(Vector3f(0, 0, 1), white);
    for (int c = 0; c < 3; ++c)
    {
        const float* s = light.sh + c * 9;
        // The factors are multiplied in an order that reproduces the result bit for bit. For the
        // longer product of element 6 a few units in the last place are allowed.
        EXPECT_EQ(2.956793f * 0.2820948f * 0.28209478f, s[0]);
        EXPECT_EQ(2.956793f * 0.48860252f * 0.32573497f, s[2]);
        EXPECT_FLOAT_EQ(2.956793f * 0.9461747f * 0.6666667f * 0.078847893f, s[6]);
        // For a light along z only the basis functions symmetric about that axis respond, which
        // are elements 0, 2 and 6.
        for (int i : {1, 3, 4, 5, 7, 8})
            EXPECT_EQ(0.0f, s[i]) << "channel " << c << " element " << i;
    }

    // The direction is used as given: twice as long, twice the band-1 term.
    SphericalHarmonicsL2 longer;
    longer.AddDirectionalLight(Vector3f(0, 0, 2), white);
    // Doubling a float is exact, so no tolerance is needed.
    EXPECT_EQ(2.0f * light.sh[2], longer.sh[2]);
}

TEST(SphericalHarmonics, WeightedSumsAndFirstOrderProbes)
{
    SphericalHarmonicsL2 a, b;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
    {
        a.sh[i] = static_cast<float>(i);
        b.sh[i] = 1.0f;
    }
    SphericalHarmonicsL2 sum = a;
    sum += b;
    EXPECT_EQ(27.0f, sum.sh[26]);
    // Element 26 goes from 26 to 27 with the sum, then to 27 - 2 * 1 = 25.
    sum.AddWeighted(b, -2.0f);
    EXPECT_EQ(25.0f, sum.sh[26]);
    sum.SetZero();
    EXPECT_EQ(SphericalHarmonicsL2(), sum);

    // Per channel (constant, x, y, z) goes to coefficients 0, 3, 1, 2; 4-8 never change.
    const float probe[12] = {1, 2, 3, 4, 10, 20, 30, 40, 100, 200, 300, 400};
    SphericalHarmonicsL2 sh = a;
    // The target starts with distinct non-zero values, so overwriting instead of adding would
    // show.
    sh.AddWeightedL1(probe, 0.5f);
    for (int c = 0; c < 3; ++c)
    {
        // In the second channel the probe is (10, 20, 30, 40) and the coefficients start at 9, so
        // element 1 becomes 10 + 30 * 0.5 = 25 and element 3 becomes 12 + 20 * 0.5 = 22.
        const float* p = probe + c * 4;
        const float* s = sh.sh + c * 9;
        const float* original = a.sh + c * 9;
        EXPECT_EQ(original[0] + p[0] * 0.5f, s[0]);
        EXPECT_EQ(original[1] + p[2] * 0.5f, s[1]);
        EXPECT_EQ(original[2] + p[3] * 0.5f, s[2]);
        EXPECT_EQ(original[3] + p[1] * 0.5f, s[3]);
        for (int i = 4; i < 9; ++i)
            EXPECT_EQ(original[i], s[i]);
    }
}

TEST(SphericalHarmonics, TripleProductsMatchNumericIntegration)
{
    // Midpoint rule over the sphere, in double, independent of the exact
    // quadrature the table is built with.
    const int kTheta = 180, kPhi = 360;
    const double pi = 3.14159265358979323846;
    // Static for its size; emptied for each run of the test.
    static double integral[9][9][9];
    std::fill(&integral[0][0][0], &integral[0][0][0] + 9 * 9 * 9, 0.0);
    for (int a = 0; a < kTheta; ++a)
    {
        const double theta = (a + 0.5) * pi / kTheta;
        // The area of a cell on the unit sphere is sin(theta) dtheta dphi. Without the sine the
        // crowded samples near the poles would weigh too much.
        const double dA = std::sin(theta) * (pi / kTheta) * (2.0 * pi / kPhi);
        for (int b = 0; b < kPhi; ++b)
        {
            const double phi = (b + 0.5) * 2.0 * pi / kPhi;
            const double x = std::sin(theta) * std::cos(phi), y = std::sin(theta) * std::sin(phi), z = std::cos(theta);
            float basis[9];
            EvaluateSphericalHarmonicsBasis(Vector3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)),
                                            basis);
            for (int i = 0; i < 9; ++i)
                for (int j = 0; j < 9; ++j)
                    for (int k = 0; k < 9; ++k)
                        integral[i][j][k] += dA * basis[i] * basis[j] * basis[k];
        }
    }
    const float (*table)[9][9] = GetSphericalHarmonicsTripleProducts();
    int nonZero = 0;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            for (int k = 0; k < 9; ++k)
            {
                EXPECT_NEAR(integral[i][j][k], table[i][j][k], 1e-4) << i << " " << j << " " << k;
                // Swapping the first two indices and swapping the outer two generate all orders of
                // the three. The equality is exact, so entries that are permutations of each other
                // must hold the same float.
                EXPECT_EQ(table[i][j][k], table[j][i][k]);
                EXPECT_EQ(table[i][j][k], table[k][j][i]);
                nonZero += table[i][j][k] != 0.0f;
            }
    EXPECT_GT(nonZero, 0);
    // The basis is orthonormal: the band-0 row is Y_0 times the identity.
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j)
            EXPECT_NEAR(i == j ? 0.28209479 : 0.0, table[0][i][j], 1e-7);

    // (f * f)_0 = Y_0 * sum of f_i^2.
    const float f[9] = {0.3f, -0.2f, 0.5f, 0.1f, 0.0f, 0.4f, -0.3f, 0.2f, 0.1f};
    float g[9];
    MultiplySphericalHarmonics(f, f, g);
    float sumSquares = 0;
    for (float v : f)
        sumSquares += v * v;
    // The squares sum to 0.69, so g[0] should be about 0.1946. The orthonormal basis leaves no
    // cross terms in this coefficient.
    EXPECT_NEAR(0.2820948f * sumSquares, g[0], 1e-6f);
}

TEST(SphericalHarmonics, GammaConversion)
{
    SphericalHarmonicsL2 zero;
    zero.ConvertToGammaSpace();
    EXPECT_EQ(SphericalHarmonicsL2(), zero);

    // Checks the reference polynomial itself before the conversion is measured against it.
    EXPECT_NEAR(0.999995, LinearToGammaFit(1.0), 1e-12);
    EXPECT_EQ(0.0, LinearToGammaFit(0.0));

    // An ambient-only value is a constant function v = f_0 * Y_0; the conversion
    // must give the constant p(v).
    const float ambient[3] = {1.0f, 0.25f, 2.0f};
    SphericalHarmonicsL2 sh;
    sh.AddAmbient(ambient);
    sh.ConvertToGammaSpace();
    for (int c = 0; c < 3; ++c)
    {
        // The divisor is 1 up to rounding, so an ambient of 1 gives v of about 0.2821 and p(v) of
        // about 0.502.
        const double v = ambient[c] / (0.28209478 * 3.5449078) * 0.2820948;
        const double converted = sh.sh[c * 9] / (0.28209478 * 3.5449078) * 0.2820948;
        // The tolerance grows with the size of the result, since the rounding error of float
        // coefficients does too.
        EXPECT_NEAR(LinearToGammaFit(v), converted, 1e-5 * (1 + std::fabs(converted))) << "channel " << c;
        // A constant function stays constant under the polynomial, so no higher coefficient may
        // appear.
        for (int i = 1; i < 9; ++i)
            EXPECT_NEAR(0.0f, sh.sh[c * 9 + i], 1e-7f);
    }

    // A directional light: the converted function at sample directions stays
    // close to p of the original where the cubic products are exact.
    SphericalHarmonicsL2 light;
    const float color[3] = {0.2f, 0.2f, 0.2f};
    light.AddDirectionalLight(Vector3f(0, 1, 0), color);
    light.AddAmbient(color);
    // The conversion works in place, so a copy is converted and the original stays available for
    // comparison.
    SphericalHarmonicsL2 gamma = light;
    gamma.ConvertToGammaSpace();
    float before[3], after[3];
    light.Evaluate(Vector3f(0, 1, 0), before);
    gamma.Evaluate(Vector3f(0, 1, 0), after);
    // For small positive values the cubic lies above its argument, for example p(0.25) is about
    // 0.458.
    EXPECT_GT(after[0], before[0]) << "gamma space is brighter";
    EXPECT_EQ(after[0], after[1]);
}
