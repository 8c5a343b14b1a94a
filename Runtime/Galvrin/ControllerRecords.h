#pragma once
#include <cstdint>

#include "Runtime/Galvrin/AnimatorRecords.h"

// The scratch side of an animator's controller (workspaces, state-machine
// outputs, clip output slots, the evaluated clips), the animation set a
// controller builds once for all its animators (whose blend capacity sizes
// every per-clip buffer), and the per-animator clip sampling memory.
namespace galvrin
{
struct BlendTreeConstant;
struct ClipMuscleConstant;

// One clip of a motion set's blend: what the state-machine pass hands the
// layer evaluation.
struct MotionSetOutput
{
    uint32_t count = 0;
    uint32_t* clipIndex = nullptr;
    float* weight = nullptr;
    float* speed = nullptr;
    uint8_t* mirror = nullptr;
    float* cycleOffset = nullptr;
};

struct StateInfo
{
    MotionSetOutput* motionSets = nullptr;
    float normalizedTime = 0.0f;
    float previousNormalizedTime = 0.0f;
    float speedMultiplier = 0.0f;
    uint32_t fullPathID = 0;
    // Messages due for the state (bits of StateMachineMessage); 128: none.
    uint32_t messageMask = 128;
    uint8_t ikOnFeet = 0;
    uint8_t writeDefaultValues = 1;
};

struct StateMachineOutput
{
    float blendWeight = 0.0f;
    StateInfo currentState;
    StateInfo nextState;
    uint32_t motionSetCount = 0;
    uint8_t interrupted = 0;
};

// The parameters a tree blends by: their IDs and the animator's values.
struct BlendTreeInput
{
    const ValueArrayConstant* parameters = nullptr;
    const ValueArray* values = nullptr;
};

// One weighted clip of a tree's output; clip ID 0xFFFFFFFF marks an unused slot.
struct BlendTreeLeaf
{
    float weight = 0.0f;
    uint32_t clipID = 0;
    float timeScale = 1.0f;
    uint8_t mirror = 0;
    float cycleOffset = 0.0f;
};

struct BlendTreeOutput
{
    BlendTreeLeaf* leaves = nullptr;
    uint32_t capacity = 0;
    float duration = 0.0f;
};

struct BlendScratch2D
{
    float x = 0.0f;
    float y = 0.0f;
};

// Scratch per node of the largest tree a state machine plays: node
// weights, child weights, limiting neighbours, per-child 2D values.
struct BlendTreeNodeWorkspace
{
    float* nodeWeights = nullptr;
    float* childWeights = nullptr;
    uint32_t* limitingNeighbours = nullptr;
    BlendScratch2D* scratch2D = nullptr;
    uint32_t count = 0;
};

struct BlendTreeWorkspaceSet
{
    BlendTreeInput** inputs = nullptr;
    BlendTreeOutput** outputs = nullptr;
    BlendTreeNodeWorkspace** nodes = nullptr;
    uint32_t count = 0;
};

struct StateMachineWorkspace
{
    BlendTreeWorkspaceSet* blendTrees = nullptr;
    // Set before each state-machine step by the controller evaluation.
    const ValueArrayConstant* values = nullptr;
    uint8_t** triggerResetFlags = nullptr;
};

struct ClipOutputPool
{
    ValueArray** values = nullptr;
    MotionOutput** motions = nullptr;
    HumanPose** humanPoses = nullptr;
    uint32_t* slots = nullptr;
    uint32_t count = 0;
};

// A clip evaluated this frame (the animator fires its events between the
// two times and answers clip queries from these).
struct EvaluatedClip
{
    // The animation set's clip.
    int32_t clipIndex = -1;
    int32_t layerIndex = -1;
    // Its weight in the layer's pool.
    float weight = 0.0f;
    // Clip times before and after the frame.
    float previousTime = 0.0f;
    float time = 0.0f;
    // The clip's speed times the state's speed multiplier.
    float speed = 1.0f;
    uint32_t stateFullPathID = 0;
    // The controller memory's first-evaluation flag was set.
    uint8_t firstEval = 0;
};

struct ControllerWorkspace
{
    StateMachineWorkspace** stateMachineWorkspaces = nullptr;
    StateMachineOutput** stateMachineOutputs = nullptr;
    uint32_t stateMachineCount = 0;
    // One per motion set of the state machine with the most.
    float* motionSetWeights = nullptr;
    uint32_t motionSetWeightCount = 0;
    ClipOutputPool* clipOutputs = nullptr;
    BlendingState layerBlending;
    uint32_t evaluatedClipCount = 0;
    EvaluatedClip* evaluatedClips = nullptr;
    ValueArray* valuesA = nullptr;
    ValueArray* valuesB = nullptr;
    ValueArrayMask* maskA = nullptr;
    ValueArrayMask* maskB = nullptr;
    ValueArrayMask* maskC = nullptr;
    // For a generic avatar with a root-motion bone: per root-motion-skeleton
    // node its position, rotation and scale value (indices into the values'
    // rows, -1 for none), and the node of the bone (-1: none).
    int32_t* rootMotionBinding = nullptr;
    uint32_t rootMotionNodeCount = 0;
    int32_t rootMotionNode = -1;
    // One per bool or trigger parameter.
    uint8_t* triggerResetFlags = nullptr;
    uint32_t triggerResetCount = 0;
    // The animators' update pass: an IK job and a write-back job are due
    // (kControllerIKPending, kControllerWriteBackPending).
    uint16_t flags = 0;
    // Refresh the goals' hints: set by the pass for the first IK job of a
    // frame, cleared before the scripts' IK callbacks set hints.
    uint8_t flag = 0;
};
enum
{
    kControllerIKPending = 1,
    kControllerWriteBackPending = 2,
};

// What a controller's clip slot holds for the runtime.
struct AnimationSetClip
{
    const ClipMuscleConstant* m_Clip = nullptr;
    int32_t m_ClipIndex = -1;
    // The curves an animator that skips constant clip curves evaluates: up
    // to the clip's last animated binding, and every human curve.
    uint32_t m_TotalUsedOptimizedCurveCount = 0;
    // Per value of the set (by kind and index among its kind), the clip's
    // curve feeding it, kNoCurve when none; null for a clip without maps.
    uint16_t* m_PositionCurves = nullptr;
    uint16_t* m_RotationCurves = nullptr;
    uint16_t* m_ScaleCurves = nullptr;
    uint16_t* m_FloatCurves = nullptr;
    uint16_t* m_ReferenceCurves = nullptr;
    uint64_t m_Further = 0;

    static constexpr uint16_t kNoCurve = 0xFFFF;
};

struct AnimationSet
{
    uint32_t m_BlendCapacity = 0;
    uint32_t m_LayerCount = 0;
    uint32_t m_ClipCount = 0;
    AnimationSetClip* m_ClipConstant = nullptr;
    uint32_t m_ParameterCount = 0;
    // Per controller parameter, the index of the animated value bound to it (-1: none).
    int32_t* m_ParameterRemap = nullptr;
    ValueArrayConstant* m_DynamicFullValuesConstant = nullptr;
    ValueArrayMask** m_LayerMasks = nullptr;
    int32_t m_GravityWeightIndex = -1;
    int32_t m_FurtherValue = -1;
    uint8_t m_HasRootMotion = 0;
};

struct ClipMemory
{
    // Five floats per streamed curve: the time of the frame whose piece it
    // plays, then the piece's coefficients a, b, c, d.
    float* m_StreamedCache = nullptr;
    uint32_t m_StreamedCount = 0;
    // The time the cache was advanced to (-infinity when fresh).
    float m_CacheTime;
    // Byte offset of the first frame of the key stream not yet consumed.
    uint32_t m_ReadPosition = 0;
    int32_t m_ConstantCount = 0;

    ClipMemory();
};

struct ClipBuffer
{
    float* values = nullptr;
};

struct ClipMemorySet
{
    uint32_t count = 0;
    ClipMemory** clips = nullptr;
    ClipBuffer* buffer = nullptr;
};

ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant& controller, const AvatarConstant& avatar,
                                               const AnimationSet& animationSet, const ValueArrayConstant& values,
                                               bool rootMotion, memory::Allocator& allocator);
void DestroyControllerWorkspace(ControllerWorkspace* workspace, memory::Allocator& allocator);
StateMachineWorkspace* CreateStateMachineWorkspace(const StateMachineConstant& machine, uint32_t blendCapacity,
                                                   memory::Allocator& allocator);
void DestroyStateMachineWorkspace(StateMachineWorkspace* workspace, memory::Allocator& allocator);
StateMachineOutput* CreateStateMachineOutput(const StateMachineConstant& machine, uint32_t blendCapacity,
                                             memory::Allocator& allocator);
void DestroyStateMachineOutput(StateMachineOutput* output, memory::Allocator& allocator);
ClipOutputPool* CreateClipOutputPool(uint32_t slots, bool human, bool rootMotion, memory::Allocator& allocator);
void DestroyClipOutputPool(ClipOutputPool* pool, memory::Allocator& allocator);

// Blend capacity from the controller's trees; clip entries empty, parameter
// remap -1, no value constant or layer masks yet.
AnimationSet* CreateAnimationSet(const ControllerConstant& controller, uint32_t clipCount,
                                 memory::Allocator& allocator);
void DestroyAnimationSet(AnimationSet* set, memory::Allocator& allocator);
// The most clips the tree blends at once: a node's own clip, plus the sum of
// its children's, or for a 1D node the larger sum of two neighbouring
// children. Counted from the last node back, without recursion (children
// come after their parent).
uint32_t CountBlendTreeLeaves(const BlendTreeConstant& tree);

ClipMemorySet* CreateClipMemorySet(const AnimationSet& set, bool constantClipOptimization,
                                   memory::Allocator& allocator);
void DestroyClipMemorySet(ClipMemorySet* set, memory::Allocator& allocator);
}
