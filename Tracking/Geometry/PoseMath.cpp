/*
 * Converts between the matrix, axis-angle, twist and quaternion forms of rotations and rigid
 * motions, and runs a constant-velocity motion model on top of them. A 12-element pose is a
 * row-major 3 x 3 rotation followed by the translation; a 6-element twist has the translational
 * part before the rotational one. ConstantVelocityUpdate takes the logarithm of the motion between
 * two poses and blends it into the state's velocity, and ConstantVelocityPredict applies the
 * exponential of that velocity to the last pose. Products of rotations drift from orthonormal
 * through rounding, so they are orthonormalised before further use.
 */
#include "Tracking/Geometry/PoseMath.h"

#include <algorithm>
#include <cmath>

namespace VRIX
{
namespace
{
constexpr float kCosQuarterPi = 0.70710677f;
constexpr float kPi = 3.14159265358979f;

bool Normalise(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero or NaN length leaves the vector unchanged, so the identity rotation ends up with a
    // zero axis and angle 0.
    if (!(length > 0.0f))
        return false;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
    return true;
}
}

void RotationToAxisAngle(const float r[9], float axis[3], float& angle)
{
    // The trace gives the cosine, and the skew part s is the axis times the sine. acos is
    // inaccurate near 0 and 180 degrees and asin near 90, so the range picks the function: 10
    // degrees uses asin(0.174), 90 degrees uses acos(0) and 170 degrees uses pi - asin(0.174).
    const float cosine = (r[0] + r[4] + r[8] - 1.0f) * 0.5f;
    const float s[3] = {(r[7] - r[5]) * 0.5f, (r[2] - r[6]) * 0.5f, (r[3] - r[1]) * 0.5f};
    const float sine = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    const float clamped = sine > 1.0f ? 1.0f : sine;

    if (cosine >= -kCosQuarterPi)
    {
        if (cosine > kCosQuarterPi)
            angle = sine == 0.0f ? 0.0f : std::asin(clamped);
        else
            angle = std::acos(cosine);
        axis[0] = s[0];
        axis[1] = s[1];
        axis[2] = s[2];
        Normalise(axis);
        return;
    }

    angle = kPi - std::asin(clamped);
    // R - cos I is (1 - cos) a a^T plus the skew part: the column of its
    // symmetric part with the largest diagonal term is the best-conditioned
    // multiple of the axis; the skew part only gives its sign.
    const float d0 = r[0] - cosine, d1 = r[4] - cosine, d2 = r[8] - cosine;
    const float a0 = std::fabs(d0), a1 = std::fabs(d1), a2 = std::fabs(d2);
    const float largest = a0 > a1 ? a0 : a1;
    // For a half turn about z the matrix is diag(-1, -1, 1): cosine is -1, the diagonal terms are
    // 0, 0 and 2, and the third column gives (0, 0, 2), normalised to (0, 0, 1).
    if (a1 > a0 && !(a2 > largest))
    {
        axis[0] = (r[3] + r[1]) * 0.5f;
        axis[1] = d1;
        axis[2] = (r[7] + r[5]) * 0.5f;
    }
    else if (a2 > largest)
    {
        axis[0] = (r[2] + r[6]) * 0.5f;
        axis[1] = (r[7] + r[5]) * 0.5f;
        axis[2] = d2;
    }
    else
    {
        axis[0] = d0;
        axis[1] = (r[3] + r[1]) * 0.5f;
        axis[2] = (r[2] + r[6]) * 0.5f;
    }
    // At exactly 180 degrees s is zero and the axis is kept as it is; both signs then describe the
    // same rotation.
    if (axis[0] * s[0] + axis[1] * s[1] + axis[2] * s[2] < 0.0f)
    {
        axis[0] = -axis[0];
        axis[1] = -axis[1];
        axis[2] = -axis[2];
    }
    Normalise(axis);
}

// The translation is V v with V = I + b [w]x + c [w]x^2, so with a rotation it generally differs
// from v. v is still read after the rotation has been written, so it must not lie inside pose.
void SE3Exp(const float v[3], const float w[3], float pose[12])
{
    const float theta2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    const float theta = std::sqrt(theta2);
    float a, b, c;
    if (theta == 0.0f)
    {
        a = 1.0f;
        b = 0.5f;
        c = 0.0f;  // no rotation: the translation is v itself
    }
    else if (theta < 0.01f)
    {
        // The closed forms cancel badly this close to 0.
        a = 1.0f - theta2 / 6.0f;
        b = 0.5f - theta2 / 24.0f;
        c = 1.0f / 6.0f - theta2 / 120.0f;
    }
    else
    {
        a = std::sin(theta) / theta;
        b = (1.0f - std::cos(theta)) / theta2;
        c = (1.0f - a) / theta2;
    }
    // R = I + a [w]x + b [w]x^2, row by row; [w]x^2 = w w^T - |w|^2 I.
    const float x = w[0], y = w[1], z = w[2];
    pose[0] = 1.0f + b * (x * x - theta2);
    pose[1] = -a * z + b * x * y;
    pose[2] = a * y + b * x * z;
    pose[3] = a * z + b * x * y;
    pose[4] = 1.0f + b * (y * y - theta2);
    pose[5] = -a * x + b * y * z;
    pose[6] = -a * y + b * x * z;
    pose[7] = a * x + b * y * z;
    pose[8] = 1.0f + b * (z * z - theta2);
    if (theta == 0.0f)
    {
        pose[9] = v[0];
        pose[10] = v[1];
        pose[11] = v[2];
        return;
    }
    // Two nested cross products replace [w]x v and [w]x^2 v, so no matrix square is needed.
    const float wv[3] = {y * v[2] - z * v[1], z * v[0] - x * v[2], x * v[1] - y * v[0]};
    const float wwv[3] = {y * wv[2] - z * wv[1], z * wv[0] - x * wv[2], x * wv[1] - y * wv[0]};
    for (int i = 0; i < 3; ++i)
        pose[9 + i] = v[i] + b * wv[i] + c * wwv[i];
}

// Follows the ranges and the column choice of the float version. kPi is widened from float as
// well, so a half turn comes out as about 3.14159274. A zero axis stays zero.
void RotationToAxisAngleD(const double m[9], double axis[3], double& angle)
{
    // The single-precision threshold, widened.
    constexpr double kThreshold = static_cast<double>(kCosQuarterPi);
    const double q = (m[0] + m[4] + m[8] - 1.0) / 2.0;
    const double a[3] = {(m[7] - m[5]) / 2.0, (m[2] - m[6]) / 2.0, (m[3] - m[1]) / 2.0};
    const double sine = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (q < -kThreshold)
    {
        angle = static_cast<double>(kPi) - std::asin(sine > 1.0 ? 1.0 : sine);
        const double d0 = std::fabs(m[0] - q), d1 = std::fabs(m[4] - q), d2 = std::fabs(m[8] - q);
        const double largest = d0 > d1 ? d0 : d1;
        if (d2 > largest)
            axis[0] = (m[2] + m[6]) / 2.0, axis[1] = (m[5] + m[7]) / 2.0, axis[2] = m[8] - q;
        else if (d1 > d0)
            axis[0] = (m[1] + m[3]) / 2.0, axis[1] = m[4] - q, axis[2] = (m[5] + m[7]) / 2.0;
        else
            axis[0] = m[0] - q, axis[1] = (m[1] + m[3]) / 2.0, axis[2] = (m[2] + m[6]) / 2.0;
        if (a[0] * axis[0] + a[1] * axis[1] + a[2] * axis[2] < 0.0)
            axis[0] = -axis[0], axis[1] = -axis[1], axis[2] = -axis[2];
    }
    else
    {
        axis[0] = a[0], axis[1] = a[1], axis[2] = a[2];
        if (q <= kThreshold)
            angle = std::acos(q > 1.0 ? 1.0 : q);
        else
            angle = sine > 0.0 ? std::asin(sine > 1.0 ? 1.0 : sine) : 0.0;
    }
    const double length2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
    if (length2 > 0.0)
    {
        const double length = std::sqrt(length2);
        axis[0] /= length, axis[1] /= length, axis[2] /= length;
    }
}

namespace
{
template<class T>
void OrthonormalizeRows(T r[9])
{
    // Held in locals: through the array the compiler reloads every element
    // after each store. The operations and their order are the same.
    T a0 = r[0], a1 = r[1], a2 = r[2];
    T b0 = r[3], b1 = r[4], b2 = r[5];
    T c0 = r[6], c1 = r[7], c2 = r[8];
    // Gram-Schmidt: the first row keeps its direction, the second loses its part along the first,
    // and the third its parts along both. The rows must be linearly independent, since a row that
    // vanishes leads to a division by zero. Handedness is kept, so a reflection stays one.
    // Example: (2,0,0), (1,1,0), (0,0,3) has d10 = 1 and becomes the identity.
    const T n0 = T(1) / std::sqrt(a0 * a0 + a1 * a1 + a2 * a2);
    a0 *= n0, a1 *= n0, a2 *= n0;
    const T d10 = b0 * a0 + b1 * a1 + b2 * a2;
    b0 -= d10 * a0, b1 -= d10 * a1, b2 -= d10 * a2;
    const T n1 = T(1) / std::sqrt(b0 * b0 + b1 * b1 + b2 * b2);
    b0 *= n1, b1 *= n1, b2 *= n1;
    const T d20 = c0 * a0 + c1 * a1 + c2 * a2;
    c0 -= d20 * a0, c1 -= d20 * a1, c2 -= d20 * a2;
    const T d21 = c0 * b0 + c1 * b1 + c2 * b2;
    c0 -= d21 * b0, c1 -= d21 * b1, c2 -= d21 * b2;
    const T n2 = T(1) / std::sqrt(c0 * c0 + c1 * c1 + c2 * c2);
    c0 *= n2, c1 *= n2, c2 *= n2;
    r[0] = a0, r[1] = a1, r[2] = a2;
    r[3] = b0, r[4] = b1, r[5] = b2;
    r[6] = c0, r[7] = c1, r[8] = c2;
}

// c = a b for 3 x 3 matrices row by row; c must be neither input.
template<class T>
void Multiply3(const T a[9], const T b[9], T c[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

void Cross(const double a[3], const double b[3], double c[3])
{
    // c is written while a and b are still being read, so it must be separate from both.
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

// The smoothing weights are the single-precision constants, widened.
constexpr double kNewWeight = static_cast<double>(0.7f);
constexpr double kOldWeight = static_cast<double>(0.3f);
}

void OrthonormalizeRotation(float rotation[9])
{
    OrthonormalizeRows(rotation);
}

void OrthonormalizeRotationD(double rotation[9])
{
    OrthonormalizeRows(rotation);
}

float PoseDifference(const float a[12], const float b[12], float& translationChange, float& rotationChange)
{
    // The relative rotation R_b R_a^T: its angle is that of R_a R_b^T too.
    float m[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = b[3 * i] * a[3 * j] + b[3 * i + 1] * a[3 * j + 1] + b[3 * i + 2] * a[3 * j + 2];
    OrthonormalizeRows(m);
    float axis[3];
    float angle = 0.0f;
    RotationToAxisAngle(m, axis, angle);
    const float ax = angle * axis[0], ay = angle * axis[1], az = angle * axis[2];
    // The length of angle times axis is the angle itself, so this is the rotation as a fraction of
    // a half turn: 90 degrees gives 0.5.
    rotationChange = std::sqrt(ax * ax + ay * ay + az * az) / 3.1415927f;

    const float dx = b[9] - a[9], dy = b[10] - a[10], dz = b[11] - a[11];
    const float change = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float lengthB = std::sqrt(b[9] * b[9] + b[10] * b[10] + b[11] * b[11]);
    const float lengthA = std::sqrt(a[9] * a[9] + a[10] * a[10] + a[11] * a[11]);
    // The change is relative to b's distance: going from (0,0,2) to (0,0,2.5) gives 0.5 / 2.5 =
    // 0.2. If b is at the origin and a is not, the result is 1.
    if (lengthB > 0.0f)
        translationChange = change / lengthB;
    else if (lengthA > 0.0f)
        translationChange = change / lengthA;
    else
        translationChange = 0.0f;
    return rotationChange;
}

void VelocityState::reset()
{
    // With the flag set, the next update just stores its pose and leaves the velocity at zero.
    // damping is not touched here.
    first = true;
    static const double kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::copy(kIdentity, kIdentity + 12, previous);
    std::fill(velocity, velocity + 6, 0.0);
}

void RigidMotionLogD(const double rotation[9], const double translation[3], double twist[6])
{
    double axis[3];
    double theta = 0.0;
    RotationToAxisAngleD(rotation, axis, theta);
    const double w[3] = {axis[0] * theta, axis[1] * theta, axis[2] * theta};
    const double thetaW = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);

    // v = V(w)^-1 t.
    double v[3] = {translation[0], translation[1], translation[2]};
    // c is the factor of [w]x^2 in the inverse of V. Without rotation tanH is 0, the block is
    // skipped and v stays the translation. For a quarter turn h is 0.785, tanH is 1 and c is about
    // 0.087.
    const double h = thetaW / 2.0;
    const double tanH = std::tan(h);
    if (tanH > 0.0 && h / tanH > 0.0)
    {
        const double c = (1.0 - h / tanH) / (thetaW * thetaW);
        double wxt[3], wxwxt[3];
        Cross(w, translation, wxt);
        Cross(w, wxt, wxwxt);
        for (int k = 0; k < 3; ++k)
            v[k] = translation[k] - 0.5 * wxt[k] + c * wxwxt[k];
    }
    for (int k = 0; k < 3; ++k)
    {
        twist[k] = v[k];
        twist[3 + k] = w[k];
    }
}

// The motion is taken as a left factor: the new pose is (dR, dt) applied to the previous one. No
// time enters, so the velocity is per update and not per second.
void ConstantVelocityUpdate(VelocityState& state, const double pose[12])
{
    if (state.first)
    {
        std::copy(pose, pose + 12, state.previous);
        state.first = false;
        std::fill(state.velocity, state.velocity + 6, 0.0);
        return;
    }
    const double* r0 = state.previous;
    // dR = R R0^T.
    double dR[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            dR[3 * i + j] = pose[3 * i] * r0[3 * j] + pose[3 * i + 1] * r0[3 * j + 1] + pose[3 * i + 2] * r0[3 * j + 2];
    OrthonormalizeRows(dR);
    double dt[3];
    for (int i = 0; i < 3; ++i)
        dt[i] = pose[9 + i] - (dR[3 * i] * r0[9] + dR[3 * i + 1] * r0[10] + dR[3 * i + 2] * r0[11]);

    double twist[6];
    RigidMotionLogD(dR, dt, twist);
    // With a damping of 1, a steady twist component of 1 moves the velocity from 0 to 0.7 and then
    // to 0.91.
    for (int k = 0; k < 6; ++k)
        state.velocity[k] = state.damping * (kNewWeight * twist[k] + kOldWeight * state.velocity[k]);
    // This has to come last, because r0 points into state.previous.
    std::copy(pose, pose + 12, state.previous);
}

// The double-precision counterpart of SE3Exp, with separate outputs; it undoes RigidMotionLogD for
// rotations below a half turn. With no rotation, the identity and v written first are already the
// answer.
void TwistExponential(const double v[3], const double w[3], double rotation[9], double translation[3])
{
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(kIdentity, kIdentity + 9, rotation);
    std::copy(v, v + 3, translation);
    if (theta <= 0.0)
        return;
    double a, b, c;  // sin t / t, (1 - cos t) / t^2, (1 - sin t / t) / t^2
    const double t2 = theta * theta;
    // Near zero the subtractions in b and c lose most of their digits, so the leading series terms
    // are used.
    if (theta < 1e-5)
    {
        a = 1.0 - t2 / 6.0;
        b = 0.5 - t2 / 24.0;
        c = 1.0 / 6.0 - t2 / 120.0;
    }
    else
    {
        a = std::sin(theta) / theta;
        b = (1.0 - std::cos(theta)) / t2;
        c = (1.0 - a) / t2;
    }
    // [w]x and its square.
    const double k[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
    double k2[9];
    Multiply3(k, k, k2);
    for (int i = 0; i < 9; ++i)
        rotation[i] += a * k[i] + b * k2[i];
    double wxv[3], wxwxv[3];
    Cross(w, v, wxv);
    Cross(w, wxv, wxwxv);
    for (int i = 0; i < 3; ++i)
        translation[i] = v[i] + b * wxv[i] + c * wxwxv[i];
}

// The state is not advanced, so repeated calls return the same prediction. After the first pose
// the velocity is zero and that pose comes back. predicted must not be state.previous, which is
// read while predicted is written.
void ConstantVelocityPredict(const VelocityState& state, double predicted[12])
{
    double rs[9], ts[3];
    TwistExponential(state.velocity, state.velocity + 3, rs, ts);
    const double* r = state.previous;
    Multiply3(rs, r, predicted);
    OrthonormalizeRows(predicted);
    for (int i = 0; i < 3; ++i)
        predicted[9 + i] = rs[3 * i] * r[9] + rs[3 * i + 1] * r[10] + rs[3 * i + 2] * r[11] + ts[i];
}

void AxisAngleToRotation(float x, float y, float z, float angle, float rotation[9])
{
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(kIdentity, kIdentity + 9, rotation);
    const int zeros = (x == 0.0f) + (y == 0.0f) + (z == 0.0f);
    // Handled apart so that the entries outside the turning plane stay exactly 0 and 1. The
    // component's size does not matter, just its sign. For an axis along +z, i is 0 and j is 1, so
    // rotation[1] is -s and rotation[3] is s.
    if (zeros == 2)
    {
        // About a coordinate axis: the two other axes (i, j) turn.
        const float signedSine = (x + y + z) < 0.0f ? -s : s;
        const int axis = x != 0.0f ? 0 : y != 0.0f ? 1 : 2;
        const int i = (axis + 1) % 3, j = (axis + 2) % 3;
        rotation[3 * i + i] = c;
        rotation[3 * j + j] = c;
        rotation[3 * i + j] = -signedSine;
        rotation[3 * j + i] = signedSine;
        return;
    }
    const float length2 = x * x + y * y + z * z;
    // A zero or NaN axis leaves the identity written above.
    if (!(length2 > 0.0f))
        return;
    const float scale = 1.0f / std::sqrt(length2);
    const float n[3] = {x * scale, y * scale, z * scale};
    const float skew[9] = {0, -n[2], n[1], n[2], 0, -n[0], -n[1], n[0], 0};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            rotation[3 * r + col] = (r == col ? c : 0.0f) + (1.0f - c) * n[r] * n[col] + s * skew[3 * r + col];
}

// The transpose serves as the inverse, so the rotation must be orthonormal. out must be separate
// from pose, and its rotation has to be complete before the second loop uses it: the new
// translation is -R^T t.
void InvertRigidPose(const float pose[12], float out[12])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = pose[3 * j + i];
    for (int i = 0; i < 3; ++i)
        out[9 + i] = -(out[3 * i] * pose[9] + out[3 * i + 1] * pose[10] + out[3 * i + 2] * pose[11]);
}

bool InvertMatrix4x4(const float matrix[16], float out[16])
{
    // The 3 x 3 minor of (row, column), in double.
    auto minor = [&](int row, int column) {
        double m[9];
        int k = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (r != row && c != column)
                    m[k++] = matrix[4 * r + c];
        return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
               m[2] * (m[3] * m[7] - m[4] * m[6]);
    };
    double cofactor[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            cofactor[4 * r + c] = ((r + c) % 2 == 0 ? 1.0 : -1.0) * minor(r, c);
    double determinant = 0.0;
    for (int c = 0; c < 4; ++c)
        determinant += double(matrix[c]) * cofactor[c];
    // The test is for exactly zero, so a nearly singular matrix goes on and is refused later if an
    // entry of its inverse is not finite.
    if (determinant == 0.0 || !std::isfinite(determinant))
        return false;
    const double scale = 1.0 / determinant;
    float inverse[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            // The inverse is the transposed cofactor matrix over the determinant, hence the
            // swapped indices. It is gathered in a local array, so out is unchanged on failure and
            // may be the input matrix.
            inverse[4 * r + c] = static_cast<float>(cofactor[4 * c + r] * scale);
            if (!std::isfinite(inverse[4 * r + c]))
                return false;
        }
    for (int i = 0; i < 16; ++i)
        out[i] = inverse[i];
    return true;
}

// The order is x, y, z, then the scalar. The caller's q is normalised in place and must not be
// zero. For (0, 0, 1, 1), z and s become 0.707, so r[0] is 0, r[1] is -1 and r[3] is 1: a quarter
// turn about z.
void QuaternionToRotation(float q[4], float rotation[9])
{
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i)
        q[i] /= length;
    const float x = q[0], y = q[1], z = q[2], s = q[3];
    const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * s),     2 * (x * z + y * s),
                        2 * (x * y + z * s),     1 - 2 * (x * x + z * z), 2 * (y * z - x * s),
                        2 * (x * z - y * s),     2 * (y * z + x * s),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 9; ++i)
        rotation[i] = r[i];
    OrthonormalizeRotation(rotation);
}

// The Hamilton product: as a rotation, out applies b first and then a. Both inputs are copied
// before the first write, so out may be either of them. The result is not renormalised.
void QuaternionProduct(const float a[4], const float b[4], float out[4])
{
    const float x1 = a[0], y1 = a[1], z1 = a[2], w1 = a[3];
    const float x2 = b[0], y2 = b[1], z2 = b[2], w2 = b[3];
    out[0] = w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2;
    out[1] = w1 * y2 - x1 * z2 + y1 * w2 + z1 * x2;
    out[2] = w1 * z2 + x1 * y2 - y1 * x2 + z1 * w2;
    out[3] = w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2;
}
}
