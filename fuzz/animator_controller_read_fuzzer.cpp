// An animator controller from untrusted bytes: byte 0 picks the reader
// (native, swapped, or converting along the class's own tree); the rest is
// the object's stored data (name, constant, string table, clips, behaviour
// ranges). A constant that survives the read's checks is then walked as the
// evaluation walks it; the controller builds its bindings, and an animator
// sets its records up from them, plays three frames of the animators' pass
// (state machines, layers) and tears them down again. The native
// reader's own road through the constant (from the data in one piece, and
// block by block) is also held against the records' transfers on the same
// bytes: same failure, same constant and, unless the reader failed, the
// same end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
using namespace galvrin;

void Check(bool inside)
{
    if (!inside)
        __builtin_trap();
}

// What evaluation follows: every index into its array.
void Walk(const ControllerConstant& constant)
{
    for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
    {
        const LayerConstant& layer = *constant.m_LayerArray[l];
        if (layer.m_StateMachineIndex != kNoStateMachine)
        {
            Check(layer.m_StateMachineIndex < constant.m_StateMachineCount);
            Check(layer.m_StateMachineMotionSetIndex <
                  constant.m_StateMachineArray[layer.m_StateMachineIndex]->m_MotionSetCount);
        }
    }
    for (uint32_t m = 0; m < constant.m_StateMachineCount; ++m)
    {
        const StateMachineConstant& machine = *constant.m_StateMachineArray[m];
        Check(machine.m_DefaultState < machine.m_StateConstantCount);
        for (uint32_t s = 0; s < machine.m_StateConstantCount; ++s)
        {
            const StateConstant& state = *machine.m_StateConstantArray[s];
            for (uint32_t t = 0; t < state.m_TransitionConstantCount; ++t)
            {
                const uint32_t to = state.m_TransitionConstantArray[t]->m_DestinationState;
                Check(to == kNoDestination || to < machine.m_StateConstantCount ||
                      (to >= kSelectorStateEncoding && to - kSelectorStateEncoding < machine.m_SelectorStateConstantCount));
            }
            for (uint32_t i = 0; i < machine.m_MotionSetCount; ++i)
            {
                const int32_t tree = state.m_BlendTreeConstantIndexArray[i];
                Check(tree == -1 || (tree >= 0 && static_cast<uint32_t>(tree) < state.m_BlendTreeConstantCount));
                if (tree < 0)
                    continue;
                const BlendTreeConstant& blend = *state.m_BlendTreeConstantArray[static_cast<uint32_t>(tree)];
                for (uint32_t n = 0; n < blend.m_NodeCount; ++n)
                {
                    const BlendTreeNodeConstant& node = *blend.m_NodeArray[n];
                    for (uint32_t c = 0; c < node.m_ChildCount; ++c)
                        Check(node.m_ChildIndices[c] > n && node.m_ChildIndices[c] < blend.m_NodeCount);
                }
            }
        }
    }
}

// The constant pair (m_ControllerSize, m_Controller) at the start of bytes
// through the native stream reader, by its own road or (records) through the
// records' transfers; the constant written back when it was kept.
struct NativeRead
{
    bool kept = false;
    bool failed = false;  // the reader's failure state
    size_t end = 0;
    dynamic_array<uint8_t> written;
};

// The same bytes without their one-piece view: the native road then reads
// block by block through the cached reader.
class BlockOnlyCacheReader : public MemoryCacheReader
{
public:
    using MemoryCacheReader::MemoryCacheReader;
    const uint8_t* GetContiguousData() const override { return nullptr; }
};

enum class Road
{
    OnePiece,
    Blocks,
    Records,
};

NativeRead ReadConstantPair(dynamic_array<uint8_t>& bytes, Road road)
{
    NativeRead result;
    orvex::test::ControllerHolder holder;
    MemoryCacheReader onePiece(bytes);
    BlockOnlyCacheReader blocks(bytes);
    CacheReaderBase& cacher = road == Road::Blocks ? static_cast<CacheReaderBase&>(blocks) : onePiece;
    StreamReadTransfer reader;
    reader.SetupRead(cacher, 0, bytes.size());
    reader.SetGalvrinAllocator(&holder.allocator);
    if (road == Road::Records)
    {
        reader.Transfer(holder.size, "m_ControllerSize");
        holder.constant = NewRecord<ControllerConstant>(holder.allocator);
        reader.Transfer(*holder.constant, "m_Controller");
        result.kept = !reader.GetCachedReader().IsOutOfBounds() && CheckControllerConstant(*holder.constant);
    }
    else
        result.kept = TransferControllerConstant(holder.constant, holder.size, reader);
    result.failed = reader.GetCachedReader().IsOutOfBounds();
    result.end = reader.EndRead();
    if (result.kept)
        result.written = orvex::test::WriteValueBytes(holder);
    return result;
}

// Skips the name before the constant in a controller's stored data (its
// length word and its bytes, aligned).
void CompareNativeRoads(const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    uint32_t nameLength = 0;
    std::memcpy(&nameLength, data, 4);
    const uint64_t start = (4 + static_cast<uint64_t>(nameLength) + 3) & ~uint64_t(3);
    if (start >= size)
        return;
    dynamic_array<uint8_t> bytes;
    bytes.assign(data + start, data + size);
    const NativeRead records = ReadConstantPair(bytes, Road::Records);
    for (Road road : {Road::OnePiece, Road::Blocks})
    {
        const NativeRead own = ReadConstantPair(bytes, road);
        // Where a reader stops after a failure is no answer of the read's.
        Check(own.kept == records.kept && own.failed == records.failed);
        if (!own.failed)
            Check(own.end == records.end);
        Check(own.written.size() == records.written.size());
        if (!own.written.empty())
            Check(std::memcmp(own.written.data(), records.written.data(), own.written.size()) == 0);
    }
}

// The animation classes take their placeholders' places when the engine
// registers its classes: before any start-up, the replay program's too.
const bool g_Registered = (RegisterAnimationClasses(), true);

void StartEngine()
{
    static const bool started = [] {
        if (FindClassInfo(AnimatorController::kClassID) == nullptr)
            orvex::bench::StartObjectModelEngine();
        return g_Registered;
    }();
    (void)started;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    StartEngine();
    AnimatorController* controller = static_cast<AnimatorController*>(
        Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (controller == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*controller, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);
    if (orvex::test::kAllReaders[data[0] % 3] == orvex::test::Reader::Stream)
        CompareNativeRoads(data + 1, size - 1);
    if (const ControllerConstant* constant = controller->GetControllerConstant())
    {
        Check(CheckControllerConstant(*constant));
        Walk(*constant);
    }
    controller->StringFromID(0);
    controller->OnAfterLoad(0);
    if (const AnimationSetBindings* bindings = controller->GetAnimationSetBindings())
        Check(bindings->animationSet != nullptr && bindings->animationSet->m_BlendCapacity >= 2);

    GameObject* holder = CreateGameObjectWithComponents("fuzz", "Transform", "Animator", nullptr);
    Animator* animator = holder != nullptr ? holder->QueryComponent<Animator>() : nullptr;
    if (animator == nullptr)
        __builtin_trap();
    animator->SetRuntimeAnimatorController(controller);
    if (animator->SetupController())
    {
        Check(animator->HasControllerMemory());
        animator->PrepareFrame(0.016f);
        animator->WriteMemoryBlock();
        for (int frame = 0; frame < 3; ++frame)
            UpdateAnimatorsPass(&animator, 1, frame == 0 ? 0.0f : 0.1f, false);
    }
    animator->ClearRuntimeRecords();
    DestroyObjectChecked(holder);
    DestroySingleObject(controller);
    return 0;
}
