#pragma once
#include <cmath>
#include <cstdint>


namespace VRIX
{
// Rigid poses are twelve values: a 3 x 3 rotation row by row, then the
// translation; a point maps as x' = R x + t.

inline constexpr float kIdentityPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

inline float Dot3(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Whether each of the count values is finite (a pose's twelve, a point's three).
inline bool AllFinite(const float* values, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// The axis and angle of a 3 x 3 rotation (floats, row by row). The angle
// comes from the branch that is well conditioned for it: asin of the skew
// part above 45 degrees' cosine, acos of the trace in between, and below
// -cos 45 degrees pi - asin with the axis from the symmetric part (the
// column of the largest diagonal term by magnitude), signed to agree with
// the skew part. The axis is normalised when it is not zero: a rotation by
// 0 gives a zero axis and angle 0. No failure.
void RotationToAxisAngle(const float rotation[9], float axis[3], float& angle);

// The rigid motion of a twist: translation part v and rotation vector w
// (angle |w|) to a pose (rotation row by row, then translation), R = I + A
// [w]x + B [w]x^2 and t = v + B w x v + C w x (w x v), with A = sin/theta,
// B = (1 - cos)/theta^2, C = (1 - A)/theta^2; their series below an angle of
// 0.01, and t = v for no rotation.
void SE3Exp(const float v[3], const float w[3], float pose[12]);

// The double-precision twin (rows of doubles): asin of the skew part below
// 45 degrees, acos of the trace up to 135, above that the axis from the
// largest diagonal term of the symmetric part, signed by the skew part. The
// axis is normalised when its length is not 0 (a rotation by 0 gives a zero
// axis and angle 0).
void RotationToAxisAngleD(const double rotation[9], double axis[3], double& angle);

// Gram-Schmidt over the rows, in place: the first row normalised, the second
// made orthogonal to it and normalised, the third made orthogonal to both and
// normalised (each norm's reciprocal multiplied in).
void OrthonormalizeRotation(float rotation[9]);
void OrthonormalizeRotationD(double rotation[9]);

// How far pose b lies from pose a: the translation change |t_b - t_a| / |t_b|
// (over |t_a| when t_b is 0, and 0 when both are), and the rotation change,
// the angle of R_b R_a^T over pi (0.5 for a quarter turn). Answers the
// rotation change.
float PoseDifference(const float a[12], const float b[12], float& translationChange, float& rotationChange);

// The logarithm of a rigid motion (double precision): the rotation vector w
// from RotationToAxisAngleD, the translational part V(w)^-1 t with V^-1 =
// I - [w]x / 2 + (1 - (h / tan h)) / |w|^2 [w]x^2, h = |w| / 2 (that term
// only while tan h and h / tan h are positive). twist: (v, w).
void RigidMotionLogD(const double rotation[9], const double translation[3], double twist[6]);

// The smoothed velocity of a rigid motion between consecutive poses, a twist
// per step: the translational part, then the rotation vector.
struct VelocityState
{
    bool first = true;
    double previous[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    double velocity[6] = {0, 0, 0, 0, 0, 0};
    double damping = 1.0;

    // Back to the first-time state; the damping stays.
    void reset();
};

// The first pose only seeds the state (velocity 0). Later ones: the step's
// rotation dR = R R_prev^T (rows orthonormalised) as a rotation vector w,
// its translation dt = t - dR t_prev taken through the logarithm of the
// rigid motion, and velocity := damping (0.7 (v, w) + 0.3 velocity). The
// pose is remembered either way.
void ConstantVelocityUpdate(VelocityState& state, const double pose[12]);

// The exponential map of a twist (v translation, w rotation vector): the
// rotation (row by row) and translation of the rigid motion; series below a
// rotation angle of 1e-5.
void TwistExponential(const double v[3], const double w[3], double rotation[9], double translation[3]);

// The pose the state's velocity moves its last pose to in one step: the step
// motion exp(twist) applied on the left, its rotation rows orthonormalised.
void ConstantVelocityPredict(const VelocityState& state, double predicted[12]);

// The rotation (row by row) by angle about the axis: the plain rotation about
// a coordinate axis when two components are 0 (its sense from the third),
// else Rodrigues' formula on the normalised axis; a zero axis gives the
// identity. Sine and cosine in double precision, rounded to single.
void AxisAngleToRotation(float x, float y, float z, float angle, float rotation[9]);

// The inverse of a rigid pose (rotation row by row, then translation):
// R^T and -R^T t.
void InvertRigidPose(const float pose[12], float out[12]);

// The inverse of a 4 x 4 matrix (row by row) by its adjugate: each cofactor
// from its 3 x 3 minor, transposed, times one over the determinant. False,
// out untouched, when the determinant is 0 or not finite or an entry of the
// inverse would not be (a singular matrix has no inverse to hand out). out
// may be the input.
bool InvertMatrix4x4(const float matrix[16], float out[16]);

// The rotation (row by row) of a quaternion stored (x, y, z, w): q divided
// by its length (in place), its matrix, the rows orthonormalised.
void QuaternionToRotation(float q[4], float rotation[9]);

// The Hamilton product a b of quaternions stored (x, y, z, w); out may be
// either input.
void QuaternionProduct(const float a[4], const float b[4], float out[4]);
}
