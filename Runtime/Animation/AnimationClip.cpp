/*
 * Loads, saves and queries an animation clip: its curves, its events and the muscle constant built
 * from them. Transfer is the centre: it reads the compression switch before the rotation curves,
 * whose stored form depends on it, places the muscle constant in the clip's own allocator, and on
 * converting reads patches older layouts once the fields concerned are in. OnAfterLoad then drops
 * the cached time range and, like CleanupBeforeDelete, informs the users of the motion and the
 * state hook. The remaining methods answer from the loaded data: motion figures from the muscle
 * constant, the time range from curves and events, and the events that lie between two playback
 * times.
 */
#include "Runtime/Animation/AnimationClip.h"

#include <cmath>
#include <limits>

#include "Runtime/Animation/BlobTransfer.h"
#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(AnimationClip, &AnimationClip::PostInitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AnimationClip)

namespace
{
constexpr float kNoTime = std::numeric_limits<float>::infinity();
// Start above stop, which no real range has, so the pair can mark an empty cache. GetTimeRange
// begins its search from the same two values, and any finite time replaces them.
const std::pair<float, float> kRangeNotComputed(kNoTime, -kNoTime);
// The block size of a clip's chained allocator.
constexpr uint64_t kClipBlockSize = 4096;
// The line the negative-time message has always named.
constexpr int kNegativeTimeMessageLine = 1969;

// One hook for the whole process, null until SetStateHook is called; both callers test it first.
AnimationClipStateHook g_StateHook = nullptr;

// A human slot above the motion and root curves.
constexpr int32_t kFirstMuscleSlot = galvrin::kGoalCurveStart;
}

// The allocator belongs to the clip and grows in blocks of kClipBlockSize; Transfer lends it to
// the reader for the muscle constant.
AnimationClip::AnimationClip(MemLabelId label, ObjectCreationMode mode)
    : Motion(label, mode), m_ClipAllocator(kClipBlockSize)
{
}

AnimationClip::~AnimationClip()
{
    // The constant and everything in it go with the chain at once.
    m_MuscleClip = nullptr;
    // Pointer and size are cleared together, as GetMuscleClip needs both to be set before it hands
    // out the constant.
    m_MuscleClipSize = 0;
    m_ClipAllocator.ReleaseAll();
}

void AnimationClip::PostInitializeClass()
{
    // The second name is the one Transfer asks for, so data that stored the switch under the first
    // name still finds its field.
    RegisterRenamedField("AnimationClip", "m_UseCompression", "m_Compressed");
    RegisterRenamedField("AnimationClip", "m_MuscleClipInfo", "m_AnimationClipSettings");
}

void AnimationClip::SetStateHook(AnimationClipStateHook hook)
{
    g_StateHook = hook;
}

// The curve records' stored forms; the fewest bytes of each bound the
// counts a reader accepts against what the data really holds.
namespace animation_clip_detail
{
// A rotation or position curve: its keys, then its path.
template<class Record>
struct PathCurveTraits
{
    // Keys and a path hold no object reference, hence the false flag below; the property curves
    // further down set it because of their script.
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    // 12 for the curve and 4 for the length of the path, 16 in all. The figure must stay a lower
    // bound: set too high, it would make a reader refuse a valid count.
    static constexpr size_t kMinimumByteSize = 12 + 4;
    template<class TransferFunction>
    static void Transfer(Record& curve, TransferFunction& transfer)
    {
        transfer.Transfer(curve.curve, "curve");
        transfer.Transfer(curve.path, "path", kAlignBytesFlag);
    }
};

// A float or object-reference curve: its keys, what it animates, the class
// and the script.
template<class Record, size_t kCurveBytes>
struct PropertyCurveTraits
{
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = true;
    // The curve, then 4 each for attribute, path and classID, and 12 for the script reference. A
    // FloatCurve passes 12 and gets 36; a PPtrCurve passes 4, the bare count of its key list, and
    // gets 28.
    static constexpr size_t kMinimumByteSize = kCurveBytes + 4 + 4 + 4 + 12;
    template<class TransferFunction>
    static void Transfer(Record& curve, TransferFunction& transfer)
    {
        transfer.Transfer(curve.curve, "curve");
        transfer.Transfer(curve.attribute, "attribute", kAlignBytesFlag);
        transfer.Transfer(curve.path, "path", kAlignBytesFlag);
        transfer.Transfer(curve.classID, "classID");
        transfer.Transfer(curve.script, "script");
    }
};
}

template<>
struct SerializeTraits<QuaternionCurve> : animation_clip_detail::PathCurveTraits<QuaternionCurve>
{
    static const char* GetTypeString(const void* = nullptr) { return "QuaternionCurve"; }
};

template<>
struct SerializeTraits<Vector3Curve> : animation_clip_detail::PathCurveTraits<Vector3Curve>
{
    static const char* GetTypeString(const void* = nullptr) { return "Vector3Curve"; }
};

template<>
struct SerializeTraits<FloatCurve> : animation_clip_detail::PropertyCurveTraits<FloatCurve, 12>
{
    static const char* GetTypeString(const void* = nullptr) { return "FloatCurve"; }
};

template<>
struct SerializeTraits<PPtrKeyframe>
{
    static const char* GetTypeString(const void* = nullptr) { return "PPtrKeyframe"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = true;
    static constexpr size_t kMinimumByteSize = 4 + 12;
    template<class TransferFunction>
    static void Transfer(PPtrKeyframe& key, TransferFunction& transfer)
    {
        transfer.Transfer(key.time, "time");
        transfer.Transfer(key.value, "value");
    }
};

template<>
struct SerializeTraits<PPtrCurve> : animation_clip_detail::PropertyCurveTraits<PPtrCurve, 4>
{
    static const char* GetTypeString(const void* = nullptr) { return "PPtrCurve"; }
};

template<>
struct SerializeTraits<CompressedAnimationCurve>
{
    static const char* GetTypeString(const void* = nullptr) { return CompressedAnimationCurve::GetTypeString(); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    // The path, three bit vectors and the two wrap modes.
    static constexpr size_t kMinimumByteSize = 4 + 12 + 8 + 20 + 8;
    template<class TransferFunction>
    static void Transfer(CompressedAnimationCurve& curve, TransferFunction& transfer)
    {
        curve.Transfer(transfer);
    }
};

template<>
struct SerializeTraits<AnimationClipBindingConstant>
{
    static const char* GetTypeString(const void* = nullptr) { return "AnimationClipBindingConstant"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = true;
    // Two list counts of 4 bytes each, as both lists may be empty.
    static constexpr size_t kMinimumByteSize = 8;
    template<class TransferFunction>
    static void Transfer(AnimationClipBindingConstant& constant, TransferFunction& transfer)
    {
        transfer.Transfer(constant.genericBindings, "genericBindings");
        transfer.Transfer(constant.pptrCurveMapping, "pptrCurveMapping");
    }
};

namespace
{
// The meta flag the clip's compression switches carry on their nodes.
constexpr TransferMetaFlags kClipSwitchFlags = 0x10;

// Older layouts named the root motion curves "Motion"; the order is the one
// the first exact match is taken in.
const std::pair<const char*, const char*> kRootMotionRenames[] = {
    {"MotionT.x", "RootT.x"}, {"MotionT.y", "RootT.y"}, {"MotionT.z", "RootT.z"}, {"MotionQ.x", "RootQ.x"},
    {"MotionQ.y", "RootQ.y"}, {"MotionQ.z", "RootQ.z"}, {"MotionQ.w", "RootQ.w"},
};
constexpr int32_t kClipAnimatorClassID = 95;
constexpr int32_t kClipTransformClassID = 4;
}

// Moves the rotation curves in one of two forms, chosen by m_Compressed, which Transfer must have
// handled already. Compressed, the plain list is stored empty and the curves go into
// m_CompressedRotationCurves, unless the transfer's flags skip that list; otherwise the plain list
// is full and the compressed one empty. Reading and writing must visit the same fields in the same
// order, or a reader that goes by position would lose its place.
template<class TransferFunction>
void AnimationClip::TransferRotationCurves(TransferFunction& transfer)
{
    const bool skipCompressed = (transfer.GetFlags() & kSkipCompressedRotationCurves) != 0;
    dynamic_array<CompressedAnimationCurve> compressed(kMemTempAlloc);
    if constexpr (std::is_same_v<TransferFunction, PPtrVisitTransfer>)
    {
        // Rotation curves hold no references: compressing only tells of
        // negative key times, as writing the clip would.
        if (m_Compressed && !skipCompressed)
            CompressRotationCurves(compressed);
    }
    else if constexpr (TransferFunction::IsWriting())
    {
        if (m_Compressed)
        {
            // The empty list keeps the field in the layout although the curves travel in the other
            // one.
            CurveArray<QuaternionCurve> none(kMemTempAlloc);
            transfer.Transfer(none, "m_RotationCurves", kHideInEditorMask);
            if (!skipCompressed)
            {
                // A type tree transfer describes the layout and not the values, so the empty list
                // serves it and the work of compressing is saved.
                if constexpr (!galvrin::kIsTypeTreeTransfer<TransferFunction>)
                    CompressRotationCurves(compressed);
                transfer.Transfer(compressed, "m_CompressedRotationCurves", kHideInEditorMask);
            }
        }
        else
        {
            transfer.Transfer(m_RotationCurves, "m_RotationCurves", kHideInEditorMask);
            transfer.Transfer(compressed, "m_CompressedRotationCurves", kHideInEditorMask);
        }
    }
    else
    {
        if (m_Compressed)
        {
            // Read only to get past the field; m_RotationCurves is filled from the compressed list
            // below, or keeps its content when that list is skipped.
            CurveArray<QuaternionCurve> dropped(kMemTempAlloc);
            transfer.Transfer(dropped, "m_RotationCurves", kHideInEditorMask);
            if (!skipCompressed)
            {
                transfer.Transfer(compressed, "m_CompressedRotationCurves", kHideInEditorMask);
                // A converting read of data without the list keeps the curves.
                if (!galvrin::kIsConvertingTransfer<TransferFunction> || transfer.DidReadLastProperty())
                    DecompressRotationCurves(compressed);
            }
        }
        else
        {
            transfer.Transfer(m_RotationCurves, "m_RotationCurves", kHideInEditorMask);
            transfer.Transfer(compressed, "m_CompressedRotationCurves", kHideInEditorMask);
        }
    }
}

// Gives root motion curves of old clips their current names, for example "MotionT.x" becomes
// "RootT.x". Only curves of class 95 are touched, and a clip with human muscle curves is left as
// it is. It works on m_FloatCurves, so Transfer calls it after that list has been read.
void AnimationClip::RenameRootMotionCurves()
{
    if (m_FloatCurves.empty() || HasHumanMuscleCurves())
        return;
    for (FloatCurve& curve : m_FloatCurves)
    {
        if (curve.classID != kClipAnimatorClassID)
            continue;
        for (const auto& rename : kRootMotionRenames)
            if (curve.attribute == rename.first)
            {
                curve.attribute = rename.second;
                break;
            }
    }
}

// Derives generic bindings from the value array inside the muscle clip and appends them to
// m_ClipBindingConstant. Without a muscle clip, or with an empty array, nothing is added. Transfer
// calls it once both the muscle clip and the binding list have been transferred.
void AnimationClip::AppendBindingsOfValueArray()
{
    const galvrin::Clip* clip = m_MuscleClip != nullptr ? m_MuscleClip->m_Clip.Get() : nullptr;
    const galvrin::ValueArrayConstant* values = clip != nullptr ? clip->m_Binding.Get() : nullptr;
    if (values == nullptr || values->m_Count == 0 || values->m_ValueArray.IsNull())
        return;
    const galvrin::ValueConstant* entries = values->m_ValueArray.Get();
    const uint32_t positionX = galvrin::GetNameID("PositionX");
    const uint32_t quaternionX = galvrin::GetNameID("QuaternionX");
    const uint32_t scaleX = galvrin::GetNameID("ScaleX");
    // The step depends on the entry: a position or scale takes three entries, a rotation four,
    // anything else one. With PositionX at 0 and QuaternionX at 3, the walk goes 0, 3, 7 and adds
    // two bindings with attributes 1 and 2. Only the first component of each group is looked at,
    // so the others must follow it directly.
    for (uint64_t i = 0; i < values->m_Count;)
    {
        const galvrin::ValueConstant& entry = entries[i];
        GenericBinding binding{};
        if (entry.m_TypeID == positionX || entry.m_TypeID == quaternionX || entry.m_TypeID == scaleX)
        {
            binding.path = entry.m_ID;
            binding.classID = kClipTransformClassID;
            binding.attribute = entry.m_TypeID == positionX ? 1 : entry.m_TypeID == quaternionX ? 2 : 3;
            i += entry.m_TypeID == quaternionX ? 4 : 3;
        }
        else
        {
            // Anything that is not a transform component is taken as a value of the animator, with
            // the entry's ID as attribute and the path left at 0.
            binding.attribute = entry.m_ID;
            binding.classID = kClipAnimatorClassID;
            i += 1;
        }
        m_ClipBindingConstant.genericBindings.push_back(binding);
    }
}

// The order of the calls is the stored layout, so a field moved, added or removed changes what
// existing data means to a reader that goes by position. The version set here is what the
// IsVersionAtMost checks below are measured against.
template<class TransferFunction>
void AnimationClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(6);
    transfer.Transfer(m_Legacy, "m_Legacy");
    transfer.Transfer(m_Compressed, "m_Compressed", kClipSwitchFlags);
    transfer.Transfer(m_UseHighQualityCurve, "m_UseHighQualityCurve", kClipSwitchFlags);
    // Pads after the three switches, so that the curve lists start on an aligned position.
    transfer.Align();
    TransferRotationCurves(transfer);
    transfer.Transfer(m_PositionCurves, "m_PositionCurves", kHideInEditorMask);
    transfer.Transfer(m_ScaleCurves, "m_ScaleCurves", kHideInEditorMask);
    transfer.Transfer(m_FloatCurves, "m_FloatCurves", kHideInEditorMask);
    transfer.Transfer(m_PPtrCurves, "m_PPtrCurves", kHideInEditorMask);
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    transfer.Transfer(m_Bounds, "m_Bounds");
    if constexpr (galvrin::kIsConvertingTransfer<TransferFunction>)
    {
        // Both checks apply to data of version 4 or less, only the second to version 5.
        if (transfer.IsVersionAtMost(4))
            RenameRootMotionCurves();
        if (transfer.IsVersionAtMost(5))
        {
            // Older clips said legacy by their animation type (1), and were
            // legacy when they did not say.
            int32_t animationType = 1;
            transfer.Transfer(animationType, "m_AnimationType");
            // Replaces what the m_Legacy transfer above left: a stored type of 2 gives false,
            // while an absent field keeps the 1 and gives true.
            m_Legacy = animationType == 1;
        }
    }
    // The muscle constant has to live in m_ClipAllocator, because the destructor frees it by
    // releasing that chain. The former allocator is put back at once so that later transfers don't
    // allocate from the clip's chain.
    galvrin::memory::Allocator* before = transfer.GetGalvrinAllocator();
    transfer.SetGalvrinAllocator(&m_ClipAllocator);
    TransferMuscleClip(m_MuscleClip, "m_MuscleClip", m_MuscleClipSize, "m_MuscleClipSize", transfer);
    transfer.SetGalvrinAllocator(before);
    transfer.Transfer(m_ClipBindingConstant, "m_ClipBindingConstant");
    if constexpr (galvrin::kIsConvertingTransfer<TransferFunction>)
        AppendBindingsOfValueArray();
    transfer.Transfer(m_Events, "m_Events", kHideInEditorMask);
}

// The hook runs before the list is cleared, so it still sees the states, and gets null in place of
// the clip. Users are notified before the base class begins its own cleanup.
void AnimationClip::CleanupBeforeDelete()
{
    if (g_StateHook != nullptr)
        g_StateHook(nullptr, m_States);
    m_States.clear();
    NotifyUsers(kMessageOnDidModifyMotion);
    Super::CleanupBeforeDelete();
}

// The curves and events may have just been replaced, so the cached range is dropped and
// GetTimeRange computes it anew when next asked. The hook gets the clip itself here, where cleanup
// passes null.
void AnimationClip::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    NotifyUsers(kMessageOnDidModifyMotion);
    m_TimeRange = kRangeNotComputed;
    if (g_StateHook != nullptr)
        g_StateHook(this, m_States);
}

void AnimationClip::SetName(const char* name)
{
    // A copy, since the base call may change the text GetName points to. Setting the same name
    // again notifies nobody.
    const std::string before = GetName();
    Super::SetName(name);
    if (before != GetName())
        NotifyUsers(kMessageOnDidModifyMotion);
}

float AnimationClip::GetMotionDuration()
{
    return m_MuscleClip != nullptr ? m_MuscleClip->m_StopTime - m_MuscleClip->m_StartTime : 0.0f;
}

float AnimationClip::GetMotionAngularSpeed()
{
    return m_MuscleClip != nullptr ? m_MuscleClip->m_AverageAngularSpeed : 0.0f;
}

Vector3f AnimationClip::GetMotionVelocity()
{
    if (m_MuscleClip == nullptr)
        return Vector3f(0.0f, 0.0f, 0.0f);
    const galvrin::float4& speed = m_MuscleClip->m_AverageSpeed;
    return Vector3f(speed.x, speed.y, speed.z);
}

// Scales the linear speed s by 1 + (a/2)², a being the average angular speed. A velocity of (3, 0,
// 4) gives s = 5; with a = 2 the result is 5 * (1 + 1) = 10. A clip without a muscle constant
// gives 0.
float AnimationClip::GetMotionEffectiveSpeed()
{
    const Vector3f v = GetMotionVelocity();
    const float a = GetMotionAngularSpeed();
    const float s = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const float h = a * 0.5f;
    return static_cast<float>(static_cast<double>(s) * (static_cast<double>(h) * h + 1.0));
}

bool AnimationClip::IsMotionLooping()
{
    return m_MuscleClip != nullptr && m_MuscleClip->m_LoopTime;
}

// Looks for a class 95 float curve whose attribute maps to a human slot at or above
// kFirstMuscleSlot. Motion and root curves lie below that limit and don't count, so a clip holding
// just those gives false.
bool AnimationClip::HasHumanMuscleCurves()
{
    for (const FloatCurve& curve : m_FloatCurves)
        if (curve.classID == 95 && galvrin::FindHumanCurve(galvrin::GetNameID(curve.attribute.c_str())) >= kFirstMuscleSlot)
            return true;
    return false;
}

// A clip is a motion without children, so the list holds its own instance ID and nothing else.
dynamic_array<int32_t> AnimationClip::CollectClips()
{
    dynamic_array<int32_t> clips = dynamic_array<int32_t>(kMemDynamicArray);
    clips.push_back(GetInstanceID());
    return clips;
}

// The smallest range covering all curves and events, computed on the first call and then kept
// until OnAfterLoad resets it. Code that changes curves or events in another way has to reset
// m_TimeRange too, or callers go on getting the old range.
std::pair<float, float> AnimationClip::GetTimeRange()
{
    if (m_TimeRange != kRangeNotComputed)
        return m_TimeRange;
    float start = kNoTime;
    float stop = -kNoTime;
    auto include = [&](std::pair<float, float> range) {
        start = std::min(start, range.first);
        stop = std::max(stop, range.second);
    };
    for (const QuaternionCurve& curve : m_RotationCurves)
        include(curve.curve.GetRange());
    for (const Vector3Curve& curve : m_PositionCurves)
        include(curve.curve.GetRange());
    for (const Vector3Curve& curve : m_ScaleCurves)
        include(curve.curve.GetRange());
    for (const FloatCurve& curve : m_FloatCurves)
        include(curve.curve.GetRange());
    // An object-reference key holds for one frame; a rate of 0 (or less, or
    // not a number) read from a file would make that frame endless.
    const float frame = m_SampleRate > 0.0f ? 1.0f / m_SampleRate : 0.0f;
    // First and last key stand for the whole curve, which relies on keys sorted by time. At a
    // sample rate of 50, keys at 0 and 1 give the range 0 to 1.02.
    for (const PPtrCurve& curve : m_PPtrCurves)
        if (!curve.curve.empty())
            include({curve.curve.front().time, curve.curve.back().time + frame});
    if (!m_Events.empty())
        include({m_Events.front().time, m_Events.back().time});
    // Nothing contributed a time, so the range becomes 0 to 1. This also keeps the marker value
    // out of the cache, which would otherwise be recomputed on every call.
    if (start == kNoTime && stop == -kNoTime)
    {
        start = 0.0f;
        stop = 1.0f;
    }
    m_TimeRange = {start, stop};
    return m_TimeRange;
}

// Fires the events passed while playback moved from previousTime to currentTime, in the order
// playback meets them. A current time on the wrong side of the previous one, for the given
// direction, means that playback wrapped round. The early exits rely on m_Events being sorted by
// ascending time.
void AnimationClip::FireEventsBetween(Component& animator, const AnimatorStateInfo* stateInfo,
                                      const AnimatorClipInfo* clipInfo, bool includeStart, bool reverse,
                                      float previousTime, float currentTime)
{
    // No movement fires nothing, even with includeStart.
    if (previousTime == currentTime)
        return;
    // Taken once; a handler that shrinks the list ends the walk at its new end.
    const size_t count = m_Events.size();
    // Handlers run script code that may change m_Events, so the size is checked again before each
    // access and the time is copied out rather than held by reference.
    auto timeAt = [&](size_t i, float& t) {
        if (i >= m_Events.size())
            return false;
        t = m_Events[i].time;
        return true;
    };
    auto fire = [&](size_t i) { FireAnimationEvent(m_Events[i], animator, nullptr, stateInfo, clipInfo); };
    float t = 0.0f;
    if (!reverse && previousTime < currentTime)
    {
        // Covers times after previousTime up to and including currentTime. From 0.2 to 0.5, an
        // event at 0.5 fires now and not again in the next step, which starts at 0.5; one at 0.2
        // needs includeStart.
        for (size_t i = 0; i < count && timeAt(i, t); ++i)
        {
            if (t > currentTime)
                break;
            if (t > previousTime || (includeStart && t == previousTime))
                fire(i);
        }
    }
    else if (!reverse)
    {
        // Wrapped forwards: first the tail of the clip, then its beginning. From 0.9 to 0.1, with
        // events at 0.05, 0.5 and 0.95, the one at 0.95 fires and then the one at 0.05.
        for (size_t i = 0; i < count && timeAt(i, t); ++i)
            if (t > previousTime)
                fire(i);
        for (size_t i = 0; i < count && timeAt(i, t); ++i)
            if (t < currentTime)
                fire(i);
    }
    else if (currentTime < previousTime)
    {
        // The index is decremented in the condition, so an unsigned i never goes below 0 inside
        // the body and an empty list ends at once.
        for (size_t i = count; i-- > 0 && timeAt(i, t);)
        {
            if (t < previousTime || (includeStart && t == previousTime))
            {
                if (t >= currentTime)
                    fire(i);
            }
            // Comes after the firing, so an event exactly at currentTime still fires before the
            // walk ends. It uses the copied t, which stays valid whatever the handler did to the
            // list.
            if (t <= currentTime)
                break;
        }
    }
    else
    {
        // Wrapped backwards: from previousTime down to the start, then from the end down to
        // currentTime. From 0.1 to 0.9, with events at 0.05, 0.5 and 0.95, the order is 0.05, then
        // 0.95.
        for (size_t i = count; i-- > 0 && timeAt(i, t);)
            if (t < previousTime)
                fire(i);
        for (size_t i = count; i-- > 0 && timeAt(i, t);)
            if (t > currentTime)
                fire(i);
    }
}

// Null unless both pointer and size are set. The motion getters above test the pointer alone.
galvrin::ClipMuscleConstant* AnimationClip::GetMuscleClip() const
{
    return m_MuscleClip != nullptr && m_MuscleClipSize != 0 ? m_MuscleClip : nullptr;
}

// Fills one compressed curve for each rotation curve, at the same index, and leaves
// m_RotationCurves unchanged. A negative key time is reported but doesn't stop the compression.
void AnimationClip::CompressRotationCurves(dynamic_array<CompressedAnimationCurve>& compressed)
{
    compressed.resize_initialized(m_RotationCurves.size());
    bool logged = false;
    for (size_t i = 0; i < m_RotationCurves.size(); ++i)
    {
        const QuaternionCurve& curve = m_RotationCurves[i];
        compressed[i].Compress(curve);
        // Only the first key is tested, the earliest when keys are sorted. The small tolerance
        // lets rounding errors pass: -0.000001 is accepted, -0.5 is reported. The message appears
        // once per call, however many curves are affected.
        if (!logged && curve.curve.GetKeyCount() > 0 && curve.curve.GetKey(0).time < -0.00001f)
        {
            LogMessageFormat(kLogModeLog, "", kNegativeTimeMessageLine, GetInstanceID(),
                             "Animation Clip %s contains negative time keys. This may cause your animation to look "
                             "wrong, as negative time keys are not supported in compressed animation clips!",
                             GetName());
            logged = true;
        }
    }
}

// Replaces all rotation curves, so an empty list leaves the clip with none. That is why a
// converting read calls this only when the field was really found.
void AnimationClip::DecompressRotationCurves(const dynamic_array<CompressedAnimationCurve>& compressed)
{
    m_RotationCurves.resize_initialized(compressed.size());
    for (size_t i = 0; i < compressed.size(); ++i)
        compressed[i].Decompress(m_RotationCurves[i]);
}
