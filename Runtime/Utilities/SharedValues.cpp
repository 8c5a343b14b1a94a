#include "Runtime/Utilities/SharedValues.h"

#include <mutex>

namespace
{
// Zero-initialised before any code runs: a conversion during static start-up
// finds built 0 and fills it.
constinit HalfConversionTable g_HalfConversionTable{};
// Serialises first fills (of any table); never taken once a table is built.
constinit std::mutex g_HalfConversionFillMutex;
}

void BuildHalfConversionTable(HalfConversionTable& table)
{
    for (int k = 0; k < 256; ++k)
    {
        const int e = k - 127;
        uint16_t base;
        uint8_t shift;
        if (e < -24)
        {
            // Too small for a half: zero.
            base = 0;
            shift = 24;
        }
        else if (e < -14)
        {
            // A denormal half.
            base = static_cast<uint16_t>(0x0400 >> (-e - 14));
            shift = static_cast<uint8_t>(-e - 1);
        }
        else if (e <= 15)
        {
            base = static_cast<uint16_t>((e + 15) << 10);
            shift = 13;
        }
        else
        {
            // Overflow to infinity; infinity and NaN keep their mantissa.
            base = 0x7C00;
            shift = k == 255 ? 13 : 24;
        }
        table.base[k] = base;
        table.shift[k] = shift;
    }
    table.built.store(1, std::memory_order_release);
}

HalfConversionTable& GetHalfConversionTable()
{
    return g_HalfConversionTable;
}

void FillHalfConversionTableOnce(HalfConversionTable& table)
{
    std::lock_guard<std::mutex> lock(g_HalfConversionFillMutex);
    if (table.built.load(std::memory_order_acquire) == 0)
        BuildHalfConversionTable(table);
}

InverseDeltaTime SafeInverseDeltaTime(float deltaTime)
{
    if (deltaTime > 0.00001f)
        return {1.0f / deltaTime, 1.0f};
    return {1.0f, 0.00001f};
}

void* ReturnArgument(void* p)
{
    return p;
}
