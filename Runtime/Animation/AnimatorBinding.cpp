/*
 * Connects an avatar and an animation set to the transforms and components of a scene hierarchy,
 * then writes evaluated poses and curve values back to them. One pair of binders maps skeleton
 * nodes to transforms; the two BindControllerCurves overloads map curve bindings to targets, slots
 * and default values. The write functions pair targets with values by position: floats and
 * references by index, transform values by their rank among values of the same attribute. Bindings
 * hold raw object pointers, so they register destroy events that clear those pointers, and the
 * matching destroy function must remove the events before the binding's memory is released.
 */
#include "Runtime/Animation/AnimatorBinding.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/BindingRegistry.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Animation/TransformPaths.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/Layers.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Math/SimdFloat4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Transform/Transform.h"

namespace
{
using galvrin::memory::Allocator;

// Marks a node the human needs until a transform takes it.
Transform* const kRequiredNode = reinterpret_cast<Transform*>(uintptr_t(1));

// Gives back the avatar skeleton only when both its node and ID arrays are present, so callers can
// index m_Node and m_ID after checking the result for null and the index against m_Count.
const galvrin::Skeleton* SkeletonOf(const galvrin::AvatarConstant& avatar)
{
    const galvrin::Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    return skeleton != nullptr && !skeleton->m_Node.IsNull() && !skeleton->m_ID.IsNull() ? skeleton : nullptr;
}

// A rotation of length 0 (or not finite) has no normalised form: identity.
inline Quaternionf NormalizedQuaternion(const galvrin::float4& q)
{
    const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // Written as a negated range test so that a NaN length, which fails both comparisons, also
    // ends up as identity. A sum that overflows to infinity is caught by the upper bound. For q =
    // (0, 0, 0, 2) the squared length is 4, r is 0.5 and the result is (0, 0, 0, 1).
    if (!(lengthSquared > 0.0f && lengthSquared <= std::numeric_limits<float>::max()))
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
    // The scan goes on after a match because the same transform may sit in more than one slot.
    // Slots are cleared in place, so node and exposed indices keep their meaning for the write
    // functions.
    for (uint32_t i = 0; i < binding.nodeCount; ++i)
        if (binding.nodeTransforms[i] == sender)
            binding.nodeTransforms[i] = nullptr;
    for (uint64_t i = 0; i < binding.exposedCount; ++i)
        if (binding.exposed[i].transform == sender)
            binding.exposed[i].transform = nullptr;
}

void Hook(Object* object, SkeletonTransformBinding& binding)
{
    // One registration per object and binding is enough, since the handler scans the whole
    // binding. The binding's address is part of the registration, so the binding must not move
    // while it is hooked.
    if (object != nullptr && !object->HasEvent(OnBoundObjectEvent, &binding))
        object->AddEvent(OnBoundObjectEvent, &binding);
}

void Unhook(Object* object, SkeletonTransformBinding& binding)
{
    if (object != nullptr)
        object->RemoveEvent(OnBoundObjectEvent, &binding);
}

// Null means that the binding itself could not be allocated. The ID falls back to 0 when the root
// has no game object.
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

// Works in two passes: mark the nodes the human needs with a placeholder, then let the collected
// path records replace the placeholders with real transforms. Null is returned only if the binding
// cannot be allocated; without a usable skeleton, or if the node array fails, the caller gets a
// binding with no nodes.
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
    // The count is set only once the array exists, so the loops bounded by nodeCount, in the event
    // handler, the destroy function and the pose write, have an array to index.
    binding->nodeCount = count;

    // The human's first node and its ancestors, then every mapped node. The
    // indices were repaired on load; the ancestor walk still stops after
    // count steps whatever the parents say.
    const int32_t* human = avatar.m_HumanSkeletonIndexArray.Get();
    const uint32_t humanCount = human != nullptr ? avatar.m_HumanSkeletonIndexCount : 0;
    if (humanCount != 0)
    {
        // Climbs from the first mapped node to the top. With human[0] = 7 and parents 7 to 3, 3 to
        // 0 and 0 to -1, nodes 7, 3 and 0 are marked and the walk ends at the negative parent.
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
    // The first record to reach a marked node takes it: the slot then no longer holds the
    // placeholder, so later records of the same node are passed over. Nodes that were not marked
    // get no transform even if a record names them. The mask stays untouched when no record takes
    // a node.
    for (const TransformPathRecord& record : records)
        if (record.nodeIndex >= 0 && static_cast<uint32_t>(record.nodeIndex) < count &&
            binding->nodeTransforms[record.nodeIndex] == kRequiredNode)
        {
            binding->nodeTransforms[record.nodeIndex] = record.transform;
            binding->mask = 3;
        }
    for (uint32_t i = 0; i < count; ++i)
    {
        // Placeholders that no transform took must go before Hook runs, because Hook calls a
        // method on any non-null pointer and the placeholder is not a real object. The loop also
        // relies on the unmarked entries of the new array being null.
        if (binding->nodeTransforms[i] == kRequiredNode)
            binding->nodeTransforms[i] = nullptr;
        Hook(binding->nodeTransforms[i], *binding);
    }
    return binding;
}

// Builds the list used by WriteExposedTransforms: direct children of the root, each paired with
// the skeleton node whose global pose it follows. Entries are gathered in temporary memory first
// so that the final array can be allocated at its exact size.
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
        // Deeper descendants are left out; they move with the exposed child above them through the
        // hierarchy.
        if (record.transform->GetParent() != &root)
            continue;
        // Both node fields start as the transform's own node. They can part below: poseNode
        // selects the pose to copy, while ownNode still says which node's scaling applies when
        // BindControllerCurves fills the scale flags.
        ExposedTransform exposed{record.transform, record.nodeIndex, record.nodeIndex};
        if (skeleton != nullptr)
            if (const SkinnedMeshRenderer* skin = record.transform->QueryComponent<SkinnedMeshRenderer>())
                if (const Mesh* mesh = skin->GetMesh())
                    if (mesh->m_RootBoneNameHash != 0)
                    {
                        // A skinned mesh follows its root bone instead of its own node. If the
                        // child is node 5 and the hash resolves to node 12, the entry becomes
                        // ownNode 5, poseNode 12; if the hash is not in the skeleton, poseNode
                        // stays 5.
                        const int32_t node = galvrin::FindSkeletonNode(*skeleton, mesh->m_RootBoneNameHash);
                        if (node != -1)
                            exposed.poseNode = node;
                    }
        // Tested after the root bone lookup, so a child with no node of its own is still kept when
        // its mesh names a bone that was found.
        if (exposed.poseNode != -1)
            kept.push_back(exposed);
    }
    if (!kept.empty())
    {
        binding->exposed = galvrin::memory::NewArray<ExposedTransform>(allocator, kept.size());
        if (binding->exposed == nullptr)
            return binding;
        // Set after the null check for the same reason as nodeCount: a failed array leaves a valid
        // binding with nothing exposed.
        binding->exposedCount = kept.size();
        for (size_t i = 0; i < kept.size(); ++i)
        {
            binding->exposed[i] = kept[i];
            Hook(kept[i].transform, *binding);
        }
    }
    return binding;
}

// Accepts null and partly filled bindings. The allocator has to be the one the binding was made
// with.
void DestroySkeletonTransforms(SkeletonTransformBinding* binding, Allocator& allocator)
{
    if (binding == nullptr)
        return;
    // Events are removed while the binding is still alive, since a handler running later would
    // receive its address as user data. Slots cleared by a destroyed object are null and Unhook
    // passes over them.
    for (uint32_t i = 0; i < binding->nodeCount; ++i)
        Unhook(binding->nodeTransforms[i], *binding);
    for (uint64_t i = 0; i < binding->exposedCount; ++i)
        Unhook(binding->exposed[i].transform, *binding);
    galvrin::memory::Delete(allocator, binding->nodeTransforms);
    galvrin::memory::Delete(allocator, binding->exposed);
    galvrin::memory::Delete(allocator, binding);
}

// Copies local position and rotation to the bound nodes; scale in the pose is not written. The
// shorter of pose and binding sets the range, a pose without data writes nothing, and nodes
// without a transform are skipped.
void WriteSkeletonPose(const SkeletonTransformBinding& binding, const galvrin::SkeletonPose& localPose)
{
    const galvrin::xform* x = localPose.m_X.Get();
    const uint32_t count = std::min(localPose.m_Count, binding.nodeCount);
    // Node 0, the skeleton's root, stays where the animator's root puts it.
    for (uint32_t i = 1; x != nullptr && i < count; ++i)
        if (Transform* transform = binding.nodeTransforms[i])
        {
            transform->StoreLocalPosition(Vector3f(x[i].t.x, x[i].t.y, x[i].t.z));
            transform->StoreLocalRotation(NormalizedQuaternion(x[i].q));
        }
}

// Places the exposed transforms from a pose in global space, in contrast to WriteSkeletonPose,
// which takes local values. scaleFlags is indexed like binding.exposed, not by skeleton node, and
// may be null, in which case no scale is written.
void WriteExposedTransforms(const SkeletonTransformBinding& binding, const uint8_t* scaleFlags,
                            const galvrin::SkeletonPose& globalPose)
{
    const galvrin::xform* x = globalPose.m_X.Get();
    for (uint64_t i = 0; x != nullptr && i < binding.exposedCount; ++i)
    {
        const ExposedTransform& exposed = binding.exposed[i];
        // The transform may have been cleared by its destroy event, and the pose passed in may
        // have fewer nodes than the skeleton used at bind time, so both are checked on each write.
        if (exposed.transform == nullptr || exposed.poseNode < 0 ||
            static_cast<uint32_t>(exposed.poseNode) >= globalPose.m_Count)
            continue;
        const galvrin::xform& pose = x[exposed.poseNode];
        exposed.transform->SetPositionAndRotation(Vector3f(pose.t.x, pose.t.y, pose.t.z), NormalizedQuaternion(pose.q));
        if (scaleFlags == nullptr || scaleFlags[i] == 0)
            continue;
        // Relative to the parent's local scale; a parent flat on an axis
        // gives no finite scale, and the transform keeps its own.
        const Transform* parent = exposed.transform->GetParent();
        // The pose's scale is divided by the parent's local scale, so a pose scale of 2 under a
        // parent scaled by 0.5 is stored as 4. Without a parent the divisor is 1.
        const Vector3f by = parent != nullptr ? parent->GetLocalScale() : Vector3f(1.0f, 1.0f, 1.0f);
        // One zero axis is enough to skip the scale as a whole; position and rotation have already
        // been written by then.
        if (by.x == 0.0f || by.y == 0.0f || by.z == 0.0f)
            continue;
        exposed.transform->SetLocalScale(Vector3f(pose.s.x / by.x, pose.s.y / by.y, pose.s.z / by.z));
    }
}

namespace
{
enum
{
    kRectTransformClassID = 224,
    // What a changed animated field tells its owner.
    kAnimatedFieldsChanged = 16
};

// A bound owner is destroyed: every target it holds is zeroed (unbound).
void OnCurveOwnerEvent(void* userData, Object* sender, int eventKind)
{
    if (eventKind != Object::kWillDestroyEvent)
        return;
    BoundCurveSet& curves = *static_cast<BoundCurveSet*>(userData);
    // Float and reference targets are reset completely. Their values are matched by array index,
    // so an emptied entry does not shift its neighbours, and WriteTargets passes over a kind of 0.
    auto clear = [sender](CurveTarget* targets, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i)
            if (targets[i].owner == sender)
                targets[i] = CurveTarget();
    };
    // A transform target keeps its attribute: the write-back counts the
    // ranks of the values by it, unbound targets included.
    for (uint64_t i = 0; i < curves.transformTargetCount; ++i)
        if (curves.transformTargets[i].owner == sender)
            curves.transformTargets[i].owner = nullptr;
    clear(curves.floatTargets, curves.floatTargetCount);
    clear(curves.referenceTargets, curves.referenceTargetCount);
}

// Visits the three target arrays in turn. The counts must match the allocated arrays, which is why
// the binders set them to 0 before cleaning up after a failed allocation.
template<class Each>
void ForEachTarget(BoundCurveSet& curves, Each each)
{
    for (uint64_t i = 0; i < curves.transformTargetCount; ++i)
        each(curves.transformTargets[i]);
    for (uint64_t i = 0; i < curves.floatTargetCount; ++i)
        each(curves.floatTargets[i]);
    for (uint64_t i = 0; i < curves.referenceTargetCount; ++i)
        each(curves.referenceTargets[i]);
}

// A linear search in collection order, so when two transforms share a path hash the earlier record
// wins for every binding of that path.
const TransformPathRecord* FirstRecord(const dynamic_array<TransformPathRecord>& records, uint32_t path)
{
    for (const TransformPathRecord& record : records)
        if (record.pathHash == path)
            return &record;
    return nullptr;
}

// The transform's current value of an attribute, as the value array holds it.
galvrin::float4 CurrentValue(const Transform& transform, uint32_t attribute)
{
    // Any attribute other than rotation and scale is read as a position, so callers filter out
    // attributes outside the known range first. The fourth component is filler: 1 for scale and 0
    // for position.
    if (attribute == kBindTransformRotation)
    {
        const Quaternionf& q = transform.GetLocalRotation();
        return galvrin::float4{q.x, q.y, q.z, q.w};
    }
    const Vector3f& v = attribute == kBindTransformScale ? transform.GetLocalScale() : transform.GetLocalPosition();
    return galvrin::float4{v.x, v.y, v.z, attribute == kBindTransformScale ? 1.0f : 0.0f};
}

// The slot of a transform value of that attribute and rank, or null.
galvrin::float4* TransformSlot(const galvrin::ValueArray& values, uint32_t attribute, int32_t rank)
{
    // A negative rank stands for "not bound" and yields null, which lets WriteRootTransform pass
    // the root indices without testing them. The pointer is writable even though the array is
    // taken as const; the binders use it to fill the defaults.
    if (rank < 0)
        return nullptr;
    const uint32_t at = static_cast<uint32_t>(rank);
    switch (attribute)
    {
    case kBindTransformPosition:
        return at < values.m_PositionCount ? values.m_PositionValues.Get() + at : nullptr;
    case kBindTransformRotation:
        return at < values.m_QuaternionCount ? values.m_QuaternionValues.Get() + at : nullptr;
    case kBindTransformScale:
        return at < values.m_ScaleCount ? values.m_ScaleValues.Get() + at : nullptr;
    default:
        return nullptr;
    }
}

// A node counts as human when the avatar has a non-empty human skeleton and the reverse index maps
// the node to something other than -1. A negative node or one past the reverse table is not human.
bool IsHumanBone(const galvrin::AvatarConstant& avatar, int32_t node)
{
    const galvrin::Human* human = avatar.m_Human.Get();
    const galvrin::Skeleton* skeleton = human != nullptr ? human->m_Skeleton.Get() : nullptr;
    const int32_t* reverse = avatar.m_HumanSkeletonReverseIndexArray.Get();
    return skeleton != nullptr && skeleton->m_Count != 0 && reverse != nullptr && node >= 0 &&
           static_cast<uint32_t>(node) < avatar.m_HumanSkeletonReverseIndexCount && reverse[node] != -1;
}

// How many of the set's transform bindings are written: the animated ones,
// and the constant ones up to the last whose value differs from the scene's.
template<class Current>
uint64_t WrittenTransformCount(const galvrin::AnimationSetBindings& set, Current current)
{
    // The result is a prefix length, not a tally of differing constants. With 4 animated bindings
    // and constants at 4, 5 and 6, of which only 5 differs, the count becomes 6: binding 4 is
    // written although it matches, and binding 6 is dropped.
    uint64_t count = set.animatedTransformCount;
    uint64_t offset = 0;
    for (uint64_t b = set.animatedTransformCount; b < set.transformBindingCount; ++b)
    {
        const uint32_t attribute = set.transformBindings[b].attribute;
        const uint64_t n = static_cast<uint64_t>(TransformValueCount(attribute));
        // Constants are packed one binding after another, so the offset depends on the sizes of
        // the earlier ones. When the remaining values cannot cover a binding, the walk stops and
        // the count found so far stands.
        if (offset + n > set.constantValueCount)
            break;
        const float* constant = set.constantValues + offset;
        // Advanced before the checks below, so that a binding which is skipped still consumes its
        // values and the next one reads from the right place.
        offset += n;
        galvrin::float4 now;
        // A binding with an unknown attribute, or one for which the callback has no value to
        // compare, cannot extend the count. It is still included if a later constant differs.
        if (attribute < kBindTransformPosition || attribute > kBindTransformScale || !current(b, now))
            continue;
        const float values[4] = {now.x, now.y, now.z, now.w};
        for (uint64_t k = 0; k < n; ++k)
            if (std::fabs(constant[k] - values[k]) > 1e-5f)
            {
                count = b + 1;
                break;
            }
    }
    return count;
}

// writtenTransforms: the transform bindings whose values are written (the
// layout leaves out the others, the constant's last entries).
bool MakeBuffers(BoundCurveSet& curves, const galvrin::AnimationSetBindings& set,
                 const galvrin::AvatarConstant& avatar, const galvrin::ControllerConstant& controller,
                 uint64_t writtenTransforms, Allocator& allocator)
{
    // Fills the buffers step by step and returns false at the first failed allocation. What was
    // allocated by then is already stored in curves, so the caller releases it through
    // DestroyBoundCurveSet. The avatar, controller and set are kept by address and must outlive
    // the use of these buffers.
    BoundValueBuffers& buffers = curves.buffers;
    buffers.avatar = &avatar;
    buffers.controller = &controller;
    buffers.bindings = &set;
    // The layout: the set's values less the trailing unwritten transforms.
    const galvrin::ValueArrayConstant* all = set.values;
    const uint64_t total = all != nullptr && !all->m_ValueArray.IsNull() ? all->m_Count : 0;
    // With 10 values in the set, 6 transform bindings and 4 of them written, 2 are unwritten and
    // the layout keeps the first 8 entries. The comparison below keeps the unsigned subtraction
    // from wrapping when the set has fewer values than that.
    const uint64_t unwritten = set.transformBindingCount - writtenTransforms;
    const uint32_t count = static_cast<uint32_t>(total >= unwritten ? total - unwritten : 0);
    // The layout object is created even for a count of 0, since CreateValueArray takes it as
    // input. The entries are a copy, so shortening them leaves the set's own layout unchanged.
    buffers.valueLayout = galvrin::memory::New<galvrin::ValueArrayConstant>(allocator);
    if (buffers.valueLayout == nullptr)
        return false;
    if (count != 0)
    {
        galvrin::ValueConstant* entries = galvrin::memory::NewArray<galvrin::ValueConstant>(allocator, count);
        if (entries == nullptr)
            return false;
        std::copy(all->m_ValueArray.Get(), all->m_ValueArray.Get() + count, entries);
        buffers.valueLayout->m_ValueArray.Set(entries);
        buffers.valueLayout->m_Count = count;
    }
    buffers.defaultValues = galvrin::CreateValueArray(buffers.valueLayout, allocator);
    if (buffers.defaultValues == nullptr)
        return false;

    const galvrin::Skeleton* skeleton = SkeletonOf(avatar);
    if (skeleton != nullptr && skeleton->m_Count != 0)
    {
        buffers.nodeValueIndices = galvrin::memory::NewArray<int32_t[3]>(allocator, skeleton->m_Count);
        if (buffers.nodeValueIndices == nullptr)
            return false;
        buffers.nodeCount = skeleton->m_Count;
        // Each node has a triple for position, rotation and scale, holding the rank of its value
        // in the matching row. -1 marks a component that no curve drives.
        for (uint32_t i = 0; i < buffers.nodeCount; ++i)
            buffers.nodeValueIndices[i][0] = buffers.nodeValueIndices[i][1] = buffers.nodeValueIndices[i][2] = -1;
    }

    // A layer admits root motion without a mask, else as its mask weighs the
    // root-motion node.
    const uint32_t rootNode =
        skeleton != nullptr && avatar.m_RootMotionBoneIndex >= 0 &&
                static_cast<uint32_t>(avatar.m_RootMotionBoneIndex) < skeleton->m_Count
            ? skeleton->m_ID[avatar.m_RootMotionBoneIndex]
            : 0;
    const uint32_t layers = controller.m_LayerArray.IsNull() ? 0 : controller.m_LayerCount;
    if (layers != 0)
    {
        buffers.layerRootFlags = galvrin::memory::NewArray<uint8_t>(allocator, layers);
        if (buffers.layerRootFlags == nullptr)
            return false;
        buffers.layerCount = layers;
    }
    for (uint32_t l = 0; l < layers; ++l)
    {
        const galvrin::LayerConstant* layer = controller.m_LayerArray[l].Get();
        const galvrin::SkeletonMask* mask = layer != nullptr ? layer->m_SkeletonMask.Get() : nullptr;
        const uint32_t elements = mask != nullptr && !mask->m_Data.IsNull() ? mask->m_Count : 0;
        // Starts as 1 without mask elements, which also covers a null layer. With elements it
        // starts as 0, so a mask that does not list the root-motion node refuses root motion; the
        // first element that does list it decides by its weight.
        uint8_t admits = elements == 0;
        for (uint32_t e = 0; e < elements; ++e)
            if (mask->m_Data[e].m_PathHash == rootNode)
            {
                admits = mask->m_Data[e].m_Weight > 0.0f;
                break;
            }
        buffers.layerRootFlags[l] = admits;
    }
    return true;
}

// A constant transform binding that is written holds, in every clip, the
// constant the set keeps: its default is that constant (an animator that
// skips constant curves never samples it, and the scene's value would undo
// the write).
void TakeWrittenConstants(const BoundCurveSet& curves, const galvrin::AnimationSetBindings& set, uint64_t written,
                          const int32_t* rankOf, galvrin::ValueArray& defaults)
{
    // Walks the constants with the same packed offsets as WrittenTransformCount, using the same
    // value counts, so the two must stay in step.
    uint64_t at = 0;
    for (uint64_t b = set.animatedTransformCount; b < set.transformBindingCount; ++b)
    {
        const uint32_t attribute = set.transformBindings[b].attribute;
        const uint64_t n = static_cast<uint64_t>(TransformValueCount(attribute));
        if (at + n > set.constantValueCount)
            break;
        // rankOf has one entry per written binding, so the bound on b has to be tested before the
        // lookup. Constants past it are not written and keep no slot.
        if (b < written && rankOf[b] >= 0)
            if (galvrin::float4* slot = TransformSlot(defaults, attribute, rankOf[b]))
            {
                // Three-component constants have no fourth value in the packed data; reading c[3]
                // would take the next binding's first float, so the slot's existing w is kept.
                const float* c = set.constantValues + at;
                *slot = galvrin::float4{c[0], c[1], c[2], n == 4 ? c[3] : slot->w};
            }
        at += n;
    }
}

// The bound fields' values, then the controller's defaults of the
// parameters that curves animate.
void ReadTargetDefaults(const BoundCurveSet& curves, const galvrin::AnimationSetBindings& set,
                        const galvrin::ControllerConstant& controller, galvrin::ValueArray& defaults)
{
    // Unbound targets have nothing to read and keep the value the array was created with. The
    // extra bound on the array's length matters because the target counts come from the bindings
    // and the row lengths from the layout.
    for (uint64_t i = 0; i < curves.floatTargetCount && i < defaults.m_FloatCount; ++i)
        if (curves.floatTargets[i].kind != 0)
            defaults.m_FloatValues[i] = BindingRegistry::ReadFloat(curves.floatTargets[i]);
    // References share the integer row, with target i at slot i, just as WriteReferenceTargets
    // reads them back.
    for (uint64_t i = 0; i < curves.referenceTargetCount && i < defaults.m_IntCount; ++i)
        if (curves.referenceTargets[i].kind != 0)
            defaults.m_IntValues[i] = BindingRegistry::ReadReference(curves.referenceTargets[i]);
    if (set.animationSet != nullptr)
        galvrin::ApplyParameterDefaults(controller, *set.animationSet, defaults);
}
}

// Binds curves straight to the transforms of the hierarchy. The order matters: resolve records,
// decide how many constants need writing, allocate targets, assign ranks, build buffers, fill
// defaults and register events last. Returns null if an allocation fails; otherwise the result
// belongs to the caller, who releases it with DestroyBoundCurveSet and the same allocator.
BoundCurveSet* BindControllerCurves(const galvrin::AnimationSetBindings& set, Transform& root,
                                    const galvrin::AvatarConstant& avatar,
                                    const galvrin::ControllerConstant& controller, bool allowConstantOptimisation,
                                    Allocator& allocator)
{
    dynamic_array<TransformPathRecord> records(kMemTempAlloc);
    CollectTransformPaths(root, 0xFFFFFFFFu, records, &avatar, true);
    // Each transform binding's record; human bones stay unbound.
    const uint64_t transformCount = set.transformBindings != nullptr ? set.transformBindingCount : 0;
    // Holds pointers into records, which therefore must not grow or be reordered until binding is
    // done.
    dynamic_array<const TransformPathRecord*> bound(kMemTempAlloc);
    bound.resize_initialized(static_cast<size_t>(transformCount), nullptr);
    for (uint64_t b = 0; b < transformCount; ++b)
    {
        const TransformPathRecord* record = FirstRecord(records, set.transformBindings[b].path);
        bound[b] = record != nullptr && !IsHumanBone(avatar, record->nodeIndex) ? record : nullptr;
    }
    // A copy with its counts made consistent: a missing array counts as empty and the animated
    // count cannot exceed the total. The helpers that walk constants rely on this.
    galvrin::AnimationSetBindings checked = set;
    checked.transformBindingCount = transformCount;
    checked.animatedTransformCount = std::min(set.animatedTransformCount, transformCount);
    checked.constantValueCount = set.constantValues != nullptr ? set.constantValueCount : 0;

    BoundCurveSet* curves = galvrin::memory::New<BoundCurveSet>(allocator);
    if (curves == nullptr)
        return nullptr;
    // With the optimisation, trailing constants that already match the scene get no target.
    // Without it, each transform binding gets one, whatever its value.
    curves->transformTargetCount =
        allowConstantOptimisation ? WrittenTransformCount(checked,
                                                          [&](uint64_t b, galvrin::float4& now) {
                                                              if (bound[b] == nullptr)
                                                                  return false;
                                                              now = CurrentValue(*bound[b]->transform,
                                                                                 checked.transformBindings[b].attribute);
                                                              return true;
                                                          })
                                  : checked.transformBindingCount;
    // True when the optimisation dropped every constant binding, so that only animated ones remain
    // to be written.
    curves->constantsSettled =
        allowConstantOptimisation && curves->transformTargetCount == checked.animatedTransformCount;
    curves->floatTargetCount = set.floatBindings != nullptr ? set.floatBindingCount : 0;
    curves->referenceTargetCount = set.referenceBindings != nullptr ? set.referenceBindingCount : 0;
    auto targets = [&](uint64_t count) { return galvrin::memory::NewArray<CurveTarget>(allocator, count); };
    curves->transformTargets = targets(curves->transformTargetCount);
    curves->floatTargets = targets(curves->floatTargetCount);
    curves->referenceTargets = targets(curves->referenceTargetCount);
    if ((curves->transformTargetCount != 0 && curves->transformTargets == nullptr) ||
        (curves->floatTargetCount != 0 && curves->floatTargets == nullptr) ||
        (curves->referenceTargetCount != 0 && curves->referenceTargets == nullptr))
    {
        // One of the arrays is missing, so the counts are zeroed to keep the destroy function from
        // walking a null array. It still frees those that were allocated.
        curves->transformTargetCount = curves->floatTargetCount = curves->referenceTargetCount = 0;
        DestroyBoundCurveSet(curves, allocator);
        return nullptr;
    }

    int32_t ranks[4] = {};
    dynamic_array<int32_t> rankOf(kMemTempAlloc);
    rankOf.resize_initialized(static_cast<size_t>(curves->transformTargetCount), -1);
    for (uint64_t b = 0; b < curves->transformTargetCount; ++b)
    {
        const uint32_t attribute = set.transformBindings[b].attribute;
        CurveTarget& target = curves->transformTargets[b];
        // The kind is set before the checks for an unknown attribute or a missing transform,
        // because the write-back finds its runs by kind, bound or not.
        target.kind = static_cast<int32_t>(attribute);
        if (attribute < kBindTransformPosition || attribute > kBindTransformScale)
            continue;
        // The rank is taken before the test for a transform, so unbound bindings use up a slot as
        // well. For three position bindings of which the second is a human bone, the ranks are 0,
        // 1 and 2, and the third still reads slot 2.
        const int32_t rank = ranks[attribute]++;
        rankOf[b] = rank;
        if (bound[b] == nullptr)
            continue;
        Transform* owner = bound[b]->transform;
        target.owner = owner;
        // Any bound transform value sets the position and rotation flags, whichever of the two it
        // drives; scale adds its own flag on top.
        curves->transformChangeMask |= Transform::kPositionAndRotationChanged |
                                       (attribute == kBindTransformScale ? Transform::kScaleChanged : 0);
        // A single such transform switches the whole set to the tolerant setters in
        // WriteTransformTargets and WriteRootTransform.
        if (owner->GetClassID() == kRectTransformClassID)
            curves->hasRectTransforms = 1;
        // Remembers where the root's own values sit in their rows, so that WriteRootTransform can
        // write them apart from the other targets. If several bindings of one attribute resolve to
        // the root, the last rank is kept.
        if (owner == &root)
            (attribute == kBindTransformPosition   ? curves->rootPositionIndex
             : attribute == kBindTransformRotation ? curves->rootRotationIndex
                                                   : curves->rootScaleIndex) = rank;
    }
    BindingRegistry& registry = GetBindingRegistry();
    // Paths without a record leave their target unbound, yet it keeps its index so that later
    // targets still line up with their values. Human bones are not excluded here as they are for
    // transform values.
    for (uint64_t i = 0; i < curves->floatTargetCount; ++i)
        if (const TransformPathRecord* record = FirstRecord(records, set.floatBindings[i].path))
            registry.BindCurve(set.floatBindings[i], *record->transform, curves->floatTargets[i]);
    for (uint64_t i = 0; i < curves->referenceTargetCount; ++i)
        if (const TransformPathRecord* record = FirstRecord(records, set.referenceBindings[i].path))
            registry.BindCurve(set.referenceBindings[i], *record->transform, curves->referenceTargets[i]);

    if (!MakeBuffers(*curves, set, avatar, controller, curves->transformTargetCount, allocator))
    {
        DestroyBoundCurveSet(curves, allocator);
        return nullptr;
    }
    BoundValueBuffers& buffers = curves->buffers;
    galvrin::ValueArray& defaults = *buffers.defaultValues;
    for (uint64_t b = 0; b < curves->transformTargetCount; ++b)
    {
        const uint32_t attribute = set.transformBindings[b].attribute;
        if (rankOf[b] < 0 || bound[b] == nullptr)
            continue;
        const int32_t node = bound[b]->nodeIndex;
        // Attributes are numbered from 1 in these tables, so position, rotation and scale go to
        // entries 0, 1 and 2 of the node's triple. A transform without a skeleton node gets no
        // triple but still receives its default below.
        if (node >= 0 && static_cast<uint32_t>(node) < buffers.nodeCount)
            buffers.nodeValueIndices[node][attribute - 1] = rankOf[b];
        if (galvrin::float4* slot = TransformSlot(defaults, attribute, rankOf[b]))
            *slot = CurrentValue(*bound[b]->transform, attribute);
    }
    // Must follow the loop above: that loop puts the scene's current value in each bound slot, and
    // the constants then replace it for the constant bindings.
    TakeWrittenConstants(*curves, checked, curves->transformTargetCount, rankOf.data(), defaults);
    ReadTargetDefaults(*curves, set, controller, defaults);

    // Registered once all allocations have succeeded. An owner with several targets gets a single
    // registration, as the handler clears all of its targets in one call.
    ForEachTarget(*curves, [curves](CurveTarget& target) {
        if (target.owner != nullptr && !target.owner->HasEvent(OnCurveOwnerEvent, curves))
            target.owner->AddEvent(OnCurveOwnerEvent, curves);
    });
    return curves;
}

// Variant for a hierarchy whose skeleton transforms are not bound one by one. Transform curves get
// slots in the node triples but no transform targets; the results reach the scene through the
// exposed transforms. The scale flags made here follow the order of the given exposed binding, so
// they are valid with that binding only.
BoundCurveSet* BindControllerCurves(const galvrin::AnimationSetBindings& set, Transform& root,
                                    const galvrin::AvatarConstant& avatar,
                                    const galvrin::ControllerConstant& controller, bool allowConstantOptimisation,
                                    const SkeletonTransformBinding& exposed, Allocator& allocator)
{
    // Name-table mode: a record's node is its index in the avatar's name
    // table, which follows the skeleton's nodes.
    dynamic_array<TransformPathRecord> records(kMemTempAlloc);
    CollectTransformPaths(root, 0xFFFFFFFFu, records, &avatar, false);
    const galvrin::Skeleton* skeleton = SkeletonOf(avatar);
    const galvrin::SkeletonPose* pose = avatar.m_AvatarSkeletonPose.Get();
    const uint32_t nodes = skeleton != nullptr ? skeleton->m_Count : 0;
    // The pose must cover the whole skeleton, because nodes found in the skeleton index it without
    // a further check. Otherwise constants have nothing to compare with and the defaults are not
    // taken from the pose.
    const bool poseFits = pose != nullptr && !pose->m_X.IsNull() && pose->m_Count >= nodes;
    auto nodeOf = [&](uint32_t path) { return skeleton != nullptr ? galvrin::FindSkeletonNode(*skeleton, path) : -1; };

    galvrin::AnimationSetBindings checked = set;
    checked.transformBindingCount = set.transformBindings != nullptr ? set.transformBindingCount : 0;
    checked.animatedTransformCount = std::min(set.animatedTransformCount, checked.transformBindingCount);
    checked.constantValueCount = set.constantValues != nullptr ? set.constantValueCount : 0;
    // Constants compare with the default pose of their node.
    const uint64_t written =
        allowConstantOptimisation
            ? WrittenTransformCount(checked,
                                    [&](uint64_t b, galvrin::float4& now) {
                                        const int32_t node = nodeOf(checked.transformBindings[b].path);
                                        // Without a node or a fitting pose the constant counts as
                                        // unchanged, so it does not extend the written range by
                                        // itself.
                                        if (node < 0 || !poseFits)
                                            return false;
                                        const galvrin::xform& x = pose->m_X[static_cast<uint32_t>(node)];
                                        const uint32_t attribute = checked.transformBindings[b].attribute;
                                        now = attribute == kBindTransformPosition   ? x.t
                                              : attribute == kBindTransformRotation ? x.q
                                                                                    : x.s;
                                        return true;
                                    })
            : checked.transformBindingCount;

    BoundCurveSet* curves = galvrin::memory::New<BoundCurveSet>(allocator);
    if (curves == nullptr)
        return nullptr;
    curves->constantsSettled = allowConstantOptimisation && written == checked.animatedTransformCount;
    curves->floatTargetCount = set.floatBindings != nullptr ? set.floatBindingCount : 0;
    curves->referenceTargetCount = set.referenceBindings != nullptr ? set.referenceBindingCount : 0;
    curves->floatTargets = galvrin::memory::NewArray<CurveTarget>(allocator, curves->floatTargetCount);
    curves->referenceTargets = galvrin::memory::NewArray<CurveTarget>(allocator, curves->referenceTargetCount);
    if (exposed.exposedCount != 0)
        curves->exposedScaleFlags = galvrin::memory::NewArray<uint8_t>(allocator, exposed.exposedCount);
    dynamic_array<uint8_t> scaled(kMemTempAlloc);
    scaled.resize_initialized(nodes, 0);
    // MakeBuffers comes last in the condition, so it runs only when the arrays before it were
    // allocated. The scale flags need no allocation when nothing is exposed.
    if ((curves->floatTargetCount != 0 && curves->floatTargets == nullptr) ||
        (curves->referenceTargetCount != 0 && curves->referenceTargets == nullptr) ||
        (exposed.exposedCount != 0 && curves->exposedScaleFlags == nullptr) ||
        !MakeBuffers(*curves, set, avatar, controller, written, allocator))
    {
        curves->floatTargetCount = curves->referenceTargetCount = 0;
        DestroyBoundCurveSet(curves, allocator);
        return nullptr;
    }

    // Each written transform value's slot in its node's triple; the nodes
    // that scale values name.
    BoundValueBuffers& buffers = curves->buffers;
    dynamic_array<int32_t> rankOf(kMemTempAlloc);
    rankOf.resize_initialized(static_cast<size_t>(written), -1);
    int32_t ranks[4] = {};
    for (uint64_t b = 0; b < written; ++b)
    {
        const uint32_t attribute = set.transformBindings[b].attribute;
        if (attribute < kBindTransformPosition || attribute > kBindTransformScale)
            continue;
        // As in the other overload, the rank advances before the node is looked up, so a path
        // missing from the skeleton still occupies its slot in the row.
        rankOf[b] = ranks[attribute]++;
        const int32_t node = nodeOf(set.transformBindings[b].path);
        if (node < 0 || static_cast<uint32_t>(node) >= nodes)
            continue;
        if (static_cast<uint32_t>(node) < buffers.nodeCount)
            buffers.nodeValueIndices[node][attribute - 1] = rankOf[b];
    }
    // Runs over the full binding count, not just the written part: a constant scale that was left
    // out because it equals the default pose still marks its node as scaled.
    for (uint64_t b = 0; b < checked.transformBindingCount; ++b)
        if (set.transformBindings[b].attribute == kBindTransformScale)
        {
            const int32_t node = nodeOf(set.transformBindings[b].path);
            if (node >= 0 && static_cast<uint32_t>(node) < nodes)
                scaled[node] = 1;
        }
    // Parents come before their children: a scaled node scales what lies
    // below it, except the human's bones, which the human pose places.
    for (uint32_t i = 1; i < nodes; ++i)
    {
        // Clearing the flag also stops it from passing further down. In a chain 0, 1, 2, 3 with a
        // scale curve on 1 and node 2 human, 1 stays set, 2 is cleared, and 3 inherits nothing
        // from 2 unless it has a scale curve itself.
        if (IsHumanBone(avatar, static_cast<int32_t>(i)))
        {
            scaled[i] = 0;
            continue;
        }
        const int32_t parent = skeleton->m_Node[i].m_ParentId;
        // One pass is enough because a parent's flag is final before its children are reached. The
        // test that the parent has a lower index enforces that order, and a parent of -1 passes
        // nothing on.
        if (parent >= 0 && static_cast<uint32_t>(parent) < i && scaled[parent] != 0)
            scaled[i] = 1;
    }
    for (uint64_t i = 0; i < exposed.exposedCount; ++i)
    {
        // Uses ownNode and not poseNode, so a skinned mesh that follows its root bone still takes
        // the scaling of its own place in the skeleton. Nodes outside the skeleton's range get 0.
        const int32_t own = exposed.exposed[i].ownNode;
        curves->exposedScaleFlags[i] = own >= 0 && static_cast<uint32_t>(own) < nodes ? scaled[own] : 0;
    }

    // Floats and references bind against the transform of the node their path names.
    auto recordOf = [&](uint32_t path) -> const TransformPathRecord* {
        // The path is resolved to a skeleton node first, and the record is then matched by node
        // index, unlike the other overload, which compares path hashes. A path that is not in the
        // skeleton leaves the target unbound.
        const int32_t node = nodeOf(path);
        if (node < 0)
            return nullptr;
        for (const TransformPathRecord& record : records)
            if (record.nodeIndex == node)
                return &record;
        return nullptr;
    };
    BindingRegistry& registry = GetBindingRegistry();
    for (uint64_t i = 0; i < curves->floatTargetCount; ++i)
        if (const TransformPathRecord* record = recordOf(set.floatBindings[i].path))
            registry.BindCurve(set.floatBindings[i], *record->transform, curves->floatTargets[i]);
    for (uint64_t i = 0; i < curves->referenceTargetCount; ++i)
        if (const TransformPathRecord* record = recordOf(set.referenceBindings[i].path))
            registry.BindCurve(set.referenceBindings[i], *record->transform, curves->referenceTargets[i]);

    // Defaults: the avatar's default pose through the node triples.
    galvrin::ValueArray& defaults = *buffers.defaultValues;
    // The triples are handed over as one flat run of integers, so the pose may not have more nodes
    // than there are triples. If the test fails, the slots keep the values they were created with.
    if (poseFits && buffers.nodeValueIndices != nullptr && pose->m_Count <= buffers.nodeCount)
        galvrin::WritePoseToValues(*pose, &buffers.nodeValueIndices[0][0], defaults);
    // Runs after the pose so that the set's constants replace the pose values in their slots.
    TakeWrittenConstants(*curves, checked, written, rankOf.data(), defaults);
    ReadTargetDefaults(*curves, set, controller, defaults);
    ForEachTarget(*curves, [curves](CurveTarget& target) {
        if (target.owner != nullptr && !target.owner->HasEvent(OnCurveOwnerEvent, curves))
            target.owner->AddEvent(OnCurveOwnerEvent, curves);
    });
    return curves;
}

// Also serves as the cleanup for half-built sets, so members may still be null here. The avatar,
// controller and set referenced by the buffers are not owned and stay untouched.
void DestroyBoundCurveSet(BoundCurveSet* curves, Allocator& allocator)
{
    if (curves == nullptr)
        return;
    // Done first, while the target arrays can still be read and before the address given as user
    // data becomes invalid.
    ForEachTarget(*curves, [curves](CurveTarget& target) {
        if (target.owner != nullptr)
            target.owner->RemoveEvent(OnCurveOwnerEvent, curves);
    });
    BoundValueBuffers& buffers = curves->buffers;
    galvrin::DestroyValueArray(buffers.defaultValues, allocator);
    // The entries are reached through the layout, so they have to be released before it.
    if (buffers.valueLayout != nullptr)
        galvrin::memory::Delete(allocator, buffers.valueLayout->m_ValueArray.Get());
    galvrin::memory::Delete(allocator, buffers.valueLayout);
    galvrin::memory::Delete(allocator, buffers.nodeValueIndices);
    galvrin::memory::Delete(allocator, buffers.layerRootFlags);
    galvrin::memory::Delete(allocator, curves->transformTargets);
    galvrin::memory::Delete(allocator, curves->floatTargets);
    galvrin::memory::Delete(allocator, curves->referenceTargets);
    galvrin::memory::Delete(allocator, curves->exposedScaleFlags);
    galvrin::memory::Delete(allocator, curves);
}

namespace
{
// Changed targets tell their owner once per run of consecutive changes.
template<class Write>
void WriteTargets(const CurveTarget* targets, uint64_t count, Write write)
{
    // The owner of the current run, told only once the run has ended, so it sees its changed
    // fields together. Changes for owners A, A, B, A lead to three calls: A, B, A. A target whose
    // write reports no change does not end a run.
    Object* pending = nullptr;
    for (uint64_t i = 0; i < count; ++i)
    {
        const CurveTarget& target = targets[i];
        if (target.kind == 0 || !write(i))
            continue;
        if (target.owner != pending)
        {
            if (pending != nullptr)
                pending->OnAfterLoad(kAnimatedFieldsChanged);
            pending = target.owner;
        }
    }
    if (pending != nullptr)
        pending->OnAfterLoad(kAnimatedFieldsChanged);
}

// Writes one value by attribute, normalising rotations first; an unknown attribute writes nothing.
// The caller chooses between the tolerant and the plain setters.
void WriteTransformValue(Transform& transform, uint32_t attribute, const galvrin::float4& value, bool tolerant)
{
    switch (attribute)
    {
    case kBindTransformPosition:
        if (tolerant)
            transform.SetLocalPositionTolerant(Vector3f(value.x, value.y, value.z));
        else
            transform.StoreLocalPosition(Vector3f(value.x, value.y, value.z));
        break;
    case kBindTransformRotation:
        if (tolerant)
            transform.SetLocalRotationTolerant(NormalizedQuaternion(value));
        else
            transform.StoreLocalRotation(NormalizedQuaternion(value));
        break;
    case kBindTransformScale:
        if (tolerant)
            transform.SetLocalScaleTolerant(Vector3f(value.x, value.y, value.z));
        else
            transform.StoreLocalScale(Vector3f(value.x, value.y, value.z));
        break;
    default:
        break;
    }
}
}

void WriteFloatTargets(const BoundCurveSet& curves, const galvrin::ValueArray& values)
{
    // The value array may hold fewer floats than there are targets; targets past its end keep
    // their present field value.
    const uint64_t count = std::min<uint64_t>(curves.floatTargetCount, values.m_FloatCount);
    WriteTargets(curves.floatTargets, count, [&](uint64_t i) {
        const CurveTarget& target = curves.floatTargets[i];
        // Returning false keeps the owner from being notified, so a value that causes no change
        // has no further effect.
        if (!BindingRegistry::WriteFloat(target, values.m_FloatValues[i]))
            return false;
        // A rectangle's fields place it: its position counts as changed.
        if (target.owner != nullptr && target.owner->IsDerivedFrom<Transform>() &&
            ::IsDerivedFrom(target.owner->GetClassID(), kRectTransformClassID))
            static_cast<Transform*>(target.owner)->RaisePendingChanges(Transform::kPositionChanged);
        return true;
    });
}

void WriteReferenceTargets(const BoundCurveSet& curves, const galvrin::ValueArray& values)
{
    const uint64_t count = std::min<uint64_t>(curves.referenceTargetCount, values.m_IntCount);
    WriteTargets(curves.referenceTargets, count, [&](uint64_t i) {
        return BindingRegistry::WriteReference(curves.referenceTargets[i], values.m_IntValues[i]);
    });
}

namespace
{
// One run of targets of one attribute (the set orders its transform values
// by attribute, animated then constant ones: a few long runs), from target
// begin to the first of another kind, which it returns. rank counts the
// attribute's targets; a rank past its row (length values) writes nothing.
// The run's end is found as it is written: one pass over the targets.
template<uint32_t Attribute, bool Tolerant>
uint64_t WriteTransformRun(const CurveTarget* targets, uint64_t begin, uint64_t count, uint32_t& rank,
                           const galvrin::float4* row, uint32_t length, const Transform* skip)
{
    uint64_t i = begin;
    if constexpr (Attribute == kBindTransformRotation)
    {
        // Normalising is most of a rotation's cost: four at a time, the
        // square roots and divisions of Normalized lane by lane (the same
        // operations, so the same values), while four targets of the run
        // have four values in the row.
        typedef simd::NativeOps Ops;
        // Comparing rank with length first keeps the unsigned subtraction from wrapping when the
        // run has passed the end of its row. For ten targets and a row of six, one batch of four
        // is written, the loop below writes ranks 4 and 5, and ranks 6 to 9 are counted without a
        // write.
        while (i + 4 <= count && rank <= length && length - rank >= 4 &&
               static_cast<uint32_t>(targets[i + 1].kind) == Attribute &&
               static_cast<uint32_t>(targets[i + 2].kind) == Attribute &&
               static_cast<uint32_t>(targets[i + 3].kind) == Attribute &&
               static_cast<uint32_t>(targets[i].kind) == Attribute)
        {
            const galvrin::float4* four = row + rank;
            Ops::V x = Ops::Load(&four[0].x), y = Ops::Load(&four[1].x), z = Ops::Load(&four[2].x),
                   w = Ops::Load(&four[3].x);
            // After the transpose, x holds the four x components, and y, z and w likewise, so one
            // set of operations computes four lengths.
            Ops::Transpose(x, y, z, w);
            const Ops::V lengthSquared =
                Ops::Add(Ops::Add(Ops::Add(Ops::Mul(x, x), Ops::Mul(y, y)), Ops::Mul(z, z)), Ops::Mul(w, w));
            float lengths[4], scales[4];
            Ops::Store(lengths, lengthSquared);
            // A lane of zero or non-finite length yields a useless factor here. That does no harm,
            // as the length test below picks identity for the lane without using it.
            Ops::Store(scales, Ops::Div(Ops::Splat(1.0f), Ops::Sqrt(lengthSquared)));
            for (int k = 0; k < 4; ++k)
            {
                Transform* owner = static_cast<Transform*>(targets[i + k].owner);
                // Skipping a lane affects just that target; its value stays paired with its rank
                // because i and rank move on by four together.
                if (owner == nullptr || owner == skip)
                    continue;
                const galvrin::float4& q = four[k];
                const float r = scales[k];
                const Quaternionf normalized =
                    lengths[k] > 0.0f && lengths[k] <= std::numeric_limits<float>::max()
                        ? Quaternionf(q.x * r, q.y * r, q.z * r, q.w * r)
                        : Quaternionf();
                if (Tolerant)
                    owner->SetLocalRotationTolerant(normalized);
                else
                    owner->StoreLocalRotation(normalized);
            }
            i += 4;
            rank += 4;
        }
    }
    for (; i < count && static_cast<uint32_t>(targets[i].kind) == Attribute; ++i)
    {
        // Counted before any reason to skip, so a cleared owner, the skipped transform or a value
        // past the row does not shift the targets that follow.
        const uint32_t at = rank++;
        Transform* owner = static_cast<Transform*>(targets[i].owner);
        if (at >= length || owner == nullptr || owner == skip)
            continue;
        const galvrin::float4& value = row[at];
        if constexpr (Attribute == kBindTransformRotation)
        {
            const Quaternionf q = NormalizedQuaternion(value);
            if (Tolerant)
                owner->SetLocalRotationTolerant(q);
            else
                owner->StoreLocalRotation(q);
        }
        else if constexpr (Attribute == kBindTransformPosition)
        {
            if (Tolerant)
                owner->SetLocalPositionTolerant(Vector3f(value.x, value.y, value.z));
            else
                owner->StoreLocalPosition(Vector3f(value.x, value.y, value.z));
        }
        else if (Tolerant)
            owner->SetLocalScaleTolerant(Vector3f(value.x, value.y, value.z));
        else
            owner->StoreLocalScale(Vector3f(value.x, value.y, value.z));
    }
    return i;
}

// The values are walked by attribute rank in runs of one attribute; each
// kind's row and its length are read once.
template<bool Tolerant>
void WriteTransformRows(const BoundCurveSet& curves, const galvrin::ValueArray& values, const Transform* skip)
{
    // Indexed by attribute, with entry 0 unused. A missing row gets length 0, so its targets are
    // counted and nothing is read through the null pointer.
    const galvrin::float4* rows[4] = {nullptr, values.m_PositionValues.Get(), values.m_QuaternionValues.Get(),
                                      values.m_ScaleValues.Get()};
    const uint32_t lengths[4] = {0, rows[1] != nullptr ? values.m_PositionCount : 0,
                                 rows[2] != nullptr ? values.m_QuaternionCount : 0,
                                 rows[3] != nullptr ? values.m_ScaleCount : 0};
    // Ranks live outside the loop because an attribute can come in several runs. If the animated
    // positions take ranks 0 to 2, the run of constant positions later on starts at 3.
    uint32_t ranks[4] = {};
    const CurveTarget* targets = curves.transformTargets;
    const uint64_t count = curves.transformTargetCount;
    // There is no step in the loop header: a run returns the index after its last target, and
    // since the target at b has the run's attribute, at least one is consumed.
    for (uint64_t b = 0; b < count;)
    {
        switch (static_cast<uint32_t>(targets[b].kind))
        {
        case kBindTransformPosition:
            b = WriteTransformRun<kBindTransformPosition, Tolerant>(targets, b, count, ranks[1], rows[1], lengths[1],
                                                                    skip);
            break;
        case kBindTransformRotation:
            b = WriteTransformRun<kBindTransformRotation, Tolerant>(targets, b, count, ranks[2], rows[2], lengths[2],
                                                                    skip);
            break;
        case kBindTransformScale:
            b = WriteTransformRun<kBindTransformScale, Tolerant>(targets, b, count, ranks[3], rows[3], lengths[3],
                                                                 skip);
            break;
        // Steps over a target of unknown kind without counting a rank, matching the binder, which
        // gives such a binding none.
        default:
            ++b;
            break;
        }
    }
}
}

// Writes the bound transforms except skip, which may be null. Passing the root as skip leaves it
// to WriteRootTransform. Changes are not flushed here, so DispatchTransformChanges or another
// flush has to follow.
void WriteTransformTargets(const BoundCurveSet& curves, const galvrin::ValueArray& values, const Transform* skip)
{
    if (curves.hasRectTransforms != 0)
        WriteTransformRows<true>(curves, values, skip);
    else
        WriteTransformRows<false>(curves, values, skip);
}

// Mirrors what WriteRootTransform would write: with root motion applied, only an animated scale
// counts; without it, a position, rotation or scale curve on the root is enough.
bool RootNeedsWrite(const BoundCurveSet& curves, bool applyRootMotion)
{
    if (applyRootMotion || (curves.rootPositionIndex < 0 && curves.rootRotationIndex < 0))
        return curves.rootScaleIndex >= 0;
    return true;
}

void WriteRootTransform(const BoundCurveSet& curves, const galvrin::ValueArray& values, Transform& root,
                        bool applyRootMotion)
{
    const bool tolerant = curves.hasRectTransforms != 0;
    auto write = [&](uint32_t attribute, int32_t rank) {
        if (const galvrin::float4* value = TransformSlot(values, attribute, rank))
            WriteTransformValue(root, attribute, *value, tolerant);
    };
    // With root motion applied, the root's position and rotation curves are left out so that they
    // do not overwrite the motion; scale is written in both cases.
    if (!applyRootMotion)
    {
        write(kBindTransformPosition, curves.rootPositionIndex);
        write(kBindTransformRotation, curves.rootRotationIndex);
    }
    write(kBindTransformScale, curves.rootScaleIndex);
    // Flushed after the last of the root's values, so the changes go out together.
    root.FlushPendingChanges();
}

void DispatchTransformChanges(Transform& root)
{
    root.FlushPendingChanges();
}
