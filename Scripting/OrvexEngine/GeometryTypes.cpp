/*
 * Describes the geometry value types to the managed runtime and holds those of their members that
 * need a native call, a boxed operand or text. Field tables come first, then the class definitions
 * built from them, then the members. Native calls take the address of the value itself, so
 * accumulated lighting is written straight into the caller's object. The boxed Equals members
 * share BoxedAs, which turns null or a box of another class into a plain false.
 */
#include "Scripting/OrvexEngine/GeometryTypes.h"

#include <cstring>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
namespace
{
#define ORVEX_GEOMETRY_FIELD(T, member, flags) ORVEX_VALUE_FIELD_FLAGS(T, member, flags)
constexpr char kReflectionProbeName[] = "ReflectionProbe";
// probe is a bare mrt::Object* in C++, so its managed class has to be named here; the shell
// supplies one from the name.
const mrt::FieldDef kReflectionProbeBlendInfoFields[] = {
    ORVEX_VALUE_FIELD_OF(Rendering::ReflectionProbeBlendInfo, probe, EngineClassShell<kReflectionProbeName>(),
                         mrt::kFieldAttrPublic),
    ORVEX_VALUE_FIELD(Rendering::ReflectionProbeBlendInfo, weight)};
const mrt::FieldDef kRayFields[] = {ORVEX_GEOMETRY_FIELD(Ray, m_Origin, mrt::kFieldAttrPrivate),
                                    ORVEX_GEOMETRY_FIELD(Ray, m_Direction, mrt::kFieldAttrPrivate)};
const mrt::FieldDef kBoundsFields[] = {ORVEX_GEOMETRY_FIELD(Bounds, m_Center, mrt::kFieldAttrPrivate),
                                       ORVEX_GEOMETRY_FIELD(Bounds, m_Extents, mrt::kFieldAttrPrivate)};
const mrt::FieldDef kPlaneFields[] = {ORVEX_GEOMETRY_FIELD(Plane, m_Normal, mrt::kFieldAttrPrivate),
                                      ORVEX_GEOMETRY_FIELD(Plane, m_Distance, mrt::kFieldAttrPrivate)};
using SH = Rendering::SphericalHarmonicsL2;
#define ORVEX_SH(c) ORVEX_GEOMETRY_FIELD(SH, c, mrt::kFieldAttrPrivate)
// Listed in struct order, nine red, nine green, nine blue. The count in the class definition is
// taken from this array, so a coefficient left out here would be missing from the managed class
// with no compile error.
const mrt::FieldDef kSphericalHarmonicsFields[] = {
    ORVEX_SH(shr0), ORVEX_SH(shr1), ORVEX_SH(shr2), ORVEX_SH(shr3), ORVEX_SH(shr4), ORVEX_SH(shr5), ORVEX_SH(shr6),
    ORVEX_SH(shr7), ORVEX_SH(shr8), ORVEX_SH(shg0), ORVEX_SH(shg1), ORVEX_SH(shg2), ORVEX_SH(shg3), ORVEX_SH(shg4),
    ORVEX_SH(shg5), ORVEX_SH(shg6), ORVEX_SH(shg7), ORVEX_SH(shg8), ORVEX_SH(shb0), ORVEX_SH(shb1), ORVEX_SH(shb2),
    ORVEX_SH(shb3), ORVEX_SH(shb4), ORVEX_SH(shb5), ORVEX_SH(shb6), ORVEX_SH(shb7), ORVEX_SH(shb8)};
#undef ORVEX_SH
const mrt::FieldDef kBoneWeightFields[] = {
    ORVEX_GEOMETRY_FIELD(BoneWeight, m_Weight0, mrt::kFieldAttrPrivate),
    ORVEX_GEOMETRY_FIELD(BoneWeight, m_Weight1, mrt::kFieldAttrPrivate),
    ORVEX_GEOMETRY_FIELD(BoneWeight, m_Weight2, mrt::kFieldAttrPrivate),
    ORVEX_GEOMETRY_FIELD(BoneWeight, m_Weight3, mrt::kFieldAttrPrivate),
    ORVEX_GEOMETRY_FIELD(BoneWeight, m_BoneIndex0, mrt::kFieldAttrPrivate),
    ORVEX_GEOMETRY_FIELD(BoneWeight, m_BoneIndex1, mrt::kFieldAttrPrivate),
    ORVEX_GEOMETRY_FIELD(BoneWeight, m_BoneIndex2, mrt::kFieldAttrPrivate),
    ORVEX_GEOMETRY_FIELD(BoneWeight, m_BoneIndex3, mrt::kFieldAttrPrivate)};
#undef ORVEX_GEOMETRY_FIELD

// Gives the value inside the box, not a copy, so the pointer is good only while the box lives. The
// class is matched by the address of its definition, with no walk up the parents: a boxed Ray
// given to Bounds::Equals yields null, as a null reference does.
template<class T>
const T* BoxedAs(mrt::Object* other)
{
    return other != nullptr && other->klass == &T::kClassDef ? static_cast<const T*>(mrt::Unbox(other)) : nullptr;
}

bool Vector3EqualsExactly(const Vector3& a, const Vector3& b)
{
    return FloatEquals(a.x, b.x) && FloatEquals(a.y, b.y) && FloatEquals(a.z, b.z);
}
}

const mrt::ClassDef Ray::kClassDef = ValueClassDef("OrvexEngine", "Ray", sizeof(Ray), kRayFields, MRT_COUNT(kRayFields));
const mrt::ClassDef Bounds::kClassDef =
    ValueClassDef("OrvexEngine", "Bounds", sizeof(Bounds), kBoundsFields, MRT_COUNT(kBoundsFields));
const mrt::ClassDef Plane::kClassDef =
    ValueClassDef("OrvexEngine", "Plane", sizeof(Plane), kPlaneFields, MRT_COUNT(kPlaneFields));
const mrt::ClassDef Rendering::SphericalHarmonicsL2::kClassDef =
    ValueClassDef("OrvexEngine.Rendering", "SphericalHarmonicsL2", sizeof(SH), kSphericalHarmonicsFields,
                       MRT_COUNT(kSphericalHarmonicsFields));
// The size is 16, not 12: an 8-byte reference, a 4-byte float and 4 bytes of tail padding.
const mrt::ClassDef Rendering::ReflectionProbeBlendInfo::kClassDef =
    ValueClassDef("OrvexEngine.Rendering", "ReflectionProbeBlendInfo", sizeof(Rendering::ReflectionProbeBlendInfo),
                  kReflectionProbeBlendInfoFields, MRT_COUNT(kReflectionProbeBlendInfoFields));
const mrt::ClassDef BoneWeight::kClassDef =
    ValueClassDef("OrvexEngine", "BoneWeight", sizeof(BoneWeight), kBoneWeightFields, MRT_COUNT(kBoneWeightFields));

std::string Ray::ToString() const
{
    return mrt::Format("Origin: {0}, Dir: {1}", m_Origin.ToString(), m_Direction.ToString());
}

// point is this call's own copy, so the native gets an address without reaching the caller's
// vector. The answer comes back as a 32-bit integer, and any nonzero value counts as true.
bool Bounds::Contains(Vector3 point) const
{
    return CallInternal<"OrvexEngine.Bounds::INTERNAL_CALL_Internal_Contains(OrvexEngine.Bounds&,OrvexEngine.Vector3&)",
                        int32_t>(this, &point) != 0;
}

float Bounds::SqrDistance(Vector3 point) const
{
    return CallInternal<"OrvexEngine.Bounds::INTERNAL_CALL_Internal_SqrDistance(OrvexEngine.Bounds&,OrvexEngine.Vector3&)",
                        float>(this, &point);
}

bool Bounds::IntersectRay(Ray ray, float& distance) const
{
    // This native takes the ray before the box, while the other Bounds calls put the box first.
    // Both are 24 bytes of six floats, so the order is all that tells them apart.
    return CallInternal<"OrvexEngine.Bounds::INTERNAL_CALL_Internal_IntersectRay(OrvexEngine.Ray&,OrvexEngine.Bounds&,System.Single&)",
                        int32_t>(&ray, this, &distance) != 0;
}

bool Bounds::IntersectRay(Ray ray) const
{
    float dist = 0.0f;
    return IntersectRay(ray, dist);
}

Vector3 Bounds::ClosestPoint(Vector3 point) const
{
    return CallInternal<"OrvexEngine.Bounds::INTERNAL_CALL_Internal_GetClosestPoint(OrvexEngine.Bounds&,OrvexEngine.Vector3&)",
                        Vector3>(this, &point);
}

bool Bounds::Equals(mrt::Object* other) const
{
    const Bounds* o = BoxedAs<Bounds>(other);
    return o != nullptr && Vector3EqualsExactly(m_Center, o->m_Center) && Vector3EqualsExactly(m_Extents, o->m_Extents);
}

std::string Bounds::ToString() const
{
    return mrt::Format("Center: {0}, Extents: {1}", m_Center.ToString(), m_Extents.ToString());
}

std::string Bounds::ToString(const char* format) const
{
    return mrt::Format("Center: {0}, Extents: {1}", m_Center.ToString(format), m_Extents.ToString(format));
}

namespace Rendering
{
void SphericalHarmonicsL2::Clear()
{
    CallInternal<"OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_ClearInternal(OrvexEngine.Rendering.SphericalHarmonicsL2&)">(
        this);
}

void SphericalHarmonicsL2::AddAmbientLight(Color color)
{
    CallInternal<"OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddAmbientLightInternal(OrvexEngine.Color&,OrvexEngine.Rendering.SphericalHarmonicsL2&)">(
        &color, this);
}

void SphericalHarmonicsL2::AddDirectionalLight(Vector3 direction, Color color, float intensity)
{
    // The doubled intensity is formed first and then scales the colour: 0.5 passes it on
    // unchanged, 1 doubles it.
    Color scaled = color * (intensity + intensity);
    CallInternal<"OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddDirectionalLightInternal(OrvexEngine.Vector3&,OrvexEngine.Color&,OrvexEngine.Rendering.SphericalHarmonicsL2&)">(
        &direction, &scaled, this);
}

bool SphericalHarmonicsL2::Equals(mrt::Object* other) const
{
    // Goes through operator== once unboxed, so a value with a NaN coefficient is unequal even to a
    // boxed copy of itself.
    const SphericalHarmonicsL2* o = BoxedAs<SphericalHarmonicsL2>(other);
    return o != nullptr && *this == *o;
}
}

// Stricter than operator==, which lets the weights differ slightly. Slots are compared in place:
// weights (0.5, 0.5, 0, 0) on bones 3 and 7 do not equal the same weights on bones 7 and 3, though
// they skin alike.
bool BoneWeight::Equals(mrt::Object* other) const
{
    const BoneWeight* o = BoxedAs<BoneWeight>(other);
    return o != nullptr && SameIndices(*o) && Weights().EqualsExactly(o->Weights());
}
}
