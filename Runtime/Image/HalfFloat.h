#pragma once
#include <cstddef>
#include <cstdint>

// Half-float (binary16) and float (binary32) pixel conversions, on two
// constant tables. The float-to-half conversion here rounds to nearest (ties
// away from zero), as image data wants; the shader constants' conversion in
// Runtime/Utilities/SharedValues.h truncates, as their stored bits expect,
// and takes a float rather than its bits.

struct PixelBuffer;

struct HalfTables
{
    // Entry h: the float bits of half h, exact for every input.
    uint32_t halfToFloat[65536];
    // Indexed by a float's sign and exponent (its top nine bits): the half's
    // sign and exponent for float exponents 113-141, else 0 (the slow path).
    uint16_t halfExponent[512];
};
// Filled by the compiler, so every conversion, from any thread and even
// during static start-up, only reads them.
extern const HalfTables g_HalfTables;

// Fills both tables.
void BuildHalfTables(HalfTables& tables);

// The exact path for what the exponent table does not cover: zeros and tiny
// values, half subnormals, the top exponent, overflow, infinities and NaNs.
uint16_t FloatToHalfSlow(uint32_t floatBits);

// Half bits of a float's bits. Zero of either sign has exponent 0 and so
// reaches the slow path, which gives 0x0000.
inline uint16_t ConvertFloatToHalf(uint32_t floatBits)
{
    const uint32_t base = g_HalfTables.halfExponent[floatBits >> 23];
    if (__builtin_expect(base != 0, 1))
        return static_cast<uint16_t>(base + (((floatBits & 0x7FFFFFu) + 0x1000u) >> 13));
    return FloatToHalfSlow(floatBits);
}

// ConvertFloatToHalf over an array, the same bits: several at a time in
// vector registers where the machine has them, with the table's fast case
// computed arithmetically and only the floats outside it sent down the slow
// path.
void ConvertFloatsToHalves(const uint32_t* floatBits, uint16_t* halves, size_t count);

inline uint32_t HalfToFloatBits(uint16_t half)
{
    return g_HalfTables.halfToFloat[half];
}

// Over the overlap of the two images (min width by min height, top left):
// packed integer channels into half or float channels; a missing source
// channel reads as 255.
void ConvertPixelsToFloat(const PixelBuffer& destination, const PixelBuffer& source);
// Half or float channels into packed integer channels, saturating (NaN 0); a
// missing source channel gives 255.
void ConvertPixelsFromFloat(const PixelBuffer& destination, const PixelBuffer& source);
// Half or float channels into half or float channels, matched by colour; a
// missing source channel gives 1.0.
void CopyFloatChannels(const PixelBuffer& destination, const PixelBuffer& source);
