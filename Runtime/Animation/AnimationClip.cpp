#include "Runtime/Animation/AnimationClip.h"

#include <cmath>
#include <limits>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(AnimationClip, &AnimationClip::PostInitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AnimationClip)

namespace
{
constexpr float kNoTime = std::numeric_limits<float>::infinity();
const std::pair<float, float> kRangeNotComputed(kNoTime, -kNoTime);
// The block size of a clip's chained allocator.
constexpr uint64_t kClipBlockSize = 4096;
// The line the negative-time message has always named.
constexpr int kNegativeTimeMessageLine = 1969;

AnimationClipStateHook g_StateHook = nullptr;

// A human slot above the motion and root curves.
constexpr int32_t kFirstMuscleSlot = galvrin::kGoalCurveStart;
}

AnimationClip::AnimationClip(MemLabelId label, ObjectCreationMode mode)
    : Motion(label, mode), m_ClipAllocator(kClipBlockSize)
{
}

AnimationClip::~AnimationClip()
{
    // The constant and everything in it go with the chain at once.
    m_MuscleClip = nullptr;
    m_MuscleClipSize = 0;
    m_ClipAllocator.ReleaseAll();
}

void AnimationClip::PostInitializeClass()
{
    RegisterRenamedField("AnimationClip", "m_UseCompression", "m_Compressed");
    RegisterRenamedField("AnimationClip", "m_MuscleClipInfo", "m_AnimationClipSettings");
}

void AnimationClip::SetStateHook(AnimationClipStateHook hook)
{
    g_StateHook = hook;
}

template<class TransferFunction>
void AnimationClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void AnimationClip::CleanupBeforeDelete()
{
    if (g_StateHook != nullptr)
        g_StateHook(nullptr, m_States);
    m_States.clear();
    NotifyUsers(kMessageOnDidModifyMotion);
    Super::CleanupBeforeDelete();
}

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

bool AnimationClip::HasHumanMuscleCurves()
{
    for (const FloatCurve& curve : m_FloatCurves)
        if (curve.classID == 95 && galvrin::FindHumanCurve(galvrin::GetNameID(curve.attribute.c_str())) >= kFirstMuscleSlot)
            return true;
    return false;
}

dynamic_array<int32_t> AnimationClip::CollectClips()
{
    dynamic_array<int32_t> clips = dynamic_array<int32_t>(kMemDynamicArray);
    clips.push_back(GetInstanceID());
    return clips;
}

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
    for (const PPtrCurve& curve : m_PPtrCurves)
        if (!curve.curve.empty())
            include({curve.curve.front().time, curve.curve.back().time + frame});
    if (!m_Events.empty())
        include({m_Events.front().time, m_Events.back().time});
    if (start == kNoTime && stop == -kNoTime)
    {
        start = 0.0f;
        stop = 1.0f;
    }
    m_TimeRange = {start, stop};
    return m_TimeRange;
}

void AnimationClip::FireEventsBetween(Component& animator, const AnimatorStateInfo* stateInfo,
                                      const AnimatorClipInfo* clipInfo, bool includeStart, bool reverse,
                                      float previousTime, float currentTime)
{
    if (previousTime == currentTime)
        return;
    // Taken once; a handler that shrinks the list ends the walk at its new end.
    const size_t count = m_Events.size();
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
        for (size_t i = 0; i < count && timeAt(i, t); ++i)
            if (t > previousTime)
                fire(i);
        for (size_t i = 0; i < count && timeAt(i, t); ++i)
            if (t < currentTime)
                fire(i);
    }
    else if (currentTime < previousTime)
    {
        for (size_t i = count; i-- > 0 && timeAt(i, t);)
        {
            if (t < previousTime || (includeStart && t == previousTime))
            {
                if (t >= currentTime)
                    fire(i);
            }
            if (t <= currentTime)
                break;
        }
    }
    else
    {
        for (size_t i = count; i-- > 0 && timeAt(i, t);)
            if (t < previousTime)
                fire(i);
        for (size_t i = count; i-- > 0 && timeAt(i, t);)
            if (t > currentTime)
                fire(i);
    }
}

galvrin::ClipMuscleConstant* AnimationClip::GetMuscleClip() const
{
    return m_MuscleClip != nullptr && m_MuscleClipSize != 0 ? m_MuscleClip : nullptr;
}

void AnimationClip::CompressRotationCurves(dynamic_array<CompressedAnimationCurve>& compressed)
{
    compressed.resize_initialized(m_RotationCurves.size());
    bool logged = false;
    for (size_t i = 0; i < m_RotationCurves.size(); ++i)
    {
        const QuaternionCurve& curve = m_RotationCurves[i];
        compressed[i].Compress(curve);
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

void AnimationClip::DecompressRotationCurves(const dynamic_array<CompressedAnimationCurve>& compressed)
{
    m_RotationCurves.resize_initialized(compressed.size());
    for (size_t i = 0; i < compressed.size(); ++i)
        compressed[i].Decompress(m_RotationCurves[i]);
}
