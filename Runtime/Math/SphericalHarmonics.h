#pragma once
#include "Runtime/Math/Vector3.h"

// Order-2 spherical harmonics for low-frequency lighting (light probes, the
// ambient probe): nine coefficients per colour channel, channel-major
// (element c*9 + i is coefficient i of channel c; 0 red, 1 green, 2 blue), each
// stored premultiplied by k_i so shaders evaluate irradiance as a short
// polynomial in the normal. Serialized as the floats "sh[ 0]" ... "sh[26]".
class SphericalHarmonicsL2
{
public:
    enum
    {
        kCoefficientCount = 9,
        kChannelCount = 3,
        kFloatCount = kCoefficientCount * kChannelCount
    };

    float sh[kFloatCount];

    SphericalHarmonicsL2() { SetZero(); }

    float& GetCoefficient(int channel, int index) { return sh[channel * kCoefficientCount + index]; }
    float GetCoefficient(int channel, int index) const { return sh[channel * kCoefficientCount + index]; }

    // Inline: per-object light lists start from zero harmonics.
    void SetZero()
    {
        for (float& f : sh)
            f = 0.0f;
    }
    SphericalHarmonicsL2& operator+=(const SphericalHarmonicsL2& other);
    // sh += other * weight, element by element.
    void AddWeighted(const SphericalHarmonicsL2& other, float weight);
    // Coefficient 0 of each channel += that channel of color (r, g, b).
    void AddAmbient(const float color[3]);
    // sh[c*9 + i] += color[c] * 16pi/17 * Y_i(direction) * k_i; direction is
    // used as given (not normalised).
    void AddDirectionalLight(const Vector3f& direction, const float color[3]);
    // A first-order probe: per channel (constant, x, y, z), twelve floats,
    // added with weight as coefficients 0 = constant, 1 = y, 2 = z, 3 = x.
    void AddWeightedL1(const float probe[12], float weight);
    // Applies the linear-to-gamma fit p(v) = 2.3v - 2.05455v^2 + 0.754545v^3 to
    // the function each channel represents, with products of the functions
    // projected back onto the nine basis functions.
    void ConvertToGammaSpace();

    // The premultiplied polynomial at a normal, per channel, as shaders evaluate
    // it: sh_0 + sh_1*y + sh_2*z + sh_3*x + sh_4*xy + sh_5*yz + sh_6*(3z^2 - 1)
    // + sh_7*xz + sh_8*(x^2 - y^2).
    void Evaluate(const Vector3f& normal, float out[3]) const;

    friend bool operator==(const SphericalHarmonicsL2& a, const SphericalHarmonicsL2& b);
    friend bool operator!=(const SphericalHarmonicsL2& a, const SphericalHarmonicsL2& b) { return !(a == b); }
};

// The nine basis values Y_i at a direction:
// 0.2820948, -0.48860252y, 0.48860252z, -0.48860252x, 1.0925485xy,
// -1.0925485yz, 0.9461747(z^2 - 1/3), -1.0925485xz, 0.54627424(x^2 - y^2).
void EvaluateSphericalHarmonicsBasis(const Vector3f& direction, float out[9]);

// k_i: basis normalisation times the clamped-cosine convolution factor of the
// band (1, 2/3, 1/4), with the sign of Y_i.
const float* GetSphericalHarmonicsPremultiplyConstants();

// Triple-product integrals of the real orthonormal basis over the sphere,
// table[i][j][k] = integral of Y_i Y_j Y_k, computed once on first use.
const float (*GetSphericalHarmonicsTripleProducts())[9][9];

// (f * g) projected onto the nine basis functions.
void MultiplySphericalHarmonics(const float f[9], const float g[9], float out[9]);
