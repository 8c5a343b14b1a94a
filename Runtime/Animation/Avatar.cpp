#include "Runtime/Animation/Avatar.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(Avatar, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Avatar)

namespace
{
// The block size of an avatar's chained allocator.
constexpr uint64_t kAvatarBlockSize = 4096;
}

Avatar::Avatar(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Allocator(kAvatarBlockSize), m_Users(this)
{
}

Avatar::~Avatar()
{
    m_Avatar = nullptr;
    m_Allocator.ReleaseAll();
}

template<class TransferFunction>
void Avatar::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    galvrin::memory::Allocator* before = transfer.GetGalvrinAllocator();
    transfer.SetGalvrinAllocator(&m_Allocator);
    TransferAvatarConstant(m_Avatar, m_AvatarSize, m_TOS, transfer);
    transfer.SetGalvrinAllocator(before);
}

void Avatar::CleanupBeforeDelete()
{
    // The users wait for their jobs and drop what they built from the
    // constant (and leave the list) before it goes.
    m_Users.SendMessage(kMessageOnDidModifyAvatar);
    Super::CleanupBeforeDelete();
}

void Avatar::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    m_Users.SendMessage(kMessageOnDidModifyAvatar);
}

bool Avatar::HasHumanSkeleton() const
{
    const galvrin::Human* human = m_Avatar != nullptr ? m_Avatar->m_Human.Get() : nullptr;
    const galvrin::Skeleton* skeleton = human != nullptr ? human->m_Skeleton.Get() : nullptr;
    return skeleton != nullptr && skeleton->m_Count != 0;
}

void Avatar::CheckConsistency()
{
    if (!HasHumanSkeleton())
        return;
    galvrin::AvatarConstant& avatar = *m_Avatar;
    const galvrin::Skeleton& skeleton = *avatar.m_Human->m_Skeleton;
    const uint32_t nodes = skeleton.m_Count;
    if (avatar.m_HumanSkeletonIndexCount == nodes)
        return;
    // The old table stays in the blocks until the avatar goes.
    int32_t* map = galvrin::memory::NewArray<int32_t>(m_Allocator, nodes);
    avatar.m_HumanSkeletonIndexCount = nodes;
    avatar.m_HumanSkeletonIndexArray.Set(map);
    if (map == nullptr)
        return;
    const galvrin::Skeleton* avatarSkeleton = avatar.m_AvatarSkeleton.Get();
    if (avatarSkeleton == nullptr || avatarSkeleton->m_ID.IsNull() || skeleton.m_ID.IsNull())
    {
        for (uint32_t i = 0; i < nodes; ++i)
            map[i] = -1;
        return;
    }
    // The first avatar node of each human node's ID, through a sorted index
    // of the avatar's IDs (both skeletons come from the file).
    galvrin::MapSkeletonNodes(map, skeleton, *avatarSkeleton);
}

void Avatar::SetConstant(galvrin::AvatarConstant* constant)
{
    if (m_Avatar == nullptr)
        m_Avatar = constant;
}
