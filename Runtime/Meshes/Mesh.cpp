/*
 * Runs a mesh through its life: creation from code, loading, edits, device preparation and
 * teardown. The bulky data sits in a reference-counted block, so the format and colour conversions
 * call UnshareMeshData before they write to it. Loading goes through PrepareDeviceData, which
 * converts, uploads and only then may drop the CPU bytes. Edits report to SetChannelsDirty, which
 * flags the next upload, discards derived data and messages the users. CleanupBeforeDelete leaves
 * m_Shared null, so nothing that reads the block may run after it. The id pool and the
 * destroyed-mesh count are shared by the whole process.
 */
#include "Runtime/Meshes/Mesh.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Renderers/RendererComponentClasses.h"
#include "Runtime/Camera/RenderingCommandBuffer.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/DeferredRenderLoop.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Utilities/InitCleanup.h"

IMPLEMENT_REGISTER_CLASS(Mesh, nullptr, nullptr, nullptr)

void RegisterMeshClasses()
{
    ReplacePlaceholderClass(Mesh::kClassID, &RegisterClass_Mesh);
    RegisterMeshRendererClass();
    RegisterSkinnedMeshRendererClass();
    RegisterRendererComponentClasses();
    InstallDeferredDrawingHooks();
    // Command buffers' DrawMesh reaches meshes through this.
    SetCommandBufferMeshDraw([](const ChannelAssignments& channels, Object& mesh, int subMesh) {
        // The cast is unchecked: the object passed in has to be a Mesh.
        DrawMeshWithChannels(channels, static_cast<Mesh&>(mesh), subMesh);
    });
}

Mesh* CreateMeshFromCode(int loadMode, MemLabelId label)
{
    if (IsPlaceholderClass(Mesh::kClassID))
        return nullptr;
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, label, kCreateDefault));
    if (mesh == nullptr)
        return nullptr;
    mesh->Reset();
    // Runs after Reset because it uploads the data and takes the mesh id, so the fields must
    // already hold their reset state.
    mesh->OnAfterLoad(loadMode);
    return mesh;
}

namespace
{
const uint32_t kMeshIDMask = 0xFFFFFF;

// Returned ids are taken again first (last returned, first taken).
struct MeshIdPool
{
    std::vector<uint32_t> freeList;
    uint32_t next = 1;
};
StaticObjectHolder<MeshIdPool> s_MeshIds(kMemResource, "", "", kStaticObjectCreateOnInitPass, 0);

std::atomic<uint32_t> s_DestroyedMeshes{0};
}

uint32_t GetDestroyedMeshCount()
{
    // The acquire load pairs with the increment in CleanupBeforeDelete, so a thread that sees the
    // new count also sees what was written before it.
    return s_DestroyedMeshes.load(std::memory_order_acquire);
}

uint32_t TakeMeshID()
{
    s_MeshIds.EnsureCreated();
    MeshIdPool& pool = *s_MeshIds;
    if (!pool.freeList.empty())
    {
        // After ids 5 and then 9 are returned, the next two calls give 9 and then 5; the counter
        // moves only when the list is empty.
        const uint32_t id = pool.freeList.back();
        pool.freeList.pop_back();
        return id & kMeshIDMask;
    }
    // When next is 0x1000000 the mask leaves 0, so the following value, 0x1000001, is taken
    // instead and gives 1.
    uint32_t id = pool.next++ & kMeshIDMask;
    if (id == 0)  // 0 means none: past 2^24 ids the count wraps over it
        id = pool.next++ & kMeshIDMask;
    return id;
}

void ReturnMeshID(uint32_t id)
{
    // A mesh deleted before OnAfterLoad gave it an id arrives here with 0, which must not enter
    // the pool as a usable id.
    if (id == 0)
        return;
    s_MeshIds.EnsureCreated();
    s_MeshIds->freeList.push_back(id);
}

SharedMeshData::SharedMeshData(MemLabelId arrayLabel)
    : bindPoses(arrayLabel), skin(arrayLabel), skin2(arrayLabel), skin1(arrayLabel)
{
}

// The base is default-constructed, not copied, so the new block does not inherit the reference
// count of its source. The built skin2 and skin1 forms come along and still match the copied skin.
SharedMeshData::SharedMeshData(const SharedMeshData& other)
    : ThreadSharedObject(), vertexData(other.vertexData, other.vertexData.GetChannelMask()),
      indexBuffer(other.indexBuffer), bindPoses(other.bindPoses), skin(other.skin), skin2(other.skin2),
      skin1(other.skin1)
{
}

Mesh::Mesh(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_BoneNameHashes(label), m_BoneBounds(label)
{
    m_Shared = ORVEX_NEW(SharedMeshData, kMemVertexData)(label);
    // A new mesh has one sub-mesh with no indices and topology -1.
    m_SubMeshes.push_back(SubMesh());
}

Mesh::~Mesh()
{
    m_CollisionData.Release();
    // CleanupBeforeDelete has already released the block and nulled the pointer; the test prevents
    // a second release.
    if (m_Shared != nullptr)
        ThreadSharedObject::Release(m_Shared, kMemVertexData);
}

void Mesh::UnshareMeshData()
{
    if (m_Shared->GetRefCount() == 1)
        return;
    // The copy is made while this mesh still holds its reference, so the source cannot vanish
    // midway. References into the old block taken before this call no longer reach the mesh's
    // data, which is why callers go through m_Shared again afterwards.
    SharedMeshData* copy = ORVEX_NEW(SharedMeshData, kMemVertexData)(*m_Shared);
    ThreadSharedObject::Release(m_Shared, kMemVertexData);
    m_Shared = copy;
}

SharedMeshData* Mesh::AcquireSharedMeshData()
{
    // The raised count makes the next UnshareMeshData copy the block, so the holder's data stays
    // as it was.
    m_Shared->AddRef();
    return m_Shared;
}

void Mesh::GetVertexDataDescription(VertexDataDescription& out) const
{
    const VertexData& data = m_Shared->vertexData;
    std::copy(data.GetChannels(), data.GetChannels() + kShaderChannelCount, out.channels);
    std::copy(data.GetStreams(), data.GetStreams() + kMaxVertexStreams, out.streams);
    // The pointer is borrowed: it is good only while the block lives and its vertex data is not
    // resized or swapped out.
    out.data = data.GetDataPtr();
    out.dataSize = data.GetDataSize();
    out.vertexCount = data.GetVertexCount();
}

StrideIterator Mesh::GetChannelView(int channel, int format, int dimension) const
{
    VertexData& data = m_Shared->vertexData;
    const ChannelInfo& info = data.GetChannel(channel);
    // Extra components are accepted: a view of 2 components works on a 3-component channel, while
    // a view of 4 is refused.
    if (info.dimension == 0 || info.format != format || info.dimension < dimension)
        return {};
    if (data.GetDataPtr() == nullptr)
        return {nullptr, 1};
    return {data.GetChannelDataPtr(channel), data.GetChannelStride(channel)};
}

uint32_t Mesh::GetPrimitiveCount() const
{
    uint32_t count = 0;
    for (const SubMesh& subMesh : m_SubMeshes)
        count += ::GetPrimitiveCount(subMesh.topology, subMesh.indexCount);
    return count;
}

void Mesh::GetStreamsLayout(StreamMasks out) const
{
    if (!m_Shared->skin.empty() || !m_Shapes.channels.empty())
    {
        std::copy(kTwoStreamMasks, kTwoStreamMasks + kMaxVertexStreams, out);
        return;
    }
    m_Shared->vertexData.GetStreamMasks(out);
    // Stream 0 also claims channels the mesh does not have yet, so one added later has a stream to
    // go to.
    out[0] = kAllShaderChannelsMask & ~(out[1] | out[2] | out[3]);
}

void Mesh::SetChannelsDirty(uint32_t channelMask, bool indicesChanged)
{
    // The flags accumulate over several edits: a later call with a zero mask does not cancel a
    // pending upload.
    m_VerticesDirty |= channelMask != 0;
    m_IndicesDirty |= indicesChanged;
    ++m_ChangeCount;
    // Collision meshes and bone boxes depend on positions and indices, so a change of colours or
    // UVs alone keeps them.
    if ((channelMask & (1u << kShaderChannelVertex)) != 0 || indicesChanged)
    {
        m_CollisionData.MarkDirty();
        m_BoneBounds.clear();
        m_BoneBounds.shrink_to_fit();
    }
    // Sent last, so that a receiver asking the mesh already finds the flags, the count and the
    // caches updated.
    SendMessageToUsers(kMessageOnDidModifyMesh);
}

void Mesh::SendMessageToUsers(const MessageIdentifier& message)
{
    if (!HasEngineMessageTable())
        return;
    MessageData data;
    data.SetData(static_cast<Object*>(this), kClassID);
    // A receiver may unlink itself while handling the message: step first.
    for (auto it = m_Users.begin(); it != m_Users.end();)
    {
        Object* user = it->GetData();
        ++it;
        if (user != nullptr)
            SendMessageDirect(*user, message, data);
    }
}

void Mesh::NotifyBoundsChanged()
{
    SendMessageToUsers(kMessageOnDidModifyMeshBounds);
    NotifyObjectUsers(m_IntermediateUsers, kMeshUserBoundsChanged);
}

const void* Mesh::GetSkinInfluence(int bonesPerVertex)
{
    SharedMeshData& shared = *m_Shared;
    const dynamic_array<BoneInfluence>& skin = shared.skin;
    if (skin.empty())
        return nullptr;
    switch (bonesPerVertex)
    {
        case 4:
            return skin.data();
        case 2:
            // Empty means not built yet. After a change to skin, ClearSkinCache has to run, or the
            // records made from the old skin are returned.
            if (shared.skin2.empty())
            {
                shared.skin2.resize_uninitialized(skin.size());
                for (size_t i = 0; i < skin.size(); ++i)
                {
                    const BoneInfluence& four = skin[i];
                    BoneInfluence2& two = shared.skin2[i];
                    // Weights 0.5 and 0.3 sum to 0.8 and become 0.625 and 0.375; the third and
                    // fourth influences are dropped.
                    const float sum = four.weight[0] + four.weight[1];
                    // Two zero weights would divide to NaN: the vertex follows bone 0.
                    two.weight[0] = sum != 0.0f ? four.weight[0] / sum : 1.0f;
                    two.weight[1] = sum != 0.0f ? four.weight[1] / sum : 0.0f;
                    two.boneIndex[0] = four.boneIndex[0];
                    two.boneIndex[1] = four.boneIndex[1];
                }
            }
            return shared.skin2.data();
        case 1:
            if (shared.skin1.empty())
            {
                shared.skin1.resize_uninitialized(skin.size());
                // Takes the first stored bone as it is, without comparing weights.
                for (size_t i = 0; i < skin.size(); ++i)
                    shared.skin1[i] = skin[i].boneIndex[0];
            }
            return shared.skin1.data();
        default:
            return nullptr;
    }
}

void Mesh::CreateBakedCollisionMeshes(const uint8_t* convexBytes, size_t convexSize, const uint8_t* triangleBytes,
                                      size_t triangleSize)
{
    m_CollisionData.CreateFromCookedData(convexBytes, convexSize, triangleBytes, triangleSize);
}

void Mesh::ClearSkinCache()
{
    m_BoneBounds.clear();
    m_BoneBounds.shrink_to_fit();
    m_Shared->skin2.clear();
    m_Shared->skin2.shrink_to_fit();
    m_Shared->skin1.clear();
    m_Shared->skin1.shrink_to_fit();
    m_MaxBoneIndex = -1;
    ReleaseSkinBuffers();
}

namespace
{
// RGBA and BGRA are each other's swap of bytes 0 and 2.
void SwapRedBlue(VertexData& data)
{
    uint8_t* p = data.GetChannelDataPtr(kShaderChannelColor);
    if (p == nullptr)
        return;
    const uint32_t stride = data.GetChannelStride(kShaderChannelColor);
    // Colours can be interleaved with other channels, so the step is the stream's stride and not
    // the size of a colour.
    for (uint32_t i = 0; i < data.GetVertexCount(); ++i, p += stride)
        std::swap(p[0], p[2]);
}
}

void Mesh::SwizzleColorsIfNeeded(bool convert)
{
    VertexData& data = m_Shared->vertexData;
    const ChannelInfo& color = data.GetChannel(kShaderChannelColor);
    // The order flag has meaning only for colours in this format; clearing it keeps a stale value
    // from causing a swap later.
    if (color.dimension == 0 || color.format != kChannelFormatColor)
    {
        m_ColorsInDeviceOrder = false;
        return;
    }
    const bool deviceOrder = GetGraphicsCaps().hasSwappedVertexColors;
    if (deviceOrder == m_ColorsInDeviceOrder)
        return;
    // Without convert only the flag changes, so the caller must know the bytes are already in the
    // device's order.
    if (convert)
    {
        UnshareMeshData();
        // Reads m_Shared afresh, since data above may still refer to the block just given up.
        SwapRedBlue(m_Shared->vertexData);
    }
    m_ColorsInDeviceOrder = deviceOrder;
}

void Mesh::UnswizzleColors(bool convert)
{
    if (!m_ColorsInDeviceOrder)
        return;
    if (convert)
    {
        UnshareMeshData();
        SwapRedBlue(m_Shared->vertexData);
    }
    m_ColorsInDeviceOrder = false;
}

void Mesh::ConvertUnsupportedFormats()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    VertexData& data = m_Shared->vertexData;
    ChannelFormats formats;
    data.GetChannelFormats(formats);
    uint32_t converted = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        ChannelFormat& format = formats[c];
        if (format.dimension == 0)
            continue;
        if ((format.format == kChannelFormatFloat16 && !caps.hasHalfFloatVertex) ||
            (format.format == kChannelFormatByte && !caps.hasByteVertex))
        {
            format.format = kChannelFormatFloat;
            converted |= 1u << c;
        }
        // A packed normal carries a fourth byte of padding; as floats it is three.
        if (c == kShaderChannelNormal && format.format == kChannelFormatFloat && format.dimension != 3)
        {
            // A four-component byte normal on a device without byte vertices thus becomes three
            // floats, 12 bytes instead of 16.
            format.dimension = 3;
            converted |= 1u << c;
        }
    }
    // A layout without bytes (a non-readable mesh already on the device) has
    // nothing to convert.
    if (converted != 0 && data.GetDataPtr() != nullptr)
    {
        UnshareMeshData();
        StreamMasks masks;
        // Asks for the layout anew, so a mesh with a skin or blend shapes gets the two-stream
        // split during the conversion.
        GetStreamsLayout(masks);
        m_Shared->vertexData.Resize(m_Shared->vertexData.GetVertexCount(), converted, 0, masks, formats);
    }
    // Runs even when no format changed, because colour order is a separate device trait, and after
    // the resize so that it works on the final block.
    SwizzleColorsIfNeeded(true);
}

void Mesh::PrepareDeviceData(bool markNotReadable)
{
    // The flag is only ever lowered here; passing false does not make a mesh readable again.
    if (markNotReadable)
        m_IsReadable = false;
    ClearSkinCache();
    // Must precede the upload, which would otherwise send formats or a colour order the device
    // cannot read.
    ConvertUnsupportedFormats();
    UploadVertexStreams();
    if (!m_IsReadable && m_Shared->skin.empty())
    {
        // Other holders may still be reading the bytes, so they are dropped from a private block
        // only.
        UnshareMeshData();
        if (!m_KeepVertices)
        {
            // The layout and count stay: the device buffers are drawn from them.
            VertexData& data = m_Shared->vertexData;
            ChannelFormats formats;
            StreamMasks masks;
            data.GetChannelFormats(formats);
            data.GetStreamMasks(masks);
            VertexData empty;
            empty.UpdateStreams(data.GetVertexCount(), data.GetChannelMask(), 0, masks, formats);
            // After the swap the old bytes belong to the local, which frees them at the end of
            // this scope.
            data.Swap(empty);
        }
        if (!m_KeepIndices)
        {
            m_Shared->indexBuffer.clear();
            m_Shared->indexBuffer.shrink_to_fit();
        }
    }
}

void Mesh::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    m_CollisionData.Touch();
    PrepareDeviceData(!m_IsReadable);
    // A mesh loaded again keeps the id it has.
    if (m_MeshID == 0)
        m_MeshID = TakeMeshID();
}

void Mesh::OnAfterLoadThreaded()
{
    m_CollisionData.CreateForUsage(*this, static_cast<uint32_t>(m_MeshUsageFlags));
}

void Mesh::CleanupBeforeDelete()
{
    // Counted before anything is torn down, so caches of mesh pointers can notice the change.
    s_DestroyedMeshes.fetch_add(1, std::memory_order_acq_rel);
    // Users are told while the vertex data and device buffers still exist; the lists are emptied
    // only afterwards.
    SendMessageToUsers(kMessageOnDidModifyMeshDelete);
    m_Users.clear();
    NotifyObjectUsers(m_IntermediateUsers, kMeshUserDeleted);
    m_IntermediateUsers.clear();
    m_CollisionData.Release();
    ReleaseDeviceBuffers();
    m_VertexLayout = nullptr;
    ReleaseSkinBuffers();
    m_VerticesDirty = m_IndicesDirty = true;
    ThreadSharedObject::Release(m_Shared, kMemVertexData);
    // Tells the destructor that the reference is gone.
    m_Shared = nullptr;
    ReturnMeshID(m_MeshID);
    m_MeshID = 0;
    Super::CleanupBeforeDelete();
}
