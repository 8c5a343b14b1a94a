#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/Meshing/BlockMeshes.h"
#include "Tracking/SLAMReconstruction/Meshing/SurfaceMesh.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Hooks/DepthFusionSettings.h"

// A depth frame and a pose from bytes: a control byte (bit 0 millimetre
// depth, bits 1-2 the integration method, bit 3 fusion mode 3, bit 4 a
// coverage filter, bit 5 an occlusion filter, bit 6 bounds), the width and
// height (1 to 64), twelve floats of pose, then the pixels (floats in
// metres or 16-bit millimetres). Integrated twice from two poses (with
// border propagation), then the changed-block copy meshed block by block
// (with seam normals merged, as the mesh builder does), the whole copy
// meshed as one marching-cubes mesh, and the block outline drawn.
using namespace VRIX;

namespace
{
void CheckMesh(const MeshChannels& mesh)
{
    for (float value : mesh.positions)
        if (!std::isfinite(value))
            __builtin_trap();
    for (uint32_t index : mesh.indices)
        if (index >= mesh.vertexCount())
            __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 3 + 12 * sizeof(float);
    if (size < kHeader)
        return 0;
    const uint8_t control = data[0];
    const int32_t width = data[1] % 64 + 1, height = data[2] % 64 + 1;
    float pose[12];
    std::memcpy(pose, data + 3, sizeof(pose));
    const bool millimetres = (control & 1) != 0;
    const uint64_t pixelBytes = millimetres ? 2 : 4;
    if (size - kHeader < static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * pixelBytes)
        return 0;
    std::vector<float> metres(static_cast<size_t>(width) * height);
    std::vector<uint16_t> raw(metres.size(), 0);
    for (size_t i = 0; i < metres.size(); ++i)
        if (millimetres)
        {
            std::memcpy(&raw[i], data + kHeader + 2 * i, 2);
            metres[i] = static_cast<float>(raw[i]) * 0.001f;
        }
        else
            std::memcpy(&metres[i], data + kHeader + 4 * i, 4);
    ImageBuffer32 depth;
    depth.copyFrom(metres.data(), KitSize{width, height}, KitSize{width, height});
    ImageBuffer16 depth16;
    if (millimetres)
        depth16.copyFrom(raw.data(), KitSize{width, height}, KitSize{width, height});

    DepthFusionVolume volume;
    const float lower[3] = {-1, -1, -1}, upper[3] = {1, 1, 3};
    volume.setup((control & 8) ? 3 : 2, 8, (control & 64) != 0, lower, upper, 0.05f, 2000);
    CameraCalibration camera;
    const float none[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    camera.setParameters({w, h}, {w, w}, {w / 2, h / 2}, none);
    FrameIntegrationParameters parameters;
    parameters.method = (control >> 1) & 3;
    parameters.truncation = 0.1f;
    parameters.coverageRatio = (control & 16) ? 0.5f : 0.0f;
    parameters.occlusionRatio = (control & 32) ? 1.2f : 0.0f;
    parameters.propagate = true;
    parameters.maxBlocks = 2000;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    volume.integrate(depth, depth16, identity, camera, identity, parameters);
    volume.integrate(depth, depth16, pose, camera, identity, parameters);
    if (volume.blockCount() > 2000)
        __builtin_trap();

    DepthFusionVolume changed, whole;
    DepthFusionVolume::copyChangedFrom(changed, volume);
    DepthFusionVolume::copyFrom(whole, volume);
    if (changed.blockCount() != volume.changed().size() || whole.blockCount() != volume.blockCount())
        __builtin_trap();
    for (const BlockKey& key : changed.changed())
        if (const VoxelBlock* block = changed.findBlock(key))
        {
            MeshChannels mesh;
            ExtractBlockSurface(changed, key, *block, mesh);
            CheckMesh(mesh);
        }
    // The marching-cubes block meshes of the changed copy.
    BlockMeshMap meshes;
    MarchingCubesCellCache cache;
    ExtractBlockMeshes(changed, changed.changed(), meshes, 0, cache);
    SeamTable seams(8);
    MergeSeamNormals(changed, changed.changed(), meshes, seams);
    for (const auto& [key, blockMesh] : meshes)
    {
        CheckMesh(*blockMesh);
        if (blockMesh->normals.size() != blockMesh->positions.size())
            __builtin_trap();
    }
    // The mesh builder's passes: the changed blocks merged with their seams,
    // then the whole volume.
    MeshingTables meshing;
    const DepthFusionSettings settings;
    BlockMeshCache cached;
    MeshChannels mesh;
    MeshPassStatistics statistics;
    buildMesh(changed, cached, mesh, meshing, settings, statistics);
    CheckMesh(mesh);
    const std::atomic<bool> stop{false};
    extractFullVolume(whole, mesh, meshing, 0, statistics, nullptr, stop);
    CheckMesh(mesh);
    // The whole-volume marching-cubes mesh: one vertex per cut edge.
    SurfaceMeshTables tables;
    ExtractSurfaceMesh(whole, 0, mesh, tables);
    CheckMesh(mesh);
    if (mesh.vertexCount() != tables.edges.size())
        __builtin_trap();
    const BlockOutline outline = whole.blockOutline();
    for (int32_t index : outline.indices)
        if (index < 0 || static_cast<uint64_t>(index) * 3 >= outline.positions.size())
            __builtin_trap();
    return 0;
}
