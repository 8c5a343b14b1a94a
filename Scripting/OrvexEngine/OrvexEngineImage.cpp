/*
 * Describes the managed OrvexEngine.dll image to the runtime as constant tables of classes,
 * fields, methods and finalizers, plus the small native functions those tables point to. Most C++
 * records here mirror objects that the engine fills or reads itself, so the field tables publish
 * offsets into the engine's own layouts. AllClasses merges four sources at compile time: shells
 * generated from kEngineClassTable, the hand-written list kWrittenOut, kAreaClasses and
 * kGUIClasses. IsWrittenOut decides which shells give way to a hand-written class, and both the
 * array size and its filling depend on that answer. kImage wraps the merged array, and
 * RegisterOrvexEngineImage hands it to the runtime.
 */
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/GUI/Event.h"
#include "Scripting/OrvexEngine/Networking/Networking.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/BaseClasses/EngineClassTable.h"
#include "Runtime/Misc/PhysicsHelpers.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Preload/AsyncOperation.h"
#include "Scripting/OrvexEngine/AreaClasses.h"
#include "Scripting/OrvexEngine/AssetBundles.h"
#include "Scripting/OrvexEngine/Collision2D.h"
#include "Scripting/OrvexEngine/Attributes.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Events.h"
#include "Scripting/OrvexEngine/GUI/GUIClasses.h"
#include "Scripting/OrvexEngine/GizmosGradients.h"
#include "Scripting/OrvexEngine/SendMouseEvents.h"
#include "Scripting/OrvexEngine/SocialPlatforms/SocialPlatforms.h"
#include "Scripting/OrvexEngine/GUI/GUIContent.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/OrvexEngine/SmallTypes.h"
#include "Scripting/OrvexEngine/StackTraceUtility.h"
#include "Scripting/OrvexEngine/WWW.h"

namespace OrvexEngine
{
namespace
{
using shells::EngineClass;
using shells::kEngineClassCount;
using shells::SameName;

// Engine classes whose managed class is written out instead (here or in
// the files of their areas, listed in kAreaClasses).
constexpr bool IsWrittenOut(const char* name)
{
    // A name belongs in this list when its class is defined in this file and also has a row in
    // kEngineClassTable. Texture2D does: its shell is dropped and kTexture2DClass takes its place
    // through kWrittenOut. A name listed here without an entry in kWrittenOut would vanish from
    // the image altogether.
    for (const char* written : {"Texture2D"})
        if (SameName(name, written))
            return true;
    // Names not matched above are still looked up among the area files, so an area class
    // suppresses its shell without being repeated here.
    return IsWrittenOutByArea(name);
}

template<size_t... I>
constexpr std::array<const mrt::ClassDef*, sizeof...(I)> EngineClasses(std::index_sequence<I...>)
{
    // If row 7 were Texture2D, entry 7 would be null while entries 6 and 8 pointed at their own
    // shells. Whoever walks this array has to skip the null entries, as AllClasses does.
    return {(IsWrittenOut(kEngineClassTable[I].name) ? nullptr : &EngineClass<I>::kClassDef)...};
}
// Evaluated at compile time, because AllClasses reads it while building another constexpr array.
constexpr std::array<const mrt::ClassDef*, kEngineClassCount> kEngineClasses =
    EngineClasses(std::make_index_sequence<kEngineClassCount>{});

// Gives the shell of an engine class from its name, for use as a parent, an enclosing class or a
// field type. The name is a template argument, so the choice is made during compilation rather
// than by a search at startup.
template<const char* Name>
constexpr const mrt::ClassDef* EngineClassNamed()
{
    return EngineClassShell<Name>();
}
// C++ does not accept a string literal as a template argument for a const char* parameter, so each
// name passed to EngineClassNamed needs a named array with static storage such as this one.
constexpr char kTextureName[] = "Texture";

// ---- Records the engine creates ----

const mrt::FieldDef kAsyncOperationFields[] = {MRT_FIELD_FLAGS(AsyncOperation, m_Ptr, mrt::kFieldAttrPrivate)};

// OrvexEngine.Collision and the ContactPoint value type.
struct CollisionObject : mrt::Object
{
    // The engine's own struct, placed behind the object header. The managed fields are views into
    // it, so there is no second copy to keep in step.
    ScriptingCollision data;
};
// Adds two offsets, because a managed field's offset counts from the start of the object and not
// from the start of data. With data at 16 and a member at 8 inside it, the field is published at
// 24. The managed name is the C++ member name turned into a string, so renaming a member of
// ScriptingCollision also renames the field that managed code sees. The type is given as plain
// Object whatever the member refers to.
#define ORVEX_COLLISION_FIELD(member)                                                                            \
    mrt::FieldDef{#member, mrt::TypeRef{&mrt::kObjectClass, 0},                                                 \
                  static_cast<int32_t>(offsetof(CollisionObject, data) + offsetof(ScriptingCollision, member)), \
                  mrt::kFieldAttrPrivate, nullptr}
const mrt::FieldDef kCollisionFields[] = {ORVEX_COLLISION_FIELD(first), ORVEX_COLLISION_FIELD(second),
                                          ORVEX_COLLISION_FIELD(contacts)};
#undef ORVEX_COLLISION_FIELD

// OrvexEngine.Collision2D and the ContactPoint2D value type (whose collider
// fields keep its arrays scanned by the collector): the engine fills them
// through its own view of the same layout.
static_assert(offsetof(Collision2D, m_Rigidbody) == sizeof(mrt::Object) + offsetof(ScriptingCollision2D, rigidbody) &&
                  offsetof(Collision2D, m_Collider) == sizeof(mrt::Object) + offsetof(ScriptingCollision2D, collider) &&
                  offsetof(Collision2D, m_Contacts) == sizeof(mrt::Object) + offsetof(ScriptingCollision2D, contacts) &&
                  offsetof(Collision2D, m_RelativeVelocity) ==
                      sizeof(mrt::Object) + offsetof(ScriptingCollision2D, relativeVelocity) &&
                  offsetof(Collision2D, m_Enabled) == sizeof(mrt::Object) + offsetof(ScriptingCollision2D, enabled),
              "Collision2D is laid out as the engine fills it");
// The size has to agree as well as the offsets, because contacts are stored in arrays. If one view
// took 40 bytes and the other 32, element 0 would still read correctly but element 1 would start 8
// bytes off, and the error would grow with every further element.
static_assert(sizeof(ContactPoint2D) == sizeof(ScriptingContactPoint2D) &&
                  offsetof(ContactPoint2D, m_Normal) == offsetof(ScriptingContactPoint2D, normal) &&
                  offsetof(ContactPoint2D, m_Collider) == offsetof(ScriptingContactPoint2D, collider) &&
                  offsetof(ContactPoint2D, m_OtherCollider) == offsetof(ScriptingContactPoint2D, otherCollider),
              "ContactPoint2D is laid out as the engine fills it");
// These offsets come from Collision2D, while the engine writes through ScriptingCollision2D. The
// assertion on Collision2D above is what ties the two together, so a field added to one struct has
// to be added to the other and to that assertion.
const mrt::FieldDef kCollision2DFields[] = {MRT_FIELD_FLAGS(Collision2D, m_Rigidbody, mrt::kFieldAttrPrivate),
                                            MRT_FIELD_FLAGS(Collision2D, m_Collider, mrt::kFieldAttrPrivate),
                                            MRT_FIELD_FLAGS(Collision2D, m_Contacts, mrt::kFieldAttrPrivate),
                                            MRT_FIELD_FLAGS(Collision2D, m_RelativeVelocity, mrt::kFieldAttrPrivate),
                                            MRT_FIELD_FLAGS(Collision2D, m_Enabled, mrt::kFieldAttrPrivate)};
// A value type's fields are at their offsets after the header, as boxed.
#define ORVEX_CONTACT2D_FIELD(member)                                                                         \
    mrt::FieldDef{#member, mrt::TypeOf<decltype(ContactPoint2D::member)>(),                                   \
                  static_cast<int32_t>(sizeof(mrt::Object) + offsetof(ContactPoint2D, member)), mrt::kFieldAttrPrivate, \
                  nullptr}
// The offsets here are larger than the ones asserted above by the size of the object header: the
// assertions compare the bare structs, while this table describes the boxed form. Both are needed,
// since array elements carry no header and boxed values do.
const mrt::FieldDef kContactPoint2DFields[] = {ORVEX_CONTACT2D_FIELD(m_Point), ORVEX_CONTACT2D_FIELD(m_Normal),
                                               ORVEX_CONTACT2D_FIELD(m_Collider), ORVEX_CONTACT2D_FIELD(m_OtherCollider)};
#undef ORVEX_CONTACT2D_FIELD

// OrvexEngine.ControllerColliderHit: what a character controller's move touched.
struct ControllerColliderHitObject : mrt::Object
{
    // Same arrangement as in CollisionObject: the engine's struct follows the header and the field
    // table points into it.
    ScriptingControllerColliderHit data;
};
// Takes the managed name separately because the native members lack the m_ prefix, so member
// cannot simply be turned into a string as for Collision. The type is passed too, since this
// record mixes references, vectors and numbers. Nothing checks that type against the C++ member,
// so the two must be matched by hand.
#define ORVEX_CONTROLLER_HIT_FIELD(name, member, type)                                                      \
    mrt::FieldDef{name, mrt::TypeRef{type, 0},                                                              \
                  static_cast<int32_t>(offsetof(ControllerColliderHitObject, data) +                        \
                                       offsetof(ScriptingControllerColliderHit, member)),                   \
                  mrt::kFieldAttrPrivate, nullptr}
// Only the first two entries are object references. The vectors are stored inline, so each Vector3
// entry covers the struct's bytes in place rather than a pointer, and m_Push is exposed as an
// Int32.
const mrt::FieldDef kControllerColliderHitFields[] = {
    ORVEX_CONTROLLER_HIT_FIELD("m_Controller", controller, &mrt::kObjectClass),
    ORVEX_CONTROLLER_HIT_FIELD("m_Collider", collider, &mrt::kObjectClass),
    ORVEX_CONTROLLER_HIT_FIELD("m_Point", point, &Vector3::kClassDef),
    ORVEX_CONTROLLER_HIT_FIELD("m_Normal", normal, &Vector3::kClassDef),
    ORVEX_CONTROLLER_HIT_FIELD("m_MoveDirection", moveDirection, &Vector3::kClassDef),
    ORVEX_CONTROLLER_HIT_FIELD("m_MoveLength", moveLength, &mrt::kSingleClass),
    ORVEX_CONTROLLER_HIT_FIELD("m_Push", push, &mrt::kInt32Class)};
#undef ORVEX_CONTROLLER_HIT_FIELD

// Named as the finalizer in kAsyncOperationClass, so it runs when the runtime finalizes a wrapper
// and lets the engine drop its side of the operation.
void FinalizeAsyncOperation(mrt::Object* object)
{
    // The whole managed object is passed on rather than its m_Ptr, unlike FinalizeCoroutine, which
    // passes only the native pointer.
    ReleaseManagedAsyncOperation(object);
}

// OrvexEngine.OrvexException: the base exception and a trace field no
// member writes; its constructors set the result code.
struct OrvexExceptionObject : mrt::ExceptionObject
{
    mrt::String* orvexStackTrace;
};
// All three constructors leave this value in hresult, the last of them by going through
// OrvexException_ctorMessage. A new constructor has to set it as well, or its exceptions would
// carry a different code from the others.
constexpr int32_t kOrvexExceptionResult = -2147467261;

// Used when no message is given, so it supplies a fixed text. Like the other two constructors it
// writes the inherited fields directly and calls no base constructor.
void OrvexException_ctor(OrvexExceptionObject* self)
{
    self->message = mrt::StringNew("A Orvex Runtime error occurred!");
    self->hresult = kOrvexExceptionResult;
}
// The message is stored as it comes: a null stays null and is not replaced by the default text.
void OrvexException_ctorMessage(OrvexExceptionObject* self, mrt::String* message)
{
    self->message = message;
    self->hresult = kOrvexExceptionResult;
}
void OrvexException_ctorInner(OrvexExceptionObject* self, mrt::String* message, mrt::Object* innerException)
{
    // Message and result code are set in one place by chaining, so only the inner exception is
    // left to store here.
    OrvexException_ctorMessage(self, message);
    self->innerException = innerException;
}
const mrt::FieldDef kOrvexExceptionFields[] = {
    MRT_FIELD_FLAGS(OrvexExceptionObject, orvexStackTrace, mrt::kFieldAttrPrivate)};
// Three overloads share the name .ctor and are told apart by their parameters: none, a message, or
// a message with an inner exception. Each native function takes the new object first, followed by
// those parameters in the same order.
const mrt::MethodDef kOrvexExceptionMethods[] = {mrt::InstanceMethod<&OrvexException_ctor>(".ctor"),
                                                 mrt::InstanceMethod<&OrvexException_ctorMessage>(".ctor"),
                                                 mrt::InstanceMethod<&OrvexException_ctorInner>(".ctor")};

// ---- Coroutines and what a coroutine may yield ----

// OrvexEngine.WaitForSeconds: the wait in seconds.
struct WaitForSecondsObject : mrt::Object
{
    float m_Seconds;
};
const mrt::FieldDef kWaitForSecondsFields[] = {MRT_FIELD_FLAGS(WaitForSecondsObject, m_Seconds, mrt::kFieldAttrPrivate)};

// OrvexEngine.Coroutine: the engine's coroutine record it stands for.
struct CoroutineObject : mrt::Object
{
    ::Coroutine* m_Ptr;
};
const mrt::FieldDef kCoroutineFields[] = {MRT_FIELD_FLAGS(CoroutineObject, m_Ptr, mrt::kFieldAttrPrivate)};

// Releases the engine's record when the managed Coroutine is finalized. The downcast holds because
// only kCoroutineClass names this function as its finalizer, and its instances are laid out as
// CoroutineObject.
void FinalizeCoroutine(mrt::Object* object)
{
    ReleaseManagedCoroutine(static_cast<CoroutineObject*>(object)->m_Ptr);
}

// ---- OrvexEngine.SetupCoroutine: calls by name that native code cannot make ----

// Whether value may be passed for a parameter of the type, and what to pass.
bool ArgumentFor(const mrt::TypeRef& parameter, mrt::Object* value, void*& slot)
{
    // A plain type has mods 0, as in every TypeRef written in this file. A parameter with any
    // modifier is refused before its class is looked at, because the rules below apply to klass
    // alone.
    if (parameter.mods != 0)
        return false;
    // Null fits a reference parameter but never a value type, which needs actual bytes to copy
    // from. slot is written even when the answer is false, so a caller may use it only after true.
    if (value == nullptr)
    {
        slot = nullptr;
        return !mrt::ClassIsValueType(parameter.klass);
    }
    // A value argument is passed as a pointer to the data inside its box, not to the box itself.
    // The classes must be identical and nothing is widened: a boxed Int32 offered for a Single
    // parameter gives false.
    if (mrt::ClassIsValueType(parameter.klass))
    {
        slot = mrt::Unbox(value);
        return value->klass == parameter.klass;
    }
    // A reference is passed as the object pointer itself. Here a derived class is accepted, so the
    // test is on ancestry and not on equality as it is for value types.
    slot = value;
    return mrt::ClassIsSubclassOf(value->klass, parameter.klass);
}

// The reflective invocation by name with binding flags 308 (instance) or
// 312 (static): the method of that name, public or not, taking the variable
// (none for null), called on target (null for a static one); what it throws
// goes to the caller.
mrt::Object* InvokeByName(const mrt::ClassDef* klass, mrt::Object* target, mrt::String* name, mrt::Object* variable,
                          int searchFlags)
{
    // Method names in the class tables are narrow strings, so the managed name is converted once
    // and kept for both the lookup and the error text.
    const std::string methodName = mrt::StringToUtf8(name);
    // The argument count selects the overload. With a null variable, the name "Fade" finds only a
    // Fade that takes nothing; with an object it finds only a Fade that takes one parameter. A
    // null can therefore not be handed to a one-parameter method by this route.
    const int count = variable != nullptr ? 1 : 0;
    const mrt::MethodDef* method = mrt::ClassFindMethod(klass, methodName.c_str(), count, searchFlags);
    // One slot is enough, as the count is 0 or 1. It stays null for a call without arguments.
    void* arguments[1] = {nullptr};
    // The order of the tests matters: method is checked before its parameters are read, and
    // parameters[0] is read only when a one-argument method was asked for. ArgumentFor also fills
    // arguments[0] as a side effect, so this condition prepares the call as well as checking it.
    // An argument of the wrong type is reported just like a missing method. The code below relies
    // on RaiseByName not returning.
    if (method == nullptr || (count == 1 && !ArgumentFor(method->parameters[0], variable, arguments[0])))
        mrt::RaiseByName("System", "MissingMethodException",
                         ("Method '" + mrt::TypeGetName(mrt::TypeRef{klass, 0}) + "." + methodName + "' not found.")
                             .c_str());
    // Invoke reports a managed exception through this pointer instead of raising it, so result may
    // be used only while the pointer is still null.
    mrt::Object* exception = nullptr;
    mrt::Object* result = mrt::Invoke(method, target, arguments, &exception);
    // Raised again unchanged, so the caller sees the original exception object and not a wrapper
    // around it.
    if (exception != nullptr)
        mrt::Raise(exception);
    return result;
}

// Calls an instance method on a behaviour. The search starts from the object's actual class, so a
// method declared in the script's own class is found without the caller naming that class.
mrt::Object* SetupCoroutine_InvokeMember(mrt::Object* behaviour, mrt::String* name, mrt::Object* variable)
{
    // Must come before the call below, which reads behaviour->klass.
    if (behaviour == nullptr)
        mrt::RaiseByName("System", "NullReferenceException", "");
    // The 1 selects the instance search and behaviour becomes the target; the static variant
    // passes 2 with a null target.
    return InvokeByName(behaviour->klass, behaviour, name, variable, 1);
}

// Calls a static method. Here klass is a managed type object, not an instance of the class to be
// searched, so it first has to be turned into the runtime's class definition.
mrt::Object* SetupCoroutine_InvokeStatic(mrt::Object* klass, mrt::String* name, mrt::Object* variable)
{
    const mrt::ClassDef* type = mrt::ClassFromTypeObject(klass);
    // Tests the converted class and not the argument, so a type object that yields no class
    // definition ends in the same exception as a missing behaviour does in InvokeMember.
    if (type == nullptr)
        mrt::RaiseByName("System", "NullReferenceException", "");
    return InvokeByName(type, nullptr, name, variable, 2);
}

const mrt::MethodDef kSetupCoroutineMethods[] = {
    mrt::StaticMethod<&SetupCoroutine_InvokeMember>("InvokeMember"),
    mrt::StaticMethod<&SetupCoroutine_InvokeStatic>("InvokeStatic"),
};

// Size of the part every managed object starts with. It is the whole instance size of classes that
// add no data, such as WaitForEndOfFrame, and it is added to a value type's own size to get its
// boxed size.
constexpr int32_t kHeader = static_cast<int32_t>(sizeof(mrt::Object));

// instanceSize is the size of the full C++ object, header included, which is why CollisionObject
// derives from mrt::Object. The address of kImage can be taken here although the image is defined
// last and itself points back to this class, since neither side reads the other's contents.
const mrt::ClassDef kCollisionClass = {.nameSpace = "OrvexEngine",
                                       .name = "Collision",
                                       .parent = &mrt::kObjectClass,
                                       .flags = mrt::kTypeAttrPublic,
                                       .elementType = mrt::kTypeClass,
                                       .instanceSize = sizeof(CollisionObject),
                                       .fields = kCollisionFields,
                                       .fieldCount = MRT_COUNT(kCollisionFields),
                                       .image = &kImage};
// Shares the pattern of kCollisionClass: the runtime needs the size to allocate the object and the
// field table to know what lies where behind the header.
const mrt::ClassDef kControllerColliderHitClass = {.nameSpace = "OrvexEngine",
                                                   .name = "ControllerColliderHit",
                                                   .parent = &mrt::kObjectClass,
                                                   .flags = mrt::kTypeAttrPublic,
                                                   .elementType = mrt::kTypeClass,
                                                   .instanceSize = sizeof(ControllerColliderHitObject),
                                                   .fields = kControllerColliderHitFields,
                                                   .fieldCount = MRT_COUNT(kControllerColliderHitFields),
                                                   .image = &kImage};
// A value type, so the size is that of its boxed form: header plus the engine's struct. It
// publishes no field table, so unlike ContactPoint2D the members inside it are not described to
// the runtime.
const mrt::ClassDef kContactPointClass = {.nameSpace = "OrvexEngine",
                                          .name = "ContactPoint",
                                          .parent = &mrt::kValueTypeClass,
                                          .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                          .elementType = mrt::kTypeValueType,
                                          .instanceSize = kHeader + static_cast<int32_t>(sizeof(ScriptingContactPoint)),
                                          .image = &kImage};
// OrvexEngine.Texture2D: an engine texture's wrapper, sealed as scripts see it.
const mrt::ClassDef kTexture2DClass = {.nameSpace = "OrvexEngine",
                                       .name = "Texture2D",
                                       .parent = EngineClassNamed<kTextureName>(),
                                       .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                       .elementType = mrt::kTypeClass,
                                       .instanceSize = static_cast<int32_t>(sizeof(ScriptingObjectWithCachedPtr)),
                                       .image = &kImage};
// OrvexExceptionObject extends mrt::ExceptionObject just as this class extends the system
// exception. Struct base and managed parent have to change together, because the constructors
// write message, hresult and innerException through the inherited layout.
const mrt::ClassDef kOrvexExceptionClass = {.nameSpace = "OrvexEngine",
                                            .name = "OrvexException",
                                            .parent = &mrt::kSystemExceptionClass,
                                            .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSerializable,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(OrvexExceptionObject),
                                            .fields = kOrvexExceptionFields,
                                            .fieldCount = MRT_COUNT(kOrvexExceptionFields),
                                            .methods = kOrvexExceptionMethods,
                                            .methodCount = MRT_COUNT(kOrvexExceptionMethods),
                                            .image = &kImage};
// Common parent of the three wait classes and of Coroutine, and it holds no data of its own.
// Making Coroutine a child as well gives a running coroutine the same base type as the waits.
const mrt::ClassDef kYieldInstructionClass = {.nameSpace = "OrvexEngine",
                                              .name = "YieldInstruction",
                                              .parent = &mrt::kObjectClass,
                                              .flags = mrt::kTypeAttrPublic,
                                              .elementType = mrt::kTypeClass,
                                              .instanceSize = kHeader,
                                              .image = &kImage};
// The only one of the three waits that carries data, so it needs a larger instance and a field
// table.
const mrt::ClassDef kWaitForSecondsClass = {.nameSpace = "OrvexEngine",
                                            .name = "WaitForSeconds",
                                            .parent = &kYieldInstructionClass,
                                            .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(WaitForSecondsObject),
                                            .fields = kWaitForSecondsFields,
                                            .fieldCount = MRT_COUNT(kWaitForSecondsFields),
                                            .image = &kImage};
// Has no state: an instance is told apart from a WaitForEndOfFrame only by its class, as both are
// nothing but a header.
const mrt::ClassDef kWaitForFixedUpdateClass = {.nameSpace = "OrvexEngine",
                                                .name = "WaitForFixedUpdate",
                                                .parent = &kYieldInstructionClass,
                                                .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = kHeader,
                                                .image = &kImage};
const mrt::ClassDef kWaitForEndOfFrameClass = {.nameSpace = "OrvexEngine",
                                               .name = "WaitForEndOfFrame",
                                               .parent = &kYieldInstructionClass,
                                               .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                               .elementType = mrt::kTypeClass,
                                               .instanceSize = kHeader,
                                               .image = &kImage};
// The only class among the yield instructions here with a finalizer, because it is the only one
// that refers to a native record. Without it the engine would not be told that the managed wrapper
// is gone.
const mrt::ClassDef kCoroutineClass = {.nameSpace = "OrvexEngine",
                                       .name = "Coroutine",
                                       .parent = &kYieldInstructionClass,
                                       .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                       .elementType = mrt::kTypeClass,
                                       .instanceSize = sizeof(CoroutineObject),
                                       .fields = kCoroutineFields,
                                       .fieldCount = MRT_COUNT(kCoroutineFields),
                                       .finalizer = &FinalizeCoroutine,
                                       .image = &kImage};
const mrt::ClassDef kSetupCoroutineClass = {.nameSpace = "OrvexEngine",
                                            .name = "SetupCoroutine",
                                            .parent = &mrt::kObjectClass,
                                            .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = kHeader,
                                            .methods = kSetupCoroutineMethods,
                                            .methodCount = MRT_COUNT(kSetupCoroutineMethods),
                                            .image = &kImage};
constexpr char kTransformName[] = "Transform";
// The list ends with a null entry because ClassDef is given no interface count beside it, unlike
// fields and methods. A further interface goes before the null.
const mrt::ClassDef* const kEnumeratorInterfaces[] = {&mrt::kIEnumeratorClass, nullptr};
// Both are marked virtual because they implement IEnumerator, whose callers reach them through the
// interface and not through this class.
const mrt::MethodDef kTransformEnumeratorMethods[] = {
    mrt::InstanceMethod<&Transform::Enumerator::MoveNext>("MoveNext", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::InstanceMethod<&Transform::Enumerator::get_Current>("get_Current",
                                                             mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};
const mrt::FieldDef kTransformEnumeratorFields[] = {
    MRT_FIELD_FLAGS(Transform::Enumerator, outer, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(Transform::Enumerator, currentIndex, mrt::kFieldAttrPrivate),
};
}

// AsyncOperation is described by its real C++ type rather than by a local record, so the size and
// the m_Ptr offset follow that struct when it changes.
const mrt::ClassDef kAsyncOperationClass = {.nameSpace = "OrvexEngine",
                                            .name = "AsyncOperation",
                                            .parent = &mrt::kObjectClass,
                                            .flags = mrt::kTypeAttrPublic,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(AsyncOperation),
                                            .fields = kAsyncOperationFields,
                                            .fieldCount = MRT_COUNT(kAsyncOperationFields),
                                            .finalizer = &FinalizeAsyncOperation,
                                            .image = &kImage};

// A nested type: the namespace is left empty and nestedIn names Transform's shell, so the
// enclosing class supplies the context. The flags leave out kTypeAttrPublic, in contrast to the
// top-level classes above.
const mrt::ClassDef Transform::Enumerator::kClassDef = {.nameSpace = "",
                                                       .name = "Enumerator",
                                                       .parent = &mrt::kObjectClass,
                                                       .flags = mrt::kTypeAttrSealed,
                                                       .elementType = mrt::kTypeClass,
                                                       .instanceSize = sizeof(Transform::Enumerator),
                                                       .fields = kTransformEnumeratorFields,
                                                       .fieldCount = MRT_COUNT(kTransformEnumeratorFields),
                                                       .methods = kTransformEnumeratorMethods,
                                                       .methodCount = MRT_COUNT(kTransformEnumeratorMethods),
                                                       .interfaces = kEnumeratorInterfaces,
                                                       .nestedIn = EngineClassNamed<kTransformName>(),
                                                       .image = &kImage};

namespace
{
// warningIcon is spelled out by hand because its managed type is the generated Texture shell,
// which is reached by name through EngineClassNamed. Its offset still comes from the C++ struct.
const mrt::FieldDef kUserAuthorizationDialogFields[] = {
    MRT_FIELD_FLAGS(UserAuthorizationDialog, windowRect, mrt::kFieldAttrPrivate),
    mrt::FieldDef{"warningIcon", mrt::TypeRef{EngineClassNamed<kTextureName>(), 0},
                  static_cast<int32_t>(offsetof(UserAuthorizationDialog, warningIcon)), mrt::kFieldAttrPrivate, nullptr},
};
const mrt::MethodDef kUserAuthorizationDialogMethods[] = {
    mrt::InstanceMethod<&UserAuthorizationDialog::Start>("Start", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&UserAuthorizationDialog::OnGUI>("OnGUI", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&UserAuthorizationDialog::DoUserAuthorizationDialog>("DoUserAuthorizationDialog",
                                                                            mrt::kMethodAttrPrivate),
};
// Kept at namespace scope as a template argument, and shared by the two classes below that have
// MonoBehaviour as their parent.
constexpr char kMonoBehaviourName[] = "MonoBehaviour";
}
const mrt::ClassDef UserAuthorizationDialog::kClassDef = {.nameSpace = "OrvexEngine",
                                                         .name = "UserAuthorizationDialog",
                                                         .parent = EngineClassNamed<kMonoBehaviourName>(),
                                                         .flags = mrt::kTypeAttrPublic,
                                                         .elementType = mrt::kTypeClass,
                                                         .instanceSize = sizeof(UserAuthorizationDialog),
                                                         .fields = kUserAuthorizationDialogFields,
                                                         .fieldCount = MRT_COUNT(kUserAuthorizationDialogFields),
                                                         .methods = kUserAuthorizationDialogMethods,
                                                         .methodCount = MRT_COUNT(kUserAuthorizationDialogMethods),
                                                         .image = &kImage};

namespace
{
// Adapts NetworkMatch::Construct to the form the method table uses for constructors here: a free
// function that takes the new object as self and returns nothing.
void NetworkMatch_ctor(Networking::Match::NetworkMatch* self)
{
    Networking::Match::NetworkMatch::Construct(self);
}
// Written as a full FieldDef so that the managed type can be given as the Uri class explicitly.
const mrt::FieldDef kNetworkMatchFields[] = {
    mrt::FieldDef{"m_BaseUri", mrt::TypeRef{&mrt::kUriClass, 0},
                  static_cast<int32_t>(offsetof(Networking::Match::NetworkMatch, m_BaseUri)), mrt::kFieldAttrPrivate,
                  nullptr}};
const mrt::MethodDef kNetworkMatchMethods[] = {mrt::InstanceMethod<&NetworkMatch_ctor>(".ctor")};
}

const mrt::ClassDef Collision2D::kClassDef = {.nameSpace = "OrvexEngine",
                                         .name = "Collision2D",
                                         .parent = &mrt::kObjectClass,
                                         .flags = mrt::kTypeAttrPublic,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(Collision2D),
                                         .fields = kCollision2DFields,
                                         .fieldCount = MRT_COUNT(kCollision2DFields),
                                         .image = &kImage};
// The boxed size again includes the header, in line with kContactPoint2DFields, whose offsets are
// counted from the start of the box. Dropping the header from one but not the other would put the
// last fields beyond the end of the instance.
const mrt::ClassDef ContactPoint2D::kClassDef = {
    .nameSpace = "OrvexEngine",
    .name = "ContactPoint2D",
    .parent = &mrt::kValueTypeClass,
    .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
    .elementType = mrt::kTypeValueType,
    .instanceSize = static_cast<int32_t>(sizeof(mrt::Object) + sizeof(ContactPoint2D)),
    .fields = kContactPoint2DFields,
    .fieldCount = MRT_COUNT(kContactPoint2DFields),
    .image = &kImage};
const mrt::ClassDef Networking::Match::NetworkMatch::kClassDef = {
    .nameSpace = "OrvexEngine.Networking.Match",
    .name = "NetworkMatch",
    .parent = EngineClassNamed<kMonoBehaviourName>(),
    .flags = mrt::kTypeAttrPublic,
    .elementType = mrt::kTypeClass,
    .instanceSize = sizeof(Networking::Match::NetworkMatch),
    .fields = kNetworkMatchFields,
    .fieldCount = MRT_COUNT(kNetworkMatchFields),
    .methods = kNetworkMatchMethods,
    .methodCount = MRT_COUNT(kNetworkMatchMethods),
    .image = &kImage};

namespace
{
// The hand-written classes that neither kAreaClasses nor kGUIClasses brings in. Defining a
// ClassDef is not enough: until its address is in one of these lists, the image does not contain
// the class. If the class also has a row in kEngineClassTable, IsWrittenOut must answer true for
// its name, or the shell and the written class would both be listed.
constexpr const mrt::ClassDef* kWrittenOut[] = {
    &Vector2::kClassDef,     &Vector3::kClassDef,       &Vector4::kClassDef,
    &Quaternion::kClassDef,  &Matrix4x4::kClassDef,     &Color::kClassDef,
    &Color32::kClassDef,     &Rect::kClassDef,          &LayerMask::kClassDef,
    &Particle::kClassDef,    &kApplicationClass,        &Application::LogCallback::kClassDef,
    &Transform::Enumerator::kClassDef,
    &kAsyncOperationClass,   &AssetBundleRequest::kClassDef, &WWW::kClassDef,
    &kCollisionClass,        &kContactPointClass,       &Collision2D::kClassDef,   &ContactPoint2D::kClassDef,       &kTexture2DClass,
    &kControllerColliderHitClass,
    &kStackTraceUtilityClass,  &kOrvexExceptionClass,
    &kYieldInstructionClass,
    &kWaitForSecondsClass,   &kWaitForFixedUpdateClass, &kWaitForEndOfFrameClass,
    &kCoroutineClass,
    &kSetupCoroutineClass,   &ScriptableObject::kClassDef, &AttributeHelperEngine::kClassDef, &AssetBundleCreateRequest::kClassDef,
    &ResourceRequest::kClassDef, &CacheIndex::kClassDef, &WWWForm::kClassDef, &WWWTranscoder::kClassDef,
    // serialized events, attributes and the small types
    &kSerializationCallbackReceiverClass, &Events::ArgumentCache::kClassDef, &Events::kOrvexEventCallStateClass,
    &Events::PersistentCall::kClassDef, &Events::PersistentCallGroup::kClassDef, &Events::kBaseInvokableCallClass,
    &Events::InvokableCallList::kClassDef, &Events::OrvexEventBase::kClassDef, &Events::OrvexEvent::kClassDef,
    &Events::OrvexEvent1::kClassDef, &Events::OrvexEvent2::kClassDef, &Events::OrvexEvent3::kClassDef,
    &Events::OrvexEvent4::kClassDef, &RequireComponent::kClassDef, &AddComponentMenu::kClassDef,
    &kDisallowMultipleComponentClass, &kExecuteInEditModeClass, &kHideInInspectorClass, &kWrapperlessIcallClass,
    &kWritableAttributeClass, &kAssemblyIsEditorAssemblyClass, &kSharedBetweenAnimatorsAttributeClass,
    &kExcludeFromDocsAttributeClass, &TARSELStructAlignmentAttribute::kClassDef, &DefaultValueAttribute::kClassDef,
    &FormerlySerializedAsAttribute::kClassDef, &TypeInferenceRuleAttribute::kClassDef, &kTypeInferenceRulesClass,
    &TrackedReference::kClassDef, &TextEditor::kClassDef, &kTextEditorSnappingClass, &SliderState::kClassDef,
    &GenericStack::kClassDef, &GUIContent::kClassDef, &UserAuthorizationDialog::kClassDef,
    // the matchmaking client
    &Networking::Types::NetworkAccessToken::kClassDef, &Networking::Utility::kClassDef,
    &Networking::Match::Request::kClassDef, &Networking::Match::CreateMatchRequest::kClassDef,
    &Networking::Match::JoinMatchRequest::kClassDef, &Networking::Match::DestroyMatchRequest::kClassDef,
    &Networking::Match::DropConnectionRequest::kClassDef, &Networking::Match::ListMatchRequest::kClassDef,
    &Networking::Match::ResponseBase::kClassDef, &Networking::Match::Response::kClassDef,
    &Networking::Match::BasicResponse::kClassDef, &Networking::Match::CreateMatchResponse::kClassDef,
    &Networking::Match::JoinMatchResponse::kClassDef, &Networking::Match::MatchDirectConnectInfo::kClassDef,
    &Networking::Match::MatchDesc::kClassDef, &Networking::Match::ListMatchResponse::kClassDef,
    &Networking::Match::ResponseDelegate::kClassDef, &Networking::Match::NetworkMatch::kClassDef,
    &Networking::Match::kProcessCreateMatchResponseClass, &Networking::Match::kProcessJoinMatchResponseClass,
    &Networking::Match::kProcessBasicResponseClass, &Networking::Match::kProcessListMatchResponseClass,
    // legacy networking: a script's state stream
    &BitStream::kClassDef,
    // GUI events
    &Event::kClassDef, &kEventTypeClass, &kEventModifiersClass, &kKeyCodeClass,
    // script-defined assets
    &ScriptableObject::kClassDef, &StateMachineBehaviour::kClassDef,
    // debug drawing, gradients, formatting and the on-screen keyboard
    &Gizmos::kClassDef, &GradientColorKey::kClassDef, &GradientAlphaKey::kClassDef, &Gradient::kClassDef,
    &OrvexString::kClassDef, &TouchScreenKeyboard::kClassDef,
    // mouse events to scripts
    &SendMouseEvents::kClassDef, &SendMouseEvents::HitInfo::kClassDef,
    // the social platform
    &SocialPlatforms::kUserStateClass, &SocialPlatforms::kUserScopeClass, &SocialPlatforms::kTimeScopeClass,
    &SocialPlatforms::kISocialPlatformClass, &SocialPlatforms::kILocalUserClass, &SocialPlatforms::kIUserProfileClass,
    &SocialPlatforms::kIAchievementClass, &SocialPlatforms::kIAchievementDescriptionClass,
    &SocialPlatforms::kIScoreClass, &SocialPlatforms::kILeaderboardClass, &SocialPlatforms::Range::kClassDef,
    &SocialPlatforms::Callback::kClassDef, &SocialPlatforms::Impl::UserProfile::kClassDef,
    &SocialPlatforms::Impl::LocalUser::kClassDef, &SocialPlatforms::Impl::Achievement::kClassDef,
    &SocialPlatforms::Impl::AchievementDescription::kClassDef, &SocialPlatforms::Impl::Score::kClassDef,
    &SocialPlatforms::Impl::Leaderboard::kClassDef, &SocialPlatforms::GameCenter::GcUserProfileData::kClassDef,
    &SocialPlatforms::GameCenter::GcAchievementDescriptionData::kClassDef,
    &SocialPlatforms::GameCenter::GcAchievementData::kClassDef, &SocialPlatforms::GameCenter::GcScoreData::kClassDef,
    &SocialPlatforms::GameCenter::GcLeaderboard::kClassDef, &SocialPlatforms::GameCenter::GameCenterPlatform::kClassDef};
// Taken from the array itself, so adding an entry above changes the total without further edits.
constexpr size_t kWrittenOutCount = sizeof(kWrittenOut) / sizeof(kWrittenOut[0]);

// Counts the table rows whose shell is left out. It uses the same test as the filling loop in
// AllClasses, which is what keeps the computed size and the number of entries written equal.
constexpr size_t CountWrittenOutEngineClasses()
{
    size_t count = 0;
    for (const EngineClassRow& row : kEngineClassTable)
        count += IsWrittenOut(row.name) ? 1 : 0;
    return count;
}
// Shells that remain, plus the three lists. For example, 200 table rows of which 20 are written
// out, with 90 classes here, 60 from the areas and 10 for the GUI, give 200 - 20 + 90 + 60 + 10 =
// 340.
constexpr size_t kClassCount =
    kEngineClassCount - CountWrittenOutEngineClasses() + kWrittenOutCount + kAreaClasses.size() + kGUIClasses.size();

// Joins the four sources into one array during compilation. Writing past the end is not allowed in
// a constant expression, so a kClassCount that is too small stops the build. One that is too large
// would not: the spare entries at the end would stay null and be counted as classes.
constexpr std::array<const mrt::ClassDef*, kClassCount> AllClasses()
{
    std::array<const mrt::ClassDef*, kClassCount> all{};
    size_t count = 0;
    // Skips exactly the rows for which kEngineClasses holds nullptr, so no null is copied. count
    // advances only for the rows kept, so the entries stay packed while i keeps pace with the
    // table.
    for (size_t i = 0; i < kEngineClassCount; ++i)
        if (!IsWrittenOut(kEngineClassTable[i].name))
            all[count++] = kEngineClasses[i];
    // From here on nothing is filtered: each list is appended whole, which is why its full length
    // goes into kClassCount.
    for (const mrt::ClassDef* klass : kWrittenOut)
        all[count++] = klass;
    for (const mrt::ClassDef* klass : kAreaClasses)
        all[count++] = klass;
    for (const mrt::ClassDef* klass : kGUIClasses)
        all[count++] = klass;
    return all;
}
constexpr std::array<const mrt::ClassDef*, kClassCount> kAllClasses = AllClasses();
}

// Holds a pointer to kAllClasses and its length, not a copy. The array has static storage, so the
// pointer stays valid for the whole run.
const mrt::ImageDef kImage = {"OrvexEngine.dll", kAllClasses.data(), kAllClasses.size()};
}

// The single entry point through which the rest of the program makes these classes known to the
// runtime.
void RegisterOrvexEngineImage()
{
    // Passes the address of the constant image, which outlives the call, so nothing has to be kept
    // alive or released by the caller.
    mrt::RegisterImage(&OrvexEngine::kImage);
}
