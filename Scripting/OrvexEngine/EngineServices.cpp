/*
 * Gives script code its logging, application, input, time, preference, layer, scriptable object,
 * particle, collider and terrain calls. Most functions hand their arguments straight to
 * CallInternal under a managed signature text; bools go in through ManagedBool and come back as
 * int32_t compared with zero. The rest is worked out here: message objects become text before
 * Internal_Log, log entries go to the two delegates held in Application's statics, layer names are
 * folded into a mask, and new wrappers are bound or filled right after allocation. The class
 * definitions describe C++ structs to the managed runtime by offset and size, so a struct and its
 * table have to change together.
 */
#include "Scripting/OrvexEngine/EngineServices.h"

#include <cstring>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
namespace
{
// Formats the value in a box according to its class's element type; everything outside the listed
// types gets the type's name. ObjectToString also ends here for objects whose class has no
// ToString, and for those the value pointer is computed but not read.
std::string BoxedText(mrt::Object* object)
{
    const void* value = mrt::Unbox(object);
    // Copies the bytes out instead of dereferencing a cast pointer, so alignment and aliasing
    // rules are kept. The sample argument only selects the type to read.
    auto read = [value](auto sample) {
        decltype(sample) v;
        std::memcpy(&v, value, sizeof(v));
        return v;
    };
    switch (object->klass->elementType)
    {
    // Read as a byte rather than a bool, so that every nonzero value counts as True.
    case mrt::kTypeBoolean:
        return read(uint8_t{}) != 0 ? "True" : "False";
    // std::to_string has no overload for the 8-bit types, so they are promoted to int and print as
    // numbers: a byte of 65 gives "65", not "A".
    case mrt::kTypeI1:
        return std::to_string(read(int8_t{}));
    case mrt::kTypeU1:
        return std::to_string(read(uint8_t{}));
    case mrt::kTypeI2:
        return std::to_string(read(int16_t{}));
    case mrt::kTypeU2:
        return std::to_string(read(uint16_t{}));
    case mrt::kTypeI4:
        return std::to_string(read(int32_t{}));
    case mrt::kTypeU4:
        return std::to_string(read(uint32_t{}));
    case mrt::kTypeI8:
        return std::to_string(read(int64_t{}));
    case mrt::kTypeU8:
        return std::to_string(read(uint64_t{}));
    // The runtime's own formatter is used for floating point because std::to_string writes a fixed
    // six decimals, turning 0.5 into "0.500000".
    case mrt::kTypeR4:
        return mrt::FloatToText(read(float{}));
    case mrt::kTypeR8:
        return mrt::DoubleToText(read(double{}));
    default:
        return mrt::TypeGetName(mrt::TypeRef{object->klass, 0});
    }
}
}

// Takes the cheapest route that fits: the string itself without a copy, then direct formatting of
// primitives, then the class's ToString, and last the type name. Null raises before klass is read.
mrt::String* ObjectToString(mrt::Object* object)
{
    NotNull(object);
    if (object->klass == &mrt::kStringClass)
        return static_cast<mrt::String*>(object);
    // The range test relies on the element types from kTypeBoolean to kTypeR8 being numbered in
    // one run. A boxed enum such as OrvexEventCallState carries kTypeValueType, so it goes on to
    // the method look-up instead.
    const mrt::ElementType kind = object->klass->elementType;
    if (kind >= mrt::kTypeBoolean && kind <= mrt::kTypeR8)
        return mrt::StringNew(BoxedText(object).c_str());
    if (const mrt::MethodDef* method = mrt::ClassFindMethod(object->klass, "ToString", 0, 1))
    {
        mrt::Object* exception = nullptr;
        // The method found by name may be a base declaration, so the one for the object's own
        // class is resolved before the call. Invoke hands an exception back through the pointer,
        // and it is raised again below so that the caller meets it as in a direct call. A null
        // text is passed on as null.
        mrt::Object* text = mrt::Invoke(mrt::ObjectGetVirtualMethod(object, method), object, nullptr, &exception);
        if (exception != nullptr)
            mrt::Raise(exception);
        return static_cast<mrt::String*>(text);
    }
    return mrt::StringNew(BoxedText(object).c_str());
}

// ---- Debug ----

namespace
{
// Replaces a null message before ObjectToString can raise for it; Log and LogError come through
// here.
mrt::String* MessageOrNull(mrt::Object* message)
{
    return message != nullptr ? ObjectToString(message) : mrt::StringNew("Null");
}
}

void Debug::Log(mrt::Object* message)
{
    Internal_Log(0, MessageOrNull(message), nullptr);
}

// The text is made before the internal call, so when the conversion raises, nothing has been
// logged.
void Debug::LogWarning(mrt::Object* message, Object* context)
{
    Internal_Log(1, ObjectToString(message), context);
}

void Debug::LogError(mrt::Object* message, Object* context)
{
    Internal_Log(2, MessageOrNull(message), context);
}

// The levels are 0 for Log, 1 for LogWarning and 2 for LogError. This is a different numbering
// from LogType, where Error is 0 and Log is 3, so one must not be cast to the other.
void Debug::Internal_Log(int32_t level, mrt::String* msg, Object* obj)
{
    CallInternal<"OrvexEngine.Debug::Internal_Log(System.Int32,System.String,OrvexEngine.Object)">(level, msg, obj);
}

// ---- Application ----

namespace
{
// The third parameter is described as a plain int32_t, the underlying type of LogType, which
// matches the integer that Application::CallLogCallback passes by address.
const mrt::TypeRef kLogCallbackParameters[] = {mrt::TypeOf<mrt::String*>(), mrt::TypeOf<mrt::String*>(),
                                               mrt::TypeOf<int32_t>()};
// Takes the log type as an integer, so that the signature in the method table needs no class
// definition for LogType, and converts it on the way to the real method.
void Application_CallLogCallback(mrt::String* logString, mrt::String* stackTrace, int32_t type,
                                 bool invokedOnMainThread)
{
    Application::CallLogCallback(logString, stackTrace, static_cast<LogType>(type), invokedOnMainThread);
}
const mrt::MethodDef kApplicationMethods[] = {
    mrt::StaticMethod<&Application_CallLogCallback>("CallLogCallback"),
};
// Describes the two delegate slots by their place in Application::Statics. staticsSize below gives
// the block its size and GetStatics casts it back to the struct, so a new static needs both a
// struct member and a row here.
const mrt::FieldDef kApplicationFields[] = {
    MRT_STATIC_FIELD(Application::Statics, s_LogCallbackHandler),
    MRT_STATIC_FIELD(Application::Statics, s_LogCallbackHandlerThreaded),
};
// Only the signature of Invoke is given, with no function behind it; the handlers are run through
// mrt::DelegateInvoke.
const mrt::MethodDef kLogCallbackMethods[] = {
    mrt::MethodDef{.name = "Invoke",
                   .flags = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual,
                   .parameterCount = 3,
                   .parameters = kLogCallbackParameters,
                   .returnType = mrt::TypeOf<void>()},
};
}

const mrt::ClassDef kApplicationClass = {.nameSpace = "OrvexEngine",
                                         .name = "Application",
                                         .parent = &mrt::kObjectClass,
                                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = kObjectHeaderSize,
                                         .fields = kApplicationFields,
                                         .fieldCount = MRT_COUNT(kApplicationFields),
                                         .methods = kApplicationMethods,
                                         .methodCount = MRT_COUNT(kApplicationMethods),
                                         .staticsSize = sizeof(Application::Statics),
                                         .image = &kImage};

// Adds no data to the delegate object, so it takes that size unchanged. No field table is given
// for the delegate's contents, and the flag marks them as undescribed.
const mrt::ClassDef Application::LogCallback::kClassDef = {
    .nameSpace = "",
    .name = "LogCallback",
    .parent = &mrt::kMulticastDelegateClass,
    .flags = mrt::kTypeAttrNestedPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrScanUndescribedData,
    .elementType = mrt::kTypeClass,
    .instanceSize = sizeof(mrt::DelegateObject),
    .methods = kLogCallbackMethods,
    .methodCount = MRT_COUNT(kLogCallbackMethods),
    .nestedIn = &kApplicationClass,
    .image = &kImage};

Application::Statics& Application::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kApplicationClass));
}

// Either handler may be null, which means nobody has subscribed. An entry logged on the main
// thread can reach both handlers, while one from another thread reaches only the threaded one.
void Application::CallLogCallback(mrt::String* logString, mrt::String* stackTrace, LogType type,
                                  bool invokedOnMainThread)
{
    int32_t typeValue = static_cast<int32_t>(type);
    // The invoke convention takes references as the object pointer itself and values by address.
    // That is why typeValue is a named local, which has to stay alive through both calls.
    void* arguments[3] = {logString, stackTrace, &typeValue};
    Statics& statics = GetStatics();
    if (invokedOnMainThread && statics.s_LogCallbackHandler != nullptr)
        mrt::DelegateInvoke(statics.s_LogCallbackHandler, arguments);
    // The slot is read only now, through the reference, so a change made to it by the first
    // handler already counts for this entry.
    if (statics.s_LogCallbackHandlerThreaded != nullptr)
        mrt::DelegateInvoke(statics.s_LogCallbackHandlerThreaded, arguments);
}

void Application::Quit()
{
    CallInternal<"OrvexEngine.Application::Quit()">();
}

bool Application::get_isPlaying()
{
    return CallInternal<"OrvexEngine.Application::get_isPlaying()", int32_t>() != 0;
}

bool Application::get_isEditor()
{
    return CallInternal<"OrvexEngine.Application::get_isEditor()", int32_t>() != 0;
}

int32_t Application::get_platform()
{
    return CallInternal<"OrvexEngine.Application::get_platform()", int32_t>();
}

void Application::set_runInBackground(bool value)
{
    CallInternal<"OrvexEngine.Application::set_runInBackground(System.Boolean)">(ManagedBool(value));
}

mrt::String* Application::get_dataPath()
{
    return CallInternal<"OrvexEngine.Application::get_dataPath()", mrt::String*>();
}

mrt::String* Application::get_orvexVersion()
{
    return CallInternal<"OrvexEngine.Application::get_orvexVersion()", mrt::String*>();
}

// ---- Input, Time, Random, PlayerPrefs, SystemInfo ----

bool Input::GetKeyInt(int32_t key)
{
    return CallInternal<"OrvexEngine.Input::GetKeyInt(System.Int32)", int32_t>(key) != 0;
}

bool Input::GetMouseButton(int32_t button)
{
    return CallInternal<"OrvexEngine.Input::GetMouseButton(System.Int32)", int32_t>(button) != 0;
}

bool Input::GetMouseButtonDown(int32_t button)
{
    return CallInternal<"OrvexEngine.Input::GetMouseButtonDown(System.Int32)", int32_t>(button) != 0;
}

bool Input::GetMouseButtonUp(int32_t button)
{
    return CallInternal<"OrvexEngine.Input::GetMouseButtonUp(System.Int32)", int32_t>(button) != 0;
}

Vector3 Input::get_mousePosition()
{
    return CallInternal<"OrvexEngine.Input::get_mousePosition()", Vector3>();
}

float Time::get_time()
{
    return CallInternal<"OrvexEngine.Time::get_time()", float>();
}

float Time::get_deltaTime()
{
    return CallInternal<"OrvexEngine.Time::get_deltaTime()", float>();
}

int32_t Time::get_frameCount()
{
    return CallInternal<"OrvexEngine.Time::get_frameCount()", int32_t>();
}

int32_t Random::RandomRangeInt(int32_t min, int32_t max)
{
    return CallInternal<"OrvexEngine.Random::RandomRangeInt(System.Int32,System.Int32)", int32_t>(min, max);
}

mrt::String* PlayerPrefs::GetString(mrt::String* key, mrt::String* defaultValue)
{
    return CallInternal<"OrvexEngine.PlayerPrefs::GetString(System.String,System.String)", mrt::String*>(key,
                                                                                                      defaultValue);
}

mrt::String* PlayerPrefs::GetString(mrt::String* key)
{
    // The default string is made on each call, whether or not the key turns out to exist.
    return GetString(key, mrt::StringNew(""));
}

mrt::String* SystemInfo::get_deviceUniqueIdentifier()
{
    return CallInternal<"OrvexEngine.SystemInfo::get_deviceUniqueIdentifier()", mrt::String*>();
}

// ---- LayerMask ----

namespace
{
// Field offsets of a value type are counted from the start of its box. m_Mask is at offset 0 in
// the C++ struct, so it is described at kObjectHeaderSize.
const mrt::FieldDef kLayerMaskFields[] = {
    mrt::FieldDef{"m_Mask", mrt::TypeOf<int32_t>(), kObjectHeaderSize, mrt::kFieldAttrPrivate, nullptr}};
}

// The instance size is that of the boxed form: the object header followed by the struct.
const mrt::ClassDef LayerMask::kClassDef = {.nameSpace = "OrvexEngine",
                                            .name = "LayerMask",
                                            .parent = &mrt::kValueTypeClass,
                                            .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                            .elementType = mrt::kTypeValueType,
                                            .instanceSize = kObjectHeaderSize + static_cast<int32_t>(sizeof(LayerMask)),
                                            .fields = kLayerMaskFields,
                                            .fieldCount = MRT_COUNT(kLayerMaskFields),
                                            .image = &kImage};

mrt::String* LayerMask::LayerToName(int32_t layer)
{
    return CallInternal<"OrvexEngine.LayerMask::LayerToName(System.Int32)", mrt::String*>(layer);
}

int32_t LayerMask::NameToLayer(mrt::String* layerName)
{
    return CallInternal<"OrvexEngine.LayerMask::NameToLayer(System.String)", int32_t>(layerName);
}

int32_t LayerMask::GetMask(mrt::Array* layerNames)
{
    NotNull(layerNames);
    // Zero is also the answer for an empty array and for one in which no name is known.
    int32_t mask = 0;
    mrt::String** names = reinterpret_cast<mrt::String**>(mrt::ArrayData(layerNames));
    for (uint32_t i = 0; i < mrt::ArrayLength(layerNames); ++i)
    {
        const int32_t layer = NameToLayer(names[i]);
        // A result of -1 means no such layer and has to be skipped, since the & 31 would turn it
        // into 31 and set the top bit. Shifting an unsigned 1 keeps layer 31 well defined. Layers
        // 8 and 10 give 256 | 1024 = 1280, and a repeated name changes nothing because the bits
        // are ORed.
        if (layer != -1)
            mask |= static_cast<int32_t>(1u << (static_cast<uint32_t>(layer) & 31u));
    }
    return mask;
}

// ---- ScriptableObject ----

ScriptableObject* ScriptableObject::New(const mrt::ClassDef* klass)
{
    // The wrapper comes first because the internal call takes it as the object to bind a native
    // one to.
    ScriptableObject* self = static_cast<ScriptableObject*>(mrt::ObjectNew(klass));
    Internal_CreateScriptableObject(self);
    return self;
}

void ScriptableObject::Internal_CreateScriptableObject(ScriptableObject* self)
{
    CallInternal<"OrvexEngine.ScriptableObject::Internal_CreateScriptableObject(OrvexEngine.ScriptableObject)">(self);
}

ScriptableObject* ScriptableObject::CreateInstance(mrt::String* className)
{
    return CallInternal<"OrvexEngine.ScriptableObject::CreateInstance(System.String)", ScriptableObject*>(className);
}

ScriptableObject* ScriptableObject::CreateInstanceFromType(mrt::Object* type)
{
    return CallInternal<"OrvexEngine.ScriptableObject::CreateInstanceFromType(System.Type)", ScriptableObject*>(type);
}

ScriptableObject* ScriptableObject::CreateInstanceOfClass(const mrt::ClassDef* klass)
{
    // The type object selects the CreateInstance overload that goes on to CreateInstanceFromType.
    // CastTo holds the result to klass before it is returned.
    return static_cast<ScriptableObject*>(CastTo(CreateInstance(mrt::TypeObjectOf(klass)), klass));
}

namespace
{
// new ScriptableObject() as compiled code runs it on a zeroed wrapper; the
// native side does nothing for a wrapper it made and bound itself.
void ScriptableObject_ctor(ScriptableObject* self)
{
    ScriptableObject::Internal_CreateScriptableObject(self);
}
// Listing the constructor lets a call of ".ctor" reach the same binding step that New performs.
const mrt::MethodDef kScriptableObjectMethods[] = {mrt::InstanceMethod<&ScriptableObject_ctor>(".ctor")};
// EngineClassShell takes the name as a template argument, which a string literal cannot be, hence
// the named array. A name that is not in the engine class table stops the build.
constexpr char kScriptableObjectParentName[] = "Object";
}

// The size equals that of the parent's wrapper struct and no field table is given, because
// m_InstanceID and m_CachedPtr are described by the parent class.
const mrt::ClassDef ScriptableObject::kClassDef = {.nameSpace = "OrvexEngine",
                                                   .name = "ScriptableObject",
                                                   .parent = EngineClassShell<kScriptableObjectParentName>(),
                                                   .flags = mrt::kTypeAttrPublic,
                                                   .elementType = mrt::kTypeClass,
                                                   .instanceSize = sizeof(ScriptingObjectWithCachedPtr),
                                                   .methods = kScriptableObjectMethods,
                                                   .methodCount = MRT_COUNT(kScriptableObjectMethods),
                                                   .image = &kImage};

// ---- Particle ----

namespace
{
// Takes name, type and offset from the member itself, so a row cannot drift from the struct. The
// header is added as for LayerMask: m_Color, at 44 in the struct, is described at
// kObjectHeaderSize + 44.
#define ORVEX_PARTICLE_FIELD(member)                                                                             \
    mrt::FieldDef{#member, mrt::TypeOf<decltype(Particle::member)>(),                                         \
                  kObjectHeaderSize + static_cast<int32_t>(offsetof(Particle, member)), mrt::kFieldAttrPrivate, nullptr}
const mrt::FieldDef kParticleFields[] = {
    ORVEX_PARTICLE_FIELD(m_Position), ORVEX_PARTICLE_FIELD(m_Velocity),        ORVEX_PARTICLE_FIELD(m_Size),
    ORVEX_PARTICLE_FIELD(m_Rotation), ORVEX_PARTICLE_FIELD(m_AngularVelocity), ORVEX_PARTICLE_FIELD(m_Energy),
    ORVEX_PARTICLE_FIELD(m_StartEnergy), ORVEX_PARTICLE_FIELD(m_Color)};
#undef ORVEX_PARTICLE_FIELD
}

const mrt::ClassDef Particle::kClassDef = {.nameSpace = "OrvexEngine",
                                           .name = "Particle",
                                           .parent = &mrt::kValueTypeClass,
                                           .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                           .elementType = mrt::kTypeValueType,
                                           .instanceSize = kObjectHeaderSize + static_cast<int32_t>(sizeof(Particle)),
                                           .fields = kParticleFields,
                                           .fieldCount = MRT_COUNT(kParticleFields),
                                           .image = &kImage};

// ---- yield instructions ----

mrt::Object* NewYieldInstruction(const char* className)
{
    // NotNull stops a class name that has no definition here, before ObjectNew would be given a
    // null class.
    return mrt::ObjectNew(NotNull(EngineClassDef(className)));
}

mrt::Object* NewWaitForSeconds(float seconds)
{
    mrt::Object* wait = NewYieldInstruction("WaitForSeconds");
    // Writes the float as the first field after the object header. This holds only while the
    // managed class keeps that field first; one placed ahead of it would receive the value
    // instead.
    std::memcpy(reinterpret_cast<char*>(wait) + kObjectHeaderSize, &seconds, sizeof(seconds));
    return wait;
}

// ---- Collider, MeshCollider ----

void Collider::set_enabled(Collider* self, bool value)
{
    // The signature text lists the declared parameters only; the object of an instance member goes
    // in front of them in the call.
    CallInternal<"OrvexEngine.Collider::set_enabled(System.Boolean)">(self, ManagedBool(value));
}

void MeshCollider::set_sharedMesh(MeshCollider* self, Object* value)
{
    // The parameter is a general Object although the signature names Mesh, and no class check is
    // made here, so the caller has to pass a mesh.
    CallInternal<"OrvexEngine.MeshCollider::set_sharedMesh(OrvexEngine.Mesh)">(self, value);
}

// ---- Terrain ----

void Terrain::SetNeighbors(Terrain* self, Terrain* left, Terrain* top, Terrain* right, Terrain* bottom)
{
    // All four neighbours have the same type, so the compiler would not notice a swap. The order
    // left, top, right, bottom must match in the declaration, in this call and at every caller.
    CallInternal<"OrvexEngine.Terrain::SetNeighbors(OrvexEngine.Terrain,OrvexEngine.Terrain,OrvexEngine.Terrain,"
                 "OrvexEngine.Terrain)">(self, left, top, right, bottom);
}
}
