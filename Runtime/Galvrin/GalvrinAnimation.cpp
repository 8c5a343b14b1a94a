/*
 * Connects skinned meshes to an animator whose transform hierarchy is not kept.
 * GetSkeletonNodeIndices turns a mesh's bone IDs into 16-bit skeleton node indices, and
 * AnimatedPoseCallback uses indices of that kind to pick nodes from the animator's global pose and
 * write one matrix per bone. The callback owns its request and destroys it on each path after the
 * null check, so a caller must not touch the request afterwards.
 */
#include "Runtime/Galvrin/GalvrinAnimation.h"

#include <cmath>

#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/BindingRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/VectorKernels.h"
#include "Runtime/Meshes/Mesh.h"

namespace galvrin
{
namespace
{
// Skinning reaches at most this node: its indices are 16 bits.
constexpr int32_t kMaxBoneNode = 0xFFFE;

float4 Normalized(const float4& q)
{
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as a negated comparison so that a NaN length, like a zero one, ends in the identity
    // rotation instead of a division.
    if (!(length > 0.0f))
        return float4{0.0f, 0.0f, 0.0f, 1.0f};
    return float4{q.x / length, q.y / length, q.z / length, q.w / length};
}

Matrix4x4f MatrixOf(const float4& t, const float4& q, const float4& s)
{
    const float4 n = Normalized(q);
    Matrix4x4f m;
    m.SetTRS(Vector3f(t.x, t.y, t.z), Quaternionf(n.x, n.y, n.z, n.w), Vector3f(s.x, s.y, s.z));
    return m;
}
}

bool GalvrinAnimation::GetSkeletonNodeIndices(Animator& animator, const uint32_t* nodeIDs, int count,
                                              uint16_t* outIndices)
{
    if (animator.m_HasTransformHierarchy)
        return false;
    const AvatarConstant* avatar = animator.GetAvatarConstant();
    const Skeleton* skeleton = avatar != nullptr ? avatar->m_AvatarSkeleton.Get() : nullptr;
    // A quiet failure: unlike an unmatched bone further down, this logs nothing and leaves the
    // output untouched.
    if (skeleton == nullptr)
        return false;
    if (count <= 0)
        return true;
    // Without an ID table the search covers zero nodes, so the first bone asked for fails to
    // match.
    const uint32_t nodes = skeleton->m_ID.IsNull() ? 0 : skeleton->m_Count;
    const FirstIDIndex index(skeleton->m_ID.Get(), nodes);
    for (int i = 0; i < count; ++i)
    {
        int32_t node = index.Find(nodeIDs[i]);
        // 0xFFFF is the mark for a bone without a node, so a node with that index or a higher one
        // cannot be told apart in 16 bits and counts as not found.
        if (node > kMaxBoneNode)
            node = -1;
        // Written before the failure return: the entries up to and including the unmatched bone
        // are filled, the later ones are not.
        outIndices[i] = node < 0 ? 0xFFFF : static_cast<uint16_t>(node);
        if (node < 0)
        {
            // The animator holds no avatar asset of its own yet: no name, no context.
            LogMessageFormat(kLogModeError, "", __LINE__, 0,
                             "The input bones do not match the skeleton of the Avatar(%s).\nPlease check if the "
                             "Avatar is generated in optimized mode, or if the Avatar is valid for the attached "
                             "SkinnedMeshRenderer.",
                             "NULL");
            return false;
        }
    }
    return true;
}

void GalvrinAnimation::RegisterAnimationBinding(int classID, int bindingType, IAnimationBinding* binding)
{
    GetBindingRegistry().RegisterBinding(classID, bindingType, binding);
}

JobFence* GalvrinAnimation::GetAnimatorJobFence(Animator& animator)
{
    return &animator.GetJobFence();
}

void AnimatedPoseCallback(AnimatorPoseJobData* request)
{
    if (request == nullptr)
        return;
    SkeletonPose* temporary = nullptr;
    // The call may hand back a pose through temporary, which is why both ways out below release
    // it, and only after the last read of the pose.
    const SkeletonPose* pose =
        request->animator != nullptr ? request->animator->GetGlobalSkeletonPose(temporary) : nullptr;
    const uint32_t nodes = pose != nullptr && !pose->m_X.IsNull() ? pose->m_Count : 0;
    if (nodes == 0)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0, "no animated pose. thread failure.");
        for (int32_t i = 0; i < request->count; ++i)
            request->output[i].SetIdentity();
        Animator::ReleaseTemporaryPose(temporary);
        DestroyAnimatorPoseJob(request);
        return;
    }
    const xform* globals = pose->m_X.Get();
    // The inverse of the root's translation and rotation, scale left out.
    Matrix4x4f rootInverse;
    // A root index outside the pose leaves this as the identity, and the bones then stay in the
    // space of the global pose.
    rootInverse.SetIdentity();
    if (request->rootIndex >= 0 && static_cast<uint32_t>(request->rootIndex) < nodes)
    {
        const xform& root = globals[request->rootIndex];
        const float4 q = Normalized(root.q);
        // For a unit quaternion the conjugate is the inverse, hence the normalisation one line up.
        const float4 inverse{-q.x, -q.y, -q.z, q.w};
        const Quaternionf rotation(inverse.x, inverse.y, inverse.z, inverse.w);
        // Undoing a rotation followed by a translation needs the negated translation turned by the
        // inverse rotation. A root at (1, 2, 3) without rotation gives (-1, -2, -3).
        const Vector3f t = RotateVectorByQuat(rotation, Vector3f(-root.t.x, -root.t.y, -root.t.z));
        rootInverse.SetTRS(t, rotation, Vector3f(1.0f, 1.0f, 1.0f));
    }
    for (int32_t i = 0; i < request->count; ++i)
    {
        // Without an index array each bone takes the 0xFFFF mark.
        const uint16_t node = request->boneIndices != nullptr ? request->boneIndices[i] : 0xFFFF;
        if (node < nodes)
            request->output[i] = MatrixOf(globals[node].t, globals[node].q, globals[node].s);
        else
            request->output[i].SetIdentity();
    }
    if (request->meshData != nullptr && request->count > 0)
    {
        const SharedMeshData& mesh = *static_cast<SharedMeshData*>(request->meshData);
        // The product is made in place and needs a bind pose for each bone. If the mesh has fewer,
        // the whole step is skipped, and with it the root inverse, so the output keeps the plain
        // node matrices.
        if (mesh.bindPoses.size() >= static_cast<size_t>(request->count))
            MultiplyMatrixArrayWithBase4x4(&rootInverse, request->output, mesh.bindPoses.data(), request->output,
                                           static_cast<size_t>(request->count));
    }
    Animator::ReleaseTemporaryPose(temporary);
    // Releases the mesh data too.
    DestroyAnimatorPoseJob(request);
}
}
