#pragma once
// The ground-plane raster of one terrain construction: a growable grid of
// square cells (at most 40,000) with a terrain flag and an observation list
// per cell, the top-down ground images of the last projected keyframe (8
// pixels a cell, the camera's Y, U and V seen from above, and where the
// camera saw), their surface labels, the frontier of the walkable region,
// the props and the surface colour model.
//
// Cell (x, y) exists when origin <= (x, y) < origin + size; cells are stored
// row by row. The geometry lives in the owning construction; the map holds a
// pointer to it. Everything runs inside the construction's pass, under its
// lock; the map takes no lock of its own.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SmartTerrain/Terrain/GridGeometry.h"
#include "Tracking/SmartTerrain/Terrain/SurfaceColourModel.h"
#include "Tracking/SmartTerrain/Terrain/TerrainRecords.h"

namespace VRIX
{
class MeshBuffer;
class SharedImage;
class SnapshotKeyframe;

// The most cells a grid holds.
constexpr uint64_t kMaxTerrainCells = 40000;

// The plane-to-camera transform of a keyframe (rotation row by row, then
// translation): rotation = keyframe rotation x plane rotation, translation =
// keyframe rotation x plane translation + keyframe translation, the rotation's
// rows then orthonormalised (Gram-Schmidt).
void PlaneToCameraTransform(const float keyframeRotation[9], const float keyframeTranslation[3],
                            const float planePose[12], float transform[12]);

// A stored camera image split into Y, U and V planes, the chroma planes one
// sample per started 2 x 2 block ((w + 1) / 2 x (h + 1) / 2). "RGB8888"
// (and "RGB565", widened first) by the kit's colour weights in single
// precision; "NV12" and "NV21" (luma rows of w bytes, then the chroma pairs,
// U first in NV12) with y a view of the luma (not copied). False, the planes
// untouched, for any other format, a side below 1, or an image that holds
// fewer bytes than its format and size need.
bool SplitYUVPlanes(const SharedImage& image, ImageBuffer& y, ImageBuffer& u, ImageBuffer& v);

class TerrainMap
{
public:
    explicit TerrainMap(GridGeometry* geometry = nullptr);
    ~TerrainMap();
    TerrainMap(const TerrainMap&) = delete;
    TerrainMap& operator=(const TerrainMap&) = delete;

    void setObservationParameters(int32_t minimumCount, float threshold);
    // The frontier, the flags and every cell's observations dropped, the
    // colour model reset, changed cleared; the geometry is the owner's.
    void clear();
    // The initial rectangle and its margin: the grid grown to the margin
    // (refusal ignored), the margin clipped to the grid, every flag cleared
    // and the frontier emptied, then the cells from minimum - 1 to maximum
    // flagged terrain.
    void setInitialArea(GridCell minimum, GridCell maximum, int32_t margin);
    // The grid grown to cover minimum..maximum (first clipped to the maximum
    // area when it is on, then joined with the present grid; both updated in
    // place). Observation lists and flags keep their cells. False, the grid
    // unchanged, when the new grid would hold more than 40,000 cells (its
    // sides and count taken in 64 bits) or cannot be had.
    bool growGrid(GridCell& minimum, GridCell& maximum);
    // props := a copy of the list (lists and images copied, colour models
    // shared).
    void setProps(const KitVector<TerrainProp>& list);

    // The keyframe's ground images over the footprint's cells, their
    // segmentation, and one observation per footprint cell whose window was
    // seen whole (appended to the cell's list). A keyframe whose images
    // cannot be warped (no stored image, a format not split) adds nothing.
    void projectKeyframe(const SnapshotKeyframe& keyframe, const float planePose[12],
                         const KitAlignedVector<GridCell>& cells, GridCell pixelMinimum, GridCell pixelMaximum);
    // The ground images of the cell rectangle from the keyframe's stored
    // image through three homographies (luma, chroma, and cameraToGround's
    // inverse); false when the image is missing or not split.
    bool warpKeyframeImages(const SnapshotKeyframe& keyframe, const float transform[12], GridCell minimumCell,
                            GridCell maximumCell);
    // One observation per cell, of the 9 x 9 window at the cell's top-left
    // pixel.
    void observeCells(const KitAlignedVector<GridCell>& cells, KitVector<SmartPtr<CellObservation>>& out);
    // One observation per corner (valid when the n x n window lies in the
    // ground images and its four corners are covered, then with the window's
    // surface probability). True.
    bool evaluateCells(const KitVector<GridCell>& corners, KitVector<SmartPtr<CellObservation>>& out, int32_t n);

    // The labels of the ground images: 255 surface, 0 other, 128 undecided;
    // the colour models learned on the way.
    void segmentSurface(const SnapshotKeyframe& keyframe, const float transform[12], GridCell pixelMinimum,
                        GridCell pixelMaximum);
    // The ground-pixel polygon (orientation 0) of plane-frame points seen by
    // the keyframe: their camera hull clipped to the footprint's pixel
    // rectangle, taken into the ground images, hulled again and ordered by
    // angle; empty for fewer than three corners either time or a refused
    // clip.
    Polygon2F projectBoxHull(const Vec3F* points, uint64_t count, const SnapshotKeyframe& keyframe,
                             const float transform[12], GridCell pixelMinimum, GridCell pixelMaximum);

    // Whether the cell joins the walkable region (votes, seams to accepted
    // neighbours in the labels); may set its flag, its observations' marks
    // and its rejection count.
    bool testCell(int32_t x, int32_t y);
    // The flood from the frontier (or, before one exists and with cellMode,
    // from the initial area's margin ring); the cells it stopped at become
    // the frontier.
    void growRegion();
    // With props: the cells inside the hull of the frontier and the props'
    // footprints that pass the cell test give their neighbours to the
    // frontier.
    void fillHull();
    // Candidates into frontier cells (mode 0 replaces the frontier, 1
    // appends); a candidate whose four neighbours are terrain joins the
    // surface instead.
    void commitCells(const KitVector<GridCell>& cells, int32_t mode);
    // The cells of the margin that are not in the initial rectangle, row by
    // row, appended.
    void ringSeeds(KitVector<GridCell>& out) const;

    // The islands of non-terrain cells (4-connected) that touch no border
    // cell of the grid, with at least minimumSize cells: absolute cells in
    // row order, the islands in the order their first cells are met.
    KitVector<KitAlignedVector<GridCell>> findEnclosedHoles(uint64_t minimumSize) const;

    // The walkable region's outline (terrain border cells, frontier cells'
    // traced outlines, the initial area's corners, points along each prop's
    // box and a one-cell bridge to it; their hull dug into concavities,
    // snapped to the maximum area and simplified) triangulated into the
    // surface mesh, with the closed outline as its second table's indices;
    // with the navigation mesh on, the same outline less the props' boxes
    // and the occluder's base, grown by the padding. Each mesh is written
    // under its own lock, the revision raised last. False, the meshes as
    // they were, in cell mode without frontier cells, for fewer than three
    // outline points, or when the surface cannot be triangulated.
    bool buildMeshes(MeshBuffer* surfaceMesh, MeshBuffer* navigationMesh, const float boxMinimum[3],
                     const float boxMaximum[3], bool navMeshEnabled, float navMeshPadding, float outputScale);

    // The frontier cell's sub-cell outline from the ground images: the 8 x 8
    // raster of the cell's block under windows that see surface, flooded from
    // its open sides (terrain neighbours); its 81 sample points and the
    // outline's indices into them. Nothing changes when the cell's windows
    // leave the ground images.
    void traceFrontierOutline(FrontierCell& cell);

    // Whether a cell is terrain (false outside the grid).
    bool isTerrain(int32_t x, int32_t y) const
    {
        if (!grid->contains(x, y))
            return false;
        const uint64_t index = grid->indexOf(x, y);
        return index < cellFlags.size() && cellFlags[index] != 0;
    }
    bool inRing(int32_t x, int32_t y) const;

    GridGeometry* grid;
    KitVector<TerrainProp> props;
    float observationThreshold = -1.0f;
    int32_t initialCells[4] = {0, 0, 0, 0};  // minimum x, minimum y, maximum x, maximum y
    float occluderHeight = -1.0f;
    int32_t initialCellsWithMargin[4] = {0, 0, 0, 0};
    ImageBuffer groundLuma;
    ImageBuffer groundU;
    ImageBuffer groundV;
    ImageBuffer groundCoverage;
    int32_t cellPixelOriginX = 0;
    int32_t cellPixelOriginY = 0;
    int32_t pixelsPerCell = 8;
    KitVector<uint8_t> cellFlags;
    KitVector<CellObservationList> cellObservations;
    KitVector<FrontierCell> frontierCells;
    int64_t minObservationCount = -1;
    float maximumArea[4] = {0, 0, 0, 0};  // minimum x, minimum y, maximum x, maximum y
    uint8_t maximumAreaEnabled = 0;
    uint8_t cellMode = 1;
    ImageBuffer cameraMask;
    KitAlignedVector<GridCell> neighbours8;
    KitAlignedVector<GridCell> neighbours4;
    ImageBuffer labels;
    SmartPtr<SurfaceColourModel> colourModel;
    float cameraToGround[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t changed = 0;
};
}
