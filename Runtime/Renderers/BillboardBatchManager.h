#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Renderers/BillboardAsset.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"

class Camera;
class Mesh;
struct ChannelAssignments;
class VertexDeclaration;

enum
{
    kBillboardMaxGroupMembers = 4,
    kBillboardMaxImages = 32,
    kBillboardChannelMask = 0x1D,
    kBillboardStride = 40
};

struct BillboardGroup;

// The cache entry of one asset: a reference-counted copy of its data, the
// mesh built from it, its group and the fence of the last batch that read it.
struct BillboardAssetEntry
{
    InstanceID asset = 0;
    int32_t referenceCount = 0;
    uint32_t imageChecksum = 0;
    uint32_t geometryChecksum = 0;
    BillboardGroup* group = nullptr;
    BillboardData data;
    Mesh* mesh = nullptr;
    uint32_t fence = 0;
};

// Up to four assets whose materials agree, drawn with one generated
// material carrying every member's images and sizes.
struct BillboardGroup
{
    uint32_t materialKey = 0;
    Orvex::Material* rendererMaterial = nullptr;
    bool rendererMaterialDirty = true;
    Orvex::Material* terrainMaterial = nullptr;
    bool terrainMaterialDirty = true;
    // The index is the member index; a leaver's slot is null until reused.
    std::vector<BillboardAssetEntry*> members;
};

// The one service through which billboard assets are drawn (billboard
// renderers and terrain trees): the asset cache, the groups and their
// materials, the per-camera vectors and batched draws of one group's
// instances. Main thread; with the threaded device a batch's members are
// read later on the worker, which the fence stamped into them covers: an
// entry leaving its group or changing its geometry first waits on it.
class BillboardBatchManager
{
public:
    BillboardBatchManager();
    ~BillboardBatchManager();
    BillboardBatchManager(const BillboardBatchManager&) = delete;
    BillboardBatchManager& operator=(const BillboardBatchManager&) = delete;

    void AddBillboard(InstanceID asset);
    void ReleaseBillboard(InstanceID asset);
    Orvex::Material* GetRendererMaterial(InstanceID asset);
    Orvex::Material* GetTerrainMaterial(InstanceID asset);
    Mesh* GetMesh(InstanceID asset) const;

    bool BeginBatch(const Orvex::Material* material, const ChannelAssignments& channels);
    void AddInstance(InstanceID asset, const Vector3f& position, float xScale, float yScale, float rotation,
                     float fourth);
    void EndBatch();

    // What a camera runs right after it became the current camera.
    void OnCameraPreRender(const Camera& camera);
    const ShaderPropertyBlock& GetCameraBlock() const { return m_CameraBlock; }

    // For tests and the terrain: the entry of an asset, or null.
    const BillboardAssetEntry* FindEntry(InstanceID asset) const;
    const std::set<BillboardGroup*>& GetGroups() const { return m_Groups; }
    uint32_t GetBatchVertexTotal() const { return m_BatchVertices; }
    uint32_t GetBatchIndexTotal() const { return m_BatchIndices; }

private:
    bool AssignToGroup(BillboardAssetEntry& entry);
    void RemoveFromGroup(BillboardAssetEntry& entry);
    void RefreshEntries();
    Orvex::Material* GroupMaterial(InstanceID asset, bool terrain);
    void BuildGroupMaterial(BillboardGroup& group, Orvex::Material*& slot);

    std::map<InstanceID, BillboardAssetEntry> m_Entries;
    std::set<BillboardGroup*> m_Groups;
    bool m_FaceCameraPosition = false;
    BillboardGroup* m_BatchGroup = nullptr;
    const ChannelAssignments* m_BatchChannels = nullptr;
    std::vector<uint32_t> m_InstanceWords;
    uint32_t m_BatchVertices = 0;
    uint32_t m_BatchIndices = 0;
    ShaderPropertyBlock m_CameraBlock;
};

// The manager, made on first use and destroyed at shutdown.
BillboardBatchManager& GetBillboardBatchManager();
void DestroyBillboardBatchManager();

// Expands instances (eight words each) of the group's members into batch
// vertices (40 bytes: position, colour word with the member index in alpha,
// the polygon vertex, the four instance values) and 16-bit indices rebased
// from baseVertex; writes at most the capacities and stops before an
// instance whose vertices would pass 65,536 from the chunk's start. An
// instance naming no member is skipped. The device's instance writer.
void FillBillboardBatch(uint8_t* vertices, uint16_t* indices, uint32_t baseVertex, const void* const* members,
                        uint32_t memberCount, const uint32_t* words, uint32_t wordCount, uint32_t vertexCapacity,
                        uint32_t indexCapacity, uint32_t& verticesWritten, uint32_t& indicesWritten);
// The declaration of the billboard vertex format for a pass's channels.
VertexDeclaration* GetBillboardVertexDeclaration(uint32_t passChannels);
// Whether an asset's data can be grouped: its indices all below its vertex
// count (else an error naming it).
bool CheckBillboardGeometry(const BillboardData& data, const char* name, InstanceID id);
