#pragma once
#include <cstdint>

// Small process-wide values and helpers that several subsystems share.

// Float-to-half conversion tables, indexed by the 8-bit exponent field of a
// single-precision float: the half's base bits and the right shift applied to
// the float's mantissa.
struct HalfConversionTables
{
    uint16_t base[256];
    uint8_t shift[256];
    uint8_t ready;
};
// Fills the tables and sets ready.
void BuildHalfTables(HalfConversionTables& tables);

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
