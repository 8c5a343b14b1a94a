/*
 * Describes animation records and classes to the managed runtime and carries their operations
 * across to native code. The field tables feed the class definitions, so the runtime sees the same
 * offsets that the C++ structs have. Curve, playback and name-hash operations go through
 * CallInternal, while name matching, event defaults, source checks and the stepping of the state
 * enumerator are done here. An event is built by allocation and then Ctor, a curve by allocation
 * and then Init, with its finaliser calling Cleanup. An enumerator starts before the first state,
 * so MoveNext must return true before get_Current is read.
 */
#include "Scripting/OrvexEngine/AnimationApi.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/InternalCall.h"

namespace OrvexEngine
{
namespace
{
// A named array with static storage because a string literal cannot itself be a template argument.
// The enumerator's m_Outer field and its nestedIn link both use the shell made from this name, so
// they refer to the same class.
constexpr char kAnimationShellName[] = "Animation";
constexpr uint16_t kAnimationPrivate = mrt::kFieldAttrPrivate;

const mrt::FieldDef kKeyframeFields[] = {
    ORVEX_VALUE_FIELD_FLAGS(Keyframe, m_Time, kAnimationPrivate), ORVEX_VALUE_FIELD_FLAGS(Keyframe, m_Value, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(Keyframe, m_InTangent, kAnimationPrivate), ORVEX_VALUE_FIELD_FLAGS(Keyframe, m_OutTangent, kAnimationPrivate)};
const mrt::FieldDef kAnimatorClipInfoFields[] = {ORVEX_VALUE_FIELD_FLAGS(AnimatorClipInfo, m_ClipInstanceID, kAnimationPrivate),
                                                 ORVEX_VALUE_FIELD_FLAGS(AnimatorClipInfo, m_Weight, kAnimationPrivate)};
const mrt::FieldDef kAnimatorStateInfoFields[] = {
    ORVEX_VALUE_FIELD_FLAGS(AnimatorStateInfo, m_Name, kAnimationPrivate),   ORVEX_VALUE_FIELD_FLAGS(AnimatorStateInfo, m_Path, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(AnimatorStateInfo, m_FullPath, kAnimationPrivate), ORVEX_VALUE_FIELD_FLAGS(AnimatorStateInfo, m_NormalizedTime, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(AnimatorStateInfo, m_Length, kAnimationPrivate), ORVEX_VALUE_FIELD_FLAGS(AnimatorStateInfo, m_Tag, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(AnimatorStateInfo, m_Loop, kAnimationPrivate)};
// m_AnyState takes byte 16 alone and bytes 17 to 19 are padding, which puts m_TransitionType at
// 20. Widening the flag to four bytes would leave the size at 24 but change how many bytes hold
// the flag.
const mrt::FieldDef kAnimatorTransitionInfoFields[] = {
    ORVEX_VALUE_FIELD_FLAGS(AnimatorTransitionInfo, m_FullPath, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(AnimatorTransitionInfo, m_UserName, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(AnimatorTransitionInfo, m_Name, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(AnimatorTransitionInfo, m_NormalizedTime, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(AnimatorTransitionInfo, m_AnyState, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(AnimatorTransitionInfo, m_TransitionType, kAnimationPrivate)};
// Three 12-byte vectors, one float and one int32 give 36 + 4 + 4 = 44 bytes. HumanBone embeds this
// record by value, so a change of size here changes HumanBone as well.
const mrt::FieldDef kHumanLimitFields[] = {
    ORVEX_VALUE_FIELD_FLAGS(HumanLimit, m_Min, kAnimationPrivate), ORVEX_VALUE_FIELD_FLAGS(HumanLimit, m_Max, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(HumanLimit, m_Center, kAnimationPrivate), ORVEX_VALUE_FIELD_FLAGS(HumanLimit, m_AxisLength, kAnimationPrivate),
    ORVEX_VALUE_FIELD_FLAGS(HumanLimit, m_UseDefaultValues, kAnimationPrivate)};
// The two string references take 16 bytes, so limit starts at offset 16. It is declared without
// the private flag, unlike the two names before it.
const mrt::FieldDef kHumanBoneFields[] = {ORVEX_VALUE_FIELD_FLAGS(HumanBone, m_BoneName, kAnimationPrivate),
                                          ORVEX_VALUE_FIELD_FLAGS(HumanBone, m_HumanName, kAnimationPrivate), ORVEX_VALUE_FIELD(HumanBone, limit)};
// Offsets run name 0, position 8, rotation 20, scale 36, transformModified 48. These entries use
// the macro without flags, so they keep its default attributes instead of private.
const mrt::FieldDef kSkeletonBoneFields[] = {ORVEX_VALUE_FIELD(SkeletonBone, name), ORVEX_VALUE_FIELD(SkeletonBone, position),
                                             ORVEX_VALUE_FIELD(SkeletonBone, rotation), ORVEX_VALUE_FIELD(SkeletonBone, scale),
                                             ORVEX_VALUE_FIELD(SkeletonBone, transformModified)};

// Listed in declaration order. The object header fills the first 16 bytes, the state record spans
// 72 to 100 and the clip record 100 to 108, which makes the copied block 108 - 16 = 92 bytes. A
// field inserted, widened or moved must be changed in the struct, this table and the native side
// together.
const mrt::FieldDef kAnimationEventFields[] = {
    MRT_FIELD_FLAGS(AnimationEvent, m_Time, kAnimationPrivate),
    MRT_FIELD_FLAGS(AnimationEvent, m_FunctionName, kAnimationPrivate),
    MRT_FIELD_FLAGS(AnimationEvent, m_StringParameter, kAnimationPrivate),
    mrt::FieldDef{"m_ObjectReferenceParameter", mrt::TypeRef{&mrt::kObjectClass, 0},
                  static_cast<int32_t>(offsetof(AnimationEvent, m_ObjectReferenceParameter)), kAnimationPrivate, nullptr},
    MRT_FIELD_FLAGS(AnimationEvent, m_FloatParameter, kAnimationPrivate),
    MRT_FIELD_FLAGS(AnimationEvent, m_IntParameter, kAnimationPrivate),
    MRT_FIELD_FLAGS(AnimationEvent, m_MessageOptions, kAnimationPrivate),
    MRT_FIELD_FLAGS(AnimationEvent, m_Source, kAnimationPrivate),
    MRT_FIELD_FLAGS(AnimationEvent, m_StateSender, kAnimationPrivate),
    MRT_FIELD_FLAGS(AnimationEvent, m_AnimatorStateInfo, kAnimationPrivate),
    MRT_FIELD_FLAGS(AnimationEvent, m_AnimatorClipInfo, kAnimationPrivate)};
// Registering Ctor as .ctor lets the runtime construct an event with the same defaults that New
// gives.
const mrt::MethodDef kAnimationEventMethods[] = {mrt::InstanceMethod<&AnimationEvent::Ctor>(".ctor")};

const mrt::FieldDef kAnimationCurveFields[] = {MRT_FIELD_FLAGS(AnimationCurve, m_Ptr, kAnimationPrivate)};
// A curve never given a native one has nothing to release (Cleanup would
// do nothing), so the finaliser crosses only when there is one.
void FinalizeAnimationCurve(mrt::Object* object)
{
    // The downcast holds because this finaliser is installed only in AnimationCurve's class
    // definition, and that class is sealed, so no other type arrives here.
    AnimationCurve* curve = static_cast<AnimationCurve*>(object);
    if (curve->m_Ptr != nullptr)
        AnimationCurve::Cleanup(curve);
}

// m_Outer is written out by hand so that its type can be the Animation shell. The reference also
// lets the managed side see which component the enumerator walks.
const mrt::FieldDef kEnumeratorFields[] = {
    mrt::FieldDef{"m_Outer", mrt::TypeRef{EngineClassShell<kAnimationShellName>(), 0},
                  static_cast<int32_t>(offsetof(Animation::Enumerator, m_Outer)), kAnimationPrivate, nullptr},
                                           MRT_FIELD_FLAGS(Animation::Enumerator, m_CurrentIndex, kAnimationPrivate)};
// Both methods are marked virtual because they implement the IEnumerator interface named in the
// list below.
const mrt::MethodDef kEnumeratorMethods[] = {
    mrt::InstanceMethod<&Animation::Enumerator::MoveNext>("MoveNext", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::InstanceMethod<&Animation::Enumerator::get_Current>("get_Current",
                                                             mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};
// The list is handed over without a count, so the closing null marks its end and must stay last.
const mrt::ClassDef* const kEnumeratorInterfaceList[] = {&mrt::kIEnumeratorClass, nullptr};

// Hashes the name anew at each call. A caller that tests several fields with it pays for one
// native call per field tried.
bool HashIs(mrt::String* name, int32_t hash)
{
    return Animator::StringToHash(name) == hash;
}

void LogWrongSource(const char* message)
{
    // reinterpret_cast leaves the address as it is, so this relies on a managed string beginning
    // with the common object header. Logging does not stop the caller, which goes on to return its
    // field.
    Debug::LogError(reinterpret_cast<mrt::Object*>(mrt::StringNew(message)));
}
}

// One type name yields the class, its managed name and its field table. Keyframe, for example,
// becomes Keyframe::kClassDef, "Keyframe" and kKeyframeFields with a count of 4. A new record
// therefore needs a table named k, the type name, then Fields.
#define ORVEX_ANIMATION_VALUE(T)                                                                                    \
    const mrt::ClassDef T::kClassDef = ValueClassDef("OrvexEngine", #T, sizeof(T), k##T##Fields, MRT_COUNT(k##T##Fields))
ORVEX_ANIMATION_VALUE(Keyframe);
ORVEX_ANIMATION_VALUE(AnimatorClipInfo);
ORVEX_ANIMATION_VALUE(AnimatorStateInfo);
ORVEX_ANIMATION_VALUE(AnimatorTransitionInfo);
ORVEX_ANIMATION_VALUE(HumanLimit);
ORVEX_ANIMATION_VALUE(HumanBone);
ORVEX_ANIMATION_VALUE(SkeletonBone);
#undef ORVEX_ANIMATION_VALUE

// instanceSize covers the header and the tail padding: 16 + 92 = 108, rounded up to 112 for the
// 8-byte alignment of the references.
const mrt::ClassDef AnimationEvent::kClassDef = {.nameSpace = "OrvexEngine",
                                                 .name = "AnimationEvent",
                                                 .parent = &mrt::kObjectClass,
                                                 .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                 .elementType = mrt::kTypeClass,
                                                 .instanceSize = sizeof(AnimationEvent),
                                                 .fields = kAnimationEventFields,
                                                 .fieldCount = MRT_COUNT(kAnimationEventFields),
                                                 .methods = kAnimationEventMethods,
                                                 .methodCount = MRT_COUNT(kAnimationEventMethods),
                                                 .image = &kImage};
const mrt::ClassDef AnimationCurve::kClassDef = {.nameSpace = "OrvexEngine",
                                                 .name = "AnimationCurve",
                                                 .parent = &mrt::kObjectClass,
                                                 .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                 .elementType = mrt::kTypeClass,
                                                 .instanceSize = sizeof(AnimationCurve),
                                                 .fields = kAnimationCurveFields,
                                                 .fieldCount = MRT_COUNT(kAnimationCurveFields),
                                                 .finalizer = &FinalizeAnimationCurve,
                                                 .image = &kImage};
// Has no field table because the state adds no fields to TrackedReference, whose handle it
// inherits.
const mrt::ClassDef AnimationState::kClassDef = {.nameSpace = "OrvexEngine",
                                                 .name = "AnimationState",
                                                 .parent = &TrackedReference::kClassDef,
                                                 .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                 .elementType = mrt::kTypeClass,
                                                 .instanceSize = sizeof(AnimationState),
                                                 .image = &kImage};
// The namespace is empty because a nested type is found through its enclosing class, given here by
// nestedIn.
const mrt::ClassDef Animation::Enumerator::kClassDef = {.nameSpace = "",
                                                        .name = "Enumerator",
                                                        .parent = &mrt::kObjectClass,
                                                        .flags = mrt::kTypeAttrSealed,
                                                        .elementType = mrt::kTypeClass,
                                                        .instanceSize = sizeof(Animation::Enumerator),
                                                        .fields = kEnumeratorFields,
                                                        .fieldCount = MRT_COUNT(kEnumeratorFields),
                                                        .methods = kEnumeratorMethods,
                                                        .methodCount = MRT_COUNT(kEnumeratorMethods),
                                                        .interfaces = kEnumeratorInterfaceList,
                                                        .nestedIn = EngineClassShell<kAnimationShellName>(),
                                                        .image = &kImage};

// ---- Animator and its records ----

int32_t Animator::StringToHash(mrt::String* name)
{
    // The signature text selects the native routine and names managed types. It has to agree with
    // the native registration, and the C++ argument and result types have to agree with it.
    return CallInternal<"OrvexEngine.Animator::StringToHash(System.String)", int32_t>(name);
}

bool AnimatorStateInfo::IsName(mrt::String* name) const
{
    // The name is hashed once and the result compared with all three fields, so any one match is
    // enough.
    const int32_t hash = Animator::StringToHash(name);
    return hash == m_FullPath || hash == m_Name || hash == m_Path;
}
bool AnimatorStateInfo::IsTag(mrt::String* tag) const
{
    return HashIs(tag, m_Tag);
}
bool AnimatorTransitionInfo::IsName(mrt::String* name) const
{
    // If m_Name matches, the second hash is never made; otherwise the name is hashed again for
    // m_FullPath.
    return HashIs(name, m_Name) || HashIs(name, m_FullPath);
}
bool AnimatorTransitionInfo::IsUserName(mrt::String* name) const
{
    return HashIs(name, m_UserName);
}

// ---- AnimationEvent ----

AnimationEvent* AnimationEvent::New()
{
    AnimationEvent* event = static_cast<AnimationEvent*>(mrt::ObjectNew(&kClassDef));
    // Allocation alone does not set the defaults, such as the non-null texts, so Ctor has to run
    // before the event is handed out.
    Ctor(event);
    return event;
}

void AnimationEvent::Ctor(AnimationEvent* self)
{
    NotNull(self);
    // One empty string serves both text fields. It also keeps the function name non-null, which
    // GetHash needs, until a caller sets another.
    mrt::String* empty = mrt::StringNew("");
    self->m_Time = 0.0f;
    self->m_FunctionName = empty;
    self->m_StringParameter = empty;
    self->m_ObjectReferenceParameter = nullptr;
    self->m_FloatParameter = 0.0f;
    self->m_IntParameter = 0;
    // Enums are stored as int32 to keep the fixed four-byte width of the event block.
    self->m_MessageOptions = static_cast<int32_t>(SendMessageOptions::RequireReceiver);
    // With NoSource, a new event that has not been fired makes all three source-checked getters
    // log an error.
    self->m_Source = static_cast<int32_t>(AnimationEventSource::NoSource);
    self->m_StateSender = nullptr;
    self->m_AnimatorStateInfo = AnimatorStateInfo{};
    self->m_AnimatorClipInfo = AnimatorClipInfo{};
}

mrt::Object* AnimationEvent::get_animationState(AnimationEvent* self)
{
    // NotNull rejects a null event before the source is compared. A wrong source is only reported:
    // a newly made event logs the error and then returns its null sender.
    if (NotNull(self)->m_Source != static_cast<int32_t>(AnimationEventSource::Legacy))
        LogWrongSource("AnimationEvent was not fired by Animation component, you shouldn't use AnimationEvent.animationState");
    return self->m_StateSender;
}
AnimatorStateInfo AnimationEvent::get_animatorStateInfo(AnimationEvent* self)
{
    if (NotNull(self)->m_Source != static_cast<int32_t>(AnimationEventSource::Animator))
        LogWrongSource(
            "AnimationEvent was not fired by Animator component, you shouldn't use AnimationEvent.animatorStateInfo");
    return self->m_AnimatorStateInfo;
}
AnimatorClipInfo AnimationEvent::get_animatorClipInfo(AnimationEvent* self)
{
    if (NotNull(self)->m_Source != static_cast<int32_t>(AnimationEventSource::Animator))
        LogWrongSource(
            "AnimationEvent was not fired by Animator component, you shouldn't use AnimationEvent.animatorClipInfo");
    return self->m_AnimatorClipInfo;
}
int32_t AnimationEvent::GetHash(AnimationEvent* self)
{
    // The arithmetic is unsigned because signed overflow is undefined in C++. With a name hash of
    // 200000000 and a time hash of 5, the product 6600000000 wraps to 2305032704, the sum is
    // 2305032709, and the result reads as -1989934587.
    const uint32_t name = static_cast<uint32_t>(mrt::StringGetHashCode(NotNull(self)->m_FunctionName));
    return static_cast<int32_t>(name * 33u + static_cast<uint32_t>(FloatHash(self->m_Time)));
}

// ---- AnimationCurve ----

AnimationCurve* AnimationCurve::New(mrt::Array* keys)
{
    AnimationCurve* curve = static_cast<AnimationCurve*>(mrt::ObjectNew(&kClassDef));
    // Init works on an existing managed object, so allocation comes first. A null key array is
    // passed on unchanged.
    Init(curve, keys);
    return curve;
}
void AnimationCurve::Init(AnimationCurve* self, mrt::Array* keys)
{
    CallInternal<"OrvexEngine.AnimationCurve::Init(OrvexEngine.Keyframe[])">(self, keys);
}
void AnimationCurve::Cleanup(AnimationCurve* self)
{
    CallInternal<"OrvexEngine.AnimationCurve::Cleanup()">(self);
}

// ---- Animation ----

void Animation::set_wrapMode(Animation* self, WrapMode value)
{
    // Once and Clamp share the value 1, so the native side cannot tell them apart.
    CallInternal<"OrvexEngine.Animation::set_wrapMode(OrvexEngine.WrapMode)">(self, static_cast<int32_t>(value));
}
void Animation::Stop(Animation* self)
{
    // Here the component is an explicit parameter in the signature text, unlike the neighbouring
    // calls, where it is the implied instance.
    CallInternal<"OrvexEngine.Animation::INTERNAL_CALL_Stop(OrvexEngine.Animation)">(self);
}
bool Animation::PlayDefaultAnimation(Animation* self, PlayMode mode)
{
    // The native answer is read as an int32, and any non-zero value becomes true.
    return CallInternal<"OrvexEngine.Animation::PlayDefaultAnimation(OrvexEngine.PlayMode)", int32_t>(
               self, static_cast<int32_t>(mode)) != 0;
}
mrt::Object* Animation::GetStateAtIndex(Animation* self, int32_t index)
{
    // The index is passed on without a range check here; valid ones run from 0 to GetStateCount -
    // 1.
    return CallInternal<"OrvexEngine.Animation::GetStateAtIndex(System.Int32)", mrt::Object*>(self, index);
}
int32_t Animation::GetStateCount(Animation* self)
{
    return CallInternal<"OrvexEngine.Animation::GetStateCount()", int32_t>(self);
}
Animation::Enumerator* Animation::GetEnumerator(Animation* self)
{
    Enumerator* enumerator = static_cast<Enumerator*>(mrt::ObjectNew(&Enumerator::kClassDef));
    enumerator->m_Outer = self;
    // Starting at -1 lets the first MoveNext land on state 0.
    enumerator->m_CurrentIndex = -1;
    return enumerator;
}
bool Animation::Enumerator::MoveNext(Enumerator* self)
{
    // The count is fetched before the index moves, so a call that raises leaves the position
    // unchanged. With two states the index goes to 0 and 1 with true, then to 2 with false; with
    // none, the first call returns false.
    const int32_t count = GetStateCount(NotNull(self)->m_Outer);
    ++self->m_CurrentIndex;
    return self->m_CurrentIndex < count;
}
mrt::Object* Animation::Enumerator::get_Current(Enumerator* self)
{
    // Fetches the state afresh at each read and keeps no copy, so it reflects the component's
    // states at that moment.
    return GetStateAtIndex(NotNull(self)->m_Outer, self->m_CurrentIndex);
}
}
