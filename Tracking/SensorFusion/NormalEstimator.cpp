#include "Tracking/SensorFusion/NormalEstimator.h"

#include <cmath>

namespace VRIX::SensorFusion
{
namespace
{
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The sine and cosine of whole degrees, exact at the quarter turns (the last
// ring lies in the plane z = 0).
double SinDegrees(int32_t degrees)
{
    switch (degrees % 360)
    {
        case 0: case 180: return 0.0;
        case 90: return 1.0;
        case 270: return -1.0;
        default: return std::sin(degrees * kDegree);
    }
}

double CosDegrees(int32_t degrees)
{
    return SinDegrees(degrees + 90);
}

CandidateNormalTable BuildCandidateNormals()
{
    CandidateNormalTable table{};
    struct Ring
    {
        int32_t polar;
        int32_t step;  // 0: the single pole vector
        int32_t below;
    };
    constexpr Ring kRings[] = {{0, 0, 0}, {18, 60, 360}, {36, 25, 360}, {54, 22, 360}, {72, 19, 360}, {90, 18, 180}};
    int32_t count = 0;
    for (const Ring& ring : kRings)
        for (int32_t p = 0; ring.step == 0 ? p == 0 : p < ring.below; p += ring.step == 0 ? 1 : ring.step)
        {
            table.normals[count][0] = static_cast<float>(SinDegrees(ring.polar) * CosDegrees(p));
            table.normals[count][1] = static_cast<float>(SinDegrees(ring.polar) * SinDegrees(p));
            table.normals[count][2] = static_cast<float>(CosDegrees(ring.polar));
            ++count;
        }
    return table;
}
}

const CandidateNormalTable& CandidateNormals()
{
    static const CandidateNormalTable table = BuildCandidateNormals();
    return table;
}

NormalEstimator::NormalEstimator()
    : wideCosine(0.9396926f), compareFactor(0.3f), factors{0.01f, 0.8f, 0.5f}, narrowCosine(0.4226183f),
      baselineCosine(0.9961947f), iterationLimit(2)
{
    CandidateNormals();
    search.clearBorders();
    patch.reset();
}
}
