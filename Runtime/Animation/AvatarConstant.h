#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "Runtime/Animation/OffsetPtr.h"
#include "Runtime/Galvrin/GalvrinMath.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"

// The rig blob of an avatar: skeletons, poses and the human description in
// the avatar's own chained allocator, read by the runtime in place.
namespace galvrin
{
namespace memory
{
class Allocator;
}

struct AvatarConstant
{
    OffsetPtr<Skeleton> m_AvatarSkeleton;
    OffsetPtr<SkeletonPose> m_AvatarSkeletonPose;
    OffsetPtr<SkeletonPose> m_DefaultPose;
    // One name ID per avatar-skeleton node.
    uint32_t m_SkeletonNameIDCount = 0;
    OffsetPtr<uint32_t> m_SkeletonNameIDArray;
    OffsetPtr<Human> m_Human;
    // Per human-skeleton node, the avatar-skeleton node of the same ID (-1: none).
    uint32_t m_HumanSkeletonIndexCount = 0;
    OffsetPtr<int32_t> m_HumanSkeletonIndexArray;
    // Per avatar-skeleton node, the human-skeleton node mapped to it (-1: none).
    uint32_t m_HumanSkeletonReverseIndexCount = 0;
    OffsetPtr<int32_t> m_HumanSkeletonReverseIndexArray;
    int32_t m_RootMotionBoneIndex = -1;
    xform m_RootMotionBoneX;
    OffsetPtr<Skeleton> m_RootMotionSkeleton;
    OffsetPtr<SkeletonPose> m_RootMotionSkeletonPose;
    // Per root-motion-skeleton node, the avatar-skeleton node.
    uint32_t m_RootMotionSkeletonIndexCount = 0;
    OffsetPtr<int32_t> m_RootMotionSkeletonIndexArray;

    GALVRIN_BLOB_RECORD(AvatarConstant, 232)
};

// A default constant (no skeletons, no human, no root-motion bone, identity
// root-motion transform) at 16-byte alignment, or null.
AvatarConstant* NewAvatarConstant(memory::Allocator& allocator);
// count default axes at 16-byte alignment (null for 0, or when they cannot be had).
Axes* NewAxesArray(uint32_t count, memory::Allocator& allocator);

// What a read leaves for the runtime and the bindings to walk, whatever the
// data held: node parents and axes outside their arrays become -1 and a
// parent cycle is cut at its closing link; bone, finger, collider,
// skeleton-index and root-motion indices outside their targets become -1.
void RepairAvatarConstant(AvatarConstant& constant);
}

// An avatar's reverse table of path hashes.
typedef std::map<uint32_t, std::string> AvatarTOS;

// The stored fields of an avatar after its named part: m_AvatarSize ("unsigned
// int"), m_Avatar ("AvatarConstant", version 3) and m_TOS ("map" of hash and
// path, ascending). The transfer's galvrin allocator is the avatar's chained
// allocator. A reader that finds constant null reserves a block for the
// recorded size (at most the bytes the object has left) and makes a default
// constant in it; an existing constant is read in place. Null pointers read
// or written get default records in the allocator. Under an older stored
// version the converting reader derives what that version lacked: the
// root-motion skeleton, pose and index map from the avatar skeleton (version
// 1, with a root-motion bone), the human's reverse index map (up to version 2,
// with a human skeleton). m_TOS keeps the first path stored for a hash.
template<class TransferFunction>
void TransferAvatarConstant(galvrin::AvatarConstant*& constant, uint32_t& avatarSize, AvatarTOS& tos,
                            TransferFunction& transfer);
