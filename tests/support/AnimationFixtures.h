#pragma once
// Animation blobs made at test time: clip muscle constants (dense, streamed
// and constant curves with their value constants and deltas) and avatar
// constants (a 24-bone humanoid with hands, a generic chain), each in a
// holder that transfers them as their assets do: the recorded size, then
// the blob in the holder's own chained allocator (then the path table of an
// avatar). The holders and the reading helpers are header only (the fuzz
// harnesses use them); the builders are orvex_animation_test_support.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/TransferRoundTrip.h"

class AnimatorController;
class Transform;

namespace orvex::test
{
// The stored pair of an animation clip, m_MuscleClipSize and m_MuscleClip.
struct MuscleClipHolder
{
    galvrin::memory::ChainedAllocator allocator{4096};
    galvrin::ClipMuscleConstant* constant = nullptr;
    uint32_t size = 0;

    static const char* GetTypeString() { return "AnimationClip"; }
    static constexpr bool kMightContainPPtr = false;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        galvrin::memory::Allocator* before = transfer.GetGalvrinAllocator();
        transfer.SetGalvrinAllocator(&allocator);
        TransferMuscleClip(constant, "m_MuscleClip", size, "m_MuscleClipSize", transfer);
        transfer.SetGalvrinAllocator(before);
    }
};

// The stored fields of an avatar after its name: m_AvatarSize, m_Avatar, m_TOS.
struct AvatarHolder
{
    galvrin::memory::ChainedAllocator allocator{4096};
    galvrin::AvatarConstant* constant = nullptr;
    uint32_t size = 0;
    AvatarTOS tos;

    static const char* GetTypeString() { return "Avatar"; }
    static constexpr bool kMightContainPPtr = false;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        galvrin::memory::Allocator* before = transfer.GetGalvrinAllocator();
        transfer.SetGalvrinAllocator(&allocator);
        TransferAvatarConstant(constant, size, tos, transfer);
        transfer.SetGalvrinAllocator(before);
    }
};

// The stored pair of an animator controller, m_ControllerSize and m_Controller.
struct ControllerHolder
{
    galvrin::memory::ChainedAllocator allocator{4096};
    galvrin::ControllerConstant* constant = nullptr;
    uint32_t size = 0;

    static const char* GetTypeString() { return "AnimatorController"; }
    static constexpr bool kMightContainPPtr = false;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        galvrin::memory::Allocator* before = transfer.GetGalvrinAllocator();
        transfer.SetGalvrinAllocator(&allocator);
        TransferControllerConstant(constant, size, transfer);
        transfer.SetGalvrinAllocator(before);
    }
};

// The blocks of a chain.
inline size_t BlockCount(const galvrin::memory::ChainedAllocator& allocator)
{
    size_t count = 0;
    for (auto* block = allocator.GetFirstBlock(); block != nullptr; block = block->next)
        ++count;
    return count;
}

// Converting reads of the avatar's older stored field names, registered only
// for the reads that ask (the animator's class registration registers them
// for the engine).
inline const RenamedFieldRegistry& AvatarConstantRenames()
{
    static RenamedFieldRegistry* renames = [] {
        auto* registry = new RenamedFieldRegistry();
        registry->Add("AvatarConstant", "m_Skeleton", "m_AvatarSkeleton");
        registry->Add("AvatarConstant", "m_SkeletonPose", "m_AvatarSkeletonPose");
        return registry;
    }();
    return *renames;
}

struct BlobReadOptions
{
    size_t keepBytes = SIZE_MAX;
    // The converting reader reads the fields whose stored layout is the
    // code's through the stream reader, as the persistent manager has it do.
    bool sameLayout = false;
    bool avatarRenames = false;
};

// Reads bytes exactly as given with a reader of the kind (the converting
// reader along tree) into a holder; false when the reader left the data or
// failed.
template<class Holder>
bool ReadBlobHolderAsGiven(Holder& holder, const uint8_t* data, size_t size, const TypeTree& tree, Reader kind,
                           const BlobReadOptions& options = BlobReadOptions())
{
    dynamic_array<uint8_t> bytes;
    bytes.assign(data, data + (size < options.keepBytes ? size : options.keepBytes));
    MemoryCacheReader cacher(bytes);
    auto read = [&](auto& reader) {
        reader.Transfer(holder, "Base");
        const bool inside = !reader.GetCachedReader().IsOutOfBounds();
        reader.EndRead();
        return inside;
    };
    if (kind == Reader::Stream)
    {
        StreamReadTransfer reader(0, kMemBaseObject);
        reader.SetupRead(cacher, 0, bytes.size());
        return read(reader);
    }
    if (kind == Reader::Swapped)
    {
        SwappedStreamReadTransfer reader(0, kMemBaseObject);
        reader.SetupRead(cacher, 0, bytes.size());
        return read(reader);
    }
    if (GetRegisteredConversionCount() == 0)
        RegisterAllowedTypeConversions();
    dynamic_array<uint8_t> sameLayout;
    ConvertingReadTransfer reader(tree.Root(), 0, bytes.size(), 0, kMemBaseObject);
    if (options.sameLayout)
    {
        const TypeTree current = ValueTypeTree(holder);
        FindFieldsOfSameLayout(tree.Root(), current.Root(), sameLayout);
        reader.SetSameLayoutFields(&sameLayout);
    }
    if (options.avatarRenames)
        reader.SetRenamedFields(&AvatarConstantRenames());
    reader.SetupRead(cacher);
    return read(reader);
}

// Reads bytes laid out as tree in native order (the swapped reader gets
// them in the other order) into a holder.
template<class Holder>
bool ReadBlobHolder(Holder& holder, dynamic_array<uint8_t> bytes, const TypeTree& tree, Reader kind,
                    const BlobReadOptions& options = BlobReadOptions())
{
    if (kind == Reader::Swapped && !SwapBytesAlongTypeTree(tree, bytes.data(), bytes.size()))
        return false;
    return ReadBlobHolderAsGiven(holder, bytes.data(), bytes.size(), tree, kind, options);
}

// Bytes and the type tree of a holder as stored.
struct StoredBlob
{
    dynamic_array<uint8_t> bytes;
    TypeTree tree;
};

template<class Holder>
StoredBlob StoreBlobHolder(Holder& holder)
{
    StoredBlob stored;
    stored.bytes = WriteValueBytes(holder);
    stored.tree = ValueTypeTree(holder);
    return stored;
}

// The node at a dotted path below the root of a stored tree, or null.
TypeTreeNode* FindStoredNode(TypeTree& tree, const char* path);
// The tree as the stored form of an older writer: the node at path (below
// the root) of the given version, fields renamed (current name, old name).
TypeTree OlderStoredTree(const TypeTree& current, const char* path, int version,
                         std::initializer_list<std::pair<const char*, const char*>> renames = {});
// The tree after the round trip through its blob form in a file (what a
// serialized file's reader gets).
TypeTree ThroughStoredForm(const TypeTree& tree);

// A record written alone under a name, with no allocator: null pointers are
// written as default records without being given one.
template<class Record>
dynamic_array<uint8_t> WriteBlobRecord(Record& record, const char* name)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    writer.Transfer(record, name);
    writer.CompleteWriting();
    return out;
}

// A blob in one block is relocatable as bytes: in a byte copy of the block
// the record walks (walk: the record to a checksum) and writes as the
// original does. True then, or when the blob spans blocks (and so cannot be
// copied as one).
template<class Record, class Walk>
bool RelocatedBlobMatches(const galvrin::memory::ChainedAllocator& allocator, Record& record, const char* name,
                          Walk walk)
{
    const auto* block = allocator.GetFirstBlock();
    if (block == nullptr || block->next != nullptr)
        return true;
    const size_t used = static_cast<size_t>(allocator.GetPosition() - block->dataStart);
    dynamic_array<uint8_t, 16> copy(used, kMemAnimation);
    std::memcpy(copy.data(), block->dataStart, used);
    const size_t at = static_cast<size_t>(reinterpret_cast<uint8_t*>(&record) - block->dataStart);
    Record& moved = *reinterpret_cast<Record*>(copy.data() + at);
    if (walk(moved) != walk(record))
        return false;
    const dynamic_array<uint8_t> original = WriteBlobRecord(record, name);
    const dynamic_array<uint8_t> again = WriteBlobRecord(moved, name);
    return original.size() == again.size() && std::memcmp(original.data(), again.data(), original.size()) == 0;
}

// ---- clip muscle constants

struct MuscleClipSpec
{
    uint32_t streamedCurves = 0;
    uint32_t streamedFrames = 0;
    uint32_t denseCurves = 0;
    uint32_t denseFrames = 0;
    uint32_t constantCurves = 0;
    // A value constant and a value delta per curve, and the first human
    // curve slots driven by the curves in order.
    bool values = true;
};
// Builds the constant into the holder (replacing what it had), with
// distinct values everywhere, then records its blob size (a read puts the
// whole constant into one block).
void BuildMuscleClip(MuscleClipHolder& holder, const MuscleClipSpec& spec);

// ---- avatar constants

// A humanoid: a skeleton of 24 body bones and 15 finger bones per hand
// under a root (55 nodes, a chain of names), the human on the same
// skeleton (node 0 its root, node 1 the hips), handles, colliders, the index maps both ways and a root-
// motion bone on the hips; m_TOS names every node's path.
void BuildHumanoidAvatar(AvatarHolder& holder);
// A generic chain of nodes, each the child of the one before, with axes on
// every other node; no human; root motion on node 0 of a root-motion
// skeleton that copies the chain.
void BuildChainAvatar(AvatarHolder& holder, uint32_t nodes);
// Records the size a read of the holder's constant needs, so that it lands
// in one block.
void RecordAvatarBlobSize(AvatarHolder& holder);

// A standing human of known geometry for the pose solvers (y up, the
// avatar's left along +x, facing +z): the human skeleton's root at node 0,
// the hips at node 1 one metre up, legs of two 0.45 segments, spine, chest,
// neck and head, shoulders with arms of 0.3 and 0.25 along x, two eyes in
// front of the head; no toes, jaw or fingers. Every bone has axes of type
// 0 with identity frames, signs 1 and limits of 2 radians, so a value is
// its angle over 2 and x is the bone's twist. The avatar skeleton is the
// human's nodes (one to one, both index maps) plus one generic node under
// the root. Local, global and scratch poses of the human skeleton and an
// avatar pose are made beside it.
struct HumanRig
{
    enum
    {
        kRoot,
        kHips,
        kLeftUpperLeg,
        kLeftLowerLeg,
        kLeftFoot,
        kRightUpperLeg,
        kRightLowerLeg,
        kRightFoot,
        kSpine,
        kChest,
        kNeck,
        kHead,
        kLeftShoulder,
        kLeftUpperArm,
        kLeftLowerArm,
        kLeftHand,
        kRightShoulder,
        kRightUpperArm,
        kRightLowerArm,
        kRightHand,
        kLeftEye,
        kRightEye,
        kNodeCount,
        kGenericNode = kNodeCount,
    };
    galvrin::memory::ChainedAllocator allocator{1 << 16};
    galvrin::AvatarConstant* avatar = nullptr;
    galvrin::Human* human = nullptr;
    galvrin::Skeleton* skeleton = nullptr;
    galvrin::SkeletonPose* local = nullptr;
    galvrin::SkeletonPose* global = nullptr;
    galvrin::SkeletonPose* scratch = nullptr;
    galvrin::SkeletonPose* avatarPose = nullptr;

    HumanRig();
    HumanRig(const HumanRig&) = delete;
    HumanRig& operator=(const HumanRig&) = delete;
    // The node of a human bone.
    int32_t Node(int bone) const;
    // The local pose back to the default one.
    void Reset();
};

// The stored elements of an array, found as (count, elements) in the bytes,
// given a new count: extra elements are filled, missing ones dropped. False
// when the sequence is not found.
bool SpliceStoredArray(dynamic_array<uint8_t>& bytes, const std::vector<int32_t>& elements, uint32_t newCount,
                       int32_t fill);

// ---- controller constants

// Records of a constant made with their defaults in an allocator.
template<class T>
T& MakeRecord(galvrin::memory::Allocator& allocator)
{
    return *galvrin::NewRecord<T>(allocator);
}
// An array of n pointer slots, each given a default record.
template<class T>
void MakeSlots(uint32_t& count, OffsetPtr<OffsetPtr<T>>& slots, galvrin::memory::Allocator& allocator, uint32_t n)
{
    galvrin::SetArrayCount(count, slots, allocator, n);
    for (uint32_t i = 0; i < n; ++i)
        slots[i].Set(galvrin::NewRecord<T>(allocator));
}
// An array of n elements holding the values.
template<class T>
void MakeArray(uint32_t& count, OffsetPtr<T>& elements, galvrin::memory::Allocator& allocator,
               std::initializer_list<T> values)
{
    galvrin::SetArrayCount(count, elements, allocator, static_cast<uint32_t>(values.size()));
    uint32_t i = 0;
    for (const T& value : values)
        elements[i++] = value;
}

// 2D blend data over the positions, each child's neighbours every other
// child, with the pair data of the gradient bands: cartesian (p[j] - p[i]
// and its inverse squared length) or polar (the signed angle from p[i] to
// p[j] and the magnitude difference times k = 2 / (|p[i]| + |p[j]|), k).
galvrin::Blend2dDataConstant& MakeBlend2dData(galvrin::memory::Allocator& allocator,
                                              const std::vector<Vector2f>& positions, bool polar);

// The parameters of the sample controller, by their index in m_Values.
enum SampleParameter
{
    kParamSpeed,      // float, default 0.5
    kParamDirection,  // float, default -0.25
    kParamCount,      // int, default 3
    kParamGrounded,   // bool, default true
    kParamJump,       // trigger, default false
    kSampleParameterCount
};
// Their IDs: the name hashes of "Speed", "Direction", "Count", "Grounded", "Jump".
uint32_t SampleParameterID(SampleParameter parameter);

struct ControllerSpec
{
    // States of the first state machine (at least 3 for the blend trees).
    uint32_t states = 4;
    // Clips of state 0's 1D tree (at least 2).
    uint32_t firstTreeClips = 3;
    // A second layer synced to the first's state machine (motion set 1),
    // additive, weight 0.5; and a third without state machine.
    bool syncedLayer = true;
    // Override layers of weight 0.5 on the first state machine after those.
    uint32_t extraLayers = 0;
};
// Builds a controller constant into the holder (replacing what it had)
// holding every record kind: two layers with skeleton and body masks and a
// layer without state machine; one state machine of spec.states states in a
// chain of transitions (state i to i + 1, the last back to 0) with
// conditions of every mode on the sample parameters, an any-state transition
// on the trigger, an entry and an exit selector; state 0 blends a 1D tree of
// three clips, state 1 a freeform directional tree of three, state 2 a direct
// tree of two, the others one clip each; the synced layer's motion set plays
// single clips. Then records its blob size.
void BuildController(ControllerHolder& holder, const ControllerSpec& spec = ControllerSpec());
// The same constant into a controller asset (cleaned first), with its size;
// its bindings come with its next OnAfterLoad.
void BuildController(AnimatorController& controller, const ControllerSpec& spec = ControllerSpec());
galvrin::ControllerConstant* BuildControllerConstant(galvrin::memory::Allocator& allocator,
                                                     const ControllerSpec& spec = ControllerSpec());
void RecordControllerBlobSize(ControllerHolder& holder);
// The bytes a native read of the constant takes in one block.
uint32_t MeasureControllerBlob(galvrin::ControllerConstant* constant);

// count new animator clips (class 74) playing one muscle constant, which
// the holder keeps owning, appended to the controller's clips (before its
// OnAfterLoad builds the bindings). Give the constant back with
// ReleaseSharedClips before the holder goes.
// The generic bindings of a built muscle clip's values, one per value while
// the clip has its curves: a transform value (kinds 6, 7, 8) binds the
// transform its ID names, an int a reference, any other an animator float
// of its ID. AddSharedClips gives them to its clips.
void GenericBindingsOfValues(const galvrin::ClipMuscleConstant& muscle, dynamic_array<GenericBinding>& out);
std::vector<AnimationClip*> AddSharedClips(AnimatorController& controller, const MuscleClipHolder& muscle,
                                           int count = 16);
void ReleaseSharedClips(const std::vector<AnimationClip*>& clips);

// ---- clips and hierarchies

// A new legacy clip (class 74) over [start, stop] (one position curve keyed
// at both ends), with events at the given times, after its first
// after-load.
AnimationClip& MakeRangeClip(const char* name, float start, float stop, std::initializer_list<float> events = {});
// A chain of depth game objects named name below top, linked as a loader
// links what it read (reparenting walks the chain at every step, which
// makes a deep chain quadratic); the leaf.
Transform& MakeLoadedChain(Transform& top, const char* name, int depth);
}
