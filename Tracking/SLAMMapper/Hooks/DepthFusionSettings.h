#pragma once
#include <cstdint>

#include "Tracking/Base/KitStorage.h"

namespace VRIX
{
// How the fused surface is textured from keyframe images.
struct MeshTextureSettings
{
    // Relative: a vertex is occluded in a keyframe when the measured depth
    // differs from its projected depth by more than this times the
    // projected depth.
    float depthTolerance = 0.05f;
    // Degrees: a vertex is seen well enough when its normal lies within
    // this of the direction to the camera centre.
    float viewAngle = 75.0f;
    // Triangles no keyframe textures are collected when set.
    uint8_t collectUntextured = 0;
    // Keyframes covering at most this many triangles alone are dropped.
    uint32_t pruneThreshold = 50;
    // Corners whose mean gains lie further apart than this ratio all take
    // the darkest corner's gain.
    float gainRatioLimit = 1.5f;
};

// How a reconstructed part is coloured per vertex from keyframe images.
struct MeshColourSettings
{
    // Keyframes used at most, best first (0 or less: none).
    int32_t maxKeyframes = 20;
    // Relative: the measured depth must lie within this times the vertex's
    // depth of it (the occlusion test).
    float depthTolerance = 0.02f;
    // Degrees: the largest angle between a vertex normal and the direction
    // to the camera centre.
    float maxViewAngle = 90.0f;
};

// The floor and object segmentation's configuration, handed to the
// segmenter whenever the calibrations are set; the defaults are its own.
struct FloorSegmentationSettings
{
    uint8_t emitFloorPart = 0;
    float outlineAreaThreshold = 0.001f;
    float planeTolerance = 0.025f;
    float proximityMarginRoot = 0.01f;
    float edgeEvidenceReach = 2.0f;
};

// How tracked depth frames are fused into the voxel-block volume and when
// its surface is meshed.
struct DepthFusionSettings
{
    // Frames popped while set are dropped unfused (read once, at start).
    uint8_t paused = 0;
    // The reconstruction worker segments the surface into floor and objects.
    uint8_t segmentation = 0;
    FloorSegmentationSettings segmenting;
    // Queued frames beyond this drop the most central one.
    uint64_t maxQueue = 8;
    // Blocks of blockSize + 1 voxels per side (neighbours share a face).
    int32_t blockSize = 8;
    float voxelSize = 0.01f;
    float boundsMinimum[3] = {0, 0, 0};
    float boundsMaximum[3] = {0, 0, 0};
    uint8_t bounded = 0;
    // The truncation distance of the signed distances, metres.
    float truncation = 0.04f;
    uint8_t secondMeshingSwitch = 0;
    // Fused frames after which the mesh builder is woken.
    int32_t meshInterval = 10;
    uint8_t firstMeshingSwitch = 0;
    // Integration variant: 2 or 3; others fuse nothing.
    int32_t volumeMode = 2;
    // The kernel of variant 2 (0 the reference; 1 to 3 the fast ones).
    int32_t integrationMethod = 0;
    // The largest weight a voxel accumulates, and the pixel step of the
    // block selection (0: chosen from the block and the camera).
    int32_t maxWeight = 30;
    int32_t allocationStep = 0;
    // Above 0: the least pixel coverage of a block against one block face,
    // and the depth ratio past a block's nearest depth that counts as
    // occluded.
    float coverageRatio = 0.0f;
    float occlusionRatio = 0.0f;
    // Depth in metres beyond which depth values are ignored.
    float maxDepth = 4.0f;
    uint8_t publishVolume = 1;
    // Novelty: a frame within minDistance and minAngle (degrees) of one of
    // the last historyLength fused poses is not fused (0 or less: off).
    float minDistance = 0.01f;
    float minAngle = 1.0f;
    int32_t historyLength = 10;
    // Lowest tracking quality accepted (5 and above never are).
    int32_t minQuality = 2;
    // The first frame after a reset is fused at once, whatever its quality.
    uint8_t fuseFirstAtOnce = 1;
    // Depth nearer than this (metres) is ignored.
    float minDepth = 0.1f;
    // Never release cached keyframe images.
    uint8_t keepKeyframeImages = 0;
    // Frame matching on when not 0: frames matching worse are dropped.
    float matchErrorLimit = 0.0f;
    uint8_t texturing = 0;
    // Smoothing passes of the second meshing variant.
    int32_t smoothingCount = 1;
    // The texturer's parameters and whether segmentation keeps the floor.
    int32_t textureSize = 1024;
    float textureParameters[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t keepFloor = 1;
    // The full rebuild's final mesh is welded when set.
    uint8_t weldFinalMesh = 0;
    // Meshed cells need all eight corner weights above this.
    int32_t meshMinimumWeight = 0;
    // Block meshes changed in one pass share one normal at each vertex on
    // the faces between them when set.
    uint8_t mergeSeams = 1;
    StoragePath meshFile{"Mesh.x3d", kStorageFull};
    // Where the mesh scene's textures go.
    StoragePath meshFolder{"./", kStorageFull};
    // The most voxel blocks the volume holds (a block of 9^3 voxels is
    // about 6 KB): depth beyond it makes no new blocks.
    uint64_t maxBlocks = 16384;
    // The texturing of the incremental meshes and of the full rebuild (on
    // with the texturing switch).
    MeshTextureSettings textures;
    // The vertex colouring of the refined meshing.
    MeshColourSettings colouring;
    // Subdivision rounds of each changed block in the refined meshing.
    uint32_t subdivisionCount = 1;
    // The full rebuild's meshes carry wireframe line lists when set.
    uint8_t wireframe = 0;
};
}
