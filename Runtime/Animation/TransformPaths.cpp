#include "Runtime/Animation/TransformPaths.h"

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Transform/Transform.h"

namespace
{
struct PendingTransform
{
    Transform* transform;
    uint32_t state;
};

const char* NameOf(const Transform& transform)
{
    const GameObject* go = transform.GetGameObjectPtr();
    return go != nullptr ? go->GetName() : "";
}
}

void CollectTransformPaths(Transform& root, uint32_t rootState, dynamic_array<TransformPathRecord>& records,
                           const galvrin::AvatarConstant* avatar, bool bySkeleton)
{
    const uint32_t* ids = nullptr;
    uint32_t idCount = 0;
    if (avatar != nullptr)
    {
        if (bySkeleton)
        {
            if (const galvrin::Skeleton* skeleton = avatar->m_AvatarSkeleton.Get())
                if (!skeleton->m_Node.IsNull())
                {
                    ids = skeleton->m_ID.Get();
                    idCount = ids != nullptr ? skeleton->m_Count : 0;
                }
        }
        else
        {
            ids = avatar->m_SkeletonNameIDArray.Get();
            idCount = ids != nullptr ? avatar->m_SkeletonNameIDCount : 0;
        }
    }
    const galvrin::FirstIDIndex nodes(ids, idCount);

    dynamic_array<PendingTransform> stack(kMemTempAlloc);
    stack.push_back(PendingTransform{&root, rootState});
    while (!stack.empty())
    {
        const PendingTransform current = stack.back();
        stack.pop_back();
        const uint32_t hash = ~current.state;
        records.push_back(TransformPathRecord{hash, current.transform, nodes.Find(hash)});
        // Children pushed last first, so that they come off in child order.
        const Transform& transform = *current.transform;
        for (int i = transform.GetChildrenCount() - 1; i >= 0; --i)
        {
            Transform* child = transform.GetChildPtr(i);
            if (child != nullptr)
                stack.push_back(PendingTransform{child, galvrin::AppendPathHash(current.state, NameOf(*child))});
        }
    }
}
