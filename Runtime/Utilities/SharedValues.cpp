#include "Runtime/Utilities/SharedValues.h"

void BuildHalfTables(HalfConversionTables& tables)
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
        tables.base[k] = base;
        tables.shift[k] = shift;
    }
    tables.ready = 1;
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
