/*
 * Converts rotations between quaternions and axis-angle, matrix, Euler and look-direction forms,
 * and interpolates and compares them. The 3x3 matrix is the common intermediate: the 4x4
 * conversions, QuaternionToEuler and LookRotationToQuaternion all pass through it. Most functions
 * rely on unit-length input without checking it; QuaternionToAxisAngle normalises its own. No
 * state is kept between calls.
 */
#include "Runtime/Math/Quaternion.h"

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"

Quaternionf AxisAngleToQuaternion(const Vector3f& axis, float angle)
{
    const float half = angle * 0.5f;
    const float s = std::sin(half);
    return Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(half));
}

void QuaternionToAxisAngle(const Quaternionf& q, Vector3f& axis, float& angle)
{
    const Quaternionf n = NormalizeSafe(q);
    // Rounding can leave w just beyond 1, where acos would return NaN.
    angle = 2.0f * std::acos(Clamp(n.w, -1.0f, 1.0f));
    // For a unit quaternion this is the length of the vector part, the sine of the half angle.
    // Near 0 there is no direction to recover, so the x axis stands in; a near-zero q becomes the
    // identity and ends here too.
    const float s = Sqrt(1.0f - n.w * n.w);
    if (s > 0.00001f)
        axis = Vector3f(n.x, n.y, n.z) / s;
    else
        axis = Vector3f(1.0f, 0.0f, 0.0f);
}

void QuaternionToMatrix3x3(const Quaternionf& q, Matrix3x3f& m)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    // Elements 0 to 2 are the rotated x axis, 3 to 5 the y axis and 6 to 8 the z axis. For 90
    // degrees about z, element 0 is 0 and element 1 is 1: x turns into y.
    m.m_Data[0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
    m.m_Data[1] = 2.0f * x * y + 2.0f * w * z;
    m.m_Data[2] = 2.0f * x * z - 2.0f * w * y;
    m.m_Data[3] = 2.0f * x * y - 2.0f * w * z;
    m.m_Data[4] = 1.0f - 2.0f * x * x - 2.0f * z * z;
    m.m_Data[5] = 2.0f * y * z + 2.0f * w * x;
    m.m_Data[6] = 2.0f * x * z + 2.0f * w * y;
    m.m_Data[7] = 2.0f * y * z - 2.0f * w * x;
    m.m_Data[8] = 1.0f - 2.0f * x * x - 2.0f * y * y;
}

void QuaternionToMatrix4x4(const Quaternionf& q, Matrix4x4f& out)
{
    Matrix3x3f r;
    QuaternionToMatrix3x3(q, r);
    out = r;
}

Quaternionf MatrixToQuaternion(const Matrix3x3f& m)
{
    Quaternionf q;
    const float trace = m.Get(0, 0) + m.Get(1, 1) + m.Get(2, 2);
    // For a rotation the trace is 4*w*w - 1, so a positive one means |w| > 0.5 and dividing by w
    // is well conditioned.
    if (trace > 0.0f)
    {
        float s = Sqrt(trace + 1.0f);
        q.w = s * 0.5f;
        s = 0.5f / s;
        q.x = (m.Get(2, 1) - m.Get(1, 2)) * s;
        q.y = (m.Get(0, 2) - m.Get(2, 0)) * s;
        q.z = (m.Get(1, 0) - m.Get(0, 1)) * s;
    }
    else
    {
        // Otherwise the largest diagonal element marks the largest of x, y and z, which keeps the
        // divisor away from 0. For 180 degrees about y the diagonal is (-1, 1, -1): i = 1, s = 2
        // and q.y = 1.
        static const int kNext[3] = {1, 2, 0};
        int i = 0;
        if (m.Get(1, 1) > m.Get(0, 0))
            i = 1;
        if (m.Get(2, 2) > m.Get(i, i))
            i = 2;
        const int j = kNext[i];
        const int k = kNext[j];
        float s = Sqrt(m.Get(i, i) - m.Get(j, j) - m.Get(k, k) + 1.0f);
        q[i] = s * 0.5f;
        s = 0.5f / s;
        q.w = (m.Get(k, j) - m.Get(j, k)) * s;
        q[j] = (m.Get(j, i) + m.Get(i, j)) * s;
        q[k] = (m.Get(k, i) + m.Get(i, k)) * s;
    }
    return Normalize(q);
}

Quaternionf MatrixToQuaternion(const Matrix4x4f& m)
{
    return MatrixToQuaternion(Matrix3x3f(m));
}

Quaternionf EulerToQuaternion(const Vector3f& e)
{
    const Quaternionf qX(std::sin(e.x * 0.5f), 0.0f, 0.0f, std::cos(e.x * 0.5f));
    const Quaternionf qY(0.0f, std::sin(e.y * 0.5f), 0.0f, std::cos(e.y * 0.5f));
    const Quaternionf qZ(0.0f, 0.0f, std::sin(e.z * 0.5f), std::cos(e.z * 0.5f));
    return (qY * qX) * qZ;
}

Vector3f QuaternionToEuler(const Quaternionf& q)
{
    Matrix3x3f m;
    QuaternionToMatrix3x3(q, m);
    Vector3f euler;
    MatrixToEuler(m, euler);  // the pole values are the answer at the poles too
    return euler;
}

bool LookRotationToQuaternion(const Vector3f& forward, const Vector3f& up, Quaternionf* out)
{
    Matrix3x3f m;
    if (!LookRotationToMatrix(forward, up, &m))
        return false;
    *out = MatrixToQuaternion(m);
    return true;
}

Quaternionf Slerp(const Quaternionf& q1, const Quaternionf& q2In, float t)
{
    Quaternionf q2 = q2In;
    float c = Dot(q1, q2);
    // q2 and -q2 are the same rotation, so flipping the sign selects the shorter arc: c = -0.8
    // becomes 0.8, and the angle falls from about 2.5 to 0.64.
    if (c < 0.0f)
    {
        c = -c;
        q2 = -q2;
    }
    if (c < 0.95f)
    {
        const float angle = std::acos(c);
        const float sinA = std::sin(angle);
        return (q1 * std::sin((1.0f - t) * angle) + q2 * std::sin(t * angle)) / sinA;
    }
    // Nearly the same rotation: sin(angle) is too small to divide by.
    return Normalize(q1 + (q2 - q1) * t);
}

Quaternionf Lerp(const Quaternionf& q1, const Quaternionf& q2In, float t)
{
    // With unit inputs and t in [0, 1], the sign choice also keeps the blend from reaching zero
    // length before it is normalised.
    const Quaternionf q2 = Dot(q1, q2In) < 0.0f ? -q2In : q2In;
    return Normalize(q1 + (q2 - q1) * t);
}

float AngularDistance(const Quaternionf& q1, const Quaternionf& q2)
{
    // The dot product is the cosine of half the angle, hence the doubling. Abs treats q and -q as
    // equal, and the cap at 1 keeps rounding from making acos return NaN.
    return 2.0f * std::acos(FloatMin(Abs(Dot(q1, q2)), 1.0f));
}
