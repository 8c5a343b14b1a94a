// OrvexEngine.Matrix4x4's native helpers (sixteen floats, column by column
// like the engine's matrices): the general inverse, transpose, identity
// test, TRS, orthographic and perspective projections.
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// All zeros when the matrix has no inverse.
Matrix4x4f Matrix4x4_INTERNAL_CALL_Inverse(const Matrix4x4f* matrix)
{
    Matrix4x4f inverse = *matrix;
    InvertMatrix4x4(inverse.m_Data, inverse.m_Data);
    return inverse;
}

Matrix4x4f Matrix4x4_INTERNAL_CALL_Transpose(const Matrix4x4f* matrix)
{
    Matrix4x4f transposed = *matrix;
    return transposed.Transpose();
}

// False, and a zero result, for a zero pivot or a result that is not finite.
ScriptingBool Matrix4x4_INTERNAL_CALL_Invert(const Matrix4x4f* input, Matrix4x4f* result)
{
    return ToScriptingBool(InvertMatrix4x4(input->m_Data, result->m_Data));
}

ScriptingBool Matrix4x4_get_isIdentity(const Matrix4x4f* self)
{
    return ToScriptingBool(self->IsIdentity(1e-5f));
}

Matrix4x4f Matrix4x4_INTERNAL_CALL_TRS(const Vector3f* position, const Quaternionf* rotation, const Vector3f* scale)
{
    Matrix4x4f matrix;
    matrix.SetTRS(*position, *rotation, *scale);
    return matrix;
}

Matrix4x4f Matrix4x4_Ortho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    Matrix4x4f matrix;
    matrix.SetOrtho(left, right, bottom, top, zNear, zFar);
    return matrix;
}

Matrix4x4f Matrix4x4_Perspective(float fov, float aspect, float zNear, float zFar)
{
    Matrix4x4f matrix;
    matrix.SetPerspective(fov, aspect, zNear, zFar);
    return matrix;
}
}

void CollectMatrix4x4Bindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Matrix4x4::INTERNAL_CALL_Inverse", &Matrix4x4_INTERNAL_CALL_Inverse),
        InternalCall("OrvexEngine.Matrix4x4::INTERNAL_CALL_Transpose", &Matrix4x4_INTERNAL_CALL_Transpose),
        InternalCall("OrvexEngine.Matrix4x4::INTERNAL_CALL_Invert", &Matrix4x4_INTERNAL_CALL_Invert),
        InternalCall("OrvexEngine.Matrix4x4::get_isIdentity", &Matrix4x4_get_isIdentity),
        InternalCall("OrvexEngine.Matrix4x4::INTERNAL_CALL_TRS", &Matrix4x4_INTERNAL_CALL_TRS),
        InternalCall("OrvexEngine.Matrix4x4::Ortho", &Matrix4x4_Ortho),
        InternalCall("OrvexEngine.Matrix4x4::Perspective", &Matrix4x4_Perspective),
    });
}
