/*
 * Moves an avatar's rig blob to and from serialized data, and makes what was read fit for
 * indexing. TransferAvatarConstant is the entry point: it gets or creates the constant in the
 * transfer's allocator, then hands over to AvatarConstant::Transfer, which goes through the nested
 * skeleton, pose and human records. On a read, RepairAvatarConstant then runs over the loaded
 * blob, and after it the Derive functions fill in what an older stored version lacked. That order
 * matters, because the derivations index with the repaired values. Counts and arrays are separate
 * members, so the helpers here treat a null array as having no elements.
 */
#include "Runtime/Animation/AvatarConstant.h"

#include "Runtime/Animation/BlobTransfer.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace galvrin
{
// ---- skeletons

template<class TransferFunction>
void Node::Transfer(TransferFunction& transfer)
{
    // The order of these calls is the order of the stored fields, for reading and writing alike,
    // so moving one changes the data layout. m_ParentId points into the same node array and
    // m_AxesId into the skeleton's axes array; -1 stands for none in both.
    transfer.Transfer(m_ParentId, "m_ParentId");
    transfer.Transfer(m_AxesId, "m_AxesId");
}

template<class TransferFunction>
void Limit::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Min, "m_Min");
    transfer.Transfer(m_Max, "m_Max");
}

template<class TransferFunction>
void Axes::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_PreQ, "m_PreQ");
    transfer.Transfer(m_PostQ, "m_PostQ");
    transfer.Transfer(m_Sgn, "m_Sgn");
    transfer.Transfer(m_Limit, "m_Limit");
    transfer.Transfer(m_Length, "m_Length");
    transfer.Transfer(m_Type, "m_Type");
}

template<class TransferFunction>
void Skeleton::Transfer(TransferFunction& transfer)
{
    // Stored with a count of their own each; nodes and IDs share one in
    // memory, so stored counts that differ are both cut to the smaller.
    uint32_t nodeCount = m_Count;
    // Each array gets its own local count, because a read overwrites the count it is given. With 5
    // nodes and 3 IDs stored, m_Count ends as 3, so an index below it is valid in both arrays. On
    // a write both locals hold m_Count, which stays as it was.
    uint32_t idCount = m_Count;
    TransferBlobArray(transfer, nodeCount, m_Node, "m_Node");
    TransferBlobArray(transfer, idCount, m_ID, "m_ID");
    TransferBlobArray(transfer, m_AxesCount, m_AxesArray, "m_AxesArray");
    if constexpr (TransferFunction::IsReading())
        m_Count = nodeCount < idCount ? nodeCount : idCount;
}

template<class TransferFunction>
void SkeletonPose::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_Count, m_X, "m_X");
}

// ---- the human description

template<class TransferFunction>
void Hand::Transfer(TransferFunction& transfer)
{
    // The entries are node indices into the human skeleton. They can't be checked here, where that
    // skeleton is out of reach, so RepairHand does it once the whole constant is read.
    TransferStaticVector(transfer, m_HandBoneIndex, "m_HandBoneIndex");
}

template<class TransferFunction>
void Handle::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_X, "m_X");
    transfer.Transfer(m_ParentHumanIndex, "m_ParentHumanIndex");
    transfer.Transfer(m_ID, "m_ID");
}

template<class TransferFunction>
void Collider::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_X, "m_X");
    transfer.Transfer(m_Type, "m_Type");
    transfer.Transfer(m_XMotionType, "m_XMotionType");
    transfer.Transfer(m_YMotionType, "m_YMotionType");
    transfer.Transfer(m_ZMotionType, "m_ZMotionType");
    transfer.Transfer(m_MinLimitX, "m_MinLimitX");
    transfer.Transfer(m_MaxLimitX, "m_MaxLimitX");
    transfer.Transfer(m_MaxLimitY, "m_MaxLimitY");
    transfer.Transfer(m_MaxLimitZ, "m_MaxLimitZ");
}

template<class TransferFunction>
void Human::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_RootX, "m_RootX");
    transfer.Transfer(m_Skeleton, "m_Skeleton");
    transfer.Transfer(m_SkeletonPose, "m_SkeletonPose");
    transfer.Transfer(m_LeftHand, "m_LeftHand");
    transfer.Transfer(m_RightHand, "m_RightHand");
    TransferBlobArray(transfer, m_HandlesCount, m_Handles, "m_Handles");
    TransferBlobArray(transfer, m_ColliderCount, m_ColliderArray, "m_ColliderArray");
    // Fixed-size tables with one slot per human bone: m_HumanBoneIndex refers to nodes of
    // m_Skeleton, and m_ColliderIndex to entries of m_ColliderArray. RepairAvatarConstant checks
    // both against those targets.
    TransferStaticVector(transfer, m_HumanBoneIndex, "m_HumanBoneIndex");
    TransferStaticVector(transfer, m_HumanBoneMass, "m_HumanBoneMass");
    TransferStaticVector(transfer, m_ColliderIndex, "m_ColliderIndex");
    transfer.Transfer(m_Scale, "m_Scale");
    transfer.Transfer(m_ArmTwist, "m_ArmTwist");
    transfer.Transfer(m_ForeArmTwist, "m_ForeArmTwist");
    transfer.Transfer(m_UpperLegTwist, "m_UpperLegTwist");
    transfer.Transfer(m_LegTwist, "m_LegTwist");
    transfer.Transfer(m_ArmStretch, "m_ArmStretch");
    transfer.Transfer(m_LegStretch, "m_LegStretch");
    transfer.Transfer(m_FeetSpacing, "m_FeetSpacing");
    transfer.Transfer(m_HasLeftHand, "m_HasLeftHand");
    transfer.Transfer(m_HasRightHand, "m_HasRightHand");
    // Part of the stored layout: it follows the two hand flags on reading and writing alike, and
    // without it the data after this record would be looked for at another position.
    transfer.Align();
}

// ---- the constant

namespace
{
// The number of nodes that can be indexed, which may be less than m_Count. A skeleton with m_Count
// 5 but no ID array counts as 0, so indices into it are all cleared to -1.
uint32_t NodeCountOf(const Skeleton* skeleton)
{
    return skeleton == nullptr || skeleton->m_Node.IsNull() || skeleton->m_ID.IsNull() ? 0 : skeleton->m_Count;
}

// Gives loops a bound that holds for a null array too, whatever its stored count says.
template<class T>
uint32_t CountOf(uint32_t count, const OffsetPtr<T>& elements)
{
    return elements.IsNull() ? 0 : count;
}

// Both sides are compared as signed 64-bit values, so a negative index isn't turned into a huge
// unsigned one and a large count isn't turned negative. With a count of 4, 3 and -1 stay, while 4
// and -7 become -1. With a count of 0 only -1 is left.
void ClampIndex(int32_t& index, uint64_t count)
{
    if (index < -1 || static_cast<int64_t>(index) >= static_cast<int64_t>(count))
        index = -1;
}

// indices may be null as long as size is 0, which is what CountOf gives for a null array.
void ClampIndices(int32_t* indices, uint64_t size, uint64_t count)
{
    for (uint64_t i = 0; i < size; ++i)
        ClampIndex(indices[i], count);
}

// Parents and axes inside their arrays, and no parent chain that loops:
// each walk up marks its nodes, and a parent already on the walk closes a
// cycle, which is cut there. Linear in the nodes.
void RepairSkeleton(Skeleton* skeleton)
{
    const uint32_t count = NodeCountOf(skeleton);
    if (count == 0)
        return;
    Node* nodes = skeleton->m_Node.Get();
    const uint32_t axes = CountOf(skeleton->m_AxesCount, skeleton->m_AxesArray);
    // Must be finished for all nodes before the walks below, which use the parent as an index into
    // state without checking its range.
    for (uint32_t i = 0; i < count; ++i)
    {
        ClampIndex(nodes[i].m_ParentId, count);
        ClampIndex(nodes[i].m_AxesId, axes);
    }
    // kOnWalk marks nodes of the current walk only, and kDone those whose chain is known to end.
    // Reaching a kDone node ends a walk without a cut.
    enum : uint8_t
    {
        kUnvisited,
        kOnWalk,
        kDone
    };
    dynamic_array<uint8_t> state(kMemTempAlloc);
    state.resize_initialized(count, kUnvisited);
    for (uint32_t start = 0; start < count; ++start)
    {
        for (int32_t node = static_cast<int32_t>(start); node != -1 && state[node] == kUnvisited;)
        {
            state[node] = kOnWalk;
            const int32_t parent = nodes[node].m_ParentId;
            // With parents 0 to 1, 1 to 2 and 2 to 0, the walk from 0 marks all three, finds 0
            // again as the parent of 2, and makes 2 a root. A node that is its own parent is
            // caught in the same way, since it is marked before its parent is looked at.
            if (parent != -1 && state[parent] == kOnWalk)
            {
                nodes[node].m_ParentId = -1;
                break;
            }
            node = parent;
        }
        // Goes over the same walk again and closes it. If nodes were left at kOnWalk, a later walk
        // that joins them would take the shared ancestor for a cycle: with 1 and 2 both children
        // of 0, node 1 would lose its parent.
        for (int32_t node = static_cast<int32_t>(start); node != -1 && state[node] == kOnWalk;
             node = nodes[node].m_ParentId)
            state[node] = kDone;
    }
}

// A human may lack either hand, so null is accepted. The finger indices are held to the human
// skeleton's nodes, not the avatar's.
void RepairHand(Hand* hand, uint32_t humanNodes)
{
    if (hand != nullptr)
        ClampIndices(hand->m_HandBoneIndex, kHandBoneCount, humanNodes);
}

// Version 1 kept no root-motion skeleton: it is the avatar skeleton, with a
// copy of its pose and the identity map.
void DeriveRootMotionSkeleton(AvatarConstant& constant, memory::Allocator& allocator)
{
    // The bone index has been repaired by now, so one that was outside the avatar skeleton is -1
    // here and nothing is derived for it.
    const Skeleton* avatar = constant.m_AvatarSkeleton.Get();
    if (constant.m_RootMotionBoneIndex == -1 || avatar == nullptr)
        return;
    const uint32_t nodes = NodeCountOf(avatar);
    Skeleton* skeleton = CreateSkeleton(nodes, CountOf(avatar->m_AxesCount, avatar->m_AxesArray), allocator);
    if (skeleton == nullptr)
        return;
    CopySkeleton(*avatar, *skeleton);
    SkeletonPose* pose = CreateSkeletonPose(*skeleton, allocator);
    int32_t* map = memory::NewArray<int32_t>(allocator, nodes);
    // The constant isn't touched until all three allocations have succeeded, so it gets the
    // skeleton, pose and map together or none of them. A null map is accepted only when there are
    // no nodes to map.
    if (pose == nullptr || (nodes != 0 && map == nullptr))
        return;
    // Without an avatar pose, the new pose keeps the values CreateSkeletonPose gave it.
    if (const SkeletonPose* avatarPose = constant.m_AvatarSkeletonPose.Get())
        CopySkeletonPose(*avatarPose, *pose);
    for (uint32_t i = 0; i < nodes; ++i)
        map[i] = static_cast<int32_t>(i);
    constant.m_RootMotionSkeleton.Set(skeleton);
    constant.m_RootMotionSkeletonPose.Set(pose);
    constant.m_RootMotionSkeletonIndexCount = nodes;
    constant.m_RootMotionSkeletonIndexArray.Set(map);
}

// Up to version 2 the map from avatar nodes back to human nodes was not kept.
void DeriveHumanReverseIndex(AvatarConstant& constant, memory::Allocator& allocator)
{
    // The reverse table has one entry per avatar node and holds human node indices, the opposite
    // of the table it is made from.
    const Human* human = constant.m_Human.Get();
    const uint32_t humanNodes = human != nullptr ? NodeCountOf(human->m_Skeleton.Get()) : 0;
    if (humanNodes == 0)
        return;
    const uint32_t avatarNodes = NodeCountOf(constant.m_AvatarSkeleton.Get());
    int32_t* reverse = memory::NewArray<int32_t>(allocator, avatarNodes);
    if (avatarNodes != 0 && reverse == nullptr)
        return;
    // The stored map may be shorter or longer than the human skeleton, so only the part both cover
    // is inverted. With 3 avatar nodes and the map 2, 0 for two human nodes, the reverse table is
    // 1, -1, 0.
    const uint32_t mapped = CountOf(constant.m_HumanSkeletonIndexCount, constant.m_HumanSkeletonIndexArray);
    InvertSkeletonMapEntries(reverse, avatarNodes, constant.m_HumanSkeletonIndexArray.Get(),
                             mapped < humanNodes ? mapped : humanNodes);
    constant.m_HumanSkeletonReverseIndexCount = avatarNodes;
    constant.m_HumanSkeletonReverseIndexArray.Set(reverse);
}
}

template<class TransferFunction>
void AvatarConstant::Transfer(TransferFunction& transfer)
{
    // The version written with the data. The IsVersionAtMost tests below depend on it, so a change
    // of the stored fields needs a new number here and a matching derivation.
    transfer.SetVersion(3);
    transfer.Transfer(m_AvatarSkeleton, "m_AvatarSkeleton");
    transfer.Transfer(m_AvatarSkeletonPose, "m_AvatarSkeletonPose");
    transfer.Transfer(m_DefaultPose, "m_DefaultPose");
    TransferBlobArray(transfer, m_SkeletonNameIDCount, m_SkeletonNameIDArray, "m_SkeletonNameIDArray");
    transfer.Transfer(m_Human, "m_Human");
    TransferBlobArray(transfer, m_HumanSkeletonIndexCount, m_HumanSkeletonIndexArray, "m_HumanSkeletonIndexArray");
    TransferBlobArray(transfer, m_HumanSkeletonReverseIndexCount, m_HumanSkeletonReverseIndexArray,
                      "m_HumanSkeletonReverseIndexArray");
    transfer.Transfer(m_RootMotionBoneIndex, "m_RootMotionBoneIndex");
    transfer.Transfer(m_RootMotionBoneX, "m_RootMotionBoneX");
    transfer.Transfer(m_RootMotionSkeleton, "m_RootMotionSkeleton");
    transfer.Transfer(m_RootMotionSkeletonPose, "m_RootMotionSkeletonPose");
    TransferBlobArray(transfer, m_RootMotionSkeletonIndexCount, m_RootMotionSkeletonIndexArray,
                      "m_RootMotionSkeletonIndexArray");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        // Comes before the derivations, which copy the avatar skeleton and invert the index map
        // and so pass on whatever those hold.
        RepairAvatarConstant(*this);
        // Only a converting reader derives missing fields. Without an allocator they keep what the
        // read left in them.
        if constexpr (kIsConvertingTransfer<TransferFunction>)
            if (memory::Allocator* allocator = transfer.GetGalvrinAllocator())
            {
                // The tests are cumulative: version 1 data goes through both steps, version 2 data
                // only through the second.
                if (transfer.IsVersionAtMost(1))
                    DeriveRootMotionSkeleton(*this, *allocator);
                if (transfer.IsVersionAtMost(2))
                    DeriveHumanReverseIndex(*this, *allocator);
            }
    }
}

// The Transfer bodies are templates defined in this source file, so other sources can link only
// against the instantiations made here. A new record type needs its own line.
INSTANTIATE_TEMPLATE_TRANSFER(Node)
INSTANTIATE_TEMPLATE_TRANSFER(Limit)
INSTANTIATE_TEMPLATE_TRANSFER(Axes)
INSTANTIATE_TEMPLATE_TRANSFER(Skeleton)
INSTANTIATE_TEMPLATE_TRANSFER(SkeletonPose)
INSTANTIATE_TEMPLATE_TRANSFER(Hand)
INSTANTIATE_TEMPLATE_TRANSFER(Handle)
INSTANTIATE_TEMPLATE_TRANSFER(Collider)
INSTANTIATE_TEMPLATE_TRANSFER(Human)
INSTANTIATE_TEMPLATE_TRANSFER(AvatarConstant)

AvatarConstant* NewAvatarConstant(memory::Allocator& allocator)
{
    return memory::New<AvatarConstant>(allocator);
}

Axes* NewAxesArray(uint32_t count, memory::Allocator& allocator)
{
    return memory::NewArray<Axes>(allocator, count);
}

// Changes indices in place and leaves counts and arrays alone, so running it again changes nothing
// more. The node counts taken here therefore stay valid throughout.
void RepairAvatarConstant(AvatarConstant& constant)
{
    Skeleton* avatar = constant.m_AvatarSkeleton.Get();
    const uint32_t avatarNodes = NodeCountOf(avatar);
    RepairSkeleton(avatar);
    RepairSkeleton(constant.m_RootMotionSkeleton.Get());
    // Stays 0 without a human, so the reverse table below is then cleared to -1 throughout.
    uint32_t humanNodes = 0;
    if (Human* human = constant.m_Human.Get())
    {
        RepairSkeleton(human->m_Skeleton.Get());
        humanNodes = NodeCountOf(human->m_Skeleton.Get());
        ClampIndices(human->m_HumanBoneIndex, kHumanBoneCount, humanNodes);
        ClampIndices(human->m_ColliderIndex, kHumanBoneCount, CountOf(human->m_ColliderCount, human->m_ColliderArray));
        RepairHand(human->m_LeftHand.Get(), humanNodes);
        RepairHand(human->m_RightHand.Get(), humanNodes);
    }
    ClampIndices(constant.m_HumanSkeletonIndexArray.Get(),
                 CountOf(constant.m_HumanSkeletonIndexCount, constant.m_HumanSkeletonIndexArray), avatarNodes);
    ClampIndices(constant.m_HumanSkeletonReverseIndexArray.Get(),
                 CountOf(constant.m_HumanSkeletonReverseIndexCount, constant.m_HumanSkeletonReverseIndexArray),
                 humanNodes);
    // These entries lead from root-motion nodes to avatar nodes, so the avatar's node count is the
    // limit, not that of the root-motion skeleton.
    ClampIndices(constant.m_RootMotionSkeletonIndexArray.Get(),
                 CountOf(constant.m_RootMotionSkeletonIndexCount, constant.m_RootMotionSkeletonIndexArray),
                 avatarNodes);
    ClampIndex(constant.m_RootMotionBoneIndex, avatarNodes);
}
}

template<class TransferFunction>
void TransferAvatarConstant(galvrin::AvatarConstant*& constant, uint32_t& avatarSize, AvatarTOS& tos,
                            TransferFunction& transfer)
{
    using galvrin::AvatarConstant;
    // The rest has to stay in the else branch: a discarded branch isn't instantiated for the
    // visitor type, while code after a plain return would be.
    if constexpr (std::is_same_v<TransferFunction, PPtrVisitTransfer>)
        return;
    else
    {
        // Goes first because the reservation below needs the size before the blob itself is read.
        transfer.Transfer(avatarSize, "m_AvatarSize");
        if constexpr (galvrin::kIsTypeTreeTransfer<TransferFunction>)
        {
            // A type tree describes fields and not values, so a default local serves and neither
            // the avatar's constant nor its allocator is touched.
            AvatarConstant described;
            transfer.Transfer(described, "m_Avatar");
        }
        else
        {
            // Applies to writes too: constant is a reference, so writing an avatar without one
            // leaves it with a new default constant if there is an allocator.
            if (constant == nullptr)
            {
                // See TransferMuscleClip: a hint bounded by the stored bytes.
                if constexpr (TransferFunction::IsReading())
                    galvrin::ReserveBlobForRead(transfer, avatarSize);
                galvrin::memory::Allocator* allocator = transfer.GetGalvrinAllocator();
                constant = allocator != nullptr ? galvrin::NewAvatarConstant(*allocator) : nullptr;
            }
            if (constant != nullptr)
                transfer.Transfer(*constant, "m_Avatar");
            else if constexpr (TransferFunction::IsReading())
            {
                // With nowhere to put the blob its bytes aren't consumed, so m_TOS can't be read
                // after it. The read is marked as failed and tos stays as it was.
                galvrin::MarkBlobReadFailed(transfer);
                return;
            }
            else
            {
                // A default record keeps the stored layout complete when no constant could be
                // made, so m_TOS still follows in its place.
                AvatarConstant written;
                transfer.Transfer(written, "m_Avatar");
            }
        }
        transfer.Transfer(tos, "m_TOS");
    }
}

// One line per transfer type that callers use, since the header only declares the template. A type
// left out here fails at link time.
template void TransferAvatarConstant(galvrin::AvatarConstant*&, uint32_t&, AvatarTOS&, StreamWriteTransfer&);
template void TransferAvatarConstant(galvrin::AvatarConstant*&, uint32_t&, AvatarTOS&, StreamReadTransfer&);
template void TransferAvatarConstant(galvrin::AvatarConstant*&, uint32_t&, AvatarTOS&, SwappedStreamReadTransfer&);
template void TransferAvatarConstant(galvrin::AvatarConstant*&, uint32_t&, AvatarTOS&, PPtrVisitTransfer&);
template void TransferAvatarConstant(galvrin::AvatarConstant*&, uint32_t&, AvatarTOS&, TypeTreeTransfer&);
template void TransferAvatarConstant(galvrin::AvatarConstant*&, uint32_t&, AvatarTOS&, ConvertingReadTransfer&);
