#pragma once
#include <cstdint>

// The state-machine pass: every frame each state machine of a controller
// advances its current state's time, takes up a pending play request, lets
// the transition lists start a transition, advances the running one, fades
// the motion sets of synced layers, and says which states' behaviours get
// which messages. Pure computation over the constant and one animator's
// preallocated records; allocates and locks nothing.
namespace galvrin
{
struct AnimationSet;
struct AvatarConstant;
struct AvatarInput;
struct AvatarMemory;
struct AvatarOutput;
struct AvatarWorkspace;
struct ControllerConstant;
struct GotoStateRequest;
struct StateConstant;
struct StateInfo;
struct StateMachineConstant;
struct StateMachineMemory;
struct StateMachineMessageDispatcher;
struct StateMachineOutput;
struct StateMachineWorkspace;
struct ValueArray;
struct ValueArrayConstant;

// Message masks of a state half (bits of StateMachineMessage).
constexpr uint32_t kNoStateMessages = 128;
constexpr uint32_t kStateStartMessages = 25;   // enter, move, IK
constexpr uint32_t kStateRunningMessages = 28; // update, move, IK
constexpr uint32_t kStateLeftMessages = 26;    // exit, move, IK

// What one state machine's update reads besides its constant and memory.
struct StateMachineInput
{
    float deltaTime = 0.0f;
    const ValueArrayConstant* parameters = nullptr;
    // The controller's parameter values (triggers are cleared after the pass).
    ValueArray* values = nullptr;
    // One per motion set, shared by every state machine of the pass.
    float* motionSetWeights = nullptr;
    uint32_t motionSetWeightCount = 0;
    // The owning layer's play request (never null during an update).
    GotoStateRequest* request = nullptr;
    uint32_t firstEval = 0;
    uint8_t* triggerResetFlags = nullptr;
    uint32_t triggerResetCount = 0;
    // Null: no messages, evaluation always goes on.
    const StateMachineMessageDispatcher* dispatcher = nullptr;
};

// The pass over every state machine; nothing without a controller or its
// records. Stops at once when the sender says evaluation may not go on (a
// behaviour changed the animator): later machines keep their state and no
// trigger is reset.
void EvaluateStateMachines(const AvatarConstant* avatar, const AvatarInput& input, AvatarOutput& output,
                           AvatarMemory& memory, AvatarWorkspace& workspace, const ControllerConstant* controller,
                           const AnimationSet* animationSet);
// One state machine's frame; false when the sender stopped it (its records
// may be gone: the caller touches nothing more).
bool UpdateStateMachine(const StateMachineConstant& machine, StateMachineInput& input, StateMachineOutput& output,
                        StateMachineMemory& memory, StateMachineWorkspace& workspace,
                        const AnimationSet* animationSet);
// The state's new time into its half of the output and the memory; answers
// its effective duration (infinite at speed 0).
float UpdateStateTime(const StateConstant& state, StateMachineInput& input, StateMachineMemory& memory,
                      StateInfo& info, StateMachineWorkspace& workspace, bool current,
                      const AnimationSet* animationSet, bool fromRequest);
// The state's clips per motion set into info (weights times weightScale);
// answers its duration (0 without a motion set).
float ComputeStateLeaves(const StateConstant& state, StateInfo& info, StateMachineWorkspace& workspace,
                         const StateMachineInput& input, const AnimationSet* animationSet, float weightScale);
}
