#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

// Small process-wide values and helpers that several subsystems share.

// The float-to-half conversion table, indexed by the 8-bit biased exponent
// of a single-precision float: the half's base bits and the right shift of
// the float's mantissa. The one the engine converts with is the process's
// (GetHalfConversionTable); shader constants and image conversions read it.
struct HalfConversionTable
{
    uint16_t base[256];
    uint8_t shift[256];
    // 0 until filled; set with release order after the last value, read with
    // acquire, so a thread that finds it set sees the whole table.
    std::atomic<uint8_t> built;
};
// Fills base and shift for every exponent, then sets built; takes no lock
// (a concurrent first use goes through ConvertFloatToHalf, which fills once).
void BuildHalfConversionTable(HalfConversionTable& table);
// The process's table: all zero, built 0, until the first conversion fills it.
HalfConversionTable& GetHalfConversionTable();
// The slow path of ConvertFloatToHalf: fills the table once under a lock,
// whichever threads get there first.
void FillHalfConversionTableOnce(HalfConversionTable& table);

// The IEEE 754 half-precision bits of *in, written to *out. The dropped
// mantissa bits are cut, never rounded: every result rounds toward zero
// (65504 up to 65536 gives 65504, 65536 and more infinity), as the stored
// files and shaders that hold these bits expect. Fills the table first when
// it is not built yet.
inline void ConvertFloatToHalf(HalfConversionTable& table, const float* in, uint16_t* out)
{
    if (__builtin_expect(table.built.load(std::memory_order_acquire) == 0, 0))
        FillHalfConversionTableOnce(table);
    uint32_t bits;
    std::memcpy(&bits, in, sizeof(bits));
    const uint32_t exponent = (bits >> 23) & 0xFF;
    *out = static_cast<uint16_t>(table.base[exponent] | ((bits >> 16) & 0x8000u) |
                                 ((bits & 0x007FFFFFu) >> table.shift[exponent]));
}
// Through the process's table.
inline uint16_t ConvertFloatToHalf(float value)
{
    uint16_t half;
    ConvertFloatToHalf(GetHalfConversionTable(), &value, &half);
    return half;
}

// (1 / x, 1) when x > 0.00001, else (1, 0.00001): the reciprocal of a time
// step with a factor that is 1 for a usable step; zero and negative steps
// never divide.
struct InverseDeltaTime
{
    float inverse;
    float factor;
};
InverseDeltaTime SafeInverseDeltaTime(float deltaTime);

// One shared body for trivial pass-through operations: answers p.
void* ReturnArgument(void* p);
