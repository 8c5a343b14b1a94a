/*
 * Answers as a controller by walking the base references down to a compiled controller on each
 * request, so a changed chain shows at once. The clip list is a copy of the compiled controller's
 * list with the replacement tables applied from the innermost level outwards. Bindings are the one
 * result reused between calls: they are built on demand from that list and live in this object's
 * own allocator. Change messages from the base and the clips both end in BaseChanged, which lets
 * the users go before that memory is released.
 */
#include "Runtime/Animation/AnimatorOverrideController.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(AnimatorOverrideController, &AnimatorOverrideController::PostInitializeClass, nullptr,
                         nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AnimatorOverrideController)

template<class TransferFunction>
void AnimationClipOverride::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_OriginalClip, "m_OriginalClip");
    transfer.Transfer(m_OverrideClip, "m_OverrideClip");
}
INSTANTIATE_TEMPLATE_TRANSFER(AnimationClipOverride)

namespace
{
// The block size of the bindings' chained allocator.
constexpr uint64_t kOverrideBlockSize = 4096;

void OverrideBaseChanged(void* receiver, int, MessageData&)
{
    static_cast<AnimatorOverrideController*>(receiver)->BaseChanged();
}

// What an override controller without a resolving chain answers by
// reference: nothing.
dynamic_array<PPtr<MonoBehaviour>>& NoBehaviours()
{
    static dynamic_array<PPtr<MonoBehaviour>>* none = new dynamic_array<PPtr<MonoBehaviour>>(kMemDynamicArray);
    // The caller gets a reference it can write to and the object is shared, so whatever an earlier
    // caller put in is emptied on each call.
    none->clear();
    return *none;
}
StateMachineBehaviourVectorDescription& NoBehaviourDescription()
{
    static StateMachineBehaviourVectorDescription* none = new StateMachineBehaviourVectorDescription();
    none->m_StateMachineBehaviourRanges.clear_keep_capacity();
    none->m_StateMachineBehaviourIndices.clear_keep_capacity();
    return *none;
}
}

AnimatorOverrideController::AnimatorOverrideController(MemLabelId label, ObjectCreationMode mode)
    : RuntimeAnimatorController(label, mode), m_BindingAllocator(kOverrideBlockSize), m_ControllerNode(this)
{
}

AnimatorOverrideController::~AnimatorOverrideController()
{
    // The bindings live in the allocator's blocks, so the pointer is just dropped and releasing
    // the blocks frees them.
    m_Bindings = nullptr;
    m_BindingAllocator.ReleaseAll();
}

void AnimatorOverrideController::PostInitializeClass()
{
    // The first message arrives through the link into the base's users, the second from the clips
    // linked by RebuildDependencies; either one makes the bindings out of date.
    RegisterMessageHandler(kClassID, kMessageOnDidModifyAnimatorController, &OverrideBaseChanged, 0);
    RegisterMessageHandler(kClassID, kMessageOnDidModifyMotion, &OverrideBaseChanged, 0);
}

template<class TransferFunction>
void AnimatorOverrideController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Controller, "m_Controller");
    transfer.Transfer(m_Clips, "m_Clips");
}

// Steps from override to override until a base is a compiled controller. If A overrides B and B
// overrides compiled C, chain holds A and B, final is C and the result is 1. Chain entries are
// meaningful only up to the returned position.
int AnimatorOverrideController::ResolveChain(AnimatorOverrideController* (&chain)[kMaximumChain],
                                             AnimatorController*& final)
{
    // Set before any early return, so callers may test final alone instead of the result.
    final = nullptr;
    AnimatorOverrideController* at = this;
    for (int depth = 0; depth < kMaximumChain; ++depth)
    {
        chain[depth] = at;
        RuntimeAnimatorController* base = at->m_Controller.Dereference();
        if (base == nullptr)
            return -1;
        if (!base->IsDerivedFrom<AnimatorOverrideController>())
        {
            final = base->IsDerivedFrom<AnimatorController>() ? static_cast<AnimatorController*>(base) : nullptr;
            return final != nullptr ? depth : -1;
        }
        at = static_cast<AnimatorOverrideController*>(base);
        // The next controller is compared with each level walked so far. With A over B over A, the
        // second step arrives at A again, finds it at index 0 and gives up.
        for (int seen = 0; seen <= depth; ++seen)
            if (chain[seen] == at)
                return -1;
    }
    // Sixteen override levels above a compiled controller still resolve, with 15 as the result; a
    // seventeenth ends here.
    return -1;
}

AnimatorController* AnimatorOverrideController::GetFinalController()
{
    AnimatorOverrideController* chain[kMaximumChain];
    AnimatorController* final = nullptr;
    ResolveChain(chain, final);
    return final;
}

void AnimatorOverrideController::BuildEffectiveClips(bool dependencies, AnimationClipList& out)
{
    out.clear();
    AnimatorOverrideController* chain[kMaximumChain];
    AnimatorController* final = nullptr;
    const int last = ResolveChain(chain, final);
    if (final == nullptr)
        return;
    // Working on a copy leaves the compiled controller's own list as it was for its other users.
    out.assign(final->GetAnimationClips().begin(), final->GetAnimationClips().end());
    // Innermost table first: each level replaces clips of the list below it.
    for (int level = last; level >= 0; --level)
    {
        const dynamic_array<AnimationClipOverride>& table = chain[level]->m_Clips;
        for (PPtr<AnimationClip>& clip : out)
            for (const AnimationClipOverride& entry : table)
            {
                // The match is against the clip as the levels below left it. With X and Y in the
                // list, an inner X to P and an outer P to Q give Q and Y; an outer entry for X
                // would no longer match.
                if (entry.m_OriginalClip != clip)
                    continue;
                // Only the outermost level's dependencies keep an unresolved replacement.
                if ((dependencies && level == 0) || entry.m_OverrideClip.Dereference() != nullptr)
                    clip = entry.m_OverrideClip;
                // The first matching entry decides, even when its replacement is missing and the
                // clip stays. Stopping also keeps a clip just put in from being replaced again by
                // a later entry of the same table.
                break;
            }
    }
}

galvrin::ControllerConstant* AnimatorOverrideController::GetControllerConstant()
{
    AnimatorController* final = GetFinalController();
    return final != nullptr ? final->GetControllerConstant() : nullptr;
}

galvrin::AnimationSetBindings* AnimatorOverrideController::GetAnimationSetBindings()
{
    // A failed build leaves null, so the next request tries again and succeeds once the chain
    // resolves.
    return m_Bindings != nullptr ? m_Bindings : BuildBindingSet();
}

AnimationClipList& AnimatorOverrideController::GetAnimationClips()
{
    // The member list is refilled on each call, so a returned reference shows the new content
    // after the next one.
    BuildEffectiveClips(false, m_EffectiveClips);
    return m_EffectiveClips;
}

AnimationClipList AnimatorOverrideController::CopyAnimationClips()
{
    AnimationClipList clips(kMemDynamicArray);
    BuildEffectiveClips(true, clips);
    return clips;
}

std::string AnimatorOverrideController::StringFromID(uint32_t id)
{
    AnimatorController* final = GetFinalController();
    return final != nullptr ? final->StringFromID(id) : std::string();
}

dynamic_array<PPtr<MonoBehaviour>>& AnimatorOverrideController::GetBehaviours()
{
    AnimatorController* final = GetFinalController();
    return final != nullptr ? final->GetBehaviours() : NoBehaviours();
}

StateMachineBehaviourVectorDescription& AnimatorOverrideController::GetStateMachineBehaviourVectorDescription()
{
    AnimatorController* final = GetFinalController();
    return final != nullptr ? final->GetStateMachineBehaviourVectorDescription() : NoBehaviourDescription();
}

bool AnimatorOverrideController::GetMultiThreadedStateMachine()
{
    AnimatorController* final = GetFinalController();
    return final != nullptr ? final->GetMultiThreadedStateMachine() : true;
}

void* AnimatorOverrideController::QueryExtension(int kind, void* argument)
{
    AnimatorController* final = GetFinalController();
    return final != nullptr ? final->QueryExtension(kind, argument) : nullptr;
}

galvrin::AnimationSetBindings* AnimatorOverrideController::BuildBindingSet()
{
    ClearBindingSet();
    AnimatorController* final = GetFinalController();
    galvrin::ControllerConstant* constant = final != nullptr ? final->GetControllerConstant() : nullptr;
    if (constant == nullptr)
        return nullptr;
    // This controller hears from every clip it plays.
    RebuildDependencies();
    const AnimationClipList& clips = GetAnimationClips();
    dynamic_array<const galvrin::ClipMuscleConstant*> muscles(kMemTempAlloc);
    dynamic_array<galvrin::ClipGenericBindings> generic(kMemTempAlloc);
    // Both arrays keep one entry per list position, missing clips included, because the constant
    // refers to clips by position.
    CollectClipBindings(clips, muscles, generic);
    m_Bindings = galvrin::BuildControllerBindingSet(*constant, muscles.data(), static_cast<uint32_t>(muscles.size()),
                                                    m_BindingAllocator, generic.data());
    return m_Bindings;
}

void AnimatorOverrideController::ClearBindingSet()
{
    m_Bindings = nullptr;
    m_BindingAllocator.ReleaseAll();
}

void AnimatorOverrideController::BaseChanged()
{
    // Users still hold the old bindings while they handle this message, so the release has to come
    // second.
    SendToUsers(kMessageOnDidModifyAnimatorController);
    ClearBindingSet();
}

void AnimatorOverrideController::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    RuntimeAnimatorController* base = m_Controller.Dereference();
    // The link goes to the direct base, not to the end of the chain: a change in the compiled
    // controller travels up level by level, each override telling its own users from BaseChanged.
    if (base != nullptr && GetFinalController() != nullptr)
        base->GetUsers().AddUser(m_ControllerNode);
    else
        m_ControllerNode.Unlink();
    SendToUsers(kMessageOnDidModifyAnimatorController);
}

void AnimatorOverrideController::CleanupBeforeDelete()
{
    // Leaving first means a change of the base can no longer reach this object while it is being
    // taken down.
    m_ControllerNode.Unlink();
    // The users go before the bindings they hold.
    Super::CleanupBeforeDelete();
    ClearBindingSet();
}
