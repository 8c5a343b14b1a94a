/*
 * Checks the stored form of an AnimationClip: field order, compressed rotation keys, upgrades of
 * older versions, and the references a visitor finds. Most tests fill a clip's members directly,
 * write it to bytes and read those bytes into a second clip along a type tree, then compare the
 * two. The tree is the clip's own or an edited copy that passes for an older file, and two small
 * structs stand in for a clip where a test needs to see or produce a layout that the class itself
 * hides. Clips are made through the fixture and destroyed by the test that asked for them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace animation_clip_format_tests
{
using orvex::test::kAllReaders;
using orvex::test::Reader;
using orvex::test::ReaderName;

// The comma expression calls the registration for its side effect and yields true. As a
// namespace-scope initialiser it belongs to static initialisation and not to a single test.
const bool g_Registered = (RegisterAnimationClasses(), true);

// Reads only the compressed rotation list of a stored clip, by name.
struct CompressedListProbe
{
    // Holds the list as it was stored. Reading into a real clip would not show it, because there
    // the compressed curves come back already unpacked in m_RotationCurves.
    dynamic_array<CompressedAnimationCurve> compressed{kMemTempAlloc};
    static const char* GetTypeString() { return "AnimationClip"; }
    static constexpr bool kMightContainPPtr = false;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(compressed, "m_CompressedRotationCurves");
    }
};

// The fields an older writer put before the curves, and its animation type.
struct OlderClipWithAnimationType
{
    // The defaults contradict each other on purpose: legacy is true while the animation type is 2,
    // so the result shows which of the two fields the reader follows.
    std::string name = "old";
    bool legacy = true;
    int32_t animationType = 2;
    static const char* GetTypeString() { return "AnimationClip"; }
    static constexpr bool kMightContainPPtr = false;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version is set before the first field. The curves are absent altogether, so a clip
        // read from this has only these three values to go by.
        transfer.SetVersion(5);
        transfer.Transfer(name, "m_Name", kAlignBytesFlag);
        transfer.Transfer(legacy, "m_Legacy");
        transfer.Align();
        transfer.Transfer(animationType, "m_AnimationType");
    }
};

// Each key gets the same rotation, a unit quaternion (0.36 + 0.64 = 1) that is not the identity,
// so a lost or zeroed component shows up. With an empty list of times the curve has a path and no
// keys.
QuaternionCurve RotationCurve(const char* path, std::initializer_list<float> times)
{
    QuaternionCurve curve;
    curve.path = path;
    for (float t : times)
        curve.curve.AddKey(KeyframeTpl<Quaternionf>(t, Quaternionf(0, 0.6f, 0, 0.8f)));
    return curve;
}

// Class 95 stands for the Animator in these tests, and the upgrades look at it. Passing another
// class, such as 23, gives a curve with the same attribute that an upgrade has to leave alone.
FloatCurve AnimatorCurve(const char* attribute, int32_t classID = 95)
{
    FloatCurve curve;
    curve.attribute = attribute;
    curve.classID = classID;
    curve.curve.AddKey(Keyframe(0.0f, 1.0f));
    return curve;
}

// Reads in the machine's own byte order. The copy makes any offset acceptable regardless of
// alignment, but there is no bounds check: the caller must leave four bytes from the offset on.
uint32_t ReadWord(const dynamic_array<uint8_t>& bytes, size_t at)
{
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + at, 4);
    return word;
}

class AnimationClipFormatTest : public orvex::test::SceneTest
{
protected:
    // The caller owns the clip and ends it with DestroySingleObject. The default name has four
    // characters, and the test that patches a count at byte 12 depends on that length.
    AnimationClip& NewClip(const char* name = "clip")
    {
        AnimationClip* clip =
            static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->SetName(name);
        return *clip;
    }
    // Writes the clip and reads it into a new one with the reader, along
    // tree (the clip's own tree when none is given).
    AnimationClip& RoundTrip(AnimationClip& clip, Reader kind, const TypeTree* tree = nullptr)
    {
        // The bytes are written in the current layout even when another tree is passed, so that
        // tree may differ in version or names but has to describe the same bytes.
        const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(clip, 0);
        const TypeTree own = orvex::test::ObjectTypeTree(clip);
        AnimationClip& read = NewClip("");
        // A non-fatal check, since GoogleTest's ASSERT macros can't be used in a function that
        // returns a value. A failed read is reported and the clip is still returned.
        EXPECT_TRUE(orvex::test::ReadObjectBytes(read, bytes, tree != nullptr ? *tree : own, kind))
            << ReaderName(kind);
        // The load step follows the read, so the tests that use this helper see the clip in its
        // loaded state. The returned clip is the caller's to destroy, in addition to the one
        // passed in.
        read.OnAfterLoad(0);
        return read;
    }
    // The clip's tree with the root's version set, as an older writer stored it.
    static TypeTree StoredAs(AnimationClip& clip, int version,
                             std::initializer_list<std::pair<const char*, const char*>> renames = {})
    {
        TypeTree tree = orvex::test::ObjectTypeTree(clip);
        // Changes the version in the tree alone; the clip and its bytes stay as they are. What
        // differs after a read therefore comes from the reader acting on the version or on the
        // renames.
        tree.GetNode(tree.Root()).m_Version = static_cast<int16_t>(version);
        return orvex::test::OlderStoredTree(tree, "m_Legacy", 1, renames);
    }
};

TEST_F(AnimationClipFormatTest, StoredTreeOrdersTheFieldsAtVersionSix)
{
    AnimationClip& clip = NewClip();
    TypeTree tree = orvex::test::ObjectTypeTree(clip);
    EXPECT_EQ(6, tree.GetNode(tree.Root()).m_Version);
    std::vector<std::string> names;
    // Walks the root's direct children only, so the expected list pins the order of the top-level
    // fields. Reordering a transfer in the class fails here even if a round trip would still
    // succeed.
    for (TypeTreeIterator it = tree.Root().FirstChild(); !it.IsNull(); it = it.NextSibling())
        names.push_back(it.GetFieldName());
    EXPECT_EQ((std::vector<std::string>{"m_Name", "m_Legacy", "m_Compressed", "m_UseHighQualityCurve",
                                        "m_RotationCurves", "m_CompressedRotationCurves", "m_PositionCurves",
                                        "m_ScaleCurves", "m_FloatCurves", "m_PPtrCurves", "m_SampleRate", "m_WrapMode",
                                        "m_Bounds", "m_MuscleClipSize", "m_MuscleClip", "m_ClipBindingConstant",
                                        "m_Events"}),
              names);
    EXPECT_EQ(0x10u, FindNodeByPath(tree.Root(), "m_Compressed")->m_MetaFlags & 0xffu);
    // The three bools take three bytes, and the alignment is carried by the last of them, which
    // brings the next field to a multiple of four.
    EXPECT_NE(0u, FindNodeByPath(tree.Root(), "m_UseHighQualityCurve")->m_MetaFlags & kAlignBytesFlag);
    // Element nodes exist for empty lists too.
    EXPECT_FALSE(FindNodeByPath(tree.Root(), "m_FloatCurves.Array.data.script").IsNull());
    EXPECT_FALSE(FindNodeByPath(tree.Root(), "m_CompressedRotationCurves.Array.data.m_Slopes.m_Range").IsNull());
    EXPECT_FALSE(FindNodeByPath(tree.Root(), "m_ClipBindingConstant.genericBindings.Array.data.isPPtrCurve").IsNull());

    // Left out for a compressed clip only under the flag.
    clip.m_Compressed = true;
    // Both conditions are needed to drop the node. The flag with a compressed clip removes it
    // here, and the flag with an uncompressed clip keeps it below.
    TypeTree skipped;
    GenerateTypeTree(clip, skipped, kSkipCompressedRotationCurves);
    EXPECT_TRUE(FindNodeByPath(skipped.Root(), "m_CompressedRotationCurves").IsNull());
    clip.m_Compressed = false;
    TypeTree plain;
    GenerateTypeTree(clip, plain, kSkipCompressedRotationCurves);
    EXPECT_FALSE(FindNodeByPath(plain.Root(), "m_CompressedRotationCurves").IsNull());
    DestroySingleObject(&clip);
}

// A clip with something in every list comes back the same from every reader
// (the swapped one from the other byte order), writing the same bytes again.
TEST_F(AnimationClipFormatTest, EveryReaderGivesBackTheClipItsBytesDescribe)
{
    // Both forms run through the same expectations, because compression must not be visible in the
    // clip that is read back, apart from its flag and a small loss of precision.
    for (bool compressed : {false, true})
    {
        AnimationClip& clip = NewClip("Walk");
        clip.m_Legacy = true;
        clip.m_Compressed = compressed;
        clip.m_UseHighQualityCurve = false;
        clip.m_RotationCurves.push_back(RotationCurve("Hips", {0.0f, 0.5f}));
        clip.m_RotationCurves.push_back(RotationCurve("Hips/Spine", {0.0f, 1.0f}));
        Vector3Curve position;
        position.path = "Arm";
        position.curve.AddKey(KeyframeTpl<Vector3f>(0.25f, Vector3f(1, 2, 3)));
        clip.m_PositionCurves.push_back(position);
        clip.m_ScaleCurves.push_back(position);
        FloatCurve tint = AnimatorCurve("material._Color.r", 23);
        tint.path = "Body";
        tint.script = PPtr<MonoScript>(InstanceID(0));
        clip.m_FloatCurves.push_back(tint);
        PPtrCurve sprites;
        sprites.attribute = "m_Sprite";
        sprites.classID = 212;
        sprites.curve.push_back(PPtrKeyframe{0.5f, PPtr<Object>()});
        clip.m_PPtrCurves.push_back(sprites);
        clip.m_SampleRate = 30.0f;
        clip.m_WrapMode = 2;
        clip.m_Bounds = AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
        GenericBinding binding{};
        binding.path = 77;
        binding.attribute = 2;
        binding.classID = 4;
        clip.m_ClipBindingConstant.genericBindings.push_back(binding);
        clip.m_ClipBindingConstant.pptrCurveMapping.push_back(PPtr<Object>());
        AnimationEvent event;
        event.time = 0.75f;
        event.functionName = "Step";
        clip.m_Events.push_back(event);

        const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(clip, 0);
        // The name (4 + 4 bytes), the three bools and their alignment, then
        // the plain rotation list: empty when the clip is compressed.
        EXPECT_EQ(compressed ? 0u : 2u, ReadWord(bytes, 12));
        // Together with the count above, this shows that the two curves are in exactly one of the
        // lists: 2 plain and 0 compressed, or 0 plain and 2 compressed.
        CompressedListProbe probe;
        const TypeTree tree = orvex::test::ObjectTypeTree(clip);
        ASSERT_TRUE(orvex::test::ReadValueBytes(probe, bytes, tree, Reader::Converting));
        EXPECT_EQ(compressed ? 2u : 0u, probe.compressed.size());
        for (Reader kind : kAllReaders)
        {
            AnimationClip& read = RoundTrip(clip, kind);
            const std::string what = std::string(ReaderName(kind)) + (compressed ? " compressed" : " plain");
            EXPECT_STREQ("Walk", read.GetName()) << what;
            EXPECT_TRUE(read.m_Legacy) << what;
            EXPECT_EQ(compressed, read.m_Compressed) << what;
            // Two curves in either form: for a compressed clip the reader has to unpack them from
            // the other list into this one.
            ASSERT_EQ(2u, read.m_RotationCurves.size()) << what;
            EXPECT_EQ("Hips/Spine", read.m_RotationCurves[1].path) << what;
            // The tolerance is for the compressed pass, where the rotation is packed into fewer
            // bits and does not come back exactly. Positions are compared exactly in both passes.
            EXPECT_NEAR(0.6f, read.m_RotationCurves[0].curve.GetKey(1).value.y, 0.005f) << what;
            ASSERT_EQ(1u, read.m_PositionCurves.size()) << what;
            EXPECT_EQ(Vector3f(1, 2, 3), read.m_PositionCurves[0].curve.GetKey(0).value) << what;
            ASSERT_EQ(1u, read.m_FloatCurves.size()) << what;
            EXPECT_EQ("material._Color.r", read.m_FloatCurves[0].attribute) << what;
            EXPECT_EQ(23, read.m_FloatCurves[0].classID) << what;
            ASSERT_EQ(1u, read.m_PPtrCurves.size()) << what;
            EXPECT_EQ(0.5f, read.m_PPtrCurves[0].curve[0].time) << what;
            EXPECT_EQ(30.0f, read.m_SampleRate) << what;
            EXPECT_EQ(2, read.m_WrapMode) << what;
            EXPECT_EQ(Vector3f(4, 5, 6), read.m_Bounds.m_Extent) << what;
            ASSERT_NE(nullptr, read.m_MuscleClip) << what;
            // Stays at one for the converting reader too, although that reader adds bindings from
            // the value array, because this clip's default constant has nothing in that array.
            ASSERT_EQ(1u, read.m_ClipBindingConstant.genericBindings.size()) << what;
            EXPECT_EQ(77u, read.m_ClipBindingConstant.genericBindings[0].path) << what;
            ASSERT_EQ(1u, read.m_Events.size()) << what;
            EXPECT_EQ("Step", read.m_Events[0].functionName) << what;
            // The range ends at the last key of Hips/Spine, at 1. The other curves end at 0.5 or
            // earlier.
            EXPECT_EQ(std::make_pair(0.0f, 1.0f), read.GetTimeRange()) << what;
            if (compressed)
            {
                // Decompressed once: writing again gives the same bytes.
                const dynamic_array<uint8_t> again = orvex::test::WriteObjectBytes(read, 0);
                // The sizes are compared first, so memcmp never runs past the shorter buffer.
                EXPECT_TRUE(again.size() == bytes.size() && std::memcmp(again.data(), bytes.data(), bytes.size()) == 0)
                    << what;
            }
            DestroySingleObject(&read);
        }
        DestroySingleObject(&clip);
    }
}

// The muscle constant a read makes lives in the reading clip's own blocks.
TEST_F(AnimationClipFormatTest, TheReadConstantIsBuiltInTheClipsAllocator)
{
    AnimationClip& clip = NewClip();
    AnimationClip& read = RoundTrip(clip, Reader::Stream);
    ASSERT_NE(nullptr, read.m_MuscleClip);
    const auto* block = read.GetClipAllocator().GetFirstBlock();
    ASSERT_NE(nullptr, block);
    // Compares addresses: the constant has to start at or after the first block's data and before
    // the allocator's current position. A constant allocated elsewhere would fall outside and
    // could outlive or predecease the clip's own memory.
    const uint8_t* at = reinterpret_cast<const uint8_t*>(read.m_MuscleClip);
    EXPECT_TRUE(at >= block->dataStart && at < read.GetClipAllocator().GetPosition());
    DestroySingleObject(&read);
    DestroySingleObject(&clip);
}

// Times are stored as steps between keys, in hundredths of a second, with just enough bits for the
// largest step. Keys at 0, 0.333 and 1 become 0, 33 and 100 hundredths, so the steps are 0, 33 and
// 67; 67 needs 7 bits, and 3 times 7 is 21 bits, or 3 bytes. The middle key comes back as 0.33.
TEST_F(AnimationClipFormatTest, KeyTimesAreStoredInHundredthsFromTheEarliestKey)
{
    struct Case
    {
        std::vector<float> keys;
        std::vector<uint32_t> items; // the stored steps
        uint8_t bitSize;
        size_t dataBytes;
        std::vector<float> readBack;
        bool negativeMessage;
    };
    // In the second case the first key becomes zero and the offset of -0.5 is not kept, so the
    // keys return as 0 and 1, with a message. In the third the only step is 0, which takes no bits
    // and no data bytes, yet the item count is still 1.
    const Case cases[] = {
        {{0.0f, 0.333f, 1.0f}, {0, 33, 67}, 7, 3, {0.0f, 0.33f, 1.0f}, false},
        {{-0.5f, 0.5f}, {0, 100}, 7, 2, {0.0f, 1.0f}, true},
        {{0.0f}, {0}, 0, 0, {0.0f}, false},
    };
    for (const Case& c : cases)
    {
        AnimationClip& clip = NewClip("Turn");
        clip.m_Compressed = true;
        QuaternionCurve curve = RotationCurve("", {});
        for (float t : c.keys)
            curve.curve.AddKey(KeyframeTpl<Quaternionf>(t, Quaternionf(0, 0, 0, 1)));
        clip.m_RotationCurves.push_back(curve);
        // Starts capturing before the write, since writing is what logs the message. The round
        // trip further down writes once more, so the counts have to be checked before it.
        orvex::test::LogCapture log;
        const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(clip, 0);
        EXPECT_EQ(c.negativeMessage ? 1u : 0u, log.CountContaining("negative time keys"));
        // Every reference visit tells again.
        orvex::test::VisitedReferences(clip);
        EXPECT_EQ(c.negativeMessage ? 2u : 0u, log.CountContaining("negative time keys"));
        CompressedListProbe probe;
        ASSERT_TRUE(
            orvex::test::ReadValueBytes(probe, bytes, orvex::test::ObjectTypeTree(clip), Reader::Converting));
        ASSERT_EQ(1u, probe.compressed.size());
        const PackedBitVector& times = probe.compressed[0].m_Times;
        EXPECT_EQ(c.keys.size(), times.m_NumItems);
        EXPECT_EQ(c.bitSize, times.m_BitSize);
        EXPECT_EQ(c.dataBytes, times.m_Data.size());
        for (size_t k = 0; k < c.items.size(); ++k)
        {
            uint32_t item = 0;
            for (uint32_t b = 0; b < c.bitSize; ++b)
            {
                // Items are packed without gaps, lowest bit first, and may cross bytes. With 7
                // bits, item 1 starts at bit 7, the top bit of byte 0, and takes its other six
                // bits from byte 1. For a bit size of 0 the loop does not run and the item stays
                // 0.
                const size_t bit = k * c.bitSize + b;
                item |= ((times.m_Data[bit / 8] >> (bit % 8)) & 1u) << b;
            }
            EXPECT_EQ(c.items[k], item) << "key " << k;
        }
        AnimationClip& read = RoundTrip(clip, Reader::Stream);
        ASSERT_EQ(1u, read.m_RotationCurves.size());
        ASSERT_EQ(static_cast<int>(c.readBack.size()), read.m_RotationCurves[0].curve.GetKeyCount());
        for (size_t k = 0; k < c.readBack.size(); ++k)
            EXPECT_NEAR(c.readBack[k], read.m_RotationCurves[0].curve.GetKey(static_cast<int>(k)).time, 1e-5f);
        DestroySingleObject(&read);
        DestroySingleObject(&clip);
    }
}

// Under the flag a compressed clip stores no compressed list, and a read
// under it keeps the rotation curves the clip had.
TEST_F(AnimationClipFormatTest, TheSkipFlagLeavesTheCompressedListOutBothWays)
{
    AnimationClip& clip = NewClip();
    clip.m_Compressed = true;
    clip.m_RotationCurves.push_back(RotationCurve("Hips", {0.0f, 1.0f}));
    dynamic_array<uint8_t> skipped = orvex::test::WriteObjectBytes(clip, kSkipCompressedRotationCurves);
    const dynamic_array<uint8_t> whole = orvex::test::WriteObjectBytes(clip, 0);
    EXPECT_LT(skipped.size(), whole.size());

    AnimationClip& read = NewClip("");
    // Has another path and another number of keys than the written curve, so a list that was
    // replaced can't be mistaken for one that was kept.
    read.m_RotationCurves.push_back(RotationCurve("Kept", {0.0f, 0.25f, 0.5f}));
    MemoryCacheReader cacher(skipped);
    // Set up by hand because the round-trip helper always writes with no flags. The reader needs
    // the same flag as the writer: the bytes have no compressed list, and without the flag the
    // reader would take the fields that follow for it.
    StreamReadTransfer reader(kSkipCompressedRotationCurves, kMemBaseObject);
    reader.SetupRead(cacher, 0, skipped.size());
    read.VirtualRedirectTransfer(reader);
    EXPECT_FALSE(reader.GetCachedReader().IsOutOfBounds());
    reader.EndRead();
    // The bool itself is still stored under the flag; only the list is left out.
    EXPECT_TRUE(read.m_Compressed);
    ASSERT_EQ(1u, read.m_RotationCurves.size());
    EXPECT_EQ("Kept", read.m_RotationCurves[0].path);
    DestroySingleObject(&read);
    DestroySingleObject(&clip);
}

TEST_F(AnimationClipFormatTest, CountsTheBytesCannotHoldEndTheRead)
{
    AnimationClip& clip = NewClip();
    clip.m_RotationCurves.push_back(RotationCurve("Hips", {0.0f, 1.0f}));
    dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(clip, 0);
    const uint32_t huge = 0x7ffffff0u;
    // Overwrites the element count of the plain rotation list: 4 bytes of name length, 4 of "clip"
    // and 4 for the aligned bools put it at byte 12. The new count is over two billion curves, far
    // more than the few bytes behind it can hold.
    std::memcpy(bytes.data() + 12, &huge, 4);
    const TypeTree tree = orvex::test::ObjectTypeTree(clip);
    for (Reader kind : {Reader::Stream, Reader::Converting})
    {
        AnimationClip& read = NewClip("");
        // The read has to report failure and leave the list empty, not filled with as many curves
        // as the data happened to allow.
        EXPECT_FALSE(orvex::test::ReadObjectBytes(read, bytes, tree, kind)) << ReaderName(kind);
        EXPECT_TRUE(read.m_RotationCurves.empty()) << ReaderName(kind);
        DestroySingleObject(&read);
    }
    DestroySingleObject(&clip);
}

TEST_F(AnimationClipFormatTest, TheOldCompressionNameIsReadAsCompressed)
{
    for (bool compressed : {false, true})
    {
        AnimationClip& clip = NewClip();
        clip.m_Compressed = compressed;
        clip.m_RotationCurves.push_back(RotationCurve("Hips", {0.0f, 1.0f}));
        // The version stays at 6, so the rename is the only difference and the old name must be
        // accepted regardless of version.
        const TypeTree older = StoredAs(clip, 6, {{"m_Compressed", "m_UseCompression"}});
        // Makes sure the rename took effect. Otherwise the read below would find the current name
        // and pass without testing anything.
        ASSERT_FALSE(FindNodeByPath(older.Root(), "m_UseCompression").IsNull());
        AnimationClip& read = RoundTrip(clip, Reader::Converting, &older);
        EXPECT_EQ(compressed, read.m_Compressed);
        EXPECT_EQ(1u, read.m_RotationCurves.size());
        DestroySingleObject(&read);
        DestroySingleObject(&clip);
    }
}

// What the converting reader upgrades by the stored version; the stream
// reader reads the current layout and upgrades nothing.
TEST_F(AnimationClipFormatTest, OlderVersionsAreUpgradedOnlyByTheConvertingReader)
{
    struct Case
    {
        const char* what;
        int version;
        bool storedLegacy;
        bool muscleCurve; // an Animator curve on a muscle slot
        bool legacy;
        const char* motionAttribute;
    };
    // Only the third case renames: MotionT.x becomes RootT.x at version 4. At version 5 just the
    // legacy flag changes, and at version 4 a single muscle curve in the clip is enough to keep
    // the motion names.
    const Case cases[] = {
        {"version 6 keeps both", 6, false, false, false, "MotionT.x"},
        {"version 5 without a type is legacy", 5, false, false, true, "MotionT.x"},
        {"version 4 renames", 4, false, false, true, "RootT.x"},
        {"version 4 with muscle curves keeps", 4, true, true, true, "MotionT.x"},
    };
    for (const Case& c : cases)
    {
        AnimationClip& clip = NewClip();
        clip.m_Legacy = c.storedLegacy;
        clip.m_FloatCurves.push_back(AnimatorCurve("MotionT.x"));
        clip.m_FloatCurves.push_back(AnimatorCurve("MotionQ.w"));
        clip.m_FloatCurves.push_back(AnimatorCurve("MotionT.x", 23));
        if (c.muscleCurve)
            clip.m_FloatCurves.push_back(AnimatorCurve("Spine Front-Back"));
        // Guards the table: the MotionT and MotionQ curves don't count as muscle curves by
        // themselves, and "Spine Front-Back" does.
        ASSERT_EQ(c.muscleCurve, clip.HasHumanMuscleCurves()) << c.what;
        const TypeTree older = StoredAs(clip, c.version);
        AnimationClip& read = RoundTrip(clip, Reader::Converting, &older);
        EXPECT_EQ(c.legacy, read.m_Legacy) << c.what;
        EXPECT_EQ(c.motionAttribute, read.m_FloatCurves[0].attribute) << c.what;
        // The rotation attribute follows the position one, so both are renamed or neither is.
        EXPECT_EQ(std::string(c.motionAttribute) == "RootT.x" ? "RootQ.w" : "MotionQ.w",
                  read.m_FloatCurves[1].attribute)
            << c.what;
        EXPECT_EQ("MotionT.x", read.m_FloatCurves[2].attribute) << c.what << ": not an Animator curve";
        DestroySingleObject(&read);
        // Reads the same bytes along the clip's own tree, so the stored flag and names must come
        // through unchanged whatever version the case is about.
        AnimationClip& streamed = RoundTrip(clip, Reader::Stream);
        EXPECT_EQ(c.storedLegacy, streamed.m_Legacy) << c.what;
        EXPECT_EQ("MotionT.x", streamed.m_FloatCurves[0].attribute) << c.what;
        DestroySingleObject(&streamed);
        DestroySingleObject(&clip);
    }

    // An animation type other than 1 is not legacy, whatever m_Legacy said.
    OlderClipWithAnimationType older;
    // One tree serves both passes, as only the value of the animation type changes and not the
    // layout.
    const TypeTree tree = orvex::test::ThroughStoredForm(orvex::test::ValueTypeTree(older));
    for (int32_t type : {2, 1})
    {
        older.animationType = type;
        AnimationClip& read = NewClip("");
        ASSERT_TRUE(orvex::test::ReadObjectBytes(read, orvex::test::WriteValueBytes(older), tree, Reader::Converting));
        EXPECT_STREQ("old", read.GetName());
        EXPECT_EQ(type == 1, read.m_Legacy) << "type " << type;
        DestroySingleObject(&read);
    }
}

// The converting reader rebuilds bindings from the muscle constant's value
// array: transform groups take three or four entries, any other one.
TEST_F(AnimationClipFormatTest, BindingsAreRebuiltFromTheValueArray)
{
    using galvrin::GetNameID;
    using galvrin::ValueConstant;
    struct Case
    {
        const char* what;
        std::vector<ValueConstant> entries;
        std::vector<std::array<uint32_t, 3>> bindings; // path, attribute, classID
    };
    auto entry = [](uint32_t id, const char* type) { return ValueConstant{id, GetNameID(type), 1, 0}; };
    // A group is one binding with the entries' id as its path, class 4, and attribute 1 for
    // position, 2 for rotation or 3 for scale. Any other entry gives path 0, its id as the
    // attribute, and class 95. In the first case 3 + 4 + 1 + 1 entries make four bindings. The cut
    // group has two of its four entries when the array ends and still makes one.
    const Case cases[] = {
        {"position, rotation and two values",
         {entry(11, "PositionX"), entry(11, "PositionY"), entry(11, "PositionZ"), entry(12, "QuaternionX"),
          entry(12, "QuaternionY"), entry(12, "QuaternionZ"), entry(12, "QuaternionW"), entry(501, "float"),
          entry(502, "float")},
         {{11, 1, 4}, {12, 2, 4}, {0, 501, 95}, {0, 502, 95}}},
        {"a cut rotation group", {entry(7, "float"), entry(13, "QuaternionX"), entry(13, "QuaternionY")},
         {{0, 7, 95}, {13, 2, 4}}},
        {"scale", {entry(14, "ScaleX"), entry(14, "ScaleY"), entry(14, "ScaleZ")}, {{14, 3, 4}}},
        {"an empty value array", {}, {}},
    };
    for (const Case& c : cases)
    {
        AnimationClip& clip = NewClip();
        orvex::test::WriteObjectBytes(clip, 0); // gives the clip its default constant
        ASSERT_NE(nullptr, clip.m_MuscleClip);
        galvrin::ValueArrayConstant& values = *clip.m_MuscleClip->m_Clip->m_Binding;
        if (!c.entries.empty())
        {
            // Taken from the clip's own allocator, where the constant it is attached to also
            // lives, so the test does not free it separately.
            ValueConstant* array = galvrin::memory::NewArray<ValueConstant>(clip.GetClipAllocator(), c.entries.size());
            std::copy(c.entries.begin(), c.entries.end(), array);
            values.m_Count = static_cast<uint32_t>(c.entries.size());
            values.m_ValueArray.Set(array);
        }
        // A binding that is already stored, with a path no case uses, shows that the rebuilt ones
        // are appended and do not replace it.
        GenericBinding stored{};
        stored.path = 99;
        clip.m_ClipBindingConstant.genericBindings.push_back(stored);
        // Read along the clip's own tree at the current version, so the rebuilding does not depend
        // on an older version being stored.
        AnimationClip& read = RoundTrip(clip, Reader::Converting);
        const auto& bindings = read.m_ClipBindingConstant.genericBindings;
        ASSERT_EQ(1 + c.bindings.size(), bindings.size()) << c.what;
        EXPECT_EQ(99u, bindings[0].path) << c.what << ": the stored ones first";
        for (size_t i = 0; i < c.bindings.size(); ++i)
        {
            EXPECT_EQ(c.bindings[i][0], bindings[i + 1].path) << c.what << " " << i;
            EXPECT_EQ(c.bindings[i][1], bindings[i + 1].attribute) << c.what << " " << i;
            EXPECT_EQ(c.bindings[i][2], bindings[i + 1].classID) << c.what << " " << i;
        }
        DestroySingleObject(&read);
        AnimationClip& streamed = RoundTrip(clip, Reader::Stream);
        // The stream reader rebuilds nothing, which leaves only the stored binding.
        EXPECT_EQ(1u, streamed.m_ClipBindingConstant.genericBindings.size()) << c.what;
        DestroySingleObject(&streamed);
        DestroySingleObject(&clip);
    }
}

// The ids rise in the order the visitor should meet them, so the expected list is also the order
// of the fields. Within the sprite curve the keys (4 and 6) come before its script (8), although
// the script is assigned first here.
TEST_F(AnimationClipFormatTest, TheVisitorReachesEveryReferenceInStreamOrder)
{
    AnimationClip& clip = NewClip();
    FloatCurve tint = AnimatorCurve("a", 23);
    tint.script = PPtr<MonoScript>(InstanceID(2));
    clip.m_FloatCurves.push_back(tint);
    PPtrCurve sprites;
    sprites.script = PPtr<MonoScript>(InstanceID(8));
    sprites.curve.push_back(PPtrKeyframe{0.0f, PPtr<Object>(InstanceID(4))});
    sprites.curve.push_back(PPtrKeyframe{0.5f, PPtr<Object>(InstanceID(6))});
    clip.m_PPtrCurves.push_back(sprites);
    GenericBinding binding{};
    binding.script = InstanceID(10);
    clip.m_ClipBindingConstant.genericBindings.push_back(binding);
    clip.m_ClipBindingConstant.pptrCurveMapping.push_back(PPtr<Object>(InstanceID(12)));
    AnimationEvent event;
    event.objectReferenceParameter = PPtr<Object>(InstanceID(14));
    clip.m_Events.push_back(event);
    EXPECT_EQ((std::vector<InstanceID>{2, 4, 6, 8, 10, 12, 14}), orvex::test::VisitedReferences(clip));
    DestroySingleObject(&clip);
}
}
