// The mesh builder's tasks on the room orbit's fused volume, and the main
// road of the texturing: the volume textured live from four keyframes
// (every textured triangle seen whole and unoccluded by its keyframe, by ray
// casts against the true scene) and rebuilt with baked textures whose
// texels carry the scene's true colours, its entries exported as PLY and
// OBJ files that read back equal.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <cstring>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMReconstruction/DepthImages.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "Tracking/SLAMReconstruction/Texturing/TextureBaker.h"
#include "Tracking/SLAMReconstruction/Texturing/TexturedMesh.h"
#include "tests/support/MeshExports.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TempFolderTest.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
// The box measures 3.2 by 1.8 by 2.6 m, which at 1 cm voxels is 320 by 180 by 260 of them. The
// orbit's volume and the empty volume of the first test share these corners.
constexpr float kTexturedLower[3] = {-1.6f, -0.4f, 1.0f}, kTexturedUpper[3] = {1.6f, 1.4f, 3.6f};
const float kTexturedIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Copies tightly packed pixels row by row, because the image's stride is in bytes and may exceed
// the row: the source advances by width elements, the destination by stride. The size of Pixel
// must match the format, which nothing here checks; the callers pair uint16_t with RGB565 and
// float with float depth.
template<class Pixel>
SmartPtr<SharedImage> TexturedImageOf(const Pixel* pixels, int32_t width, int32_t height, uint32_t format)
{
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{width, height}, format, 16));
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image->pixels() + static_cast<int64_t>(y) * image->stride(), pixels + static_cast<int64_t>(y) * width,
                    sizeof(Pixel) * width);
    return image;
}

// The room's slow orbit at 640 x 480: every other frame's exact depth fused
// into 1 cm voxels, and four of its frames as keyframes with exact RGB565
// colour, float depth and grey images.
struct TexturedOrbit
{
    TexturedOrbit()
        : scene(SlamScene::Room(11)), camera(orvex::test::SlamCamera()),
          path(orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 16))
    {
        const int32_t width = static_cast<int32_t>(camera.width), height = static_cast<int32_t>(camera.height);
        // Fusion comes first in each iteration and the keyframe second, both from one rendered
        // depth, so the surface and the keyframe's depth image agree. With 16 poses the frames 0,
        // 2, ... 14 are fused and 0, 4, 8 and 12 become keyframes.
        volume.setup(2, 8, true, kTexturedLower, kTexturedUpper, 0.01f);
        FrameIntegrationParameters parameters;
        // The truncation is three voxels wide, 0.03 m at 0.01 m each.
        parameters.truncation = 0.03f;
        parameters.minDepth = 0.1f;
        parameters.propagate = true;
        for (size_t f = 0; f < path.poses.size(); f += 2)
        {
            const std::vector<float> depth = orvex::test::RenderDepth(scene, camera, path.poses[f]);
            const std::vector<uint16_t> millimetres = orvex::test::DepthToMillimetres(depth);
            ImageBuffer32 metres;
            metres.copyFrom(depth.data(), KitSize{width, height}, KitSize{width, height});
            ImageBuffer16 whole;
            whole.copyFrom(millimetres.data(), KitSize{width, height}, KitSize{width, height});
            volume.integrate(metres, whole, path.poses[f].m, camera, kTexturedIdentity, parameters);
            // The loop steps by two, so this lets every second fused frame through. The others
            // only feed the volume.
            if (f % 4 != 0)
                continue;
            const std::vector<uint16_t> colour = orvex::test::RenderColour565(scene, camera, path.poses[f]);
            const ImageBuffer grey = orvex::test::RenderGrey(scene, camera, path.poses[f]);
            KitVector<SmartPtr<SharedImage>> levels;
            levels.pushBack(SharedImage::create(KitSize{width, height}, kPixelFormatGrayscale, 16));
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(levels[0]->pixels() + static_cast<int64_t>(y) * levels[0]->stride(), grey.row(y), width);
            SmartPtr<KeyframePyramid> pyramid = KeyframePyramid::wrap(levels);
            SmartPtr<SharedImage> colourImage = TexturedImageOf(colour.data(), width, height, kPixelFormatRGB565);
            SmartPtr<SharedImage> depthImage = TexturedImageOf(depth.data(), width, height, kPixelFormatDepthFloat);
            // The identifiers are f + 1, so 1, 5, 9 and 13, while the position in the set is 0 to
            // 3; entries and sub-meshes refer to the position. The local smart pointers end with
            // this iteration, and the record's own references keep the images alive after it.
            keyframes.keyframes.pushBack(KeyframeTexture(static_cast<uint16_t>(f + 1), path.poses[f].m, pyramid.get(),
                                                         colourImage.get(), depthImage.get()));
        }
        settings.textures.viewAngle = 75.0f;
        settings.textures.depthTolerance = 0.03f;
        settings.textures.pruneThreshold = 20;
        settings.wireframe = 1;
    }

    // True when the true scene shows the point from the keyframe's centre
    // (nothing nearer along the ray than the point, within the tolerance).
    bool sees(const KeyframeTexture& keyframe, const float* point, double tolerance) const
    {
        // The direction is scaled to length one so that the cast's result is a distance comparable
        // with length; the point must therefore differ from the centre. This tests occlusion only:
        // whether the point falls inside the image or lies in front of the camera is for the
        // caller to check.
        const SlamVec3 c{keyframe.centre()[0], keyframe.centre()[1], keyframe.centre()[2]};
        const SlamVec3 d{point[0] - c.x, point[1] - c.y, point[2] - c.z};
        const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const double hit = scene.cast(c, SlamVec3{d.x / length, d.y / length, d.z / length});
        // A negative hit means the ray met nothing, which counts as seen. The tolerance forgives a
        // fused vertex lying slightly behind the true surface: with 0.025, a point 2.00 m away
        // passes when the ray hits at 1.98 m and fails at 1.97 m.
        return hit < 0 || hit >= length - tolerance;
    }

    SlamScene scene;
    CameraCalibration camera;
    orvex::test::SlamPath path;
    DepthFusionVolume volume;
    // Texturing writes each record's weight and use flag, so the tests work on copies of this set
    // and leave it as built.
    KeyframeTextureSet keyframes;
    DepthFusionSettings settings;
};

// The static is built on the first call and shared by both tests, so the rendering and fusion are
// done once, by whichever test runs first. A change made through the reference would reach the
// other test.
TexturedOrbit& TheOrbit()
{
    static TexturedOrbit orbit;
    return orbit;
}

// The published box is a centre and half extents, while the volume holds two corners. A z range of
// 1.0 to 3.6, for example, gives centre 2.3 and half extent 1.3.
void ExpectTexturedBox(const DepthFusionVolume& volume, const MeshBox& box)
{
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_FLOAT_EQ(box.centre[c], (volume.boxMinimum()[c] + volume.boxMaximum()[c]) * 0.5f);
        EXPECT_FLOAT_EQ(box.halfExtents[c], (volume.boxMaximum()[c] - volume.boxMinimum()[c]) * 0.5f);
    }
}

// Drops what the target held, then copies the records. The images are shared by reference, so a
// pass changes flags and weights in its own copy, but a write to the pixels would show in every
// copy.
void CopyTexturedKeyframes(const KeyframeTextureSet& from, KeyframeTextureSet& to)
{
    to.keyframes.truncate(0);
    for (const KeyframeTexture& keyframe : from.keyframes)
        to.keyframes.pushBack(keyframe);
}
}

TEST(MeshTasks, ExtractionAndPublicationOnAVolumeCopy)
{
    TexturedOrbit& orbit = TheOrbit();
    MeshingTables tables;
    // One stats object serves the whole test, so its counters carry over from step to step and
    // some checks below depend on the value left before.
    MeshTaskStats stats;
    // No changed blocks: an empty merged mesh, published with empty indices
    // and the volume's box; a null buffer publishes nothing.
    {
        DepthFusionVolume empty;
        empty.setup(2, 8, true, kTexturedLower, kTexturedUpper, 0.01f);
        BlockMeshCache blocks;
        MeshChannels merged;
        EXPECT_TRUE(MeshBuilderThread::extractMesh(empty, blocks, merged, tables, orbit.settings, stats));
        EXPECT_EQ(stats.mergedTriangles.load(), 0);
        // An empty result still counts as a valid one. The stopped rebuild at the end of the test
        // sets this back to 0.
        EXPECT_EQ(stats.valid.load(), 1);
        SmartPtr<MeshBuffer> buffer(new MeshBuffer());
        MeshBuilderThread::publishMesh(empty, merged, nullptr, stats);
        MeshBuilderThread::publishMesh(empty, merged, buffer.get(), stats);
        MeshBufferContents contents;
        buffer->read(contents);
        EXPECT_EQ(contents.revision, 1u);
        EXPECT_TRUE(contents.triangles->indices.empty());
        ExpectTexturedBox(empty, contents.box);
    }
    // The orbit: the plain mesh and its wireframe of twice the indices.
    BlockMeshCache blocks;
    MeshChannels merged;
    MeshBuilderThread::extractMesh(orbit.volume, blocks, merged, tables, orbit.settings, stats);
    // Taken before publishing, because publishMesh moves the arrays out of merged and leaves it
    // empty.
    const uint64_t triangles = merged.triangleCount();
    ASSERT_GT(triangles, 10000u);
    EXPECT_EQ(stats.mergedTriangles.load(), static_cast<int32_t>(triangles));
    SmartPtr<MeshBuffer> plain(new MeshBuffer());
    // Publishing a plain mesh adds to this counter, so the check further down compares with the
    // value before the call. Textured publishing replaces the counter with its own total instead.
    const int32_t published = stats.publishedTriangles.load();
    MeshBuilderThread::publishMesh(orbit.volume, merged, plain.get(), stats);
    MeshBufferContents contents;
    plain->read(contents);
    EXPECT_EQ(contents.triangles->triangleCount(), triangles);
    // Each triangle gives three edges of two indices, six line indices for its three. An edge
    // shared by two triangles is written twice: 10,000 triangles make 30,000 triangle indices and
    // 60,000 line indices.
    EXPECT_EQ(contents.lines->indices.size(), 2 * contents.triangles->indices.size());
    EXPECT_EQ(contents.triangles->revisions[MeshChannels::kIndices], 1u);
    EXPECT_EQ(stats.publishedTriangles.load(), published + static_cast<int32_t>(triangles));
    EXPECT_EQ(stats.plainVertices.load(), contents.triangles->vertexCount());
    ExpectTexturedBox(orbit.volume, contents.box);
    EXPECT_TRUE(merged.indices.empty());  // exchanged, not copied

    // Textured: one entry per keyframe with triangles, every entry on the
    // first entry's vertices, factor 4, the keyframe's index and image.
    KeyframeTextureSet set;
    CopyTexturedKeyframes(orbit.keyframes, set);
    std::vector<SmartPtr<MeshChannels>> subMeshes;
    BlockMeshCache texturedBlocks;
    MeshBuilderThread::extractTexturedMesh(orbit.volume, set, texturedBlocks, subMeshes, tables, orbit.camera,
                                           orbit.camera, orbit.settings, stats);
    // Sub-mesh i belongs to keyframe i, so a keyframe without triangles keeps an empty sub-mesh.
    // The published entries leave the empty ones out, and from there on keyframeIndex, not the
    // entry's position, leads back to the keyframe.
    ASSERT_EQ(subMeshes.size(), set.keyframes.size());
    size_t withTriangles = 0;
    int32_t textured = 0;
    for (const SmartPtr<MeshChannels>& sub : subMeshes)
    {
        withTriangles += sub->indices.empty() ? 0 : 1;
        textured += static_cast<int32_t>(sub->triangleCount());
    }
    // Two filled entries are the least with which the check of shared vertices below compares
    // anything.
    ASSERT_GE(withTriangles, 2u);
    SmartPtr<MeshBuffer> live(new MeshBuffer());
    MeshBuilderThread::publishTexturedMesh(orbit.volume, subMeshes, set, live.get(), stats);
    EXPECT_EQ(stats.publishedTriangles.load(), textured);
    live->read(contents);
    ASSERT_EQ(contents.entries.size(), withTriangles);
    for (size_t e = 0; e < contents.entries.size(); ++e)
    {
        const MeshBufferEntry& entry = contents.entries[e];
        // The colour bytes hold a quarter of the gain, so that gains up to 4 fit: byte 255 stands
        // for 4, and a gain of 1 is stored as 63, which gives back 4 x 63 / 255, about 0.99.
        EXPECT_FLOAT_EQ(entry.factor, 4.0f);
        ASSERT_GE(entry.keyframeIndex, 0);
        EXPECT_EQ(entry.texture.get(), set.keyframes[entry.keyframeIndex].colour.get());
        EXPECT_EQ(entry.triangles->vertexCount(), contents.entries[0].triangles->vertexCount());
        // Colours cover all the shared vertices, three bytes each, including those this entry's
        // triangles never use.
        EXPECT_EQ(entry.triangles->colours.size(), 3 * contents.entries[0].triangles->vertexCount());
    }
    // The live buffer's own entries share the first entry's vertices.
    live->lock();
    // The comparison is by address, not by value: a later entry's vertexPositions() leads to the
    // first entry's own vector. The entries are read directly here, hence the lock around the
    // loop.
    for (size_t e = 1; e < live->entries().size(); ++e)
        EXPECT_EQ(&live->entries()[e].triangles->vertexPositions(), &live->entries()[0].triangles->positions);
    live->unlock();
    // No sub-mesh with triangles: the entries go and the total is 0.
    KeyframeTextureSet none;
    std::vector<SmartPtr<MeshChannels>> nothing;
    MeshBuilderThread::extractTexturedMesh(orbit.volume, none, texturedBlocks, nothing, tables, orbit.camera,
                                           orbit.camera, orbit.settings, stats);
    // The live buffer still holds the entries of the previous publication, so this shows that an
    // empty result removes them rather than leaving the old texture in view.
    MeshBuilderThread::publishTexturedMesh(orbit.volume, nothing, none, live.get(), stats);
    live->read(contents);
    EXPECT_TRUE(contents.entries.empty());
    EXPECT_EQ(stats.publishedTriangles.load(), 0);

    // Segmentation: the floor's triangles in the floor buffer's triangle
    // table, the objects' in the object buffer's line table.
    SegmentationResult segmentation;
    // Four corners of a unit square and two triangles across it: the first index list is the
    // floor, the second the objects.
    segmentation.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    segmentation.indexLists = {{0, 1, 2}, {1, 3, 2}};
    SmartPtr<MeshBuffer> floor(new MeshBuffer()), objects(new MeshBuffer());
    MeshBuilderThread::publishSegmentedMeshes(orbit.volume, segmentation, stats, floor.get(), objects.get());
    floor->read(contents);
    EXPECT_EQ(contents.triangles->indices, (std::vector<uint32_t>{0, 1, 2}));
    objects->read(contents);
    EXPECT_TRUE(contents.triangles->indices.empty());
    // The objects' indices arrive as they were given, three per triangle, and are not turned into
    // the six of an edge list.
    EXPECT_EQ(contents.lines->indices, (std::vector<uint32_t>{1, 3, 2}));
    // All four vertices are published, although the objects' triangle uses only three, so the
    // indices need no renumbering.
    EXPECT_EQ(contents.triangles->vertexCount(), 4u);
    EXPECT_TRUE(segmentation.positions.empty());

    // A stop raised during the rebuild's extraction: nothing baked.
    TexturedMeshModel model;
    DepthFusionTiming timing;
    std::atomic<int32_t> progress{0};
    // Raised before the call, yet the extraction still runs to its end: the stop takes effect
    // between extraction and baking.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(MeshBuilderThread::rebuildTexturedMesh(orbit.volume, model, set, orbit.camera, orbit.camera,
                                                        orbit.settings, timing, stats, tables, &progress, stop));
    // The extraction's share of the progress is 10. The bake would carry it on to 30 and 40 and
    // then through the sub-meshes.
    EXPECT_EQ(progress.load(), 10);
    EXPECT_FALSE(model.subMeshes[0].texture);
    EXPECT_EQ(stats.valid.load(), 0);
}

class TexturingRoad : public orvex::test::TempFolderTest
{
protected:
    TexturingRoad() : TempFolderTest("texturing-road") {}
};

TEST_F(TexturingRoad, TheOrbitIsTexturedFromKeyframesThatSeeItAndBakedToItsTrueColours)
{
    TexturedOrbit& orbit = TheOrbit();
    MeshingTables tables;
    MeshTaskStats stats;
    DepthFusionTiming timing;

    // Live: each entry's triangles are seen whole, unoccluded, by its
    // keyframe (the mesh lies within a voxel or two of the surfaces).
    KeyframeTextureSet set;
    CopyTexturedKeyframes(orbit.keyframes, set);
    std::vector<SmartPtr<MeshChannels>> subMeshes;
    BlockMeshCache blocks;
    MeshBuilderThread::extractTexturedMesh(orbit.volume, set, blocks, subMeshes, tables, orbit.camera, orbit.camera,
                                           orbit.settings, stats);
    SmartPtr<MeshBuffer> live(new MeshBuffer());
    MeshBuilderThread::publishTexturedMesh(orbit.volume, subMeshes, set, live.get(), stats);
    MeshBufferContents contents;
    live->read(contents);
    ASSERT_GE(contents.entries.size(), 2u);
    uint64_t corners = 0, unseen = 0;
    for (const MeshBufferEntry& entry : contents.entries)
    {
        const KeyframeTexture& keyframe = set.keyframes[entry.keyframeIndex];
        const std::vector<float>& positions = entry.triangles->vertexPositions();
        // Walks the indices, not the vertices, so a vertex counts once for each triangle corner
        // that uses it, and vertices shared with the entry but not used by it are left out.
        for (uint32_t v : entry.triangles->indices)
        {
            const float* p = &positions[3 * static_cast<size_t>(v)];
            float pixel[2], depth;
            const bool inside = projectToImage(p, keyframe.pose, orbit.camera, pixel, depth, true) && depth > 0;
            // The condition groups as (inside and seen) ? 0 : 1, so a corner outside the image or
            // behind the camera is unseen without a ray being cast. The tolerance is two and a
            // half voxels.
            unseen += inside && orbit.sees(keyframe, p, 0.025) ? 0 : 1;
            ++corners;
        }
    }
    ASSERT_GT(corners, 30000u);
    // A few corners at silhouettes may fail, fewer than 0.2 percent: of 40,000 corners, 79 unseen
    // ones pass and 80 do not.
    EXPECT_LT(static_cast<double>(unseen) / corners, 0.002) << unseen << " of " << corners;

    // Rebuilt: the whole surface baked per keyframe; every sampled texel
    // that carries colour shows, on average, the scene's true colour at
    // the surface point its keyframe sees through it (RGB565 steps are 4
    // and 8 levels of 255).
    TexturedMeshModel model;
    std::atomic<int32_t> progress{0};
    std::atomic<bool> stop{false};
    ASSERT_TRUE(MeshBuilderThread::rebuildTexturedMesh(orbit.volume, model, set, orbit.camera, orbit.camera,
                                                       orbit.settings, timing, stats, tables, &progress, stop));
    // 40, then 50 spread over the sub-meshes, the baked ones counted.
    float baked = 40.0f;
    for (const KeyframeSubMesh& sub : model.subMeshes)
        baked += sub.indices.size() != 0 ? 50.0f / model.subMeshes.size() : 0.0f;
    // The sum is kept as a float and cut only here. With four sub-meshes each is worth 12.5, so
    // three baked ones give 77.5 and a progress of 77.
    EXPECT_EQ(progress.load(), static_cast<int32_t>(baked));
    EXPECT_GT(timing.texturingSeconds.load(), 0.0f);
    double error[3] = {0, 0, 0};
    uint64_t texels = 0;
    for (uint64_t i = 0; i < model.subMeshes.size(); ++i)
    {
        const KeyframeSubMesh& sub = model.subMeshes[i];
        if (!sub.texture)
            continue;
        const KeyframeTexture& keyframe = set.keyframes[i];
        // The keyframe's pose takes world points to the camera. Its inverse supplies the ray's
        // rotation in R[0] to R[8] and the camera's centre in R[9] to R[11].
        const SlamPose toWorld = SlamPose::of(keyframe.pose).inverse();
        // Samples 1, 6, ... 511 on each axis, 103 by 103 or 10,609 texels in each texture.
        for (int32_t y = 1; y < 512; y += 5)
            for (int32_t x = 1; x < 512; x += 5)
            {
                uint16_t texel;
                std::memcpy(&texel, sub.texture->pixels() + y * sub.texture->stride() + 2 * x, 2);
                // Black marks texels that no triangle covers. A covered texel that is exactly
                // black is skipped with them.
                if (texel == 0)
                    continue;
                // The texture spans the whole keyframe image, so a texel's centre scales straight
                // to a pixel: at 640 x 480, texel (256, 256) lies at (320.625, 240.469).
                const float u = (x + 0.5f) / 512 * orbit.camera.width, v = (y + 0.5f) / 512 * orbit.camera.height;
                // Removing the principal point, focal lengths and lens distortion leaves the ray's
                // x and y at depth 1, which the rotation then turns into the world.
                const Vec2 n = orbit.camera.undistort(
                    {(u - orbit.camera.principalX) / orbit.camera.focalX, (v - orbit.camera.principalY) / orbit.camera.focalY});
                const float* R = toWorld.m;
                const SlamVec3 d{R[0] * n.x + R[1] * n.y + R[2], R[3] * n.x + R[4] * n.y + R[5],
                                 R[6] * n.x + R[7] * n.y + R[8]};
                int32_t surface = -1;
                double a = 0, b = 0;
                // The direction is not of unit length, which does no harm, as only the sign of the
                // result is used. The cast also fills in the surface and the position on it, from
                // which the true colour is computed.
                if (orbit.scene.cast(SlamVec3{R[9], R[10], R[11]}, d, &surface, &a, &b) <= 0)
                    continue;
                float truth[3];
                orvex::test::SurfaceColour(orbit.scene, surface, a, b, truth);
                // Five, six and five bits, scaled to 0..1: stored values 20, 40 and 10 become
                // 0.645, 0.635 and 0.323.
                const float got[3] = {(texel >> 11) / 31.0f, ((texel >> 5) & 63) / 63.0f, (texel & 31) / 31.0f};
                for (int c = 0; c < 3; ++c)
                    error[c] += std::fabs(got[c] - truth[c]);
                ++texels;
            }
    }
    ASSERT_GT(texels, 5000u);
    // This is a mean per channel, so single texels at colour edges may be further off. The limit
    // of 8/255, 0.031, is about one step of a five-bit channel.
    for (double e : error)
        EXPECT_LT(e / texels, 8.0 / 255.0) << texels;

    // Published as entries (with wireframes of twice the indices), and as
    // the plain mesh when the bake had nothing.
    SmartPtr<MeshBuffer> final(new MeshBuffer());
    MeshBuilderThread::publishFinalMesh(orbit.volume, true, true, true, model, stats, final.get(), nullptr);
    final->read(contents);
    ASSERT_FALSE(contents.entries.empty());
    for (const MeshBufferEntry& entry : contents.entries)
        EXPECT_EQ(entry.lines->indices.size(), 2 * entry.triangles->indices.size());
    // The surface no keyframe textured is published as one more entry, which the counter leaves
    // out.
    EXPECT_EQ(stats.texturedEntries.load(), static_cast<int32_t>(contents.entries.size()) -
                                                 (model.untextured.indices.size() != 0 ? 1 : 0));
    // The entries exported, one group per baked texture: both files read
    // back as the mesh (positions to six decimals, the OBJ's 1-based
    // indices and flipped v undone by the reader).
    TexturedMesh exported("orbit");
    // The mesh groups are handed raw pointers to these views. Holding each through a unique_ptr
    // keeps its address fixed while the vector grows, and the vector must last until both files
    // are written.
    std::vector<std::unique_ptr<ImageBuffer16>> views;
    for (const MeshBufferEntry& entry : contents.entries)
    {
        const MeshChannels& table = *entry.triangles;
        TexturedMesh part;
        KitVector<MeshPosition> positions;
        KitVector<MeshTexCoord> coordinates;
        KitVector<MeshTriangle> faces;
        for (uint64_t v = 0; v < table.vertexCount(); ++v)
        {
            positions.pushBack(MeshPosition{table.positions[3 * v], table.positions[3 * v + 1], table.positions[3 * v + 2]});
            // The untextured entry has no coordinates. It gets (0, 0) for each vertex, so that the
            // joined mesh has as many coordinates as positions.
            if (table.textureCoordinates.size() == 2 * table.vertexCount())
                coordinates.pushBack(MeshTexCoord{table.textureCoordinates[2 * v], table.textureCoordinates[2 * v + 1]});
            else
                coordinates.pushBack(MeshTexCoord{0, 0});
        }
        for (size_t i = 0; i + 2 < table.indices.size(); i += 3)
            faces.pushBack(MeshTriangle{{static_cast<int32_t>(table.indices[i]), static_cast<int32_t>(table.indices[i + 1]),
                                         static_cast<int32_t>(table.indices[i + 2])}});
        part.setPositions(positions);
        part.setTexCoords(coordinates);
        part.setTriangles(faces);
        if (entry.texture)
        {
            views.push_back(std::make_unique<ImageBuffer16>(reinterpret_cast<uint16_t*>(entry.texture->pixels()),
                                                            entry.texture->size(), entry.texture->stride()));
            // The view is already in the vector when the name is made, so numbering starts at 1
            // and counts textured entries, not keyframes. An entry without a texture gets no
            // group.
            part.groups().pushBack(MeshGroup{KitString(("keyframe_" + std::to_string(views.size())).c_str()), 0,
                                             views.back().get()});
        }
        ASSERT_TRUE(exported.appendMesh(part));
    }
    ASSERT_TRUE(exported.writePly((folder + "/orbit.ply").c_str()));
    ASSERT_TRUE(exported.writeObj((folder + "/orbit.obj").c_str(), true));
    for (const char* name : {"orbit.ply", "orbit.obj"})
    {
        SCOPED_TRACE(name);
        orvex::test::ExportedMesh read;
        const std::string path = folder + "/" + name;
        // Character 6 is the first of the extension, 'p' in orbit.ply and 'o' in orbit.obj.
        ASSERT_TRUE(name[6] == 'p' ? orvex::test::ReadExportedPly(path, read) : orvex::test::ReadExportedObj(path, read))
            << read.error;
        ASSERT_EQ(read.positions.size(), exported.positions().size());
        ASSERT_EQ(read.triangles.size(), exported.triangles().size());
        // The sizes were asserted equal above, so the same index is valid in both meshes. Only
        // every 97th vertex, and below every 89th triangle, is compared.
        for (size_t v = 0; v < read.positions.size(); v += 97)
        {
            const MeshPosition& p = exported.positions()[v];
            EXPECT_NEAR(read.positions[v][0], p.x, 1e-6);
            EXPECT_NEAR(read.positions[v][1], p.y, 1e-6);
            EXPECT_NEAR(read.positions[v][2], p.z, 1e-6);
            EXPECT_NEAR(read.texCoords[v][0], exported.texCoords()[v].u, 1e-6);
            EXPECT_NEAR(read.texCoords[v][1], exported.texCoords()[v].v, 1e-6);
        }
        for (size_t t = 0; t < read.triangles.size(); t += 89)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(read.triangles[t][c], exported.triangles()[t].v[c]);
    }
    std::vector<orvex::test::ExportedMaterial> materials;
    std::string why;
    ASSERT_TRUE(orvex::test::ReadExportedMaterials(folder + "/orbit.mat", materials, why)) << why;
    // One material per textured entry; the untextured part adds none.
    EXPECT_EQ(materials.size(), views.size());
    ASSERT_FALSE(materials.empty());
    EXPECT_EQ(materials[0].diffuseMap, "keyframe_1.jpg");

    SmartPtr<MeshBuffer> plain(new MeshBuffer()), outline(new MeshBuffer());
    // Read before the call, since this publication empties the model, as the check of its
    // positions below shows. The earlier one as entries left the vertices in place.
    const uint64_t vertices = model.positions.size();
    // With the first flag false the model goes out as a single plain mesh instead of entries, and
    // the last buffer, null in the earlier call, receives an outline as lines.
    MeshBuilderThread::publishFinalMesh(orbit.volume, false, true, true, model, stats, plain.get(), outline.get());
    plain->read(contents);
    EXPECT_EQ(contents.triangles->vertexCount(), vertices);
    EXPECT_EQ(contents.lines->indices.size(), 2 * contents.triangles->indices.size());
    EXPECT_EQ(model.positions.size(), 0u);
    outline->read(contents);
    EXPECT_GT(contents.lines->indices.size(), 0u);
}
