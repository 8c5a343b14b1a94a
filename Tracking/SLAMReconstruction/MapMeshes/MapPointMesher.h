#pragma once
// The sparse map as a triangle surface of the scene, published as mesh 1:
// either the map points binned into a 128 x 128 grid of columns, each
// column's robust height one vertex, or every map point labelled from its
// five nearest neighbours as on a local surface, off it or isolated, and
// the surface points thinned to one vertex per quadtree leaf. Both are
// triangulated by x and y (a 2.5D surface), turned to face up, and given
// vertex normals and a wireframe; optionally in the frame of the map's
// dominant plane, optionally textured from the keyframes.
//
// update and reset run on the back end's thread under its map lock; mesh
// 1's lock is held for a whole update, so a reader that takes it sees one
// update's positions, triangles and normals together.
#include <cstdint>
#include <memory>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMReconstruction/MapMeshes/LabelledPoint.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"

namespace VRIX
{
class SLAMMap;
class SLAMMapperBackend;
struct SLAMConfiguration;

// The working frame: p' = M^T (p - o), p = o + M p' (M row by row).
struct MeshFrame
{
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float origin[3] = {0, 0, 0};
};

class MapPointMesher : public MeshSource
{
public:
    static constexpr int32_t kMeshId = 1;
    static constexpr int32_t kGridSize = 128;
    static constexpr int16_t kNoHeight = -32767;
    static constexpr int32_t kNeighbours = 5;

    // settings: not owned, read by every update (null: the defaults).
    explicit MapPointMesher(const SLAMConfiguration* settings);
    ~MapPointMesher() override;

    // Mesh 1 emptied, and every grid cell.
    bool reset() override;
    bool update(SLAMMap& map) override;

    // The steps of an update, for the mesher's own tests.
    // The dominant plane's frame of every point of the map's table (valid or
    // not; finite ones): the centroid and the scatter's plane normal. The
    // identity at the origin for fewer than three points.
    static MeshFrame DominantPlaneFrame(const SLAMMap& map);
    // Labels every record from its k nearest neighbours in the cube of the
    // edge about the origin, with the statistics the last pass left, then
    // keeps this pass's statistics (unless no record had a neighbour).
    void classifyPoints(KitVector<LabelledPoint>& records, int32_t k, float edge);
    // One position per quadtree leaf of the surface records.
    void pointVertices(const KitVector<LabelledPoint>& records, KitVector<Vec3F>& positions) const;
    // Each cell's filtered height (kNoHeight: none) from its samples.
    void filterHeights();
    // The grid's column and row of a working-frame position; false outside
    // the grid.
    bool cellOf(float x, float y, int32_t& column, int32_t& row) const;
    // Millimetres, clamped to +-32767.
    static int16_t Millimetres(float z);
    KitVector<int16_t>& cell(int32_t row, int32_t column) { return m_Cells[row * kGridSize + column]; }
    int16_t height(int32_t row, int32_t column) const { return m_Heights[row * kGridSize + column]; }
    float cellSize() const { return m_CellSize; }
    // Triangles of the positions' x and y (the first 65,536 positions),
    // turned to face +z, the wireframe and vertex normals, into the mesh's
    // tables. The mesh's lock is the caller's.
    static void FinishMesh(const KitVector<Vec3F>& positions, MeshBuffer& mesh);

private:
    void gridVertices(const SLAMMap& map, const MeshFrame& frame, KitVector<Vec3F>& positions);
    void collectPoints(const SLAMMap& map, const MeshFrame& frame, KitVector<LabelledPoint>& records) const;
    void exportTexture(const SLAMMap& map, MeshBuffer& mesh) const;

    const SLAMConfiguration* m_Settings;
    std::unique_ptr<SLAMConfiguration> m_Defaults;  // without settings
    KitVector<KitVector<int16_t>> m_Cells;  // row-major: row = y cell
    KitVector<int16_t> m_Heights;
    float m_Extent;
    float m_CellsPerUnit;
    float m_CellSize;
    float m_MillimetresToUnits = 0.001f;
    KitVector<Vec3F> m_Positions;     // an update's vertices before they go into the mesh
    KitVector<int16_t> m_Neighbourhood;  // the filter's scratch
};

// The SLAMMapper node's mapper link: a mesher with the settings, added to
// the back end with its task listed for the map at once, its reference
// into holder. False, nothing made, when the holder already holds a source
// (or the back end refuses it).
bool CreateMapPointMesher(SLAMMapperBackend& backend, const SLAMConfiguration* settings, MapHandle map,
                          SmartPtr<MeshSource>& holder);
}
