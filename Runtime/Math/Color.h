/*
 * Holds colours in two forms, four floats for arithmetic and four bytes for compact storage, and
 * converts between them. The operators treat each channel alone, alpha included, and leave float
 * results unclamped, so sums may go outside [0, 1]. Clamping happens on the explicit conversion to
 * bytes; the way back divides by 255.
 */
#pragma once
#include <cstdint>

#include "Runtime/Math/FloatMath.h"

// Linear float colour, four floats r, g, b, a (serialized as "ColorRGBA").
struct ColorRGBAf
{
    float r, g, b, a;

    constexpr ColorRGBAf() : r(0.0f), g(0.0f), b(0.0f), a(0.0f) {}
    // Alpha defaults to 1 here, while the default constructor sets it to 0, so ColorRGBAf() is
    // transparent black.
    constexpr ColorRGBAf(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}

    float* GetPtr() { return &r; }
    const float* GetPtr() const { return &r; }
    void Set(float r_, float g_, float b_, float a_) { r = r_; g = g_; b = b_; a = a_; }

    ColorRGBAf& operator+=(const ColorRGBAf& c) { r += c.r; g += c.g; b += c.b; a += c.a; return *this; }
    ColorRGBAf& operator*=(float s) { r *= s; g *= s; b *= s; a *= s; return *this; }

    friend bool operator==(const ColorRGBAf& x, const ColorRGBAf& y)
    {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
    friend bool operator!=(const ColorRGBAf& x, const ColorRGBAf& y) { return !(x == y); }
};

inline ColorRGBAf operator+(const ColorRGBAf& x, const ColorRGBAf& y) { return ColorRGBAf(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a); }
inline ColorRGBAf operator-(const ColorRGBAf& x, const ColorRGBAf& y) { return ColorRGBAf(x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a); }
inline ColorRGBAf operator*(const ColorRGBAf& x, const ColorRGBAf& y) { return ColorRGBAf(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a); }
inline ColorRGBAf operator*(const ColorRGBAf& x, float s) { return ColorRGBAf(x.r * s, x.g * s, x.b * s, x.a * s); }
inline ColorRGBAf operator*(float s, const ColorRGBAf& x) { return x * s; }
// t isn't clamped: t = 2 ends as far beyond to as from lies before it.
inline ColorRGBAf Lerp(const ColorRGBAf& from, const ColorRGBAf& to, float t) { return from + (to - from) * t; }

// 8-bit colour, bytes r, g, b, a in memory order (vertex colours).
struct ColorRGBA32
{
    uint8_t r, g, b, a;

    constexpr ColorRGBA32() : r(0), g(0), b(0), a(0) {}
    constexpr ColorRGBA32(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
    // Each channel clamped to [0, 1], then scaled to 0-255 and rounded.
    explicit ColorRGBA32(const ColorRGBAf& c)
        : r(ToByte(c.r)), g(ToByte(c.g)), b(ToByte(c.b)), a(ToByte(c.a)) {}

    // A byte survives the round trip: 128 / 255 is about 0.50196, which ToByte scales to about
    // 128.5 and cuts back to 128.
    ColorRGBAf ToColorRGBAf() const { return ColorRGBAf(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

    friend bool operator==(const ColorRGBA32& x, const ColorRGBA32& y)
    {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
    friend bool operator!=(const ColorRGBA32& x, const ColorRGBA32& y) { return !(x == y); }

private:
    static uint8_t ToByte(float v)
    {
        // NaN compares false both ways and ends as 0.
        if (!(v > 0.0f))
            return 0;
        // Both range tests come before the cast, because converting a float outside the byte range
        // is undefined. 0.5 gives 127.5 + 0.5 = 128.
        if (v >= 1.0f)
            return 255;
        return static_cast<uint8_t>(v * 255.0f + 0.5f);
    }
};

// GetPtr hands out &r as four consecutive floats, which needs the channels to lie side by side
// without padding.
static_assert(sizeof(ColorRGBAf) == 16, "colours are packed");
static_assert(sizeof(ColorRGBA32) == 4, "colours are packed");
