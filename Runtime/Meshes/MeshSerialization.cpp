// The stored form of a mesh (class version 8): the sub-mesh table, blend
// shapes, bind poses, the four flag bytes, indices, skin and vertex data
// (empty when compressed), the compressed streams, bounds, usage flags and
// the baked physics meshes. Meshes come from bundles: what is read is
// checked against itself before anything walks it.
#include <algorithm>
#include <cstring>
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InternedStringTraits.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/SkinnedMesh/CompressedMesh.h"

IMPLEMENT_OBJECT_SERIALIZE(Mesh)

template<>
struct SerializeTraits<SubMesh>
{
    // baseVertex and the triangulated range are left out of the stored form. UploadVertexStreams
    // works the triangulated range out again from the indices.
    static const char* GetTypeString(const void* = nullptr) { return "SubMesh"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    // Five 4-byte fields make 20 bytes and the bounds take the other 24. A change to the stored
    // fields has to change this sum too.
    static constexpr size_t kMinimumByteSize = 44;
    template<class TransferFunction>
    static void Transfer(SubMesh& data, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(data.firstByte, "firstByte");
        transfer.Transfer(data.indexCount, "indexCount");
        transfer.Transfer(data.topology, "topology");
        // Version 1 stored a strip flag instead of the topology: a non-zero flag becomes a strip,
        // zero a triangle list. This comes after the "topology" transfer so that its result is the
        // one that stays.
        if (transfer.IsOldVersion(1))
        {
            uint32_t isTriStrip = 0;
            transfer.Transfer(isTriStrip, "isTriStrip");
            data.topology = isTriStrip != 0 ? kPrimitiveTriangleStrip : kPrimitiveTriangles;
        }
        transfer.Transfer(data.firstVertex, "firstVertex");
        transfer.Transfer(data.vertexCount, "vertexCount");
        transfer.Transfer(data.localAABB, "localAABB");
    }
};

template<>
struct SerializeTraits<BlendShapeVertex>
{
    static const char* GetTypeString(const void* = nullptr) { return "BlendShapeVertex"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 40;
    template<class TransferFunction>
    static void Transfer(BlendShapeVertex& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.vertex, "vertex");
        transfer.Transfer(data.normal, "normal");
        transfer.Transfer(data.tangent, "tangent");
        transfer.Transfer(data.index, "index");
    }
};

template<>
struct SerializeTraits<MeshBlendShape>
{
    static const char* GetTypeString(const void* = nullptr) { return "MeshBlendShape"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    // Two 4-byte numbers and two flag bytes, 8 + 2. The padding after the second flag is not
    // counted, so this is a lower bound.
    static constexpr size_t kMinimumByteSize = 10;
    template<class TransferFunction>
    static void Transfer(MeshBlendShape& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.firstVertex, "firstVertex");
        transfer.Transfer(data.vertexCount, "vertexCount");
        transfer.Transfer(data.hasNormals, "hasNormals");
        transfer.Transfer(data.hasTangents, "hasTangents", kAlignBytesFlag);
    }
};

template<>
struct SerializeTraits<MeshBlendShapeChannel>
{
    static const char* GetTypeString(const void* = nullptr) { return "MeshBlendShapeChannel"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    // An empty name is just its 4-byte length, and the three numbers add 12.
    static constexpr size_t kMinimumByteSize = 16;
    template<class TransferFunction>
    static void Transfer(MeshBlendShapeChannel& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.name, "name", kAlignBytesFlag);
        transfer.Transfer(data.nameHash, "nameHash");
        transfer.Transfer(data.frameIndex, "frameIndex");
        transfer.Transfer(data.frameCount, "frameCount");
    }
};

template<>
struct SerializeTraits<BlendShapeData>
{
    static const char* GetTypeString(const void* = nullptr) { return "BlendShapeData"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    // Four empty arrays, each no more than its 4-byte count.
    static constexpr size_t kMinimumByteSize = 16;
    template<class TransferFunction>
    static void Transfer(BlendShapeData& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.vertices, "vertices");
        transfer.Transfer(data.shapes, "shapes");
        transfer.Transfer(data.channels, "channels");
        transfer.Transfer(data.fullWeights, "fullWeights");
    }
};

template<>
struct SerializeTraits<BoneInfluence>
{
    static const char* GetTypeString(const void* = nullptr) { return "BoneInfluence"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 32;
    template<class TransferFunction>
    static void Transfer(BoneInfluence& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.weight[0], "weight[0]");
        transfer.Transfer(data.weight[1], "weight[1]");
        transfer.Transfer(data.weight[2], "weight[2]");
        transfer.Transfer(data.weight[3], "weight[3]");
        transfer.Transfer(data.boneIndex[0], "boneIndex[0]");
        transfer.Transfer(data.boneIndex[1], "boneIndex[1]");
        transfer.Transfer(data.boneIndex[2], "boneIndex[2]");
        transfer.Transfer(data.boneIndex[3], "boneIndex[3]");
    }
};

namespace
{
// The vertex data with the mesh's name for its errors.
struct NamedVertexData
{
    // A reference, so what is read lands directly in whichever vertex data Mesh::Transfer picked,
    // and the wrapper must not outlive it.
    VertexData& data;
    const char* meshName;
    static const char* GetTypeString() { return "VertexData"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        data.TransferNamed(transfer, meshName);
    }
};

// Guards the calls that need the converting reader, such as TransferOldVertices. Under if
// constexpr they are discarded for the other transfer types, which could not compile them.
template<class TransferFunction>
constexpr bool kIsConvertingReader = std::is_same_v<TransferFunction, ConvertingReadTransfer>;

template<class TransferFunction>
bool SwapsBytes(TransferFunction& transfer)
{
    return foundation_transfer_detail::SwapsStoredBytes(transfer);
}

// The index buffer is transferred as single bytes, which have no byte order of their own, so each
// 16-bit index is turned here: 01 02 becomes 02 01. An odd last byte stays as it is.
void SwapIndices(dynamic_array<uint8_t>& bytes)
{
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}
}

// What a file may hold that nothing ties together: sub-mesh ranges against
// the index buffer, indices against the vertices, blend shapes against
// themselves, the skin against the vertices. Each bad part is dropped and
// the mesh named once.
void Mesh::ValidateLoadedData()
{
    SharedMeshData& shared = *m_Shared;
    const uint32_t vertexCount = shared.vertexData.GetVertexCount();
    // Half an index at the end is cut off: 7 bytes become 6. The index pointer below is taken
    // after this resize.
    const size_t indexBytes = shared.indexBuffer.size() & ~size_t(1);
    shared.indexBuffer.resize_uninitialized(indexBytes);
    std::string dropped;
    auto note = [&](const char* part) {
        if (dropped.find(part) == std::string::npos)
            dropped += dropped.empty() ? part : std::string(", ") + part;
    };
    const uint16_t* indices = reinterpret_cast<const uint16_t*>(shared.indexBuffer.data());
    for (SubMesh& s : m_SubMeshes)
    {
        // The sum needs 64 bits: a start of 4294967294 with one index would wrap to 0 in 32 bits
        // and pass. An odd start is refused because the indices are addressed as firstByte / 2.
        const bool inside = (s.firstByte & 1) == 0 && uint64_t(s.firstByte) + 2ull * s.indexCount <= indexBytes;
        bool valid = inside;
        // Starting from inside means no index is read through a range that leaves the buffer. The
        // loop ends at the first index without a vertex.
        for (uint32_t i = 0; valid && i < s.indexCount; ++i)
            valid = indices[s.firstByte / 2 + i] < vertexCount;
        if (!valid)
        {
            note(inside ? "indices past the vertices" : "sub-mesh ranges outside the index buffer");
            // The sub-mesh is emptied, not removed, so the numbers of the others stay valid. Its
            // start is made even and kept within the buffer: 101 in a buffer of 60 bytes becomes
            // 100, then 60.
            s.firstByte = uint32_t(std::min<uint64_t>(s.firstByte & ~1u, indexBytes));
            s.indexCount = 0;
            s.localAABB = AABB::zero;
        }
    }
    // Runs after the loop above, so the bad sub-meshes are already empty and the remaining ranges
    // lie inside the buffer.
    for (uint32_t i = 0; i < m_SubMeshes.size(); ++i)
        RecalculateSubMeshVertexRange(i);

    BlendShapeData& shapes = m_Shapes;
    bool shapesValid = shapes.fullWeights.size() == shapes.shapes.size();
    for (const MeshBlendShape& shape : shapes.shapes)
        shapesValid = shapesValid && uint64_t(shape.firstVertex) + shape.vertexCount <= shapes.vertices.size();
    for (const BlendShapeVertex& v : shapes.vertices)
        shapesValid = shapesValid && v.index < vertexCount;
    // The signs are tested before the casts: a frameIndex of -1 with a frameCount of 1 would wrap
    // to 0 in 64 bits and pass.
    for (const MeshBlendShapeChannel& c : shapes.channels)
        shapesValid = shapesValid && c.frameIndex >= 0 && c.frameCount >= 0 &&
                      uint64_t(c.frameIndex) + uint64_t(c.frameCount) <= shapes.shapes.size();
    // Channels point at shapes and shapes at vertices by position, so taking out one entry would
    // shift the rest. A single bad entry therefore clears all of them.
    if (!shapesValid)
    {
        note("blend shapes");
        shapes.Clear();
    }
    // An empty skin is valid and means the mesh has none; otherwise there must be exactly one
    // influence per vertex.
    if (!shared.skin.empty() && shared.skin.size() != vertexCount)
    {
        note("skin");
        shared.skin.clear();
    }
    if (!dropped.empty())
        LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(), "Mesh '%s' is damaged: %s dropped", GetName(),
                         dropped.c_str());
}

// One body both reads and writes, so the order of the transfer calls is the stored layout. Moving
// or adding a call changes the format.
template<class TransferFunction>
void Mesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(8);
    // Has to come before the reference to the shared data is taken: the transfers below write
    // through it, and other holders of the data must not see that.
    UnshareMeshData();
    const bool wasDeviceOrder = m_ColorsInDeviceOrder;
    // Colours are stored in the order that is not the device's. The flag is remembered first so
    // that the mesh can be put back once vertex data and compression are done.
    UnswizzleColors(true);

    SharedMeshData& shared = *m_Shared;
    transfer.Transfer(m_SubMeshes, "m_SubMeshes", kHideInEditorMask);
    transfer.Transfer(m_Shapes, "m_Shapes", kHideInEditorMask);
    transfer.Transfer(shared.bindPoses, "m_BindPose", kHideInEditorMask);
    transfer.Transfer(m_BoneNameHashes, "m_BoneNameHashes", kHideInEditorMask);
    transfer.Transfer(m_RootBoneNameHash, "m_RootBoneNameHash", kHideInEditorMask);
    transfer.Transfer(m_MeshCompression, "m_MeshCompression", kHideInEditorMask);
    transfer.Transfer(m_IsReadable, "m_IsReadable", kHideInEditorMask);
    transfer.Transfer(m_KeepVertices, "m_KeepVertices", kHideInEditorMask);
    transfer.Transfer(m_KeepIndices, "m_KeepIndices", kHideInEditorMask | kAlignBytesFlag);

    // m_MeshCompression has already been transferred above, so when reading this tests the value
    // from the file. With the flag set, even a mesh with a compression level goes through the
    // plain fields.
    const bool plain = m_MeshCompression == 0 || (transfer.GetFlags() & kDontTransferGameObjectLinks) != 0;
    // The three plain fields, or empty stand-ins for them (a compressed mesh
    // writes and reads them empty; the type tree is the same either way).
    dynamic_array<uint8_t> noIndices(kMemTempAlloc);
    dynamic_array<BoneInfluence> noSkin(kMemTempAlloc);
    VertexData noVertices;
    const bool intoMesh = plain;
    dynamic_array<uint8_t>& indices = intoMesh ? shared.indexBuffer : noIndices;
    dynamic_array<BoneInfluence>& skin = intoMesh ? shared.skin : noSkin;
    NamedVertexData vertices{intoMesh ? shared.vertexData : noVertices, GetName()};
    bool oldVertices = false;
    transfer.Transfer(indices, "m_IndexBuffer", kHideInEditorMask | kAlignBytesFlag);
    if constexpr (TransferFunction::IsReading())
        if (SwapsBytes(transfer) && intoMesh)
            SwapIndices(indices);
    transfer.Transfer(skin, "m_Skin", kHideInEditorMask);
    // Data of version 5 or less keeps its vertices in separate arrays. From version 6 on they are
    // read as one block.
    if constexpr (kIsConvertingReader<TransferFunction>)
        oldVertices = transfer.IsVersionSmallerOrEqual(5);
    if (oldVertices)
    {
        if constexpr (kIsConvertingReader<TransferFunction>)
            TransferOldVertices(transfer);
    }
    else
    {
        transfer.Transfer(vertices, "m_VertexData", kHideInEditorMask | kAlignBytesFlag);
        if constexpr (TransferFunction::IsReading())
            if (SwapsBytes(transfer) && intoMesh)
                shared.vertexData.SwapEndianness();
    }

    CompressedMesh compressed;
    // Compresses from the mesh while its colours are still in stored order. For a plain mesh the
    // object stays empty but is transferred all the same, which keeps the layout equal.
    if constexpr (TransferFunction::IsWriting())
        if (!plain)
            compressed.Compress(*this, GetMeshCompressionBits(m_MeshCompression));
    transfer.Transfer(compressed, "m_CompressedMesh", kHideInEditorMask);
    if constexpr (TransferFunction::IsReading())
    {
        // DidReadLastProperty speaks of the transfer just before it, so nothing may be transferred
        // in between. If the data had no compressed streams, Decompress is skipped and the mesh is
        // not filled from an empty object.
        bool stored = true;
        if constexpr (kIsConvertingReader<TransferFunction>)
            stored = transfer.DidReadLastProperty();
        if (!plain && stored)
            compressed.Decompress(*this);
        // Comes after Decompress so that indices, skin and vertices are checked whichever way they
        // arrived.
        ValidateLoadedData();
        // Makes the next UploadVertexStreams send both vertices and indices to the device again.
        m_VerticesDirty = m_IndicesDirty = true;
        ++m_ChangeCount;
        ClearSkinCache();
    }

    if (wasDeviceOrder)
        SwizzleColorsIfNeeded(true);
    transfer.Transfer(m_LocalAABB, "m_LocalAABB", kHideInEditorMask);
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags", kHideInEditorMask);

    // Cooked physics data is never written; read, the physics module makes
    // the meshes from it.
    dynamic_array<uint8_t> convex(kMemTempAlloc), triangles(kMemTempAlloc);
    transfer.Transfer(convex, "m_BakedConvexCollisionMesh", kHideInEditorMask | kAlignBytesFlag);
    transfer.Transfer(triangles, "m_BakedTriangleCollisionMesh", kHideInEditorMask | kAlignBytesFlag);
    // Either array may be empty while the other is not; it is then handed over with a size of 0.
    if constexpr (TransferFunction::IsReading())
        if (!convex.empty() || !triangles.empty())
            CreateBakedCollisionMeshes(convex.data(), convex.size(), triangles.data(), triangles.size());
}

// Before "m_VertexData" existed: one array per channel.
void Mesh::TransferOldVertices(ConvertingReadTransfer& transfer)
{
    dynamic_array<Vector3f> positions(kMemTempAlloc), normals(kMemTempAlloc);
    dynamic_array<Vector2f> uv(kMemTempAlloc), uv1(kMemTempAlloc);
    dynamic_array<Vector4f> tangents(kMemTempAlloc);
    dynamic_array<ColorRGBA32> colors(kMemTempAlloc);
    // All six arrays are read before the mesh is resized, because the channel mask depends on
    // which of them hold anything.
    transfer.Transfer(positions, "m_Vertices");
    transfer.Transfer(uv, "m_UV");
    transfer.Transfer(uv1, "m_UV1");
    transfer.Transfer(tangents, "m_Tangents");
    transfer.Transfer(normals, "m_Normals");
    transfer.Transfer(colors, "m_Colors");
    // Meshes hold at most 65535 vertices.
    const uint32_t n = uint32_t(std::min<size_t>(positions.size(), 65535));
    uint32_t channels = n > 0 ? 1u << kShaderChannelVertex : 0;
    if (!normals.empty())
        channels |= 1u << kShaderChannelNormal;
    if (!tangents.empty())
        channels |= 1u << kShaderChannelTangent;
    if (!uv.empty())
        channels |= 1u << kShaderChannelTexCoord0;
    if (!uv1.empty())
        channels |= 1u << kShaderChannelTexCoord1;
    if (!colors.empty())
        channels |= 1u << kShaderChannelColor;
    // A mesh that already has this count and these channels is filled in place. If the resize
    // fails, the arrays read above are simply discarded.
    if (n != GetVertexCount() || channels != GetAvailableChannels())
        if (!ResizeVertices(n, channels))
            return;
    VertexData& data = m_Shared->vertexData;
    auto fill = [&](int channel, const void* values, size_t count, size_t size) {
        // A channel the mesh does not have is skipped.
        uint8_t* out = data.GetChannelDataPtr(channel);
        if (out == nullptr)
            return;
        const ChannelInfo& info = data.GetChannel(channel);
        // The default formats: floats of the channel's dimension, colours as bytes.
        const size_t bytes = std::min<size_t>(size, size_t(info.dimension) * GetChannelFormatSize(info.format));
        const uint32_t stride = data.GetChannelStride(channel);
        // The channels may be interleaved, so values are copied one vertex at a time. With 100
        // vertices and 40 normals only the first 40 are written.
        for (size_t i = 0; i < std::min<size_t>(n, count); ++i)
            std::memcpy(out + i * stride, static_cast<const uint8_t*>(values) + i * size, bytes);
    };
    fill(kShaderChannelVertex, positions.data(), positions.size(), sizeof(Vector3f));
    fill(kShaderChannelNormal, normals.data(), normals.size(), sizeof(Vector3f));
    fill(kShaderChannelTangent, tangents.data(), tangents.size(), sizeof(Vector4f));
    fill(kShaderChannelTexCoord0, uv.data(), uv.size(), sizeof(Vector2f));
    fill(kShaderChannelTexCoord1, uv1.data(), uv1.size(), sizeof(Vector2f));
    fill(kShaderChannelColor, colors.data(), colors.size(), sizeof(ColorRGBA32));
}
