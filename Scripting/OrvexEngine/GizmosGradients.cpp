/*
 * Passes gizmo drawing, gradient set-up and the release of gradients and touch keyboards on to the
 * native engine, and runs composite string formatting for managed callers. A gradient is set up by
 * Init, whether made here by New or through the bound constructor, and released by Cleanup from
 * its finaliser. Formatting turns each boxed argument into a FormatArgument, hands the set to the
 * runtime's formatter and makes a managed string of the result. The tables and class definitions
 * at the end connect these functions to the runtime.
 */
#include "Scripting/OrvexEngine/GizmosGradients.h"

#include <cstring>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/InternalCall.h"

namespace OrvexEngine
{
// ---- Gizmos ----

void Gizmos::DrawLine(Vector3 from, Vector3 to)
{
    // Both addresses are of this call's own parameters and end with it.
    CallInternal<"OrvexEngine.Gizmos::INTERNAL_CALL_DrawLine(OrvexEngine.Vector3&,OrvexEngine.Vector3&)">(&from, &to);
}

void Gizmos::DrawWireCube(Vector3 center, Vector3 size)
{
    CallInternal<"OrvexEngine.Gizmos::INTERNAL_CALL_DrawWireCube(OrvexEngine.Vector3&,OrvexEngine.Vector3&)">(&center,
                                                                                                            &size);
}

void Gizmos::DrawCube(Vector3 center, Vector3 size)
{
    CallInternal<"OrvexEngine.Gizmos::INTERNAL_CALL_DrawCube(OrvexEngine.Vector3&,OrvexEngine.Vector3&)">(&center, &size);
}

void Gizmos::set_color(Color value)
{
    // The colour is handed straight to the native and no copy is kept on this side, as with the
    // matrix below.
    CallInternal<"OrvexEngine.Gizmos::INTERNAL_set_color(OrvexEngine.Color&)">(&value);
}

void Gizmos::set_matrix(Matrix4x4 value)
{
    CallInternal<"OrvexEngine.Gizmos::INTERNAL_set_matrix(OrvexEngine.Matrix4x4&)">(&value);
}

// ---- Gradient ----

Gradient* Gradient::New()
{
    // Allocation and set-up are separate steps. The bound constructor does only the second, on an
    // object that already exists, so any new set-up belongs in Init, where both routes reach it.
    Gradient* self = static_cast<Gradient*>(mrt::ObjectNew(&kClassDef));
    Init(self);
    return self;
}

void Gradient::Init(Gradient* self)
{
    // The native receives the wrapper itself rather than m_Ptr, which the code here never fills
    // in.
    CallInternal<"OrvexEngine.Gradient::Init()">(self);
}

void Gradient::Cleanup(Gradient* self)
{
    CallInternal<"OrvexEngine.Gradient::Cleanup()">(self);
}

// ---- OrvexString ----

namespace
{
// A boxed number as the formatter takes it (so "{0:F2}" applies); other
// values as their text, kept alive in texts.
mrt::FormatArgument ArgumentOf(mrt::Object* value, std::string& text)
{
    // A null argument formats as empty text, so "[{0}]" gives "[]".
    if (value == nullptr)
        return mrt::FormatArgument("");
    // Taken before the type is known, but read only in the numeric cases; for strings and other
    // objects the pointer goes unused.
    const void* data = mrt::Unbox(value);
    // The sample only fixes the type, and with it the number of bytes copied; its value is
    // ignored. memcpy reads the payload without assuming its alignment.
    auto read = [data](auto sample) {
        decltype(sample) v;
        std::memcpy(&v, data, sizeof(v));
        return v;
    };
    // The argument is made from 0 to mark it as an integer, then its field is overwritten with the
    // full 64 bits, so 5000000000 is not cut to an int on the way.
    auto integer = [](int64_t number) {
        mrt::FormatArgument argument(0);
        argument.integer = number;
        return argument;
    };
    switch (value->klass->elementType)
    {
    // The sample's signedness decides how the value widens: the byte 0xFF becomes -1 here and 255
    // in the unsigned case below.
    case mrt::kTypeI1:
        return integer(read(int8_t{}));
    case mrt::kTypeU1:
        return integer(read(uint8_t{}));
    case mrt::kTypeI2:
        return integer(read(int16_t{}));
    case mrt::kTypeU2:
        return integer(read(uint16_t{}));
    case mrt::kTypeI4:
        return integer(read(int32_t{}));
    case mrt::kTypeU4:
        return integer(read(uint32_t{}));
    case mrt::kTypeI8:
        return integer(read(int64_t{}));
    case mrt::kTypeR4:
        return mrt::FormatArgument(read(float{}));
    case mrt::kTypeR8:
        return mrt::FormatArgument(read(double{}));
    default:
        break;
    }
    // Booleans, 64-bit unsigned values (beyond the formatter's signed
    // integers), strings and objects: their default text.
    text = mrt::StringToUtf8(ObjectToString(value));
    // Points into the caller's string, which must neither change nor move until formatting is
    // done. A short std::string may keep its characters inside the object itself, so even moving
    // it would leave this pointer dangling.
    return mrt::FormatArgument(text.c_str());
}
}

// Checks the format before the arguments, so when both are null the exception names format. The
// text passes through UTF-8 in both directions.
mrt::String* OrvexString::Format(mrt::String* fmt, mrt::Array* args)
{
    if (fmt == nullptr)
        mrt::RaiseByName("System", "ArgumentNullException", "Argument cannot be null.\nParameter name: format");
    if (args == nullptr)
        mrt::RaiseByName("System", "ArgumentNullException", "Argument cannot be null.\nParameter name: args");
    const size_t count = static_cast<size_t>(mrt::ArrayLength(args));
    // The elements are read as object references, so numbers must arrive boxed.
    mrt::Object* const* values = reinterpret_cast<mrt::Object* const*>(mrt::ArrayData(args));
    // Reserved first: the arguments point into these texts.
    std::vector<std::string> texts(count);
    std::vector<mrt::FormatArgument> arguments;
    // One more than the caller's arguments, for the extra entry added after the loop.
    arguments.reserve(count + 1);
    for (size_t i = 0; i < count; ++i)
        arguments.push_back(ArgumentOf(values[i], texts[i]));
    // Gives arguments.data() a real element to point at even when args is empty. count leaves it
    // out, so with two arguments the vector holds three entries and the formatter is told of two.
    arguments.push_back(mrt::FormatArgument(0));
    const std::string format = mrt::StringToUtf8(fmt);
    const std::string result = mrt::FormatComposite(format.c_str(), arguments.data(), count);
    // The length is passed along, so the end of the text does not depend on a terminator.
    return mrt::StringNewLength(result.data(), result.size());
}

// ---- TouchScreenKeyboard ----

void TouchScreenKeyboard::Destroy(TouchScreenKeyboard* self)
{
    CallInternal<"OrvexEngine.TouchScreenKeyboard::Destroy()">(self);
}

namespace
{
// The finalisers run on the runtime's finaliser thread and touch only the
// wrapper's own native object; what the release raises goes on to the
// runtime, which reports it.
void FinalizeGradient(mrt::Object* object)
{
    // The cast needs no check: this function is set as finaliser only in Gradient's own class
    // definition, and that class is sealed.
    Gradient::Cleanup(static_cast<Gradient*>(object));
}

void FinalizeTouchScreenKeyboard(mrt::Object* object)
{
    TouchScreenKeyboard::Destroy(static_cast<TouchScreenKeyboard*>(object));
}

// Bound as ".ctor" below. The object is already allocated when this runs, so it must not call New.
void Gradient_ctor(Gradient* self)
{
    Gradient::Init(self);
}

const mrt::FieldDef kGradientColorKeyFields[] = {ORVEX_VALUE_FIELD(GradientColorKey, color), ORVEX_VALUE_FIELD(GradientColorKey, time)};
const mrt::FieldDef kGradientAlphaKeyFields[] = {ORVEX_VALUE_FIELD(GradientAlphaKey, alpha), ORVEX_VALUE_FIELD(GradientAlphaKey, time)};
const mrt::FieldDef kGradientFields[] = {MRT_FIELD_FLAGS(Gradient, m_Ptr, mrt::kFieldAttrPrivate)};
const mrt::MethodDef kGradientMethods[] = {mrt::InstanceMethod<&Gradient_ctor>(".ctor")};
const mrt::FieldDef kTouchScreenKeyboardFields[] = {
    MRT_FIELD_FLAGS(TouchScreenKeyboard, m_Ptr, mrt::kFieldAttrPrivate)};
const mrt::MethodDef kOrvexStringMethods[] = {mrt::StaticMethod<&OrvexString::Format>("Format")};
// For classes whose definitions list no instance fields: the size of the bare object header.
constexpr int32_t kPlainClassSize = static_cast<int32_t>(sizeof(mrt::Object));
}

// Has neither a field nor a method table, so the drawing functions above are not bound through
// this definition.
const mrt::ClassDef Gizmos::kClassDef = {.nameSpace = "OrvexEngine",
                                         .name = "Gizmos",
                                         .parent = &mrt::kObjectClass,
                                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = kPlainClassSize,
                                         .image = &kImage};
const mrt::ClassDef GradientColorKey::kClassDef = ValueClassDef("OrvexEngine", "GradientColorKey",
                                                                sizeof(GradientColorKey), kGradientColorKeyFields,
                                                                MRT_COUNT(kGradientColorKeyFields));
const mrt::ClassDef GradientAlphaKey::kClassDef = ValueClassDef("OrvexEngine", "GradientAlphaKey",
                                                                sizeof(GradientAlphaKey), kGradientAlphaKeyFields,
                                                                MRT_COUNT(kGradientAlphaKeyFields));
// instanceSize counts the object header, since Gradient derives from mrt::Object, whereas the two
// key types above give the size of the bare value. Without the finaliser entry nothing here would
// call Cleanup.
const mrt::ClassDef Gradient::kClassDef = {.nameSpace = "OrvexEngine",
                                           .name = "Gradient",
                                           .parent = &mrt::kObjectClass,
                                           .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                           .elementType = mrt::kTypeClass,
                                           .instanceSize = sizeof(Gradient),
                                           .fields = kGradientFields,
                                           .fieldCount = MRT_COUNT(kGradientFields),
                                           .methods = kGradientMethods,
                                           .methodCount = MRT_COUNT(kGradientMethods),
                                           .finalizer = &FinalizeGradient,
                                           .image = &kImage};
// Sealed but not flagged public, unlike the other classes defined here. Format is its one bound
// method.
const mrt::ClassDef OrvexString::kClassDef = {.nameSpace = "OrvexEngine",
                                              .name = "OrvexString",
                                              .parent = &mrt::kObjectClass,
                                              .flags = mrt::kTypeAttrSealed,
                                              .elementType = mrt::kTypeClass,
                                              .instanceSize = kPlainClassSize,
                                              .methods = kOrvexStringMethods,
                                              .methodCount = MRT_COUNT(kOrvexStringMethods),
                                              .image = &kImage};
// Binds no constructor or other method; the definition supplies the m_Ptr field and the finaliser
// that calls Destroy.
const mrt::ClassDef TouchScreenKeyboard::kClassDef = {.nameSpace = "OrvexEngine",
                                                      .name = "TouchScreenKeyboard",
                                                      .parent = &mrt::kObjectClass,
                                                      .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                      .elementType = mrt::kTypeClass,
                                                      .instanceSize = sizeof(TouchScreenKeyboard),
                                                      .fields = kTouchScreenKeyboardFields,
                                                      .fieldCount = MRT_COUNT(kTouchScreenKeyboardFields),
                                                      .finalizer = &FinalizeTouchScreenKeyboard,
                                                      .image = &kImage};
}
