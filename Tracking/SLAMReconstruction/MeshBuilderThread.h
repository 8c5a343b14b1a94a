#pragma once
// The thread that meshes the depth-fusion worker's volume: one pass per
// wake-up on copies taken under the worker's locks, incremental (the
// changed blocks re-extracted into a per-block cache, merged and published
// into mesh 0), a refresh (the whole volume copied, no meshing) or a full
// rebuild (the whole-volume mesh, one vertex per cut edge, into a new mesh
// written as an X3D file). A reset request is served before the next wait.
//
// The wake-up keeps a signal given while the thread is busy, so a handed-
// over frame is always meshed and a stop never waits on a sleeping thread.
// Flags, mode, progress and the task statistics are atomics shared with the
// owner; the pass statistics and the pending frame have leaf locks of their
// own.
//
// Lock order of a pass (each only after those before it): the owner's cache
// lock is taken and let go before the keyframe set's lock; the keyframe
// set's lock -> a mesh buffer's lock (the textured publication reads the
// keyframes' images while it fills the buffer). A mesh buffer's lock is a
// leaf, held only to exchange contents.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMReconstruction/Meshing/SurfaceMesh.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMReconstruction/Texturing/FloorEvidenceGrids.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeTexture.h"
#include "Tracking/SLAMReconstruction/Texturing/TexturedMesh.h"
#include "Tracking/SLAMReconstruction/Texturing/TexturedMeshModel.h"

namespace VRIX
{
class DepthFusion;
class DepthFrame;
struct DepthFusionSettings;

// What the mesh tasks took (seconds) and made. Written by the builder's
// tasks and read by other threads: each field a relaxed atomic.
struct MeshTaskStats
{
    std::atomic<double> blockExtraction{0};
    std::atomic<double> surfaceExtraction{0};
    std::atomic<double> texturing{0};
    std::atomic<double> merge{0};
    std::atomic<double> refinement{0};
    std::atomic<int32_t> publishedTriangles{0};
    std::atomic<int32_t> mergedTriangles{0};
    std::atomic<uint32_t> plainVertices{0};
    std::atomic<int32_t> texturedEntries{0};
    std::atomic<uint8_t> valid{0};
};

// The times of the refined meshing and of the texturing (seconds), read by
// other threads.
struct DepthFusionTiming
{
    std::atomic<float> refinementSeconds{0};
    std::atomic<float> texturingSeconds{0};
    // The last incremental pass's post-processing of an extracted surface.
    std::atomic<float> postProcessSeconds{0};
};

// The floor and objects of a segmentation: vertex positions and the index
// lists (the first the floor's triangles, the second the objects').
struct SegmentationResult
{
    std::vector<float> positions;
    std::vector<std::vector<uint32_t>> indexLists;
};

// Every vertex of the part coloured from the keyframes that see the part
// best: the keyframes whose colour image is RGB565 and that see all eight
// corners of the part's box and its centre at its measured depth (within
// twice the box diagonal), by how squarely they face the part's mean
// normal, at most settings.maxKeyframes of them; per vertex the mean of the
// samples that pass the occlusion and viewing-angle tests, (200, 200, 200)
// where none does. Positions and normals are moved by pose (block to world)
// first. The set's lock is held throughout; nothing is written for no
// keyframe or no vertex.
void ColourBlockMesh(const KeyframeTextureSet& set, MeshChannels& mesh, const float pose[12],
                     const CameraCalibration& colour, const CameraCalibration& depth,
                     const MeshColourSettings& settings);

// Vertex sets and adjacency lists of the segmentation: per vertex (or
// component) its neighbours, ascending without duplicates; a component is
// an ascending vertex list.
using VertexSet = KitVector<int32_t>;
using AdjacencyLists = KitVector<VertexSet>;

// The mesh graph of a part-mesh's triangles over its vertex count.
AdjacencyLists BuildVertexAdjacency(const TexturedMesh& mesh);
// Edges between vertices labelled exactly 0 only.
AdjacencyLists SelectAdjacencyPlanar(const AdjacencyLists& adjacency, const KitVector<float>& labels);
// A vertex labelled above 0 keeps every neighbour; another keeps only its
// neighbours labelled above 0.
AdjacencyLists SelectAdjacencyRaised(const AdjacencyLists& adjacency, const KitVector<float>& labels);
// The vertices reachable from the seed, by an explicit stack (no recursion
// on outside data); each vertex marked in visited when pushed.
VertexSet CollectComponent(const AdjacencyLists& adjacency, int32_t seed, KitVector<uint8_t>& visited);
// Components in descending order of their highest vertex, each ascending;
// vertices without neighbours are left out with skipIsolated.
AdjacencyLists FindConnectedComponents(const AdjacencyLists& adjacency, bool skipIsolated);
// Components (after the first) whose boxes, enlarged by margin, hold more
// than two vertices of a lower-position component are neighbours.
AdjacencyLists BuildComponentProximityGraph(const AdjacencyLists& components, const KitVector<MeshPosition>& positions,
                                            float margin);

// Splits the fused surface into the supporting plane (the floor, or a table
// top) and the objects standing on it: the result is a compacted copy of
// the mesh with the parts "floor" (when asked for) and "object_00" onward,
// and the floor's outline as two edge lists (those the depth evidence
// confirms and the others). The plane, once fitted, is kept until the next
// configure or a run asked to fit it again. The worker's thread alone.
class FloorObjectSegmentation
{
public:
    FloorObjectSegmentation();

    // The plane forgotten; thresholds stored only when positive (the margin
    // root when not negative); the grid set up over the depth camera.
    void configure(const CameraCalibration& depthCalibration, bool emitFloorPart, float outlineAreaThreshold,
                   float planeTolerance, float proximityMarginRoot, float edgeEvidenceReach);
    // 0 when the camera lies on the grid plane (nothing counted), else 1.
    int32_t addDepthFrame(const float cameraPose[12], const ImageBuffer32& depthImage);
    // The mesh (read only) segmented into result and the edge lists;
    // answers 1. Without a planar component (or a plane fit for want of
    // points) the plane stays as it was and the result is empty.
    int32_t segment(const TexturedMesh& mesh, bool reestimatePlane);

    const TexturedMesh& result() const { return m_Result; }
    const KitVector<uint16_t>& evidenceEdges() const { return m_EvidenceEdges; }
    const KitVector<uint16_t>& otherEdges() const { return m_OtherEdges; }
    const KitVector<int32_t>& hullIndices() const { return m_HullIndices; }
    const KitVector<int32_t>& outlineIndices() const { return m_OutlineIndices; }
    const float* plane() const { return m_Plane; }
    bool emitsFloorPart() const { return m_EmitFloorPart != 0; }

private:
    void clearOutputs();

    KitVector<int32_t> m_HullIndices;
    KitVector<int32_t> m_OutlineIndices;
    KitVector<uint16_t> m_EvidenceEdges;
    KitVector<uint16_t> m_OtherEdges;
    TexturedMesh m_Result;
    FloorEvidenceGrids m_EvidenceGrid;
    float m_Plane[4] = {0, 0, 0, 0};
    float m_OutlineAreaThreshold = 0.001f;
    float m_PlaneTolerance = 0.025f;
    float m_ProximityMarginRoot = 0.01f;
    float m_EdgeEvidenceReach = 2.0f;
    int32_t m_EmitFloorPart = 0;
};

class MeshBuilderThread : public KitThread
{
public:
    static constexpr int32_t kModeIncremental = 1;
    static constexpr int32_t kModeFullRebuild = 2;
    static constexpr int32_t kModeRefresh = 3;

    // The owner's services and settings (both outliving the thread): mode
    // 1, progress -1, the segmenter made only when the settings' segmentation
    // flag is set.
    MeshBuilderThread(DepthFusion* owner, const DepthFusionSettings* settings);
    // Stops nothing itself: the owner calls stopAndJoin first. Frees the
    // segmenter, then lets the mesh set and the held frame go.
    ~MeshBuilderThread() override;

    // Also configures the segmenter (when there is one) from the settings.
    void setCalibrations(const CameraCalibration& colour, const CameraCalibration& depth);
    void requestReset();
    // The frame is kept for the next pass when texturing or segmenting (the
    // segmenter counts its depth as floor evidence).
    void handOverSnapshot(DepthFrame* frame);
    void stopAndJoin();
    void run() override;

    // The owner's requests: the mode (with progress 0).
    void setMode(int32_t mode);
    int32_t mode() const { return m_Mode.load(std::memory_order_acquire); }
    int32_t progress() const { return m_Progress.load(std::memory_order_acquire); }
    bool busy() const { return m_Busy.load(std::memory_order_acquire); }
    bool rebuilt() const { return m_Rebuilt.load(std::memory_order_acquire); }
    void clearRebuilt() { m_Rebuilt.store(false, std::memory_order_release); }
    MeshPassStatistics statistics() const;
    void clearStatistics();
    uint64_t passes() const { return m_Passes.load(std::memory_order_acquire); }
    uint64_t cachedBlocks() const { return m_CachedBlocks.load(std::memory_order_acquire); }
    ReconstructionMeshSet* meshSet() const { return m_MeshSet.get(); }
    // Null unless the settings asked for segmentation.
    FloorObjectSegmentation* segmenter() const { return m_Segmenter.get(); }
    const MeshTaskStats& taskStats() const { return m_TaskStats; }
    const DepthFusionTiming& timing() const { return m_Timing; }
    // The last full rebuild's mesh (null before the first).
    SmartPtr<MeshBuffer> finalMesh() const;

    // The surface of the last incremental pass (world positions) into the
    // mesh: both lists emptied, then filled only when the surface has
    // vertices and a non-empty index list whose length is a multiple of 3.
    // The builder's thread, or another while the builder is idle.
    void copySurface(TexturedMesh& mesh) const;
    // The segmentation's publication record: exactly two index lists, the
    // provider's triangles (three indices each), then the first and the
    // second edge list's indices widened; the provider's positions.
    static void fillMeshRecord(const TexturedMesh& provider, const KitVector<uint16_t>& firstEdges,
                               const KitVector<uint16_t>& secondEdges, SegmentationResult& record);

    // The tasks of a pass, each on the builder's own copies (the volume copy
    // without a lock). The publications build their arrays first and take
    // the buffer's lock only to exchange contents; a null buffer publishes
    // nothing.
    static bool extractMesh(const DepthFusionVolume& volume, BlockMeshCache& blocks, MeshChannels& out,
                            MeshingTables& tables, const DepthFusionSettings& settings, MeshTaskStats& stats);
    static bool extractRefinedMesh(const DepthFusionVolume& volume, KeyframeTextureSet& keyframes,
                                   BlockMeshCache& blocks, MeshChannels& out, MeshingTables& tables,
                                   const CameraCalibration& colour, const CameraCalibration& depth,
                                   const DepthFusionSettings& settings, DepthFusionTiming& timing,
                                   MeshTaskStats& stats);
    // The changed blocks coloured from the keyframes as they are (the
    // refined variant subdivides them first).
    static bool extractColouredMesh(const DepthFusionVolume& volume, KeyframeTextureSet& keyframes,
                                    BlockMeshCache& blocks, MeshChannels& out, MeshingTables& tables,
                                    const CameraCalibration& colour, const CameraCalibration& depth,
                                    const DepthFusionSettings& settings, MeshTaskStats& stats);
    static bool extractTexturedMesh(const DepthFusionVolume& volume, KeyframeTextureSet& keyframes,
                                    BlockMeshCache& blocks, std::vector<SmartPtr<MeshChannels>>& out,
                                    MeshingTables& tables, const CameraCalibration& colour,
                                    const CameraCalibration& depth, const DepthFusionSettings& settings,
                                    MeshTaskStats& stats);
    static void publishMesh(const DepthFusionVolume& volume, MeshChannels& merged, MeshBuffer* buffer,
                            MeshTaskStats& stats);
    static void publishTexturedMesh(const DepthFusionVolume& volume, std::vector<SmartPtr<MeshChannels>>& subMeshes,
                                    const KeyframeTextureSet& keyframes, MeshBuffer* buffer, MeshTaskStats& stats);
    // The stop flag is looked at after the surface extraction: set, nothing
    // is baked (false).
    static bool rebuildTexturedMesh(const DepthFusionVolume& volume, TexturedMeshModel& model,
                                    KeyframeTextureSet& keyframes, const CameraCalibration& colour,
                                    const CameraCalibration& depth, const DepthFusionSettings& settings,
                                    DepthFusionTiming& timing, MeshTaskStats& stats, MeshingTables& tables,
                                    std::atomic<int32_t>* progress, const std::atomic<bool>& stop);
    static void publishSegmentedMeshes(const DepthFusionVolume& volume, SegmentationResult& segmentation,
                                       MeshTaskStats& stats, MeshBuffer* floor, MeshBuffer* objects);
    static void publishFinalMesh(DepthFusionVolume& volume, bool texturedResult, bool texturedMode,
                                 bool wireframe, TexturedMeshModel& model, MeshTaskStats& stats, MeshBuffer* buffer,
                                 MeshBuffer* outline);

private:
    void pass();
    void incremental(MeshPassStatistics& statistics, DepthFrame* frame);
    // The frame's depth counted as evidence, the surface segmented and the
    // segmented surface published into mesh 0 with the outline's edges as
    // mesh 1's lines.
    void segmentSurface(const DepthFusionVolume& changed, DepthFrame* frame);
    // A coloured variant's surface into mesh 0 and, as a copy, mesh 1.
    void publishColouredSurface(const DepthFusionVolume& changed, MeshChannels& merged);
    void fullRebuild(MeshPassStatistics& statistics);

    DepthFusion* m_Owner;
    const DepthFusionSettings* m_Settings;
    std::atomic<int32_t> m_Mode{kModeIncremental};
    std::atomic<int32_t> m_Progress{-1};
    std::atomic<bool> m_Rebuilt{false};
    std::atomic<bool> m_Busy{false};
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_ResetRequested{false};
    // Set with the calibrations: the segmenter is configured at the next pass.
    std::atomic<bool> m_Reconfigure{false};
    std::atomic<uint64_t> m_Passes{0};
    std::atomic<uint64_t> m_CachedBlocks{0};
    mutable KitMutex m_StatisticsLock;  // guards m_Statistics; a leaf
    MeshPassStatistics m_Statistics;
    // Written by the owner before the first frame is handed over; the
    // thread reads them in its passes.
    KitMutex m_CalibrationLock;  // guards both calibrations; a leaf
    CameraCalibration m_ColourCalibration;
    CameraCalibration m_DepthCalibration;
    KitMutex m_PendingLock;  // guards m_Pending; a leaf
    SmartPtr<DepthFrame> m_Pending;
    KitAutoResetEvent m_Wake;
    // A hand-over's pass, kept apart from the wake: a reset and a hand-over
    // whose wakes fall into one still give the pass.
    std::atomic<bool> m_PassRequested{false};
    // The thread's own between passes.
    BlockMeshCache m_BlockCache;
    MeshingTables m_Tables;
    MeshChannels m_FullMesh;
    TexturedMeshModel m_Model;
    KeyframeTextureSet m_Keyframes;
    std::vector<SmartPtr<MeshChannels>> m_KeyframeMeshes;
    MeshChannels m_Surface;
    TexturedMesh m_SegmentInput;
    SegmentationResult m_Segmentation;
    SmartPtr<ReconstructionMeshSet> m_MeshSet;
    MeshTaskStats m_TaskStats;
    DepthFusionTiming m_Timing;
    mutable KitMutex m_FinalLock;  // guards m_FinalMesh; a leaf
    SmartPtr<MeshBuffer> m_FinalMesh;
    std::unique_ptr<FloorObjectSegmentation> m_Segmenter;
};
}
