/*
 * Reads and writes the baked navigation asset and, when the stream has the other byte order, turns
 * each tile blob round in place. A tile's header is reversed first, because its counts steer the
 * walk over the body. One hook, shared by all assets, hears when an asset is about to be read
 * again, has been read again or is going away, so that whoever points into the blobs can let go in
 * time. The two reading events are sent just while m_RuntimeLoads is above zero.
 */
#include "Runtime/Navigation/NavMeshData.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Navigation/NavMeshAreas.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
NavMeshDataUnloadHook g_UnloadHook = nullptr;

void ReverseAt(uint8_t* data, size_t at, size_t width)
{
    std::reverse(data + at, data + at + width);
}

uint32_t WordAt(const uint8_t* data, size_t at)
{
    uint32_t value;
    std::memcpy(&value, data + at, 4);
    return value;
}

constexpr uint32_t ByteReversed(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

template<class TransferFunction>
bool ReadsOtherByteOrder(TransferFunction& transfer)
{
    // The swapped stream is known at compile time to differ; a converting read can meet either
    // order, so it is asked at run time. Writes and the other transfers fall through to false.
    if constexpr (std::is_same_v<TransferFunction, SwappedStreamReadTransfer>)
        return true;
    else if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        return transfer.ConvertsEndianess();
    else
        return false;
}
}

bool dtNavMeshHeaderSwapEndian(uint8_t* data, size_t size)
{
    if (data == nullptr || size < kTileHeaderSize)
        return false;
    const uint32_t magic = WordAt(data, 0), version = WordAt(data, 4);
    const bool native = magic == kTileMagic && version == kTileVersion;
    // Magic and version must agree on one order; a header with one native and the other reversed
    // is refused.
    const bool foreign = magic == ByteReversed(kTileMagic) && version == ByteReversed(kTileVersion);
    if (!native && !foreign)
        return false;
    // Works in both directions: a second call puts the header back as it was.
    for (size_t w = 0; w < kTileHeaderSize / 4; ++w)
        ReverseAt(data, 4 * w, 4);
    return true;
}

bool dtNavMeshDataSwapEndian(uint8_t* data, size_t size)
{
    if (data == nullptr || size < kTileHeaderSize)
        return false;
    TileHeader header;
    std::memcpy(&header, data, sizeof(header));
    // Needs a native header, so for foreign data dtNavMeshHeaderSwapEndian has to run first;
    // otherwise the counts used below would be meaningless.
    if (header.magic != kTileMagic || header.version != static_cast<int32_t>(kTileVersion))
        return false;
    // The counts from a file: converted only when what they name fits.
    const uint64_t expected = tileBlobSize(header);
    // The loops below check no bounds of their own and lean on this test. An expected size of zero
    // is refused too.
    if (expected == 0 || expected > size)
        return false;
    // Runs on through all the loops, each section starting where the one before ended, so the
    // loops must stay in the order of the stored sections.
    size_t at = kTileHeaderSize;
    for (int32_t i = 0; i < 3 * header.vertexCount; ++i, at += 4)
        ReverseAt(data, at, 4);
    // A polygon takes 32 bytes: twelve 2-byte values up to byte 24, a 4-byte value there, and four
    // last bytes that are left as they are.
    for (int32_t p = 0; p < header.polygonCount; ++p, at += 32)
    {
        for (size_t k = 0; k < 12; ++k)
            ReverseAt(data, at + 2 * k, 2);
        ReverseAt(data, at + 24, 4);
    }
    for (int32_t r = 0; r < header.detailRangeCount; ++r, at += 12)
    {
        ReverseAt(data, at, 4);
        ReverseAt(data, at + 4, 4);
        ReverseAt(data, at + 8, 2);
        ReverseAt(data, at + 10, 2);
    }
    for (int32_t i = 0; i < 3 * header.detailVertexCount; ++i, at += 4)
        ReverseAt(data, at, 4);
    for (int32_t i = 0; i < 4 * header.detailTriangleCount; ++i, at += 2)
        ReverseAt(data, at, 2);
    for (int32_t n = 0; n < header.bvNodeCount; ++n, at += 16)
    {
        for (size_t k = 0; k < 6; ++k)
            ReverseAt(data, at + 2 * k, 2);
        ReverseAt(data, at + 12, 4);
    }
    // A blob longer than its counts is still converted but answers false: with 1000 bytes expected
    // and 1004 given, the last four stay untouched.
    return expected == size;
}

template<class TransferFunction>
void NavMeshTileData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_MeshData, "m_MeshData");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
        if (ReadsOtherByteOrder(transfer) && !m_MeshData.empty())
        {
            uint8_t* data = m_MeshData.data();
            // If the header is refused, the second call refuses it as well, so one bad blob logs
            // both errors.
            if (!dtNavMeshHeaderSwapEndian(&data[0], m_MeshData.size()))
                ORVEX_LOG_ERROR_FORMAT("!dtNavMeshHeaderSwapEndian (&data[0])");
            if (!dtNavMeshDataSwapEndian(&data[0], m_MeshData.size()))
                ORVEX_LOG_ERROR_FORMAT("!dtNavMeshDataSwapEndian (&data[0], data.size ())");
        }
}
INSTANTIATE_TEMPLATE_TRANSFER(NavMeshTileData)

template<class TransferFunction>
void HeightmapData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(position, "position");
    transfer.Transfer(terrainData, "terrainData");
}
INSTANTIATE_TEMPLATE_TRANSFER(HeightmapData)

template<class TransferFunction>
void HeightMeshBVNode::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(min, "min");
    transfer.Transfer(max, "max");
    transfer.Transfer(i, "i");
    transfer.Transfer(n, "n");
}
INSTANTIATE_TEMPLATE_TRANSFER(HeightMeshBVNode)

template<class TransferFunction>
void HeightMeshData::Transfer(TransferFunction& transfer)
{
    // The bounds go before the nodes here, although the struct declares them after; this order,
    // not the struct's, is the one stored data follows.
    transfer.Transfer(m_Vertices, "m_Vertices");
    transfer.Transfer(m_Indices, "m_Indices");
    transfer.Transfer(m_Bounds, "m_Bounds");
    transfer.Transfer(m_Nodes, "m_Nodes");
}
INSTANTIATE_TEMPLATE_TRANSFER(HeightMeshData)

template<class TransferFunction>
void AutoOffMeshLinkData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Start, "m_Start");
    transfer.Transfer(m_End, "m_End");
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_LinkType, "m_LinkType");
    transfer.Transfer(m_Area, "m_Area");
    transfer.Transfer(m_LinkDirection, "m_LinkDirection");
}
INSTANTIATE_TEMPLATE_TRANSFER(AutoOffMeshLinkData)

IMPLEMENT_REGISTER_CLASS(NavMeshData, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(NavMeshData)

NavMeshData::NavMeshData(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

void NavMeshData::CleanupBeforeDelete()
{
    // Sent whatever m_RuntimeLoads says, so the hook must cope with an asset that has no loads.
    if (g_UnloadHook != nullptr)
        g_UnloadHook(*this, NavMeshDataEvent::kDestroying);
    Super::CleanupBeforeDelete();
}

void NavMeshData::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Tests the count afresh: this event arrives only if m_RuntimeLoads is still above zero after
    // the hook has handled kRereading.
    if (m_RuntimeLoads > 0 && g_UnloadHook != nullptr)
        g_UnloadHook(*this, NavMeshDataEvent::kReread);
}

template<class TransferFunction>
void NavMeshData::Transfer(TransferFunction& transfer)
{
    // The mesh reads the blobs in place: its loads come out before a read replaces them.
    if constexpr (TransferFunction::IsReading())
        if (m_RuntimeLoads > 0 && g_UnloadHook != nullptr)
            g_UnloadHook(*this, NavMeshDataEvent::kRereading);
    Super::Transfer(transfer);
    transfer.Transfer(m_NavMeshTiles, "m_NavMeshTiles");
    transfer.Transfer(m_NavMeshParams, "m_NavMeshParams");
    transfer.Transfer(m_Heightmaps, "m_Heightmaps");
    transfer.Transfer(m_HeightMeshes, "m_HeightMeshes");
    transfer.Transfer(m_OffMeshLinks, "m_OffMeshLinks");
}

OffMeshConnectionParams MakeOffMeshConnectionParams(const AutoOffMeshLinkData& link)
{
    OffMeshConnectionParams params;
    for (int k = 0; k < 3; ++k)
    {
        params.start[k] = link.m_Start[k];
        params.end[k] = link.m_End[k];
    }
    params.radius = link.m_Radius;
    params.linkType = link.m_LinkType;
    params.direction = link.m_LinkDirection;
    // m_Area can reach 255, but shifting a 32-bit value by 32 or more is undefined, hence the test
    // below. Area 2 gives flags 4.
    params.area = link.m_Area;
    // An area past the 32 flags gives none (the connection refuses it).
    params.flags = link.m_Area < 32 ? 1u << link.m_Area : 0u;
    return params;
}

void SetNavMeshDataUnloadHook(NavMeshDataUnloadHook hook)
{
    g_UnloadHook = hook;
}

void RegisterClass_NavMeshData();
void RegisterClass_NavMeshAreas();
void RegisterClass_NavMeshObsolete();
void RegisterClass_NavMeshSettings();
void RegisterClass_NavMeshAgent();
void RegisterClass_NavMeshObstacle();
void RegisterClass_OffMeshLink();
void RegisterNavigationModule(RuntimeModuleCallbacks& callbacks);

void RegisterNavigationClasses()
{
    SetNavigationModuleRegistration(&RegisterNavigationModule);
    ReplacePlaceholderClass(NavMeshData::kClassID, &RegisterClass_NavMeshData);
    ReplacePlaceholderClass(NavMeshAreas::kClassID, &RegisterClass_NavMeshAreas);
    // The literals must equal the IDs the classes register with, as 208 does for NavMeshObstacle.
    ReplacePlaceholderClass(194, &RegisterClass_NavMeshObsolete);
    ReplacePlaceholderClass(196, &RegisterClass_NavMeshSettings);
    ReplacePlaceholderClass(195, &RegisterClass_NavMeshAgent);
    ReplacePlaceholderClass(191, &RegisterClass_OffMeshLink);
    ReplacePlaceholderClass(208, &RegisterClass_NavMeshObstacle);
}
