// The animator's runtime records: set-up from its avatar and controller,
// teardown after its jobs, the per-frame input, the skeleton pose the
// renderers skin with, and the memory tree moved into one block. The
// animator component itself lives in the object model (Animator.cpp); these
// are its animation-module operations.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorBinding.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorManager.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/AvatarPlayback.h"
#include "Runtime/Animation/HierarchyRenderers.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Galvrin/AnimatorMemoryCopy.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ClipMotion.h"
#include "Runtime/Galvrin/XformMath.h"
#include "Runtime/Galvrin/Avatar.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/GalvrinAnimation.h"
#include "Runtime/Galvrin/StateMachineMessages.h"
#include "Runtime/Galvrin/StateMachines.h"
#include "Runtime/Galvrin/Transitions.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"

using namespace galvrin;

namespace
{
// The constant or its bindings changed: the records built from them go,
// after the jobs that read them.
void AnimatorControllerChanged(void* receiver, int, MessageData&)
{
    // Serves both a changed controller and a changed motion. Clearing also unlinks the animator
    // from the controller's users, so no further message comes until SetupController links it
    // again. Nothing is rebuilt here; EnsureBound does that on demand.
    static_cast<Animator*>(receiver)->ClearRuntimeRecords();
}

void ClearAnimatorRecords(Animator& animator)
{
    animator.ClearRuntimeRecords();
}

// The avatar was loaded again or goes: the records built from its constant
// go, after the jobs, and the animator leaves its users until it builds
// them again.
void AnimatorAvatarChanged(void* receiver, int, MessageData&)
{
    Animator& animator = *static_cast<Animator*>(receiver);
    animator.ClearRuntimeRecords();
    animator.GetAvatarNode().Unlink();
}

void AnimatorTransformChanged(void* receiver, int, MessageData& data)
{
    // The message's integer is a mask of the parts that changed, passed on as it is;
    // ApplyTransformChange reads bits 1, 2 and 8 of it.
    static_cast<Animator*>(receiver)->ApplyTransformChange(data.GetData<int>());
}

void AnimatorDidAddComponent(void* receiver, int, MessageData& data)
{
    Object* added = data.GetData<Object*>();
    // The whole list is collected again instead of appending the one renderer. CollectRenderers
    // takes its callbacks off first, so a renderer already tracked is not registered twice.
    if (added != nullptr && IsDerivedFrom(added->GetClassID(), Renderer::kClassID))
        static_cast<Animator*>(receiver)->CollectRenderers();
}

void RegisterAnimatorHandlers()
{
    RegisterMessageHandler(Animator::kClassID, kMessageOnTransformChanged, &AnimatorTransformChanged, 0);
    RegisterMessageHandler(Animator::kClassID, kMessageOnDidModifyAvatar, &AnimatorAvatarChanged, 0);
    RegisterMessageHandler(Animator::kClassID, kMessageOnDidModifyAnimatorController, &AnimatorControllerChanged, 0);
    // A changed motion shares the controller's handler because the controller bindings are built
    // from the clips as well, and would no longer match them.
    RegisterMessageHandler(Animator::kClassID, kMessageOnDidModifyMotion, &AnimatorControllerChanged, 0);
    RegisterMessageHandler(Animator::kClassID, kMessageOnDidAddComponent, &AnimatorDidAddComponent, 2);
    // The manager is made here, at class set-up, and destroyed through the cleanupClass hook; the
    // list functions below accept a null manager for the time outside that span.
    CreateAnimatorManager();
}

void AddAnimatorToManager(Animator& animator)
{
    AnimatorManager* manager = GetAnimatorManager();
    GameObject* gameObject = animator.GetGameObjectPtr();
    // The controller is tested by its reference, not by resolving it, so an animator whose
    // controller does not resolve yet is still listed and can bind later.
    if (manager != nullptr && animator.GetEnabled() && gameObject != nullptr && gameObject->IsActive() &&
        animator.GetControllerReference() != 0)
        manager->Add(animator);
}

void RemoveAnimatorFromManager(Animator& animator)
{
    if (AnimatorManager* manager = GetAnimatorManager())
        manager->Remove(animator);
}

bool IsListed(const Animator& animator)
{
    // An index of -1 means absent from that list, so an animator at position 0 of either list
    // counts as listed.
    return animator.m_ManagerIndex[Animator::kFrameList] != -1 || animator.m_ManagerIndex[Animator::kFixedList] != -1;
}

// After the behaviour's step: out of a list its update mode does not name,
// bound again, renderers collected, then listed by its controller reference.
void AnimatorAfterLoad(Animator& animator)
{
    AnimatorManager* manager = GetAnimatorManager();
    // This is the list the animator must not be in. With kUpdatePhysics that is the frame list,
    // with every other mode the fixed list. Say the mode was switched to physics while the frame
    // index is 4: the animator is removed here, and the test further down can add it again.
    const int wrong = animator.m_UpdateMode == Animator::kUpdatePhysics ? Animator::kFrameList : Animator::kFixedList;
    if (manager != nullptr && animator.m_ManagerIndex[wrong] != -1)
        manager->Remove(animator);
    // Clearing has to come before building: SetupAvatar returns at once when the block already has
    // memory, and SetupController when it already has bindings, so old records would survive the
    // load.
    animator.ClearRuntimeRecords();
    animator.BuildRuntimeRecords();
    animator.CollectRenderers();
    if (manager == nullptr)
        return;
    // A reference without a listing adds the animator, a listing without a reference removes it,
    // and the two agreeing cases change nothing. IsAddedToManager holds back an animator that
    // should not be listed at the moment.
    if (animator.GetControllerReference() != 0 && animator.IsAddedToManager() && !IsListed(animator))
        manager->Add(animator);
    else if (animator.GetControllerReference() == 0 && IsListed(animator))
        manager->Remove(animator);
}

void ReleaseAnimatorRenderers(Animator& animator)
{
    animator.ReleaseRenderers();
}

void DestroyAnimatorRecorder(Animator& animator)
{
    // Asks for the recorder without making one, since GetRecorder would allocate it just to delete
    // it. The pointer is forgotten after the delete, so a later GetRecorder makes a new recorder
    // instead of returning the old address.
    if (AvatarPlayback* recorder = animator.GetRecorderIfMade())
    {
        ORVEX_DELETE(recorder, kMemAnimation);
        animator.ForgetRecorder();
    }
}

bool AnyTrackedRendererVisible(const dynamic_array<Renderer*>& renderers)
{
    // One visible renderer is enough, and an empty list gives false.
    for (Renderer* renderer : renderers)
        if (renderer->IsVisibleInScene())
            return true;
    return false;
}

void AnimatorRendererEvent(void* userData, Object* sender, int kind)
{
    Animator& animator = *static_cast<Animator*>(userData);
    // Kind 0 shows the animator without asking the others. Kind 1 asks the whole list again: with
    // two renderers tracked, one going out of view leaves the animator visible while the other is
    // still seen.
    if (kind == 0)
        animator.SetVisible(true);
    else if (kind == 1)
        animator.SetVisible(AnyTrackedRendererVisible(animator.GetRenderers()));
    else if (kind == 2)
    {
        // The sender leaves the list before visibility is asked again, otherwise the loop would
        // query the very renderer this event says to drop.
        animator.ForgetRenderer(static_cast<Renderer*>(sender));
        animator.SetVisible(AnyTrackedRendererVisible(animator.GetRenderers()));
    }
}
}

void RegisterAnimatorRuntime()
{
    // The component calls these operations through this table of function pointers. Two entries
    // belong together: postInitialize creates the animator manager and cleanupClass destroys it.
    g_AnimatorRuntimeHooks.clearRuntimeRecords = &ClearAnimatorRecords;
    g_AnimatorRuntimeHooks.postInitialize = &RegisterAnimatorHandlers;
    g_AnimatorRuntimeHooks.addToManager = &AddAnimatorToManager;
    g_AnimatorRuntimeHooks.removeFromManager = &RemoveAnimatorFromManager;
    g_AnimatorRuntimeHooks.afterLoad = &AnimatorAfterLoad;
    g_AnimatorRuntimeHooks.releaseRenderers = &ReleaseAnimatorRenderers;
    g_AnimatorRuntimeHooks.destroyRecorder = &DestroyAnimatorRecorder;
    g_AnimatorRuntimeHooks.cleanupClass = &DestroyAnimatorManager;
}

bool Animator::EnsureBound()
{
    if (!IsBound())
        BuildRuntimeRecords();
    // Asked again instead of assuming success, because BuildRuntimeRecords does nothing for an
    // inactive object and SetupController stops when the controller or its bindings are not there.
    return IsBound();
}

bool Animator::IsHuman() const
{
    // Reads the constant the block was built with, not the assigned one. The answer is therefore
    // false before set-up, and false for an avatar that SetupAvatar turned generic, since that
    // constant is made without a human.
    const AvatarConstant* avatar = m_Block.avatarConstant;
    const Human* human = avatar != nullptr ? avatar->m_Human.Get() : nullptr;
    // A human whose skeleton is missing or has no bones does not count as human.
    return human != nullptr && human->m_Skeleton.Get() != nullptr && human->m_Skeleton->m_Count != 0;
}

void Animator::ReleaseRenderers()
{
    // The callback and user pointer are the same pair that CollectRenderers registered. They must
    // come off before the list is cleared, because the list is the record of which renderers still
    // hold a pointer to this animator.
    for (Renderer* renderer : m_Renderers)
        renderer->RemoveEvent(&AnimatorRendererEvent, this);
    m_Renderers.clear();
}

void Animator::ForgetRenderer(Renderer* renderer)
{
    for (size_t i = 0; i < m_Renderers.size(); ++i)
        if (m_Renderers[i] == renderer)
        {
            // The last entry fills the gap, so order is not kept: forgetting A in A, B, C leaves
            // C, B. If the renderer is itself the last, it is copied onto itself and popped. No
            // RemoveEvent is made here, since this runs from inside that renderer's own event.
            m_Renderers[i] = m_Renderers.back();
            m_Renderers.pop_back();
            return;
        }
}

void Animator::CollectRenderers()
{
    GameObject* gameObject = GetGameObjectPtr();
    // An inactive object returns before the list is touched, so renderers registered earlier keep
    // their callbacks until ReleaseRenderers or a later collection.
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    for (Renderer* renderer : m_Renderers)
        renderer->RemoveEvent(&AnimatorRendererEvent, this);
    m_Renderers.clear_keep_capacity();
    if (m_CullingMode == kCullAlwaysAnimate)
    {
        // With this culling mode no renderer is tracked, so no event would arrive to set the flag.
        // It is set once here and the list stays empty.
        m_Visible = 1;
        return;
    }
    if (Transform* root = gameObject->GetTransformComponent())
        ForEachRendererInHierarchy(*root, [this](Renderer& renderer) {
            m_Renderers.push_back(&renderer);
            renderer.AddEvent(&AnimatorRendererEvent, this);
        });
    // Without renderers nothing could be seen, so the animator counts as hidden. When some were
    // found the flag keeps its earlier value and their events change it from then on.
    if (m_Renderers.empty())
        m_Visible = 0;
}

void Animator::SetVisible(bool visible)
{
    // Must be worked out before the next line overwrites the flag. Only the step from hidden to
    // visible evaluates below; a second visible event while already visible just stores the flag.
    const bool becameVisible = visible && m_Visible == 0;
    m_Visible = visible ? 1 : 0;
    const TimeManager* time = GetTimeManagerPtr();
    // EnsureBound stands last on purpose: it may build all the records, so it is reached only when
    // the animator became visible in a playing world, with a nonzero frame time, and is in a list.
    if (!becameVisible || !IsWorldPlaying() || time == nullptr || time->GetDeltaTime() == 0.0f ||
        (m_ManagerIndex[kFrameList] == -1 && m_ManagerIndex[kFixedList] == -1) || !EnsureBound())
        return;
    // Read before the next line sets the flag. Outside kCullCompletely, a memory whose flag is
    // still 0 gives false here, and the next time the animator becomes visible gives true.
    const bool stateMachines = m_CullingMode == kCullCompletely || m_Block.memory->m_FirstEval != 0;
    m_Block.memory->m_FirstEval = 1;
    // Marks the stored pose as out of date, so GetGlobalSkeletonPose does not hand out the pose
    // from before the animator was hidden if it is asked before a new one is written.
    m_Block.memory->m_SkeletonPoseOutputReady = 0;
    Animator* self = this;
    // The pass takes an array of animators; the address of one local pointer with a count of 1
    // serves as that array. Evaluating at once brings the animator up to date in the frame it
    // appears.
    UpdateAnimatorsPass(&self, 1, stateMachines, true, time->GetDeltaTime(), 0.0f);
}

void Animator::ApplyTransformChange(int mask)
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    // Without memory there is nothing to keep in step. The change is not lost, because SetupAvatar
    // reads the whole transform when it creates the memory.
    if (m_Block.memory == nullptr || transform == nullptr)
        return;
    // Only the parts named by the mask are read again. A mask of 3 has bits 1 and 2, so position
    // and rotation are copied and the scale stays as it was.
    xform& x = m_Block.memory->m_AvatarX;
    if ((mask & 1) != 0)
    {
        const Vector3f p = transform->GetPosition();
        x.t = float4{p.x, p.y, p.z, 0.0f};
    }
    if ((mask & 2) != 0)
    {
        const Quaternionf q = transform->GetRotation();
        x.q = float4{q.x, q.y, q.z, q.w};
    }
    if ((mask & 8) != 0)
    {
        const Vector3f scale = transform->GetLossyScale();
        x.s = float4{scale.x, scale.y, scale.z, 1.0f};
    }
}

RuntimeAnimatorController* Animator::GetRuntimeAnimatorController() const
{
    return m_Controller.Dereference();
}

void Animator::SetAvatarConstant(const AvatarConstant* constant)
{
    // The old records are released while the old constant is still assigned, since the block may
    // point at it and jobs may still be reading it until the fence is passed.
    ClearRuntimeRecords();
    m_AvatarNode.Unlink();
    // Clearing the asset reference matters: with instance ID 0, SetupAvatar leaves the constant
    // assigned here alone, while a set reference would replace it. The constant is held by
    // pointer, so it must outlive the records built from it.
    m_Avatar = nullptr;
    m_AvatarConstant = constant;
}

void Animator::SetAvatar(Avatar* avatar)
{
    ClearRuntimeRecords();
    m_AvatarNode.Unlink();
    m_Avatar = avatar;
    // The constant is not fetched here. SetupAvatar takes it from the asset when the records are
    // built, and joins the asset's users at that moment.
    m_AvatarConstant = nullptr;
}

Avatar* Animator::GetAvatar() const
{
    return m_Avatar.Dereference();
}

void Animator::SetRuntimeAnimatorController(RuntimeAnimatorController* controller)
{
    // The records are dropped but not rebuilt here; the next EnsureBound builds them for the new
    // controller.
    ClearRuntimeRecords();
    m_ControllerNode.Unlink();
    m_Controller = controller;
    // Linked at once, before any binding, so a change to the new controller already reaches this
    // animator. SetupController links only when the node is not linked, so it does not add the
    // node twice.
    if (controller != nullptr)
        controller->GetUsers().AddUser(m_ControllerNode);
    // Listed by the reference as after a load.
    if (AnimatorManager* manager = GetAnimatorManager())
    {
        if (controller != nullptr && IsAddedToManager())
            manager->Add(*this);
        else if (controller == nullptr)
            manager->Remove(*this);
    }
}

void Animator::SetupAvatar()
{
    // The memory marks the avatar half as built. BuildRuntimeRecords, SetupController and
    // GetAvatarConstant can each call this, and only the first call does the work.
    if (m_Block.memory != nullptr)
        return;
    memory::GalvrinAllocator allocator(m_RecordLabel);
    // An avatar asset's constant as it is now; the animator is told before
    // it changes or goes.
    Avatar* asset = m_Avatar.Dereference();
    if (asset != nullptr)
    {
        // There are three cases. An asset that resolves supplies its constant. A reference that is
        // set but does not resolve clears it, so that no constant of an absent asset is used. With
        // no reference at all, the constant given to SetAvatarConstant stays.
        m_AvatarConstant = asset->GetConstant();
        if (!m_AvatarNode.IsLinked())
            asset->GetUsers().AddUser(m_AvatarNode);
    }
    else if (m_Avatar.GetInstanceID() != 0)
        m_AvatarConstant = nullptr;
    if (m_AvatarConstant == nullptr)
    {
        // Without a constant the animator gets an empty avatar: no skeleton, no human and root
        // motion bone -1. The code below can then use the avatar constant without a null test. The
        // ownership flag has ClearRuntimeRecords destroy it.
        m_Block.avatarConstant = CreateAvatarConstant(nullptr, nullptr, nullptr, nullptr, nullptr, -1, xform(), allocator);
        m_Block.ownsDefaultAvatar = true;
    }
    else if (const char* fault = nullptr; !CheckHumanAvatar(*m_AvatarConstant, &fault))
    {
        // A human the evaluation cannot follow: the avatar's skeletons and
        // root motion without it, as a generic avatar.
        const AvatarConstant& given = *m_AvatarConstant;
        AvatarConstant* generic = CreateAvatarConstant(
            const_cast<Skeleton*>(given.m_AvatarSkeleton.Get()), const_cast<SkeletonPose*>(given.m_AvatarSkeletonPose.Get()),
            const_cast<SkeletonPose*>(given.m_DefaultPose.Get()), nullptr,
            const_cast<Skeleton*>(given.m_RootMotionSkeleton.Get()), given.m_RootMotionBoneIndex, given.m_RootMotionBoneX,
            allocator);
        if (generic != nullptr)
        {
            // The creating call has no parameters for these three, so they are carried over
            // afterwards. ChooseAvatarRoot needs the name IDs and their count to find the avatar's
            // root in the hierarchy.
            generic->m_RootMotionSkeletonPose = given.m_RootMotionSkeletonPose;
            generic->m_SkeletonNameIDCount = given.m_SkeletonNameIDCount;
            generic->m_SkeletonNameIDArray = given.m_SkeletonNameIDArray;
        }
        else
            generic = CreateAvatarConstant(nullptr, nullptr, nullptr, nullptr, nullptr, -1, xform(), allocator);
        // Only the block changes to the generic constant; m_AvatarConstant stays the one given.
        // The flag marks the block's constant as made here, whichever of the two creating calls
        // produced it.
        m_Block.avatarConstant = generic;
        m_Block.ownsDefaultAvatar = true;
        LogMessageFormat(kLogModeError, "", __LINE__, asset != nullptr ? asset->GetInstanceID() : GetInstanceID(),
                         "The avatar's human description cannot be evaluated (%s); the animator treats it as generic.",
                         fault);
    }
    else
        m_Block.avatarConstant = m_AvatarConstant;
    // From here on the block's constant is used, not m_AvatarConstant, which can be null or the
    // human avatar that was turned down.
    const AvatarConstant& avatar = *m_Block.avatarConstant;
    m_Block.memory = CreateAvatarMemory(allocator);
    m_Block.input = CreateAvatarInput(&avatar, allocator);
    m_Block.workspace = CreateAvatarWorkspace(avatar, allocator);
    m_Block.output = CreateAvatarOutput(avatar, m_HasTransformHierarchy, allocator);
    // The memory starts at the transform's present place, because ApplyTransformChange reports
    // only later changes. Without an object or a transform it keeps the values it was created
    // with.
    if (GameObject* gameObject = GetGameObjectPtr())
        if (Transform* transform = gameObject->QueryComponent<Transform>())
        {
            const Vector3f position = transform->GetPosition();
            const Quaternionf rotation = transform->GetRotation();
            const Vector3f scale = transform->GetLossyScale();
            xform& x = m_Block.memory->m_AvatarX;
            x.t = float4{position.x, position.y, position.z, 0.0f};
            x.q = float4{rotation.x, rotation.y, rotation.z, rotation.w};
            x.s = float4{scale.x, scale.y, scale.z, 1.0f};
        }
}

bool Animator::SetupController()
{
    RuntimeAnimatorController* controller = m_Controller.Dereference();
    // False is also the answer for a controller that is already bound, so the result does not tell
    // whether the animator is bound. BuildRuntimeRecords ignores it and EnsureBound asks IsBound
    // instead.
    if (controller == nullptr || m_Block.controllerBindings != nullptr)
        return false;
    // ClearRuntimeRecords unlinks the node, so an animator bound again with the same controller
    // has to join its users anew.
    if (!m_ControllerNode.IsLinked())
        controller->GetUsers().AddUser(m_ControllerNode);
    const ControllerConstant* constant = controller->GetControllerConstant();
    const AnimationSetBindings* bindings = controller->GetAnimationSetBindings();
    // Tested before anything is stored, so a controller whose constant or bindings are not ready
    // leaves the controller half of the block empty and a later call can try again.
    if (constant == nullptr || bindings == nullptr || bindings->animationSet == nullptr || bindings->values == nullptr)
        return false;
    // The avatar's constant, memory, workspace and output are used from here on. The call returns
    // at once when BuildRuntimeRecords has already made them.
    SetupAvatar();

    CollectClips();
    m_Behaviours.clear_keep_capacity();
    // The list first takes the controller's own behaviour IDs; InstantiateBehaviours then replaces
    // them in place with the IDs of this animator's copies.
    for (const PPtr<MonoBehaviour>& behaviour : controller->GetBehaviours())
        m_Behaviours.push_back(behaviour.GetInstanceID());
    InstantiateBehaviours();
    m_MultiThreadedStateMachine = controller->GetMultiThreadedStateMachine();
    // Points into the controller itself, which is why ClearRuntimeRecords sets it back to null.
    m_BehaviourDescription = &controller->GetStateMachineBehaviourVectorDescription();

    memory::GalvrinAllocator allocator(m_RecordLabel);
    const AvatarConstant& avatar = *m_Block.avatarConstant;
    const AnimationSet& set = *bindings->animationSet;
    m_Block.controllerConstant = constant;
    m_Block.animationSetHolder = bindings;
    m_Block.controllerBindings =
        CreateAnimatorControllerBindings(*bindings, m_AllowConstantClipSamplingOptimization, allocator);
    if (m_Block.controllerBindings == nullptr)
        return false;
    // Has to run before the value layout is read below, because bound curves replace that layout.
    BindToHierarchy(*bindings, *constant, allocator);
    AnimationSetBindings& evaluated = m_Block.controllerBindings->evaluated;
    if (m_Block.boundCurves != nullptr)
    {
        // The values this animator writes, with the scene's values as defaults.
        evaluated.values = m_Block.boundCurves->buffers.valueLayout;
        evaluated.defaultValues = m_Block.boundCurves->buffers.defaultValues;
    }
    // Taken after the possible replacement, so that the controller memory, the workspace and the
    // dynamic values output are all made from one layout. Mixing the two layouts would give arrays
    // that do not match each other.
    const ValueArrayConstant& values = *evaluated.values;
    // Any one of a human, a root motion bone or a clip set with root motion is enough. A generic
    // avatar with bone index -1 and a set whose flag is 0 gives false, and no motion output is
    // made.
    const bool rootMotion = !avatar.m_Human.IsNull() || avatar.m_RootMotionBoneIndex != -1 || set.m_HasRootMotion != 0;
    m_Block.memory->m_ControllerMemory.Set(
        CreateControllerMemory(*constant, avatar, &set, values, rootMotion, allocator));
    m_Block.clipMemory = CreateClipMemorySet(set, m_AllowConstantClipSamplingOptimization, allocator);
    m_Block.workspace->m_ControllerWorkspace =
        CreateControllerWorkspace(*constant, avatar, set, values, rootMotion, allocator);
    if (rootMotion)
        m_Block.output->m_MotionOutput = CreateMotionOutput(allocator);
    m_Block.output->m_DynamicValuesOutput = CreateValueArray(&values, allocator);
    // A null layer array counts as zero layers whatever the count says. There is one request slot
    // per layer; with no layers the array is null and RequestState refuses.
    const uint32_t layers = constant->m_LayerArray.IsNull() ? 0 : constant->m_LayerCount;
    m_Block.input->m_GotoStateInfos = layers != 0 ? memory::NewArray<GotoStateRequest>(allocator, layers) : nullptr;
    if (evaluated.defaultValues != nullptr)
    {
        // The output and each layer's blending array start from the same defaults, so a value that
        // no clip has written yet already reads as its default.
        if (m_Block.output->m_DynamicValuesOutput != nullptr)
            CopyValueArray(*evaluated.defaultValues, *m_Block.output->m_DynamicValuesOutput);
        if (ControllerMemory* memory = m_Block.memory->m_ControllerMemory.Get())
            for (uint32_t l = 0; l < memory->m_LayerCount; ++l)
                if (ValueArray* blending = memory->m_BlendingStateArray[l].m_DynamicValuesBlending.Get())
                    CopyValueArray(*evaluated.defaultValues, *blending);
    }
    return true;
}

void Animator::BindToHierarchy(const AnimationSetBindings& bindings, const ControllerConstant& constant,
                               memory::Allocator& allocator)
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* root = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    // Without a transform nothing is bound. SetupController goes on with the value layout of the
    // controller's own bindings.
    if (root == nullptr)
        return;
    const AvatarConstant& avatar = *m_Block.avatarConstant;
    m_Block.boundRoot = root;
    if (m_HasTransformHierarchy)
    {
        m_Block.avatarBindings = BindSkeletonTransforms(*root, avatar, allocator);
        m_Block.boundCurves = BindControllerCurves(bindings, *root, avatar, constant,
                                                   m_AllowConstantClipSamplingOptimization, allocator);
    }
    else
    {
        m_Block.avatarBindings = BindExposedTransforms(*root, avatar, allocator);
        // Without a transform hierarchy the curves are bound through the avatar bindings, so those
        // must be made first and must exist. The branch above binds curves from the root alone and
        // has no such condition.
        if (m_Block.avatarBindings != nullptr)
            m_Block.boundCurves = BindControllerCurves(bindings, *root, avatar, constant,
                                                       m_AllowConstantClipSamplingOptimization, *m_Block.avatarBindings,
                                                       allocator);
    }
}

void Animator::BuildRuntimeRecords()
{
    // An inactive animator binds again when it is active again.
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    SetupAvatar();
    // The result is ignored on purpose: an animator without a controller keeps its avatar half,
    // which is enough for GetAvatarConstant and the skeleton pose.
    SetupController();
}

void Animator::CollectClips()
{
    m_Clips.clear_keep_capacity();
    RuntimeAnimatorController* controller = m_Controller.Dereference();
    if (controller == nullptr)
        return;
    // The clips the controller already hears from; a clip that resolves now
    // but did not when the controller linked them joins them here.
    UserList& dependencies = controller->GetDependencies();
    dynamic_array<Object*> heard(kMemTempAlloc);
    heard.reserve(dependencies.GetCount());
    for (size_t i = 0; i < dependencies.GetCount(); ++i)
        heard.push_back(dependencies.GetUserOwner(i));
    // Sorted by address so that each clip is looked up by binary search instead of walking the
    // user list again.
    std::sort(heard.begin(), heard.end());
    for (const PPtr<AnimationClip>& reference : controller->GetAnimationClips())
    {
        AnimationClip* clip = reference.Dereference();
        if (clip != nullptr && !std::binary_search(heard.begin(), heard.end(), static_cast<Object*>(clip)))
        {
            clip->AddMotionUser(dependencies);
            // Inserted where the order is kept, so the next search still works. If the controller
            // names an unlisted clip twice, the first pass adds it and the second finds it here,
            // and it is linked only once.
            heard.insert(std::upper_bound(heard.begin(), heard.end(), static_cast<Object*>(clip)), clip);
        }
        // Unresolved clips are stored as null instead of being skipped. Positions then stay equal
        // to the controller's clip indices, which FireAnimationEvents uses to look clips up.
        m_Clips.push_back(clip);
    }
}

void Animator::ClearRuntimeRecords()
{
    m_Clips.clear_keep_capacity();
    // The jobs read and write the records below, so they must have finished before the first one
    // is destroyed.
    if (!m_JobFence.IsEmpty())
        SyncFence(m_JobFence);
    DestroyBehaviourClones();
    memory::GalvrinAllocator allocator(m_RecordLabel);
    DestroyClipMemorySet(m_Block.clipMemory, allocator);
    DestroyBoundCurveSet(m_Block.boundCurves, allocator);
    DestroySkeletonTransforms(m_Block.avatarBindings, allocator);
    DestroyAnimatorControllerBindings(m_Block.controllerBindings, allocator);
    // Only the avatar workspace holds the pointer to the controller workspace, so this has to go
    // before the avatar workspace is destroyed further down.
    if (m_Block.workspace != nullptr)
        DestroyControllerWorkspace(m_Block.workspace->m_ControllerWorkspace, allocator);
    DestroyAvatarOutput(m_Block.output, allocator);
    DestroyAvatarInput(m_Block.input, allocator);
    // A tree restored as one block is freed with its first record.
    if (m_Block.flatMemorySize == 0 && m_Block.memory != nullptr)
        DestroyControllerMemory(m_Block.memory->m_ControllerMemory.Get(), allocator);
    DestroyAvatarMemory(m_Block.memory, allocator);
    DestroyAvatarWorkspace(m_Block.workspace, allocator);
    // Frees only a constant that SetupAvatar made, the empty or the generic one. A constant from
    // an asset or from SetAvatarConstant belongs to its owner and is left alone.
    if (m_Block.ownsDefaultAvatar)
        DestroyAvatarConstant(const_cast<AvatarConstant*>(m_Block.avatarConstant), allocator);
    // Resets all pointers, the flat size and the ownership flag together. SetupAvatar and
    // SetupController then find null memory and null bindings and build everything anew.
    m_Block = AnimatorEvaluationBlock();
    m_BehaviourDescription = nullptr;
    // The match's body part and time went with the input.
    m_Match = TargetMatch();
    // Unbound, the animator hears no more about its avatar or controller;
    // binding links it again. (The lists tell their users last to first, so
    // a user leaving from inside a message skips nobody.)
    m_AvatarNode.Unlink();
    m_ControllerNode.Unlink();
}

void Animator::PrepareFrame(float frameTime)
{
    if (m_Block.input == nullptr)
        return;
    m_FrameTime = frameTime;
    // Running backwards while recording moves through the recording instead of adding to it. With
    // the cursor at 2.0, a speed of -1 and a frame time of 0.02, the seek goes to 1.98.
    const bool reversedRecording = m_RecorderMode == kRecorderRecord && m_Speed < 0.0f;
    if (reversedRecording)
        SeekPlayback(GetRecorder().GetCursorTime() + m_Speed * frameTime);
    AvatarInput* input = m_Block.input;
    if (input == nullptr)
        return;
    // The evaluation's time includes the animator's speed: 0.02 at speed 0.5 becomes 0.01.
    input->m_DeltaTime = m_Speed * frameTime;
    // Played back: the evaluation goes on from the frame by what it left.
    if (m_RecorderMode == kRecorderPlayback || reversedRecording)
    {
        // SeekPlayback left the distance from the stored frame to the time asked for: a seek to
        // 1.98 that found a frame at 1.96 leaves 0.02. It is used once and zeroed, so a frame
        // without a new seek evaluates with no time.
        input->m_DeltaTime = m_PlaybackRemainingDelta;
        m_PlaybackRemainingDelta = 0.0f;
    }
    input->m_LinearVelocityBlending = m_LinearVelocityBlending ? 1 : 0;
    // The controller's first evaluation is the first pass with time (1);
    // the state-machine half moves it on to 2 once its messages are out, so
    // states are entered once, then updated. A frame prepared by another
    // caller after a first evaluation counts it as done as well.
    if (ControllerMemory* memory = m_Block.memory != nullptr ? m_Block.memory->m_ControllerMemory.Get() : nullptr)
    {
        // The else keeps one call to one step. From 0, a call with frame time 0 changes nothing, a
        // call with 0.02 gives 1, the next call gives 2, and 2 stays.
        if (memory->m_FirstEval == 1)
            memory->m_FirstEval = 2;
        else if (memory->m_FirstEval == 0 && frameTime != 0.0f)
            memory->m_FirstEval = 1;
    }
}

void Animator::UpdateRootMotion(const float previousTranslation[3], const float previousRotation[4])
{
    if (m_Block.memory == nullptr || m_Block.input == nullptr)
        return;
    xform previous;
    // The caller passes the translation and rotation from before the movement; the present ones
    // are read from the avatar's memory.
    previous.t = float4{previousTranslation[0], previousTranslation[1], previousTranslation[2], 0.0f};
    previous.q = float4{previousRotation[0], previousRotation[1], previousRotation[2], previousRotation[3]};
    // Without scale: the velocities are the avatar's, not its size's.
    xform now = m_Block.memory->m_AvatarX;
    now.s = xform().s;
    MotionOutput motion;
    // This is the delta PrepareFrame stored, with the speed already in it, and not the plain frame
    // time.
    motion.m_DeltaTime = m_Block.input->m_DeltaTime;
    // The inverse of the earlier place composed with the present one is the movement between them,
    // seen from the earlier place. Both carry the default scale, so the avatar's size does not
    // alter the distance.
    ComputeMotionVelocities(motion, Compose(Invert(previous), now));
    for (int k = 0; k < 3; ++k)
    {
        // Indexing from the address of x relies on x, y and z lying one after another as floats.
        m_RootVelocity[k] = (&motion.m_Velocity.x)[k];
        m_RootAngularVelocity[k] = (&motion.m_AngularVelocity.x)[k];
    }
}

const AvatarConstant* Animator::GetAvatarConstant()
{
    // Builds the avatar half on demand, and without the active test that BuildRuntimeRecords
    // makes, so an inactive animator can still answer questions about its skeleton.
    if (m_Block.memory == nullptr)
        SetupAvatar();
    return m_Block.avatarConstant;
}

SkeletonPose* Animator::GetGlobalSkeletonPose(SkeletonPose*& temporary)
{
    // Set to null first, so it is non-null only when this call made a pose. The caller must hand
    // such a pose to ReleaseTemporaryPose; a pose returned while this stays null belongs to the
    // animator's output.
    temporary = nullptr;
    const AvatarConstant* avatar = GetAvatarConstant();
    const Skeleton* skeleton = avatar != nullptr ? avatar->m_AvatarSkeleton.Get() : nullptr;
    if (skeleton == nullptr || m_Block.memory == nullptr)
        return nullptr;
    // The evaluated pose is preferred, but only while the ready flag holds; otherwise a pose is
    // worked out from the avatar's defaults.
    if (m_Block.memory->m_SkeletonPoseOutputReady && m_Block.output != nullptr &&
        m_Block.output->m_SkeletonPoseOutput != nullptr)
        return m_Block.output->m_SkeletonPoseOutput;
    const SkeletonPose* defaults = avatar->m_DefaultPose.Get();
    if (defaults == nullptr)
        defaults = avatar->m_AvatarSkeletonPose.Get();
    // The pose may hold more bones than the skeleton but not fewer: 48 entries for 50 bones would
    // be read past the end, so the answer is null.
    if (defaults == nullptr || defaults->m_X.IsNull() || defaults->m_Count < skeleton->m_Count)
        return nullptr;
    memory::GalvrinAllocator allocator(kMemTempAlloc);
    SkeletonPose* local = CreateSkeletonPose(*skeleton, allocator);
    temporary = CreateSkeletonPose(*skeleton, allocator);
    // Either creation may have failed alone, so both poses are released. The temporary is also set
    // back to null, so the caller does not release it a second time.
    if (local == nullptr || temporary == nullptr || skeleton->m_Count == 0)
    {
        DestroySkeletonPose(local, allocator);
        DestroySkeletonPose(temporary, allocator);
        temporary = nullptr;
        return nullptr;
    }
    CopySkeletonPose(*defaults, *local);
    // Bone 0 is moved to the avatar's place before the conversion, which carries that place on to
    // the bones below it. The change is made on a local copy because the defaults belong to the
    // avatar constant.
    local->m_X[0] = ComposeXform(m_Block.memory->m_AvatarX, local->m_X[0]);
    LocalToGlobalPose(*skeleton, *local, *temporary);
    DestroySkeletonPose(local, allocator);
    return temporary;
}

void Animator::ReleaseTemporaryPose(SkeletonPose* temporary)
{
    // The allocator must use the same label as the one GetGlobalSkeletonPose made the pose with.
    memory::GalvrinAllocator allocator(kMemTempAlloc);
    DestroySkeletonPose(temporary, allocator);
}

Transform* Animator::ChooseAvatarRoot()
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* own = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    const AvatarConstant* avatar = GetAvatarConstant();
    const Skeleton* skeleton = avatar != nullptr ? avatar->m_AvatarSkeleton.Get() : nullptr;
    if (own == nullptr || skeleton == nullptr)
        return own;
    const uint32_t names = avatar->m_SkeletonNameIDArray.IsNull() ? 0 : avatar->m_SkeletonNameIDCount;
    Transform* found = FindAvatarRoot(*skeleton, avatar->m_SkeletonNameIDArray.Get(), names, *own,
                                      m_HasTransformHierarchy);
    // The animator's own transform stands in when the search finds nothing, so the result is null
    // only when the animator has no transform.
    return found != nullptr ? found : own;
}

bool Animator::WriteMemoryBlock()
{
    AvatarMemory* current = m_Block.memory;
    if (current == nullptr)
        return false;
    memory::GalvrinAllocator allocator(m_RecordLabel);
    uint64_t size = 0;
    // The copy is made before the old tree is touched, so a failed copy returns with the
    // animator's memory unchanged.
    AvatarMemory* flat = CopyAnimatorMemory(*current, allocator, size);
    if (flat == nullptr)
        return false;
    // Nothing refers to the pieces (or the older block) after the swap.
    if (m_Block.flatMemorySize == 0)
        DestroyControllerMemory(current->m_ControllerMemory.Get(), allocator);
    DestroyAvatarMemory(current, allocator);
    // Pointers taken from the old memory are invalid from here. The nonzero size stored next marks
    // the tree as one block, which decides how ClearRuntimeRecords frees it and whether
    // SeekPlayback can copy over it.
    m_Block.memory = flat;
    m_Block.flatMemorySize = size;
    return true;
}

bool Animator::RequestState(uint32_t layer, uint32_t stateID, float normalizedTime, float transitionDuration,
                            float transitionTime, bool fixedDuration)
{
    const ControllerConstant* constant = m_Block.controllerConstant;
    ControllerMemory* memory = m_Block.memory != nullptr ? m_Block.memory->m_ControllerMemory.Get() : nullptr;
    if (constant == nullptr || memory == nullptr || m_Block.input == nullptr ||
        m_Block.input->m_GotoStateInfos == nullptr || constant->m_LayerArray.IsNull() ||
        layer >= constant->m_LayerCount)
        return false;
    const uint32_t machine = constant->m_LayerArray[layer]->m_StateMachineIndex;
    // A layer without a state machine has index -1, which as an unsigned number is above every
    // count and is refused here.
    if (machine >= memory->m_StateMachineCount || memory->m_StateMachineMemory[machine].IsNull())
        return false;
    // One slot per layer means that a second request made before the next evaluation replaces the
    // first. Whether the state ID exists is not tested here.
    GotoStateRequest& request = m_Block.input->m_GotoStateInfos[layer];
    request.stateID = stateID;
    request.normalizedTime = normalizedTime;
    request.transitionDuration = transitionDuration;
    request.transitionTime = transitionTime;
    request.timeOffset = 0.0f;
    request.fixedDuration = fixedDuration ? 1 : 0;
    // The flag sits on the state machine while the request sits on the layer; it tells the
    // machine's evaluation that there is a request to take up.
    memory->m_StateMachineMemory[machine]->m_ActiveGotoState = true;
    return true;
}

bool Animator::RunMainThreadStateMachinePass()
{
    // False tells the caller that no state machines ran here, either because this controller
    // allows them on worker threads or because a record is absent.
    if (m_MultiThreadedStateMachine || m_Block.input == nullptr || m_Block.memory == nullptr ||
        m_Block.workspace == nullptr || m_Block.controllerConstant == nullptr)
        return false;
    StateMachineMessageDispatcher dispatcher;
    MakeStateMachineMessageDispatcher(dispatcher, *this);
    // The dispatcher lives on this function's stack, so the input may hold its address only until
    // this function ends.
    m_Block.input->m_Dispatcher = &dispatcher;
    const AnimationSet* set = m_Block.animationSetHolder != nullptr ? m_Block.animationSetHolder->animationSet : nullptr;
    EvaluateStateMachines(m_Block.avatarConstant, *m_Block.input, *m_Block.output, *m_Block.memory,
                          *m_Block.workspace, m_Block.controllerConstant, set);
    // A behaviour may have released the records during the pass.
    if (!HasControllerMemory())
        return true;
    // Reached only while the records still stand, since after a release there is no input to write
    // to. Without this line the input would keep the address of a local that is about to go.
    m_Block.input->m_Dispatcher = nullptr;
    // Enter, exit and update now; move and IK with the root motion's
    // delivery and the IK messages.
    SendStateMachineMessages(dispatcher, kStateEnter | kStateExit | kStateUpdate);
    return true;
}

bool Animator::SendBehaviourMessages(uint32_t mask)
{
    // A controller never evaluated with time has entered no state yet.
    const ControllerMemory* memory =
        IsBound() && m_Block.memory != nullptr ? m_Block.memory->m_ControllerMemory.Get() : nullptr;
    // Tested before the dispatcher is made, so an animator without behaviours or without
    // controller memory costs nothing more.
    if (m_Behaviours.empty() || memory == nullptr || memory->m_FirstEval == 0)
        return false;
    StateMachineMessageDispatcher dispatcher;
    MakeStateMachineMessageDispatcher(dispatcher, *this);
    ImmediateDestroyRefusal refusal;
    return SendStateMachineMessages(dispatcher, mask);
}

bool Animator::SendStateMachineMessages(const StateMachineMessageDispatcher& dispatcher, uint32_t mask)
{
    // The order of this array is the order of delivery within one state: enter, exit, update,
    // move, IK.
    static const uint32_t kMessages[] = {kStateEnter, kStateExit, kStateUpdate, kStateMove, kStateIK};
    bool handled = false;
    const ControllerConstant* constant = m_Block.controllerConstant;
    if (constant == nullptr || !HasControllerMemory() || m_Block.workspace == nullptr ||
        m_Block.workspace->m_ControllerWorkspace == nullptr)
        return false;
    const uint32_t layers = constant->m_LayerArray.IsNull() ? 0 : constant->m_LayerCount;
    const uint32_t machines = constant->m_StateMachineArray.IsNull() ? 0 : constant->m_StateMachineCount;
    for (uint32_t s = 0; s < machines; ++s)
        for (uint32_t j = 0; j < layers; ++j)
        {
            // Machines are the outer loop, so layers that share a machine are served one after the
            // other, and each gets the machine's messages with its own layer index.
            if (constant->m_LayerArray[j]->m_StateMachineIndex != s)
                continue;
            // Read again after every message: a behaviour may have released them.
            for (int half = 0; half < 2; ++half)
                for (uint32_t message : kMessages)
                {
                    if ((message & mask) == 0)
                        continue;
                    if (!HasControllerMemory())
                        return handled;
                    const ControllerWorkspace& workspace = *m_Block.workspace->m_ControllerWorkspace;
                    const ControllerMemory& memory = *m_Block.memory->m_ControllerMemory;
                    // The break leaves only the message loop for this half; the machine's other
                    // half and the remaining layers are still visited.
                    if (s >= workspace.stateMachineCount || workspace.stateMachineOutputs[s] == nullptr ||
                        s >= memory.m_StateMachineCount || memory.m_StateMachineMemory[s].IsNull())
                        break;
                    const StateMachineOutput& output = *workspace.stateMachineOutputs[s];
                    // The current state is served in full before the next state, so during a
                    // transition the state being left hears its messages first.
                    const StateInfo& info = half == 0 ? output.currentState : output.nextState;
                    // A message goes out when the caller's mask and the state's own mask both hold
                    // it. The kNoStateMessages bit silences the state whatever else is set.
                    if ((info.messageMask & kNoStateMessages) != 0 || (info.messageMask & message) == 0)
                        continue;
                    const StateMachineConstant& machine = *constant->m_StateMachineArray[s];
                    const StateMachineMemory& machineMemory = *memory.m_StateMachineMemory[s];
                    const int32_t index = FindStateIndexByID(machine, info.fullPathID);
                    AnimatorStateInfo state;
                    state.m_FullPath = static_cast<int32_t>(info.fullPathID);
                    state.m_NormalizedTime = info.normalizedTime;
                    // When the ID is not found in the machine, the name, path, tag and loop keep
                    // their defaults, and the message is still sent with the full path and time.
                    if (index >= 0)
                    {
                        const StateConstant& constantState = *machine.m_StateConstantArray[static_cast<uint32_t>(index)];
                        state.m_Name = static_cast<int32_t>(constantState.m_NameID);
                        state.m_Path = static_cast<int32_t>(constantState.m_PathID);
                        state.m_Tag = static_cast<int32_t>(constantState.m_TagID);
                        state.m_Loop = constantState.m_Loop ? 1 : 0;
                    }
                    // The state left by a completed transition reports its exit duration.
                    state.m_Length = half == 1                                 ? machineMemory.m_NextStateDuration
                                     : (info.messageMask & kStateExit) != 0 ? machineMemory.m_ExitStateDuration
                                                                            : machineMemory.m_CurrentStateDuration;
                    // The send stands on the right of the |=, so it is made each time, and the
                    // result stays true once a single message was handled.
                    handled |= SendStateMessage(dispatcher, state, static_cast<int32_t>(j), message);
                }
        }
    return handled;
}

bool Animator::GetLayerStateInfo(int layer, int which, AnimatorStateInfo& out) const
{
    const ControllerConstant* constant = m_Block.controllerConstant;
    if (!IsBound() || constant == nullptr)
        return false;
    const uint32_t layers = constant->m_LayerArray.IsNull() ? 0 : constant->m_LayerCount;
    if (layer < 0 || static_cast<uint32_t>(layer) >= layers)
    {
        LogMessage("Invalid Layer Index", 0, "", __LINE__, kLogModeError, GetInstanceID());
        return false;
    }
    const uint32_t machineIndex = constant->m_LayerArray[static_cast<uint32_t>(layer)]->m_StateMachineIndex;
    const ControllerMemory& memory = *m_Block.memory->m_ControllerMemory;
    // A layer without state machine (index -1) answers nothing.
    if (constant->m_StateMachineArray.IsNull() || machineIndex >= constant->m_StateMachineCount ||
        machineIndex >= memory.m_StateMachineCount || memory.m_StateMachineMemory[machineIndex].IsNull())
        return false;
    const StateMachineConstant& machine = *constant->m_StateMachineArray[machineIndex];
    const StateMachineMemory& state = *memory.m_StateMachineMemory[machineIndex];
    uint32_t index = 0;
    // The exit state below sets only its index and length, so it reports a normalized time of 1,
    // as a state that has run to its end.
    float time = 1.0f, length = 0.0f;
    switch (which)
    {
        case 0:
            index = state.m_CurrentStateIndex, time = state.m_CurrentStatePreviousTime,
            length = state.m_CurrentStateDuration;
            break;
        case 1:
            // Outside a transition the stored next state does not count, so asking for it gives
            // false.
            if (!state.m_InTransition)
                return false;
            index = state.m_NextStateIndex, time = state.m_NextStatePreviousTime, length = state.m_NextStateDuration;
            break;
        case 2:
            index = state.m_ExitStateIndex, length = state.m_ExitStateDuration;
            break;
        default:
            return false;
    }
    if (machine.m_StateConstantArray.IsNull() || index >= machine.m_StateConstantCount)
        return false;
    const StateConstant& constantState = *machine.m_StateConstantArray[index];
    // The caller's record is written only after all the tests have passed, so a false answer
    // leaves it as it was.
    out.m_Name = static_cast<int32_t>(constantState.m_NameID);
    out.m_Path = static_cast<int32_t>(constantState.m_PathID);
    out.m_FullPath = static_cast<int32_t>(constantState.m_FullPathID);
    out.m_Tag = static_cast<int32_t>(constantState.m_TagID);
    out.m_Loop = constantState.m_Loop ? 1 : 0;
    out.m_NormalizedTime = time;
    out.m_Length = length;
    return true;
}

bool Animator::FindStateInfo(int layer, uint32_t fullPathID, AnimatorStateInfo& out) const
{
    // Asks for the current, next and exit state in that order, and the first match wins. When a
    // state is both current and next, the current one's time is reported.
    for (int which = 0; which < 3; ++which)
    {
        AnimatorStateInfo info;
        // The ID is stored signed, so it is cast back before comparing; one with its top bit set
        // would otherwise be held as a negative number.
        if (GetLayerStateInfo(layer, which, info) && static_cast<uint32_t>(info.m_FullPath) == fullPathID)
        {
            out = info;
            return true;
        }
        // An invalid layer is reported once.
        if (which == 0 && (layer < 0 || m_Block.controllerConstant == nullptr ||
                           static_cast<uint32_t>(layer) >= m_Block.controllerConstant->m_LayerCount))
            return false;
    }
    return false;
}

void Animator::FireAnimationEvents()
{
    if (!m_FireEvents || !IsBound() || m_Block.workspace == nullptr || m_Block.workspace->m_ControllerWorkspace == nullptr)
        return;
    if (m_Clips.empty())
        CollectClips();
    const ControllerWorkspace* workspace = m_Block.workspace->m_ControllerWorkspace;
    // By index, the workspace read again after each clip: a handler may
    // unbind the animator (its workspace goes with it).
    for (uint32_t i = 0; IsBound() && m_Block.workspace != nullptr &&
                         m_Block.workspace->m_ControllerWorkspace == workspace && i < workspace->evaluatedClipCount;
         ++i)
    {
        // Copied, not referenced, so the clip's times and weight do not depend on the workspace
        // while the handlers run.
        const EvaluatedClip range = workspace->evaluatedClips[i];
        // An index outside the collected clips is skipped, and so is a null entry below, which
        // CollectClips leaves for an unresolved clip.
        if (range.clipIndex < 0 || static_cast<size_t>(range.clipIndex) >= m_Clips.size())
            continue;
        AnimationClip* clip = m_Clips[static_cast<size_t>(range.clipIndex)];
        if (clip == nullptr || !clip->HasEvents())
            continue;
        AnimatorStateInfo state;
        // The result is not tested: if the layer no longer holds that state, the events still
        // fire, with a default state record.
        FindStateInfo(range.layerIndex, range.stateFullPathID, state);
        const AnimatorClipInfo info{clip->GetInstanceID(), range.weight};
        clip->FireEventsBetween(*this, &state, &info, range.firstEval != 0, range.speed < 0.0f, range.previousTime,
                                range.time);
    }
}

AvatarPlayback& Animator::GetRecorder()
{
    // Made on first use, so an animator that never records or plays back has none.
    if (m_Recorder == nullptr)
        m_Recorder = ORVEX_NEW(AvatarPlayback, kMemAnimation)(m_RecordLabel);
    return *m_Recorder;
}

void Animator::RecordFrame(float deltaTime)
{
    // Records forward frames only; PrepareFrame handles negative speed in this mode by seeking.
    // The recorded step includes the speed, so 0.02 at speed 2 adds 0.04, the same scale of time
    // the backward seek uses.
    if (m_RecorderMode == kRecorderRecord && m_Speed >= 0.0f && m_Block.memory != nullptr)
        GetRecorder().RecordFrame(*m_Block.memory, m_Speed * deltaTime);
}

void Animator::SeekPlayback(float time)
{
    float frameTime = 0.0f;
    uint64_t frameSize = 0;
    const AvatarMemory* frame = GetRecorder().FindFrame(time, frameTime, &frameSize);
    // Copying over the memory in place needs it to be one block, so a tree still in pieces is
    // compacted first. On failure both playback times go to 0 and no frame is restored.
    if (frame == nullptr || m_Block.memory == nullptr || (m_Block.flatMemorySize == 0 && !CompactMemory()))
    {
        m_PlaybackRemainingDelta = 0.0f;
        m_PlaybackTime = 0.0f;
        return;
    }
    m_PlaybackTime = time;
    // Over the block in place when the frame fits, else in a block of its size.
    memory::InPlaceAllocator inPlace(m_Block.memory, m_Block.flatMemorySize);
    uint64_t size = 0;
    if (AvatarMemory* placed = CopyAnimatorMemory(*frame, inPlace, size))
    {
        m_Block.memory = placed;
        // The frame's size becomes the new bound. After a frame of 3000 is placed in a block of
        // 4096, a later frame of 3500 no longer counts as fitting and takes the path below.
        m_Block.flatMemorySize = size;
        m_PlaybackRemainingDelta = time - frameTime;
        return;
    }
    memory::GalvrinAllocator allocator(m_RecordLabel);
    DestroyAvatarMemory(m_Block.memory, allocator);
    // Nulled before the second copy is tried, so that a failure there does not leave the block
    // pointing at freed memory.
    m_Block.memory = nullptr;
    m_Block.flatMemorySize = 0;
    if (AvatarMemory* copied = CopyAnimatorMemory(*frame, allocator, size))
    {
        m_Block.memory = copied;
        m_Block.flatMemorySize = size;
        // The part of the time asked for that lies beyond the stored frame: seeking 1.25 with a
        // frame at 1.20 leaves 0.05 for PrepareFrame to evaluate.
        m_PlaybackRemainingDelta = time - frameTime;
        return;
    }
    m_PlaybackRemainingDelta = 0.0f;
    m_PlaybackTime = 0.0f;
}

namespace
{
// A behaviour every animator of the controller uses as it is.
bool IsSharedBehaviour(MonoBehaviour& behaviour)
{
    const ScriptingClassPtr shared = GetEngineScriptingClass("SharedBetweenAnimatorsAttribute", 1);
    ScriptingClassPtr klass = behaviour.GetClass();
    // If either class cannot be found the behaviour counts as not shared, so it is copied for each
    // animator.
    return shared != nullptr && klass != nullptr && ScriptingClassHasAttribute(klass, shared);
}

MonoBehaviour* ResolveBehaviour(InstanceID id)
{
    Object* object = PPtr<Object>(id).Dereference();
    // The class is tested before the cast because an ID can name any kind of object; one that does
    // not resolve or is no MonoBehaviour gives null.
    return object != nullptr && IsDerivedFrom(object->GetClassID(), MonoBehaviour::kClassID)
               ? static_cast<MonoBehaviour*>(object)
               : nullptr;
}
}

void Animator::InstantiateBehaviours()
{
    // Each animator plays its own copies of the controller's behaviours,
    // hidden and not saved, unless the script shares them.
    for (InstanceID& entry : m_Behaviours)
    {
        MonoBehaviour* behaviour = ResolveBehaviour(entry);
        // An unresolved or shared entry keeps the controller's own ID, so the list stays in the
        // controller's order and length.
        if (behaviour == nullptr || IsSharedBehaviour(*behaviour))
            continue;
        Object* clone = CloneObject(behaviour);
        // A failed copy becomes 0 instead of keeping the original's ID. Otherwise this animator
        // would play the controller's own behaviour, and DestroyBehaviourClones would destroy it.
        entry = clone != nullptr && ::IsDerivedFrom(clone->GetClassID(), MonoBehaviour::kClassID) ? clone->GetInstanceID() : 0;
        if (clone != nullptr)
            clone->SetHideFlags(kBehaviourCloneHideFlags);
    }
    m_OwnsBehaviourClones = true;
}

void Animator::DestroyBehaviourClones()
{
    // Without the flag the list may still hold the controller's own behaviours, which must not be
    // destroyed here.
    if (!m_OwnsBehaviourClones)
        return;
    // Lowered before any destruction, so a call that comes back here from a behaviour's teardown
    // returns at once.
    m_OwnsBehaviourClones = false;
    // Taken aside first: a behaviour's destruction may call back.
    dynamic_array<InstanceID> entries(kMemAnimation);
    entries.swap(m_Behaviours);
    for (InstanceID entry : entries)
        if (MonoBehaviour* clone = ResolveBehaviour(entry); clone != nullptr && !IsSharedBehaviour(*clone))
            DestroyObjectChecked(clone);
}
