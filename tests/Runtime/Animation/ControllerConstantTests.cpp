/*
 * Tests that a ControllerConstant, a tree of records linked by offset pointers, and the
 * AnimatorController asset that owns one come through storing and reading unchanged, and that
 * damaged data leaves no constant behind. The usual path is to build a fixture with
 * BuildController, write it to bytes with its type tree, read it into a fresh holder through one
 * or more reader kinds, and compare Walk checksums. The checksum of the source has to be taken
 * after writing, because writing replaces null pointers with default records. Damage is made
 * either in the records before writing or in the stored bytes afterwards, and the expected outcome
 * is a null constant. The tests at the end repeat this for the whole asset, with its tables, log
 * message and bindings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "tests/Runtime/Animation/BlobChecks.h"

namespace controller_constant_tests
{
using namespace galvrin;
using orvex::test::BlockCount;
using orvex::test::ControllerHolder;
using orvex::test::kAllReaders;
using orvex::test::Reader;
using orvex::test::ReaderName;
using orvex::test::StoredBlob;

using blob_checks::Bytes;

// A walk of the records the evaluation reads, to a checksum: any record
// lost, moved or misread changes it.
uint64_t Walk(const ControllerConstant& constant)
{
    // The order of the mix calls is part of the result, so checksums compare only within one build
    // of this function. A field added to the records is covered by the tests that compare walks
    // only once it is mixed in here.
    uint64_t sum = 0;
    // Multiplying before adding makes the sum depend on order: mixing 1 then 2 gives 1000005,
    // while 2 then 1 gives 2000007. Overflow wraps modulo 2^64, which is well defined for unsigned
    // values.
    auto mix = [&sum](uint64_t value) { sum = sum * 1000003u + value; };
    // Floats enter by bit pattern, so the comparison is exact: 0.0 and -0.0 differ, and a NaN
    // equals itself when its bits are kept. Copying through memcpy avoids reading a float through
    // an integer pointer.
    auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    mix(constant.m_LayerCount);
    for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
    {
        const LayerConstant& layer = *constant.m_LayerArray[l];
        mix(layer.m_StateMachineIndex);
        mix(layer.m_StateMachineMotionSetIndex);
        mix(layer.m_BodyMask.word0);
        mix(layer.m_BodyMask.word1);
        mix(static_cast<uint32_t>(layer.m_LayerBlendingMode));
        mix(bits(layer.m_DefaultWeight));
        // The two bools take separate bits, giving 0 to 3, so swapping their values changes the
        // number. IK pass alone gives 2 and the synced flag alone gives 1.
        mix(layer.m_IKPass * 2 + layer.m_SyncedLayerAffectsTiming);
        const SkeletonMask* mask = layer.m_SkeletonMask.Get();
        // A missing mask and a mask with no elements must not look alike: the first goes in as 99,
        // the second as 0.
        mix(mask != nullptr ? mask->m_Count : 99);
        for (uint32_t e = 0; mask != nullptr && e < mask->m_Count; ++e)
            mix(mask->m_Data[e].m_PathHash + bits(mask->m_Data[e].m_Weight));
    }
    for (uint32_t m = 0; m < constant.m_StateMachineCount; ++m)
    {
        const StateMachineConstant& machine = *constant.m_StateMachineArray[m];
        // The motion set count goes in along with the default state because the state arrays below
        // are sized by motion set, and CheckControllerConstant holds each state to it.
        mix(machine.m_DefaultState);
        mix(machine.m_MotionSetCount);
        // Shared by the states' own transitions and the machine's any-state transitions, which are
        // the same record type. It captures by reference, so it adds to the same running sum at
        // the point where it is called.
        auto transition = [&](const TransitionConstant& t) {
            mix(t.m_DestinationState + t.m_ID + t.m_FullPathID + t.m_UserID);
            mix(bits(t.m_TransitionDuration) + bits(t.m_TransitionOffset) + bits(t.m_ExitTime));
            // Four bools packed into bits 0 to 3. A transition with an exit time and a fixed
            // duration, but neither of the other two, goes in as 1 + 2 = 3.
            mix(t.m_HasExitTime + 2 * t.m_HasFixedDuration + 4 * t.m_OrderedInterruption + 8 * t.m_CanTransitionToSelf);
            mix(static_cast<uint32_t>(t.m_InterruptionSource));
            for (uint32_t c = 0; c < t.m_ConditionConstantCount; ++c)
            {
                const ConditionConstant& condition = *t.m_ConditionConstantArray[c];
                mix(condition.m_ConditionMode + condition.m_EventID + bits(condition.m_EventThreshold));
            }
        };
        for (uint32_t s = 0; s < machine.m_StateConstantCount; ++s)
        {
            const StateConstant& state = *machine.m_StateConstantArray[s];
            mix(state.m_NameID + state.m_PathID + state.m_FullPathID + state.m_TagID + state.m_SpeedParamID);
            mix(bits(state.m_Speed) + bits(state.m_CycleOffset));
            mix(state.m_IKOnFeet + 2 * state.m_WriteDefaultValues + 4 * state.m_Loop + 8 * state.m_Mirror);
            for (uint32_t t = 0; t < state.m_TransitionConstantCount; ++t)
                transition(*state.m_TransitionConstantArray[t]);
            // One count covers two parallel arrays, the blend tree indices and the leaf infos,
            // with one entry for each motion set. A read whose two stored sizes differ is ended,
            // so the count is good for both arrays here.
            for (uint32_t i = 0; i < state.m_BlendTreeConstantIndexCount; ++i)
            {
                // The index is signed and may be as low as -1, which the checks accept. The cast
                // makes that 0xFFFFFFFF before it is widened to 64 bits.
                mix(static_cast<uint32_t>(state.m_BlendTreeConstantIndexArray[i]));
                const LeafInfoConstant& leaves = state.m_LeafInfoArray[i];
                mix(leaves.m_IndexOffset);
                for (uint32_t k = 0; k < leaves.m_IDCount; ++k)
                    mix(leaves.m_IDArray[k]);
            }
            for (uint32_t b = 0; b < state.m_BlendTreeConstantCount; ++b)
            {
                const BlendTreeConstant& tree = *state.m_BlendTreeConstantArray[b];
                for (uint32_t n = 0; n < tree.m_NodeCount; ++n)
                {
                    const BlendTreeNodeConstant& node = *tree.m_NodeArray[n];
                    mix(node.m_BlendType + node.m_BlendEventID + node.m_BlendEventYID + node.m_ClipID);
                    mix(bits(node.m_Duration) + node.m_Mirror);
                    for (uint32_t c = 0; c < node.m_ChildCount; ++c)
                        mix(node.m_ChildIndices[c]);
                    // The blend data pointers may be null, and a null one adds nothing to the sum.
                    // That is why a default record created during writing changes the checksum if
                    // its walk mixes anything, even with empty arrays.
                    if (const Blend1dDataConstant* d = node.m_Blend1dData.Get())
                        for (uint32_t c = 0; c < d->m_ChildThresholdCount; ++c)
                            mix(bits(d->m_ChildThresholdArray[c]));
                    if (const Blend2dDataConstant* d = node.m_Blend2dData.Get())
                    {
                        for (uint32_t c = 0; c < d->m_ChildPositionCount; ++c)
                            mix(bits(d->m_ChildPositionArray[c].x) + bits(d->m_ChildPositionArray[c].y));
                        // The inverse magnitudes and the pair vectors are walked with the count of
                        // the first. This relies on both arrays holding an entry for every pair of
                        // children, which CheckControllerConstant demands, so run the check before
                        // walking a constant of unknown origin.
                        for (uint32_t c = 0; c < d->m_ChildPairAvgMagInvCount; ++c)
                            mix(bits(d->m_ChildPairAvgMagInvArray[c]) + bits(d->m_ChildPairVectorArray[c].x));
                        // A list of lists: each child has its own neighbour count, and the
                        // neighbours are indices of children of the same node.
                        for (uint32_t c = 0; c < d->m_ChildNeighborListCount; ++c)
                            for (uint32_t k = 0; k < d->m_ChildNeighborListArray[c].m_NeighborCount; ++k)
                                mix(d->m_ChildNeighborListArray[c].m_NeighborArray[k]);
                    }
                    if (const BlendDirectDataConstant* d = node.m_BlendDirectData.Get())
                    {
                        // Mixed even when there are no event IDs, so a direct blend record with an
                        // empty array still leaves a trace in the checksum, unlike an empty 1D or
                        // 2D record.
                        mix(d->m_NormalizedBlendValues);
                        for (uint32_t c = 0; c < d->m_ChildBlendEventIDCount; ++c)
                            mix(d->m_ChildBlendEventIDArray[c]);
                    }
                }
            }
        }
        for (uint32_t t = 0; t < machine.m_AnyStateTransitionConstantCount; ++t)
            transition(*machine.m_AnyStateTransitionConstantArray[t]);
        // Selector states have their own transition type, so the lambda above cannot take them.
        // Here the number of conditions is mixed, not their contents.
        for (uint32_t s = 0; s < machine.m_SelectorStateConstantCount; ++s)
        {
            const SelectorStateConstant& selector = *machine.m_SelectorStateConstantArray[s];
            mix(selector.m_FullPathID + selector.m_IsEntry);
            for (uint32_t t = 0; t < selector.m_TransitionConstantCount; ++t)
            {
                const SelectorTransitionConstant& st = *selector.m_TransitionConstantArray[t];
                mix(st.m_Destination + st.m_ConditionConstantCount);
            }
        }
    }
    if (const ValueArrayConstant* values = constant.m_Values.Get())
        for (uint32_t i = 0; i < values->m_Count; ++i)
            mix(values->m_ValueArray[i].m_ID + values->m_ValueArray[i].m_Type + values->m_ValueArray[i].m_Index +
                values->m_ValueArray[i].m_TypeID);
    // The bool, int and float defaults are walked, each with its own count. The bool count also
    // covers triggers, whose index points into the bool defaults.
    if (const ValueArray* defaults = constant.m_DefaultValues.Get())
    {
        for (uint32_t i = 0; i < defaults->m_BoolCount; ++i)
            mix(defaults->m_BoolValues[i]);
        for (uint32_t i = 0; i < defaults->m_IntCount; ++i)
            mix(static_cast<uint32_t>(defaults->m_IntValues[i]));
        for (uint32_t i = 0; i < defaults->m_FloatCount; ++i)
            mix(bits(defaults->m_FloatValues[i]));
    }
    return sum;
}

TEST(ControllerConstant, NewRecordsHaveTheirDefaults)
{
    // The records made below live in this allocator and are never deleted one by one, so the
    // references into it hold until the test ends.
    memory::ChainedAllocator allocator(4096);
    const TransitionConstant& transition = *NewRecord<TransitionConstant>(allocator);
    uint32_t exitBits;
    std::memcpy(&exitBits, &transition.m_ExitTime, 4);
    // 0x3F666666 is the bit pattern of 0.9f. Comparing the bits pins the exact stored value, and
    // TransitionLayoutInTheStream expects the same word in the written bytes.
    EXPECT_EQ(0x3F666666u, exitBits);
    EXPECT_TRUE(transition.m_OrderedInterruption);
    EXPECT_FALSE(transition.m_CanTransitionToSelf);
    EXPECT_EQ(0, transition.m_InterruptionSource);
    EXPECT_EQ(1u, NewRecord<ConditionConstant>(allocator)->m_ConditionMode);
    const BlendTreeNodeConstant& node = *NewRecord<BlendTreeNodeConstant>(allocator);
    // These IDs start with all bits set, not zero, so a record that was merely zero-filled would
    // fail here.
    EXPECT_EQ(0xFFFFFFFFu, node.m_ClipID);
    EXPECT_EQ(0xFFFFFFFFu, node.m_BlendEventID);
    EXPECT_EQ(0xFFFFFFFFu, node.m_BlendEventYID);
    const StateConstant& state = *NewRecord<StateConstant>(allocator);
    EXPECT_EQ(1.0f, state.m_Speed);
    EXPECT_TRUE(state.m_IKOnFeet);
    EXPECT_TRUE(state.m_WriteDefaultValues);
    EXPECT_TRUE(NewRecord<LayerConstant>(allocator)->m_IKPass);

    // Array elements: records with defaults, pointer slots null.
    ValueArrayConstant values;
    // SetArrayCount is given the count and the pointer together, which keeps the two in step. Its
    // elements are set up as records: the type of 10 checked below is a default that zero-filled
    // memory would not show.
    ASSERT_TRUE(SetArrayCount(values.m_Count, values.m_ValueArray, allocator, 2));
    EXPECT_EQ(10u, values.m_ValueArray[1].m_Type);
    StateMachineConstant machine;
    ASSERT_TRUE(SetArrayCount(machine.m_StateConstantCount, machine.m_StateConstantArray, allocator, 3));
    // This array holds offset pointers, so setting its count makes three empty slots and no
    // StateConstant. Each slot needs a record of its own before it can be followed.
    EXPECT_TRUE(machine.m_StateConstantArray[2].IsNull());
    // Setting the count to zero also clears the pointer, so an emptied array looks just like one
    // that was never filled.
    ASSERT_TRUE(SetArrayCount(machine.m_StateConstantCount, machine.m_StateConstantArray, allocator, 0));
    EXPECT_TRUE(machine.m_StateConstantArray.IsNull());
}

TEST(ControllerConstant, StoredTypeTree)
{
    ControllerHolder holder;
    TypeTree tree = orvex::test::ValueTypeTree(holder);
    // In these paths, "Array.data" is an element. Where the element is an OffsetPtr, a second
    // "data" steps through to the record it points to, as for LayerConstant. Arrays that hold
    // their records directly, such as m_LeafInfoArray, stop at the first "data". Changing an array
    // between the two forms changes these paths.
    blob_checks::ExpectStoredNodes(tree, {
        {"m_ControllerSize", "unsigned int", 1},
        {"m_Controller", "ControllerConstant", 1},
        {"m_Controller.m_LayerArray", "vector", 1},
        {"m_Controller.m_LayerArray.Array.data", "OffsetPtr", 1},
        {"m_Controller.m_LayerArray.Array.data.data", "LayerConstant", 1},
        {"m_Controller.m_LayerArray.Array.data.data.m_BodyMask", "HumanPoseMask", 1},
        {"m_Controller.m_LayerArray.Array.data.data.m_BodyMask.word1", "unsigned int", 1},
        {"m_Controller.m_LayerArray.Array.data.data.m_SkeletonMask.data.m_Data.Array.data", "SkeletonMaskElement", 1},
        {"m_Controller.m_LayerArray.Array.data.data.(int&)m_LayerBlendingMode", "int", 1},
        {"m_Controller.m_StateMachineArray.Array.data.data", "StateMachineConstant", 1},
        {"m_Controller.m_StateMachineArray.Array.data.data.m_StateConstantArray.Array.data.data", "StateConstant", 2},
        {"m_Controller.m_StateMachineArray.Array.data.data.m_StateConstantArray.Array.data.data."
         "m_TransitionConstantArray.Array.data.data.m_ConditionConstantArray.Array.data.data",
         "ConditionConstant", 1},
        {"m_Controller.m_StateMachineArray.Array.data.data.m_StateConstantArray.Array.data.data."
         "m_LeafInfoArray.Array.data",
         "LeafInfoConstant", 1},
        {"m_Controller.m_StateMachineArray.Array.data.data.m_StateConstantArray.Array.data.data."
         "m_BlendTreeConstantArray.Array.data.data.m_NodeArray.Array.data.data",
         "BlendTreeNodeConstant", 2},
        {"m_Controller.m_StateMachineArray.Array.data.data.m_StateConstantArray.Array.data.data."
         "m_BlendTreeConstantArray.Array.data.data.m_NodeArray.Array.data.data.m_Blend2dData.data."
         "m_ChildNeighborListArray.Array.data",
         "MotionNeighborList", 1},
        {"m_Controller.m_StateMachineArray.Array.data.data.m_SelectorStateConstantArray.Array.data.data."
         "m_TransitionConstantArray.Array.data.data",
         "SelectorTransitionConstant", 1},
        {"m_Controller.m_Values.data.m_ValueArray.Array.data", "ValueConstant", 1},
        {"m_Controller.m_DefaultValues.data", "ValueArray", 1},
        {"m_Controller.m_DefaultValues.data.m_QuaternionValues.Array.data", "float4", 1},
    });
    const char* kNode = "m_Controller.m_StateMachineArray.Array.data.data.m_StateConstantArray.Array.data.data."
                        "m_BlendTreeConstantArray.Array.data.data.m_NodeArray.Array.data.data";
    const std::string node(kNode);
    EXPECT_NE(0u, FindNodeByPath(tree.Root(), (node + ".m_Blend2dData.data.m_ChildPositionArray.Array.data").c_str())
                          ->m_MetaFlags &
                      kFlowStyleMask);
    // The points where the stream is padded to 4.
    const std::string state = "m_Controller.m_StateMachineArray.Array.data.data.m_StateConstantArray.Array.data.data";
    const std::string transitionPath = state + ".m_TransitionConstantArray.Array.data.data";
    // In a transition, the flag sits on the last bool of each run, so two bools share one padded
    // word. Moving the flag or adding a bool shifts everything stored after it, and
    // TransitionLayoutInTheStream checks the resulting offsets.
    for (const std::string& aligned :
         {transitionPath + ".m_HasFixedDuration", transitionPath + ".m_CanTransitionToSelf", state + ".m_Mirror",
          node + ".m_Mirror", node + ".m_BlendDirectData.data.m_NormalizedBlendValues",
          std::string("m_Controller.m_LayerArray.Array.data.data.m_SyncedLayerAffectsTiming"),
          std::string("m_Controller.m_DefaultValues.data.m_BoolValues"),
          std::string("m_Controller.m_StateMachineArray.Array.data.data.m_SelectorStateConstantArray.Array.data.data."
                      "m_IsEntry")})
    {
        TypeTreeIterator found = FindNodeByPath(tree.Root(), aligned.c_str());
        // A path that matches no node gives a null iterator, so this has to stop the test before
        // the flags are read through it. The path is printed because the loop gives no other hint
        // of which entry failed.
        ASSERT_FALSE(found.IsNull()) << aligned;
        EXPECT_NE(0u, found->m_MetaFlags & kAlignBytesFlag) << aligned;
    }
    // The first bool of the pair must not be aligned: with padding after it, the second would
    // start a new word and the transition would grow by 4 bytes.
    EXPECT_EQ(0u, FindNodeByPath(tree.Root(), (transitionPath + ".m_HasExitTime").c_str())->m_MetaFlags &
                      kAlignBytesFlag);
}

// The stream of one transition: its conditions, 16 bytes of IDs, 12 of
// floats, two bools and two padding bytes, the interruption source, two
// bools and two padding bytes.
TEST(ControllerConstant, TransitionLayoutInTheStream)
{
    memory::ChainedAllocator allocator(4096);
    TransitionConstant transition;
    // MakeSlots fills in the pointed-to records as well as the slots, so element 0 can be written
    // to right away.
    orvex::test::MakeSlots(transition.m_ConditionConstantCount, transition.m_ConditionConstantArray, allocator, 1);
    transition.m_ConditionConstantArray[0]->m_ConditionMode = 3;
    transition.m_ConditionConstantArray[0]->m_EventID = 0x11;
    transition.m_DestinationState = 0x22;
    transition.m_FullPathID = 0x33;
    transition.m_ID = 0x44;
    transition.m_UserID = 0x55;
    transition.m_HasExitTime = true;
    transition.m_HasFixedDuration = true;
    transition.m_InterruptionSource = 4;
    transition.m_CanTransitionToSelf = true;
    const dynamic_array<uint8_t> bytes = orvex::test::WriteBlobRecord(transition, "t");
    // The sum is 60 bytes, so the last word checked below starts at 56. This is an assertion
    // because the word lambda copies from any offset without a bounds check.
    ASSERT_EQ(4u + 16u + 16u + 12u + 4u + 4u + 4u, bytes.size());
    auto word = [&](size_t at) {
        uint32_t w;
        std::memcpy(&w, bytes.data() + at, 4);
        return w;
    };
    EXPECT_EQ(1u, word(0));
    EXPECT_EQ(3u, word(4));
    EXPECT_EQ(0x11u, word(8));
    // The condition count takes bytes 0 to 3 and the single condition 4 to 19, so the four IDs
    // start at 20 and end at 35. The destination comes first and the user ID last.
    EXPECT_EQ(0x22u, word(20));
    EXPECT_EQ(0x55u, word(32));
    // The floats fill bytes 36 to 47, with the exit time last. It was never set above, so this is
    // the default of 0.9f.
    EXPECT_EQ(0x3F666666u, word(44));
    // Two true bools at bytes 48 and 49 and two zero padding bytes read as 0x0101 on a
    // little-endian machine. A nonzero padding byte would fail here too.
    EXPECT_EQ(0x0101u, word(48));
    EXPECT_EQ(4u, word(52));
    // Only m_CanTransitionToSelf was set by the test. The other true byte is
    // m_OrderedInterruption, which is true by default.
    EXPECT_EQ(0x0101u, word(56));
}

TEST(ControllerConstant, RoundTripsThroughEveryReader)
{
    for (bool synced : {true, false})
    {
        ControllerHolder holder;
        orvex::test::ControllerSpec spec;
        spec.syncedLayer = synced;
        orvex::test::BuildController(holder, spec);
        // The fixture must pass the checks itself, since a reader drops a constant that fails them
        // and the round trip would then fail for the wrong reason.
        ASSERT_TRUE(CheckControllerConstant(*holder.constant));
        // Writing gives null pointers their default records first.
        orvex::test::StoreBlobHolder(holder);
        // Walked after storing, not before: a null skeleton mask, for one, goes in as 99 before
        // writing and as its element count afterwards. The readers can only be expected to match
        // what was stored.
        const uint64_t walked = Walk(*holder.constant);
        blob_checks::ExpectRoundTrips(holder, "a controller", [&](ControllerHolder& read) {
            EXPECT_EQ(holder.size, read.size);
            EXPECT_EQ(walked, Walk(*read.constant));
            // Every pointer resolves inside the one block, and a byte copy of
            // the block reads and writes the same.
            EXPECT_TRUE(orvex::test::RelocatedBlobMatches(read.allocator, *read.constant, "m_Controller",
                                                          [](ControllerConstant& c) { return Walk(c); }));
        });
    }
}

// The same bytes without their one-piece view, as a store read in blocks gives them.
class BlockOnlyCacheReader : public MemoryCacheReader
{
public:
    using MemoryCacheReader::MemoryCacheReader;
    // Without a contiguous view the reader has to fetch block by block. Everything else is
    // inherited, so both cache readers serve identical bytes and a difference in the results can
    // come only from the path taken.
    const uint8_t* GetContiguousData() const override { return nullptr; }
};

// What remains of one native read after its holder is gone. The fields are plain values and
// copies, so two reads can be compared once both holders and their allocators have been destroyed.
struct NativeRead
{
    bool kept = false;
    bool failed = false;
    // The position reported by EndRead. For a complete read it equals the number of bytes given,
    // meaning that nothing was left over.
    size_t end = 0;
    std::vector<uint8_t> written;
};

NativeRead ReadNatively(dynamic_array<uint8_t>& bytes, bool onePiece)
{
    NativeRead result;
    ControllerHolder read;
    MemoryCacheReader whole(bytes);
    BlockOnlyCacheReader blocks(bytes);
    StreamReadTransfer reader;
    // The cast makes the conditional yield a CacheReaderBase reference, so the chosen reader
    // itself is passed on and the GetContiguousData override takes effect through virtual
    // dispatch.
    reader.SetupRead(onePiece ? static_cast<CacheReaderBase&>(whole) : blocks, 0, bytes.size());
    reader.Transfer(read, "Base");
    // The out-of-bounds state is taken while the read is still open, before EndRead finishes it.
    result.failed = reader.GetCachedReader().IsOutOfBounds();
    result.end = reader.EndRead();
    result.kept = read.constant != nullptr;
    // A dropped constant leaves the written bytes empty, so they cannot be mistaken for the output
    // of a read that kept something.
    if (result.kept)
        result.written = Bytes(orvex::test::WriteValueBytes(read));
    return result;
}

// The native reader takes the data in one piece when the store holds it so
// and block by block otherwise (256-byte blocks: a 200-state constant
// crosses hundreds of them inside its records): the same constant and end,
// and the same failure wherever the bytes stop.
TEST(ControllerConstant, TheNativeReaderReadsAlikeInOnePieceAndByBlocks)
{
    ControllerHolder holder;
    orvex::test::ControllerSpec spec;
    spec.states = 200;
    orvex::test::BuildController(holder, spec);
    dynamic_array<uint8_t> bytes = orvex::test::WriteValueBytes(holder);
    const std::vector<uint8_t> original = Bytes(bytes);
    for (bool onePiece : {true, false})
    {
        SCOPED_TRACE(onePiece ? "one piece" : "by blocks");
        const NativeRead read = ReadNatively(bytes, onePiece);
        // The other comparisons mean nothing without a constant, so this one stops the test. The
        // rewritten bytes are then compared in full, which covers fields that Walk does not mix.
        ASSERT_TRUE(read.kept);
        EXPECT_FALSE(read.failed);
        EXPECT_EQ(bytes.size(), read.end);
        EXPECT_EQ(original, read.written);
    }
    // Cut inside the first state, a transition, a blend tree, the last state
    // and the values after the state machines.
    for (size_t length : {size_t(40), size_t(301), size_t(1027), bytes.size() / 2, bytes.size() - 200, bytes.size() - 4})
    {
        // Every cut has to end the same way on both paths: no constant and the out-of-bounds state
        // set. The last length drops only the final 4 bytes, so even an almost complete constant
        // must not be kept.
        SCOPED_TRACE(length);
        dynamic_array<uint8_t> cut;
        cut.assign(bytes.begin(), bytes.begin() + length);
        const NativeRead whole = ReadNatively(cut, true);
        const NativeRead blocks = ReadNatively(cut, false);
        EXPECT_FALSE(whole.kept);
        EXPECT_TRUE(whole.failed);
        EXPECT_FALSE(blocks.kept);
        EXPECT_TRUE(blocks.failed);
    }
}

TEST(ControllerConstant, AnEmptyControllerStillHasItsValueRecords)
{
    ControllerHolder empty;
    StoredBlob stored = orvex::test::StoreBlobHolder(empty);
    ControllerHolder read;
    ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, Reader::Stream));
    ASSERT_NE(nullptr, read.constant);
    // Array pointers with a zero count come back null, while the two single records below exist
    // with zero counts. Code that loops by count never touches the null arrays, and code that
    // follows m_Values or m_DefaultValues after a stream read finds a record.
    EXPECT_EQ(0u, read.constant->m_LayerCount);
    EXPECT_TRUE(read.constant->m_LayerArray.IsNull());
    EXPECT_TRUE(read.constant->m_StateMachineArray.IsNull());
    ASSERT_NE(nullptr, read.constant->m_Values.Get());
    EXPECT_EQ(0u, read.constant->m_Values->m_Count);
    ASSERT_NE(nullptr, read.constant->m_DefaultValues.Get());
    EXPECT_EQ(0u, read.constant->m_DefaultValues->m_FloatCount);
}

TEST(ControllerConstant, ConvertingReadsOfOlderTrees)
{
    ControllerHolder holder;
    orvex::test::BuildController(holder);
    StoredBlob stored = orvex::test::StoreBlobHolder(holder);

    // Layers stored under their first name read as m_LayerArray; the state
    // path ID under m_ID as m_PathID.
    {
        // Only names in the tree are changed; the stored bytes stay the same. Each pair gives the
        // path of a current field and the name it is to carry in the older tree, and the
        // converting reader has to map that name back.
        TypeTree older = orvex::test::OlderStoredTree(
            stored.tree, "m_Controller", 1,
            {{"m_Controller.m_LayerArray", "m_HumanLayerArray"},
             {"m_Controller.m_StateMachineArray.Array.data.data.m_StateConstantArray.Array.data.data.m_PathID",
              "m_ID"}});
        // Makes sure that the renaming took hold. If it had not, the read below would succeed
        // without any conversion.
        ASSERT_EQ(nullptr, orvex::test::FindStoredNode(older, "m_Controller.m_LayerArray"));
        ControllerHolder read;
        ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, older, Reader::Converting));
        ASSERT_NE(nullptr, read.constant);
        EXPECT_EQ(holder.constant->m_LayerCount, read.constant->m_LayerCount);
        // Walk visits the layers and mixes each state's m_PathID, so this one comparison covers
        // both renamed fields.
        EXPECT_EQ(Walk(*holder.constant), Walk(*read.constant));
    }
    // A stored tree without m_Values leaves it null; the stream reader
    // always makes one.
    {
        ControllerHolder bare;
        bare.constant = NewRecord<ControllerConstant>(bare.allocator);
        StoredBlob plain = orvex::test::StoreBlobHolder(bare);
        // Writing the bare constant has stored a default m_Values record, so its bytes are present
        // under a name that the reader does not know. It has to pass over them correctly, because
        // m_DefaultValues is still expected to arrive.
        TypeTree without =
            orvex::test::OlderStoredTree(plain.tree, "m_Controller", 1, {{"m_Controller.m_Values", "m_SomethingElse"}});
        ControllerHolder read;
        ASSERT_TRUE(orvex::test::ReadBlobHolder(read, plain.bytes, without, Reader::Converting));
        ASSERT_NE(nullptr, read.constant);
        EXPECT_TRUE(read.constant->m_Values.IsNull());
        EXPECT_FALSE(read.constant->m_DefaultValues.IsNull());
    }
}

TEST(ControllerConstant, TheRecordedSizeIsAHint)
{
    ControllerHolder holder;
    orvex::test::BuildController(holder);
    // Saved now because holder.size is overwritten below.
    const uint32_t exact = holder.size;
    blob_checks::ExpectTheRecordedSizeIsAHint(holder);

    // A short reservation chains further blocks and reads the same constant.
    holder.size = exact / 3;
    StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    ControllerHolder read;
    ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, Reader::Stream));
    ASSERT_NE(nullptr, read.constant);
    // The first block has exactly the recorded capacity, a third of what is needed, so the rest of
    // the records must land in further blocks. Offset pointers therefore have to work across
    // blocks, which the equal checksums confirm.
    EXPECT_LT(1u, BlockCount(read.allocator));
    EXPECT_EQ(exact / 3, read.allocator.GetFirstBlock()->capacity);
    EXPECT_EQ(Walk(*holder.constant), Walk(*read.constant));
}

TEST(ControllerConstant, CountsTheBytesCannotHoldEndTheRead)
{
    ControllerHolder holder;
    orvex::test::BuildController(holder);
    // The defaults' float array (2: 0.5, -0.25) claims a billion elements.
    const float floats[] = {0.5f, -0.25f};
    // The count followed by the bits of both floats makes a 12-byte pattern, specific enough to
    // find the array in the stored bytes without knowing its offset.
    uint32_t words[3] = {2, 0, 0};
    std::memcpy(words + 1, floats, 8);
    for (Reader kind : kAllReaders)
    {
        // Stored afresh for each reader, since the bytes are patched, and for the swapped reader
        // also reversed, in place.
        StoredBlob blob = orvex::test::StoreBlobHolder(holder);
        uint32_t pattern[3];
        std::memcpy(pattern, words, sizeof(words));
        // 0x40000000 is 1,073,741,824 elements. At 4 bytes each that is exactly 2^32 bytes, which
        // becomes 0 in 32-bit arithmetic, so the count has to be held against the remaining bytes
        // without such a product.
        uint32_t huge = 0x40000000u;
        if (kind == Reader::Swapped)
        {
            // The swap has to come before the search and the patch, because it follows the type
            // tree and relies on the stored counts. The pattern and the new count are then swapped
            // as well, so that they match the bytes they are compared with and written into.
            ASSERT_TRUE(orvex::test::SwapBytesAlongTypeTree(blob.tree, blob.bytes.data(), blob.bytes.size()));
            for (uint32_t& word : pattern)
                word = __builtin_bswap32(word);
            huge = __builtin_bswap32(huge);
        }
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(pattern);
        auto at = std::search(blob.bytes.begin(), blob.bytes.end(), begin, begin + sizeof(pattern));
        // The iterator is dereferenced on the next line, so a pattern that is not found must stop
        // the test here.
        ASSERT_NE(blob.bytes.end(), at);
        // Only the count is replaced. The two floats stay in place, so the array claims far more
        // than the bytes that follow it can supply.
        std::memcpy(&*at, &huge, 4);
        ControllerHolder read;
        // The bytes are already in the order this reader expects, the swap having been done above,
        // so they go in as they are.
        EXPECT_FALSE(orvex::test::ReadBlobHolderAsGiven(read, blob.bytes.data(), blob.bytes.size(), blob.tree, kind))
            << ReaderName(kind);
        EXPECT_EQ(nullptr, read.constant) << ReaderName(kind);
        // Nothing was made for the count: one block of the recorded size.
        EXPECT_EQ(1u, BlockCount(read.allocator)) << ReaderName(kind);
    }
}

// Each fault is one the evaluation would follow out of its records: the
// checks after a read drop such a constant.
TEST(ControllerConstant, ChecksRefuseWhatEvaluationCannotFollow)
{
    // These helpers return references into the constant, so a case alters the fixture in place.
    // They follow pointers without checks and rely on the records that BuildController makes: one
    // state machine, and in states 0, 1 and 2 a tree whose root has 1D, 2D and direct blend data.
    auto machine = [](ControllerConstant& c) -> StateMachineConstant& { return *c.m_StateMachineArray[0]; };
    auto state = [&](ControllerConstant& c, uint32_t s) -> StateConstant& {
        return *machine(c).m_StateConstantArray[s];
    };
    auto root = [&](ControllerConstant& c, uint32_t s) -> BlendTreeNodeConstant& {
        return *state(c, s).m_BlendTreeConstantArray[0]->m_NodeArray[0];
    };
    struct Case
    {
        const char* what;
        std::function<void(ControllerConstant&)> damage;
    };
    // Many faults sit right at a limit: state 3 exists while destination 4 is refused, and a tree
    // index of -2 is refused where -1 would pass. A child index must be greater than its parent's,
    // so that descending a tree always ends; index 0 under root 0 would lead back to the root
    // itself. Shrinking a count stands for an array too short for the children or motion sets that
    // index it.
    const Case cases[] = {
        {"a layer's state machine", [](ControllerConstant& c) { c.m_LayerArray[1]->m_StateMachineIndex = 1; }},
        {"a layer's motion set", [](ControllerConstant& c) { c.m_LayerArray[1]->m_StateMachineMotionSetIndex = 2; }},
        {"the default state", [&](ControllerConstant& c) { machine(c).m_DefaultState = 4; }},
        {"a state's destination",
         [&](ControllerConstant& c) { state(c, 3).m_TransitionConstantArray[0]->m_DestinationState = 4; }},
        {"a selector destination",
         [&](ControllerConstant& c) { state(c, 0).m_TransitionConstantArray[1]->m_DestinationState = 30002; }},
        {"an any-state destination",
         [&](ControllerConstant& c) { machine(c).m_AnyStateTransitionConstantArray[0]->m_DestinationState = 29999; }},
        {"a selector's own destination",
         [&](ControllerConstant& c) {
             machine(c).m_SelectorStateConstantArray[1]->m_TransitionConstantArray[0]->m_Destination = 9;
         }},
        {"a tree index", [&](ControllerConstant& c) { state(c, 1).m_BlendTreeConstantIndexArray[1] = 2; }},
        {"a tree index below -1", [&](ControllerConstant& c) { state(c, 1).m_BlendTreeConstantIndexArray[0] = -2; }},
        {"fewer motion sets than the machine's",
         [&](ControllerConstant& c) { state(c, 2).m_BlendTreeConstantIndexCount = 1; }},
        {"a child before its parent", [&](ControllerConstant& c) { root(c, 0).m_ChildIndices[1] = 0; }},
        {"a child past the nodes", [&](ControllerConstant& c) { root(c, 0).m_ChildIndices[2] = 4; }},
        {"1D thresholds short of the children",
         [&](ControllerConstant& c) { root(c, 0).m_Blend1dData->m_ChildThresholdCount = 2; }},
        {"no 2D data", [&](ControllerConstant& c) { root(c, 1).m_Blend2dData.Reset(); }},
        {"pair arrays short of n x n",
         [&](ControllerConstant& c) { root(c, 1).m_Blend2dData->m_ChildPairVectorCount = 3; }},
        {"a neighbour past the children",
         [&](ControllerConstant& c) { root(c, 1).m_Blend2dData->m_ChildNeighborListArray[0].m_NeighborArray[0] = 3; }},
        {"direct parameters short of the children",
         [&](ControllerConstant& c) { root(c, 2).m_BlendDirectData->m_ChildBlendEventIDCount = 1; }},
        {"a parameter's index past its defaults", [](ControllerConstant& c) { c.m_Values->m_ValueArray[1].m_Index = 2; }},
        {"a trigger past the bools", [](ControllerConstant& c) { c.m_Values->m_ValueArray[4].m_Index = 2; }},
    };
    // A new fixture is built for each case, so every refusal is due to a single fault.
    for (const Case& c : cases)
    {
        ControllerHolder holder;
        orvex::test::BuildController(holder);
        c.damage(*holder.constant);
        // The check reports a description through this pointer when it refuses a constant; it
        // starts as null so that a missing description shows.
        const char* fault = nullptr;
        EXPECT_FALSE(CheckControllerConstant(*holder.constant, &fault)) << c.what;
        EXPECT_NE(nullptr, fault) << c.what;
        // Read back, the constant is dropped by every reader.
        StoredBlob stored = orvex::test::StoreBlobHolder(holder);
        // Writing does not refuse the damage, so the faults reach the bytes. The case without 2D
        // data changes on the way: the null pointer is written as a default record, and what is
        // read back has empty arrays that are too short for the node's children.
        for (Reader kind : kAllReaders)
        {
            ControllerHolder read;
            orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind);
            EXPECT_EQ(nullptr, read.constant) << c.what << ", " << ReaderName(kind);
        }
    }
    // A parameter of a kind without storage is never read: no fault.
    ControllerHolder holder;
    orvex::test::BuildController(holder);
    holder.constant->m_Values->m_ValueArray[0].m_Type = 5;
    holder.constant->m_Values->m_ValueArray[0].m_Index = 1000;
    // A parameter's index is held against the defaults that its type selects. Type 5 selects none,
    // so 1000 passes here, while an index of 2 was refused for parameters 1 and 4 above.
    EXPECT_TRUE(CheckControllerConstant(*holder.constant));
}

// The two per-motion-set arrays of a state share a count; stored sizes that
// differ end the read.
TEST(ControllerConstant, MotionSetArraysOfDifferentSizesEndTheRead)
{
    ControllerHolder holder;
    orvex::test::BuildController(holder);
    const StateConstant& state = *holder.constant->m_StateMachineArray[0]->m_StateConstantArray[3];
    // Copied out so that the values can be used to find this state's index array in the stored
    // bytes.
    const std::vector<int32_t> trees(state.m_BlendTreeConstantIndexArray.Get(),
                                     state.m_BlendTreeConstantIndexArray.Get() + state.m_BlendTreeConstantIndexCount);
    StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    // Only the index array is altered. The leaf infos stored for the same state keep their old
    // size, and the two no longer agree.
    ASSERT_TRUE(orvex::test::SpliceStoredArray(stored.bytes, trees, 3, -1));
    for (Reader kind : kAllReaders)
    {
        ControllerHolder read;
        orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind);
        EXPECT_EQ(nullptr, read.constant) << ReaderName(kind);
    }
}
}

#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

namespace controller_constant_tests
{
using orvex::test::ScopedObject;

// The stream writer's bytes of an object (as a file stores them).
dynamic_array<uint8_t> WriteObject(Object& object)
{
    return orvex::test::WriteObjectBytes(object, kNoTransferInstructionFlags);
}

TEST(AnimatorControllerAsset, StoredFieldsInOrder)
{
    ScopedObject<AnimatorController> controller;
    const TypeTree tree = orvex::test::ObjectTypeTree(*controller);
    EXPECT_EQ(5, tree.Root()->m_Version);
    std::vector<std::string> fields;
    // Follows siblings only, so the list holds the top-level fields. Their order is the order of
    // the bytes in the stream, which makes a reordering a format change even if every name stays.
    for (TypeTreeIterator child = tree.Root().FirstChild(); !child.IsNull(); child = child.NextSibling())
        fields.push_back(child.GetFieldName());
    EXPECT_EQ((std::vector<std::string>{"m_Name", "m_ControllerSize", "m_Controller", "m_TOS", "m_AnimationClips",
                                        "m_StateMachineBehaviourVectorDescription", "m_StateMachineBehaviours",
                                        "m_MultiThreadedStateMachine"}),
              fields);
    blob_checks::ExpectStoredNodes(
        tree, {
                  {"m_TOS", "map", 1},
                  {"m_TOS.Array.data", "pair", 1},
                  {"m_TOS.Array.data.second", "string", 1},
                  {"m_AnimationClips.Array.data", "PPtr<AnimationClip>", 1},
                  {"m_StateMachineBehaviourVectorDescription", "StateMachineBehaviourVectorDescription", 1},
                  {"m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourRanges", "map", 1},
                  {"m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourRanges.Array.data.first", "StateKey", 1},
                  {"m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourRanges.Array.data.second.m_Count",
                   "unsigned int", 1},
                  {"m_StateMachineBehaviours.Array.data", "PPtr<MonoBehaviour>", 1},
              });
    const TypeTreeIterator flag = FindNodeByPath(tree.Root(), "m_MultiThreadedStateMachine");
    // Comparing with the full mask requires both flags. A test for nonzero would pass with just
    // one of them.
    EXPECT_EQ(kHideInEditorMask | kAlignBytesFlag, flag->m_MetaFlags & (kHideInEditorMask | kAlignBytesFlag));
}

TEST(AnimatorControllerAsset, RoundTripsWithItsTablesThroughEveryReader)
{
    ScopedObject<AnimatorController> controller;
    controller->SetName("walker");
    orvex::test::BuildController(*controller);
    controller->m_TOS[9] = "Run";
    controller->m_TOS[2] = "Base Layer";
    controller->m_MultiThreadedStateMachine = false;
    auto& ranges = controller->m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourRanges;
    // The ranges select runs of the index list {4, 5, 6} by start and count: {0, 2} covers 4 and
    // 5, {2, 1} covers 6, and {3, 0} is an empty range starting at the end.
    ranges.push_back(std::make_pair(StateKey{3, 0}, StateRange{0, 2}));
    ranges.push_back(std::make_pair(StateKey{3, 1}, StateRange{2, 1}));
    // The state ID has its top bit set and the layer index is negative, so a reader that mixed up
    // signed and unsigned, or lost high bits, would show it in the checks below.
    ranges.push_back(std::make_pair(StateKey{0x90000000u, -1}, StateRange{3, 0}));
    controller->m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourIndices.assign({4, 5, 6});
    const dynamic_array<uint8_t> bytes = WriteObject(*controller);
    const TypeTree tree = orvex::test::ObjectTypeTree(*controller);
    // Walked after WriteObject, for the same reason as with the bare holder: writing can replace
    // null pointers with default records.
    const uint64_t walked = Walk(*controller->GetControllerConstant());
    for (Reader kind : kAllReaders)
    {
        ScopedObject<AnimatorController> read;
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read, bytes, tree, kind)) << ReaderName(kind);
        ASSERT_NE(nullptr, read->GetControllerConstant()) << ReaderName(kind);
        EXPECT_EQ(walked, Walk(*read->GetControllerConstant())) << ReaderName(kind);
        EXPECT_EQ(controller->m_ControllerSize, read->m_ControllerSize);
        // The recorded size was sufficient, so the whole constant fits in the one block reserved
        // for it.
        EXPECT_EQ(1u, BlockCount(read->GetBlobAllocator())) << ReaderName(kind);
        EXPECT_EQ("Run", read->StringFromID(9));
        // An ID that is not in the table gives an empty string and is not an error.
        EXPECT_EQ("", read->StringFromID(5));
        EXPECT_FALSE(read->GetMultiThreadedStateMachine());
        const auto& readRanges = read->m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourRanges;
        ASSERT_EQ(3u, readRanges.size());
        EXPECT_EQ(0x90000000u, readRanges[2].first.m_StateID);
        EXPECT_EQ(-1, readRanges[2].first.m_LayerIndex);
        EXPECT_EQ(2u, readRanges[1].second.m_StartIndex);
        // Writing the object again must give the same bytes, which also covers the table entries
        // and range fields not checked one by one above.
        EXPECT_EQ(Bytes(bytes), Bytes(WriteObject(*read))) << ReaderName(kind);
        // The bindings are looked for after OnAfterLoad, so reading alone is not relied on to
        // provide them.
        read->OnAfterLoad(0);
        EXPECT_NE(nullptr, read->GetAnimationSetBindings());
    }
}

TEST(AnimatorControllerAsset, ATableWithAnIDTwiceKeepsTheFirstText)
{
    ScopedObject<AnimatorController> controller;
    controller->m_TOS[4] = "first";
    controller->m_TOS[8] = "second";
    dynamic_array<uint8_t> bytes = WriteObject(*controller);
    const TypeTree tree = orvex::test::ObjectTypeTree(*controller);
    // The second entry's ID becomes the first's: (8, "second") -> (4, "second").
    const uint8_t pattern[] = {8, 0, 0, 0, 6, 0, 0, 0, 's', 'e', 'c'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern));
    ASSERT_NE(bytes.end(), at);
    *at = 4;
    for (Reader kind : {Reader::Stream, Reader::Converting})
    {
        ScopedObject<AnimatorController> read;
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read, bytes, tree, kind));
        // The repeated entry is read past but not added, and the read as a whole still succeeds.
        // Letting the later entry win would give "second" here.
        EXPECT_EQ(1u, read->m_TOS.size());
        EXPECT_EQ("first", read->StringFromID(4));
    }
}

// A constant that fails the checks is not kept: an error on the controller,
// no bindings, and an animator builds nothing from it.
TEST(AnimatorControllerAsset, ACorruptConstantIsDroppedWithAnError)
{
    ScopedObject<AnimatorController> controller;
    controller->SetName("broken");
    orvex::test::BuildController(*controller);
    // Writing does not run the checks, so the bad default state reaches the bytes and is found
    // only by the readers.
    controller->GetControllerConstant()->m_StateMachineArray[0]->m_DefaultState = 99;
    controller->m_MultiThreadedStateMachine = false;
    const dynamic_array<uint8_t> bytes = WriteObject(*controller);
    const TypeTree tree = orvex::test::ObjectTypeTree(*controller);
    for (Reader kind : kAllReaders)
    {
        ScopedObject<AnimatorController> read;
        // Made inside the loop and before the read, so each reader is expected to log exactly one
        // matching error of its own.
        orvex::test::LogCapture log;
        orvex::test::ReadObjectBytes(*read, bytes, tree, kind);
        EXPECT_EQ(nullptr, read->GetControllerConstant()) << ReaderName(kind);
        // The message can name the controller because m_Name is stored ahead of the constant and
        // has been read by then.
        const auto errors = log.LogEntriesContaining("The controller constant of 'broken' is corrupt");
        ASSERT_EQ(1u, errors.size()) << ReaderName(kind);
        // The error has to belong to the object being read, not to the controller the bytes came
        // from.
        EXPECT_EQ(read->GetInstanceID(), errors[0].instanceID);
        // What was read after the constant is still there.
        EXPECT_FALSE(read->GetMultiThreadedStateMachine());
        // OnAfterLoad has to cope with a missing constant: it runs without one and leaves the
        // bindings null. The allocator has no block left either, so the dropped records do not
        // stay in memory with the asset.
        read->OnAfterLoad(0);
        EXPECT_EQ(nullptr, read->GetAnimationSetBindings());
        EXPECT_EQ(nullptr, read->GetBlobAllocator().GetFirstBlock());
    }
}
}
