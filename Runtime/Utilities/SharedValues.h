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

// The active colour space: -1 without player settings; else their colour
// space (0 gamma, 1 linear) when the device can render linear, else 0.
int GetActiveColorSpace();
// Where the answer comes from: the player settings' colour space (-1 while
// there are none) and whether the graphics device supports linear rendering.
// Null sources stand for "no player settings" and "not supported".
void SetActiveColorSpaceSources(int (*playerSettingsColorSpace)(), bool (*deviceSupportsLinearRendering)());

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
