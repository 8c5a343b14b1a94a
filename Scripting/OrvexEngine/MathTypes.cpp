#include "Scripting/OrvexEngine/MathTypes.h"

#include <cfloat>
#include <cstddef>
#include <type_traits>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
ORVEX_CHECK_LAYOUT(Vector2, x, y, 2, 4);
ORVEX_CHECK_LAYOUT(Vector3, x, z, 3, 4);
ORVEX_CHECK_LAYOUT(Vector4, x, w, 4, 4);
ORVEX_CHECK_LAYOUT(Quaternion, x, w, 4, 4);
ORVEX_CHECK_LAYOUT(Matrix4x4, m00, m33, 16, 4);
ORVEX_CHECK_LAYOUT(Color, r, a, 4, 4);
ORVEX_CHECK_LAYOUT(Color32, r, a, 4, 1);
ORVEX_CHECK_LAYOUT(Rect, m_XMin, m_Height, 4, 4);
static_assert(offsetof(Matrix4x4, m01) == 16 && offsetof(Matrix4x4, m10) == 4, "column-major storage");

void ThrowIndexOutOfRange(const char* message)
{
    mrt::RaiseByName("System", "IndexOutOfRangeException", message);
}

float Mathf::Max(mrt::Array* values)
{
    NotNull(values);
    const uint32_t length = mrt::ArrayLength(values);
    if (length == 0)
        return 0.0f;
    const float* elements = reinterpret_cast<const float*>(mrt::ArrayData(values));
    float result = elements[0];
    for (uint32_t i = 1; i < length; ++i)
        if (elements[i] > result)
            result = elements[i];
    return result;
}

// ---- the value types' classes in "OrvexEngine.dll" ----

namespace
{
#define ORVEX_PUBLIC(T, member) ORVEX_VALUE_FIELD(T, member)

const mrt::FieldDef kVector2Fields[] = {ORVEX_PUBLIC(Vector2, x), ORVEX_PUBLIC(Vector2, y)};
const mrt::FieldDef kVector3Fields[] = {ORVEX_PUBLIC(Vector3, x), ORVEX_PUBLIC(Vector3, y), ORVEX_PUBLIC(Vector3, z)};
const mrt::FieldDef kVector4Fields[] = {ORVEX_PUBLIC(Vector4, x), ORVEX_PUBLIC(Vector4, y), ORVEX_PUBLIC(Vector4, z),
                                        ORVEX_PUBLIC(Vector4, w)};
const mrt::FieldDef kQuaternionFields[] = {ORVEX_PUBLIC(Quaternion, x), ORVEX_PUBLIC(Quaternion, y),
                                           ORVEX_PUBLIC(Quaternion, z), ORVEX_PUBLIC(Quaternion, w)};
const mrt::FieldDef kMatrix4x4Fields[] = {
    ORVEX_PUBLIC(Matrix4x4, m00), ORVEX_PUBLIC(Matrix4x4, m10), ORVEX_PUBLIC(Matrix4x4, m20),
    ORVEX_PUBLIC(Matrix4x4, m30), ORVEX_PUBLIC(Matrix4x4, m01), ORVEX_PUBLIC(Matrix4x4, m11),
    ORVEX_PUBLIC(Matrix4x4, m21), ORVEX_PUBLIC(Matrix4x4, m31), ORVEX_PUBLIC(Matrix4x4, m02),
    ORVEX_PUBLIC(Matrix4x4, m12), ORVEX_PUBLIC(Matrix4x4, m22), ORVEX_PUBLIC(Matrix4x4, m32),
    ORVEX_PUBLIC(Matrix4x4, m03), ORVEX_PUBLIC(Matrix4x4, m13), ORVEX_PUBLIC(Matrix4x4, m23),
    ORVEX_PUBLIC(Matrix4x4, m33)};
const mrt::FieldDef kColorFields[] = {ORVEX_PUBLIC(Color, r), ORVEX_PUBLIC(Color, g), ORVEX_PUBLIC(Color, b),
                                      ORVEX_PUBLIC(Color, a)};
const mrt::FieldDef kColor32Fields[] = {ORVEX_PUBLIC(Color32, r), ORVEX_PUBLIC(Color32, g), ORVEX_PUBLIC(Color32, b),
                                        ORVEX_PUBLIC(Color32, a)};
const mrt::FieldDef kRectFields[] = {
    ORVEX_VALUE_FIELD_FLAGS(Rect, m_XMin, mrt::kFieldAttrPrivate), ORVEX_VALUE_FIELD_FLAGS(Rect, m_YMin, mrt::kFieldAttrPrivate),
    ORVEX_VALUE_FIELD_FLAGS(Rect, m_Width, mrt::kFieldAttrPrivate), ORVEX_VALUE_FIELD_FLAGS(Rect, m_Height, mrt::kFieldAttrPrivate)};
#undef ORVEX_PUBLIC

constexpr mrt::ClassDef ValueClass(const char* name, int32_t size, const mrt::FieldDef* fields, int32_t fieldCount)
{
    return mrt::ClassDef{.nameSpace = "OrvexEngine",
                         .name = name,
                         .parent = &mrt::kValueTypeClass,
                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrSerializable,
                         .elementType = mrt::kTypeValueType,
                         .instanceSize = kObjectHeaderSize + size,
                         .fields = fields,
                         .fieldCount = fieldCount,
                         .image = &kImage};
}

// The unboxed value of other when it is a boxed T, else null.
template<class T>
const T* Unboxed(mrt::Object* other)
{
    return other != nullptr && other->klass == &T::kClassDef ? static_cast<const T*>(mrt::Unbox(other)) : nullptr;
}
}

#define ORVEX_VALUE_CLASS(T) \
    const mrt::ClassDef T::kClassDef = ValueClass(#T, sizeof(T), k##T##Fields, MRT_COUNT(k##T##Fields))
ORVEX_VALUE_CLASS(Vector2);
ORVEX_VALUE_CLASS(Vector3);
ORVEX_VALUE_CLASS(Vector4);
ORVEX_VALUE_CLASS(Quaternion);
ORVEX_VALUE_CLASS(Matrix4x4);
ORVEX_VALUE_CLASS(Color);
ORVEX_VALUE_CLASS(Color32);
ORVEX_VALUE_CLASS(Rect);
#undef ORVEX_VALUE_CLASS

// ---- indexers ----

float Vector2::operator[](int32_t index) const
{
    if (index == 0)
        return x;
    if (index == 1)
        return y;
    ThrowIndexOutOfRange("Invalid Vector2 index!");
}

float Vector3::operator[](int32_t index) const
{
    if (index < 0 || index > 2)
        ThrowIndexOutOfRange("Invalid Vector3 index!");
    return (&x)[index];
}

float Matrix4x4::Get(int32_t index) const
{
    if (index < 0 || index > 15)
        ThrowIndexOutOfRange("Invalid matrix index!");
    return (&m00)[index];
}

void Matrix4x4::Set(int32_t index, float value)
{
    if (index < 0 || index > 15)
        ThrowIndexOutOfRange("Invalid matrix index!");
    (&m00)[index] = value;
}

void Matrix4x4::SetColumn(int32_t i, Vector4 v)
{
    Set(i * 4, v.x);
    Set(i * 4 + 1, v.y);
    Set(i * 4 + 2, v.z);
    Set(i * 4 + 3, v.w);
}

void Matrix4x4::SetRow(int32_t i, Vector4 v)
{
    Set(i, v.x);
    Set(i + 4, v.y);
    Set(i + 8, v.z);
    Set(i + 12, v.w);
}

float Color::Get(int32_t index) const
{
    if (index < 0 || index > 3)
        ThrowIndexOutOfRange("Invalid Color index!");
    return (&r)[index];
}

void Color::Set(int32_t index, float value)
{
    if (index < 0 || index > 3)
        ThrowIndexOutOfRange("Invalid Color index!");
    (&r)[index] = value;
}

// ---- exact equality ----

bool Vector2::Equals(mrt::Object* other) const
{
    const Vector2* o = Unboxed<Vector2>(other);
    return o != nullptr && FloatEquals(x, o->x) && FloatEquals(y, o->y);
}

bool Vector3::Equals(mrt::Object* other) const
{
    const Vector3* o = Unboxed<Vector3>(other);
    return o != nullptr && FloatEquals(x, o->x) && FloatEquals(y, o->y) && FloatEquals(z, o->z);
}

bool Vector4::Equals(mrt::Object* other) const
{
    const Vector4* o = Unboxed<Vector4>(other);
    return o != nullptr && EqualsExactly(*o);
}

bool Quaternion::Equals(mrt::Object* other) const
{
    const Quaternion* o = Unboxed<Quaternion>(other);
    return o != nullptr && Vector4{x, y, z, w}.EqualsExactly({o->x, o->y, o->z, o->w});
}

bool Matrix4x4::Equals(mrt::Object* other) const
{
    const Matrix4x4* o = Unboxed<Matrix4x4>(other);
    if (o == nullptr)
        return false;
    for (int32_t c = 0; c < 4; ++c)
        if (!GetColumn(c).EqualsExactly(o->GetColumn(c)))
            return false;
    return true;
}

bool Color::Equals(mrt::Object* other) const
{
    const Color* o = Unboxed<Color>(other);
    return o != nullptr && ToVector4().EqualsExactly(o->ToVector4());
}

bool Rect::Equals(mrt::Object* other) const
{
    const Rect* o = Unboxed<Rect>(other);
    return o != nullptr && Vector4{m_XMin, m_YMin, m_Width, m_Height}.EqualsExactly(
                               {o->m_XMin, o->m_YMin, o->m_Width, o->m_Height});
}

// ---- texts, composite formatting in the invariant culture ----

std::string Vector2::ToString() const
{
    return mrt::Format("({0:F1}, {1:F1})", x, y);
}

std::string Vector3::ToString() const
{
    return mrt::Format("({0:F1}, {1:F1}, {2:F1})", x, y, z);
}

std::string Vector3::ToString(const char* format) const
{
    const size_t length = format != nullptr ? std::strlen(format) : 0;
    return mrt::Format("({0}, {1}, {2})", mrt::FormatValue(x, format, length), mrt::FormatValue(y, format, length),
                       mrt::FormatValue(z, format, length));
}

std::string Vector4::ToString() const
{
    return mrt::Format("({0:F1}, {1:F1}, {2:F1}, {3:F1})", x, y, z, w);
}

std::string Quaternion::ToString() const
{
    return mrt::Format("({0:F1}, {1:F1}, {2:F1}, {3:F1})", x, y, z, w);
}

std::string Color::ToString() const
{
    return mrt::Format("RGBA({0:F3}, {1:F3}, {2:F3}, {3:F3})", r, g, b, a);
}

std::string Color32::ToString() const
{
    return mrt::Format("RGBA({0}, {1}, {2}, {3})", r, g, b, a);
}

std::string Rect::ToString() const
{
    return mrt::Format("(x:{0:F2}, y:{1:F2}, width:{2:F2}, height:{3:F2})", m_XMin, m_YMin, m_Width, m_Height);
}

namespace
{
constexpr const char* kMatrixLayout = "{0}\t{1}\t{2}\t{3}\n{4}\t{5}\t{6}\t{7}\n{8}\t{9}\t{10}\t{11}\n"
                                      "{12}\t{13}\t{14}\t{15}\n";

// The elements in row order, each formatted with format.
std::string MatrixText(const Matrix4x4& m, const char* format, size_t length)
{
    std::string texts[16];
    mrt::FormatArgument arguments[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
        {
            const int32_t i = row * 4 + column;
            texts[i] = mrt::FormatValue(m.Get(row, column), format, length);
            arguments[i] = mrt::FormatArgument(texts[i]);
        }
    return mrt::FormatComposite(kMatrixLayout, arguments, 16);
}
}

std::string Matrix4x4::ToString() const
{
    return MatrixText(*this, "F5", 2);
}

std::string Matrix4x4::ToString(const char* format) const
{
    return MatrixText(*this, format, format != nullptr ? std::strlen(format) : 0);
}

// ---- the internal calls of rotations and matrices ----

Quaternion Quaternion::AngleAxis(float angle, Vector3 axis)
{
    return CallInternal<"OrvexEngine.Quaternion::INTERNAL_CALL_AngleAxis(System.Single,OrvexEngine.Vector3&)",
                        Quaternion>(angle, &axis);
}

void Quaternion::ToAngleAxis(float& angle, Vector3& axis) const
{
    Quaternion copy = *this;
    CallInternal<"OrvexEngine.Quaternion::INTERNAL_CALL_Internal_ToAxisAngleRad(OrvexEngine.Quaternion&,"
                 "OrvexEngine.Vector3&,System.Single&)">(&copy, &axis, &angle);
    angle *= 57.29578f;
}

Quaternion Quaternion::Euler(float x, float y, float z)
{
    Vector3 radians{x * 0.017453292f, y * 0.017453292f, z * 0.017453292f};
    return CallInternal<"OrvexEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad(OrvexEngine.Vector3&)", Quaternion>(
        &radians);
}

Quaternion Quaternion::Slerp(Quaternion a, Quaternion b, float t)
{
    return CallInternal<"OrvexEngine.Quaternion::INTERNAL_CALL_Slerp(OrvexEngine.Quaternion&,OrvexEngine.Quaternion&,"
                        "System.Single)",
                        Quaternion>(&a, &b, t);
}

Quaternion Quaternion::Inverse(Quaternion rotation)
{
    return CallInternal<"OrvexEngine.Quaternion::INTERNAL_CALL_Inverse(OrvexEngine.Quaternion&)", Quaternion>(&rotation);
}

Matrix4x4 Matrix4x4::Inverse(Matrix4x4 m)
{
    return CallInternal<"OrvexEngine.Matrix4x4::INTERNAL_CALL_Inverse(OrvexEngine.Matrix4x4&)", Matrix4x4>(&m);
}

Matrix4x4 Matrix4x4::Transpose(Matrix4x4 m)
{
    return CallInternal<"OrvexEngine.Matrix4x4::INTERNAL_CALL_Transpose(OrvexEngine.Matrix4x4&)", Matrix4x4>(&m);
}

bool Matrix4x4::Invert(Matrix4x4 inMatrix, Matrix4x4& dest)
{
    return CallInternal<"OrvexEngine.Matrix4x4::INTERNAL_CALL_Invert(OrvexEngine.Matrix4x4&,OrvexEngine.Matrix4x4&)",
                        int32_t>(&inMatrix, &dest) != 0;
}

bool Matrix4x4::isIdentity() const
{
    return CallInternal<"OrvexEngine.Matrix4x4::get_isIdentity()", int32_t>(this) != 0;
}

Matrix4x4 Matrix4x4::TRS(Vector3 pos, Quaternion q, Vector3 s)
{
    return CallInternal<"OrvexEngine.Matrix4x4::INTERNAL_CALL_TRS(OrvexEngine.Vector3&,OrvexEngine.Quaternion&,"
                        "OrvexEngine.Vector3&)",
                        Matrix4x4>(&pos, &q, &s);
}

Matrix4x4 Matrix4x4::Ortho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    return CallInternal<"OrvexEngine.Matrix4x4::Ortho(System.Single,System.Single,System.Single,System.Single,"
                        "System.Single,System.Single)",
                        Matrix4x4>(left, right, bottom, top, zNear, zFar);
}

Matrix4x4 Matrix4x4::Perspective(float fov, float aspect, float zNear, float zFar)
{
    return CallInternal<"OrvexEngine.Matrix4x4::Perspective(System.Single,System.Single,System.Single,System.Single)",
                        Matrix4x4>(fov, aspect, zNear, zFar);
}
}
