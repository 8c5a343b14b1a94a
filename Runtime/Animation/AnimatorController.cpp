#include "Runtime/Animation/AnimatorController.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/BlobTransfer.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(RuntimeAnimatorController, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(RuntimeAnimatorController)
IMPLEMENT_REGISTER_CLASS(AnimatorController, &AnimatorController::PostInitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AnimatorController)

namespace
{
// The block size of a controller's chained allocator.
constexpr uint64_t kControllerBlockSize = 4096;

// A clip the controller plays changed: its users unbind and the bindings go.
void ControllerClipChanged(void* receiver, int, MessageData&)
{
    static_cast<AnimatorController*>(receiver)->ClipsChanged();
}
}

// The behaviour ranges as the transfers see them: a "map" of (StateKey,
// StateRange) pairs held in stored order (sorted by the writer), read in
// place without sorting.
struct BehaviourRanges
{
    typedef std::pair<StateKey, StateRange> value_type;
    typedef value_type* iterator;

    dynamic_array<value_type>& ranges;

    size_t size() const { return ranges.size(); }
    value_type* data() const { return ranges.data(); }
    value_type* begin() const { return ranges.begin(); }
    value_type* end() const { return ranges.end(); }
};

void ResizeContainerForRead(BehaviourRanges& ranges, size_t count, MemLabelId)
{
    ranges.ranges.resize_initialized(count);
}

template<>
struct SerializeTraits<BehaviourRanges> : SerializeTraitsForSequence<BehaviourRanges>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(map); }
};

template<class TransferFunction>
void StateKey::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_StateID, "m_StateID");
    transfer.Transfer(m_LayerIndex, "m_LayerIndex");
}

template<class TransferFunction>
void StateRange::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_StartIndex, "m_StartIndex");
    transfer.Transfer(m_Count, "m_Count");
}

template<class TransferFunction>
void StateMachineBehaviourVectorDescription::Transfer(TransferFunction& transfer)
{
    BehaviourRanges ranges{m_StateMachineBehaviourRanges};
    transfer.Transfer(ranges, "m_StateMachineBehaviourRanges");
    transfer.Transfer(m_StateMachineBehaviourIndices, "m_StateMachineBehaviourIndices");
}

INSTANTIATE_TEMPLATE_TRANSFER(StateKey)
INSTANTIATE_TEMPLATE_TRANSFER(StateRange)
INSTANTIATE_TEMPLATE_TRANSFER(StateMachineBehaviourVectorDescription)

// ---- RuntimeAnimatorController

RuntimeAnimatorController::RuntimeAnimatorController(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Users(this), m_Dependencies(this)
{
}

RuntimeAnimatorController::~RuntimeAnimatorController()
{
}

template<class TransferFunction>
void RuntimeAnimatorController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void RuntimeAnimatorController::CleanupBeforeDelete()
{
    // The users wait for their jobs and drop what they built from the
    // constant before the lists go.
    SendToUsers(kMessageOnDidModifyAnimatorController);
    m_Dependencies.Clear();
    m_Users.Clear();
    Super::CleanupBeforeDelete();
}

void* RuntimeAnimatorController::QueryExtension(int, void*)
{
    return nullptr;
}

void RuntimeAnimatorController::RebuildDependencies()
{
    const AnimationClipList clips = CopyAnimationClips();
    m_Dependencies.Clear();
    for (const PPtr<AnimationClip>& reference : clips)
        if (AnimationClip* clip = reference.Dereference())
            clip->AddMotionUser(m_Dependencies);
}

void RuntimeAnimatorController::SendToUsers(const MessageIdentifier& message)
{
    m_Users.SendMessage(message);
}

// ---- AnimatorController

AnimatorController::AnimatorController(MemLabelId label, ObjectCreationMode mode)
    : RuntimeAnimatorController(label, mode), m_Allocator(kControllerBlockSize),
      m_BindingAllocator(kControllerBlockSize)
{
}

AnimatorController::~AnimatorController()
{
    m_Bindings = nullptr;
    m_Controller = nullptr;
    m_BindingAllocator.ReleaseAll();
    m_Allocator.ReleaseAll();
}

void AnimatorController::PostInitializeClass()
{
    RegisterMessageHandler(kClassID, kMessageOnDidModifyMotion, &ControllerClipChanged, 0);
}

template<class TransferFunction>
void AnimatorController::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(5);
    Super::Transfer(transfer);
    galvrin::memory::Allocator* before = transfer.GetGalvrinAllocator();
    transfer.SetGalvrinAllocator(&m_Allocator);
    const bool kept = TransferControllerConstant(m_Controller, m_ControllerSize, transfer);
    transfer.SetGalvrinAllocator(before);
    if constexpr (TransferFunction::IsReading())
    {
        // The bindings (if any) were built from what this read replaces.
        m_BindingState = BindingState::kAwaitingLoad;
        if (!kept)
        {
            // What the read made goes with the next reset; a constant that
            // animators still play (they hold it only while there are
            // bindings) keeps its blocks until then.
            if (m_Bindings == nullptr)
                m_Allocator.ReleaseAll();
            LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(),
                             "The controller constant of '%s' is corrupt and was not loaded.", GetName());
        }
    }
    transfer.Transfer(m_TOS, "m_TOS");
    transfer.Transfer(m_AnimationClips, "m_AnimationClips");
    transfer.Transfer(m_StateMachineBehaviourVectorDescription, "m_StateMachineBehaviourVectorDescription");
    transfer.Transfer(m_StateMachineBehaviours, "m_StateMachineBehaviours");
    transfer.Transfer(m_MultiThreadedStateMachine, "m_MultiThreadedStateMachine", kHideInEditorMask);
    transfer.Align();
}

void AnimatorController::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if (m_BindingState == BindingState::kCurrent)
        return;
    // Built before a read in place, from what it replaced (or before a clip changed).
    if (m_Bindings != nullptr)
        ClipsChanged();
    if (m_Controller != nullptr)
        BuildBindingSet();
}

galvrin::AnimationSetBindings* AnimatorController::GetAnimationSetBindings()
{
    return m_BindingState == BindingState::kStale ? BuildBindingSet() : m_Bindings;
}

galvrin::AnimationSetBindings* AnimatorController::BuildBindingSet()
{
    ClearBindingSet();
    if (m_Controller == nullptr)
        return nullptr;
    // One set for every animator of the controller, from the clips that
    // exist now; it hears from each of them.
    RebuildDependencies();
    dynamic_array<const galvrin::ClipMuscleConstant*> clips(kMemTempAlloc);
    dynamic_array<galvrin::ClipGenericBindings> generic(kMemTempAlloc);
    CollectClipBindings(m_AnimationClips, clips, generic);
    m_Bindings = galvrin::BuildControllerBindingSet(*m_Controller, clips.data(), static_cast<uint32_t>(clips.size()),
                                                    m_BindingAllocator, generic.data());
    // A null result is not retried until the next change.
    m_BindingState = BindingState::kCurrent;
    return m_Bindings;
}

void AnimatorController::ClearBindingSet()
{
    m_Bindings = nullptr;
    m_BindingAllocator.ReleaseAll();
}

void AnimatorController::ClipsChanged()
{
    SendToUsers(kMessageOnDidModifyAnimatorController);
    ClearBindingSet();
    if (m_BindingState == BindingState::kCurrent)
        m_BindingState = BindingState::kStale;
}

void AnimatorController::CleanupBeforeDelete()
{
    // The users (animators, override controllers) wait for their jobs and
    // drop what they built from the constant and the bindings before those go.
    Super::CleanupBeforeDelete();
    ClearBindingSet();
    m_BindingState = BindingState::kAwaitingLoad;
    m_Controller = nullptr;
    m_TOS.clear();
    m_Allocator.ReleaseAll();
    m_AnimationClips.clear();
    m_StateMachineBehaviours.clear();
    m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourRanges.clear_keep_capacity();
    m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourIndices.clear_keep_capacity();
    m_MultiThreadedStateMachine = true;
}

void AnimatorController::SetControllerConstant(galvrin::ControllerConstant* constant)
{
    m_Controller = constant;
}

std::string AnimatorController::StringFromID(uint32_t id)
{
    const auto found = m_TOS.find(id);
    return found != m_TOS.end() ? found->second : std::string();
}

AnimationClipList AnimatorController::CopyAnimationClips()
{
    return AnimationClipList(m_AnimationClips, m_AnimationClips.get_memory_label());
}

void CollectClipBindings(const AnimationClipList& clips, dynamic_array<const galvrin::ClipMuscleConstant*>& muscles,
                         dynamic_array<galvrin::ClipGenericBindings>& generic)
{
    muscles.reserve(clips.size());
    generic.reserve(clips.size());
    for (const PPtr<AnimationClip>& reference : clips)
    {
        AnimationClip* clip = reference.Dereference();
        muscles.push_back(clip != nullptr ? clip->GetMuscleClip() : nullptr);
        galvrin::ClipGenericBindings bindings;
        if (clip != nullptr)
        {
            const dynamic_array<GenericBinding>& all = clip->m_ClipBindingConstant.genericBindings;
            bindings.bindings = all.data();
            bindings.count = static_cast<uint32_t>(all.size());
        }
        generic.push_back(bindings);
    }
}
