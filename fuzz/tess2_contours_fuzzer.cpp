// Contours from bytes through the tessellator as the polygon collider calls
// it (and with other sizes and rules): any points, NaNs and crossings
// included, must give convex counter-clockwise elements of at most the
// polygon size whose indices name output vertices, or no element.
//   byte 0: bit 0 raw floats (else 16-bit integers / 64), bits 1-3 the
//   polygon size - 3 (at most 8), bits 4-6 the winding rule;
//   then contours: a count byte and that many points.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Tess2/Tess2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool raw = (data[0] & 1) != 0;
    int polySize = 3 + ((data[0] >> 1) & 7);
    if (polySize > 8)
        polySize = 8;
    const int rule = (data[0] >> 4) & 7;
    TESStesselator* tess = tessNewTess(nullptr);
    if (tess == nullptr)
        return 0;
    size_t at = 1;
    const size_t pointBytes = raw ? 8 : 4;
    while (at < size)
    {
        const size_t count = data[at++];
        std::vector<float> points;
        for (size_t i = 0; i < count && at + pointBytes <= size; ++i, at += pointBytes)
        {
            float xy[2];
            if (raw)
                std::memcpy(xy, data + at, 8);
            else
            {
                int16_t q[2];
                std::memcpy(q, data + at, 4);
                xy[0] = q[0] / 64.0f;
                xy[1] = q[1] / 64.0f;
            }
            points.push_back(xy[0]);
            points.push_back(xy[1]);
        }
        tessAddContour(tess, 2, points.data(), 8, static_cast<int>(points.size() / 2));
    }
    const int ran = tessTesselate(tess, rule, TESS_POLYGONS, polySize, 2, nullptr);
    const int elements = tessGetElementCount(tess);
    const int vertexCount = tessGetVertexCount(tess);
    const TESSindex* indices = tessGetElements(tess);
    const TESSreal* vertices = tessGetVertices(tess);
    if ((ran == 0 && elements != 0) || elements < 0 || (elements > 0 && (indices == nullptr || vertices == nullptr)))
        std::abort();
    for (int e = 0; e < elements; ++e)
    {
        const TESSindex* element = indices + static_cast<size_t>(e) * polySize;
        int n = 0;
        while (n < polySize && element[n] != TESS_UNDEF)
        {
            if (element[n] < 0 || element[n] >= vertexCount)
                std::abort();
            ++n;
        }
        for (int k = n; k < polySize; ++k)
            if (element[k] != TESS_UNDEF)
                std::abort();  // nothing after the end
        if (n < 3)
            std::abort();
        // Convex and counter-clockwise: every corner turns left or goes
        // straight, up to the rounding of the turn itself.
        for (int k = 0; k < n; ++k)
        {
            const TESSreal* a = vertices + 2 * element[k];
            const TESSreal* b = vertices + 2 * element[(k + 1) % n];
            const TESSreal* c = vertices + 2 * element[(k + 2) % n];
            const double ux = double(b[0]) - a[0], uy = double(b[1]) - a[1];
            const double vx = double(c[0]) - b[0], vy = double(c[1]) - b[1];
            const double turn = ux * vy - uy * vx;
            if (!(turn >= -1e-15 * (std::fabs(ux * vy) + std::fabs(uy * vx))))
                std::abort();
        }
    }
    tessDeleteTess(tess);
    return 0;
}
