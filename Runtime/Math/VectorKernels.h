#pragma once
// Four-lane vector loops for the hottest per-matrix and per-vertex work:
// matrix copies and products (bone and skinning matrices), vertex streams
// transformed by one matrix, sprite vertices and vertex skinning. Each kernel
// is a plain function over raw pointers; the caller picks the exact variant
// once per call from the tables. SSE on x86-64; the PortableKernels namespace
// holds the same kernels on plain floats (bit-identical results), which other
// processors use.
//
// Kernel contract (the Dispatch* helpers below take care of it): at least one
// vertex, and inEnd = in + count * input stride exactly. The last vertex is
// written with stores of exactly its size, so nothing after the output's end
// is touched; input and output ranges must not overlap.
#include <cstddef>
#include <cstdint>

class Matrix4x4f;
struct ColorRGBA32;

// ---- Matrix kernels --------------------------------------------------------
// out_j = a_0*b(0,j) + a_1*b(1,j) + a_2*b(2,j) + a_3*b(3,j) for each column j,
// the same operations in the same order as a scalar loop.

void CopyMatrix4x4(const Matrix4x4f* src, Matrix4x4f* dst);
// src is read completely before dst is written: they may be the same.
void TransposeMatrix4x4(const Matrix4x4f* src, Matrix4x4f* dst);
// out = a * b; out may alias a or b.
void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out);
// out[i] = a[i] * b[i], i < count (count >= 1).
void MultiplyMatrixArray4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count);
// out[i] = (base * a[i]) * b[i], i < count (count >= 1).
void MultiplyMatrixArrayWithBase4x4(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b,
                                    Matrix4x4f* out, size_t count);

// ---- Vertex transforms -----------------------------------------------------
// Input vertices are stride bytes apart, each starting with its position (3
// floats) and, with normals, the normal (3 floats) right after it. The extra
// stream (4-20 bytes copied unchanged) and the tangent stream (4 floats) use
// the same stride from their own first-vertex pointers. Output is packed:
// position, normal, extra bytes, tangent, each only when present.
//   position' = c3 + c0*x + c1*y + c2*z     (c0..c3 the matrix columns)
//   normal'   = c0*nx + c1*ny + c2*nz        (not renormalised)
//   tangent'  = (c0*tx + c1*ty + c2*tz, tw)  (not renormalised)

enum
{
    kTransformChannelsPosition = 0,
    kTransformChannelsPositionNormal = 1,
    kTransformChannelsPositionNormalTangent = 2,
    kTransformChannelSetCount = 3,
    kTransformExtraSizeCount = 6,  // 0, 4, 8, 12, 16 or 20 extra bytes
    kTransformMaxExtraBytes = 20
};

typedef void (*TransformVerticesFunc)(const void* in, const void* inEnd, const void* extra, const Matrix4x4f& matrix,
                                      void* out, int stride, const void* tangents);

// [channel set][extra bytes / 4]
extern const TransformVerticesFunc TransformVerticesKernels[kTransformChannelSetCount][kTransformExtraSizeCount];

// Output bytes per vertex of a kernel of the table.
int GetTransformedVertexSize(int channelSet, int extraBytes);

// Picks the kernel and runs it over count vertices. A count of 0 does nothing.
// Returns false, writing nothing, when no kernel fits (extra bytes beyond 20 or
// not a multiple of 4, an unknown channel set): the caller's generic path does those.
bool DispatchTransformVertices(const void* in, size_t count, int stride, const void* extra, int extraBytes,
                               const void* tangents, int channelSet, const Matrix4x4f& matrix, void* out);

// ---- Sprite vertices -------------------------------------------------------
// Input: 20-byte vertices, position (3 floats) and texture coordinates (2).
// Output: position, [normal], colour (4 bytes), texture coordinates, [tangent]:
// 24, 36 or 52 bytes. The normal is the matrix's negated z axis and the tangent
// (x axis, -1), the same on every vertex and not normalised.

enum
{
    kSpriteVerticesPlain = 0,
    kSpriteVerticesNormal = 1,
    kSpriteVerticesNormalTangent = 2,
    kSpriteVerticesVariantCount = 3,
    kSpriteInputVertexSize = 20
};

typedef void (*TransformSpriteVerticesFunc)(const void* in, const void* inEnd, const Matrix4x4f& matrix, void* out,
                                            ColorRGBA32 color);

extern const TransformSpriteVerticesFunc TransformSpriteVertices[kSpriteVerticesVariantCount];

// The member with normal and tangent when both are wanted, with normal when
// only normals are, else the plain one. A count of 0 does nothing.
void DispatchTransformSpriteVertices(const void* in, size_t count, bool normals, bool tangents,
                                     const Matrix4x4f& matrix, void* out, ColorRGBA32 color);

// ---- Skinning --------------------------------------------------------------
// Input and output: packed position (12), [normal (12)], [tangent (16)] with the
// same layout. One influence record per vertex; indices select matrices of the
// palette. The blended matrix is the weighted sum of the bones' matrices
// element by element in bone order (no early exit for zero weights, no
// renormalisation of the weights).

struct BoneInfluence2
{
    float weight[2];
    int32_t boneIndex[2];
};

struct BoneInfluence
{
    float weight[4];
    int32_t boneIndex[4];
};

enum
{
    kSkinOneBone = 0,     // influences: one int32 bone index per vertex
    kSkinTwoBones = 1,    // BoneInfluence2
    kSkinFourBones = 2,   // BoneInfluence
    kSkinBoneVariantCount = 3,
    kSkinPosition = 0,
    kSkinPositionNormal = 1,
    kSkinPositionNormalTangent = 2,
    kSkinChannelVariantCount = 3
};

typedef void (*SkinVerticesFunc)(const Matrix4x4f* palette, const void* in, const void* inEnd,
                                 const void* influences, void* out);

// [bone variant][channel variant]
extern const SkinVerticesFunc SkinVertices[kSkinBoneVariantCount][kSkinChannelVariantCount];

int GetSkinnedVertexSize(int channelVariant);

// bonesPerVertex 1, 2 or 4; tangents need normals. Returns false, writing
// nothing, for other combinations. A count of 0 does nothing.
bool DispatchSkinVertices(const Matrix4x4f* palette, const void* in, size_t count, const void* influences,
                          int bonesPerVertex, bool normals, bool tangents, void* out);

// ---- The portable path -----------------------------------------------------
namespace PortableKernels
{
void CopyMatrix4x4(const Matrix4x4f* src, Matrix4x4f* dst);
void TransposeMatrix4x4(const Matrix4x4f* src, Matrix4x4f* dst);
void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out);
void MultiplyMatrixArray4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count);
void MultiplyMatrixArrayWithBase4x4(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b,
                                    Matrix4x4f* out, size_t count);
extern const TransformVerticesFunc TransformVerticesKernels[kTransformChannelSetCount][kTransformExtraSizeCount];
extern const TransformSpriteVerticesFunc TransformSpriteVertices[kSpriteVerticesVariantCount];
extern const SkinVerticesFunc SkinVertices[kSkinBoneVariantCount][kSkinChannelVariantCount];
}
