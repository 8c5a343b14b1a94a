/*
 * Deforms vertex arrays on the CPU, transforms them to world space and builds normals from
 * triangles. A skinning task is allocated by SkinMeshInfo::Create, filled in by its user and
 * consumed by SkinMeshJob, which deforms the vertices and then destroys the task. The deformation
 * waits for the task's fence, writes any blend shapes to a temporary buffer and skins from there,
 * or straight from the source. Skinning and TransformVertices offer the work to a vector kernel
 * first and fall back to a scalar loop when the layout does not fit or the kernel declines. Sprite
 * vertices go to their kernel directly.
 */
#include "Runtime/Meshes/VertexKernels.h"

#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/VectorKernels.h"
#include "Runtime/Meshes/BlendShapes.h"
#include "Runtime/Meshes/Mesh.h"

namespace
{
constexpr size_t kSkinInfoAlignment = 64;

// Rounds the record up to a multiple of 64, so the matrices behind it start on a 64-byte boundary
// too: a record of 130 bytes would give (130 + 63) & ~63 = 192.
size_t SkinInfoHeaderSize()
{
    return (sizeof(SkinMeshInfo) + kSkinInfoAlignment - 1) & ~(kSkinInfoAlignment - 1);
}

// Goes through memcpy because a vertex is plain bytes at any offset and stride, so the address
// need not be aligned for a float.
inline Vector3f LoadKernelVector3(const uint8_t* p)
{
    Vector3f v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void StoreKernelVector3(uint8_t* p, const Vector3f& v)
{
    std::memcpy(p, &v, sizeof(v));
}

// m0..m15 column by column.
inline Vector3f TransformPoint(const float* m, const Vector3f& p)
{
    // Elements 12 to 14 are the translation; the bottom row is not used, so there is no
    // perspective divide.
    return Vector3f(m[12] + m[0] * p.x + m[4] * p.y + m[8] * p.z, m[13] + m[1] * p.x + m[5] * p.y + m[9] * p.z,
                    m[14] + m[2] * p.x + m[6] * p.y + m[10] * p.z);
}
inline Vector3f TransformDirection(const float* m, const Vector3f& d)
{
    // Leaves out the translation, since moving an object must not change its normals or tangents.
    // The result is not renormalised.
    return Vector3f(m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
                    m[2] * d.x + m[6] * d.y + m[10] * d.z);
}

// The blended matrix of one vertex.
inline void BlendedMatrix(const SkinMeshInfo& info, int32_t vertex, float* out)
{
    const Matrix4x4f* bones = info.boneMatrices;
    const int32_t count = info.boneCount;
    auto bone = [&](int32_t index) -> const float* {
        // Indices were validated against the bind poses; one outside the
        // palette still never reads past it.
        return bones[index >= 0 && index < count ? index : 0].m_Data;
    };
    switch (info.bonesPerVertex)
    {
        // A lone bone carries no weight, so its matrix is taken whole.
        case 1:
            std::memcpy(out, bone(static_cast<const int32_t*>(info.influences)[vertex]), 16 * sizeof(float));
            return;
        case 2:
        {
            const BoneInfluence2& in = static_cast<const BoneInfluence2*>(info.influences)[vertex];
            const float *a = bone(in.boneIndex[0]), *b = bone(in.boneIndex[1]);
            // Blending the matrices first lets one result serve position, normal and tangent. The
            // weights are used as stored: 0.75 and 0.25 with x translations 4 and 8 give 3 + 2 =
            // 5, while weights summing to less than 1 would pull the vertex towards the origin.
            for (int e = 0; e < 16; ++e)
                out[e] = in.weight[0] * a[e] + in.weight[1] * b[e];
            return;
        }
        // Every count other than 1 and 2 lands here and reads four-bone records, so the influence
        // array must hold BoneInfluence entries.
        default:
        {
            const BoneInfluence& in = static_cast<const BoneInfluence*>(info.influences)[vertex];
            const float *a = bone(in.boneIndex[0]), *b = bone(in.boneIndex[1]), *c = bone(in.boneIndex[2]),
                        *d = bone(in.boneIndex[3]);
            for (int e = 0; e < 16; ++e)
                out[e] = in.weight[0] * a[e] + in.weight[1] * b[e] + in.weight[2] * c[e] + in.weight[3] * d[e];
            return;
        }
    }
}

// Source and destination may differ in stride but share the normal and tangent offsets. Tangents
// are written only along with normals; bytes of the destination vertex outside the written
// channels stay as they were.
void SkinScalar(const SkinMeshInfo& info, const uint8_t* source)
{
    uint8_t* destination = static_cast<uint8_t*>(info.destination);
    const bool normals = info.hasNormals;
    const bool tangents = normals && info.hasTangents;
    float m[16];
    for (int32_t v = 0; v < info.vertexCount; ++v)
    {
        const uint8_t* in = source + size_t(v) * size_t(info.sourceStride);
        uint8_t* out = destination + size_t(v) * size_t(info.destinationStride);
        BlendedMatrix(info, v, m);
        StoreKernelVector3(out, TransformPoint(m, LoadKernelVector3(in)));
        if (normals)
            StoreKernelVector3(out + info.normalOffset, TransformDirection(m, LoadKernelVector3(in + info.normalOffset)));
        if (tangents)
        {
            StoreKernelVector3(out + info.tangentOffset, TransformDirection(m, LoadKernelVector3(in + info.tangentOffset)));
            // The matrix acts on the first three floats of the tangent; the fourth is carried over
            // unchanged.
            std::memcpy(out + info.tangentOffset + 12, in + info.tangentOffset + 12, sizeof(float));
        }
    }
}

// The vector kernels read and write the packed layouts only.
bool SkinVector(const SkinMeshInfo& info, const uint8_t* source)
{
    if (info.hasTangents && !info.hasNormals)
        return false;
    // Picks the packed layout by the channels present. Tangents without normals were turned away
    // above, as no variant describes them.
    const int variant = !info.hasNormals ? kSkinPosition : !info.hasTangents ? kSkinPositionNormal
                                                                            : kSkinPositionNormalTangent;
    const int packed = GetSkinnedVertexSize(variant);
    // Both strides must equal the packed size, since the kernel call below passes neither strides
    // nor offsets. A false return sends the caller to SkinScalar.
    if (info.sourceStride != packed || info.destinationStride != packed)
        return false;
    if (info.hasNormals && info.normalOffset != 12)
        return false;
    if (info.hasTangents && info.tangentOffset != 24)
        return false;
    return DispatchSkinVertices(info.boneMatrices, source, size_t(info.vertexCount), info.influences,
                                info.bonesPerVertex, info.hasNormals, info.hasTangents, info.destination);
}
}

SkinMeshInfo* SkinMeshInfo::Create(int32_t boneCount, int32_t blendShapeCount)
{
    // With neither bones nor weights there is still room for one matrix, although boneCount stays
    // 0. Create(0, 3) reserves no matrix, leaves boneMatrices null and puts the three weights
    // right after the header.
    const int32_t matrices = boneCount == 0 && blendShapeCount == 0 ? 1 : boneCount;
    const size_t header = SkinInfoHeaderSize();
    const size_t bytes = header + size_t(matrices) * sizeof(Matrix4x4f) + size_t(blendShapeCount) * sizeof(float);
    void* block = ORVEX_MALLOC_ALIGNED(kMemSkinning, bytes, kSkinInfoAlignment);
    // Clears the matrices and weights as well as the record; a matrix nobody fills in stays all
    // zero and collapses its vertices to the origin.
    std::memset(block, 0, bytes);
    SkinMeshInfo* info = new (block) SkinMeshInfo();
    std::memset(static_cast<void*>(info), 0, sizeof(SkinMeshInfo));
    // Gives the fence a properly constructed value after the raw clearing of the record.
    info->fence = JobFence();
    uint8_t* after = static_cast<uint8_t*>(block) + header;
    if (boneCount != 0 || blendShapeCount == 0)
        info->boneMatrices = reinterpret_cast<Matrix4x4f*>(after);
    if (blendShapeCount != 0)
        info->blendShapeWeights = reinterpret_cast<float*>(after + size_t(matrices) * sizeof(Matrix4x4f));
    info->boneCount = boneCount;
    info->blendShapeCount = blendShapeCount;
    return info;
}

void SkinMeshInfo::Destroy(SkinMeshInfo* info)
{
    if (info == nullptr)
        return;
    // The job behind the fence writes bone matrices inside this very block, so it has to finish
    // before the memory goes.
    if (!info->fence.IsEmpty())
        SyncFence(info->fence);
    if (info->sharedData != nullptr)
        ThreadSharedObject::Release(info->sharedData, kMemVertexData);
    info->~SkinMeshInfo();
    ORVEX_FREE(kMemSkinning, info);
}

void DeformSkinnedMesh(SkinMeshInfo& info)
{
    if (!info.fence.IsEmpty())
        SyncFence(info.fence);
    if (info.destination == nullptr || info.vertexCount <= 0)
        return;
    const size_t sourceBytes = size_t(info.sourceStride) * size_t(info.vertexCount);
    // All three are needed; if one is lacking the task is handled as having no blend shapes.
    const bool blend = info.blendShapeCount > 0 && info.blendShapeWeights != nullptr && info.blendShapes != nullptr;
    if (info.boneCount == 0 && !blend)
    {
        uint8_t* out = static_cast<uint8_t*>(info.destination);
        const uint8_t* in = static_cast<const uint8_t*>(info.source);
        if (info.sourceStride == info.destinationStride)
            std::memcpy(out, in, sourceBytes);
        else
            for (int32_t v = 0; v < info.vertexCount; ++v)
                std::memcpy(out + size_t(v) * info.destinationStride, in + size_t(v) * info.sourceStride,
                            size_t(std::min(info.sourceStride, info.destinationStride)));
        if (info.boneMatrices != nullptr)
            for (int32_t v = 0; v < info.vertexCount; ++v)
                StoreKernelVector3(out + size_t(v) * info.destinationStride,
                             TransformDirection(info.boneMatrices[0].m_Data,
                                                LoadKernelVector3(in + size_t(v) * info.sourceStride)));
        return;
    }
    uint8_t* blended = nullptr;
    const uint8_t* source = static_cast<const uint8_t*>(info.source);
    if (blend)
    {
        // The blended copy keeps the source's stride and size, so the skinning below can read it
        // exactly as it would the source.
        blended = static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemTempAlloc, sourceBytes, 16));
        ApplyBlendShapes(info, blended);
        source = blended;
        if (info.boneCount == 0)
        {
            uint8_t* out = static_cast<uint8_t*>(info.destination);
            // Without bones the blended vertices are the result. Copying the smaller stride stays
            // inside both vertices: from 40 bytes to 24, the last 16 of each are dropped.
            for (int32_t v = 0; v < info.vertexCount; ++v)
                std::memcpy(out + size_t(v) * info.destinationStride, source + size_t(v) * info.sourceStride,
                            size_t(std::min(info.sourceStride, info.destinationStride)));
            ORVEX_FREE(kMemTempAlloc, blended);
            return;
        }
    }
    // At least one bone exists from here on, which the palette's fallback to bone 0 relies on.
    if (!SkinVector(info, source))
        SkinScalar(info, source);
    if (blended != nullptr)
        ORVEX_FREE(kMemTempAlloc, blended);
}

void SkinMeshJob(SkinMeshInfo* info)
{
    if (info->outputOverride != nullptr)
        info->destination = info->outputOverride;
    // The fence is the job that writes the bone matrices; waiting on it here
    // runs that job when it has not started.
    DeformSkinnedMesh(*info);
    // The job owns the task: info must come from Create and must not be touched after this call.
    SkinMeshInfo::Destroy(info);
}

void CalculateVertexNormals(const uint8_t* positions, uint32_t positionStride, const int32_t* triangles,
                            uint32_t vertexCount, uint32_t triangleCount, uint8_t* normals, uint32_t normalStride)
{
    // The output doubles as the accumulator, so old contents have to be cleared before the
    // triangles are added.
    for (uint32_t v = 0; v < vertexCount; ++v)
        StoreKernelVector3(normals + size_t(v) * normalStride, Vector3f(0.0f, 0.0f, 0.0f));
    auto position = [&](uint32_t i) { return LoadKernelVector3(positions + size_t(i) * positionStride); };
    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        // The cast turns a negative index into a huge one, so the single upper bound check below
        // catches it as well and skips the whole triangle.
        const uint32_t i0 = uint32_t(triangles[3 * t]), i1 = uint32_t(triangles[3 * t + 1]),
                       i2 = uint32_t(triangles[3 * t + 2]);
        // Indices were checked against the vertices when set; stay inside all the same.
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        const Vector3f p0 = position(i0);
        // The cross product is twice the triangle's area long, so large faces weigh more. Corners
        // (0,0,0), (1,0,0), (0,1,0) add (0,0,1) to each vertex; reversing the winding flips the
        // sign.
        const Vector3f n = Cross(position(i1) - p0, position(i2) - p0);
        for (uint32_t i : {i0, i1, i2})
        {
            uint8_t* at = normals + size_t(i) * normalStride;
            StoreKernelVector3(at, LoadKernelVector3(at) + n);
        }
    }
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        uint8_t* at = normals + size_t(v) * normalStride;
        const Vector3f n = LoadKernelVector3(at);
        const float squared = SqrMagnitude(n);
        // The test avoids dividing by zero for vertices without triangles or whose faces cancel
        // out.
        if (squared != 0.0f)
            StoreKernelVector3(at, n * (1.0f / std::sqrt(squared)));
    }
}

size_t TransformVertices(uint8_t* destination, const Matrix4x4f& matrix, uint32_t vertexCount, const uint8_t* source,
                         int normalOffset, int tangentOffset, uint32_t sourceStride, const uint8_t* extra,
                         uint32_t extraBytes, uint32_t extraStride, int flags)
{
    const bool normal = normalOffset >= 0;
    const bool tangent = tangentOffset >= 0;
    if (extra == nullptr)
        extraBytes = 0;
    // Size of one output vertex: with a normal, 8 extra bytes and a tangent it is 12 + 12 + 8 + 16
    // = 48.
    const size_t outStride = 12 + (normal ? 12 : 0) + extraBytes + (tangent ? 16 : 0);
    if (vertexCount == 0)
        return 0;

    // The kernel call passes only the source stride, so the extra bytes must advance by that same
    // stride.
    const bool extraFits = extraBytes < 24 && (extra == nullptr || extraStride == sourceStride);
    // Any flag rules the kernel out, so inverse-transposed normals are made by the scalar loop; so
    // is a tangent without a normal.
    const bool tableFits = tangent ? normal && flags == 0 : flags == 0;
    // Our kernels also need the normal right after the position and whole words of extra bytes.
    if (extraFits && tableFits && (!normal || normalOffset == 12) && extraBytes % 4 == 0 &&
        extraBytes <= kTransformMaxExtraBytes)
    {
        const int set = !normal ? kTransformChannelsPosition : !tangent ? kTransformChannelsPositionNormal
                                                                        : kTransformChannelsPositionNormalTangent;
        if (DispatchTransformVertices(source, vertexCount, int(sourceStride), extra, int(extraBytes),
                                      tangent ? source + tangentOffset : nullptr, set, matrix, destination))
            return outStride * vertexCount;
    }

    const float* m = matrix.m_Data;
    Matrix3x3f normalMatrix(matrix);
    // Keeps normals perpendicular to their surface under uneven scale: a scale of (2, 1, 1)
    // becomes (0.5, 1, 1) for normals. Lengths are not restored here.
    if ((flags & kTransformInverseTransposeNormals) != 0)
        normalMatrix.InvertTranspose();
    uint8_t* out = destination;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        const uint8_t* in = source + size_t(v) * sourceStride;
        StoreKernelVector3(out, TransformPoint(m, LoadKernelVector3(in)));
        out += 12;
        if (normal)
        {
            StoreKernelVector3(out, normalMatrix.MultiplyVector3(LoadKernelVector3(in + normalOffset)));
            out += 12;
        }
        if (extraBytes != 0)
        {
            // The extra bytes are copied untransformed, by their own stride, and may be any number
            // here, not only whole words.
            std::memcpy(out, extra + size_t(v) * extraStride, extraBytes);
            out += extraBytes;
        }
        if (tangent)
        {
            // Tangents lie along the surface, so they use the matrix itself even when the normals
            // use the inverse transpose.
            StoreKernelVector3(out, TransformDirection(m, LoadKernelVector3(in + tangentOffset)));
            std::memcpy(out + 12, in + tangentOffset + 12, sizeof(float));
            out += 16;
        }
    }
    return outStride * vertexCount;
}

void WriteSpriteVertices(uint8_t* destination, const Matrix4x4f& matrix, size_t sourceBytes, const void* source,
                         ColorRGBA32 color, bool withNormal, bool withTangent)
{
    // Whole vertices only: with 20-byte input, 90 bytes give 4 vertices and the last 10 bytes are
    // ignored.
    const size_t count = sourceBytes / kSpriteInputVertexSize;
    // A tangent without a normal keeps the layout of the variant with both.
    DispatchTransformSpriteVertices(source, count, withNormal || withTangent, withTangent, matrix, destination, color);
}
