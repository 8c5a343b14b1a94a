#include "Tracking/SLAMReconstruction/MapDensifierRecords.h"

namespace VRIX
{
namespace
{
enum : uint32_t
{
    kBelowMin = 1,  // y < yMin
    kLeft = 2,      // x < xMin
    kAboveMax = 4,  // y > yMax
    kRight = 8      // x > xMax
};

uint32_t Outcode(const ClipRect& r, int64_t x, int64_t y)
{
    uint32_t code = y > r.yMax ? kAboveMax : (y < r.yMin ? kBelowMin : 0u);
    code |= x > r.xMax ? kRight : (x < r.xMin ? kLeft : 0u);
    return code;
}

// a + (to - from) * (b1 - a1) / (b0 - a0), truncated toward zero; a zero
// divisor adds nothing. |quotient| <= |b1 - a1| keeps the result between
// the ends' values, so it fits 32 bits.
int64_t Interpolate(int64_t a1, int64_t from, int64_t to, int64_t a0, int64_t b0, int64_t b1)
{
    const int64_t divisor = b0 - a0;
    if (divisor == 0)
        return a1;
    // Both factors are below 2^32 in magnitude: 128 bits hold the product.
    const int64_t span = to - from, rise = b1 - a1;
    const __int128 product = static_cast<__int128>(span) * rise;
    return a1 + static_cast<int64_t>(product / divisor);
}
}

int32_t ClipSegmentToRect(const ClipRect& rect, int32_t a[2], int32_t b[2])
{
    int64_t xa = a[0], ya = a[1], xb = b[0], yb = b[1];
    uint32_t codeA = Outcode(rect, xa, ya), codeB = Outcode(rect, xb, yb);
    // An interpolated coordinate lies between the ends' own, so the loop
    // ends within a few passes; the cap only guards that reasoning.
    for (int32_t pass = 0; (codeA | codeB) != 0; ++pass)
    {
        if (pass == 16)
            return 0;
        if ((codeA & codeB) != 0)
            return 0;
        const bool moveA = codeA != 0;
        const uint32_t code = moveA ? codeA : codeB;
        int64_t x, y;
        if ((code & (kAboveMax | kBelowMin)) != 0)
        {
            y = (code & kAboveMax) != 0 ? rect.yMax : rect.yMin;
            x = Interpolate(xa, ya, y, ya, yb, xb);
        }
        else
        {
            x = (code & kRight) != 0 ? rect.xMax : rect.xMin;
            y = Interpolate(ya, xa, x, xa, xb, yb);
        }
        if (moveA)
        {
            xa = x, ya = y;
            codeA = Outcode(rect, xa, ya);
        }
        else
        {
            xb = x, yb = y;
            codeB = Outcode(rect, xb, yb);
        }
    }
    a[0] = static_cast<int32_t>(xa), a[1] = static_cast<int32_t>(ya);
    b[0] = static_cast<int32_t>(xb), b[1] = static_cast<int32_t>(yb);
    return 1;
}
}
