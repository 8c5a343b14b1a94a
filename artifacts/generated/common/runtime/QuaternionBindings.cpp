// OrvexEngine.Quaternion's native helpers (x, y, z, w): rotations about an
// axis, spherical interpolation, the conjugate, Euler angles and the axis
// and angle of a rotation.
#include <cmath>

#include "Runtime/Math/FloatMath.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// The identity for an axis of length 1e-6 or less, whatever the angle; the
// axis need not be unit length.
Quaternionf Quaternion_INTERNAL_CALL_AngleAxis(float angle, const Vector3f* axis)
{
    const float length = Magnitude(*axis);
    if (length <= 1e-6f)
        return Quaternionf::identity;
    // In this order, as the stored rotations were computed.
    const float half = angle / 360.0f * 2.0f * kPI * 0.5f;
    const float s = std::sin(half) / length;
    return Quaternionf(axis->x * s, axis->y * s, axis->z * s, std::cos(half));
}

Quaternionf Quaternion_INTERNAL_CALL_Slerp(const Quaternionf* from, const Quaternionf* to, float t)
{
    return Slerp(*from, *to, Clamp01(t));
}

// The conjugate only: a rotation's inverse when it is unit length.
Quaternionf Quaternion_INTERNAL_CALL_Inverse(const Quaternionf* rotation)
{
    return Conjugate(*rotation);
}

Quaternionf Quaternion_INTERNAL_CALL_Internal_FromEulerRad(const Vector3f* euler)
{
    return EulerToQuaternion(*euler);
}

// The rotation normalised (the identity when shorter than 1e-5); angle
// 2 acos(w). w is clamped to [-1, 1] first, so rounding in the
// normalisation never gives a NaN angle; the axis is (1, 0, 0) for an angle
// of 1e-6 or less and where sqrt(1 - w^2) is 0 (a full turn).
void Quaternion_INTERNAL_CALL_Internal_ToAxisAngleRad(const Quaternionf* rotation, Vector3f* axis, float* angle)
{
    Quaternionf q = *rotation;
    const float length = Magnitude(q);
    q = length < 1e-5f ? Quaternionf::identity : q / length;
    const float w = Clamp(q.w, -1.0f, 1.0f);
    *angle = 2.0f * std::acos(w);
    const float s = Sqrt(1.0f - w * w);
    if (Abs(*angle) <= 1e-6f || s == 0.0f)
        *axis = Vector3f(1.0f, 0.0f, 0.0f);
    else
        *axis = Vector3f(q.x, q.y, q.z) / s;
}
}

void CollectQuaternionBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Quaternion::INTERNAL_CALL_AngleAxis", &Quaternion_INTERNAL_CALL_AngleAxis),
        InternalCall("OrvexEngine.Quaternion::INTERNAL_CALL_Slerp", &Quaternion_INTERNAL_CALL_Slerp),
        InternalCall("OrvexEngine.Quaternion::INTERNAL_CALL_Inverse", &Quaternion_INTERNAL_CALL_Inverse),
        InternalCall("OrvexEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad",
                     &Quaternion_INTERNAL_CALL_Internal_FromEulerRad),
        InternalCall("OrvexEngine.Quaternion::INTERNAL_CALL_Internal_ToAxisAngleRad",
                     &Quaternion_INTERNAL_CALL_Internal_ToAxisAngleRad),
    });
}
