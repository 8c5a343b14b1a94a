// A mesh buffer read on one thread while the mesh builder's tasks publish
// plain and textured meshes into it on another, with the task statistics
// polled meanwhile: every read is one whole mesh (indices within its own
// vertices, a box of the same publication).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"

using namespace VRIX;

namespace
{
// A strip of n quads whose vertices all sit at x = n (the publication's
// mark), so a reader can tell one publication from another.
void Strip(MeshChannels& mesh, uint32_t n)
{
    mesh.clear();
    for (uint32_t v = 0; v < 2 * (n + 1); ++v)
        mesh.positions.insert(mesh.positions.end(), {static_cast<float>(n), static_cast<float>(v), 0.0f});
    mesh.normals.assign(mesh.positions.size(), 0.0f);
    mesh.colours.assign(mesh.positions.size(), 1);
    for (uint32_t q = 0; q < n; ++q)
        mesh.indices.insert(mesh.indices.end(), {2 * q, 2 * q + 1, 2 * q + 2, 2 * q + 1, 2 * q + 3, 2 * q + 2});
}

bool Whole(const MeshChannels& table)
{
    const std::vector<float>& p = table.vertexPositions();
    const uint64_t vertices = p.size() / 3;
    for (uint32_t index : table.indices)
        if (index >= vertices)
            return false;
    for (size_t v = 3; v < p.size(); v += 3)
        if (p[v] != p[0])
            return false;  // two publications mixed
    return true;
}
}

TEST(MeshBufferThreads, PublishedBuffersAreReadWholeWhileTheBuilderPublishes)
{
    const float lower[3] = {-1, -1, -1}, upper[3] = {1, 1, 1};
    DepthFusionVolume volume;
    volume.setup(2, 8, true, lower, upper, 0.02f);
    SmartPtr<MeshBuffer> buffer(new MeshBuffer());
    MeshTaskStats stats;
    KeyframeTextureSet keyframes;
    std::atomic<bool> done{false};
    std::thread builder([&] {
        for (uint32_t round = 1; round <= 300; ++round)
        {
            const uint32_t n = 1 + round % 17;
            if (round % 2 == 0)
            {
                MeshChannels merged;
                Strip(merged, n);
                MeshBuilderThread::publishMesh(volume, merged, buffer.get(), stats);
                continue;
            }
            // Textured: up to three keyframe tables on one vertex table.
            SmartPtr<MeshChannels> vertices(new MeshChannels());
            Strip(*vertices, n);
            std::vector<SmartPtr<MeshChannels>> subMeshes;
            for (uint32_t k = 0; k < 1 + round % 3; ++k)
            {
                SmartPtr<MeshChannels> sub(new MeshChannels());
                sub->sharedVertices = vertices;
                sub->indices.assign(vertices->indices.begin() + 6 * (k % n), vertices->indices.begin() + 6 * (k % n) + 6);
                sub->colours = vertices->colours;
                sub->textureCoordinates.assign(vertices->vertexCount() * 2, 0.5f);
                subMeshes.push_back(sub);
            }
            MeshBuilderThread::publishTexturedMesh(volume, subMeshes, keyframes, buffer.get(), stats);
        }
        done.store(true);
    });
    uint64_t reads = 0, last = 0;
    int64_t statisticsSeen = 0;
    while (!done.load())
    {
        MeshBufferContents contents;
        buffer->read(contents);
        ASSERT_GE(contents.revision, last);
        last = contents.revision;
        ASSERT_TRUE(Whole(*contents.triangles));
        for (const MeshBufferEntry& entry : contents.entries)
        {
            ASSERT_TRUE(Whole(*entry.triangles));
            ASSERT_EQ(entry.triangles->vertexPositions()[0], contents.entries[0].triangles->vertexPositions()[0]);
        }
        statisticsSeen += stats.publishedTriangles.load(std::memory_order_relaxed) +
                          stats.plainVertices.load(std::memory_order_relaxed);
        ++reads;
    }
    builder.join();
    EXPECT_GT(reads, 0u);
    EXPECT_GE(statisticsSeen, 0);
    EXPECT_EQ(buffer->revision(), 300u);
}
