/*
 * Reduces both poses to camera centres and a relative rotation, then averages the two scaled
 * measures; no state is kept between calls.
 */
#include "Tracking/SLAMMapper/LineMapping/MotionScore.h"

#include <cmath>

#include "Tracking/Geometry/PoseMath.h"

namespace VRIX
{
float MotionScore(const float first[12], const float second[12], float depth)
{
    float centres[2][3];
    const float* poses[2] = {first, second};
    for (int k = 0; k < 2; ++k)
    {
        const float* r = poses[k];
        const float* t = poses[k] + 9;
        // Solves R c + t = 0 as c = -R^T t, so r is read by columns: with no rotation and t = (0,
        // 0, 2) the centre is (0, 0, -2).
        for (int i = 0; i < 3; ++i)
            centres[k][i] = -(r[i] * t[0] + r[3 + i] * t[1] + r[6 + i] * t[2]);
    }
    // R1 R2^T: the rotation from the second camera's axes to the first's.
    float relative[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            relative[3 * i + j] =
                first[3 * i] * second[3 * j] + first[3 * i + 1] * second[3 * j + 1] + first[3 * i + 2] * second[3 * j + 2];
    OrthonormalizeRotation(relative);
    float axis[3], angle = 0;
    RotationToAxisAngle(relative, axis, angle);
    const float turn = std::sqrt((axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2])) * std::fabs(angle);
    const float dx = centres[0][0] - centres[1][0], dy = centres[0][1] - centres[1][1],
                dz = centres[0][2] - centres[1][2];
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Nothing is capped: a move of three depths without rotation scores 1.5.
    return (distance / depth + turn / static_cast<float>(M_PI)) / 2;
}
}
