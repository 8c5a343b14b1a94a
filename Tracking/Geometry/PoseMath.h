#pragma once

namespace VRIX
{
// The axis and angle of a 3 x 3 rotation (floats, row by row). The angle
// comes from the branch that is well conditioned for it: asin of the skew
// part near 0, acos of the trace in between, and near pi the axis from the
// symmetric part, signed to agree with the skew part. A rotation by 0 gives
// the x axis. No failure.
void RotationToAxisAngle(const float rotation[9], float axis[3], float& angle);
}
