#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class AnimationClip;
class MonoBehaviour;
struct MessageIdentifier;
namespace galvrin
{
struct ControllerConstant;
struct AnimationSetBindings;
struct ClipMuscleConstant;
}

// Which state-machine behaviours belong to which state: ranges of
// m_StateMachineBehaviourIndices per (state ID, layer), sorted by state ID
// (unsigned), then layer (signed), and found by binary search.
struct StateKey
{
    uint32_t m_StateID = 0;
    int32_t m_LayerIndex = 0;
    bool operator<(const StateKey& other) const
    {
        return m_StateID != other.m_StateID ? m_StateID < other.m_StateID : m_LayerIndex < other.m_LayerIndex;
    }
    bool operator==(const StateKey& other) const
    {
        return m_StateID == other.m_StateID && m_LayerIndex == other.m_LayerIndex;
    }

    DECLARE_SERIALIZE(StateKey)
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 8;
};
struct StateRange
{
    uint32_t m_StartIndex = 0;
    uint32_t m_Count = 0;

    DECLARE_SERIALIZE(StateRange)
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 8;
};
struct StateMachineBehaviourVectorDescription
{
    dynamic_array<std::pair<StateKey, StateRange>> m_StateMachineBehaviourRanges{kMemDynamicArray};
    dynamic_array<uint32_t> m_StateMachineBehaviourIndices = dynamic_array<uint32_t>(kMemDynamicArray);

    DECLARE_SERIALIZE(StateMachineBehaviourVectorDescription)
    static constexpr bool kMightContainPPtr = false;
};

typedef dynamic_array<PPtr<AnimationClip>> AnimationClipList;

// Per clip of the list, what a controller's binding set is built from: its
// muscle constant and its generic bindings (none for a missing clip).
void CollectClipBindings(const AnimationClipList& clips, dynamic_array<const galvrin::ClipMuscleConstant*>& muscles,
                         dynamic_array<galvrin::ClipGenericBindings>& generic);

// The base of every playable controller asset (class 93, abstract): the
// objects that use it (animators and override controllers link their nodes
// or lists into its users) and two-way links to the users lists of the clips
// it plays, which tell it when they change.
class RuntimeAnimatorController : public NamedObject
{
    REGISTER_DERIVED_ABSTRACT_CLASS(RuntimeAnimatorController, NamedObject, 93)
    DECLARE_OBJECT_SERIALIZE()
public:
    RuntimeAnimatorController(MemLabelId label, ObjectCreationMode mode);
    ~RuntimeAnimatorController() override;

    // Tells the users "OnDidModifyAnimatorController", then empties both lists.
    void CleanupBeforeDelete() override;

    virtual galvrin::ControllerConstant* GetControllerConstant() = 0;
    virtual galvrin::AnimationSetBindings* GetAnimationSetBindings() = 0;
    virtual AnimationClipList& GetAnimationClips() = 0;
    // The text of an identifier of the controller's string table, "" when absent.
    virtual std::string StringFromID(uint32_t id) = 0;
    virtual dynamic_array<PPtr<MonoBehaviour>>& GetBehaviours() = 0;
    virtual StateMachineBehaviourVectorDescription& GetStateMachineBehaviourVectorDescription() = 0;
    virtual bool GetMultiThreadedStateMachine() = 0;
    // An extension of the controller; none here (an override controller
    // forwards to the controller it overrides).
    virtual void* QueryExtension(int kind, void* argument);
    // Links the dependencies again to the clips of CopyAnimationClips that exist.
    virtual void RebuildDependencies();
    virtual AnimationClipList CopyAnimationClips() = 0;

    // An engine message without parameter to every user.
    void SendToUsers(const MessageIdentifier& message);

    UserList& GetUsers() { return m_Users; }
    UserList& GetDependencies() { return m_Dependencies; }

private:
    UserList m_Users;
    UserList m_Dependencies;
};

// The compiled controller (class 91): its clips (the constant refers to
// them by position), the constant in its own chained allocator and the
// animation-set bindings in another, a string table and its state-machine
// behaviours. A change of one of its clips (loaded again, renamed or
// destroyed) is passed on to its users as "OnDidModifyAnimatorController",
// and the bindings built from the clips go with it: the next request builds
// them from the clips as they are then.
class AnimatorController : public RuntimeAnimatorController
{
    REGISTER_DERIVED_CLASS(AnimatorController, RuntimeAnimatorController, 91)
    DECLARE_OBJECT_SERIALIZE()
public:
    AnimatorController(MemLabelId label, ObjectCreationMode mode);
    ~AnimatorController() override;

    // Links the clips and builds the bindings once per load, when there is
    // a constant (after a read in place, the users of the bindings built
    // from what it replaced are told first).
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override {}
    // The base's clean-up tells the users, then the constant, bindings,
    // clips and behaviours go.
    void CleanupBeforeDelete() override;

    galvrin::ControllerConstant* GetControllerConstant() override { return m_Controller; }
    // The after-load's bindings; after a clip changed, built again on request.
    galvrin::AnimationSetBindings* GetAnimationSetBindings() override;
    AnimationClipList& GetAnimationClips() override { return m_AnimationClips; }
    std::string StringFromID(uint32_t id) override;
    dynamic_array<PPtr<MonoBehaviour>>& GetBehaviours() override { return m_StateMachineBehaviours; }
    StateMachineBehaviourVectorDescription& GetStateMachineBehaviourVectorDescription() override
    {
        return m_StateMachineBehaviourVectorDescription;
    }
    bool GetMultiThreadedStateMachine() override { return m_MultiThreadedStateMachine; }
    AnimationClipList CopyAnimationClips() override;

    // The allocator of the constant and the bindings (tools and tests build
    // constants in it before handing them over with SetControllerConstant).
    galvrin::memory::ChainedAllocator& GetBlobAllocator() { return m_Allocator; }
    // Takes a constant built in the blob allocator (null drops it); the
    // bindings are built by the next OnAfterLoad.
    void SetControllerConstant(galvrin::ControllerConstant* constant);

    static void PostInitializeClass();
    // A clip it plays changed: the users are told (they wait for their jobs
    // and unbind), then the bindings go.
    void ClipsChanged();

    AnimationClipList m_AnimationClips{kMemDynamicArray};
    uint32_t m_ControllerSize = 0;
    std::map<uint32_t, std::string> m_TOS;
    bool m_MultiThreadedStateMachine = true;
    StateMachineBehaviourVectorDescription m_StateMachineBehaviourVectorDescription;
    dynamic_array<PPtr<MonoBehaviour>> m_StateMachineBehaviours{kMemDynamicArray};

private:
    galvrin::AnimationSetBindings* BuildBindingSet();
    void ClearBindingSet();

    galvrin::memory::ChainedAllocator m_Allocator;
    galvrin::memory::ChainedAllocator m_BindingAllocator;
    galvrin::ControllerConstant* m_Controller = nullptr;
    galvrin::AnimationSetBindings* m_Bindings = nullptr;
    // Built by the after-load (perhaps to null) and current; a clip changed
    // since (built again on the next request); or waiting for an after-load
    // (none yet, or the asset was read again since).
    enum class BindingState : uint8_t
    {
        kAwaitingLoad,
        kCurrent,
        kStale,
    };
    BindingState m_BindingState = BindingState::kAwaitingLoad;
};
