/*
 * Draws many camera-facing billboards with few materials by packing assets into groups. Each
 * referenced asset has an entry, which once placed holds a copy of its data and a mesh; entries
 * whose materials give the same key can share a group, whose materials carry the image rectangles
 * of its members. Before a camera renders, entries are compared with their assets by checksum to
 * find what needs rebuilding. A batch runs as BeginBatch, AddInstance for each billboard, then
 * EndBatch, which hands the instances to the device and tags the entries it reads with a CPU
 * fence.
 */
#include "Runtime/Renderers/BillboardBatchManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/CRC32.h"

// ---- the asset

template<class TransferFunction>
void BillboardData::Transfer(TransferFunction& transfer)
{
    // The order and names here are the stored layout. The byte and 16-bit arrays can end off an
    // alignment boundary, so the stream is realigned before the next field.
    transfer.Transfer(width, "width");
    transfer.Transfer(bottom, "bottom");
    transfer.Transfer(height, "height");
    transfer.Transfer(imageTexCoords, "imageTexCoords");
    transfer.Transfer(rotated, "rotated", kAlignBytesFlag);
    transfer.Align();
    transfer.Transfer(vertices, "vertices");
    transfer.Align();
    transfer.Transfer(indices, "indices");
    transfer.Align();
    transfer.Transfer(material, "material");
}
INSTANTIATE_TEMPLATE_TRANSFER(BillboardData)

namespace
{
void BillboardAssetCleanup()
{
    DestroyBillboardBatchManager();
}
}

IMPLEMENT_REGISTER_CLASS(BillboardAsset, nullptr, nullptr, &BillboardAssetCleanup)
IMPLEMENT_OBJECT_SERIALIZE(BillboardAsset)

void RegisterBillboardAssetClass()
{
    ReplacePlaceholderClass(BillboardAsset::kClassID, &RegisterClass_BillboardAsset);
}

BillboardAsset::BillboardAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode), m_Data(label)
{
}

BillboardAsset::~BillboardAsset() = default;

template<class TransferFunction>
void BillboardAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    m_Data.Transfer(transfer);
}

// ---- shared statics

namespace
{
struct BillboardNames
{
    FastPropertyName tangent, normal, cameraAngle, instanceData;
    FastPropertyName treeInfo[4], treeSize[4], imageTexCoords[kBillboardMaxImages];
    char imageNames[kBillboardMaxImages][32];
    BillboardNames()
    {
        tangent.Init("_BillboardTangent");
        normal.Init("_BillboardNormal");
        cameraAngle.Init("_CameraXZAngle");
        instanceData.Init("_InstanceData");
        static const char* const kInfo[4] = {"_TreeInfo0", "_TreeInfo1", "_TreeInfo2", "_TreeInfo3"};
        static const char* const kSize[4] = {"_TreeSize0", "_TreeSize1", "_TreeSize2", "_TreeSize3"};
        for (int i = 0; i < 4; ++i)
        {
            treeInfo[i].Init(kInfo[i]);
            treeSize[i].Init(kSize[i]);
        }
        for (int i = 0; i < kBillboardMaxImages; ++i)
        {
            std::snprintf(imageNames[i], sizeof(imageNames[i]), "_ImageTexCoords%d", i);
            imageTexCoords[i].Init(imageNames[i]);
        }
    }
};
// Interned on first use (main thread), kept to the end.
BillboardNames& Names()
{
    static BillboardNames names;
    return names;
}

const char kFaceCameraKeyword[] = "BILLBOARD_FACE_CAMERA_POS";
const float kGroupTwoPi = 6.2831855f;

BillboardBatchManager* g_Manager = nullptr;

void CameraPreRender(CameraStepData& step)
{
    if (g_Manager != nullptr && step.camera != nullptr)
        g_Manager->OnCameraPreRender(*step.camera);
}

BillboardAsset* ResolveAsset(InstanceID id)
{
    return PPtr<BillboardAsset>(id).Dereference();
}

bool FaceCameraPosition()
{
    const QualitySettings* quality = GetQualitySettings();
    return quality != nullptr && quality->GetCurrent().billboardsFaceCameraPosition;
}

// Assets can share a group only if this checksum is equal; a null material gives 0. It writes to
// the material passed in, clearing only those per-group colours it already has.
uint32_t MaterialKey(Orvex::Material* material)
{
    if (material == nullptr)
        return 0;
    // Zeroed first: the values groups write must not split assets apart.
    BillboardNames& names = Names();
    const ColorRGBAf zero(0, 0, 0, 0);
    auto zeroIfPresent = [&](FastPropertyName name) {
        if (material->GetSavedProperties().m_Colors.count(name) != 0)
            material->SetColor(name.index, zero);
    };
    zeroIfPresent(names.instanceData);
    for (int i = 0; i < 4; ++i)
    {
        zeroIfPresent(names.treeInfo[i]);
        zeroIfPresent(names.treeSize[i]);
    }
    for (FastPropertyName name : names.imageTexCoords)
        zeroIfPresent(name);
    return material->ComputeCRC();
}

// Covers the values that BuildGroupMaterial copies into the group's colours, so a difference means
// stale materials, while the mesh can stay. GeometryChecksum does the same for what the mesh is
// built from.
uint32_t ImageChecksum(const BillboardData& data)
{
    uint32_t crc = CRC32Begin();
    crc = CRC32Update(crc, &data.width, 4);
    crc = CRC32Update(crc, &data.height, 4);
    crc = CRC32Update(crc, &data.bottom, 4);
    crc = CRC32Update(crc, data.imageTexCoords.data(), data.imageTexCoords.size() * 16);
    crc = CRC32Update(crc, data.rotated.data(), data.rotated.size());
    return CRC32End(crc);
}

uint32_t GeometryChecksum(const BillboardData& data)
{
    uint32_t crc = CRC32Begin();
    crc = CRC32Update(crc, data.vertices.data(), data.vertices.size() * 8);
    crc = CRC32Update(crc, data.indices.data(), data.indices.size() * 2);
    return CRC32End(crc);
}

int ImageCount(const BillboardGroup& group, const BillboardAssetEntry* except)
{
    int count = 0;
    for (const BillboardAssetEntry* member : group.members)
        if (member != nullptr && member != except)
            count += int(member->data.imageTexCoords.size());
    return count;
}

int MemberCount(const BillboardGroup& group)
{
    return int(std::count_if(group.members.begin(), group.members.end(),
                             [](const BillboardAssetEntry* m) { return m != nullptr; }));
}

// Empty slots count towards the position: with slots A, null, C the index of C is 2. An entry that
// isn't in the group gets the number of members instead.
int MemberIndex(const BillboardGroup& group, const BillboardAssetEntry* entry)
{
    for (size_t i = 0; i < group.members.size(); ++i)
        if (group.members[i] == entry)
            return int(i);
    return MemberCount(group);
}

void WaitForEntryFence(BillboardAssetEntry& entry)
{
    if (entry.fence == 0)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->WaitOnCPUFence(entry.fence);
    entry.fence = 0;
}

// The mesh holds the polygon points and the member's slot, under which the group material stores
// its values; everything else in a vertex stays zero. On a layout mismatch or failed resize the
// caller still gets a mesh, but without the billboard's geometry.
Mesh* BuildBillboardMesh(const BillboardData& data, int memberIndex)
{
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (mesh == nullptr)
        return nullptr;
    mesh->Reset();
    mesh->SetHideFlags(61);
    const uint32_t count = uint32_t(data.vertices.size());
    ChannelFormats formats;
    std::memcpy(formats, kDefaultChannelFormats, sizeof(formats));
    formats[kShaderChannelTexCoord1].dimension = 4;
    uint8_t offsets[kShaderChannelCount] = {};
    if (GetVertexStride(kBillboardChannelMask, formats, offsets) != kBillboardStride ||
        !mesh->ResizeVertices(count, kBillboardChannelMask, kBillboardChannelMask, formats))
        return mesh;
    mesh->UnshareMeshData();
    uint8_t* bytes = mesh->GetWritableSharedMeshData().vertexData.GetDataPtr();
    for (uint32_t i = 0; i < count && bytes != nullptr; ++i)
    {
        uint8_t* v = bytes + size_t(i) * kBillboardStride;
        std::memset(v, 0, kBillboardStride);
        v[offsets[kShaderChannelColor] + 3] = uint8_t(memberIndex);
        std::memcpy(v + offsets[kShaderChannelTexCoord0], &data.vertices[i], 8);
    }
    mesh->SetSubMeshCount(1, false);
    mesh->SetTrianglesUInt16(data.indices.data(), uint32_t(data.indices.size()), 0, kPrimitiveTriangles);
    mesh->SetChannelsDirty(kBillboardChannelMask, true);
    return mesh;
}

void DestroyEntryMesh(BillboardAssetEntry& entry)
{
    if (entry.mesh != nullptr)
        DestroySingleObject(entry.mesh);
    entry.mesh = nullptr;
}
}

// Requires each index to be below the vertex count, so 4 vertices allow 0 to 3; having no indices
// at all passes. FillBillboardBatch relies on this, as it doesn't check indices itself.
bool CheckBillboardGeometry(const BillboardData& data, const char* name, InstanceID id)
{
    const size_t vertexCount = data.vertices.size();
    for (uint16_t index : data.indices)
        if (index >= vertexCount)
        {
            // Its batches would read other instances' vertices on the device.
            LogMessageFormat(kLogModeError, "", __LINE__, id,
                             "Billboard '%s' has indices past its %d vertices; it is not drawn", name,
                             int(vertexCount));
            return false;
        }
    return true;
}

VertexDeclaration* GetBillboardVertexDeclaration(uint32_t passChannels)
{
    ChannelInfo channels[kShaderChannelCount] = {};
    ChannelFormats formats;
    std::memcpy(formats, kDefaultChannelFormats, sizeof(formats));
    formats[kShaderChannelTexCoord1].dimension = 4;
    MakeSingleStreamChannels(kBillboardChannelMask, formats, channels);
    VertexLayout* layout = GetVertexLayoutRegistry().GetLayout(channels);
    return layout != nullptr ? layout->GetVertexDeclaration(passChannels) : nullptr;
}

// Expands every 8 words into one copy of a member's polygon. Instances whose slot is out of range
// or null are skipped, and the first that doesn't fit ends the loop, so the two counts describe
// whole instances. baseVertex offsets the indices only; vertices are written from the start of the
// buffer.
void FillBillboardBatch(uint8_t* vertices, uint16_t* indices, uint32_t baseVertex, const void* const* members,
                        uint32_t memberCount, const uint32_t* words, uint32_t wordCount, uint32_t vertexCapacity,
                        uint32_t indexCapacity, uint32_t& verticesWritten, uint32_t& indicesWritten)
{
    verticesWritten = indicesWritten = 0;
    const uint32_t instances = wordCount / 8;
    uint32_t base = baseVertex;
    uint8_t* out = vertices;
    for (uint32_t n = 0; n < instances; ++n)
    {
        const uint32_t* w = words + size_t(n) * 8;
        const uint32_t member = w[3] >> 24;
        const BillboardData* m = member < memberCount ? static_cast<const BillboardData*>(members[member]) : nullptr;
        if (m == nullptr)
            continue;
        const uint32_t vertexCount = uint32_t(m->vertices.size());
        const uint32_t indexCount = uint32_t(m->indices.size());
        // The sums are made in 64 bits so they can't wrap. The last test keeps indices within 16
        // bits: at base 65530 an 8-vertex polygon would end at 65538, so it isn't written.
        if (uint64_t(verticesWritten) + vertexCount > vertexCapacity ||
            uint64_t(indicesWritten) + indexCount > indexCapacity || uint64_t(base) + vertexCount > 65536)
            break;
        // Indices two at a time; an odd count's last one alone.
        const uint16_t* src = m->indices.data();
        // The base sits in both halves, so one 32-bit addition moves two indices: base 4 gives
        // 0x00040004 and turns indices 1 and 2 into 5 and 6. No carry crosses the halves, because
        // a valid index plus the base stays below 65536.
        const uint32_t pair = base | base << 16;
        uint16_t* dst = indices + indicesWritten;
        uint32_t i = 0;
        for (; i + 2 <= indexCount; i += 2)
        {
            uint32_t two;
            std::memcpy(&two, src + i, 4);
            two += pair;
            std::memcpy(dst + i, &two, 4);
        }
        if (i < indexCount)
            dst[i] = uint16_t(src[i] + base);
        // Vertices: position, colour word (member index in alpha), the
        // polygon vertex, the four instance values.
        const Vector2f* polygon = m->vertices.data();
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            std::memcpy(out, w, 16);
            std::memcpy(out + 16, &polygon[v], 8);
            std::memcpy(out + 24, w + 4, 16);
            out += kBillboardStride;
        }
        base += vertexCount;
        verticesWritten += vertexCount;
        indicesWritten += indexCount;
    }
}

// ---- the manager

BillboardBatchManager::BillboardBatchManager()
{
    Names();
    GetGlobalCallbacks().cameraRenderStep.Register(&CameraPreRender);
}

BillboardBatchManager::~BillboardBatchManager()
{
    GetGlobalCallbacks().cameraRenderStep.Unregister(&CameraPreRender);
    // The meshes and materials are hidden objects: at shutdown they go with
    // every other object, which may already have happened here.
    m_Entries.clear();
    for (BillboardGroup* group : m_Groups)
        delete group;
    m_Groups.clear();
}

BillboardBatchManager& GetBillboardBatchManager()
{
    if (g_Manager == nullptr)
        g_Manager = new BillboardBatchManager();
    return *g_Manager;
}

void DestroyBillboardBatchManager()
{
    delete g_Manager;
    g_Manager = nullptr;
}

const BillboardAssetEntry* BillboardBatchManager::FindEntry(InstanceID asset) const
{
    const auto found = m_Entries.find(asset);
    return found != m_Entries.end() ? &found->second : nullptr;
}

void BillboardBatchManager::AddBillboard(InstanceID asset)
{
    if (asset == 0)
        return;
    // Group slots point at this entry, so m_Entries must keep its elements at fixed addresses
    // while others come and go. A failed assignment is not final: RefreshEntries tries again.
    BillboardAssetEntry& entry = m_Entries[asset];
    entry.asset = asset;
    entry.referenceCount += 1;
    AssignToGroup(entry);
}

void BillboardBatchManager::ReleaseBillboard(InstanceID asset)
{
    const auto found = m_Entries.find(asset);
    if (found == m_Entries.end())
        return;
    if (--found->second.referenceCount > 0)
        return;
    // The group holds a pointer to the entry, so it has to let go before the erase destroys it.
    RemoveFromGroup(found->second);
    m_Entries.erase(found);
}

// Puts an entry into the first group with the same material key and enough room, or into a new
// one. A missing asset, material or image list returns false silently; too many images or bad
// indices are logged as well.
bool BillboardBatchManager::AssignToGroup(BillboardAssetEntry& entry)
{
    if (entry.group != nullptr)
        return true;
    BillboardAsset* asset = ResolveAsset(entry.asset);
    if (asset == nullptr)
        return false;
    const BillboardData& data = asset->GetData();
    Orvex::Material* material = data.material.Dereference();
    if (material == nullptr)
        return false;
    const int n = int(data.imageTexCoords.size());
    if (n == 0)
        return false;
    if (n > kBillboardMaxImages)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, asset->GetInstanceID(),
                         "Tree '%s' have too many billboard images (max %d).", asset->GetName(),
                         int(kBillboardMaxImages));
        return false;
    }
    if (!CheckBillboardGeometry(data, asset->GetName(), asset->GetInstanceID()))
        return false;
    const uint32_t key = MaterialKey(material);
    BillboardGroup* group = nullptr;
    // Both limits must hold. With a limit of 32 images, a group holding 24 takes an asset with 8
    // but not one with 9.
    for (BillboardGroup* candidate : m_Groups)
        if (candidate->materialKey == key && MemberCount(*candidate) < kBillboardMaxGroupMembers &&
            ImageCount(*candidate, nullptr) + n <= kBillboardMaxImages)
        {
            group = candidate;
            break;
        }
    if (group == nullptr)
    {
        group = new BillboardGroup();
        group->materialKey = key;
        m_Groups.insert(group);
    }
    group->rendererMaterialDirty = group->terrainMaterialDirty = true;
    // An empty slot is reused before the list grows, which keeps its length within the member
    // limit. With A, null, C the new entry becomes 1 while C stays 2, the slot already written
    // into C's mesh.
    auto slot = std::find(group->members.begin(), group->members.end(), nullptr);
    int memberIndex;
    if (slot != group->members.end())
    {
        *slot = &entry;
        memberIndex = int(slot - group->members.begin());
    }
    else
    {
        memberIndex = int(group->members.size());
        group->members.push_back(&entry);
    }
    entry.group = group;
    // The entry works from its own copy, which batches read, so a later edit of the asset has no
    // effect on them until RefreshEntries copies it over.
    entry.data = data;
    entry.imageChecksum = ImageChecksum(entry.data);
    entry.geometryChecksum = GeometryChecksum(entry.data);
    DestroyEntryMesh(entry);
    entry.mesh = BuildBillboardMesh(entry.data, memberIndex);
    return true;
}

// Undoes AssignToGroup but leaves the entry in m_Entries with its reference count. The slot is
// emptied, not erased, so the other members keep their indices. When the last member leaves, the
// group and its materials are destroyed, so callers mustn't use a group reference after this.
void BillboardBatchManager::RemoveFromGroup(BillboardAssetEntry& entry)
{
    BillboardGroup* group = entry.group;
    if (group == nullptr)
        return;
    // The device worker may still read the entry's arrays.
    WaitForEntryFence(entry);
    for (BillboardAssetEntry*& member : group->members)
        if (member == &entry)
            member = nullptr;
    if (MemberCount(*group) == 0)
    {
        for (Orvex::Material* material : {group->rendererMaterial, group->terrainMaterial})
            if (material != nullptr)
                DestroySingleObject(material);
        m_Groups.erase(group);
        if (m_BatchGroup == group)
            m_BatchGroup = nullptr;
        delete group;
    }
    else
        group->rendererMaterialDirty = group->terrainMaterialDirty = true;
    DestroyEntryMesh(entry);
    entry.fence = 0;
    entry.group = nullptr;
    entry.imageChecksum = entry.geometryChecksum = 0;
}

Orvex::Material* BillboardBatchManager::GroupMaterial(InstanceID asset, bool terrain)
{
    const auto found = m_Entries.find(asset);
    if (found == m_Entries.end() || found->second.group == nullptr)
        return nullptr;
    BillboardGroup& group = *found->second.group;
    bool& dirty = terrain ? group.terrainMaterialDirty : group.rendererMaterialDirty;
    Orvex::Material*& slot = terrain ? group.terrainMaterial : group.rendererMaterial;
    // The renderer and terrain materials have separate flags, so each is rebuilt on its first
    // request after a change, however many members changed in between.
    if (dirty)
    {
        BuildGroupMaterial(group, slot);
        dirty = false;
    }
    return slot;
}

Orvex::Material* BillboardBatchManager::GetRendererMaterial(InstanceID asset)
{
    return GroupMaterial(asset, false);
}

Orvex::Material* BillboardBatchManager::GetTerrainMaterial(InstanceID asset)
{
    return GroupMaterial(asset, true);
}

Mesh* BillboardBatchManager::GetMesh(InstanceID asset) const
{
    const BillboardAssetEntry* entry = FindEntry(asset);
    return entry != nullptr ? entry->mesh : nullptr;
}

void BillboardBatchManager::BuildGroupMaterial(BillboardGroup& group, Orvex::Material*& slot)
{
    if (slot == nullptr)
    {
        slot = Orvex::Material::CreateMaterial(nullptr, 61);
        if (slot == nullptr)
            return;
        slot->SetName("BillboardBatchManager Material");
    }
    Orvex::Material& material = *slot;
    const BillboardAssetEntry* last = nullptr;
    for (const BillboardAssetEntry* member : group.members)
        if (member != nullptr)
            last = member;
    Orvex::Material* source = last != nullptr ? last->data.material.Dereference() : nullptr;
    if (source == nullptr)
    {
        material.SetShader(nullptr);
        return;
    }
    // Copied before the group's own colours are set, so that the source's values for the same
    // names can't replace them.
    material.CopyPropertiesFromMaterial(*source);
    BillboardNames& names = Names();
    auto setColor = [&](FastPropertyName name, const ColorRGBAf& value) {
        material.GetSavedProperties().m_Colors[name] = value;
        material.SetColor(name.index, value);
    };
    setColor(names.instanceData, ColorRGBAf(0, 0, 0, 0));
    int images = 0;
    for (size_t m = 0; m < group.members.size(); ++m)
    {
        const BillboardAssetEntry* member = group.members[m];
        if (member == nullptr)
            continue;
        const BillboardData& data = member->data;
        const int n = int(data.imageTexCoords.size());
        // Holds the image count, images per radian and the index of the member's first image. With
        // 8 images in slot 0 and 4 in slot 1, they get (8, 1.273, 0) and (4, 0.637, 8). An angle
        // times the second value gives a position among the images: half a turn of 8 is 4.
        setColor(names.treeInfo[m], ColorRGBAf(float(n), 1.0f / (kGroupTwoPi / float(n)), float(images), 0));
        setColor(names.treeSize[m], ColorRGBAf(data.width, data.height, data.bottom, 0));
        for (int i = 0; i < n && images < kBillboardMaxImages; ++i, ++images)
        {
            Vector4f c = data.imageTexCoords[size_t(i)];
            // The sign of the last two components carries the rotated flag: (0.5, 0, 0.25, 0.5)
            // becomes (0.5, 0, -0.25, -0.5). A rectangle without a flag of its own counts as not
            // rotated.
            if (size_t(i) < data.rotated.size() && data.rotated[size_t(i)] != 0)
            {
                c.z = -c.z;
                c.w = -c.w;
            }
            setColor(names.imageTexCoords[images], ColorRGBAf(c.x, c.y, c.z, c.w));
        }
    }
    Shader* shader = source->GetShader();
    material.SetShader(shader != nullptr ? shader : GetErrorShader());
    material.SetKeywordSet(source->GetKeywordSet());
    if (FaceCameraPosition())
        material.EnableKeyword(kFaceCameraKeyword);
    else
        material.DisableKeyword(kFaceCameraKeyword);
    material.ReleaseRuntimeSheet();
}

// Brings entries into line with their assets and tries again to place those without a group.
// Entries change groups here but aren't added to or erased from m_Entries, so the loop's iterator
// stays valid.
void BillboardBatchManager::RefreshEntries()
{
    const bool faceCamera = FaceCameraPosition();
    for (auto& pair : m_Entries)
    {
        BillboardAssetEntry& entry = pair.second;
        if (entry.group == nullptr && !AssignToGroup(entry))
            continue;
        BillboardAsset* asset = ResolveAsset(entry.asset);
        if (asset == nullptr)
        {
            RemoveFromGroup(entry);
            continue;
        }
        const BillboardData& data = asset->GetData();
        BillboardGroup& group = *entry.group;
        const uint32_t key = MaterialKey(data.material.Dereference());
        // A changed key can mean another group; a changed face-camera setting means the keyword
        // must be set again. In a shared group the entry leaves and rejoins, which marks the
        // materials for rebuilding. A lone member keeps its group and only updates the key.
        if (key != group.materialKey || faceCamera != m_FaceCameraPosition)
        {
            if (MemberCount(group) > 1)
            {
                RemoveFromGroup(entry);
                AssignToGroup(entry);
                continue;
            }
            group.materialKey = key;
            group.rendererMaterialDirty = group.terrainMaterialDirty = true;
        }
        // Only a changed image count can overflow the group. With a limit of 32, others holding 24
        // and this asset growing from 4 to 12 make 36, so it has to move; growing to 8 lets it
        // stay.
        if (data.imageTexCoords.size() != entry.data.imageTexCoords.size() &&
            ImageCount(group, &entry) + int(data.imageTexCoords.size()) > kBillboardMaxImages)
        {
            RemoveFromGroup(entry);
            AssignToGroup(entry);
            continue;
        }
        const uint32_t images = ImageChecksum(data);
        const uint32_t geometry = GeometryChecksum(data);
        const bool imagesChanged = images != entry.imageChecksum;
        const bool geometryChanged = geometry != entry.geometryChecksum;
        if (geometryChanged && !CheckBillboardGeometry(data, asset->GetName(), asset->GetInstanceID()))
        {
            RemoveFromGroup(entry);
            continue;
        }
        if (imagesChanged)
        {
            group.rendererMaterialDirty = group.terrainMaterialDirty = true;
            entry.imageChecksum = images;
        }
        if (geometryChanged)
        {
            // Pending batches read the vertex and index arrays that are replaced below, so they
            // have to finish first.
            WaitForEntryFence(entry);
            DestroyEntryMesh(entry);
            entry.mesh = BuildBillboardMesh(data, MemberIndex(group, &entry));
            entry.geometryChecksum = geometry;
        }
        if (imagesChanged || geometryChanged)
            entry.data = data;
    }
    // Stored after the loop, so that each entry is compared with the old setting.
    m_FaceCameraPosition = faceCamera;
}

// Refreshes the entries, then works out the vectors and angle that the billboards share for this
// camera. A camera whose mask holds only layer 31 skips the refresh but still gets its own camera
// block.
void BillboardBatchManager::OnCameraPreRender(const Camera& camera)
{
    if (camera.GetCullingMask() != 0x80000000u)
    {
        for (auto it = m_Entries.begin(); it != m_Entries.end();)
        {
            if (it->second.referenceCount == 0)
            {
                RemoveFromGroup(it->second);
                it = m_Entries.erase(it);
            }
            else
                ++it;
        }
        RefreshEntries();
    }
    m_CameraBlock.Clear();
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    const Vector3f f(cameraToWorld.Get(0, 2), cameraToWorld.Get(1, 2), cameraToWorld.Get(2, 2));
    // Turns the camera's third axis a quarter turn in the horizontal plane. With an identity
    // matrix f is (0, 0, 1), t is (-1, 0, 0), the normal is (0, 0, 1) and the angle is pi / 2.
    // Looking straight up or down leaves almost nothing to normalize, so the camera's first axis
    // is used.
    Vector3f t(-f.z, 0.0f, f.x);
    if (SqrMagnitude(t) <= 1e-6f)
        t = Vector3f(cameraToWorld.Get(0, 0), cameraToWorld.Get(1, 0), cameraToWorld.Get(2, 0));
    else
        t = Normalize(t);
    // up x t with up = (0, 1, 0).
    const Vector3f normal = Normalize(Vector3f(t.z, 0.0f, -t.x));
    float angle = std::atan2(-t.x, t.z);
    // atan2 answers from -pi to pi; the shift makes negative angles positive, so -pi / 2 becomes 3
    // pi / 2.
    if (angle < 0.0f)
        angle += kGroupTwoPi;
    BillboardNames& names = Names();
    m_CameraBlock.AddVector(names.tangent.index, Vector4f(t.x, t.y, t.z, 0));
    m_CameraBlock.AddVector(names.normal.index, Vector4f(normal.x, normal.y, normal.z, 0));
    m_CameraBlock.AddFloat(names.cameraAngle.index, angle);
    m_CameraBlock.UpdateHash();
}

// Starts a batch for the group that owns this material, and returns false when none does, after
// which AddInstance and EndBatch draw nothing. The channels are kept by address and must live
// until EndBatch.
bool BillboardBatchManager::BeginBatch(const Orvex::Material* material, const ChannelAssignments& channels)
{
    m_BatchGroup = nullptr;
    // A null material is ruled out, as it would match a group whose materials haven't been built.
    for (BillboardGroup* group : m_Groups)
        if (material != nullptr && (group->rendererMaterial == material || group->terrainMaterial == material))
        {
            m_BatchGroup = group;
            break;
        }
    if (m_BatchGroup == nullptr)
        return false;
    m_BatchChannels = &channels;
    m_InstanceWords.clear();
    m_BatchVertices = m_BatchIndices = 0;
    return true;
}

void BillboardBatchManager::AddInstance(InstanceID asset, const Vector3f& position, float xScale, float yScale,
                                        float rotation, float fourth)
{
    // Written as negated comparisons so that NaN scales are dropped along with zero and negative
    // ones.
    if (m_BatchGroup == nullptr || !(xScale > 0.0f) || !(yScale > 0.0f))
        return;
    const auto found = m_Entries.find(asset);
    if (found == m_Entries.end() || found->second.group != m_BatchGroup)
        return;
    const BillboardAssetEntry& entry = found->second;
    const uint32_t member = uint32_t(MemberIndex(*m_BatchGroup, &entry));
    uint32_t words[8];
    std::memcpy(words, &position, 12);
    // Slot 2 becomes 0x02000000, which FillBillboardBatch shifts back down by 24. The word doubles
    // as the vertex colour, with the slot in alpha.
    words[3] = member << 24;
    std::memcpy(words + 4, &xScale, 4);
    std::memcpy(words + 5, &yScale, 4);
    std::memcpy(words + 6, &rotation, 4);
    std::memcpy(words + 7, &fourth, 4);
    m_InstanceWords.insert(m_InstanceWords.end(), words, words + 8);
    // These sums become the buffer capacities in EndBatch, so they must cover what each instance
    // will write.
    m_BatchVertices += uint32_t(entry.data.vertices.size());
    m_BatchIndices += uint32_t(entry.data.indices.size());
}

void BillboardBatchManager::EndBatch()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!m_InstanceWords.empty() && m_BatchGroup != nullptr && m_BatchChannels != nullptr && device != nullptr)
    {
        // The fence number is taken before the batch and the fence inserted after it, so waiting
        // on a member's fence also waits for the batch that reads its arrays.
        const uint32_t fence = device->GetNextCPUFence();
        const void* table[kBillboardMaxGroupMembers] = {};
        for (size_t m = 0; m < m_BatchGroup->members.size() && m < kBillboardMaxGroupMembers; ++m)
            if (BillboardAssetEntry* member = m_BatchGroup->members[m]; member != nullptr && member->referenceCount >= 1)
            {
                member->fence = fence;
                table[m] = &member->data;
            }
        device->BeginDynamicBatching(*m_BatchChannels, kBillboardChannelMask, kBillboardStride,
                                     GetBillboardVertexDeclaration(m_BatchChannels->sourceMask), m_BatchVertices,
                                     m_BatchIndices, kPrimitiveTriangles);
        device->DynamicBatchInstances(table, kBillboardMaxGroupMembers, m_InstanceWords.data(),
                                      uint32_t(m_InstanceWords.size()));
        device->EndDynamicBatching(0);
        device->InsertCPUFence();
    }
    // Cleared even when nothing was drawn, so AddInstance ignores calls until the next BeginBatch.
    m_BatchGroup = nullptr;
    m_BatchChannels = nullptr;
    m_InstanceWords.clear();
    m_BatchVertices = m_BatchIndices = 0;
}
