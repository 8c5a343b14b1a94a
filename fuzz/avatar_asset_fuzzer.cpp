// An avatar asset from untrusted bytes: byte 0 picks the reader (native,
// swapped, or converting along the class's own tree); the rest is the
// object's stored data (name, recorded size, constant, path table). Then
// what a load does (the consistency repair, the users told) and what its
// users ask (whether it is human), the skeleton bound to a hierarchy made
// from its own path table (both modes, its default pose written, a bound
// transform destroyed), and an animator over the asset plays three frames
// of the animators' pass; the asset goes with the animator still bound to
// it, which must let go of it.
#include <cstddef>
#include <cstdint>

#include <algorithm>
#include <string>

#include "Runtime/Animation/AnimatorBinding.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/AnimatorFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// The stored paths as game objects below a root (at most 64 of them: the
// table comes from the file), so that the skeleton's IDs find transforms.
Transform& HierarchyOfPaths(const AvatarTOS& tos)
{
    GameObject* root = CreateGameObjectWithComponents("root", "Transform", nullptr);
    if (root == nullptr)
        __builtin_trap();
    int made = 0;
    for (const auto& entry : tos)
    {
        Transform* at = root->GetTransformComponent();
        size_t from = 0;
        while (from <= entry.second.size() && made < 64 && !entry.second.empty())
        {
            const size_t slash = entry.second.find('/', from);
            const std::string name =
                entry.second.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            Transform* next = nullptr;
            for (int i = 0; next == nullptr && i < at->GetChildrenCount(); ++i)
                if (name == at->GetChild(i).GetGameObjectPtr()->GetName())
                    next = &at->GetChild(i);
            if (next == nullptr)
            {
                GameObject* child = CreateGameObjectWithComponents(name.c_str(), "Transform", nullptr);
                next = child->GetTransformComponent();
                next->SetParent(at, Transform::kNoOptions);
                ++made;
            }
            at = next;
            if (slash == std::string::npos)
                break;
            from = slash + 1;
        }
    }
    return *root->GetTransformComponent();
}

void BindToAHierarchy(const Avatar& avatar)
{
    const galvrin::AvatarConstant* constant = avatar.GetConstant();
    if (constant == nullptr)
        return;
    Transform& root = HierarchyOfPaths(avatar.m_TOS);
    galvrin::memory::GalvrinAllocator allocator(kMemAnimation);
    SkeletonTransformBinding* skeleton = BindSkeletonTransforms(root, *constant, allocator);
    SkeletonTransformBinding* exposed = BindExposedTransforms(root, *constant, allocator);
    if (skeleton == nullptr || exposed == nullptr)
        __builtin_trap();
    if (const galvrin::SkeletonPose* pose = constant->m_AvatarSkeletonPose.Get())
    {
        WriteSkeletonPose(*skeleton, *pose);
        uint8_t scaleAll[64];
        std::fill(scaleAll, scaleAll + 64, uint8_t(1));
        WriteExposedTransforms(*exposed, exposed->exposedCount <= 64 ? scaleAll : nullptr, *pose);
    }
    // The last child goes first: the bindings must forget it.
    if (root.GetChildrenCount() > 0)
        DestroyObjectChecked(root.GetChild(root.GetChildrenCount() - 1).GetGameObjectPtr());
    if (const galvrin::SkeletonPose* pose = constant->m_AvatarSkeletonPose.Get())
        WriteSkeletonPose(*skeleton, *pose);
    DestroySkeletonTransforms(skeleton, allocator);
    DestroySkeletonTransforms(exposed, allocator);
    DestroyObjectChecked(root.GetGameObjectPtr());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    StartAnimatorFuzzing();
    Avatar* avatar = static_cast<Avatar*>(Object::Produce(Avatar::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (avatar == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*avatar, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);
    avatar->CheckConsistency();
    avatar->OnAfterLoad(0);
    if (avatar->HasHumanSkeleton() && avatar->GetConstant() == nullptr)
        __builtin_trap();
    BindToAHierarchy(*avatar);
    PlayAvatarInThePass(nullptr, avatar);
    DestroySingleObject(avatar);
    return 0;
}
