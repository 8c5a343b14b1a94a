/*
 * Checks how a muscle clip constant is written to a blob and read back by the different readers.
 * Most tests build a clip from a MuscleClipSpec, store it to bytes plus a type tree, sometimes
 * alter the bytes, the tree or the clip, and read the result into a MuscleClipHolder. They then
 * look at the fields, at the bytes written again or at the holder's allocator, which owns the
 * memory the constant was read into. Shared round trip, node and size checks come from
 * blob_checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "tests/Runtime/Animation/BlobChecks.h"

namespace clip_muscle_constant_tests
{
using namespace galvrin;
using orvex::test::BlobReadOptions;
using orvex::test::BlockCount;
using orvex::test::kAllReaders;
using orvex::test::MuscleClipHolder;
using orvex::test::MuscleClipSpec;
using orvex::test::Reader;
using orvex::test::ReaderName;
using orvex::test::StoredBlob;

using blob_checks::Bytes;

// Overwrites the stored count of the array holding elements (found as
// count and elements in the bytes, in the other byte order when swapped).
void SetStoredCount(dynamic_array<uint8_t>& bytes, const float* elements, uint32_t count, uint32_t newCount,
                    bool swapped)
{
    // Holds the old count, the elements and, last, the new count. For 12 elements that makes 14
    // words, of which the first 13 are searched for.
    std::vector<uint32_t> words(1 + size_t(count));
    words[0] = count;
    std::memcpy(words.data() + 1, elements, 4 * size_t(count));
    // Appended before the swap so that the new count ends up in the same byte order as the data it
    // is written into.
    words.push_back(newCount);
    if (swapped)
        for (uint32_t& word : words)
            word = __builtin_bswap32(word);
    // Sized without the appended word, since the new count does not occur in the bytes yet.
    // Searching for the elements along with the count keeps another field with the same number
    // from matching.
    std::vector<uint8_t> pattern(4 * (1 + size_t(count)));
    std::memcpy(pattern.data(), words.data(), pattern.size());
    auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    // A failed ASSERT returns from this helper, so the copy below never writes through the end
    // iterator.
    ASSERT_NE(bytes.end(), at);
    // Replaces only the count word at the start of the match. The elements and the total length
    // stay, so the count no longer agrees with the data behind it.
    std::memcpy(&*at, &words.back(), 4);
}

TEST(ClipMuscleConstant, NewConstantDefaults)
{
    const ClipMuscleConstant constant;
    EXPECT_EQ(1.0f, constant.m_StopTime);
    EXPECT_EQ(0.0f, constant.m_StartTime);
    EXPECT_TRUE(constant.m_KeepOriginalPositionY);
    const bool others[] = {constant.m_Mirror,
                           constant.m_LoopTime,
                           constant.m_LoopBlend,
                           constant.m_LoopBlendOrientation,
                           constant.m_LoopBlendPositionY,
                           constant.m_LoopBlendPositionXZ,
                           constant.m_KeepOriginalOrientation,
                           constant.m_KeepOriginalPositionXZ,
                           constant.m_HeightFromFeet};
    for (bool b : others)
        EXPECT_FALSE(b);
    EXPECT_EQ(xform(), constant.m_StartX);
    EXPECT_EQ(xform(), constant.m_LeftFootStartX);
    EXPECT_EQ(xform(), constant.m_RightFootStartX);
    EXPECT_EQ(float4(), constant.m_AverageSpeed);
    EXPECT_EQ(0.0f, constant.m_AverageAngularSpeed);
    // -1 marks a slot without a curve; 0 would not do, as it is a valid index.
    EXPECT_TRUE(std::all_of(std::begin(constant.m_IndexArray), std::end(constant.m_IndexArray),
                            [](int32_t i) { return i == -1; }));
    EXPECT_TRUE(constant.m_Clip.IsNull());
    EXPECT_EQ(0u, constant.m_ValueArrayDeltaCount);
    const xform identity = constant.m_DeltaPose.m_RootX;
    // The delta pose's root starts as a real identity, with w of the rotation and the scales at 1.
    EXPECT_EQ((float4{0, 0, 0, 1}), identity.q);
    EXPECT_EQ((float4{1, 1, 1, 1}), identity.s);
    EXPECT_EQ(10u, ValueConstant().m_Type);
}

TEST(ClipMuscleConstant, AClipWithoutOneWritesADefaultConstant)
{
    MuscleClipHolder holder;
    // An arbitrary number unrelated to the real size. It comes back as 1234 below, so writing
    // stores the field as it stands and does not work it out again.
    holder.size = 1234;
    StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    // The size field, then 1672 bytes for a constant with empty arrays; a
    // human pose alone takes 896.
    EXPECT_EQ(4u + 1672u, stored.bytes.size());
    HumanPose pose;
    EXPECT_EQ(896u, orvex::test::WriteValueBytes(pose).size());
    // The written constant stays with the clip, with a zeroed Clip.
    ASSERT_NE(nullptr, holder.constant);
    // Has to hold before the next lines go through the pointer.
    ASSERT_FALSE(holder.constant->m_Clip.IsNull());
    EXPECT_EQ(0u, GetClipCurveCount(holder.constant->m_Clip.Get()));
    EXPECT_FALSE(holder.constant->m_Clip->m_Binding.IsNull());

    for (Reader kind : kAllReaders)
    {
        // A new holder for each reader, so values left by the previous reader cannot make a check
        // pass.
        MuscleClipHolder read;
        ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind)) << ReaderName(kind);
        EXPECT_EQ(1234u, read.size);
        ASSERT_NE(nullptr, read.constant);
        EXPECT_EQ(1.0f, read.constant->m_StopTime) << ReaderName(kind);
        EXPECT_TRUE(read.constant->m_KeepOriginalPositionY);
        EXPECT_EQ(-1, read.constant->m_IndexArray[0]);
        EXPECT_EQ(0u, GetClipCurveCount(read.constant->m_Clip.Get()));
    }
}

TEST(ClipMuscleConstant, StoredTypeTree)
{
    // The holder is left empty, yet the tree must describe what lies behind offset pointers and
    // inside arrays, such as the ValueConstant elements of the binding.
    MuscleClipHolder holder;
    TypeTree tree = orvex::test::ValueTypeTree(holder);
    blob_checks::ExpectStoredNodes(tree, {
        {"m_MuscleClipSize", "unsigned int", 1},
        {"m_MuscleClip", "ClipMuscleConstant", 2},
        {"m_MuscleClip.m_DeltaPose", "HumanPose", 1},
        {"m_MuscleClip.m_DeltaPose.m_RootX.q.w", "float", 1},
        {"m_MuscleClip.m_DeltaPose.m_GoalArray", "staticvector", 1},
        {"m_MuscleClip.m_DeltaPose.m_GoalArray.Array.data", "HumanGoal", 1},
        {"m_MuscleClip.m_DeltaPose.m_LeftHandPose.m_DoFArray", "staticvector", 1},
        {"m_MuscleClip.m_Clip", "OffsetPtr", 1},
        {"m_MuscleClip.m_Clip.data", "Clip", 1},
        {"m_MuscleClip.m_Clip.data.m_StreamedClip.data", "vector", 1},
        {"m_MuscleClip.m_Clip.data.m_DenseClip.m_FrameCount", "int", 1},
        {"m_MuscleClip.m_Clip.data.m_Binding.data", "ValueArrayConstant", 1},
        {"m_MuscleClip.m_Clip.data.m_Binding.data.m_ValueArray.Array.data", "ValueConstant", 1},
        {"m_MuscleClip.m_IndexArray", "staticvector", 1},
        {"m_MuscleClip.m_ValueArrayDelta.Array.data", "ValueDelta", 1},
        {"m_MuscleClip.m_HeightFromFeet", "bool", 1},
    });
    // The one alignment point: after the bools.
    EXPECT_NE(0u, FindNodeByPath(tree.Root(), "m_MuscleClip.m_HeightFromFeet")->m_MetaFlags & kAlignBytesFlag);
    EXPECT_EQ(0u, FindNodeByPath(tree.Root(), "m_MuscleClip.m_DeltaPose")->m_MetaFlags);
}

TEST(ClipMuscleConstant, RoundTripsEveryCurveKindThroughEveryReader)
{
    // The first number counts streamed curves, the third dense curves, the fourth their frames and
    // the fifth constant curves; the flag says whether there are values. The first spec thus has 3
    // + 5 + 2 = 10 curves and 5 * 6 = 30 dense samples.
    const MuscleClipSpec specs[] = {
        {3, 4, 5, 6, 2, true},   // streamed, dense and constant curves
        {0, 0, 60, 30, 0, true}, // dense only
        {0, 0, 0, 0, 4, false},  // constants, no values
    };
    for (const MuscleClipSpec& spec : specs)
    {
        MuscleClipHolder holder;
        orvex::test::BuildMuscleClip(holder, spec);
        // The helper compares written bytes; the lambda adds direct looks at two fields, because a
        // read and a write that were wrong in the same way could still give equal bytes.
        blob_checks::ExpectRoundTrips(holder, "a clip", [&](const MuscleClipHolder& read) {
            EXPECT_EQ(holder.constant->m_IndexArray[2], read.constant->m_IndexArray[2]);
            EXPECT_EQ(holder.constant->m_LoopTime, read.constant->m_LoopTime);
        });
    }
}

TEST(ClipMuscleConstant, StaticVectorsKeepWhatTheirCapacityHolds)
{
    MuscleClipHolder holder;
    orvex::test::BuildMuscleClip(holder, {0, 0, 4, 3, 2, true});
    // Copied before the stored array is altered, as the reference for the slots that are kept.
    const std::vector<int32_t> stored(std::begin(holder.constant->m_IndexArray), std::end(holder.constant->m_IndexArray));
    const std::vector<uint8_t> original = Bytes(orvex::test::WriteValueBytes(holder));
    struct Case
    {
        uint32_t count;
        size_t keptEntries;
    };
    // Three entries fill only the first three slots; 140 keep the first 134
    // and skip six, and the fields after them are read from the right place.
    const Case cases[] = {{3, 3}, {140, kHumanCurveCount}};
    for (const Case& c : cases)
    {
        // Stored anew for each case, because the splice changes the bytes in place.
        StoredBlob blob = orvex::test::StoreBlobHolder(holder);
        ASSERT_TRUE(orvex::test::SpliceStoredArray(blob.bytes, stored, c.count, 77));
        for (Reader kind : kAllReaders)
        {
            MuscleClipHolder read;
            ASSERT_TRUE(orvex::test::ReadBlobHolder(read, blob.bytes, blob.tree, kind)) << ReaderName(kind);
            // With a count of 3, slots 0 to 2 match the stored entries and 3 to 133 keep the
            // default -1. With 140, the 134 slots are filled and the surplus appears nowhere.
            for (size_t slot = 0; slot < kHumanCurveCount; ++slot)
                EXPECT_EQ(slot < c.keptEntries ? stored[slot] : -1, read.constant->m_IndexArray[slot])
                    << ReaderName(kind) << " count " << c.count << " slot " << slot;
            // These catch a wrong read position: if the six surplus entries of four bytes were not
            // skipped, what follows would be read 24 bytes too early.
            EXPECT_EQ(holder.constant->m_ValueArrayDeltaCount, read.constant->m_ValueArrayDeltaCount);
            EXPECT_EQ(holder.constant->m_Mirror, read.constant->m_Mirror);
            // Only here are the original bytes expected back, since the 134 kept entries are the
            // whole original array. After a count of 3 the other slots hold -1 instead of what was
            // stored.
            if (c.count == 140)
            {
                EXPECT_EQ(original, Bytes(orvex::test::WriteValueBytes(read))) << ReaderName(kind);
            }
        }
    }
}

TEST(ClipMuscleConstant, TheRecordedSizeIsAHint)
{
    MuscleClipHolder holder;
    // Two dense curves of two frames, just 4 samples. The helper's bound grows with the stored
    // bytes, so a small clip keeps it far below the 4 GiB that the larger recorded size asks for.
    orvex::test::BuildMuscleClip(holder, {0, 0, 2, 2, 0, true});
    blob_checks::ExpectTheRecordedSizeIsAHint(holder);
}

TEST(ClipMuscleConstant, CountsTheBytesCannotHoldEndTheRead)
{
    MuscleClipHolder holder;
    // Three dense curves of four frames give the 12 samples whose stored count is replaced below.
    orvex::test::BuildMuscleClip(holder, {0, 0, 3, 4, 0, true});
    const DenseClip& dense = holder.constant->m_Clip->m_DenseClip;
    for (Reader kind : kAllReaders)
    {
        StoredBlob stored = orvex::test::StoreBlobHolder(holder);
        // The swap comes before the count is replaced, since SetStoredCount is told to look for
        // the pattern in swapped order. It also lets the swap work on bytes whose counts are still
        // true.
        if (kind == Reader::Swapped)
        {
            ASSERT_TRUE(orvex::test::SwapBytesAlongTypeTree(stored.tree, stored.bytes.data(), stored.bytes.size()));
        }
        // 0x40000000 floats of 4 bytes are exactly 4 GiB, a product that wraps to 0 in 32 bits. A
        // size check done in 32-bit arithmetic would therefore let this count through.
        SetStoredCount(stored.bytes, dense.m_SampleArray.Get(), dense.m_SampleArraySize, 0x40000000u,
                       kind == Reader::Swapped);
        MuscleClipHolder read;
        EXPECT_FALSE(orvex::test::ReadBlobHolderAsGiven(read, stored.bytes.data(), stored.bytes.size(), stored.tree,
                                                        kind))
            << ReaderName(kind);
        // A failed read still leaves the constant and its clip in the holder, with the sample
        // array null, so callers have to go by the returned result.
        ASSERT_NE(nullptr, read.constant);
        EXPECT_TRUE(read.constant->m_Clip->m_DenseClip.m_SampleArray.IsNull()) << ReaderName(kind);
        // Nothing was made for the count: one block of the recorded size.
        EXPECT_EQ(1u, BlockCount(read.allocator)) << ReaderName(kind);
    }
}

TEST(ClipMuscleConstant, VersionOneLoopsWithItsLoopBlend)
{
    MuscleClipHolder holder;
    orvex::test::BuildMuscleClip(holder, {0, 0, 1, 2, 0, true});
    // The two flags are set to opposite values; were they equal, taking one from the other would
    // not show.
    holder.constant->m_LoopTime = false;
    holder.constant->m_LoopBlend = true;
    StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    struct Case
    {
        int version;
        bool loopTime;
    };
    // Version 1 takes the loop time from the loop blend, so the stored false reads as true.
    // Version 2 keeps the stored false.
    const Case cases[] = {{1, true}, {2, false}};
    for (const Case& c : cases)
    {
        // The bytes are the same in both cases and only the version on the tree's node differs, so
        // the outcome depends on the converting reader's look at that version.
        const TypeTree tree = orvex::test::OlderStoredTree(stored.tree, "m_MuscleClip", c.version);
        MuscleClipHolder read;
        ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, tree, Reader::Converting));
        EXPECT_EQ(c.loopTime, read.constant->m_LoopTime) << c.version;
        EXPECT_TRUE(read.constant->m_LoopBlend);
    }
}

TEST(ClipMuscleConstant, ASecondReadFillsTheConstantInPlace)
{
    MuscleClipHolder holder;
    orvex::test::BuildMuscleClip(holder, {0, 0, 3, 2, 1, true});
    StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    MuscleClipHolder read;
    ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, Reader::Stream));
    // The addresses from the first read are kept, to show that later reads into the same holder
    // reuse the constant, the clip and the binding. Pointers to these three stay valid across
    // reads.
    ClipMuscleConstant* constant = read.constant;
    Clip* clip = constant->m_Clip.Get();
    ValueArrayConstant* binding = clip->m_Binding.Get();
    const float* samples = clip->m_DenseClip.m_SampleArray.Get();
    for (Reader kind : kAllReaders)
    {
        ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind));
        EXPECT_EQ(constant, read.constant);
        EXPECT_EQ(clip, constant->m_Clip.Get());
        EXPECT_EQ(binding, clip->m_Binding.Get());
        // Arrays get fresh storage in the same chain.
        EXPECT_NE(samples, clip->m_DenseClip.m_SampleArray.Get()) << ReaderName(kind);
        // Moves on to the newest array, so each pass is compared with the one before it. A sample
        // pointer held across a read no longer points at the clip's current data.
        samples = clip->m_DenseClip.m_SampleArray.Get();
        EXPECT_EQ(Bytes(stored.bytes), Bytes(orvex::test::WriteValueBytes(read)));
    }
}

TEST(ClipMuscleConstant, ReadsLeaveNothingOutOfBounds)
{
    struct Case
    {
        const char* what;
        // damage runs on the built constant before it is stored, check on what a reader made of
        // it. The bad values thus travel through the bytes, and it is the read that has to mend
        // them.
        std::function<void(ClipMuscleConstant&)> damage;
        std::function<void(const ClipMuscleConstant&)> check;
    };
    // One streamed curve, 2 dense curves of 3 frames and one constant: 4
    // curves, 4 deltas.
    const Case cases[] = {
        {"index entries past the curves or deltas, or below -1",
         [](ClipMuscleConstant& c) {
             // With 4 curves and 4 deltas the valid indices are 0 to 3: 4 is the first one past
             // the end and 3 the last that is kept. The -5 and the largest int cover both far
             // ends, the latter in the last slot.
             c.m_IndexArray[0] = 4;
             c.m_IndexArray[1] = 3;
             c.m_IndexArray[2] = -5;
             c.m_IndexArray[133] = 0x7FFFFFFF;
         },
         [](const ClipMuscleConstant& c) {
             EXPECT_EQ(-1, c.m_IndexArray[0]);
             EXPECT_EQ(3, c.m_IndexArray[1]);
             EXPECT_EQ(-1, c.m_IndexArray[2]);
             EXPECT_EQ(-1, c.m_IndexArray[133]);
         }},
        {"fewer deltas than curves",
         [](ClipMuscleConstant& c) {
             // An index must fit both limits. There are still 4 curves, but a single delta leaves
             // only index 0, so 1 is reset.
             c.m_ValueArrayDeltaCount = 1;
             c.m_IndexArray[0] = 0;
             c.m_IndexArray[1] = 1;
         },
         [](const ClipMuscleConstant& c) {
             EXPECT_EQ(0, c.m_IndexArray[0]);
             EXPECT_EQ(-1, c.m_IndexArray[1]);
         }},
        {"dense samples short of frames times curves",
         [](ClipMuscleConstant& c) {
             // Four frames of 2 curves need 8 samples, and the clip holds 3 * 2 = 6.
             c.m_Clip->m_DenseClip.m_FrameCount = 4;
             c.m_IndexArray[0] = 3;
         },
         [](const ClipMuscleConstant& c) {
             const DenseClip& dense = c.m_Clip->m_DenseClip;
             // The dense part is dropped whole, not cut to the frames that would fit, so counts
             // and array agree on being empty.
             EXPECT_EQ(0, dense.m_FrameCount);
             EXPECT_EQ(0u, dense.m_CurveCount);
             EXPECT_TRUE(dense.m_SampleArray.IsNull());
             EXPECT_EQ(0u, dense.m_SampleArraySize);
             // The streamed and the constant curve are left.
             EXPECT_EQ(-1, c.m_IndexArray[0]);
             // Dropping 2 dense curves leaves 2 in total, so index 3 falls away while the 0 in
             // slot 5 still fits. Indices are thus held against the count left after the curves
             // are mended.
             EXPECT_EQ(0, c.m_IndexArray[5]);
         }},
        {"a negative frame count",
         [](ClipMuscleConstant& c) { c.m_Clip->m_DenseClip.m_FrameCount = -1; },
         [](const ClipMuscleConstant& c) { EXPECT_EQ(0u, c.m_Clip->m_DenseClip.m_CurveCount); }},
        {"streamed curves the first frame cannot hold",
         [](ClipMuscleConstant& c) { c.m_Clip->m_StreamedClip.curveCount = 1000; },
         [](const ClipMuscleConstant& c) {
             // A frame too short for 1000 curves empties the streamed part only; the dense part
             // keeps its 2 curves.
             EXPECT_EQ(0u, c.m_Clip->m_StreamedClip.curveCount);
             EXPECT_TRUE(c.m_Clip->m_StreamedClip.data.IsNull());
             EXPECT_EQ(2u, c.m_Clip->m_DenseClip.m_CurveCount);
         }},
    };
    for (const Case& c : cases)
        for (Reader kind : kAllReaders)
        {
            MuscleClipHolder holder;
            // Built again for each reader, because damage changes the constant itself.
            orvex::test::BuildMuscleClip(holder, {1, 1, 2, 3, 1, true});
            holder.constant->m_IndexArray[5] = 0;
            c.damage(*holder.constant);
            StoredBlob stored = orvex::test::StoreBlobHolder(holder);
            MuscleClipHolder read;
            // Unlike an impossible array count, these faults do not fail the read: it succeeds
            // with the bad parts reset.
            ASSERT_TRUE(orvex::test::ReadBlobHolder(read, stored.bytes, stored.tree, kind)) << c.what;
            SCOPED_TRACE(std::string(c.what) + ", " + ReaderName(kind));
            c.check(*read.constant);
        }
}
}
