#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;

// Bit-packed number streams: item k of b bits takes stream bits k*b ..
// k*b+b-1, least significant bit first, bit s being bit s%8 of byte s/8.
// Three stored layouts share the type name "PackedBitVector": quantised
// floats (m_NumItems, m_Range, m_Start, m_Data, m_BitSize), unsigned integers
// (m_NumItems, m_Data, m_BitSize) and 32-bit packed unit quaternions
// (m_NumItems, m_Data).
struct PackedBitVector
{
    uint32_t m_NumItems = 0;
    float m_Range = 0.0f;
    float m_Start = 0.0f;
    dynamic_array<uint8_t> m_Data = dynamic_array<uint8_t>(kMemGeometry);
    uint8_t m_BitSize = 0;

    bool IsEmpty() const { return m_NumItems == 0; }
    // Whether the bytes hold m_NumItems items of m_BitSize bits (at most 32).
    bool HoldsItsItems() const;
    void Clear();
};

// The views a transfer uses: each is one of the three layouts of the stream.
struct PackedFloatVectorForm
{
    PackedBitVector& v;
    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};
struct PackedIntVectorForm
{
    PackedBitVector& v;
    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};
struct PackedQuatVectorForm
{
    PackedBitVector& v;
    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// chunkCount chunks of itemsPerChunk floats, chunk i chunkStrideBytes x i
// bytes after the first.
void PackFloats(PackedBitVector& stream, const float* values, int itemsPerChunk, int chunkStrideBytes, int chunkCount,
                int bitSize, bool adjustBitSize);
// The same shape from item startItem; chunkCount -1: m_NumItems /
// itemsPerChunk. Never reads past the stream's items or bytes: chunks past
// them are not written. Chunks written.
int UnpackFloats(const PackedBitVector& stream, float* out, int itemsPerChunk, int chunkStrideBytes, int startItem = 0,
                 int chunkCount = -1);
void PackUInt16s(PackedBitVector& stream, const uint16_t* values, uint32_t count);
void PackUInt32s(PackedBitVector& stream, const uint32_t* values, uint32_t count);
// m_NumItems values (out sized by the caller); fewer when the bytes end first.
void UnpackUInt16s(const PackedBitVector& stream, uint16_t* out);
void UnpackUInt32s(const PackedBitVector& stream, uint32_t* out);
void PackQuaternions(PackedBitVector& stream, const Quaternionf* quaternions, uint32_t count);
void UnpackQuaternions(const PackedBitVector& stream, Quaternionf* out);

// Bits of positions, normals and tangents, texture coordinates (before the
// range adjustment) and colours of compression levels 0-3 (-1: none).
struct MeshCompressionBits
{
    int vertices, normals, uvs, colors;
};
MeshCompressionBits GetMeshCompressionBits(int level);

// A mesh's vertices and indices as quantised streams.
class CompressedMesh
{
public:
    static const char* GetTypeString() { return "CompressedMesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void Compress(Mesh& mesh, const MeshCompressionBits& bits);
    // Rebuilds the mesh's indices, vertices and skin; a compressed mesh that
    // does not hold what it claims logs "Corrupt compressed mesh" and leaves
    // the mesh unchanged (false).
    bool Decompress(Mesh& mesh) const;
    bool IsValid() const;

    PackedBitVector m_Vertices;
    PackedBitVector m_UV;
    PackedBitVector m_Normals;
    PackedBitVector m_Tangents;
    PackedBitVector m_Weights;
    PackedBitVector m_NormalSigns;
    PackedBitVector m_TangentSigns;
    PackedBitVector m_FloatColors;
    PackedBitVector m_BoneIndices;
    PackedBitVector m_Triangles;
    uint32_t m_UVInfo = 0;
};

// A rotation curve with the path it animates.
struct QuaternionCurve
{
    std::string path;
    AnimationCurveQuat curve{kMemAnimation};
};

// A rotation curve as streams: key time steps in hundredths, packed
// quaternion values and quantised slopes.
class CompressedAnimationCurve
{
public:
    static const char* GetTypeString() { return "CompressedAnimationCurve"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void Compress(const QuaternionCurve& curve);
    // A curve whose streams disagree with their key count logs "Corrupt
    // compressed animation curve" and stays empty (false).
    bool Decompress(QuaternionCurve& curve) const;

    std::string m_Path;
    PackedBitVector m_Times;
    PackedBitVector m_Values;
    PackedBitVector m_Slopes;
    int32_t m_PreInfinity = 0;
    int32_t m_PostInfinity = 0;
};

template<class TransferFunction>
void PackedFloatVectorForm::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(v.m_NumItems, "m_NumItems");
    transfer.Transfer(v.m_Range, "m_Range");
    transfer.Transfer(v.m_Start, "m_Start");
    transfer.Transfer(v.m_Data, "m_Data", kAlignBytesFlag);
    transfer.Transfer(v.m_BitSize, "m_BitSize", kAlignBytesFlag);
}

template<class TransferFunction>
void PackedIntVectorForm::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(v.m_NumItems, "m_NumItems");
    transfer.Transfer(v.m_Data, "m_Data", kAlignBytesFlag);
    transfer.Transfer(v.m_BitSize, "m_BitSize", kAlignBytesFlag);
}

template<class TransferFunction>
void PackedQuatVectorForm::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(v.m_NumItems, "m_NumItems");
    transfer.Transfer(v.m_Data, "m_Data", kAlignBytesFlag);
    if constexpr (TransferFunction::IsReading())
        v.m_BitSize = 32;
}

template<class TransferFunction>
void CompressedMesh::Transfer(TransferFunction& transfer)
{
    PackedFloatVectorForm vertices{m_Vertices}, uv{m_UV}, normals{m_Normals}, tangents{m_Tangents},
        colors{m_FloatColors};
    PackedIntVectorForm weights{m_Weights}, normalSigns{m_NormalSigns}, tangentSigns{m_TangentSigns},
        bones{m_BoneIndices}, triangles{m_Triangles};
    transfer.Transfer(vertices, "m_Vertices");
    transfer.Transfer(uv, "m_UV");
    transfer.Transfer(normals, "m_Normals");
    transfer.Transfer(tangents, "m_Tangents");
    transfer.Transfer(weights, "m_Weights");
    transfer.Transfer(normalSigns, "m_NormalSigns");
    transfer.Transfer(tangentSigns, "m_TangentSigns");
    transfer.Transfer(colors, "m_FloatColors");
    transfer.Transfer(bones, "m_BoneIndices");
    transfer.Transfer(triangles, "m_Triangles");
    transfer.Transfer(m_UVInfo, "m_UVInfo");
}

template<class TransferFunction>
void CompressedAnimationCurve::Transfer(TransferFunction& transfer)
{
    PackedIntVectorForm times{m_Times};
    PackedQuatVectorForm values{m_Values};
    PackedFloatVectorForm slopes{m_Slopes};
    transfer.Transfer(m_Path, "m_Path", kAlignBytesFlag);
    transfer.Transfer(times, "m_Times");
    transfer.Transfer(values, "m_Values");
    transfer.Transfer(slopes, "m_Slopes");
    transfer.Transfer(m_PreInfinity, "m_PreInfinity");
    transfer.Transfer(m_PostInfinity, "m_PostInfinity");
}
