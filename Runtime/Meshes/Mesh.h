#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/VectorKernels.h"
#include "Runtime/Meshes/MeshIntermediateUser.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Misc/MeshPhysicsCache.h"
#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class ConvertingReadTransfer;
class Mesh;
class VertexLayout;
struct ColorRGBA32;
struct ColorRGBAf;
struct MeshBuffers;
struct MessageIdentifier;

// One range of the index buffer drawn with one material.
struct SubMesh
{
    int32_t topology = -1;  // GfxPrimitiveType; -1: no primitives yet
    uint32_t firstByte = 0;
    uint32_t indexCount = 0;
    uint32_t baseVertex = 0;  // always 0 for meshes
    uint32_t firstVertex = 0;  // smallest index used
    uint32_t vertexCount = 0;  // largest index used - smallest + 1
    // Strips and quads: where their triangle-list form lies in the uploaded
    // index buffer.
    uint32_t triangulatedFirstByte = 0;
    uint32_t triangulatedIndexCount = 0;
    AABB localAABB;
};

struct BlendShapeVertex
{
    Vector3f vertex;   // position delta
    Vector3f normal;   // normal delta
    Vector3f tangent;  // tangent delta
    uint32_t index = 0;  // the mesh vertex the deltas apply to
};

struct MeshBlendShape
{
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    bool hasNormals = false;
    bool hasTangents = false;
};

struct MeshBlendShapeChannel
{
    InternedString name;
    uint32_t nameHash = 0;
    int32_t frameIndex = 0;  // first shape of the channel
    int32_t frameCount = 0;
};

struct BlendShapeData
{
    dynamic_array<BlendShapeVertex> vertices{kMemDynamicArray};
    dynamic_array<MeshBlendShape> shapes{kMemDynamicArray};
    dynamic_array<MeshBlendShapeChannel> channels{kMemDynamicArray};
    dynamic_array<float> fullWeights = dynamic_array<float>(kMemDynamicArray);

    // The channel's name; "" outside the channels.
    const char* GetChannelName(int index) const;
    // The first channel of the name / name hash; -1 when none.
    int FindChannelByName(const char* name) const;
    int FindChannelByHash(uint32_t hash) const;
    void Clear();
};

// The bulky part of a mesh, shared by reference count with the device, the
// skinning code and copies of the mesh. Nobody writes a block that another
// holder still holds: the mesh copies it first (Mesh::UnshareMeshData).
class SharedMeshData : public ThreadSharedObject
{
public:
    explicit SharedMeshData(MemLabelId arrayLabel = kMemVertexData);
    // Every field copied, each array keeping its source's label; count 1.
    SharedMeshData(const SharedMeshData& other);
    SharedMeshData& operator=(const SharedMeshData&) = delete;

    VertexData vertexData;
    dynamic_array<uint8_t> indexBuffer = dynamic_array<uint8_t>(kMemVertexData);  // 16-bit indices, native order
    dynamic_array<Matrix4x4f> bindPoses;
    dynamic_array<BoneInfluence> skin;
    dynamic_array<BoneInfluence2> skin2;  // from the skin, on demand
    dynamic_array<int32_t> skin1;         // bone 0 of each vertex, on demand

protected:
    ~SharedMeshData() override = default;
};

// A channel's first component of vertex 0 and the stride between vertices.
struct StrideIterator
{
    uint8_t* pointer = nullptr;
    uint32_t stride = 0;
};

// What the device or skinning needs to read a mesh's vertices: the records,
// the data pointer (not a copy of the bytes), the size and count.
struct VertexDataDescription
{
    ChannelInfo channels[kShaderChannelCount];
    StreamInfo streams[kMaxVertexStreams];
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    uint32_t vertexCount = 0;
};


// A mesh of the owner's own: mesh itself when the owner already owns it,
// else a copy named "<name> Instance" (or, for no mesh or one without
// vertex bytes, an emptied mesh named after the owner).
Mesh* InstantiateMeshForOwner(Mesh* mesh, Object& owner);

// One box per bind pose around the skinned positions each bone influences
// (blend-shape deltas widening the per-vertex boxes).
void ComputeBoneBounds(const Matrix4x4f* bindPoses, uint32_t boneCount, const StrideIterator& positions,
                       const BoneInfluence* skin, uint32_t vertexCount, const BlendShapeData& shapes,
                       MinMaxAABB* boxes);

// A mesh made by engine code for its own use (no managed wrapper until a
// script asks for it): produced under the label, given an instance ID, reset,
// and its OnAfterLoad run with the mode (4: made from code). Null while the
// mesh class is a placeholder.
Mesh* CreateMeshFromCode(int loadMode, MemLabelId label);

// Mesh ids: 24-bit numbers handed out lowest first, a returned one next.
uint32_t TakeMeshID();
void ReturnMeshID(uint32_t id);

// How many meshes have gone away in this process (any thread): a cache of
// mesh pointers stays valid while the count it saw is unchanged.
uint32_t GetDestroyedMeshCount();

// Indexed geometry: vertices, 16-bit indices cut into sub-meshes, blend
// shapes, bind poses and skin, bounds, and the device buffers made from them.
class Mesh : public NamedObject
{
    REGISTER_DERIVED_CLASS(Mesh, NamedObject, 43)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kUsageConvexMesh = MeshPhysicsCache::kUsageConvexMesh,
        kUsageTriangleMesh = MeshPhysicsCache::kUsageTriangleMesh,
    };

    Mesh(MemLabelId label, ObjectCreationMode mode);
    ~Mesh() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    // Cooks the physics meshes the usage bits ask for.
    void OnAfterLoadThreaded() override;

    // ---- sharing
    // Replaces a block someone else also holds by a private copy.
    void UnshareMeshData();
    // One more reference for the caller, who releases it (label "VertexData").
    SharedMeshData* AcquireSharedMeshData();
    const SharedMeshData& GetSharedMeshData() const { return *m_Shared; }
    // For writers: call UnshareMeshData first.
    SharedMeshData& GetWritableSharedMeshData() { return *m_Shared; }
    void GetVertexDataDescription(VertexDataDescription& out) const;
    const VertexData& GetVertexData() const { return m_Shared->vertexData; }
    uint32_t GetVertexCount() const { return m_Shared->vertexData.GetVertexCount(); }
    uint32_t GetAvailableChannels() const { return m_Shared->vertexData.GetChannelMask(); }

    // A view of the channel when its format is format and it has at least
    // dimension components; {null, 0} otherwise, {null, 1} on data without bytes.
    StrideIterator GetChannelView(int channel, int format, int dimension) const;

    // ---- editing (the messages are errors with the mesh's InstanceID)
    enum IndexFlags
    {
        kIndices16Bit = 1,
        kIndicesRebuildCollision = 4,
        kIndicesResizeOnly = 8,      // the slice resized; no data written or checked
        kIndicesWholeMeshRange = 0x10,
        kIndicesNoBounds = 0x20
    };
    void SetVertices(const Vector3f* positions, uint32_t count);
    void SetNormals(const Vector3f* normals, uint32_t count);
    // Channel TexCoord0 + index with dimension floats a vertex; nothing unless
    // index is 0..3 and dimension 1..4. Null or 0 removes the channel.
    void SetUv(int index, const float* values, int dimension, uint32_t count);
    void RemoveChannel(int channel);
    // Each converts into vertex-count entries of the caller's array.
    void GetVertices(Vector3f* out) const;
    void GetColors(ColorRGBAf* out) const;
    void GetColors32(ColorRGBA32* out) const;
    void GetUv(int index, float* out, int dimension) const;
    // Sets the channels (new ones and those of reformat with the formats),
    // removes the others; a skin follows the count with zero records. False
    // when the vertex data refuses the layout.
    bool ResizeVertices(uint32_t count, uint32_t channels, uint32_t reformat, const ChannelFormats formats,
                        const StreamMasks streams);
    bool ResizeVertices(uint32_t count, uint32_t channels, uint32_t reformat, const ChannelFormats formats);
    bool ResizeVertices(uint32_t count, uint32_t channels);

    bool SetIndices(const void* indices, uint32_t count, uint32_t subMesh, int32_t topology, int flags);
    bool SetTriangles(const int32_t* indices, uint32_t count, uint32_t subMesh, int32_t topology)
    {
        return SetIndices(indices, count, subMesh, topology, kIndicesRebuildCollision);
    }
    bool SetTrianglesUInt16(const uint16_t* indices, uint32_t count, uint32_t subMesh, int32_t topology)
    {
        return SetIndices(indices, count, subMesh, topology, kIndicesRebuildCollision | kIndices16Bit);
    }
    void SetSubMeshCount(uint32_t count, bool recalculateBounds);
    // Every sub-mesh's 16-bit triangle list at once, one after another in
    // the index buffer (counts[i] indices for sub-mesh i), with each vertex
    // range worked out; bounds are left to the caller. Linear in the indices
    // however many sub-meshes (one SetIndices each moves every later one).
    // False, changing nothing, for an index outside the vertices or a count
    // not a multiple of 3.
    bool SetSubMeshTriangles16(const uint16_t* indices, const uint32_t* counts, uint32_t subMeshCount);
    bool GetIsReadable() const { return m_IsReadable; }
    uint32_t GetSubMeshCount() const { return static_cast<uint32_t>(m_SubMeshes.size()); }
    uint32_t GetTotalIndexCount() const { return static_cast<uint32_t>(m_Shared->indexBuffer.size() / 2); }
    const uint16_t* GetSubMeshBuffer16(uint32_t subMesh) const;
    enum
    {
        kTrianglesOK = 8,
        kTrianglesBadSubMesh = 1,
        kTrianglesNotTriangles = 4
    };
    void GetTriangles(dynamic_array<int32_t>& out) const;
    int AppendSubMeshTriangles(dynamic_array<int32_t>& out, uint32_t subMesh) const;
    void RecalculateSubMeshVertexRange(uint32_t subMesh);

    void RecalculateBoundsInternal();
    void RecalculateSubMeshBounds(uint32_t subMesh);
    void RecalculateBounds();
    void SetBounds(const AABB& bounds);
    const AABB& GetBounds() const { return m_LocalAABB; }
    void RecalculateNormals();
    void Clear(bool keepVertexLayout);
    // This mesh becomes source with positions, normals and tangents by the
    // matrix (bounds, blend shapes and bind poses not transformed or copied).
    void CopyTransformed(Mesh& source, const Matrix4x4f& matrix);

    // -2: a negative index was found; -1: not known yet.
    bool ValidateBoneIndices(int boneCount);
    const dynamic_array<MinMaxAABB>& GetCachedBoneBounds();

    // ---- sub-meshes and topology
    dynamic_array<SubMesh>& GetSubMeshes() { return m_SubMeshes; }
    const dynamic_array<SubMesh>& GetSubMeshes() const { return m_SubMeshes; }
    uint32_t GetPrimitiveCount() const;
    BlendShapeData& GetBlendShapes() { return m_Shapes; }
    const BlendShapeData& GetBlendShapes() const { return m_Shapes; }

    // Streams for (re)laying out the vertices: the two-stream split for a
    // skinned or blend-shape mesh, else the current assignment with stream 0
    // taking what streams 1-3 do not hold.
    void GetStreamsLayout(StreamMasks out) const;

    // ---- changes and messages
    void SetChannelsDirty(uint32_t channelMask, bool indicesChanged);
    void SendMessageToUsers(const MessageIdentifier& message);
    // "OnDidModifyMeshBounds" to the users, then the intermediate renderers told.
    void NotifyBoundsChanged();
    List<ListNode<Object>>& GetUsers() { return m_Users; }
    List<ListNode<MeshIntermediateUser>>& GetIntermediateUsers() { return m_IntermediateUsers; }
    bool AreVerticesDirty() const { return m_VerticesDirty; }
    bool AreIndicesDirty() const { return m_IndicesDirty; }
    // Bumped by every edit of the vertices or indices (never reset, unlike
    // the dirty flags the upload clears): lets a reader keep a copy of the
    // geometry until the mesh changes.
    uint32_t GetChangeCount() const { return m_ChangeCount; }
    void MarkDynamic() { m_DynamicHint = true; }
    void SetSecondBufferHint(bool hint) { m_SecondBufferHint = hint; }

    // ---- skin caches
    // The skin for n bones a vertex: n = 4 the BoneInfluence records, n = 2
    // BoneInfluence2 records (the first two weights rescaled to sum to 1),
    // n = 1 bone 0 of each vertex as int32. The 2- and 1-bone forms are built
    // on first request and kept until ClearSkinCache. Null for an empty skin
    // or another n.
    const void* GetSkinInfluence(int bonesPerVertex);
    // The skin for n bones a vertex in a device vertex buffer (32, 16 or 4
    // bytes a vertex), made on first request and dropped at every vertex
    // upload. Null when there is no such skin, the mesh is not on the device,
    // or the skin is shorter than the vertices.
    VertexBuffer* GetSkinBuffer(int bonesPerVertex);
    void ClearSkinCache();
    int32_t GetMaxBoneIndexCache() const { return m_MaxBoneIndex; }

    // ---- colour byte order
    void SwizzleColorsIfNeeded(bool convert);
    void UnswizzleColors(bool convert);
    bool AreColorsInDeviceOrder() const { return m_ColorsInDeviceOrder; }

    // ---- device data
    // Formats the device cannot read become floats, colours go to the device's
    // order, the data is uploaded, and a non-readable mesh without skin drops
    // its CPU bytes (unless kept).
    void PrepareDeviceData(bool markNotReadable);
    void ConvertUnsupportedFormats();
    // Uploads what is dirty: the streams, then the indices (strips and quads
    // with a triangle-list form after them).
    void UploadVertexStreams();
    // The device buffers for a draw reading wanted channels, with an optional
    // second mesh's streams after this one's (never more than four in all).
    // flags bit 0: buffers only, no declaration or default streams; flags not
    // 0: append to what buffers holds. False when there is nothing to draw.
    bool GetMeshBuffers(MeshBuffers& buffers, uint32_t wantedChannels, Mesh* second = nullptr, int flags = 0);
    MeshDrawRange GetSubMeshDrawRange(int subMesh, bool replaceStrips) const;
    void ReleaseDeviceBuffers();
    void ReleaseSkinBuffers();
    IndexBuffer* GetIndexBuffer() const { return m_IndexBuffer; }
    const VertexStreamSource& GetDeviceStream(int stream) const { return m_VertexStreams[stream]; }
    VertexLayout* GetVertexLayout() const { return m_VertexLayout; }

    // ---- fields of the stored form
    uint8_t m_MeshCompression = 0;
    bool m_IsReadable = true;
    bool m_KeepVertices = false;
    bool m_KeepIndices = false;
    int32_t m_MeshUsageFlags = 0;
    dynamic_array<uint32_t> m_BoneNameHashes;
    uint32_t m_RootBoneNameHash = 0;
    AABB m_LocalAABB;
    InstanceID m_Owner = 0;

    uint32_t GetMeshID() const { return m_MeshID; }
    MeshPhysicsCache& GetCollisionData() { return m_CollisionData; }
    // The physics meshes, cooked on first request (mesh colliders use them).
    physx::PxTriangleMesh* GetSharedTriangleCollisionMesh() { return m_CollisionData.GetTriangleMesh(*this); }
    physx::PxConvexMesh* GetSharedConvexCollisionMesh() { return m_CollisionData.GetConvexMesh(*this); }
    dynamic_array<MinMaxAABB>& GetBoneBoundsCache() { return m_BoneBounds; }
    // The physics meshes a stored mesh carries cooked ahead of time: each
    // non-empty array replaces the held mesh of its kind by one the physics
    // module makes from the bytes (none when it rejects them).
    void CreateBakedCollisionMeshes(const uint8_t* convexBytes, size_t convexSize, const uint8_t* triangleBytes,
                                    size_t triangleSize);

private:
    void ValidateLoadedData();
    void TransferOldVertices(ConvertingReadTransfer& transfer);

    SharedMeshData* m_Shared;
    uint32_t m_MeshID = 0;
    dynamic_array<SubMesh> m_SubMeshes{kMemGeometry};
    BlendShapeData m_Shapes;
    dynamic_array<MinMaxAABB> m_BoneBounds;
    VertexBuffer* m_SkinBuffers[3] = {};
    int32_t m_MaxBoneIndex = -1;
    MeshPhysicsCache m_CollisionData;
    List<ListNode<Object>> m_Users;
    List<ListNode<MeshIntermediateUser>> m_IntermediateUsers;
    IndexBuffer* m_IndexBuffer = nullptr;
    VertexStreamSource m_VertexStreams[kMaxVertexStreams];
    VertexLayout* m_VertexLayout = nullptr;
    bool m_VerticesDirty = true;
    bool m_IndicesDirty = true;
    uint32_t m_ChangeCount = 0;
    bool m_DynamicHint = false;
    bool m_SecondBufferHint = false;
    bool m_ColorsInDeviceOrder = false;
};
