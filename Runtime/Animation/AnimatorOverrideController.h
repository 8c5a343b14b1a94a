#pragma once
#include <cstdint>
#include <string>

#include "Runtime/Animation/AnimatorController.h"

// One replacement of an override controller: the base controller's clip and
// the clip played in its place.
struct AnimationClipOverride
{
    PPtr<AnimationClip> m_OriginalClip;
    PPtr<AnimationClip> m_OverrideClip;

    DECLARE_SERIALIZE(AnimationClipOverride)
    static constexpr bool kMightContainPPtr = true;
    // Two persistent references of 4 + 8 bytes.
    static constexpr size_t kMinimumByteSize = 24;
};

// A controller asset (class 221) that plays another controller
// (m_Controller, any controller, an override one too) with some of its
// clips replaced: it answers the runtime's questions from the controller
// at the end of its chain, with the replacement clips in the list in place
// of the clips they replace (same length and order, so the constant's clip
// indices hold). The bindings are built on first request from the chain's
// constant and that list, and dropped, with the users told, when the base
// controller or a clip it plays changes.
//
// Files set m_Controller: a chain is followed at most kMaximumChain levels,
// and a longer one or a cycle answers as a controller that does not resolve
// (no constant, no clips, no bindings; never linked into a base's users, so
// no message goes round a cycle).
class AnimatorOverrideController : public RuntimeAnimatorController
{
    REGISTER_DERIVED_CLASS(AnimatorOverrideController, RuntimeAnimatorController, 221)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kMaximumChain = 16
    };

    AnimatorOverrideController(MemLabelId label, ObjectCreationMode mode);
    ~AnimatorOverrideController() override;

    // Leaves the base controller's users, then the base's clean-up tells its own.
    void CleanupBeforeDelete() override;
    // Joins the base controller's users (when its chain resolves), then tells its own users.
    void OnAfterLoad(int mode) override;

    galvrin::ControllerConstant* GetControllerConstant() override;
    galvrin::AnimationSetBindings* GetAnimationSetBindings() override;
    AnimationClipList& GetAnimationClips() override;
    std::string StringFromID(uint32_t id) override;
    dynamic_array<PPtr<MonoBehaviour>>& GetBehaviours() override;
    StateMachineBehaviourVectorDescription& GetStateMachineBehaviourVectorDescription() override;
    bool GetMultiThreadedStateMachine() override;
    void* QueryExtension(int kind, void* argument) override;
    // The dependency list: the effective list, except that a matching entry
    // always gives its replacement (0 for none, which the relinking skips).
    AnimationClipList CopyAnimationClips() override;

    // The bindings from the chain's constant and the effective clips (null
    // without a resolving, compiled base).
    galvrin::AnimationSetBindings* BuildBindingSet();
    void ClearBindingSet();
    // The compiled controller at the end of the chain, or null.
    AnimatorController* GetFinalController();

    static void PostInitializeClass();
    // The base controller or a clip it plays changed: the bindings go, after
    // the users were told (they wait for their jobs and unbind first).
    void BaseChanged();

    PPtr<RuntimeAnimatorController> m_Controller;
    dynamic_array<AnimationClipOverride> m_Clips{kMemDynamicArray};

private:
    // The chain from this one (index 0) down to the compiled controller,
    // whose position it returns; -1 when it does not resolve.
    int ResolveChain(AnimatorOverrideController* (&chain)[kMaximumChain], AnimatorController*& final);
    void BuildEffectiveClips(bool dependencies, AnimationClipList& out);

    galvrin::memory::ChainedAllocator m_BindingAllocator;
    galvrin::AnimationSetBindings* m_Bindings = nullptr;
    UserListNode m_ControllerNode;
    AnimationClipList m_EffectiveClips{kMemDynamicArray};
};
