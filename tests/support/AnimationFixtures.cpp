/*
 * Builds animation test data in memory: muscle clips, avatars, a human rig, controllers and small
 * scene objects. The builders that fill a holder first drop its constant and release its
 * allocator, so pointers from an earlier build are dead afterwards. The parts of a constant are
 * linked by offset pointers and come from one allocator. At the end the constant is written to
 * bytes and read back through a counting allocator, and the total asked for becomes the blob size.
 * A constant changed after that must be measured again. Other helpers alter stored type trees and
 * bytes to imitate different data.
 */
#include "tests/support/AnimationFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Animation/AnimationNameHash.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/TransformPaths.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/TypeTreeWriter.h"

namespace orvex::test
{
namespace
{
using namespace galvrin;

// Counts what a read asks of its allocator by the chained allocator's fit
// rule (size + alignment - 1 each), so that a block of that size holds it all.
class CountingAllocator final : public memory::Allocator
{
public:
    // Counts the worst case for each request and then serves it from a real allocator, so that the
    // read can go on. For example, 12 bytes at alignment 16 count as 27.
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        needed += size + alignment - 1;
        return chain.Allocate(size, alignment);
    }
    // The total only grows: a block that must hold the whole read gets nothing back along the way.
    void Deallocate(void*) override {}
    uint64_t needed = 0;
    memory::ChainedAllocator chain{4096};
};

// Runs the given read once and returns the bytes it asked for. What was read lives in the
// allocator of this call, so the callable must not keep pointers to it.
template<class Measure>
uint32_t MeasureBlobRead(Measure read)
{
    CountingAllocator counting;
    read(counting);
    return static_cast<uint32_t>(counting.needed);
}

// The stored fields as the holder's transfer writes them, but with no
// allocator, so that null pointers are written as defaults without being
// given one: measuring a blob leaves it as it was.
dynamic_array<uint8_t> WriteWithoutDefaults(ClipMuscleConstant* constant, uint32_t size)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    // The writer is given no allocator, while the measuring readers below are. That difference is
    // what keeps the constant unchanged.
    writer.SetupWrite(cacher);
    TransferMuscleClip(constant, "m_MuscleClip", size, "m_MuscleClipSize", writer);
    writer.CompleteWriting();
    return out;
}

// The name table is part of the avatar's stream and adds to its bytes, so it must be given; the
// pointer is dereferenced without a test.
dynamic_array<uint8_t> WriteWithoutDefaults(AvatarConstant* constant, uint32_t size, AvatarTOS* tos)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    TransferAvatarConstant(constant, size, *tos, writer);
    writer.CompleteWriting();
    return out;
}

TypeTreeIterator NodeAt(const TypeTree& tree, const char* path)
{
    return FindNodeByPath(tree.Root(), path);
}

// Gives test numbers in steps of 0.25, which a float holds exactly: seed 0 gives -7, seed 28 gives
// 0 and seed 999 gives 242.75. The values repeat after 1000 seeds.
float Value(uint32_t seed)
{
    return 0.25f * static_cast<float>(seed % 1000) - 7.0f;
}

// The rotation has length 1, since 0.36 + 0.64 = 1. The y scale cycles through 1, 1.5 and 2 with
// the seed, so transforms of neighbouring seeds differ in translation and in scale.
xform MakeXform(uint32_t seed)
{
    xform x;
    x.t = float4{Value(seed), Value(seed + 1), Value(seed + 2), 0.0f};
    x.q = float4{0.0f, 0.0f, 0.6f, 0.8f};
    x.s = float4{1.0f, 1.0f + 0.5f * static_cast<float>(seed % 3), 1.0f, 1.0f};
    return x;
}

// Allocates the array and records its length and pointer together, so the two cannot disagree. The
// raw pointer is returned for filling; BuildMuscleClip tests it first where its counts may be 0.
template<class T>
T* Elements(memory::Allocator& allocator, uint32_t count, uint32_t& countOut, OffsetPtr<T>& pointer)
{
    T* elements = memory::NewArray<T>(allocator, count);
    countOut = count;
    pointer.Set(elements);
    return elements;
}
}

// Returns a pointer into the tree itself, so a change made through it changes the tree and it is
// good only as long as the tree is. A path that leads nowhere gives null.
TypeTreeNode* FindStoredNode(TypeTree& tree, const char* path)
{
    TypeTreeIterator it = NodeAt(tree, path);
    return it.IsNull() ? nullptr : &tree.GetNode(it);
}

// Copies the current tree, sets another version on the node at the path, renames fields and passes
// the result through the stored form. The tree given is not touched, and a path that is not found
// is skipped without notice.
TypeTree OlderStoredTree(const TypeTree& current, const char* path, int version,
                         std::initializer_list<std::pair<const char*, const char*>> renames)
{
    TypeTree older(current);
    if (TypeTreeNode* node = FindStoredNode(older, path))
        node->m_Version = static_cast<int16_t>(version);
    // The renames act one after another on the same copy. A path that runs through a field renamed
    // earlier in the list must therefore use its new name.
    for (const auto& rename : renames)
    {
        TypeTreeIterator renamed = NodeAt(older, rename.first);
        if (!renamed.IsNull())
            older.SetFieldName(renamed, rename.second);
    }
    return ThroughStoredForm(older);
}

// Writes the tree to bytes and reads it back. If the read fails, the tree is returned as it was
// given, so a caller sees no error.
TypeTree ThroughStoredForm(const TypeTree& tree)
{
    std::vector<uint8_t> blob;
    AppendTypeTreeBlob(blob, tree);
    TypeTree stored;
    const uint8_t* cursor = blob.data();
    return ReadTypeTree(stored, cursor, blob.data() + blob.size(), 17, false) ? stored : tree;
}

// Fills a muscle clip with predictable numbers and gives it streamed, dense and constant curves as
// the spec asks, then measures its blob. What the holder had before is released first.
void BuildMuscleClip(MuscleClipHolder& holder, const MuscleClipSpec& spec)
{
    // Cleared before the release because it points into the memory that goes away.
    holder.constant = nullptr;
    holder.allocator.ReleaseAll();
    memory::Allocator& allocator = holder.allocator;
    ClipMuscleConstant& constant = *memory::New<ClipMuscleConstant>(allocator);
    holder.constant = &constant;

    constant.m_DeltaPose.m_RootX = MakeXform(1);
    constant.m_DeltaPose.m_LookAtPosition = float4{1.0f, 2.0f, 3.0f, 0.0f};
    for (int goal = 0; goal < kHumanGoalCount; ++goal)
    {
        constant.m_DeltaPose.m_GoalArray[goal].m_X = MakeXform(10 + goal);
        constant.m_DeltaPose.m_GoalArray[goal].m_WeightT = 0.1f * static_cast<float>(goal + 1);
    }
    // The seeds of the two hands and the body start at 100, 200 and 300, so the same index holds
    // different values in the three arrays: index 0 gives 18, 43 and 68. Swapped arrays would
    // show.
    for (int i = 0; i < kHandMuscleCount; ++i)
    {
        constant.m_DeltaPose.m_LeftHandPose.m_DoFArray[i] = Value(100 + i);
        constant.m_DeltaPose.m_RightHandPose.m_DoFArray[i] = Value(200 + i);
    }
    for (int i = 0; i < kHumanMuscleCount; ++i)
        constant.m_DeltaPose.m_DoFArray[i] = Value(300 + i);
    constant.m_StartX = MakeXform(20);
    constant.m_LeftFootStartX = MakeXform(21);
    constant.m_RightFootStartX = MakeXform(22);
    constant.m_AverageSpeed = float4{0.5f, 0.0f, 1.5f, 0.0f};
    constant.m_StartTime = 0.0f;
    constant.m_StopTime = 2.5f;
    constant.m_Level = 0.125f;
    constant.m_AverageAngularSpeed = 0.75f;
    constant.m_Mirror = true;
    constant.m_LoopTime = true;
    constant.m_LoopBlendPositionY = true;

    Clip& clip = *memory::New<Clip>(allocator);
    constant.m_Clip.Set(&clip);
    // Streamed frames of every curve, then a closing frame later than any time asked.
    if (spec.streamedCurves != 0)
    {
        // A frame is a time, a curve count and, for each curve, its index and four coefficients.
        // Two curves thus take 12 words, and three such frames with the two closing words make 38.
        const uint32_t perFrame = 2 + 5 * spec.streamedCurves;
        uint32_t* words = Elements(allocator, spec.streamedFrames * perFrame + 2, clip.m_StreamedClip.dataSize,
                                   clip.m_StreamedClip.data);
        uint32_t at = 0;
        // The array holds 32-bit words, so a float is stored by copying its bits, not by
        // converting its value. Each call also moves the position on by one word.
        auto put = [&](float value) { std::memcpy(&words[at++], &value, 4); };
        for (uint32_t frame = 0; frame < spec.streamedFrames; ++frame)
        {
            // Frames lie one thirtieth of a second apart: frame 15 is at 0.5 seconds.
            put(static_cast<float>(frame) / 30.0f);
            words[at++] = spec.streamedCurves;
            for (uint32_t curve = 0; curve < spec.streamedCurves; ++curve)
            {
                words[at++] = curve;
                for (int c = 0; c < 4; ++c)
                    put(Value(frame * 31 + curve * 7 + static_cast<uint32_t>(c)));
            }
        }
        put(1e9f);
        // The closing frame has no curves, so no entries follow it. The position now equals the
        // length the array was allocated with.
        words[at++] = 0;
        clip.m_StreamedClip.curveCount = spec.streamedCurves;
    }
    DenseClip& dense = clip.m_DenseClip;
    dense.m_FrameCount = static_cast<int32_t>(spec.denseFrames);
    dense.m_CurveCount = spec.denseCurves;
    dense.m_SampleRate = 30.0f;
    dense.m_BeginTime = 0.5f;
    // One sample for each curve in each frame: 4 frames of 3 curves make 12. With either number at
    // 0 there is nothing to fill.
    if (float* samples = Elements(allocator, spec.denseFrames * spec.denseCurves, dense.m_SampleArraySize,
                                  dense.m_SampleArray))
        for (uint32_t i = 0; i < dense.m_SampleArraySize; ++i)
            samples[i] = Value(i * 3 + 1);
    if (float* values = Elements(allocator, spec.constantCurves, clip.m_ConstantClip.curveCount,
                                 clip.m_ConstantClip.data))
        for (uint32_t i = 0; i < spec.constantCurves; ++i)
            values[i] = Value(i * 11 + 5);

    // The binding covers the curves of the three kinds together, so its arrays need the sum of the
    // counts.
    const uint32_t curves = spec.streamedCurves + spec.denseCurves + spec.constantCurves;
    ValueArrayConstant& binding = *memory::New<ValueArrayConstant>(allocator);
    clip.m_Binding.Set(&binding);
    // Without values the binding is still linked but has no array, which gives tests a clip whose
    // curves carry no description.
    if (spec.values)
    {
        if (ValueConstant* values = Elements(allocator, curves, binding.m_Count, binding.m_ValueArray))
            for (uint32_t i = 0; i < curves; ++i)
                values[i] = ValueConstant{0x1000u + i * 7, GetNameID("float"), 1, i};
        // The two ends of a delta are 500 seeds apart, so they differ: entry 0 runs from -7 to
        // 118.
        if (ValueDelta* deltas = Elements(allocator, curves, constant.m_ValueArrayDeltaCount, constant.m_ValueArrayDelta))
            for (uint32_t i = 0; i < curves; ++i)
                deltas[i] = ValueDelta{Value(i), Value(i + 500)};
        // Gives the leading slots the curve of the same number, ending at whichever is smaller,
        // the curves or the slots. The remaining slots keep their default.
        for (uint32_t slot = 0; slot < curves && slot < kHumanCurveCount; ++slot)
            constant.m_IndexArray[slot] = static_cast<int32_t>(slot);
    }

    // The size written into these bytes is still the one the holder had before. That does no harm,
    // as the measuring read uses a size variable of its own and only its allocations count.
    dynamic_array<uint8_t> bytes = WriteWithoutDefaults(holder.constant, holder.size);
    holder.size = MeasureBlobRead([&](memory::Allocator& counting) {
        ClipMuscleConstant* read = nullptr;
        uint32_t size = 0;
        MemoryCacheReader cacher(bytes);
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, bytes.size());
        // Set before the transfer, because the null pointer passed as the constant makes the read
        // allocate what it fills, and those requests are what is measured.
        reader.SetGalvrinAllocator(&counting);
        TransferMuscleClip(read, "m_MuscleClip", size, "m_MuscleClipSize", reader);
        reader.EndRead();
    });
}

namespace
{
// Collects nodes in three parallel lists that share one index. A parent has to be added before its
// children, since a child's path is built from its parent's.
struct SkeletonBuilder
{
    std::vector<int32_t> parents;
    std::vector<std::string> names;
    std::vector<std::string> paths;

    int32_t Add(int32_t parent, const std::string& name)
    {
        parents.push_back(parent);
        names.push_back(name);
        // The node without a parent gets no path, children of node 0 get their bare name, and
        // deeper nodes append theirs to the parent's path. A chain Root, A, B gives an empty path,
        // A and A/B.
        paths.push_back(parent <= 0 ? (parent == 0 ? name : std::string()) : paths[size_t(parent)] + "/" + name);
        return static_cast<int32_t>(parents.size() - 1);
    }
    uint32_t IDOf(size_t node) const { return GetNameID(paths[node].c_str()); }

    // The nodes from first on, parents renumbered from first (the parent of
    // first becomes -1), with axes on every node when withAxes.
    Skeleton* Make(memory::Allocator& allocator, size_t first, bool withAxes) const
    {
        const uint32_t count = static_cast<uint32_t>(parents.size() - first);
        Skeleton* skeleton = CreateSkeleton(count, withAxes ? count : 0, allocator);
        for (uint32_t i = 0; i < count; ++i)
        {
            const int32_t parent = parents[first + i];
            // A parent before the first taken node falls outside the new skeleton and becomes -1.
            // With first = 2, parent 3 becomes 1 and parent 1 becomes -1.
            skeleton->m_Node[i].m_ParentId = parent < static_cast<int32_t>(first) ? -1 : parent - int32_t(first);
            skeleton->m_Node[i].m_AxesId = withAxes ? static_cast<int32_t>(i) : -1;
            // The ID is hashed from the path in the whole builder, so a node keeps the same ID in
            // a skeleton cut from the middle.
            skeleton->m_ID[i] = IDOf(first + i);
            if (withAxes)
            {
                Axes& axes = skeleton->m_AxesArray[i];
                // This too has length 1, and turns about another axis than the rotation in
                // MakeXform, so the two cannot be taken for each other.
                axes.m_PreQ = float4{0.0f, 0.6f, 0.0f, 0.8f};
                axes.m_Limit.m_Min = float4{-Value(i), -1.0f, -0.5f, 0.0f};
                axes.m_Limit.m_Max = float4{Value(i), 1.0f, 0.5f, 0.0f};
                axes.m_Length = 0.1f + 0.01f * static_cast<float>(i);
                axes.m_Type = 1 + i % 3;
            }
        }
        return skeleton;
    }
};

// Node i gets the transform of seed + i. Poses of neighbouring seeds are the same sequence shifted
// by one node, so a mapping that is off by one can be seen.
SkeletonPose* MakePose(const Skeleton& skeleton, memory::Allocator& allocator, uint32_t seed)
{
    SkeletonPose* pose = CreateSkeletonPose(skeleton, allocator);
    for (uint32_t i = 0; i < pose->m_Count; ++i)
        pose->m_X[i] = MakeXform(seed + i);
    return pose;
}

// Hashes the bare node names, while the IDs in a skeleton are hashed from paths. There is one
// entry per node, in node order.
void FillNameTable(AvatarConstant& constant, const SkeletonBuilder& builder, memory::Allocator& allocator)
{
    const uint32_t count = static_cast<uint32_t>(builder.names.size());
    uint32_t* ids = Elements(allocator, count, constant.m_SkeletonNameIDCount, constant.m_SkeletonNameIDArray);
    for (uint32_t i = 0; i < count; ++i)
        ids[i] = GetNameID(builder.names[i].c_str());
}

// Maps the ID of each node, computed just as in the skeletons, back to its path. Old entries are
// dropped first, so nothing from an earlier build remains.
void FillTOS(AvatarTOS& tos, const SkeletonBuilder& builder)
{
    tos.clear();
    for (size_t i = 0; i < builder.paths.size(); ++i)
        tos.emplace(builder.IDOf(i), builder.paths[i]);
}

// A fresh default constant in the holder's emptied allocator.
AvatarConstant& NewHeldConstant(AvatarHolder& holder)
{
    // Has to run before a builder allocates from the holder, because the release would take those
    // new parts with it. The pointer is cleared first since it points into the same memory.
    holder.constant = nullptr;
    holder.allocator.ReleaseAll();
    holder.constant = NewAvatarConstant(holder.allocator);
    return *holder.constant;
}
}

// Builds a standing figure with one node per joint and then an avatar around it that has one more
// node, which belongs to no human bone. The maps between the two are therefore equal except for
// that node.
HumanRig::HumanRig()
{
    struct Joint
    {
        int parent;
        float x, y, z;
        int bone;
    };
    // A parent is given by its node index and comes before its children, and the offsets are
    // relative to it. From the hips at height 1, the left foot comes to 1 - 0.05 - 0.45 - 0.45 =
    // 0.05 above the root.
    const Joint joints[kNodeCount] = {
        {-1, 0.0f, 0.0f, 0.0f, -1},          {kRoot, 0.0f, 1.0f, 0.0f, kHips},
        {kHips, 0.1f, -0.05f, 0.0f, kLeftUpperLeg}, {kLeftUpperLeg, 0.0f, -0.45f, 0.0f, kLeftLowerLeg},
        {kLeftLowerLeg, 0.0f, -0.45f, 0.0f, kLeftFoot}, {kHips, -0.1f, -0.05f, 0.0f, kRightUpperLeg},
        {kRightUpperLeg, 0.0f, -0.45f, 0.0f, kRightLowerLeg}, {kRightLowerLeg, 0.0f, -0.45f, 0.0f, kRightFoot},
        {kHips, 0.0f, 0.1f, 0.0f, kSpine},   {kSpine, 0.0f, 0.2f, 0.0f, kChest},
        {kChest, 0.0f, 0.25f, 0.0f, kNeck},  {kNeck, 0.0f, 0.1f, 0.0f, kHead},
        {kChest, 0.05f, 0.2f, 0.0f, kLeftShoulder}, {kLeftShoulder, 0.1f, 0.0f, 0.0f, kLeftUpperArm},
        {kLeftUpperArm, 0.3f, 0.0f, 0.0f, kLeftLowerArm}, {kLeftLowerArm, 0.25f, 0.0f, 0.0f, kLeftHand},
        {kChest, -0.05f, 0.2f, 0.0f, kRightShoulder}, {kRightShoulder, -0.1f, 0.0f, 0.0f, kRightUpperArm},
        {kRightUpperArm, -0.3f, 0.0f, 0.0f, kRightLowerArm}, {kRightLowerArm, -0.25f, 0.0f, 0.0f, kRightHand},
        {kHead, 0.03f, 0.08f, 0.08f, kLeftEye}, {kHead, -0.03f, 0.08f, 0.08f, kRightEye},
    };
    // Node indices match the human bone order only by name; map them.
    const int boneOf[kNodeCount] = {-1,
                                    galvrin::kHips,
                                    galvrin::kLeftUpperLeg,
                                    galvrin::kLeftLowerLeg,
                                    galvrin::kLeftFoot,
                                    galvrin::kRightUpperLeg,
                                    galvrin::kRightLowerLeg,
                                    galvrin::kRightFoot,
                                    galvrin::kSpine,
                                    galvrin::kChest,
                                    galvrin::kNeck,
                                    galvrin::kHead,
                                    galvrin::kLeftShoulder,
                                    galvrin::kLeftUpperArm,
                                    galvrin::kLeftLowerArm,
                                    galvrin::kLeftHand,
                                    galvrin::kRightShoulder,
                                    galvrin::kRightUpperArm,
                                    galvrin::kRightLowerArm,
                                    galvrin::kRightHand,
                                    galvrin::kLeftEye,
                                    galvrin::kRightEye};
    skeleton = CreateSkeleton(kNodeCount, kNodeCount, allocator);
    human = memory::New<Human>(allocator);
    // Bones that the figure lacks, such as the jaw and the toes, must read as absent, so the table
    // starts at -1 and only the joints present are entered.
    for (int i = 0; i < kHumanBoneCount; ++i)
        human->m_HumanBoneIndex[i] = -1;
    SkeletonPose* defaults = CreateSkeletonPose(*skeleton, allocator);
    for (int i = 0; i < kNodeCount; ++i)
    {
        skeleton->m_Node[i].m_ParentId = joints[i].parent;
        skeleton->m_Node[i].m_AxesId = i;
        // The IDs are plain numbers and not hashes of names. The avatar skeleton below copies
        // them, so a joint has the same ID in both.
        skeleton->m_ID[i] = 0x7000u + static_cast<uint32_t>(i);
        Axes& axes = skeleton->m_AxesArray[i];
        axes.m_Type = 0;
        axes.m_Limit.m_Min = float4{-2.0f, -2.0f, -2.0f, 0.0f};
        axes.m_Limit.m_Max = float4{2.0f, 2.0f, 2.0f, 0.0f};
        axes.m_Length = 0.1f;
        // Only the translation is set; rotation and scale stay as CreateSkeletonPose left them.
        defaults->m_X[i].t = float4{joints[i].x, joints[i].y, joints[i].z, 0.0f};
        if (boneOf[i] >= 0)
            human->m_HumanBoneIndex[boneOf[i]] = i;
    }
    human->m_Skeleton.Set(skeleton);
    human->m_SkeletonPose.Set(defaults);
    human->m_Scale = 1.0f;
    local = CreateSkeletonPose(*skeleton, allocator);
    global = CreateSkeletonPose(*skeleton, allocator);
    scratch = CreateSkeletonPose(*skeleton, allocator);
    // Must follow the linking of the default pose, because Reset reads it through the human.
    Reset();

    // Has a slot more than the human skeleton and no axes. The loop copies the shared joints, and
    // the generic node is then set on its own.
    Skeleton* avatarSkeleton = CreateSkeleton(kNodeCount + 1, 0, allocator);
    SkeletonPose* avatarDefaults = CreateSkeletonPose(*avatarSkeleton, allocator);
    for (int i = 0; i < kNodeCount; ++i)
    {
        avatarSkeleton->m_Node[i].m_ParentId = joints[i].parent;
        avatarSkeleton->m_ID[i] = skeleton->m_ID[i];
        avatarDefaults->m_X[i] = defaults->m_X[i];
    }
    avatarSkeleton->m_Node[kGenericNode].m_ParentId = kRoot;
    avatarSkeleton->m_ID[kGenericNode] = 0x7100u;
    avatarDefaults->m_X[kGenericNode].t = float4{0.0f, 0.5f, -0.5f, 0.0f};
    // Half of 45 degrees is 22.5, whose sine is 0.38268343 and cosine 0.92387953, so this is a
    // turn of 45 degrees about y.
    avatarDefaults->m_X[kGenericNode].q = float4{0.0f, 0.38268343f, 0.0f, 0.92387953f};
    avatarPose = CreateSkeletonPose(*avatarSkeleton, allocator);
    avatar = NewAvatarConstant(allocator);
    avatar->m_AvatarSkeleton.Set(avatarSkeleton);
    avatar->m_AvatarSkeletonPose.Set(avatarDefaults);
    avatar->m_Human.Set(human);
    // Human to avatar needs one entry for each human node, while the reverse map needs one for
    // each avatar node and so is longer by one.
    int32_t* toAvatar = Elements(allocator, kNodeCount, avatar->m_HumanSkeletonIndexCount,
                                 avatar->m_HumanSkeletonIndexArray);
    int32_t* toHuman = Elements(allocator, kNodeCount + 1, avatar->m_HumanSkeletonReverseIndexCount,
                                avatar->m_HumanSkeletonReverseIndexArray);
    for (int i = 0; i < kNodeCount; ++i)
        toAvatar[i] = toHuman[i] = i;
    // The extra avatar node has no human counterpart, and -1 says so.
    toHuman[kGenericNode] = -1;
}

// Gives -1 for a bone that the figure lacks, so a caller must check before using the result as an
// index. The bone itself is not checked against the size of the table.
int32_t HumanRig::Node(int bone) const
{
    return human->m_HumanBoneIndex[bone];
}

// Brings back only the local pose. The global and scratch poses keep what they had and have to be
// computed again by whoever needs them.
void HumanRig::Reset()
{
    CopySkeletonPose(*human->m_SkeletonPose, *local);
}

// Builds a full humanoid with fingers, hands, handles, colliders and root motion on the hips, and
// finishes by filling the name table and recording the blob size.
void BuildHumanoidAvatar(AvatarHolder& holder)
{
    memory::Allocator& allocator = holder.allocator;
    AvatarConstant& constant = NewHeldConstant(holder);

    // The body bones by their human index, then the fingers.
    SkeletonBuilder builder;
    // Holds the node index of each human bone. It starts uninitialised and is copied whole into
    // the human further down, so each bone needs an entry by then.
    int32_t bone[kHumanBoneCount];
    builder.Add(-1, "Root");
    bone[kHips] = builder.Add(0, GetBoneName(kHips));
    // Each pair is a bone and its parent. The order matters, as the loop looks up the parent's
    // node index, which must have been stored by an earlier pair.
    const std::pair<HumanBone, HumanBone> links[] = {
        {kSpine, kHips}, {kChest, kSpine}, {kNeck, kChest}, {kHead, kNeck}, {kLeftEye, kHead},
        {kRightEye, kHead}, {kJaw, kHead}, {kLeftShoulder, kChest}, {kLeftUpperArm, kLeftShoulder},
        {kLeftLowerArm, kLeftUpperArm}, {kLeftHand, kLeftLowerArm}, {kRightShoulder, kChest},
        {kRightUpperArm, kRightShoulder}, {kRightLowerArm, kRightUpperArm}, {kRightHand, kRightLowerArm},
        {kLeftUpperLeg, kHips}, {kLeftLowerLeg, kLeftUpperLeg}, {kLeftFoot, kLeftLowerLeg}, {kLeftToes, kLeftFoot},
        {kRightUpperLeg, kHips}, {kRightLowerLeg, kRightUpperLeg}, {kRightFoot, kRightLowerLeg},
        {kRightToes, kRightFoot}};
    for (const auto& link : links)
        bone[link.first] = builder.Add(bone[link.second], GetBoneName(link.first));
    int32_t fingers[2][kHandBoneCount];
    for (int side = 0; side < 2; ++side)
        for (int finger = 0; finger < kFingerCount; ++finger)
        {
            // A finger starts at the hand and each phalanx becomes the parent of the next, so the
            // variable moves along the chain.
            int32_t parent = bone[side == 0 ? kLeftHand : kRightHand];
            for (int phalanx = 0; phalanx < kPhalanxCount; ++phalanx)
            {
                const std::string name = std::string(side == 0 ? "Left " : "Right ") + GetFingerName(finger) + " " +
                                         GetPhalanxName(phalanx);
                parent = builder.Add(parent, name);
                // Fingers are stored one after another: with three phalanges each, finger 1 and
                // phalanx 2 go to index 5. The hand records below copy this order as it is.
                fingers[side][finger * kPhalanxCount + phalanx] = parent;
            }
        }

    Skeleton* avatar = builder.Make(allocator, 0, true);
    constant.m_AvatarSkeleton.Set(avatar);
    // The seeds 40, 90 and, for the human skeleton, 41 keep the three poses apart, so a test can
    // tell which of them was used.
    constant.m_AvatarSkeletonPose.Set(MakePose(*avatar, allocator, 40));
    constant.m_DefaultPose.Set(MakePose(*avatar, allocator, 90));
    FillNameTable(constant, builder, allocator);

    // The human skeleton is the avatar's: node 0 its root, node 1 the hips.
    Human& human = *memory::New<Human>(allocator);
    constant.m_Human.Set(&human);
    human.m_RootX = MakeXform(7);
    // A second skeleton from the same builder has the same nodes and IDs in memory of its own, so
    // the two can be changed apart from each other.
    Skeleton* humanSkeleton = builder.Make(allocator, 0, true);
    human.m_Skeleton.Set(humanSkeleton);
    human.m_SkeletonPose.Set(MakePose(*humanSkeleton, allocator, 41));
    for (int side = 0; side < 2; ++side)
    {
        // Each hand is a separate record because the human only points to it. The flags that
        // announce the hands are set further down and have to agree with this.
        Hand& hand = *memory::New<Hand>(allocator);
        for (int i = 0; i < kHandBoneCount; ++i)
            hand.m_HandBoneIndex[i] = fingers[side][i];
        (side == 0 ? human.m_LeftHand : human.m_RightHand).Set(&hand);
    }
    Handle* handles = Elements(allocator, 2, human.m_HandlesCount, human.m_Handles);
    for (uint32_t i = 0; i < 2; ++i)
    {
        handles[i].m_X = MakeXform(60 + i);
        handles[i].m_ParentHumanIndex = i == 0 ? kLeftHand : kRightHand;
        handles[i].m_ID = 0x5000u + i;
    }
    Collider* colliders = Elements(allocator, 3, human.m_ColliderCount, human.m_ColliderArray);
    const HumanBone colliderBones[3] = {kHips, kChest, kHead};
    for (uint32_t i = 0; i < 3; ++i)
    {
        colliders[i].m_X = MakeXform(70 + i);
        colliders[i].m_Type = 2 + i;
        colliders[i].m_XMotionType = i;
        colliders[i].m_MinLimitX = -Value(i);
        colliders[i].m_MaxLimitZ = Value(i + 9);
        // The human refers to a collider by its position in the array. Bones other than these
        // three keep their default index.
        human.m_ColliderIndex[colliderBones[i]] = static_cast<int32_t>(i);
    }
    for (int i = 0; i < kHumanBoneCount; ++i)
        human.m_HumanBoneIndex[i] = bone[i];
    human.m_Scale = 1.25f;
    human.m_ArmStretch = 0.07f;
    human.m_FeetSpacing = 0.02f;
    human.m_HasLeftHand = true;
    human.m_HasRightHand = true;

    const uint32_t humanNodes = humanSkeleton->m_Count;
    int32_t* toAvatar = Elements(allocator, humanNodes, constant.m_HumanSkeletonIndexCount,
                                 constant.m_HumanSkeletonIndexArray);
    // The output comes first: for each human node it receives the matching avatar node, so it is
    // sized by the human skeleton.
    MapSkeletonNodes(toAvatar, *humanSkeleton, *avatar);
    int32_t* toHuman = Elements(allocator, avatar->m_Count, constant.m_HumanSkeletonReverseIndexCount,
                                constant.m_HumanSkeletonReverseIndexArray);
    // Needs the finished forward map, and its own output is sized by the avatar's node count.
    InvertSkeletonMap(toHuman, toAvatar, *humanSkeleton, *avatar);

    // Root motion on the hips: a skeleton of the root and the hips.
    constant.m_RootMotionBoneIndex = bone[kHips];
    constant.m_RootMotionBoneX = MakeXform(80);
    // Repeats the first two names of the main builder. Since paths decide the IDs, both nodes get
    // the same IDs as in the avatar, which lets the mapping below find them.
    SkeletonBuilder rootMotion;
    rootMotion.Add(-1, "Root");
    rootMotion.Add(0, GetBoneName(kHips));
    Skeleton* motionSkeleton = rootMotion.Make(allocator, 0, false);
    constant.m_RootMotionSkeleton.Set(motionSkeleton);
    constant.m_RootMotionSkeletonPose.Set(MakePose(*motionSkeleton, allocator, 85));
    int32_t* motionMap = Elements(allocator, 2, constant.m_RootMotionSkeletonIndexCount,
                                  constant.m_RootMotionSkeletonIndexArray);
    MapSkeletonNodes(motionMap, *motionSkeleton, *avatar);

    // Comes before the measuring, because the table is written into the same stream as the
    // constant.
    FillTOS(holder.tos, builder);
    RecordAvatarBlobSize(holder);
}

// Builds a single chain in which each node is the child of the one before and only the even nodes
// have axes. No human part is set, and the root motion skeleton covers the whole chain.
void BuildChainAvatar(AvatarHolder& holder, uint32_t nodes)
{
    memory::Allocator& allocator = holder.allocator;
    AvatarConstant& constant = NewHeldConstant(holder);

    SkeletonBuilder builder;
    for (uint32_t i = 0; i < nodes; ++i)
        builder.Add(static_cast<int32_t>(i) - 1, "Node" + std::to_string(i));
    // Rounds up so that the even nodes all get axes: five nodes have three, on nodes 0, 2 and 4.
    Skeleton* chain = CreateSkeleton(nodes, (nodes + 1) / 2, allocator);
    // Serves only as a source of IDs and axes. It is not linked to the constant, so it is not
    // written out and does not count in the measured size.
    Skeleton* full = builder.Make(allocator, 0, true);
    for (uint32_t i = 0; i < nodes; ++i)
    {
        chain->m_Node[i].m_ParentId = static_cast<int32_t>(i) - 1;
        chain->m_Node[i].m_AxesId = i % 2 == 0 ? static_cast<int32_t>(i / 2) : -1;
        chain->m_ID[i] = full->m_ID[i];
    }
    // Axis a belongs to node 2a, so axis 2 is copied from node 4 of the full skeleton, which has
    // one axis per node.
    for (uint32_t a = 0; a < chain->m_AxesCount; ++a)
        chain->m_AxesArray[a] = full->m_AxesArray[a * 2];
    constant.m_AvatarSkeleton.Set(chain);
    constant.m_AvatarSkeletonPose.Set(MakePose(*chain, allocator, 3));
    constant.m_DefaultPose.Set(MakePose(*chain, allocator, 5));
    FillNameTable(constant, builder, allocator);

    constant.m_RootMotionBoneIndex = 0;
    constant.m_RootMotionBoneX = MakeXform(4);
    Skeleton* motion = CreateSkeleton(nodes, chain->m_AxesCount, allocator);
    // The target was created with the same node and axis counts as the source, so the copy fits.
    CopySkeleton(*chain, *motion);
    constant.m_RootMotionSkeleton.Set(motion);
    SkeletonPose* motionPose = CreateSkeletonPose(*motion, allocator);
    CopySkeletonPose(*constant.m_AvatarSkeletonPose, *motionPose);
    constant.m_RootMotionSkeletonPose.Set(motionPose);
    int32_t* map = Elements(allocator, nodes, constant.m_RootMotionSkeletonIndexCount,
                            constant.m_RootMotionSkeletonIndexArray);
    // The motion skeleton has the chain's own nodes in the same order, so each index maps to
    // itself.
    for (uint32_t i = 0; i < nodes; ++i)
        map[i] = static_cast<int32_t>(i);

    FillTOS(holder.tos, builder);
    RecordAvatarBlobSize(holder);
}

// Writes the constant with its name table, reads the bytes into a fresh constant and stores what
// that read allocated. Call it again after changing an avatar by hand.
void RecordAvatarBlobSize(AvatarHolder& holder)
{
    dynamic_array<uint8_t> bytes = WriteWithoutDefaults(holder.constant, holder.size, &holder.tos);
    holder.size = MeasureBlobRead([&](memory::Allocator& counting) {
        AvatarConstant* read = nullptr;
        uint32_t size = 0;
        // Read into a table of its own so that the holder's is left alone.
        AvatarTOS tos;
        MemoryCacheReader cacher(bytes);
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, bytes.size());
        reader.SetGalvrinAllocator(&counting);
        TransferAvatarConstant(read, size, tos, reader);
        reader.EndRead();
    });
}

// Finds an array by its stored form, a 32-bit count followed by its elements, and replaces it with
// one of newCount elements. Growing {5, 6} to 3 with fill -1 stores 3, 5, 6, -1, so 12 bytes
// become 16; a smaller count cuts elements off. When nothing matches it returns false and leaves
// the bytes alone.
bool SpliceStoredArray(dynamic_array<uint8_t>& bytes, const std::vector<int32_t>& elements, uint32_t newCount,
                       int32_t fill)
{
    std::vector<uint8_t> pattern(4 + 4 * elements.size());
    const int32_t count = static_cast<int32_t>(elements.size());
    std::memcpy(pattern.data(), &count, 4);
    if (!elements.empty())
        std::memcpy(pattern.data() + 4, elements.data(), 4 * elements.size());
    // Takes the first place where the bytes match, at whatever offset, so the elements should be
    // distinctive enough not to occur earlier by chance.
    const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    if (at == bytes.end())
        return false;
    const size_t position = static_cast<size_t>(at - bytes.begin());
    std::vector<uint8_t> replacement(4 + 4 * size_t(newCount));
    std::memcpy(replacement.data(), &newCount, 4);
    for (uint32_t i = 0; i < newCount; ++i)
    {
        const int32_t value = i < elements.size() ? elements[i] : fill;
        std::memcpy(replacement.data() + 4 + 4 * i, &value, 4);
    }
    // The new stream is put together apart from the old one, because the iterators into the old
    // bytes are still needed for the part after the array.
    std::vector<uint8_t> spliced(bytes.begin(), bytes.begin() + position);
    spliced.insert(spliced.end(), replacement.begin(), replacement.end());
    spliced.insert(spliced.end(), bytes.begin() + position + pattern.size(), bytes.end());
    bytes.assign(spliced.begin(), spliced.end());
    return true;
}

// Both keys have the value zero, since only their times matter: they make the clip reach from
// start to stop. The clip is made as an engine object and returned by reference.
AnimationClip& MakeRangeClip(const char* name, float start, float stop, std::initializer_list<float> events)
{
    AnimationClip& clip =
        *static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
    clip.SetName(name);
    Vector3Curve curve;
    curve.curve.AddKey(KeyframeTpl<Vector3f>(start, Vector3f::zero));
    curve.curve.AddKey(KeyframeTpl<Vector3f>(stop, Vector3f::zero));
    clip.m_PositionCurves.push_back(curve);
    for (float time : events)
    {
        AnimationEvent event;
        event.time = time;
        clip.m_Events.push_back(event);
    }
    // Comes last so that it finds the curve and the events in place.
    clip.OnAfterLoad(0);
    return clip;
}

// Hangs a chain of the given depth below top and returns its last transform, or top itself when
// the depth is 0. The nodes all have the same name.
Transform& MakeLoadedChain(Transform& top, const char* name, int depth)
{
    Transform* at = &top;
    for (int i = 0; i < depth; ++i)
    {
        Transform& child = CreateGameObjectWithComponents(name, "Transform", nullptr)->GetComponentTransform();
        // A link has two ends, the parent's list of children and the child's pointer to its
        // parent. Both are written directly here and must agree.
        at->GetChildrenInternal().push_back(&child);
        child.SetParentPointerInternal(at);
        at = &child;
    }
    return *at;
}
}

// ---- controller constants

namespace orvex::test
{
namespace
{
using namespace galvrin;

uint32_t NameID(const char* name)
{
    return ComputeAnimationNameHash(name, std::strlen(name));
}

ConditionConstant MakeCondition(uint32_t mode, SampleParameter parameter, float threshold)
{
    ConditionConstant condition;
    condition.m_ConditionMode = mode;
    condition.m_EventID = SampleParameterID(parameter);
    condition.m_EventThreshold = threshold;
    return condition;
}

// Makes one slot per condition and copies the values in, so the temporary conditions in the
// argument list need not outlive the call.
void SetConditions(uint32_t& count, OffsetPtr<OffsetPtr<ConditionConstant>>& slots, memory::Allocator& allocator,
                   std::initializer_list<ConditionConstant> conditions)
{
    MakeSlots(count, slots, allocator, static_cast<uint32_t>(conditions.size()));
    uint32_t i = 0;
    for (const ConditionConstant& condition : conditions)
        *slots[i++] = condition;
}

// A leaf node of the clip.
BlendTreeNodeConstant& MakeLeaf(BlendTreeNodeConstant& node, uint32_t clipID, float duration)
{
    node.m_ClipID = clipID;
    node.m_Duration = duration;
    return node;
}

// A tree: node 0 blends the leaves 1..n of the given clips.
BlendTreeConstant& MakeTree(memory::Allocator& allocator, uint32_t type, const std::vector<uint32_t>& clips)
{
    BlendTreeConstant& tree = MakeRecord<BlendTreeConstant>(allocator);
    const uint32_t n = static_cast<uint32_t>(clips.size());
    // A single clip needs no blending, so its tree is one leaf and the blend type is ignored.
    // Three clips give four nodes: the root and its leaves.
    const uint32_t nodes = n == 1 ? 1 : n + 1;
    MakeSlots(tree.m_NodeCount, tree.m_NodeArray, allocator, nodes);
    if (n == 1)
    {
        MakeLeaf(*tree.m_NodeArray[0], *clips.begin(), 1.0f);
        return tree;
    }
    BlendTreeNodeConstant& root = *tree.m_NodeArray[0];
    root.m_BlendType = type;
    root.m_BlendEventID = SampleParameterID(kParamSpeed);
    root.m_BlendEventYID = SampleParameterID(kParamDirection);
    SetArrayCount(root.m_ChildCount, root.m_ChildIndices, allocator, n);
    uint32_t i = 0;
    for (uint32_t clip : clips)
    {
        // Node 0 is the root, so child i is node i + 1. The durations grow by half a second, 1,
        // 1.5, 2 and so on, which tells the leaves apart.
        root.m_ChildIndices[i] = i + 1;
        MakeLeaf(*tree.m_NodeArray[i + 1], clip, 1.0f + 0.5f * static_cast<float>(i));
        ++i;
    }
    if (type == kBlend1D)
    {
        Blend1dDataConstant& data = MakeRecord<Blend1dDataConstant>(allocator);
        SetArrayCount(data.m_ChildThresholdCount, data.m_ChildThresholdArray, allocator, n);
        // The thresholds are 0, 1, 2 and so on, in the order of the children.
        for (uint32_t c = 0; c < n; ++c)
            data.m_ChildThresholdArray[c] = static_cast<float>(c);
        root.m_Blend1dData.Set(&data);
    }
    else if (type == kBlendDirect)
    {
        BlendDirectDataConstant& data = MakeRecord<BlendDirectDataConstant>(allocator);
        SetArrayCount(data.m_ChildBlendEventIDCount, data.m_ChildBlendEventIDArray, allocator, n);
        // Even children take their weight from the speed and odd ones from the direction, so there
        // may be more children than parameters.
        for (uint32_t c = 0; c < n; ++c)
            data.m_ChildBlendEventIDArray[c] = SampleParameterID(c % 2 == 0 ? kParamSpeed : kParamDirection);
        data.m_NormalizedBlendValues = true;
        root.m_BlendDirectData.Set(&data);
    }
    else
    {
        Blend2dDataConstant& data = MakeRecord<Blend2dDataConstant>(allocator);
        SetArrayCount(data.m_ChildPositionCount, data.m_ChildPositionArray, allocator, n);
        SetArrayCount(data.m_ChildMagnitudeCount, data.m_ChildMagnitudeArray, allocator, n);
        SetArrayCount(data.m_ChildPairVectorCount, data.m_ChildPairVectorArray, allocator, n * n);
        SetArrayCount(data.m_ChildPairAvgMagInvCount, data.m_ChildPairAvgMagInvArray, allocator, n * n);
        SetArrayCount(data.m_ChildNeighborListCount, data.m_ChildNeighborListArray, allocator, n);
        for (uint32_t c = 0; c < n; ++c)
        {
            // Spreads the children evenly on the unit circle, which is why their magnitudes are 1.
            // Four clips lie at 0, 90, 180 and 270 degrees.
            const float angle = 6.2831853f * static_cast<float>(c) / static_cast<float>(n);
            data.m_ChildPositionArray[c] = Vector2f(std::cos(angle), std::sin(angle));
            data.m_ChildMagnitudeArray[c] = 1.0f;
            MotionNeighborList& list = data.m_ChildNeighborListArray[c];
            SetArrayCount(list.m_NeighborCount, list.m_NeighborArray, allocator, n - 1);
            uint32_t k = 0;
            for (uint32_t j = 0; j < n; ++j)
            {
                if (j != c)
                    list.m_NeighborArray[k++] = j;
                // The square table is stored flat: with three children, c = 1 and j = 2 give index
                // 7. The entries are simple numbers and are not computed from the positions;
                // MakeBlend2dData is the function that derives them.
                const uint32_t pair = c + j * n;
                data.m_ChildPairVectorArray[pair] = Vector2f(static_cast<float>(c) - static_cast<float>(j), 0.5f);
                data.m_ChildPairAvgMagInvArray[pair] = 1.0f / (1.0f + static_cast<float>(c + j));
            }
        }
        root.m_Blend2dData.Set(&data);
    }
    return tree;
}

}

// Derives the pair tables for the given positions. In polar mode a pair holds the signed angle and
// the relative difference in length; otherwise it holds the difference vector and the inverse of
// its squared length. Each child has all the others as neighbours.
Blend2dDataConstant& MakeBlend2dData(memory::Allocator& allocator, const std::vector<Vector2f>& positions, bool polar)
{
    Blend2dDataConstant& data = MakeRecord<Blend2dDataConstant>(allocator);
    const uint32_t n = static_cast<uint32_t>(positions.size());
    SetArrayCount(data.m_ChildPositionCount, data.m_ChildPositionArray, allocator, n);
    SetArrayCount(data.m_ChildMagnitudeCount, data.m_ChildMagnitudeArray, allocator, n);
    SetArrayCount(data.m_ChildPairVectorCount, data.m_ChildPairVectorArray, allocator, n * n);
    SetArrayCount(data.m_ChildPairAvgMagInvCount, data.m_ChildPairAvgMagInvArray, allocator, n * n);
    SetArrayCount(data.m_ChildNeighborListCount, data.m_ChildNeighborListArray, allocator, n);
    const Vector2f* p = data.m_ChildPositionArray.Get();
    // The positions are stored in a loop of their own because the next one reads both ends of a
    // pair, including children with a higher index.
    for (uint32_t i = 0; i < n; ++i)
        data.m_ChildPositionArray[i] = positions[i];
    for (uint32_t i = 0; i < n; ++i)
    {
        data.m_ChildMagnitudeArray[i] = std::sqrt(p[i].x * p[i].x + p[i].y * p[i].y);
        MotionNeighborList& list = data.m_ChildNeighborListArray[i];
        SetArrayCount(list.m_NeighborCount, list.m_NeighborArray, allocator, n - 1);
        uint32_t k = 0;
        for (uint32_t j = 0; j < n; ++j)
        {
            if (polar)
            {
                const float mi = std::sqrt(p[i].x * p[i].x + p[i].y * p[i].y);
                const float mj = std::sqrt(p[j].x * p[j].x + p[j].y * p[j].y);
                // The cross and dot products give the signed angle from i to j. For (1, 0) and (0,
                // 2) they are 2 and 0, so the angle is a quarter turn. A child at the origin has
                // no direction and counts as angle 0.
                const float angle = mi > 0.0f && mj > 0.0f ? std::atan2(p[i].x * p[j].y - p[i].y * p[j].x,
                                                                        p[i].x * p[j].x + p[i].y * p[j].y)
                                                           : 0.0f;
                // The inverse of the average length: lengths 1 and 2 give 2/3, and the length
                // difference of 1 becomes 2/3 as well. Two children at the origin get 0 instead of
                // a division by zero.
                const float scale = mi + mj > 0.0f ? 2.0f / (mi + mj) : 0.0f;
                data.m_ChildPairVectorArray[i + j * n] = Vector2f(angle, (mj - mi) * scale);
                data.m_ChildPairAvgMagInvArray[i + j * n] = scale;
            }
            else
            {
                // Points from i to j. A difference of (3, 4) has the squared length 25 and the
                // inverse 0.04; for a child with itself, or two at the same place, the inverse is
                // 0.
                const Vector2f v(p[j].x - p[i].x, p[j].y - p[i].y);
                data.m_ChildPairVectorArray[i + j * n] = v;
                const float squared = v.x * v.x + v.y * v.y;
                data.m_ChildPairAvgMagInvArray[i + j * n] = squared > 0.0f ? 1.0f / squared : 0.0f;
            }
            // The pair tables include a child paired with itself, but a child is not its own
            // neighbour, so its list has n - 1 entries.
            if (j != i)
                list.m_NeighborArray[k++] = j;
        }
    }
    return data;
}

namespace
{
// Gives the state its per-motion-set entries: tree index per set (-1 none)
// and the leaf clips of that tree from the given clip-index base.
void SetMotionSets(StateConstant& state, memory::Allocator& allocator, std::initializer_list<int32_t> trees,
                   uint32_t& clipIndex)
{
    const uint32_t sets = static_cast<uint32_t>(trees.size());
    SetArrayCount(state.m_BlendTreeConstantIndexCount, state.m_BlendTreeConstantIndexArray, allocator, sets);
    // The same count field is passed for both arrays, as they run in parallel with one entry for
    // each motion set.
    SetArrayCount(state.m_BlendTreeConstantIndexCount, state.m_LeafInfoArray, allocator, sets);
    uint32_t m = 0;
    for (int32_t tree : trees)
    {
        state.m_BlendTreeConstantIndexArray[m] = tree;
        LeafInfoConstant& leaves = state.m_LeafInfoArray[m];
        // A set with tree -1 keeps an empty leaf record and uses up no clip positions.
        if (tree >= 0)
        {
            // The trees must already be linked to the state when this function is called.
            const BlendTreeConstant& constant = *state.m_BlendTreeConstantArray[static_cast<uint32_t>(tree)];
            uint32_t count = 0;
            // Counts the nodes that have a clip before allocating, so that the ID array has
            // exactly the length filled in below.
            for (uint32_t n = 0; n < constant.m_NodeCount; ++n)
                count += constant.m_NodeArray[n]->m_ClipID != kNoClip ? 1 : 0;
            SetArrayCount(leaves.m_IDCount, leaves.m_IDArray, allocator, count);
            uint32_t k = 0;
            for (uint32_t n = 0; n < constant.m_NodeCount; ++n)
                if (constant.m_NodeArray[n]->m_ClipID != kNoClip)
                    leaves.m_IDArray[k++] = constant.m_NodeArray[n]->m_ClipID;
            // The running position is shared by the sets and, through the reference, by the
            // states. Trees of three leaves and then one get the offsets 0 and 3, and the next set
            // starts at 4.
            leaves.m_IndexOffset = clipIndex;
            clipIndex += count;
        }
        ++m;
    }
}

dynamic_array<uint8_t> WriteWithoutDefaults(ControllerConstant* constant, uint32_t size)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    TransferControllerConstant(constant, size, writer);
    writer.CompleteWriting();
    return out;
}
}

// The names stand in the order of the enum, which is used directly as the index. A parameter added
// to one has to be added to the other in the same place.
uint32_t SampleParameterID(SampleParameter parameter)
{
    static const char* const kNames[kSampleParameterCount] = {"Speed", "Direction", "Count", "Grounded", "Jump"};
    return NameID(kNames[parameter]);
}

void BuildController(ControllerHolder& holder, const ControllerSpec& spec)
{
    holder.constant = nullptr;
    holder.allocator.ReleaseAll();
    holder.constant = BuildControllerConstant(holder.allocator, spec);
    RecordControllerBlobSize(holder);
}

// Puts the same data into a real controller. The old contents are cleaned up first, and the
// constant is built in the controller's own allocator, so it lives as long as that memory does.
void BuildController(AnimatorController& controller, const ControllerSpec& spec)
{
    controller.CleanupBeforeDelete();
    ControllerConstant* constant = BuildControllerConstant(controller.GetBlobAllocator(), spec);
    controller.m_ControllerSize = MeasureControllerBlob(constant);
    controller.SetControllerConstant(constant);
}

// Builds a controller with five parameters, one state machine and several layers. The result
// belongs to the allocator given. The spec decides the number of states, the clips of the first
// tree and whether a synced layer adds a second motion set.
ControllerConstant* BuildControllerConstant(memory::Allocator& allocator, const ControllerSpec& spec)
{
    ControllerConstant& constant = MakeRecord<ControllerConstant>(allocator);

    // Parameters and their defaults.
    ValueArrayConstant& values = MakeRecord<ValueArrayConstant>(allocator);
    SetArrayCount(values.m_Count, values.m_ValueArray, allocator, kSampleParameterCount);
    const uint32_t types[kSampleParameterCount] = {kFloatType, kFloatType, kInt32Type, kBoolType, kTriggerType};
    // An index counts within the storage of its type, and the trigger shares the storage of the
    // bools. With the defaults below, Speed is 0.5, Direction -0.25, Count 3, Grounded true and
    // Jump false.
    const uint32_t indices[kSampleParameterCount] = {0, 1, 0, 0, 1};
    for (uint32_t p = 0; p < kSampleParameterCount; ++p)
    {
        values.m_ValueArray[p].m_ID = SampleParameterID(static_cast<SampleParameter>(p));
        values.m_ValueArray[p].m_TypeID = 1000 + p;
        values.m_ValueArray[p].m_Type = types[p];
        values.m_ValueArray[p].m_Index = indices[p];
    }
    constant.m_Values.Set(&values);
    ValueArray& defaults = MakeRecord<ValueArray>(allocator);
    MakeArray(defaults.m_BoolCount, defaults.m_BoolValues, allocator, {true, false});
    MakeArray(defaults.m_IntCount, defaults.m_IntValues, allocator, {int32_t(3)});
    MakeArray(defaults.m_FloatCount, defaults.m_FloatValues, allocator, {0.5f, -0.25f});
    constant.m_DefaultValues.Set(&defaults);

    // The state machine.
    const uint32_t motionSets = spec.syncedLayer ? 2 : 1;
    MakeSlots(constant.m_StateMachineCount, constant.m_StateMachineArray, allocator, 1);
    StateMachineConstant& machine = *constant.m_StateMachineArray[0];
    machine.m_MotionSetCount = motionSets;
    machine.m_DefaultState = 0;
    // At least three states are made, because the first three show the different blend types. A
    // spec asking for one state therefore gets three.
    const uint32_t states = spec.states < 3 ? 3 : spec.states;
    MakeSlots(machine.m_StateConstantCount, machine.m_StateConstantArray, allocator, states);
    // Two separate counters: this one is the running position handed to SetMotionSets, and the
    // next is the clip identifier stored in the leaves.
    uint32_t clipIndex = 0;
    uint32_t clipID = 500;
    const uint32_t modes[] = {kConditionGreater, kConditionLess, kConditionEquals, kConditionNotEqual, kConditionIf,
                              kConditionIfNot};
    for (uint32_t s = 0; s < states; ++s)
    {
        StateConstant& state = *machine.m_StateConstantArray[s];
        const std::string name = "State" + std::to_string(s);
        // The same state is hashed in three spellings, for example State0, Base.State0 and Base
        // Layer.State0, so a lookup by the wrong one does not match by accident.
        state.m_NameID = NameID(name.c_str());
        state.m_PathID = NameID(("Base." + name).c_str());
        state.m_FullPathID = NameID(("Base Layer." + name).c_str());
        state.m_TagID = s % 2 == 0 ? NameID("Tag") : 0;
        state.m_SpeedParamID = s == 1 ? SampleParameterID(kParamSpeed) : 0;
        state.m_Speed = 1.0f + 0.125f * static_cast<float>(s);
        state.m_CycleOffset = 0.0625f * static_cast<float>(s);
        state.m_Loop = s % 2 == 1;
        state.m_Mirror = s == 2;
        state.m_IKOnFeet = s != 1;

        MakeSlots(state.m_TransitionConstantCount, state.m_TransitionConstantArray, allocator, s == 0 ? 2 : 1);
        for (uint32_t t = 0; t < state.m_TransitionConstantCount; ++t)
        {
            TransitionConstant& transition = *state.m_TransitionConstantArray[t];
            // The first transition leads to the next state and wraps at the end, 0 to 1 to 2 to 0
            // with three states. The second, which only state 0 has, leads to selector 1, the exit
            // built further down.
            transition.m_DestinationState = t == 0 ? (s + 1) % states : kSelectorStateEncoding + 1;
            // State and transition are worked into the IDs, so transition 1 of state 0 is 2001 and
            // transition 0 of state 1 is 2010. They stay distinct while a state has fewer than
            // ten.
            transition.m_ID = 2000 + s * 10 + t;
            transition.m_FullPathID = 3000 + s * 10 + t;
            transition.m_UserID = 4000 + s;
            transition.m_TransitionDuration = 0.25f;
            transition.m_TransitionOffset = 0.125f * static_cast<float>(t);
            transition.m_ExitTime = 0.75f;
            transition.m_HasExitTime = s % 2 == 0;
            transition.m_HasFixedDuration = s % 3 == 0;
            transition.m_InterruptionSource = static_cast<int32_t>(s % 5);
            transition.m_OrderedInterruption = s % 2 == 1;
            transition.m_CanTransitionToSelf = t == 1;
            const uint32_t mode = modes[s % 6];
            // Numeric conditions test Speed on even states and Count on odd ones; the two bool
            // conditions test Grounded. This relies on the enum placing those two below
            // kConditionGreater. State 1, for example, asks for Count less than 0.5.
            const SampleParameter parameter =
                mode >= kConditionGreater ? (s % 2 == 0 ? kParamSpeed : kParamCount) : kParamGrounded;
            SetConditions(transition.m_ConditionConstantCount, transition.m_ConditionConstantArray, allocator,
                          {MakeCondition(mode, parameter, 0.5f * static_cast<float>(s))});
        }

        // Trees: what motion set 0 plays, then the synced set's single clip.
        const uint32_t kinds[] = {kBlend1D, kBlendFreeformDirectional2D, kBlendDirect};
        const bool blended = s < 3;
        MakeSlots(state.m_BlendTreeConstantCount, state.m_BlendTreeConstantArray, allocator,
                  spec.syncedLayer ? 2 : 1);
        // State 0 blends at least two clips, even if the spec asks for fewer, since a tree of one
        // clip would have no blending root.
        const uint32_t leaves = s == 0 ? std::max(spec.firstTreeClips, 2u) : s == 1 ? 3 : 2;
        std::vector<uint32_t> clips;
        for (uint32_t c = 0; c < (blended ? leaves : 1); ++c)
            clips.push_back(clipID + c);
        // The table of kinds has three entries, so it is indexed only for the blended states.
        // Later states play a single clip.
        BlendTreeConstant& first = MakeTree(allocator, blended ? kinds[s] : kBlend1D, clips);
        // Moves on by at least three, so the IDs of different trees never overlap. If state 0 has
        // clips 500 and 501, the next ID handed out is 503.
        clipID += std::max(leaves, 3u);
        state.m_BlendTreeConstantArray[0].Set(&first);
        if (spec.syncedLayer)
        {
            state.m_BlendTreeConstantArray[1].Set(&MakeTree(allocator, kBlend1D, {clipID++}));
            // The last state gives the synced set no tree, which covers a layer with nothing to
            // play. The tree itself is still built and takes up a clip ID.
            SetMotionSets(state, allocator, {0, s == states - 1 ? -1 : 1}, clipIndex);
        }
        else
            SetMotionSets(state, allocator, {0}, clipIndex);
    }

    // Any state: the trigger goes back to state 0.
    MakeSlots(machine.m_AnyStateTransitionConstantCount, machine.m_AnyStateTransitionConstantArray, allocator, 1);
    TransitionConstant& any = *machine.m_AnyStateTransitionConstantArray[0];
    any.m_DestinationState = 0;
    any.m_ID = 9000;
    any.m_InterruptionSource = 3;
    SetConditions(any.m_ConditionConstantCount, any.m_ConditionConstantArray, allocator,
                  {MakeCondition(kConditionIf, kParamJump, 0.0f)});

    // Entry (selector 0): state 1 while grounded, else the default; exit
    // (selector 1): back to the entry.
    MakeSlots(machine.m_SelectorStateConstantCount, machine.m_SelectorStateConstantArray, allocator, 2);
    SelectorStateConstant& entry = *machine.m_SelectorStateConstantArray[0];
    entry.m_IsEntry = true;
    entry.m_FullPathID = NameID("Base Layer");
    MakeSlots(entry.m_TransitionConstantCount, entry.m_TransitionConstantArray, allocator, 2);
    // The conditional transition is listed before the one without conditions, which serves as the
    // fallback.
    entry.m_TransitionConstantArray[0]->m_Destination = 1;
    SetConditions(entry.m_TransitionConstantArray[0]->m_ConditionConstantCount,
                  entry.m_TransitionConstantArray[0]->m_ConditionConstantArray, allocator,
                  {MakeCondition(kConditionIf, kParamGrounded, 0.0f)});
    entry.m_TransitionConstantArray[1]->m_Destination = 0;
    SelectorStateConstant& exit = *machine.m_SelectorStateConstantArray[1];
    exit.m_FullPathID = NameID("Base Layer");
    MakeSlots(exit.m_TransitionConstantCount, exit.m_TransitionConstantArray, allocator, 1);
    // The encoding base plus a selector's index names that selector, so the bare base is selector
    // 0, the entry.
    exit.m_TransitionConstantArray[0]->m_Destination = kSelectorStateEncoding;

    // Layers.
    MakeSlots(constant.m_LayerCount, constant.m_LayerArray, allocator, (spec.syncedLayer ? 3 : 2) + spec.extraLayers);
    LayerConstant& base = *constant.m_LayerArray[0];
    base.m_DefaultWeight = 1.0f;
    base.m_BodyMask.word0 = 0xFFFFFFFFu;
    base.m_BodyMask.word1 = 0x1FFu;
    base.m_Binding = 77;
    SkeletonMask& mask = MakeRecord<SkeletonMask>(allocator);
    MakeArray(mask.m_Count, mask.m_Data, allocator,
              {SkeletonMaskElement{NameID("Root"), 1.0f}, SkeletonMaskElement{NameID("Root/Hips"), 0.5f}});
    base.m_SkeletonMask.Set(&mask);
    // The next free layer slot. With a synced layer and two extra ones the order is base 0, synced
    // 1, idle 2 and extras 3 and 4, which is the five slots made above.
    uint32_t next = 1;
    if (spec.syncedLayer)
    {
        LayerConstant& synced = *constant.m_LayerArray[next++];
        // Plays the second entry of each state's motion sets, which SetMotionSets filled from tree
        // 1.
        synced.m_StateMachineMotionSetIndex = 1;
        synced.m_LayerBlendingMode = 1;
        synced.m_DefaultWeight = 0.5f;
        synced.m_IKPass = false;
        synced.m_SyncedLayerAffectsTiming = true;
        synced.m_SkeletonMask.Set(&MakeRecord<SkeletonMask>(allocator));
    }
    LayerConstant& idle = *constant.m_LayerArray[next++];
    // Refers to no state machine, so tests have a layer that code going through the layers must
    // cope with.
    idle.m_StateMachineIndex = kNoStateMachine;
    idle.m_LayerBlendingMode = 2;
    // The mask is linked but has no elements, which is a different case from a pointer that was
    // never set.
    idle.m_SkeletonMask.Set(&MakeRecord<SkeletonMask>(allocator));
    for (uint32_t extra = 0; extra < spec.extraLayers; ++extra)
    {
        LayerConstant& layer = *constant.m_LayerArray[next++];
        layer.m_DefaultWeight = 0.5f;
        layer.m_IKPass = false;
        layer.m_SkeletonMask.Set(&MakeRecord<SkeletonMask>(allocator));
    }
    return &constant;
}

void GenericBindingsOfValues(const galvrin::ClipMuscleConstant& muscle, dynamic_array<GenericBinding>& out)
{
    using namespace galvrin;
    // Cleared before the checks, so a clip without values leaves the list empty and not as it was.
    out.clear();
    const Clip* clip = muscle.m_Clip.Get();
    const ValueArrayConstant* values = clip != nullptr ? clip->m_Binding.Get() : nullptr;
    if (values == nullptr || values->m_ValueArray.IsNull())
        return;
    const uint64_t curves = GetClipCurveCount(clip);
    uint64_t curve = 0;
    for (uint32_t v = 0; v < values->m_Count; ++v)
    {
        const ValueConstant& value = values->m_ValueArray[v];
        GenericBinding binding;
        binding.classID = 95;
        binding.attribute = value.m_ID;
        uint32_t width = 1;
        if (value.m_Type == kPositionType || value.m_Type == kQuaternionType || value.m_Type == kScaleType)
        {
            binding.classID = 4;
            // For a transform the value's ID names the path and the attribute tells which property
            // is meant. For the other types the ID is the attribute and the path keeps its
            // default.
            binding.path = value.m_ID;
            binding.attribute = value.m_Type == kPositionType     ? kBindTransformPosition
                                : value.m_Type == kQuaternionType ? kBindTransformRotation
                                                                  : kBindTransformScale;
            // A binding covers as many curves as its type has components: four for a rotation,
            // three for a position or scale and one for the rest.
            width = value.m_Type == kQuaternionType ? 4 : 3;
        }
        else if (value.m_Type == kInt32Type)
            binding.isPPtrCurve = 1;
        // Stops before a value that would run past the clip's curves. With five curves, a position
        // takes three and a rotation after it would need seven, so only the position is listed.
        if (curve + width > curves)
            break;
        out.push_back(binding);
        curve += width;
    }
}

// The clips borrow the holder's constant without copying it, so the holder must outlive their use
// of it. Each clip is also entered in the controller, and the pointers are returned for
// ReleaseSharedClips.
std::vector<AnimationClip*> AddSharedClips(AnimatorController& controller, const MuscleClipHolder& muscle, int count)
{
    std::vector<AnimationClip*> clips;
    for (int c = 0; c < count; ++c)
    {
        AnimationClip* clip =
            static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->m_MuscleClip = muscle.constant;
        clip->m_MuscleClipSize = muscle.size;
        // Reads through the holder's constant without a null test, so the muscle clip must have
        // been built before.
        GenericBindingsOfValues(*muscle.constant, clip->m_ClipBindingConstant.genericBindings);
        controller.m_AnimationClips.push_back(PPtr<AnimationClip>(clip));
        clips.push_back(clip);
    }
    return clips;
}

// Takes the borrowed constant away from the clips. It is meant to run before they are destroyed,
// so that they no longer refer to memory that belongs to the holder.
void ReleaseSharedClips(const std::vector<AnimationClip*>& clips)
{
    for (AnimationClip* clip : clips)
    {
        clip->m_MuscleClip = nullptr;
        clip->m_MuscleClipSize = 0;
    }
}

// For tests that alter the constant after BuildController, which already records the size once.
void RecordControllerBlobSize(ControllerHolder& holder)
{
    holder.size = MeasureControllerBlob(holder.constant);
}

// Changes nothing in the constant: it goes through its stored form, and the read builds a second
// one whose allocations are counted.
uint32_t MeasureControllerBlob(ControllerConstant* constant)
{
    // The blob size is what is being determined, so 0 is written in its place; the read takes it
    // into a local that is then dropped.
    dynamic_array<uint8_t> bytes = WriteWithoutDefaults(constant, 0);
    return MeasureBlobRead([&](memory::Allocator& counting) {
        ControllerConstant* read = nullptr;
        uint32_t size = 0;
        MemoryCacheReader cacher(bytes);
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, bytes.size());
        reader.SetGalvrinAllocator(&counting);
        TransferControllerConstant(read, size, reader);
        reader.EndRead();
    });
}
}
