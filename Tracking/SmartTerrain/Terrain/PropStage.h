#pragma once
// The prop stage of a construction step: map points (and map-line
// midpoints) in the plane frame sorted into prop candidates and the rest,
// the candidates clustered by single linkage in the ground plane, and the
// props of the last step carried on: their points refreshed from the
// snapshot, drifted points split off, free points attached, new props made
// from the remaining clusters (matched to the enclosed holes of the grid)
// and overlapping props merged; each prop with its fitted box and outline,
// written out as box meshes.
//
// A context lives for one construction step, inside the construction's pass
// and under its lock; it touches only itself and what it is given.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SmartTerrain/Terrain/GridGeometry.h"
#include "Tracking/SmartTerrain/Terrain/PropBoxes.h"
#include "Tracking/SmartTerrain/Terrain/TerrainRecords.h"

namespace VRIX
{
class MapLineSnapshot;
class MeshBuffer;
class SLAMMapSnapshot;

using CellList = KitAlignedVector<GridCell>;
// A cell as one 64-bit key (x high, y low).
inline uint64_t CellKey(const GridCell& c)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(c.x)) << 32) | static_cast<uint32_t>(c.y);
}
// A cluster: indices into the clustered point list.
using PointCluster = KitVector<uint64_t>;

// A neighbour index over 2D points: a fixed 8 x 8 layout of buckets over an
// extent, each point entered in its own bucket (coordinates clamped into the
// extent) and in each of the eight neighbouring buckets the square of side
// 2 x radius around it reaches, so one query reads one bucket. Entries are
// 32-bit; each bucket holds up to the point count.
class PointBucketGrid
{
public:
    static constexpr int32_t kSide = 8;
    static constexpr uint32_t kUnused = 0xFFFFFFFFu;

    // The extent and bucket scales (8 / (maximum - minimum + 1)) when the
    // extent changed; the capacity the point count, the entries made again
    // when it changed (their count taken in 64 bits). False, the grid
    // empty, when they cannot be had.
    bool setBounds(uint64_t count, const float minimum[2], const float maximum[2]);
    // The points entered (each bucket's entries in point order). False when
    // a bucket would overflow or count exceeds the capacity.
    bool fill(const Vec2F* points, uint64_t count, float radius);
    // The bucket of a point: 0..63 (a coordinate that is not a number in
    // the first column or row).
    int32_t bucketOf(float x, float y) const;
    const uint32_t* bucket(int32_t b) const { return m_Entries.data() + static_cast<uint64_t>(b) * m_Capacity; }
    uint32_t count(int32_t b) const { return m_Counts[b]; }
    const Vec2F* points() const { return m_Points; }

private:
    void cellOf(float x, float y, float& fx, float& fy, int32_t& bx, int32_t& by) const;

    float m_Extent[4] = {0, 0, -1, -1};
    float m_Scale[2] = {0, 0};
    uint64_t m_Capacity = 0;
    KitVector<uint32_t> m_Entries;
    uint32_t m_Counts[kSide * kSide] = {};
    const Vec2F* m_Points = nullptr;
};

// The single-linkage growth of a cluster from a seed (already visited and in
// the cluster): depth first, each point's bucket entries in order, neighbours
// strictly within the radius by the points' own positions; an explicit stack
// of (point, place in its bucket), so a long chain needs no recursion and the
// order is the recursive one.
void CollectNeighbours(uint64_t seed, PointCluster& cluster, KitVector<uint8_t>& visited, const PointBucketGrid& grid,
                       float radius);

// A cluster and the enclosed hole it was matched to.
struct ClusterRegion
{
    uint64_t cluster = 0;
    uint64_t hole = 0;
};

// The map points a neighbour test looks among (map positions, by slot),
// bucketed by cells of the radius.
class MapPointNeighbours;

class PropStageContext
{
public:
    explicit PropStageContext(const GridGeometry* grid = nullptr);
    ~PropStageContext();
    PropStageContext(const PropStageContext&) = delete;
    PropStageContext& operator=(const PropStageContext&) = delete;

    // The lowest height a point selected for props stands at: a quarter of
    // the prop height. The ground's own points scatter about the plane by
    // the map's noise; taken from the plane up, those at a prop's foot
    // chain onto its cluster and widen its box and turn its yaw.
    static float groundBand(float propHeight) { return 0.25f * propHeight; }

    // Point selection. The snapshot's points in table order: not valid, or
    // not accepted: rest; accepted with spread limit s <= 0: candidates; else
    // with an uncertainty matrix whose singular values are all at most s:
    // candidates, with a larger one: rest; without a matrix: neither. Both
    // lists are emptied first. The grid rectangle is widened in place.
    void selectMapPoints(const SLAMMapSnapshot& snapshot, GridCell& gridMinimum, GridCell& gridMaximum,
                         GridCell occluderMinimum, GridCell occluderMaximum, const float planePose[12], float h,
                         float r, float s);
    // A plane position is a candidate place: finite, at least h high, inside
    // the area limits when they are on, its cell off the occluder rectangle
    // (bounds included), and in the grid, or else (with neighbours given) a
    // map point other than the one at slot within r of it; a place outside
    // the grid widens the rectangle (one bound per axis).
    bool acceptPoint(const float position[3], const MapPointNeighbours* neighbours, uint64_t slot,
                     GridCell& gridMinimum, GridCell& gridMaximum, GridCell occluderMinimum,
                     GridCell occluderMaximum, float h, float r);
    // The valid lines' midpoints in the plane frame: accepted (no neighbour
    // needed) to candidates, else to rest.
    void addMapLines(const SlotTable<MapLineSnapshot*, uint32_t>& lines, GridCell& gridMinimum, GridCell& gridMaximum,
                     GridCell occluderMinimum, GridCell occluderMaximum, const float planePose[12], float h);

    // The enclosed holes, largest first (equal sizes in their order).
    void setEnclosedHoles(const KitVector<CellList>& list);
    // The stage: the previous props carried on, new ones made, overlapping
    // ones merged.
    KitVector<TerrainProp>& trackProps(const KitVector<TerrainProp>& previous, uint32_t minPropPoints,
                                       float clusterRadius, float propHeight);

    // Clusters of the points' x and y (single linkage, strictly within the
    // radius), largest first (equal sizes in their order). Empty when there
    // are no points or the index cannot be had.
    void clusterPoints(const KitVector<PlanePoint>& points, KitVector<PointCluster>& clusters, float radius);
    // For each hole in order, its best cluster (most shared cells, the
    // earlier on a tie); a cluster named by several holes keeps the first.
    // Sorted by cluster.
    KitVector<ClusterRegion> matchClustersToRegions(const KitVector<PlanePoint>& points,
                                                    const KitVector<PointCluster>& clusters) const;

    // Each prop in order of its region's size takes the free hole it
    // overlaps most as its region (all the holes it overlaps are no longer
    // free); a prop overlapping only holes taken before goes into the prop
    // that took the one it shares most.
    void matchPropsToRegions();
    // The free list: indices into candidates of points no prop holds.
    KitVector<uint64_t> refreshPropPoints();
    void splitProps(KitVector<uint64_t>& free, uint64_t strikeLimit, float radius);
    void attachFreePoints(KitVector<uint64_t>& free, float radius);
    void createProps(const KitVector<PlanePoint>& points, const KitVector<PointCluster>& clusters,
                     const KitVector<ClusterRegion>& regions, uint32_t minimumPoints, uint64_t minimumRegion,
                     float minimumHeight);
    void mergeProps(int32_t minimumId);
    // into takes from's points, its region when larger and its region mark,
    // and from's id and age when from is older (and into's id at least the
    // minimum); its footprint, box and outline made again.
    void absorbProp(TerrainProp& into, const TerrainProp& from, int32_t minimumId) const;
    void updateFootprint(TerrainProp& prop) const;
    void dropRejectedPoints(TerrainProp& prop) const;
    // The box of the prop's candidate points, clipped to the area limits
    // when they are on; all zero without such points.
    Obb3D fitPropBox(const TerrainProp& prop) const;

    // The props with at least three candidate points as box pieces of the
    // mesh (positions and box scaled by s), under its lock; the revision
    // raised last.
    void writePropMeshes(MeshBuffer& mesh, float s) const;

    const GridGeometry* grid;
    KitVector<PlanePoint> candidates;
    KitVector<PlanePoint> rest;
    KitVector<CellList> holes;
    KitVector<TerrainProp> props;
    int32_t nextPropId = 0;
    float areaLimits[4] = {0, 0, 0, 0};  // minimum x, minimum y, maximum x, maximum y
    uint8_t areaLimitsEnabled = 0;

private:
    GridCell cellOf(const float position[3]) const;
};
}
