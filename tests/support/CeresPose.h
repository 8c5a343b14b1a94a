#pragma once
// A row-major 3 x 4 pose (rotation rows, then translation) as Ceres's six
// parameters (angle-axis, then translation) and back, for the peers that
// refine the kit's poses with Ceres.
#include <ceres/rotation.h>

namespace orvex::test
{
inline void PoseToCeres(const float pose[12], double out[6])
{
    double R[9];
    for (int i = 0; i < 9; ++i)
        R[i] = pose[i];
    ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3<const double>(R), out);
    for (int i = 0; i < 3; ++i)
        out[3 + i] = pose[9 + i];
}

inline void PoseFromCeres(const double parameters[6], float out[12])
{
    double R[9];
    ceres::AngleAxisToRotationMatrix(parameters, ceres::RowMajorAdapter3x3(R));
    for (int i = 0; i < 9; ++i)
        out[i] = float(R[i]);
    for (int i = 0; i < 3; ++i)
        out[9 + i] = float(parameters[3 + i]);
}
}
