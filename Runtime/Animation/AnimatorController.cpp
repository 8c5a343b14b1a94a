#include "Runtime/Animation/AnimatorController.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(RuntimeAnimatorController, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(RuntimeAnimatorController)
IMPLEMENT_REGISTER_CLASS(AnimatorController, &AnimatorController::PostInitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AnimatorController)

namespace
{
// The block size of a controller's chained allocator.
constexpr uint64_t kControllerBlockSize = 4096;

// A clip the controller plays changed: its users rebuild from the constant.
void ControllerClipChanged(void* receiver, int, MessageData&)
{
    static_cast<AnimatorController*>(receiver)->SendToUsers(kMessageOnDidModifyAnimatorController);
}
}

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
    : RuntimeAnimatorController(label, mode), m_Allocator(kControllerBlockSize)
{
}

AnimatorController::~AnimatorController()
{
    m_Bindings = nullptr;
    m_Controller = nullptr;
    m_Allocator.ReleaseAll();
}

void AnimatorController::PostInitializeClass()
{
    RegisterMessageHandler(kClassID, kMessageOnDidModifyMotion, &ControllerClipChanged, 0);
}

template<class TransferFunction>
void AnimatorController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void AnimatorController::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if (m_Bindings != nullptr || m_Controller == nullptr)
        return;
    RebuildDependencies();
    // The animation-set bindings are built from the constant here once the
    // controller constant exists; until then a controller has neither.
}

void AnimatorController::CleanupBeforeDelete()
{
    m_Bindings = nullptr;
    m_Controller = nullptr;
    m_TOS.clear();
    m_Allocator.ReleaseAll();
    m_AnimationClips.clear();
    m_StateMachineBehaviours.clear();
    m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourRanges.clear_keep_capacity();
    m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourIndices.clear_keep_capacity();
    m_MultiThreadedStateMachine = true;
    Super::CleanupBeforeDelete();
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
