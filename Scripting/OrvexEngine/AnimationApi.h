#pragma once
#include <cstddef>
#include <cstdint>

#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/OrvexEngine/SmallTypes.h"

// The legacy animation component with its state enumerator, curves and
// keys, animation events, the animator's state records and name hashes,
// and the avatar description records. The animation system is native; what
// is fixed here is the layouts native code reads and writes (the event's
// block above all) and the little logic of the managed side.
namespace OrvexEngine
{
enum class WrapMode : int32_t
{
    Default = 0,
    Once = 1,
    Clamp = 1,
    Loop = 2,
    PingPong = 4,
    ClampForever = 8,
};
enum class PlayMode : int32_t
{
    StopSameLayer = 0,
    StopAll = 4,
};
enum class AnimationEventSource : int32_t
{
    NoSource = 0,
    Legacy = 1,
    Animator = 2,
};

struct Keyframe
{
    float m_Time, m_Value, m_InTangent, m_OutTangent;
    static const mrt::ClassDef kClassDef;

    static Keyframe New(float time, float value) { return {time, value, 0.0f, 0.0f}; }
    static Keyframe New(float time, float value, float inTangent, float outTangent)
    {
        return {time, value, inTangent, outTangent};
    }
};

struct AnimatorClipInfo
{
    int32_t m_ClipInstanceID;
    float m_Weight;
    static const mrt::ClassDef kClassDef;

    float weight() const { return m_Weight; }
};

struct Animator : Behaviour
{
    // CRC-32 of the name's UTF-8 bytes; 0 for an empty or absent name.
    static int32_t StringToHash(mrt::String* name);
};

struct AnimatorStateInfo
{
    int32_t m_Name;
    int32_t m_Path;
    int32_t m_FullPath;
    float m_NormalizedTime;
    float m_Length;
    int32_t m_Tag;
    int32_t m_Loop;
    static const mrt::ClassDef kClassDef;

    int32_t fullPathHash() const { return m_FullPath; }
    int32_t nameHash() const { return m_Path; }
    int32_t shortNameHash() const { return m_Name; }
    float normalizedTime() const { return m_NormalizedTime; }
    float length() const { return m_Length; }
    int32_t tagHash() const { return m_Tag; }
    bool loop() const { return m_Loop != 0; }
    // The hash against the full path, the short name, then the path.
    bool IsName(mrt::String* name) const;
    bool IsTag(mrt::String* tag) const;
};

struct AnimatorTransitionInfo
{
    int32_t m_FullPath;
    int32_t m_UserName;
    int32_t m_Name;
    float m_NormalizedTime;
    bool m_AnyState;  // one byte for the natives
    int32_t m_TransitionType;
    static const mrt::ClassDef kClassDef;

    int32_t fullPathHash() const { return m_FullPath; }
    int32_t nameHash() const { return m_Name; }
    int32_t userNameHash() const { return m_UserName; }
    float normalizedTime() const { return m_NormalizedTime; }
    bool anyState() const { return m_AnyState; }
    bool entry() const { return (m_TransitionType & 2) != 0; }
    bool exit() const { return (m_TransitionType & 4) != 0; }
    // The name, then the full path (the hash made again for each).
    bool IsName(mrt::String* name) const;
    bool IsUserName(mrt::String* name) const;
};

struct HumanLimit
{
    Vector3 m_Min;
    Vector3 m_Max;
    Vector3 m_Center;
    float m_AxisLength;
    int32_t m_UseDefaultValues;
    static const mrt::ClassDef kClassDef;
};

struct HumanBone
{
    mrt::String* m_BoneName;
    mrt::String* m_HumanName;
    HumanLimit limit;
    static const mrt::ClassDef kClassDef;

    mrt::String* get_boneName() const { return m_BoneName; }
    void set_boneName(mrt::String* value) { m_BoneName = value; }
    mrt::String* get_humanName() const { return m_HumanName; }
    void set_humanName(mrt::String* value) { m_HumanName = value; }
};

struct SkeletonBone
{
    mrt::String* name;
    Vector3 position;
    Quaternion rotation;
    Vector3 scale;
    int32_t transformModified;
    static const mrt::ClassDef kClassDef;
};

// The fields from m_Time to m_AnimatorClipInfo are one block that native
// code fills in one copy when it fires an event with an AnimationEvent
// argument: their order and widths are binding (see the checks below).
struct AnimationEvent : mrt::Object
{
    float m_Time;
    mrt::String* m_FunctionName;
    mrt::String* m_StringParameter;
    Object* m_ObjectReferenceParameter;
    float m_FloatParameter;
    int32_t m_IntParameter;
    int32_t m_MessageOptions;  // SendMessageOptions
    int32_t m_Source;          // AnimationEventSource
    mrt::Object* m_StateSender;  // the AnimationState
    AnimatorStateInfo m_AnimatorStateInfo;
    AnimatorClipInfo m_AnimatorClipInfo;
    static const mrt::ClassDef kClassDef;

    // new AnimationEvent(): time 0, empty texts, the rest zero.
    static AnimationEvent* New();
    static void Ctor(AnimationEvent* self);

    static mrt::String* get_data(AnimationEvent* self) { return NotNull(self)->m_StringParameter; }
    static void set_data(AnimationEvent* self, mrt::String* value) { NotNull(self)->m_StringParameter = value; }
    static mrt::String* get_stringParameter(AnimationEvent* self) { return NotNull(self)->m_StringParameter; }
    static void set_stringParameter(AnimationEvent* self, mrt::String* value) { NotNull(self)->m_StringParameter = value; }
    static float get_floatParameter(AnimationEvent* self) { return NotNull(self)->m_FloatParameter; }
    static void set_floatParameter(AnimationEvent* self, float value) { NotNull(self)->m_FloatParameter = value; }
    static int32_t get_intParameter(AnimationEvent* self) { return NotNull(self)->m_IntParameter; }
    static void set_intParameter(AnimationEvent* self, int32_t value) { NotNull(self)->m_IntParameter = value; }
    static Object* get_objectReferenceParameter(AnimationEvent* self) { return NotNull(self)->m_ObjectReferenceParameter; }
    static void set_objectReferenceParameter(AnimationEvent* self, Object* value)
    {
        NotNull(self)->m_ObjectReferenceParameter = value;
    }
    static mrt::String* get_functionName(AnimationEvent* self) { return NotNull(self)->m_FunctionName; }
    static void set_functionName(AnimationEvent* self, mrt::String* value) { NotNull(self)->m_FunctionName = value; }
    static float get_time(AnimationEvent* self) { return NotNull(self)->m_Time; }
    static void set_time(AnimationEvent* self, float value) { NotNull(self)->m_Time = value; }
    static SendMessageOptions get_messageOptions(AnimationEvent* self)
    {
        return static_cast<SendMessageOptions>(NotNull(self)->m_MessageOptions);
    }
    static void set_messageOptions(AnimationEvent* self, SendMessageOptions value)
    {
        NotNull(self)->m_MessageOptions = static_cast<int32_t>(value);
    }
    static bool get_isFiredByLegacy(AnimationEvent* self)
    {
        return NotNull(self)->m_Source == static_cast<int32_t>(AnimationEventSource::Legacy);
    }
    static bool get_isFiredByAnimator(AnimationEvent* self)
    {
        return NotNull(self)->m_Source == static_cast<int32_t>(AnimationEventSource::Animator);
    }
    // Each logs an error when the event came from the other source, and
    // answers the field all the same.
    static mrt::Object* get_animationState(AnimationEvent* self);
    static AnimatorStateInfo get_animatorStateInfo(AnimationEvent* self);
    static AnimatorClipInfo get_animatorClipInfo(AnimationEvent* self);
    // Hash of the function name x 33 + hash of the time, wrapping; a null
    // name raises NullReferenceException.
    static int32_t GetHash(AnimationEvent* self);
};
// The block native code copies: from m_Time to the end of m_AnimatorClipInfo.
constexpr size_t kAnimationEventBlockOffset = offsetof(AnimationEvent, m_Time);
constexpr size_t kAnimationEventBlockSize =
    offsetof(AnimationEvent, m_AnimatorClipInfo) + sizeof(AnimatorClipInfo) - kAnimationEventBlockOffset;

struct AnimationCurve : mrt::Object
{
    void* m_Ptr;  // the native curve
    static const mrt::ClassDef kClassDef;

    // Init with the keys (null: an empty curve).
    static AnimationCurve* New(mrt::Array* keys = nullptr);
    static void Init(AnimationCurve* self, mrt::Array* keys);
    static void Cleanup(AnimationCurve* self);
};

// One state of an Animation component as scripts hold it: a handle of the
// native state (its address), compared by that address.
struct AnimationState : TrackedReference
{
    static const mrt::ClassDef kClassDef;
};

struct Animation : Behaviour
{
    // Over the component's states; asks for the count at every step.
    struct Enumerator : mrt::Object
    {
        Animation* m_Outer;
        int32_t m_CurrentIndex;
        static const mrt::ClassDef kClassDef;

        static bool MoveNext(Enumerator* self);
        static mrt::Object* get_Current(Enumerator* self);
    };

    static void set_wrapMode(Animation* self, WrapMode value);
    static void Stop(Animation* self);
    static bool Play(Animation* self) { return PlayDefaultAnimation(self, PlayMode::StopSameLayer); }
    static bool Play(Animation* self, PlayMode mode) { return PlayDefaultAnimation(self, mode); }
    static bool PlayDefaultAnimation(Animation* self, PlayMode mode);
    static mrt::Object* GetStateAtIndex(Animation* self, int32_t index);
    static int32_t GetStateCount(Animation* self);
    static Enumerator* GetEnumerator(Animation* self);
};

static_assert(sizeof(Keyframe) == 16 && sizeof(AnimatorClipInfo) == 8, "keys and clip records as the natives copy them");
static_assert(sizeof(AnimatorStateInfo) == 28 && offsetof(AnimatorStateInfo, m_Loop) == 24, "seven 4-byte fields");
static_assert(offsetof(AnimatorTransitionInfo, m_AnyState) == 16 && offsetof(AnimatorTransitionInfo, m_TransitionType) == 20 &&
                  sizeof(AnimatorTransitionInfo) == 24,
              "the any-state flag is one byte, the type aligned after it");
static_assert(sizeof(HumanLimit) == 44 && offsetof(HumanBone, limit) == 16 && offsetof(SkeletonBone, transformModified) == 48,
              "avatar records in field order");
static_assert(offsetof(AnimationEvent, m_Time) == 16 && offsetof(AnimationEvent, m_FunctionName) == 24 &&
                  offsetof(AnimationEvent, m_StringParameter) == 32 &&
                  offsetof(AnimationEvent, m_ObjectReferenceParameter) == 40 &&
                  offsetof(AnimationEvent, m_FloatParameter) == 48 && offsetof(AnimationEvent, m_IntParameter) == 52 &&
                  offsetof(AnimationEvent, m_MessageOptions) == 56 && offsetof(AnimationEvent, m_Source) == 60 &&
                  offsetof(AnimationEvent, m_StateSender) == 64 && offsetof(AnimationEvent, m_AnimatorStateInfo) == 72 &&
                  offsetof(AnimationEvent, m_AnimatorClipInfo) == 100 && kAnimationEventBlockSize == 92,
              "the event block in its binding order and widths");
}
