#pragma once
#include <cstdint>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/UserList.h"

// The avatar asset (class 90): a character rig for the animation runtime,
// one offset-pointer blob (skeleton, poses, the optional human, the
// root-motion bone) built in the avatar's own chained allocator as it is
// read, and the path table of the skeleton's path hashes. Passive: the
// animators that use it link into its users, which are told
// "OnDidModifyAvatar" after every load and before it goes, and drop what
// they built from it.
class Avatar : public NamedObject
{
    REGISTER_DERIVED_CLASS(Avatar, NamedObject, 90)
    DECLARE_OBJECT_SERIALIZE()
public:
    Avatar(MemLabelId label, ObjectCreationMode mode);
    ~Avatar() override;

    // Tells the users "OnDidModifyAvatar".
    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    // A human-to-avatar index table of another length than the human
    // skeleton is made again from the skeletons' node IDs.
    void CheckConsistency() override;

    // Null until the avatar was read (or given one).
    const galvrin::AvatarConstant* GetConstant() const { return m_Avatar; }
    // A constant with a human whose skeleton has nodes.
    bool HasHumanSkeleton() const;
    UserList& GetUsers() { return m_Users; }
    // The allocator of the constant (tools and tests build constants in it
    // before handing them over with SetConstant).
    galvrin::memory::ChainedAllocator& GetBlobAllocator() { return m_Allocator; }
    // Takes a constant built in the blob allocator, once (the constant never
    // changes once set: the animators' jobs read it).
    void SetConstant(galvrin::AvatarConstant* constant);

    AvatarTOS m_TOS;
    uint32_t m_AvatarSize = 0;

private:
    galvrin::memory::ChainedAllocator m_Allocator;
    galvrin::AvatarConstant* m_Avatar = nullptr;
    UserList m_Users;
};
