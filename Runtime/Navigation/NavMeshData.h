#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

// One baked tile: its blob in the stored tile format (NavMesh.h), empty for
// no tile. The mesh reads a loaded blob in place.
struct NavMeshTileData
{
    DECLARE_SERIALIZE(NavMeshTileData)
    dynamic_array<uint8_t> m_MeshData = dynamic_array<uint8_t>(kMemDynamicArray);
};

// A terrain whose heightmap gives ground heights.
struct HeightmapData
{
    DECLARE_SERIALIZE(HeightmapData)
    static constexpr size_t kMinimumByteSize = 12 + 12;
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    PPtr<Object> terrainData;
};

struct HeightMeshBVNode
{
    DECLARE_SERIALIZE(HeightMeshBVNode)
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 32;
    Vector3f min = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f max = Vector3f(0.0f, 0.0f, 0.0f);
    int32_t i = 0;
    int32_t n = 0;
};

// Detailed height triangles of one baked region (stored: vertices, indices,
// bounds, nodes).
struct HeightMeshData
{
    DECLARE_SERIALIZE(HeightMeshData)
    static constexpr bool kMightContainPPtr = false;
    dynamic_array<Vector3f> m_Vertices{kMemDynamicArray};
    dynamic_array<int32_t> m_Indices = dynamic_array<int32_t>(kMemDynamicArray);
    dynamic_array<HeightMeshBVNode> m_Nodes{kMemDynamicArray};
    AABB m_Bounds;
};

// An off-mesh link the bake made (32 bytes in the stream, no padding).
struct AutoOffMeshLinkData
{
    DECLARE_SERIALIZE(AutoOffMeshLinkData)
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 32;
    Vector3f m_Start = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_End = Vector3f(0.0f, 0.0f, 0.0f);
    float m_Radius = 0.0f;
    uint16_t m_LinkType = 0;
    uint8_t m_Area = 0;
    uint8_t m_LinkDirection = 0;
};

// The baked navigation asset (class 238): tile blobs, the parameters all
// tiles share, height meshes and terrains for ground heights, and the bake's
// off-mesh links. A tile blob read from a file of the other byte order is
// converted in place as it is read (a failed conversion is logged, and the
// mesh refuses the tile when it is loaded).
class NavMeshData : public NamedObject
{
    REGISTER_DERIVED_CLASS(NavMeshData, NamedObject, 238)
    DECLARE_OBJECT_SERIALIZE()
public:
    NavMeshData(MemLabelId label, ObjectCreationMode mode);

    // Unloads every load of the asset from the navigation manager (its
    // tiles point into the blobs) before the members go.
    void CleanupBeforeDelete() override;
    // A load in use whose asset was read again in place (its loads were
    // taken out before the blobs changed) is made again from the new data.
    void OnAfterLoad(int mode) override;

    const dynamic_array<NavMeshTileData, 16>& GetNavMeshTiles() const { return m_NavMeshTiles; }
    const NavMeshParams& GetNavMeshParams() const { return m_NavMeshParams; }
    const dynamic_array<HeightmapData>& GetHeightmaps() const { return m_Heightmaps; }
    const dynamic_array<HeightMeshData, 16>& GetHeightMeshes() const { return m_HeightMeshes; }
    const dynamic_array<AutoOffMeshLinkData, 16>& GetOffMeshLinks() const { return m_OffMeshLinks; }

    dynamic_array<NavMeshTileData, 16> m_NavMeshTiles{kMemAI};
    NavMeshParams m_NavMeshParams;
    dynamic_array<HeightmapData> m_Heightmaps{kMemDynamicArray};
    dynamic_array<HeightMeshData, 16> m_HeightMeshes{kMemAI};
    dynamic_array<AutoOffMeshLinkData, 16> m_OffMeshLinks{kMemAI};
    // How many of the navigation manager's loads use the blobs in place
    // (main thread; an asset read on a loading thread is new, so no load).
    int32_t m_RuntimeLoads = 0;
};

template<>
struct SerializeTraits<NavMeshParams>
{
    static const char* GetTypeString(const void* = nullptr) { return "NavMeshParams"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 20;
    template<class TransferFunction>
    static void Transfer(NavMeshParams& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.tileSize, "tileSize");
        transfer.Transfer(data.walkableHeight, "walkableHeight");
        transfer.Transfer(data.walkableRadius, "walkableRadius");
        transfer.Transfer(data.walkableClimb, "walkableClimb");
        transfer.Transfer(data.cellSize, "cellSize");
    }
};

// The tile blob's byte order. The header: accepted in either order (its
// 18 words reversed); false, nothing changed, for any other header or a
// blob shorter than the header. The data: false unless the header is in
// native order; converts only when the header's counts fit inside the blob
// (else nothing), and answers whether the blob's size is exactly theirs.
bool dtNavMeshHeaderSwapEndian(uint8_t* data, size_t size);
bool dtNavMeshDataSwapEndian(uint8_t* data, size_t size);

// The off-mesh connection an automatic link stands for: its ends, radius,
// link type, direction and area, flags 1 << area.
OffMeshConnectionParams MakeOffMeshConnectionParams(const AutoOffMeshLinkData& link);

// Puts classes 238 (the data) and 126 (the area table) in their
// placeholders' places.
void RegisterNavigationClasses();

// What happens to an asset the navigation manager uses in place: it goes,
// it is about to be read again (its loads come out before a blob changes),
// or it was read again (OnAfterLoad: they go back in from the new data).
enum class NavMeshDataEvent
{
    kDestroying,
    kRereading,
    kReread,
};
// What the navigation manager is told (installed by the manager; null until
// one exists).
typedef void (*NavMeshDataUnloadHook)(NavMeshData& data, NavMeshDataEvent event);
void SetNavMeshDataUnloadHook(NavMeshDataUnloadHook hook);
