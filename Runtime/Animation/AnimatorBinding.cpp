#include "Runtime/Animation/AnimatorBinding.h"

#include <cmath>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Animation/TransformPaths.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Transform/Transform.h"

namespace
{
using galvrin::memory::Allocator;

// Marks a node the human needs until a transform takes it.
Transform* const kRequiredNode = reinterpret_cast<Transform*>(uintptr_t(1));

const galvrin::Skeleton* SkeletonOf(const galvrin::AvatarConstant& avatar)
{
    const galvrin::Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    return skeleton != nullptr && !skeleton->m_Node.IsNull() && !skeleton->m_ID.IsNull() ? skeleton : nullptr;
}

// A rotation of length 0 (or not finite) has no normalised form: identity.
Quaternionf Normalized(const galvrin::float4& q)
{
    const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!(lengthSquared > 0.0f) || !std::isfinite(lengthSquared))
        return Quaternionf();
    const float r = 1.0f / std::sqrt(lengthSquared);
    return Quaternionf(q.x * r, q.y * r, q.z * r, q.w * r);
}

// A bound object is destroyed: its slots go null, nothing else changes.
void OnBoundObjectEvent(void* userData, Object* sender, int eventKind)
{
    if (eventKind != Object::kWillDestroyEvent)
        return;
    SkeletonTransformBinding& binding = *static_cast<SkeletonTransformBinding*>(userData);
    for (uint32_t i = 0; i < binding.nodeCount; ++i)
        if (binding.nodeTransforms[i] == sender)
            binding.nodeTransforms[i] = nullptr;
    for (uint64_t i = 0; i < binding.exposedCount; ++i)
        if (binding.exposed[i].transform == sender)
            binding.exposed[i].transform = nullptr;
}

void Hook(Object* object, SkeletonTransformBinding& binding)
{
    if (object != nullptr && !object->HasEvent(OnBoundObjectEvent, &binding))
        object->AddEvent(OnBoundObjectEvent, &binding);
}

void Unhook(Object* object, SkeletonTransformBinding& binding)
{
    if (object != nullptr)
        object->RemoveEvent(OnBoundObjectEvent, &binding);
}

SkeletonTransformBinding* NewBinding(Transform& root, Allocator& allocator)
{
    SkeletonTransformBinding* binding = galvrin::memory::New<SkeletonTransformBinding>(allocator);
    if (binding != nullptr)
    {
        const GameObject* go = root.GetGameObjectPtr();
        binding->rootObjectID = go != nullptr ? go->GetInstanceID() : 0;
    }
    return binding;
}
}

SkeletonTransformBinding* BindSkeletonTransforms(Transform& root, const galvrin::AvatarConstant& avatar,
                                                 Allocator& allocator)
{
    SkeletonTransformBinding* binding = NewBinding(root, allocator);
    const galvrin::Skeleton* skeleton = SkeletonOf(avatar);
    if (binding == nullptr || skeleton == nullptr || skeleton->m_Count == 0)
        return binding;
    const uint32_t count = skeleton->m_Count;
    binding->nodeTransforms = galvrin::memory::NewArray<Transform*>(allocator, count);
    if (binding->nodeTransforms == nullptr)
        return binding;
    binding->nodeCount = count;

    // The human's first node and its ancestors, then every mapped node. The
    // indices were repaired on load; the ancestor walk still stops after
    // count steps whatever the parents say.
    const int32_t* human = avatar.m_HumanSkeletonIndexArray.Get();
    const uint32_t humanCount = human != nullptr ? avatar.m_HumanSkeletonIndexCount : 0;
    if (humanCount != 0)
    {
        int32_t node = human[0];
        for (uint32_t steps = 0; node >= 0 && static_cast<uint32_t>(node) < count && steps < count; ++steps)
        {
            binding->nodeTransforms[node] = kRequiredNode;
            node = skeleton->m_Node[node].m_ParentId;
        }
    }
    for (uint32_t i = 0; i < humanCount; ++i)
        if (human[i] >= 0 && static_cast<uint32_t>(human[i]) < count)
            binding->nodeTransforms[human[i]] = kRequiredNode;

    dynamic_array<TransformPathRecord> records(kMemTempAlloc);
    CollectTransformPaths(root, 0xFFFFFFFFu, records, &avatar, true);
    for (const TransformPathRecord& record : records)
        if (record.nodeIndex >= 0 && static_cast<uint32_t>(record.nodeIndex) < count &&
            binding->nodeTransforms[record.nodeIndex] == kRequiredNode)
        {
            binding->nodeTransforms[record.nodeIndex] = record.transform;
            binding->mask = 3;
        }
    for (uint32_t i = 0; i < count; ++i)
    {
        if (binding->nodeTransforms[i] == kRequiredNode)
            binding->nodeTransforms[i] = nullptr;
        Hook(binding->nodeTransforms[i], *binding);
    }
    return binding;
}

SkeletonTransformBinding* BindExposedTransforms(Transform& root, const galvrin::AvatarConstant& avatar,
                                                Allocator& allocator)
{
    SkeletonTransformBinding* binding = NewBinding(root, allocator);
    if (binding == nullptr)
        return nullptr;
    const galvrin::Skeleton* skeleton = SkeletonOf(avatar);
    dynamic_array<TransformPathRecord> records(kMemTempAlloc);
    CollectTransformPaths(root, 0xFFFFFFFFu, records, &avatar, false);
    dynamic_array<ExposedTransform> kept(kMemTempAlloc);
    for (const TransformPathRecord& record : records)
    {
        if (record.transform->GetParent() != &root)
            continue;
        ExposedTransform exposed{record.transform, record.nodeIndex, record.nodeIndex};
        if (skeleton != nullptr)
            if (const SkinnedMeshRenderer* skin = record.transform->QueryComponent<SkinnedMeshRenderer>())
                if (const Mesh* mesh = skin->GetMesh())
                    if (mesh->m_RootBoneNameHash != 0)
                    {
                        const int32_t node = galvrin::FindSkeletonNode(*skeleton, mesh->m_RootBoneNameHash);
                        if (node != -1)
                            exposed.poseNode = node;
                    }
        if (exposed.poseNode != -1)
            kept.push_back(exposed);
    }
    if (!kept.empty())
    {
        binding->exposed = galvrin::memory::NewArray<ExposedTransform>(allocator, kept.size());
        if (binding->exposed == nullptr)
            return binding;
        binding->exposedCount = kept.size();
        for (size_t i = 0; i < kept.size(); ++i)
        {
            binding->exposed[i] = kept[i];
            Hook(kept[i].transform, *binding);
        }
    }
    return binding;
}

void DestroySkeletonTransforms(SkeletonTransformBinding* binding, Allocator& allocator)
{
    if (binding == nullptr)
        return;
    for (uint32_t i = 0; i < binding->nodeCount; ++i)
        Unhook(binding->nodeTransforms[i], *binding);
    for (uint64_t i = 0; i < binding->exposedCount; ++i)
        Unhook(binding->exposed[i].transform, *binding);
    galvrin::memory::Delete(allocator, binding->nodeTransforms);
    galvrin::memory::Delete(allocator, binding->exposed);
    galvrin::memory::Delete(allocator, binding);
}

void WriteSkeletonPose(const SkeletonTransformBinding& binding, const galvrin::SkeletonPose& localPose)
{
    const galvrin::xform* x = localPose.m_X.Get();
    const uint32_t count = x != nullptr && localPose.m_Count < binding.nodeCount ? localPose.m_Count : binding.nodeCount;
    // Node 0, the skeleton's root, stays where the animator's root puts it.
    for (uint32_t i = 1; x != nullptr && i < count; ++i)
        if (Transform* transform = binding.nodeTransforms[i])
        {
            transform->StoreLocalPosition(Vector3f(x[i].t.x, x[i].t.y, x[i].t.z));
            transform->StoreLocalRotation(Normalized(x[i].q));
        }
}

void WriteExposedTransforms(const SkeletonTransformBinding& binding, const uint8_t* scaleFlags,
                            const galvrin::SkeletonPose& globalPose)
{
    const galvrin::xform* x = globalPose.m_X.Get();
    for (uint64_t i = 0; x != nullptr && i < binding.exposedCount; ++i)
    {
        const ExposedTransform& exposed = binding.exposed[i];
        if (exposed.transform == nullptr || exposed.poseNode < 0 ||
            static_cast<uint32_t>(exposed.poseNode) >= globalPose.m_Count)
            continue;
        const galvrin::xform& pose = x[exposed.poseNode];
        exposed.transform->SetPositionAndRotation(Vector3f(pose.t.x, pose.t.y, pose.t.z), Normalized(pose.q));
        if (scaleFlags == nullptr || scaleFlags[i] == 0)
            continue;
        // Relative to the parent's local scale; a parent flat on an axis
        // gives no finite scale, and the transform keeps its own.
        const Transform* parent = exposed.transform->GetParent();
        const Vector3f by = parent != nullptr ? parent->GetLocalScale() : Vector3f(1.0f, 1.0f, 1.0f);
        if (by.x == 0.0f || by.y == 0.0f || by.z == 0.0f)
            continue;
        exposed.transform->SetLocalScale(Vector3f(pose.s.x / by.x, pose.s.y / by.y, pose.s.z / by.z));
    }
}
