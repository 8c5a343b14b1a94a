#pragma once

namespace VRIX
{
// The axis and angle of a 3 x 3 rotation (floats, row by row). The angle
// comes from the branch that is well conditioned for it: asin of the skew
// part near 0, acos of the trace in between, and near pi the axis from the
// symmetric part, signed to agree with the skew part. A rotation by 0 gives
// the x axis. No failure.
void RotationToAxisAngle(const float rotation[9], float axis[3], float& angle);

// The double-precision twin (rows of doubles): asin of the skew part below
// 45 degrees, acos of the trace up to 135, above that the axis from the
// largest diagonal term of the symmetric part, signed by the skew part. The
// axis is normalised when its length is not 0 (a rotation by 0 gives a zero
// axis and angle 0).
void RotationToAxisAngleD(const double rotation[9], double axis[3], double& angle);
}
