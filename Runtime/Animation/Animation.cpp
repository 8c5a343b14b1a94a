/*
 * Plays legacy clips on an object hierarchy and writes the blended curve values straight into the
 * bound objects. The manager, called from the player loop, runs the linked components;
 * UpdateAnimation aligns synced layers, advances the states, starts queued fades and then calls
 * SampleAndApply. That step first settles what m_DirtyMask asks for (new bindings, a new sort),
 * then blends ordinary states, adds additive ones on top and reports the changed transforms. A
 * slot number ties the parts together: entry j of a state's curve table drives m_BoundCurves[j].
 * m_States owns the states, queued clones included, and is sorted from high layers to low for the
 * weighting.
 */
#include "Runtime/Animation/Animation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Animation/HierarchyRenderers.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

IMPLEMENT_REGISTER_CLASS(Animation, &Animation::PostInitializeClass, nullptr, &Animation::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Animation)

namespace
{
// Weights up to this value count as zero, both for states and for the totals that are divided by.
constexpr float kWeightEpsilon = 0.0001f;
// Fades up to this length, in seconds, switch at once instead of ramping.
constexpr float kImmediateFade = 0.001f;
constexpr const char* kNotAttachedMessage =
    "The animation state %s could not be played because it is not attached to the animation component!\n"
    "You have to provide an animation state that is attached to the same animation component.";

// Null before PostInitializeClass and after CleanupClass, so users of it check first.
LegacyAnimationManager* g_Manager = nullptr;

// A temporary array on the stack below 2,000 bytes, else a temporary allocation.
template<class T>
class TempArray
{
public:
    // The elements start uninitialised and must be written before they are read. For 4-byte
    // elements the stack part holds 498; 497 of them (1,988 bytes) still use it, 498 go to the
    // heap.
    explicit TempArray(size_t count) : m_Heap(kMemTempAlloc)
    {
        if (count * sizeof(T) < sizeof(m_Stack))
            m_Data = m_Stack;
        else
        {
            m_Heap.resize_uninitialized(count);
            m_Data = m_Heap.data();
        }
    }
    T& operator[](size_t i) { return m_Data[i]; }
    T* data() { return m_Data; }

private:
    T m_Stack[(2000 - 8) / sizeof(T)];
    dynamic_array<T> m_Heap;
    // May point into the object itself, so an instance must not be copied or moved.
    T* m_Data = nullptr;
};

// Blend mode 0 is asked for by the ordinary blend and 1 by BlendAdditive.
bool IsContributing(const AnimationState& state, int blendMode)
{
    return state.GetClip() != nullptr && state.IsEnabled() && state.GetWeight() > kWeightEpsilon &&
           state.GetBlendMode() == blendMode;
}

// Layer weights over states in list order (sorted from high layers to low):
// higher layers take their share first, weights of one layer summing beyond 1
// are scaled to 1, and the contributing weights are normalised to sum 1.
template<class Contributes>
void ComputeLayerWeights(const AnimationState* const* states, size_t count, Contributes contributes, float* weights,
                         int* groups, float* groupSums)
{
    if (count == 0)
        return;
    int group = 0;
    int previousLayer = states[0]->GetLayer();
    for (size_t k = 0; k < count; ++k)
        groupSums[k] = 0.0f;
    for (size_t k = 0; k < count; ++k)
    {
        const AnimationState& s = *states[k];
        if (contributes(k))
        {
            if (s.GetLayer() != previousLayer)
                ++group;
            groupSums[group] += s.GetWeight();
            groups[k] = group;
            weights[k] = s.GetWeight();
        }
        else
        {
            // The weight of zero cancels the factor looked up later; group 0 merely keeps that
            // lookup in range.
            weights[k] = 0.0f;
            groups[k] = 0;
        }
        previousLayer = s.GetLayer();
    }
    // From here groupSums holds each group's factor instead of its sum. Group sums of 0.6 and 1.0
    // give factors 1 and 0.4, so the weights become 0.6 and 0.4. A first sum of 2 gives factor 0.5
    // and leaves nothing for the groups after it.
    float remaining = 1.0f;
    for (int g = 0; g <= group; ++g)
    {
        const float sum = groupSums[g];
        groupSums[g] = remaining / std::max(sum, 1.0f);
        remaining = std::max(remaining - remaining * sum, 0.0f);
    }
    float total = 0.0f;
    for (size_t k = 0; k < count; ++k)
    {
        weights[k] *= groupSums[groups[k]];
        total += weights[k];
    }
    // Because of the division a lone state of weight 0.3 drives its value fully. A total near zero
    // gives all zeros instead of a division by almost nothing.
    for (size_t k = 0; k < count; ++k)
        weights[k] = total > kWeightEpsilon ? weights[k] / total : 0.0f;
}

// Opposing rotations can cancel to a length near zero, where a division would give useless
// numbers.
Quaternionf NormalizeOrIdentity(const Quaternionf& q)
{
    const float length = Magnitude(q);
    if (length < 0.00001f)
        return Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    return q / length;
}

// The address points into a live object, so ValidateBoundCurves has to run before values are read
// or written through it.
template<class T>
T& ValueAt(uint64_t address)
{
    return *reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

// The three samplers cast without a check. RebuildBindings keeps this right by entering in a slot
// just curves whose type suits the kind of the bound value.
float SampleFloat(const void* curve, float t)
{
    return static_cast<const FloatCurve*>(curve)->curve.Evaluate(t);
}
Vector3f SampleVector(const void* curve, float t)
{
    return static_cast<const Vector3Curve*>(curve)->curve.Evaluate(t);
}
Quaternionf SampleRotation(const void* curve, float t)
{
    return static_cast<const QuaternionCurve*>(curve)->curve.Evaluate(t);
}

// Holds while the rotation kind lies between the position and scale kinds in the enumeration.
bool IsTransformKind(uint32_t kind)
{
    return kind >= kLegacyLocalPosition && kind <= kLegacyLocalScale;
}

LegacyCurveID MakeID(const std::string& path, int classID, const char* attribute, MonoScript* script)
{
    LegacyCurveID id;
    id.path = path.c_str();
    id.classID = classID;
    id.attribute = attribute;
    id.script = script;
    // The hash covers path and attribute; two identities that differ in class or script alone
    // share it.
    id.hash = LegacyCurveHash(id.path, attribute);
    return id;
}

// Each curve of the clip with its identity, in the binding order: rotations,
// positions, scales, floats; expected the kind a curve of its type may drive.
template<class Visit>
void ForEachClipCurve(AnimationClip& clip, Visit visit)
{
    for (const QuaternionCurve& c : clip.m_RotationCurves)
        visit(MakeID(c.path, 4, "m_LocalRotation", nullptr), static_cast<const void*>(&c), c.curve.GetKeyCount(),
              kLegacyLocalRotation);
    for (const Vector3Curve& c : clip.m_PositionCurves)
        visit(MakeID(c.path, 4, "m_LocalPosition", nullptr), static_cast<const void*>(&c), c.curve.GetKeyCount(),
              kLegacyLocalPosition);
    for (const Vector3Curve& c : clip.m_ScaleCurves)
        visit(MakeID(c.path, 4, "m_LocalScale", nullptr), static_cast<const void*>(&c), c.curve.GetKeyCount(),
              kLegacyLocalScale);
    // Float curves pass kLegacyUnbound as their expected kind, which RebuildBindings reads as fit
    // for values other than whole transform vectors and rotations.
    for (const FloatCurve& c : clip.m_FloatCurves)
        visit(MakeID(c.path, c.classID, c.attribute.c_str(), static_cast<MonoScript*>(c.script)),
              static_cast<const void*>(&c), c.curve.GetKeyCount(), kLegacyUnbound);
}

// The network layer's counts never pass the component's states.
int ClampCount(Animation& animation, int count)
{
    const int states = static_cast<int>(animation.GetStates().size());
    return std::min(std::max(count, 0), states);
}

// Records and states are paired by position in m_States, without names, so both ends need the same
// states in the same order.
class AnimationStateNetworkProvider final : public IAnimationStateNetworkProvider
{
public:
    int GetNetworkedStateCount(Animation& animation) override
    {
        // States are otherwise built on first use; without this call a component that has not
        // played yet would report none.
        animation.BuildAnimationStates();
        return static_cast<int>(animation.GetStates().size());
    }
    void GetNetworkedStates(Animation& animation, NetworkedAnimationState* records, int count) override
    {
        count = ClampCount(animation, count);
        for (int i = 0; i < count; ++i)
        {
            const AnimationState& state = *animation.GetStates()[static_cast<size_t>(i)];
            records[i].enabled = state.IsEnabled() ? 1 : 0;
            records[i].weight = state.GetWeight();
            records[i].time = static_cast<float>(state.GetTime());
        }
    }
    void SetNetworkedStates(Animation& animation, const NetworkedAnimationState* records, int count) override
    {
        count = ClampCount(animation, count);
        for (int i = 0; i < count; ++i)
        {
            AnimationState& state = *animation.GetStates()[static_cast<size_t>(i)];
            state.SetEnabled(records[i].enabled != 0);
            // A peer's weight or time that is not a number leaves the state's own.
            if (std::isfinite(records[i].weight))
                state.SetWeightImmediate(false, records[i].weight);
            if (std::isfinite(records[i].time))
                state.SetTime(records[i].time);
        }
    }
};
AnimationStateNetworkProvider* g_Provider = nullptr;
}

void RegisterLegacyAnimationClass()
{
    ReplacePlaceholderClass(Animation::kClassID, &RegisterClass_Animation);
}

LegacyAnimationManager* GetLegacyAnimationManager()
{
    return g_Manager;
}

// Serves the fixed and the ordinary update alike: the time manager tells which one is running and
// so which list is due.
void LegacyAnimationManager::Update()
{
    LegacyAnimationManager* manager = g_Manager;
    if (manager == nullptr)
        return;
    TimeManager& timeManager = GetTimeManager();
    AnimationList& list = timeManager.IsInsideFixedStep() ? manager->m_FixedUpdate : manager->m_Update;
    const double time = timeManager.GetCurTime();
    // A component unlinked before its turn leaves the local list and is not
    // run; one linked meanwhile joins the manager's list for the next pass.
    AnimationList pending;
    pending.append(list);
    while (!pending.empty())
    {
        ListNode<Animation>& node = pending.front();
        // The node goes back to the manager's list before its update runs, so an unlink or a
        // change of list made during the update holds for the next pass.
        list.push_back(node);
        node.GetData()->UpdateAnimation(time);
    }
}

Animation::Animation(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode), m_ManagerNode(this)
{
}

Animation::~Animation()
{
    // The renderers hold this object as event data and would call into freed memory if they kept
    // it.
    StopListeningToRenderers();
    for (AnimationState* state : m_States)
    {
        // States are built by placement new in labelled memory, so they are destroyed by hand and
        // freed under the same label.
        state->~AnimationState();
        ORVEX_FREE(kMemAnimation, state);
    }
    m_States.clear();
    m_Queue.clear();
    FreeBoundCurves();
    m_ManagerNode.RemoveFromList();
}

void Animation::PostInitializeClass()
{
    AnimationClip::SetStateHook(&AnimationState::ClipStateHook);
    // The null checks let this run again without replacing a manager that components are already
    // linked to.
    if (g_Manager == nullptr)
        g_Manager = new (NewWithLabel(sizeof(LegacyAnimationManager), kMemAnimation, true, 16, "", __LINE__))
            LegacyAnimationManager();
    GetPlayerLoopCallbacks().slots[kLegacyAnimationUnused] = &LegacyAnimationManager::Update;
    GetPlayerLoopCallbacks().slots[kLegacyAnimationUpdate] = &LegacyAnimationManager::Update;
    if (g_Provider == nullptr)
        g_Provider = new (NewWithLabel(sizeof(AnimationStateNetworkProvider), kMemAnimation, true, 16, "", __LINE__))
            AnimationStateNetworkProvider();
    SetIAnimationStateNetworkProvider(g_Provider);
    RegisterRenamedField("Animation", "m_PlayFixedFrameRate", "m_AnimatePhysics");
    RegisterRenamedField("Animation", "m_AnimateIfVisible", "m_AnimateOnlyIfVisible");
}

void Animation::CleanupClass()
{
    AnimationClip::SetStateHook(nullptr);
    GetPlayerLoopCallbacks().slots[kLegacyAnimationUnused] = nullptr;
    GetPlayerLoopCallbacks().slots[kLegacyAnimationUpdate] = nullptr;
    if (g_Manager != nullptr)
    {
        // The components' nodes stay as they are: only the heads go.
        g_Manager->GetUpdateList().clear();
        g_Manager->GetFixedUpdateList().clear();
        ORVEX_DELETE(g_Manager, kMemAnimation);
        g_Manager = nullptr;
    }
    if (g_Provider != nullptr)
    {
        // Another provider may have been installed since; the interface is cleared just when it
        // still points at this one.
        if (GetIAnimationStateNetworkProvider() == g_Provider)
            SetIAnimationStateNetworkProvider(nullptr);
        ORVEX_DELETE(g_Provider, kMemAnimation);
        g_Provider = nullptr;
    }
}

template<class TransferFunction>
void Animation::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_Animation, "m_Animation", kPlainEditorMask);
    transfer.Transfer(m_Animations, "m_Animations", kPlainEditorMask);
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    transfer.Transfer(m_PlayAutomatically, "m_PlayAutomatically", kPlainEditorMask);
    transfer.Transfer(m_AnimatePhysics, "m_AnimatePhysics");
    // The bools before this take single bytes; the padding brings the next field to its aligned
    // position.
    transfer.Align();
    if (transfer.IsOldVersion(2))
    {
        // Version 2 data has one bool in place of the culling kind: true becomes
        // kCullBasedOnRenderers, false kCullAlwaysAnimate.
        bool onlyIfVisible = false;
        transfer.Transfer(onlyIfVisible, "m_AnimateOnlyIfVisible");
        m_CullingType = onlyIfVisible ? kCullBasedOnRenderers : kCullAlwaysAnimate;
    }
    else
        transfer.Transfer(m_CullingType, "m_CullingType");
    // The two retired culling kinds (renderer and bounds based) cull by renderers.
    if constexpr (TransferFunction::IsReading())
        if (m_CullingType == 2 || m_CullingType == 3)
            m_CullingType = kCullBasedOnRenderers;
}

void Animation::CleanupBeforeDelete()
{
    // Unlinked before the base class tears down, so that the manager cannot run a component that
    // is half gone.
    m_ManagerNode.RemoveFromList();
    Super::CleanupBeforeDelete();
}

void Animation::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Stored values outside the two kinds always animate.
    if (m_CullingType != kCullAlwaysAnimate && m_CullingType != kCullBasedOnRenderers)
        m_CullingType = m_CullingType == 2 || m_CullingType == 3 ? kCullBasedOnRenderers : kCullAlwaysAnimate;
    // The culling kind may have changed with the load, so the subscriptions start afresh. With no
    // states yet, BuildAnimationStates subscribes later.
    StopListeningToRenderers();
    if (m_CullingType == kCullBasedOnRenderers && !m_States.empty())
        RefreshRenderers();
    GameObject* gameObject = GetGameObjectPtr();
    if (m_PlayAutomatically && (mode & (1 | 4 | 8)) != 0 && gameObject != nullptr && gameObject->IsActive() &&
        IsWorldPlaying())
        PlayDefault(kStopAll);
}

void Animation::Deactivate(int kind)
{
    Stop();
    // The flag has to accompany the freed bindings: without it the next sample would find no bound
    // curves and return without writing a value.
    if (!m_BoundCurves.empty())
    {
        FreeBoundCurves();
        m_DirtyMask |= kRebuildBindings;
    }
    Super::Deactivate(kind);
}

// Unlinks first and then decides anew, so it can be called after each change of visibility,
// physics mode or states, and also moves the component between the two lists.
void Animation::AddToManager()
{
    m_ManagerNode.RemoveFromList();
    if (g_Manager == nullptr)
        return;
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    if (IsWorldPlaying())
    {
        // A component without states stays out of the list; BuildAnimationStates calls again once
        // it has made some.
        if (!GetEnabled() || (m_CullingType != kCullAlwaysAnimate && !m_Visible) || m_States.empty())
            return;
        (m_AnimatePhysics ? g_Manager->GetFixedUpdateList() : g_Manager->GetUpdateList()).push_back(m_ManagerNode);
    }
    else
        g_Manager->GetUpdateList().push_back(m_ManagerNode);
}

void Animation::RemoveFromManager()
{
    m_ManagerNode.RemoveFromList();
}

// Does its work while no state exists. Null and non-legacy clips are skipped, so a component with
// nothing else stays empty and tries again, warnings included, on the next call.
void Animation::BuildAnimationStates()
{
    if (!m_States.empty() || m_Animations.empty())
        return;
    const double now = GetTimeManager().GetCurTime();
    for (size_t i = 0; i < m_Animations.size(); ++i)
    {
        AnimationClip* clip = m_Animations[i];
        if (clip == nullptr)
            continue;
        if (!clip->IsLegacyMotion())
        {
            LogMessageFormat(kLogModeWarning, "", __LINE__, clip->GetInstanceID(),
                             "The AnimationClip '%s' used by the Animation component '%s' must be marked as Legacy.",
                             clip->GetName(), GetName());
            continue;
        }
        void* memory = NewWithLabel(sizeof(AnimationState), kMemAnimation, true, 16, "", __LINE__);
        AnimationState* state = new (memory) AnimationState();
        m_States.push_back(state);
        // The clip's own wrap mode wins; the component's applies where the clip has kWrapDefault.
        state->Init(clip->GetName(), clip, clip->m_WrapMode != kWrapDefault ? clip->m_WrapMode : m_WrapMode, false,
                    now);
    }
    if (m_CullingType == kCullBasedOnRenderers)
        RefreshRenderers();
    // The new states have no curve tables yet, and AddToManager turned the component away while
    // the list was empty.
    m_DirtyMask |= kRebuildBindings;
    AddToManager();
}

AnimationState* Animation::GetState(AnimationClip* clip)
{
    BuildAnimationStates();
    for (AnimationState* state : m_States)
        if (state->GetClip() == clip)
            return state;
    return nullptr;
}

AnimationState* Animation::GetState(const char* name)
{
    BuildAnimationStates();
    // Queued clones carry a suffix in their name, so the plain name finds the original rather than
    // its clone.
    for (AnimationState* state : m_States)
        if (state->GetName() == name)
            return state;
    return nullptr;
}

bool Animation::PlayDefault(int playMode)
{
    AnimationClip* clip = m_Animation;
    if (clip == nullptr)
        return false;
    if (AnimationState* state = GetState(clip))
    {
        Play(*state, playMode);
        return true;
    }
    LogMessage("Default clip could not be found in attached animations list.", 0, "", __LINE__, kLogModeLog,
               GetInstanceID());
    return false;
}

void Animation::Play(AnimationState& state, int playMode)
{
    // A queued play is a queued fade of length zero on its own layer: it starts when the enabled
    // states of that layer have no time left.
    if (playMode == kPlayQueued)
        QueueCrossFade(state, false, kStopSameLayer, 0.0f);
    else
        CrossFade(state, playMode, true, 0.0f);
}

// Raises the target and lowers the others, within the target's layer or, with kStopAll, across all
// layers. The target is touched when the walk meets it in m_States, so the walk also tests whether
// it is attached.
void Animation::CrossFade(AnimationState& target, int playMode, bool clearQueue, float fadeLength)
{
    const bool all = (playMode & kStopAll) != 0;
    bool found = false;
    for (AnimationState* s : m_States)
    {
        if (!all && s->GetLayer() != target.GetLayer())
            continue;
        if (s == &target)
        {
            s->SetEnabled(true);
            if (fadeLength > kImmediateFade)
                s->SetupFade(false, 1.0f, fadeLength);
            else
                s->SetWeightImmediate(false, 1.0f);
            s->SetFadeOutLength(fadeLength);
            found = true;
        }
        else if (fadeLength > kImmediateFade)
            s->SetupFade(true, 0.0f, fadeLength);
        else
        {
            s->Stop();
            s->SetWeight(0.0f);
        }
    }
    // ProcessQueue passes false, so that starting one entry does not discard those still waiting.
    if (clearQueue)
    {
        for (size_t i = 0; i < m_Queue.size();)
        {
            AnimationState& queued = *m_Queue[i].state;
            if (!all && queued.GetLayer() != target.GetLayer())
            {
                ++i;
                continue;
            }
            // The clone is marked but not freed here, since UpdateAnimation may be walking
            // m_States at this moment; it deletes marked states itself.
            queued.Stop();
            queued.SetAutoCleanup(true);
            queued.MarkForDeletion();
            m_Queue.erase(m_Queue.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (!found)
        LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(), kNotAttachedMessage, target.GetName().c_str());
}

// Works on a clone, so the same state can be queued several times or while it is playing. The
// clone belongs to m_States and is freed by UpdateAnimation once marked for deletion, so the
// returned pointer is good until then.
AnimationState* Animation::QueueCrossFade(AnimationState& state, bool playNow, int playMode, float fadeLength)
{
    AnimationState* clone = CloneState(state);
    if (clone == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(), kNotAttachedMessage, state.GetName().c_str());
        return nullptr;
    }
    clone->SetAutoCleanup(true);
    if (playNow)
        CrossFade(*clone, playMode, true, fadeLength);
    else
        m_Queue.push_back(QueuedAnimation{playMode, fadeLength, clone});
    return clone;
}

AnimationState* Animation::CloneState(AnimationState& state)
{
    BuildAnimationStates();
    // A state of another component gives null, which the caller reports as not attached.
    if (std::find(m_States.begin(), m_States.end(), &state) == m_States.end())
        return nullptr;
    void* memory = NewWithLabel(sizeof(AnimationState), kMemAnimation, true, 16, "", __LINE__);
    AnimationState* clone = new (memory) AnimationState();
    clone->Init(state.GetName() + " - Queued Clone", state.GetClip(), state.GetWrapMode(), true,
                GetTimeManager().GetCurTime());
    clone->SetParentName(state.GetName());
    clone->SetLayer(state.GetLayer());
    // The clone plays the same clip and so can use the original's curve table, which saves a
    // rebuild. When a state is deleted, UpdateAnimation therefore asks for new bindings.
    clone->ShareCurves(state);
    // No rebuild is wanted for a clone with a shared table. What it does need, a new sort for its
    // place at the end of the list, is asked for below.
    clone->ClearDirtyBits();
    m_States.push_back(clone);
    m_DirtyMask |= kResortStates;
    return clone;
}

void Animation::Stop()
{
    for (AnimationState* state : m_States)
        state->Stop();
    m_Queue.clear();
}

void Animation::SetWrapMode(int mode)
{
    // Overrides the clips' own wrap modes in the states that exist now; states built later prefer
    // their clip's mode again.
    m_WrapMode = mode;
    for (AnimationState* state : m_States)
        state->SetWrapMode(mode);
}

void Animation::SyncLayer(int layer)
{
    if (std::find(m_SyncedLayers.begin(), m_SyncedLayers.end(), layer) == m_SyncedLayers.end())
        m_SyncedLayers.push_back(layer);
}

void Animation::ProcessQueue(bool& started)
{
    // Negative means not computed yet, as real remaining times start at zero. The results serve
    // several queue entries until one of them starts.
    double allLayers = -1.0;
    double oneLayer = -1.0;
    int oneLayerOf = 0;
    auto compute = [&](int layer) {
        allLayers = 0.0;
        oneLayer = 0.0;
        oneLayerOf = layer;
        for (const AnimationState* s : m_States)
        {
            if (!s->IsEnabled())
                continue;
            // States with other wrap modes have no end, so while one is enabled a queued entry
            // with a finite fade that waits for it does not start.
            const bool clamped = s->GetWrapMode() == kWrapDefault || s->GetWrapMode() == kWrapOnce;
            const double left =
                clamped ? static_cast<double>(s->GetRangeStop()) - s->GetTime() : std::numeric_limits<double>::infinity();
            allLayers = std::max(allLayers, left);
            if (s->GetLayer() == layer)
                oneLayer = std::max(oneLayer, left);
        }
    };
    for (size_t i = 0; i < m_Queue.size();)
    {
        // Copied, because the entry is erased before its values are used.
        const QueuedAnimation entry = m_Queue[i];
        const int layer = entry.state->GetLayer();
        double limit;
        if (entry.playMode == kStopAll)
        {
            if (allLayers < 0.0)
                compute(layer);
            limit = allLayers;
        }
        else
        {
            if (oneLayer < 0.0 || oneLayerOf != layer)
                compute(layer);
            limit = oneLayer;
        }
        // The fade starts early enough to end with the running states. At time 1.8 of a range
        // ending at 2.0, 0.2 is left: a fade of 0.3 starts now, a fade of zero waits for the end.
        if (static_cast<double>(entry.fadeLength) >= limit)
        {
            m_Queue.erase(m_Queue.begin() + static_cast<std::ptrdiff_t>(i));
            CrossFade(*entry.state, entry.playMode, false, entry.fadeLength);
            started = true;
            // The started state is now enabled with time of its own left, so later entries must be
            // measured against it.
            allLayers = -1.0;
            oneLayer = -1.0;
        }
        else
            ++i;
    }
}

// Runs one frame in a fixed order: layer sync, state advance with deletions, queue, sampling. The
// queue comes after the advance so that it sees the remaining times of this frame.
void Animation::UpdateAnimation(double time)
{
    for (int layer : m_SyncedLayers)
    {
        double weightSum = 0.0, speedSum = 0.0, timeSum = 0.0;
        for (const AnimationState* s : m_States)
        {
            // A range end of zero would divide by zero below.
            if (!s->IsEnabled() || s->GetLayer() != layer || s->GetRangeStop() == 0.0f)
                continue;
            const double w = std::max(s->GetWeight(), 0.0f);
            weightSum += w;
            // Speed and time are averaged as fractions of each range. Two states of weight 0.5 and
            // speed 1 with range ends 1 and 2 average 0.75 cycles a second, so they get speeds
            // 0.75 and 1.5 and stay in step.
            speedSum += w * s->GetSpeed() / s->GetRangeStop();
            timeSum += w * s->GetTime() / s->GetRangeStop();
        }
        if (weightSum <= kWeightEpsilon)
            continue;
        for (AnimationState* s : m_States)
        {
            if (!s->IsEnabled() || s->GetLayer() != layer)
                continue;
            s->SetEffectiveSpeed(static_cast<float>(speedSum / weightSum * s->GetRangeStop()));
            s->SetTime(static_cast<float>(timeSum / weightSum * s->GetRangeStop()));
        }
    }

    bool needsSample = false;
    TempArray<AnimationState*> stopped(m_States.size());
    size_t stoppedCount = 0;
    // By index: an event handler may append a clone or stop states.
    for (size_t i = 0; i < m_States.size();)
    {
        AnimationState* state = m_States[i];
        // A state reporting that it stopped is remembered, so that its last pose can still be
        // sampled below.
        if (state->IsEnabled() && state->UpdateAnimation(*this, time) && !state->IsMarkedForDeletion() &&
            stoppedCount < m_States.size())
            stopped[stoppedCount++] = state;
        if (i >= m_States.size() || m_States[i] != state)
            continue;  // the handler's changes moved the list
        if (state->GetClip() != nullptr && state->IsEnabled() && state->GetWeight() > kWeightEpsilon)
            needsSample = true;
        m_DirtyMask |= state->TakeDirtyBits();
        if (state->IsMarkedForDeletion())
        {
            // The queue and the stopped list may still point at the state, so both forget it
            // before its memory goes. The stopped entry becomes null, which the later loops test
            // for.
            m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(),
                                         [state](const QueuedAnimation& q) { return q.state == state; }),
                          m_Queue.end());
            std::replace(stopped.data(), stopped.data() + stoppedCount, state, static_cast<AnimationState*>(nullptr));
            m_States.erase(m_States.begin() + static_cast<std::ptrdiff_t>(i));
            state->~AnimationState();
            ORVEX_FREE(kMemAnimation, state);
            // A clone of the deleted state shared its curve table: bind again.
            m_DirtyMask |= kResortStates | kRebuildBindings;
            // m_ActiveStates may hold the freed pointer; a zero count makes the set be built again
            // before it is used.
            m_ActiveStateCount = 0;
            continue;
        }
        ++i;
    }
    bool started = false;
    ProcessQueue(started);
    needsSample = needsSample || started;
    for (size_t i = 0; i < stoppedCount; ++i)
        if (stopped[i] != nullptr)
        {
            // The state takes part in one more sample, up to EndFinalSample, so that the pose it
            // stopped at is written and not left at the previous frame's.
            stopped[i]->BeginFinalSample();
            needsSample = true;
        }
    if (!needsSample)
        return;
    SampleAndApply();
    for (size_t i = 0; i < stoppedCount; ++i)
        if (stopped[i] != nullptr)
            stopped[i]->EndFinalSample();
}

// ---- culling

void Animation::StopListeningToRenderers()
{
    for (Renderer* renderer : m_Renderers)
        renderer->RemoveEvent(&Animation::OnRendererEvent, this);
    m_Renderers.clear();
}

void Animation::RefreshRenderers()
{
    // The old subscriptions go first; otherwise a renderer found again would report each event
    // twice.
    StopListeningToRenderers();
    GameObject* gameObject = GetGameObjectPtr();
    if (Transform* root = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr)
        ForEachRendererInHierarchy(*root, [this](Renderer& renderer) {
            m_Renderers.push_back(&renderer);
            renderer.AddEvent(&Animation::OnRendererEvent, this);
        });
    // Without renderers the answer is not visible, so a component culled by renderers then stays
    // out of the manager's lists.
    RecomputeVisibility();
}

void Animation::RecomputeVisibility()
{
    bool visible = false;
    for (Renderer* renderer : m_Renderers)
        visible = visible || renderer->IsVisibleInScene();
    ApplyVisible(visible);
}

void Animation::ApplyVisible(bool visible)
{
    m_Visible = visible;
    if (!IsWorldPlaying())
        return;
    // A component that has just been linked again is updated at once, so it does not show the pose
    // from before it was culled until the next pass.
    const bool wasInList = m_ManagerNode.IsInList();
    AddToManager();
    if (!wasInList && m_ManagerNode.IsInList())
        UpdateAnimation(GetTimeManager().GetCurTime());
}

void Animation::OnRendererEvent(void* userData, Object* sender, int eventKind)
{
    Animation& self = *static_cast<Animation*>(userData);
    switch (eventKind)
    {
        case 0:
            // One visible renderer is enough. When one turns invisible, the others have to be
            // asked.
            self.ApplyVisible(true);
            break;
        case 1:
            self.RecomputeVisibility();
            break;
        case Object::kWillDestroyEvent:
        {
            // The dying renderer is dropped from the list without unsubscribing. The order of the
            // list has no meaning, so the last entry fills the gap.
            std::vector<Renderer*>& list = self.m_Renderers;
            for (size_t i = 0; i < list.size(); ++i)
                if (static_cast<Object*>(list[i]) == sender)
                {
                    list[i] = list.back();
                    list.pop_back();
                    break;
                }
            break;
        }
        default:
            break;
    }
}

// ---- sampling and blending

void Animation::FreeBoundCurves()
{
    // The states keep their curve tables, which no longer match the slots. Callers that go on
    // using the component therefore set kRebuildBindings, or are RebuildBindings itself.
    m_BoundCurves.clear();
    m_AnimatedTransforms.clear();
    m_AnimatedChannels = 0;
    m_ActiveStateCount = 0;
}

void Animation::SortStates()
{
    // High layers come first because ComputeLayerWeights hands out shares in list order.
    // Descending names settle the order within a layer.
    std::sort(m_States.begin(), m_States.end(), [](const AnimationState* x, const AnimationState* y) {
        if (x->GetLayer() != y->GetLayer())
            return x->GetLayer() > y->GetLayer();
        return x->GetName().compare(y->GetName()) > 0;
    });
}

// Bound curves hold raw addresses into their targets. Looking up the instance ID shows whether a
// target still lives, and one lost target drops the whole set. This must precede the first read or
// write of a sample.
void Animation::ValidateBoundCurves()
{
    for (const LegacyBoundCurve& curve : m_BoundCurves)
    {
        if (curve.target == nullptr)
            continue;
        if (FindLoadedObject(curve.targetInstanceID) != curve.target)
        {
            FreeBoundCurves();
            m_DirtyMask |= kRebuildBindings;
            return;
        }
    }
}

// Gathers the distinct curve identities of all clips, binds them to slots, then gives each state a
// table with one entry per slot: its curve, or null where it does not drive the value.
void Animation::RebuildBindings()
{
    FreeBoundCurves();
    GameObject* gameObject = GetGameObjectPtr();
    Transform* root = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    LegacyCurveIDSet set;
    InitLegacyCurveIDSet(set);
    LegacyTypeTreeCache* cache = GetLegacyTypeTreeCache();
    if (root != nullptr && cache != nullptr)
    {
        for (AnimationState* state : m_States)
            if (AnimationClip* clip = state->GetClip())
                ForEachClipCurve(*clip, [&](const LegacyCurveID& id, const void*, int, uint32_t) {
                    InsertLegacyCurveID(set, id);
                });
        BindLegacyCurves(*cache, set, *root, m_BoundCurves, m_AnimatedTransforms, m_AnimatedChannels);
    }
    else
        set.clear();
    const size_t count = m_BoundCurves.size();
    for (AnimationState* state : m_States)
    {
        state->FreeCurves();
        // Each state gets a table of its own here, also a clone that shared one until now.
        state->AllocateCurves(count);
        AnimationClip* clip = state->GetClip();
        if (clip == nullptr || count == 0)
            continue;
        const void** table = const_cast<const void**>(state->GetCurves());
        ForEachClipCurve(*clip, [&](const LegacyCurveID& id, const void* curve, int keys, uint32_t expected) {
            // A curve without keys has nothing to evaluate, and BlendAdditive reads key 0
            // unchecked; such a slot stays null.
            if (keys < 1)
                return;
            auto found = set.find(id);
            // An identity that could not be bound has a negative slot.
            if (found == set.end() || found->slot < 0 || static_cast<size_t>(found->slot) >= count)
                return;
            const LegacyBoundCurve& bound = m_BoundCurves[static_cast<size_t>(found->slot)];
            const uint32_t kind = LegacyKindOf(bound.kind);
            // A float curve naming a whole transform value would be read as a
            // vector or rotation curve: only curves of the value's own type drive it.
            if (IsTransformKind(kind) ? kind != expected : expected != kLegacyUnbound)
                return;
            if (IsTransformKind(kind) && !state->ShouldMixTransform(*static_cast<Transform*>(bound.target)))
                return;
            table[found->slot] = curve;
        });
    }
    m_ActiveStateCount = 0;
    m_DirtyMask &= ~kRebuildBindings;
}

// Gives each contributing ordinary state a bit and notes for each curve which of them drive it:
// with states 0 and 2 having a curve for the value, the mask is 5. False means that more states
// contribute than there are bits, and BlendGeneral takes over.
bool Animation::BuildActiveStateMasks()
{
    int count = 0;
    bool changed = false;
    size_t i = 0;
    for (; i < m_States.size() && count < kMaxActiveStates; ++i)
    {
        AnimationState* state = m_States[i];
        if (!IsContributing(*state, 0))
            continue;
        if (m_ActiveStates[count] != state)
            changed = true;
        m_ActiveStates[count++] = state;
    }
    if (count == kMaxActiveStates)
        for (; i < m_States.size(); ++i)
            if (IsContributing(*m_States[i], 0))
            {
                // The slots were already overwritten above; the zero count forces new masks once
                // the states fit again.
                m_ActiveStateCount = 0;
                return false;
            }
    // The same states in the same slots leave the masks right, so most of the work is saved while
    // nothing starts or ends.
    if (!changed && count == m_ActiveStateCount)
        return true;
    m_ActiveStateCount = count;
    for (size_t j = 0; j < m_BoundCurves.size(); ++j)
    {
        uint32_t mask = 0;
        for (int k = 0; k < count; ++k)
        {
            const void** table = m_ActiveStates[k]->GetCurves();
            if (table != nullptr && table[j] != nullptr)
                mask |= 1u << k;
        }
        m_BoundCurves[j].activeStateMask = mask;
    }
    return true;
}

// Writes one blended value. A weight above zero promises that the state has a curve in this slot,
// as the table entry is used unchecked; both callers zero the weights of the others.
void Animation::BlendValue(const LegacyBoundCurve& curve, size_t index, const AnimationState* const* states,
                           const float* weights, size_t count, Object*& lastNotified)
{
    const uint32_t kind = LegacyKindOf(curve.kind);
    switch (kind)
    {
        case kLegacyUnbound:
            return;
        case kLegacyLocalPosition:
        case kLegacyLocalScale:
        {
            Vector3f sum(0.0f, 0.0f, 0.0f);
            for (size_t k = 0; k < count; ++k)
                if (weights[k] > 0.0f)
                    sum += SampleVector(states[k]->GetCurves()[index], states[k]->GetWrappedTime()) * weights[k];
            ValueAt<Vector3f>(curve.value) = sum;
            // The scale was written behind the transform's back, so the type derived from it is
            // worked out again.
            if (kind == kLegacyLocalScale)
                static_cast<Transform*>(curve.target)->RecalculateTransformType();
            return;
        }
        case kLegacyLocalRotation:
        {
            Quaternionf sum(0.0f, 0.0f, 0.0f, 0.0f);
            for (size_t k = 0; k < count; ++k)
            {
                if (weights[k] <= 0.0f)
                    continue;
                const Quaternionf q = SampleRotation(states[k]->GetCurves()[index], states[k]->GetWrappedTime());
                // q and -q are the same rotation; flipping the sign keeps the summands on one
                // side, so they do not cancel. The first one meets a zero sum and stays as it is.
                const float w = Dot(q, sum) < 0.0f ? -weights[k] : weights[k];
                sum = Quaternionf(sum.x + q.x * w, sum.y + q.y * w, sum.z + q.z * w, sum.w + q.w * w);
            }
            ValueAt<Quaternionf>(curve.value) = NormalizeOrIdentity(sum);
            return;
        }
        default:
        {
            float sum = 0.0f;
            for (size_t k = 0; k < count; ++k)
                if (weights[k] > 0.0f)
                    sum += SampleFloat(states[k]->GetCurves()[index], states[k]->GetWrappedTime()) * weights[k];
            ApplyLegacyFloat(curve, sum);
            if (kind == kLegacyFloatField || kind == kLegacyBoolField)
            {
                // OnAfterLoad is put off until another target turns up, so a run of fields of one
                // object costs one call. The caller makes the call for the last object.
                if (lastNotified != nullptr && lastNotified != curve.target)
                    lastNotified->OnAfterLoad(0);
                lastNotified = curve.target;
            }
            return;
        }
    }
}

void Animation::BlendMasked()
{
    const int count = m_ActiveStateCount;
    float weights[kMaxActiveStates];
    float contributing[kMaxActiveStates];
    const AnimationState* states[kMaxActiveStates];
    int groups[kMaxActiveStates];
    float sums[kMaxActiveStates];
    for (int k = 0; k < count; ++k)
        states[k] = m_ActiveStates[k];
    Object* lastNotified = nullptr;
    uint32_t previousMask = 0;
    bool computed = false;
    for (size_t j = 0; j < m_BoundCurves.size(); ++j)
    {
        const LegacyBoundCurve& curve = m_BoundCurves[j];
        const uint32_t mask = curve.activeStateMask;
        // Neighbouring curves often share a mask, and then the weights carry over. The flag is
        // needed because the first mask may equal the initial zero.
        if (!computed || mask != previousMask)
        {
            ComputeLayerWeights(
                states, static_cast<size_t>(count), [mask](size_t k) { return (mask & (1u << k)) != 0; }, weights,
                groups, sums);
            for (int k = 0; k < count; ++k)
                contributing[k] = (mask & (1u << k)) != 0 ? weights[k] : 0.0f;
            previousMask = mask;
            computed = true;
        }
        if (mask == 0 || LegacyKindOf(curve.kind) == kLegacyUnbound)
            continue;
        BlendValue(curve, j, states, contributing, static_cast<size_t>(count), lastNotified);
    }
    if (lastNotified != nullptr)
        lastNotified->OnAfterLoad(0);
}

// The same blend without a limit on states: weights are worked out for each curve separately, in
// arrays sized to the state list.
void Animation::BlendGeneral()
{
    const size_t count = m_States.size();
    TempArray<float> weights(count);
    TempArray<int> groups(count);
    TempArray<float> sums(count);
    TempArray<const AnimationState*> states(count);
    for (size_t k = 0; k < count; ++k)
        states[k] = m_States[k];
    Object* lastNotified = nullptr;
    for (size_t j = 0; j < m_BoundCurves.size(); ++j)
    {
        const LegacyBoundCurve& curve = m_BoundCurves[j];
        if (LegacyKindOf(curve.kind) == kLegacyUnbound)
            continue;
        auto contributes = [&](size_t k) {
            const void** table = states[k]->GetCurves();
            return IsContributing(*states[k], 0) && table != nullptr && table[j] != nullptr;
        };
        ComputeLayerWeights(states.data(), count, contributes, weights.data(), groups.data(), sums.data());
        bool any = false;
        for (size_t k = 0; k < count; ++k)
        {
            if (weights[k] <= kWeightEpsilon || !contributes(k))
                weights[k] = 0.0f;
            else
                any = true;
        }
        // With no contributor the value stays as it was, rather than being set to zero.
        if (any)
            BlendValue(curve, j, states.data(), weights.data(), count, lastNotified);
    }
    if (lastNotified != nullptr)
        lastNotified->OnAfterLoad(0);
}

// Adds to the value found in the object, so it must run after the ordinary blend has written. It
// handles position, rotation and scale; additive states have no effect on float values.
void Animation::BlendAdditive()
{
    bool anyAdditive = false;
    for (const AnimationState* s : m_States)
        anyAdditive = anyAdditive || IsContributing(*s, 1);
    if (!anyAdditive)
        return;
    for (size_t j = 0; j < m_BoundCurves.size(); ++j)
    {
        const LegacyBoundCurve& curve = m_BoundCurves[j];
        const uint32_t kind = LegacyKindOf(curve.kind);
        if (!IsTransformKind(kind))
            continue;
        bool written = false;
        // The address is read by the type of its kind; the other variable gets an unused filler.
        Vector3f vector = kind == kLegacyLocalRotation ? Vector3f(0.0f, 0.0f, 0.0f) : ValueAt<Vector3f>(curve.value);
        Quaternionf rotation =
            kind == kLegacyLocalRotation ? ValueAt<Quaternionf>(curve.value) : Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
        for (const AnimationState* s : m_States)
        {
            const void** table = s->GetCurves();
            if (!IsContributing(*s, 1) || table == nullptr || table[j] == nullptr)
                continue;
            // Additive weights are limited to 0..1 each but not normalised against one another, so
            // several states add up.
            const float w = std::min(std::max(s->GetWeight(), 0.0f), 1.0f);
            const float t = s->GetWrappedTime();
            if (kind == kLegacyLocalRotation)
            {
                const AnimationCurveQuat& c = static_cast<const QuaternionCurve*>(table[j])->curve;
                // The first key is the reference pose and the change since then is what counts.
                // For a position with first key 2, current value 5 and weight 0.5, the branch
                // below adds 1.5.
                const Quaternionf first = c.GetKey(0).value;
                Quaternionf d = Conjugate(first) * c.Evaluate(t);
                // Of the two equal forms, the one with positive w takes the short way from
                // identity.
                if (d.w < 0.0f)
                    d = Quaternionf(-d.x, -d.y, -d.z, -d.w);
                // Blends from identity to d: weight 0 gives (0, 0, 0, 1), weight 1 gives d, and
                // values between are brought back to unit length.
                const Quaternionf scaled = NormalizeOrIdentity(Quaternionf(w * d.x, w * d.y, w * d.z, 1.0f + w * (d.w - 1.0f)));
                rotation = rotation * scaled;
            }
            else
            {
                const AnimationCurveVec3& c = static_cast<const Vector3Curve*>(table[j])->curve;
                vector += (c.Evaluate(t) - c.GetKey(0).value) * w;
            }
            written = true;
        }
        if (!written)
            continue;
        if (kind == kLegacyLocalRotation)
            ValueAt<Quaternionf>(curve.value) = NormalizeOrIdentity(rotation);
        else
        {
            ValueAt<Vector3f>(curve.value) = vector;
            if (kind == kLegacyLocalScale)
                static_cast<Transform*>(curve.target)->RecalculateTransformType();
        }
    }
}

// The blend wrote into the transforms' memory directly, so they learn of the change here, once
// each after all values are final.
void Animation::MarkTransformsChanged()
{
    const int bits = static_cast<int>(m_AnimatedChannels) | (m_AnimatePhysics ? 16 : 0);
    for (Transform* transform : m_AnimatedTransforms)
        transform->SetDirtyRecursive(bits);
}

void Animation::SampleAndApply()
{
    // Comes first because it may itself ask for the rebuild that follows.
    ValidateBoundCurves();
    if ((m_DirtyMask & kRebuildBindings) != 0)
        RebuildBindings();
    if ((m_DirtyMask & kResortStates) != 0)
    {
        SortStates();
        m_DirtyMask &= ~kResortStates;
        m_ActiveStateCount = 0;
        // A zero count alone would match a still-empty set: forget the slots too.
        std::fill(std::begin(m_ActiveStates), std::end(m_ActiveStates), nullptr);
    }
    if (m_BoundCurves.empty())
        return;
    // When the active states exceed the mask, the general blend works from m_States instead of
    // m_ActiveStates.
    if (!BuildActiveStateMasks())
        BlendGeneral();
    else if (m_ActiveStateCount > 0)
        BlendMasked();
    BlendAdditive();
    MarkTransformsChanged();
}
