// Depth frames fused into the voxel-block volume, the worker's frame
// filters, its keyframe cache, the mesh builder's modes, and the main road:
// the orbit's depth frames forwarded by the mapper's back end while the map
// is tracked, meshed against the scene's true surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "Tracking/SLAMReconstruction/Meshing/BlockMeshes.h"
#include "Tracking/SLAMReconstruction/Meshing/SurfaceMesh.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "tests/support/DepthFusionRig.h"
#include "tests/support/TempFolderTest.h"

using namespace VRIX;
using orvex::test::DepthFusionRig;
using orvex::test::DepthImageOf;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;
using orvex::test::WaitFor;

namespace
{
constexpr float kFusionNaN = std::numeric_limits<float>::quiet_NaN();
const float kFusionIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Small voxels of 2 cm in blocks of 16 cm: the scenes' surfaces mesh in
// well under a second.
DepthFusionSettings CoarseSettings()
{
    DepthFusionSettings settings;
    settings.voxelSize = 0.02f;
    settings.truncation = 0.06f;
    return settings;
}

SLAMConfiguration Configuration(const DepthFusionSettings& fusion, bool synchronous)
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = synchronous ? 1 : 0;
    configuration.depthFusion = fusion;
    return configuration;
}

// A wall at 1.5 m seen from the origin by the 320 x 240 camera.
struct WallView
{
    WallView()
    {
        camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
        metres = orvex::test::RenderDepth(SlamScene::Wall(3, 1.5), camera, SlamPose());
    }
    CameraCalibration camera;
    std::vector<float> metres;
};

const WallView& Wall()
{
    static const WallView view;
    return view;
}

ImageBuffer32 FloatView(const std::vector<float>& values, int32_t w, int32_t h)
{
    ImageBuffer32 image;
    image.copyFrom(values.data(), KitSize{w, h}, KitSize{w, h});
    return image;
}

void ExtractAll(const DepthFusionVolume& volume, MeshChannels& mesh)
{
    for (const auto& [key, block] : volume.blocks())
        ExtractBlockSurface(volume, key, block, mesh);
}

SmartPtr<SharedImage> WallDepth(bool millimetres = false)
{
    return DepthImageOf(Wall().metres, 320, 240, millimetres);
}

float* Translated(float pose[12], float x, float y = 0, float z = 0)
{
    std::copy(kFusionIdentity, kFusionIdentity + 12, pose);
    pose[9] = x;
    pose[10] = y;
    pose[11] = z;
    return pose;
}
}

// The worker's integration parameters for the settings.
FrameIntegrationParameters Parameters(const DepthFusionSettings& settings)
{
    FrameIntegrationParameters parameters;
    parameters.truncation = settings.truncation;
    parameters.maxDepth = settings.maxDepth;
    parameters.minDepth = settings.minDepth;
    parameters.propagate = true;
    return parameters;
}

TEST(DepthFusionVolume, AWallMeshesWithinAVoxelAndBadInputFusesNothing)
{
    const DepthFusionSettings settings = CoarseSettings();
    const FrameIntegrationParameters parameters = Parameters(settings);
    const float none[3] = {0, 0, 0};
    DepthFusionVolume volume;
    volume.setup(2, 8, false, none, none, settings.voxelSize, settings.maxBlocks);
    const ImageBuffer32 metres = FloatView(Wall().metres, 320, 240);
    ImageBuffer16 millimetres;
    BlockKeySet updated;
    const FusionStats stats =
        volume.integrate(metres, millimetres, kFusionIdentity, Wall().camera, kFusionIdentity, parameters, &updated);
    ASSERT_GT(updated.size(), 20u);
    EXPECT_EQ(volume.blockCount(), updated.size());
    EXPECT_EQ(volume.changed(), updated);
    EXPECT_EQ(stats.newBlocks, stats.candidateBlocks);
    EXPECT_GT(stats.pixelsUsed, 1000u);
    // The box spans the blocks.
    EXPECT_GT(volume.boxMaximum()[2], 1.5f);
    EXPECT_LT(volume.boxMinimum()[2], 1.5f);
    MeshChannels mesh;
    ExtractAll(volume, mesh);
    ASSERT_GT(mesh.vertexCount(), 1000u);
    for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
        ASSERT_NEAR(mesh.positions[v * 3 + 2], 1.5f, 1.5f * settings.voxelSize) << v;
    // Every normal faces the camera (the free side).
    for (uint64_t v = 0; v < mesh.vertexCount(); v += 97)
        EXPECT_LT(mesh.normals[v * 3 + 2], -0.9f);
    // Each block keeps the nearest depth that selected it.
    for (const auto& [key, block] : volume.blocks())
        EXPECT_NEAR(block.nearestDepth, 1.5f, 1e-4f);
    // The same frame again: the blocks were there, none is new.
    const FusionStats again =
        volume.integrate(metres, millimetres, kFusionIdentity, Wall().camera, kFusionIdentity, parameters);
    EXPECT_EQ(again.newBlocks, 0u);
    EXPECT_EQ(again.candidateBlocks, updated.size());

    // Refused: another mode, a pose or camera that is not usable; depth of
    // no usable value makes no block.
    struct Case
    {
        const char* name;
        int32_t mode;
        float poseValue;
        float focal;
        float depth;
    } cases[] = {
        {"mode 1", 1, 0, 250, 1.5f},   {"NaN pose", 2, kFusionNaN, 250, 1.5f},
        {"no focal", 2, 0, 0, 1.5f},   {"NaN depth", 3, 0, 250, kFusionNaN},
        {"infinite depth", 2, 0, 250, INFINITY}, {"negative depth", 2, 0, 250, -2},
        {"zero depth", 3, 0, 250, 0},  {"beyond the far limit", 2, 0, 250, 1e30f},
        {"nearer than the near limit", 2, 0, 250, 0.05f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DepthFusionVolume other;
        other.setup(c.mode, 8, false, none, none, settings.voxelSize, settings.maxBlocks);
        float pose[12];
        std::copy(kFusionIdentity, kFusionIdentity + 12, pose);
        pose[10] += c.poseValue;
        CameraCalibration camera(Wall().camera);
        camera.focalX = c.focal;
        const ImageBuffer32 flat = FloatView(std::vector<float>(320 * 240, c.depth), 320, 240);
        const FusionStats refused = other.integrate(flat, millimetres, pose, camera, kFusionIdentity, parameters);
        EXPECT_EQ(other.blockCount(), 0u);
        EXPECT_EQ(refused.pixelsUsed, 0u);
        EXPECT_TRUE(other.changed().empty());
    }

    // Bounds that leave the wall out, and the block cap.
    const float lo[3] = {-1, -1, 0}, hi[3] = {1, 1, 1.2f};
    DepthFusionVolume bounded;
    bounded.setup(2, 8, true, lo, hi, settings.voxelSize, settings.maxBlocks);
    bounded.integrate(metres, millimetres, kFusionIdentity, Wall().camera, kFusionIdentity, parameters);
    EXPECT_EQ(bounded.blockCount(), 0u);
    // Bounds hold keys on them: the wall's blocks at z = 9 (1.44 to 1.6 m)
    // stay when 9 is both bounds.
    const float onLo[3] = {-10, -10, 1.43f}, onHi[3] = {10, 10, 1.45f};
    bounded.setup(2, 8, true, onLo, onHi, settings.voxelSize, settings.maxBlocks);
    bounded.integrate(metres, millimetres, kFusionIdentity, Wall().camera, kFusionIdentity, parameters);
    uint64_t atNine = 0;
    for (const auto& [key, block] : volume.blocks())
        atNine += key.z == 9 ? 1 : 0;
    EXPECT_GT(atNine, 0u);
    EXPECT_EQ(bounded.blockCount(), atNine);
    FrameIntegrationParameters capped = parameters;
    capped.maxBlocks = 3;
    DepthFusionVolume few;
    few.setup(2, 8, false, none, none, settings.voxelSize);
    updated.clear();
    few.integrate(metres, millimetres, kFusionIdentity, Wall().camera, kFusionIdentity, capped, &updated);
    EXPECT_EQ(few.blockCount(), 3u);
    EXPECT_EQ(updated.size(), 3u);
}

TEST(DepthFusionVolume, CopiesTakeTheChangedBlocksOrEverything)
{
    const DepthFusionSettings settings = CoarseSettings();
    const float none[3] = {0, 0, 0};
    DepthFusionVolume volume;
    volume.setup(2, 8, false, none, none, settings.voxelSize, settings.maxBlocks);
    ImageBuffer16 millimetres;
    volume.integrate(FloatView(Wall().metres, 320, 240), millimetres, kFusionIdentity, Wall().camera, kFusionIdentity,
                     Parameters(settings));
    const uint64_t changed = volume.changed().size();
    ASSERT_EQ(changed, volume.blockCount());
    // A whole copy takes every block and the changed set.
    DepthFusionVolume destination;
    DepthFusionVolume::copyFrom(destination, volume);
    EXPECT_EQ(destination.blockCount(), changed);
    EXPECT_EQ(destination.changed().size(), changed);
    // Nothing changed: the destination keeps what it held.
    volume.clearChanged();
    DepthFusionVolume::copyChangedFrom(destination, volume);
    EXPECT_EQ(destination.blockCount(), changed);
    BlockKeySet some;
    for (const auto& [key, block] : volume.blocks())
        if (some.size() < 5)
            some.insert(key);
    volume.markChanged(some);
    DepthFusionVolume::copyChangedFrom(destination, volume);
    EXPECT_EQ(destination.blockCount(), 5u);
    EXPECT_EQ(destination.changed(), some);
    const VoxelBlock* copied = destination.findBlock(*some.begin());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->parameters->voxelCount, 9u * 9u * 9u);
    EXPECT_EQ(std::memcmp(copied->voxels, volume.findBlock(*some.begin())->voxels, 729 * 4), 0);
}

TEST(DepthFusion, FramesAreDroppedAsTheSettingsSay)
{
    DepthFusionSettings settings = CoarseSettings();
    settings.fuseFirstAtOnce = 0;
    settings.minQuality = 0;
    DepthFusionRig rig(Configuration(settings, true));
    // Not started: accepted frames stay queued.
    DepthFusion fusion(rig.backend.get(), &rig.configuration);
    SmartPtr<SharedImage> depth = WallDepth();
    float pose[12];
    // An unknown map calibrates nothing and takes no frame.
    fusion.addFrame(MakeMapHandle(999, 1), depth.get(), kFusionIdentity, 3);
    EXPECT_FALSE(fusion.calibrated());
    struct Case
    {
        const char* name;
        SharedImage* depth;
        float poseValue;
        int32_t quality;
        bool accepted;
    } cases[] = {
        {"quality 5", depth.get(), 0, 5, false},   {"quality below the minimum", depth.get(), 0, -1, false},
        {"quality 4", depth.get(), 0, 4, true},    {"quality 0", depth.get(), 0, 0, true},
        {"no depth", nullptr, 0, 3, false},        {"NaN pose", depth.get(), kFusionNaN, 3, false},
    };
    uint32_t accepted = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Translated(pose, c.poseValue);
        fusion.addFrame(rig.map, c.depth, pose, c.quality);
        accepted += c.accepted ? 1 : 0;
        EXPECT_EQ(fusion.acceptedFrames(), accepted);
    }
    SmartPtr<SharedImage> colour(SharedImage::create(KitSize{320, 240}, kPixelFormatRGB565, 16));
    fusion.addFrame(rig.map, colour.get(), kFusionIdentity, 3);
    EXPECT_EQ(fusion.acceptedFrames(), accepted);
    EXPECT_TRUE(fusion.calibrated());
    EXPECT_EQ(fusion.fusedFrames(), 0u);

    // With frame matching on, no frame matches an earlier one well enough.
    DepthFusionSettings matching = settings;
    matching.matchErrorLimit = 0.5f;
    const SLAMConfiguration configuration = Configuration(matching, true);
    DepthFusion matched(rig.backend.get(), &configuration);
    for (int i = 0; i < 3; ++i)
        matched.addFrame(rig.map, depth.get(), kFusionIdentity, 3);
    EXPECT_EQ(matched.acceptedFrames(), 0u);
}

TEST(DepthFusion, TheFirstFrameFusesAtOnceAndAFullQueueDropsItsMostCentralFrame)
{
    DepthFusionSettings settings = CoarseSettings();
    settings.maxQueue = 2;
    DepthFusionRig rig(Configuration(settings, true));
    DepthFusion fusion(rig.backend.get(), &rig.configuration);
    SmartPtr<SharedImage> depth = WallDepth(true);
    // Quality 0 is below the minimum of 2, yet the first frame is fused on
    // this thread and the map republished by an empty command.
    const uint64_t executed = rig.backend->executedCount();
    fusion.addFrame(rig.map, depth.get(), kFusionIdentity, 0);
    EXPECT_EQ(fusion.fusedFrames(), 1u);
    EXPECT_EQ(fusion.queuedFrames(), 0u);
    EXPECT_EQ(rig.backend->executedCount(), executed + 1);
    EXPECT_GT(fusion.volumeBlockCount(), 0u);
    fusion.addFrame(rig.map, depth.get(), kFusionIdentity, 0);
    EXPECT_EQ(fusion.acceptedFrames(), 1u);
    // Three on a line: the middle one goes.
    float pose[12];
    for (float x : {0.0f, 0.1f, 0.2f})
        fusion.addFrame(rig.map, depth.get(), Translated(pose, x), 3);
    EXPECT_EQ(fusion.queuedFrames(), 2u);
    EXPECT_EQ(fusion.droppedFrames(), 1u);
    // A reset releases them; the next frame after it is fused first again.
    fusion.reset();
    EXPECT_EQ(fusion.queuedFrames(), 0u);
    EXPECT_EQ(fusion.acceptedFrames(), 0u);
    fusion.addFrame(rig.map, depth.get(), Translated(pose, 0.3f), 0);
    EXPECT_EQ(fusion.fusedFrames(), 2u);
}

// The back end's own worker is reset when a command gives the map a new
// generation: the frames it took count from nothing again.
TEST(DepthFusion, TheBackEndsWorkerIsResetWhenItsMapIsReplaced)
{
    SLAMConfiguration configuration = Configuration(CoarseSettings(), true);
    configuration.backend.depthFusionWorker = 1;
    DepthFusionRig rig(configuration);
    DepthFusion* fusion = rig.backend->depthFusion();
    ASSERT_NE(fusion, nullptr);
    SmartPtr<SharedImage> depth = WallDepth(true);
    float pose[12];
    for (float x : {0.0f, 0.2f})
        ASSERT_TRUE(rig.backend->forwardFrame(rig.map, depth.get(), Translated(pose, x), 3));
    ASSERT_GT(fusion->acceptedFrames(), 0u);
    SLAMMap* map = rig.backend->mapStore().findMap(rig.map);
    ASSERT_NE(map, nullptr);
    SLAMMap::commit(map);
    ASSERT_TRUE(rig.backend->commandInterface().resetMap(rig.map, nullptr));
    EXPECT_NE(map->handle(), rig.map);
    EXPECT_EQ(fusion->acceptedFrames(), 0u);
}

TEST(DepthFusion, TheQueueKeepsTheSpreadOfViewpointsAsFramesComeAndGo)
{
    DepthFusionSettings settings = CoarseSettings();
    settings.maxQueue = 5;
    settings.fuseFirstAtOnce = 0;
    settings.paused = 1;  // popped frames are only taken off the queue
    DepthFusionRig rig(Configuration(settings, true));
    DepthFusion fusion(rig.backend.get(), &rig.configuration);
    SmartPtr<SharedImage> depth = WallDepth();
    // A plain model: every pair measured again at each arrival.
    std::vector<std::array<float, 3>> model;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> place(-1.0f, 1.0f);
    float pose[12];
    for (int i = 0; i < 60; ++i)
    {
        SCOPED_TRACE(i);
        Translated(pose, place(random), place(random), place(random));
        fusion.addFrame(rig.map, depth.get(), pose, 3);
        model.push_back({pose[9], pose[10], pose[11]});
        if (model.size() > 5)
        {
            size_t drop = 0;
            double least = 0;
            for (size_t a = 0; a < model.size(); ++a)
            {
                double sum = 0;
                for (size_t b = 0; b < model.size(); ++b)
                    sum += std::sqrt(std::pow(double(model[a][0]) - model[b][0], 2) +
                                     std::pow(double(model[a][1]) - model[b][1], 2) +
                                     std::pow(double(model[a][2]) - model[b][2], 2));
                if (a == 0 || sum < least)
                {
                    least = sum;
                    drop = a;
                }
            }
            model.erase(model.begin() + static_cast<int64_t>(drop));
        }
        // Frames leave from the front as the worker would take them.
        if (i % 7 == 6)
        {
            fusion.start();
            ASSERT_TRUE(WaitFor([&] { return fusion.queuedFrames() == 0; }));
            fusion.requestStop();
            fusion.join();
            model.clear();
        }
        ASSERT_EQ(fusion.queuedTranslations(), model);
    }
    EXPECT_EQ(fusion.fusedFrames(), 0u);  // paused
}

TEST(DepthFusion, RepeatedPosesAreNotFusedAgain)
{
    DepthFusionSettings settings = CoarseSettings();
    settings.fuseFirstAtOnce = 0;
    settings.historyLength = 3;
    settings.meshInterval = 1000;
    DepthFusionRig rig(Configuration(settings, true));
    DepthFusion fusion(rig.backend.get(), &rig.configuration);
    ASSERT_TRUE(fusion.start());
    SmartPtr<SharedImage> depth = WallDepth();
    float pose[12];
    // The first three fill the history whatever their poses.
    const float steps[][2] = {{0, 0}, {0, 0}, {0, 0}, {0.005f, 0}, {0.05f, 0}, {0.05f, 2}, {0.05f, 0.5f}};
    const uint64_t fused[] = {1, 2, 3, 3, 4, 5, 5};
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(i);
        Translated(pose, steps[i][0]);
        // A turn about y by the step's degrees.
        const float a = steps[i][1] * static_cast<float>(M_PI) / 180.0f;
        pose[0] = pose[8] = std::cos(a);
        pose[2] = std::sin(a);
        pose[6] = -std::sin(a);
        fusion.addFrame(rig.map, depth.get(), pose, 3);
        ASSERT_TRUE(WaitFor([&] { return fusion.processedFrames() == static_cast<uint64_t>(i + 1); }));
        EXPECT_EQ(fusion.fusedFrames(), fused[i]);
    }
    fusion.requestStop();
    fusion.join();
}

namespace
{
// A map with one keyframe: RGB888 colour, a "DEPTH-USHORT" depth of 1500 mm
// and one map point 2 m ahead of it.
struct CacheRig
{
    explicit CacheRig(bool keepImages)
        : rig([&] {
              DepthFusionSettings settings = CoarseSettings();
              settings.keepKeyframeImages = keepImages ? 1 : 0;
              return Configuration(settings, true);
          }()),
          fusion(rig.backend.get(), &rig.configuration)
    {
        colour = SharedImage::create(KitSize{4, 2}, kPixelFormatRGB888, 16);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 12; ++x)
                colour->pixels()[y * colour->stride() + x] = 255;
        depth = DepthImageOf(std::vector<float>(8, 1.5f), 4, 2, true);
        rig.backend->visitMap(rig.map, [&](SLAMMap& map) {
            SmartPtr<Keyframe> keyframe = map.keyframes.createKeyframe(nullptr, nullptr, depth.get(), colour.get(),
                                                                       orvex::test::SlamCamera(), kFusionIdentity, nullptr, 0);
            map.keyframes.add(keyframe);
            SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
            point->position[2] = 2.0f;
            const float pixel[2] = {320, 240}, normalised[2] = {0, 0};
            keyframe->addObservationEntry(point.get(), point->addObservation(keyframe.get(), pixel, normalised, 0));
            map.points.addPoint(point);
            id = keyframe->handle.id;
        });
    }
    DepthFusionRig rig;
    DepthFusion fusion;
    SmartPtr<SharedImage> colour, depth;
    uint16_t id = 0;
};
}

TEST(KeyframeCache, FollowsTheMapsKeyframesInTheBuildersFormats)
{
    CacheRig cache(false);
    DepthFusion& fusion = cache.fusion;
    fusion.requestKeyframeRefresh();
    std::vector<KeyframeTexture> entries = fusion.keyframeCache();
    ASSERT_EQ(entries.size(), 1u);
    const KeyframeTexture& entry = entries[0];
    EXPECT_EQ(entry.keyframeId, cache.id);
    ASSERT_TRUE(entry.colour);
    EXPECT_EQ(entry.colour->format(), static_cast<uint32_t>(kPixelFormatRGB565));
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(entry.colour->pixels())[0], 0xFFFF);
    ASSERT_TRUE(entry.depth);
    EXPECT_EQ(entry.depth->format(), static_cast<uint32_t>(kPixelFormatDepthFloat));
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(entry.depth->pixels())[0], 1.5f);
    ASSERT_EQ(entry.points.size(), 1u);
    EXPECT_FLOAT_EQ(entry.points[0].data[2], 2.0f);

    // Without a pending request the entries stay as they were.
    cache.rig.backend->visitMap(cache.rig.map, [](SLAMMap& map) {
        map.keyframes.forEach([](const SmartPtr<Keyframe>& keyframe) {
            const float moved[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0, 0};
            keyframe->pose.setFromMatrix(moved);
        });
    });
    cache.rig.backend->deliverMap(cache.rig.map, &fusion);
    EXPECT_FLOAT_EQ(fusion.keyframeCache()[0].pose[9], 0.0f);

    // The builder no longer needs the images: released, the pose kept; the
    // next refresh takes the keyframe's images again.
    entries[0].useForTexture = 0;
    fusion.returnKeyframeCache(entries);
    const KeyframeTexture released = fusion.keyframeCache()[0];
    EXPECT_FALSE(released.colour);
    EXPECT_FALSE(released.depth);
    EXPECT_FLOAT_EQ(released.pose[2 * 3 + 2], 1.0f);
    fusion.requestKeyframeRefresh();
    const KeyframeTexture again = fusion.keyframeCache()[0];
    EXPECT_TRUE(again.colour);
    EXPECT_TRUE(again.depth);
    EXPECT_FLOAT_EQ(again.pose[9], 0.5f);
    EXPECT_FLOAT_EQ(again.inversePose[9], -0.5f);

    // Another map empties the cache; a keyframe that left its map leaves it.
    const MapHandle other = cache.rig.addMap();
    cache.rig.backend->deliverMap(other, &fusion);
    EXPECT_TRUE(fusion.keyframeCache().empty());
    EXPECT_EQ(fusion.currentMap(), other);
    cache.rig.backend->mapStore().destroyMap(other);
    fusion.requestKeyframeRefresh();
    ASSERT_EQ(fusion.keyframeCache().size(), 1u);
    cache.rig.backend->visitMap(cache.rig.map, [&](SLAMMap& map) {
        map.keyframes.remove(KeyframeHandle::idOnly(cache.id));
    });
    fusion.requestKeyframeRefresh();
    EXPECT_TRUE(fusion.keyframeCache().empty());
}

TEST(KeyframeCache, KeptImagesStayAndTheVolumeIsPublishedIntoTheMap)
{
    CacheRig cache(true);
    DepthFusion& fusion = cache.fusion;
    fusion.requestKeyframeRefresh();
    std::vector<KeyframeTexture> entries = fusion.keyframeCache();
    ASSERT_EQ(entries.size(), 1u);
    entries[0].useForTexture = 0;
    fusion.returnKeyframeCache(entries);
    EXPECT_TRUE(fusion.keyframeCache()[0].colour);
    // A fused frame publishes the volume into the map once.
    SmartPtr<SharedImage> depth = WallDepth();
    fusion.addFrame(cache.rig.map, depth.get(), kFusionIdentity, 3);
    SmartPtr<KitRefCounted> published;
    cache.rig.backend->visitMap(cache.rig.map, [&](SLAMMap& map) { published = map.voxelGrid; });
    ASSERT_TRUE(published);
    EXPECT_EQ(static_cast<SharedVoxelGrid*>(published.get())->grid().blockCount(), fusion.volumeBlockCount());
    cache.rig.backend->deliverMap(cache.rig.map, &fusion);
    cache.rig.backend->visitMap(cache.rig.map, [&](SLAMMap& map) { EXPECT_EQ(map.voxelGrid.get(), published.get()); });
}

class MeshBuilder : public orvex::test::TempFolderTest
{
protected:
    MeshBuilder() : TempFolderTest("mesh-builder") {}
};

TEST_F(MeshBuilder, ModesProgressResetAndStop)
{
    {
        // A stop while the builder waits ends it without a pass.
        DepthFusionRig rig(Configuration(CoarseSettings(), true));
        DepthFusion fusion(rig.backend.get(), &rig.configuration);
        fusion.meshBuilder().stopAndJoin();
        EXPECT_EQ(fusion.meshBuilder().passes(), 0u);
        EXPECT_FALSE(fusion.meshBuilder().isRunning());
    }
    DepthFusionSettings settings = CoarseSettings();
    settings.meshInterval = 1;
    settings.fuseFirstAtOnce = 0;
    settings.historyLength = 0;
    settings.meshFile = StoragePath((folder + "/Mesh.x3d").c_str(), kStorageFull);
    {
        // Texturing on without keyframes: mesh 1 takes the textured entries
        // (none) and mesh 0 keeps what it held.
        DepthFusionSettings textured = settings;
        textured.texturing = 1;
        DepthFusionRig rig(Configuration(textured, true));
        DepthFusion fusion(rig.backend.get(), &rig.configuration);
        ASSERT_TRUE(fusion.start());
        SmartPtr<SharedImage> depth = WallDepth();
        fusion.addFrame(rig.map, depth.get(), kFusionIdentity, 3);
        ASSERT_TRUE(WaitFor([&] { return fusion.meshBuilder().passes() == 1 && !fusion.meshBuilder().busy(); }));
        EXPECT_GT(fusion.meshBuilder().cachedBlocks(), 0u);
        EXPECT_EQ(fusion.meshSet()->meshAt(0)->revision(), 0u);
        MeshBufferContents textures;
        fusion.meshSet()->meshAt(1)->read(textures);
        EXPECT_EQ(textures.revision, 1u);
        EXPECT_TRUE(textures.entries.empty());
        EXPECT_EQ(fusion.meshBuilder().taskStats().publishedTriangles.load(), 0);
        EXPECT_GT(fusion.meshBuilder().taskStats().mergedTriangles.load(), 0);
        fusion.requestStop();
        fusion.join();
    }
    DepthFusionRig rig(Configuration(settings, true));
    DepthFusion fusion(rig.backend.get(), &rig.configuration);
    ASSERT_TRUE(fusion.start());
    MeshBuilderThread& builder = fusion.meshBuilder();
    SmartPtr<MeshBuffer> mesh0 = fusion.meshSet()->meshAt(0);
    SmartPtr<SharedImage> depth = WallDepth();
    uint64_t frames = 0;
    const auto fuseAndMesh = [&] {
        const uint64_t passes = builder.passes();
        fusion.addFrame(rig.map, depth.get(), kFusionIdentity, 3);
        ++frames;
        return WaitFor([&] { return fusion.processedFrames() == frames && builder.passes() > passes && !builder.busy(); });
    };
    // Incremental: the wall's surface in mesh 0, progress -1.
    ASSERT_TRUE(fuseAndMesh());
    EXPECT_GT(mesh0->vertexCount(), 1000u);
    EXPECT_EQ(builder.progress(), -1);
    EXPECT_EQ(builder.cachedBlocks(), fusion.volumeBlockCount());
    // A refresh copies the volume and meshes nothing; the next pass does.
    fusion.requestRefresh();
    EXPECT_EQ(fusion.meshProgress(), 0);
    const uint64_t revision = mesh0->revision();
    ASSERT_TRUE(fuseAndMesh());
    EXPECT_EQ(mesh0->revision(), revision);
    EXPECT_EQ(builder.mode(), MeshBuilderThread::kModeIncremental);
    ASSERT_TRUE(fuseAndMesh());
    EXPECT_EQ(mesh0->revision(), revision + 1);
    // A full rebuild writes the mesh file and reads 100 until the next
    // incremental pass.
    fusion.requestFullRebuild();
    ASSERT_TRUE(fuseAndMesh());
    EXPECT_EQ(fusion.meshProgress(), 100);
    std::ifstream file(folder + "/Mesh.x3d");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("IndexedFaceSet"), std::string::npos);
    ASSERT_TRUE(fuseAndMesh());
    EXPECT_EQ(fusion.meshProgress(), -1);
    // A reset empties the caches and the meshes before the builder waits.
    fusion.addFrame(rig.map, depth.get(), kFusionIdentity, 3);
    fusion.reset();
    EXPECT_TRUE(WaitFor([&] { return builder.cachedBlocks() == 0 && mesh0->vertexCount() == 0 && !builder.busy(); }));
    EXPECT_TRUE(WaitFor([&] { return fusion.volumeBlockCount() == 0; }));
    fusion.requestStop();
    fusion.join();
}

// A ball seen by the 320 x 240 camera: a curved surface across several
// blocks in each direction, with no voxel of the 2 cm grid on it.
SmartPtr<SharedImage> BallDepth()
{
    const CameraCalibration& camera = Wall().camera;
    const double centre[3] = {0.031, 0.017, 1.163}, radius = 0.3;
    std::vector<float> metres(320 * 240, 0.0f);
    for (int32_t v = 0; v < 240; ++v)
        for (int32_t u = 0; u < 320; ++u)
        {
            // The ray (x, y, 1): the depth is the nearer root.
            const double d[3] = {(u + 0.5 - camera.principalX) / camera.focalX,
                                 (v + 0.5 - camera.principalY) / camera.focalY, 1.0};
            const double a = d[0] * d[0] + d[1] * d[1] + 1.0;
            const double b = -2.0 * (d[0] * centre[0] + d[1] * centre[1] + centre[2]);
            const double c = centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2] - radius * radius;
            const double disc = b * b - 4 * a * c;
            if (disc > 0)
                metres[static_cast<size_t>(v) * 320 + u] = static_cast<float>((-b - std::sqrt(disc)) / (2 * a));
        }
    return DepthImageOf(metres, 320, 240, false);
}

// How many numbers an attribute of the file's first element of that name
// lists, not counting the value skipped.
uint64_t CountListed(const std::string& text, const std::string& element, const std::string& attribute,
                     const std::string& skipped = "")
{
    const size_t at = text.find(attribute + "=\"", text.find("<" + element));
    if (at == std::string::npos)
        return 0;
    const size_t begin = at + attribute.size() + 2;
    std::istringstream list(text.substr(begin, text.find('"', begin) - begin));
    uint64_t count = 0;
    for (std::string word; list >> word;)
        count += word != skipped ? 1 : 0;
    return count;
}

TEST_F(MeshBuilder, SeamNormalsMergeAsSetAndTheFullRebuildIsTheWholeVolumeMesh)
{
    SmartPtr<SharedImage> ball = BallDepth();
    for (const uint8_t seams : {uint8_t{0}, uint8_t{1}})
    {
        SCOPED_TRACE(seams ? "seams merged" : "seams kept");
        DepthFusionSettings settings = CoarseSettings();
        settings.meshInterval = 1;
        settings.fuseFirstAtOnce = 0;
        settings.historyLength = 0;
        settings.mergeSeams = seams;
        settings.meshFile = StoragePath((folder + "/Mesh.x3d").c_str(), kStorageFull);
        DepthFusionRig rig(Configuration(settings, true));
        DepthFusion fusion(rig.backend.get(), &rig.configuration);
        ASSERT_TRUE(fusion.start());
        MeshBuilderThread& builder = fusion.meshBuilder();
        fusion.addFrame(rig.map, ball.get(), kFusionIdentity, 3);
        ASSERT_TRUE(WaitFor([&] { return builder.passes() == 1 && !builder.busy(); }));

        // Mesh 0's vertex pairs within 10 um of each other on a single block
        // face: the two blocks' copies of one seam vertex, which must also
        // coincide to the bit for the merge to find them.
        MeshChannels mesh;
        fusion.meshSet()->meshAt(0)->copy(mesh);
        std::map<std::tuple<int64_t, int64_t, int64_t>, std::vector<uint64_t>> near;
        for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
        {
            const float* p = &mesh.positions[3 * v];
            near[{std::llround(p[0] * 1e5), std::llround(p[1] * 1e5), std::llround(p[2] * 1e5)}].push_back(v);
        }
        const float block = settings.voxelSize * static_cast<float>(settings.blockSize);
        uint64_t pairs = 0, unequal = 0;
        for (const auto& [cell, vertices] : near)
        {
            const float* p = &mesh.positions[3 * vertices[0]];
            int32_t faces = 0;
            for (int32_t axis = 0; axis < 3; ++axis)
                faces += std::fabs(p[axis] / block - std::round(p[axis] / block)) < 1e-3f ? 1 : 0;
            if (vertices.size() != 2 || faces != 1)
                continue;
            ++pairs;
            const float* q = &mesh.positions[3 * vertices[1]];
            const float* a = &mesh.normals[3 * vertices[0]];
            const float* b = &mesh.normals[3 * vertices[1]];
            unequal += a[0] != b[0] || a[1] != b[1] || a[2] != b[2] || p[0] != q[0] || p[1] != q[1] || p[2] != q[2]
                           ? 1
                           : 0;
        }
        RecordProperty(seams ? "pairs_merged" : "pairs_kept", std::to_string(pairs));
        ASSERT_GT(pairs, 100u);
        if (seams)
            EXPECT_EQ(unequal, 0u);
        else
            EXPECT_GT(unequal, pairs / 2) << pairs;

        if (seams)
        {
            // The full rebuild writes the whole-volume mesh: one vertex per
            // cut edge, fewer than the block meshes hold together, as many
            // triangles.
            fusion.requestFullRebuild();
            fusion.addFrame(rig.map, ball.get(), kFusionIdentity, 3);
            ASSERT_TRUE(WaitFor([&] { return fusion.meshProgress() == 100 && !builder.busy(); }));
            DepthFusionVolume copy;
            fusion.copyVolume(copy);
            MeshChannels whole;
            SurfaceMeshTables tables;
            ExtractSurfaceMesh(copy, 0, whole, tables);
            std::ifstream file(folder + "/Mesh.x3d");
            std::stringstream text;
            text << file.rdbuf();
            ASSERT_GT(whole.triangleCount(), 1000u);
            EXPECT_EQ(CountListed(text.str(), "Coordinate", "point"), 3 * whole.vertexCount());
            EXPECT_EQ(CountListed(text.str(), "IndexedFaceSet", "coordIndex", "-1"), whole.indices.size());
            // The same frame again changes no distance: mesh 0 still holds
            // the block meshes of this volume.
            EXPECT_LT(whole.vertexCount(), mesh.vertexCount());
            EXPECT_EQ(whole.triangleCount(), mesh.triangleCount());
        }
        fusion.requestStop();
        fusion.join();
    }
}

class DepthFusionRoad : public orvex::test::TempFolderTest
{
protected:
    DepthFusionRoad() : TempFolderTest("depth-fusion-road") {}
};

TEST_F(DepthFusionRoad, TheOrbitsDepthIsFusedAndMeshedWhileTracked)
{
    const SlamScene scene = SlamScene::Room(11);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const CameraCalibration half = orvex::test::SlamHalfCamera(camera);
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 16);
    DepthFusionSettings settings = CoarseSettings();
    // The table and the boxes, not the far walls.
    settings.bounded = 1;
    const float lo[3] = {-1.6f, -0.4f, 1.0f}, hi[3] = {1.6f, 1.4f, 3.6f};
    std::copy(lo, lo + 3, settings.boundsMinimum);
    std::copy(hi, hi + 3, settings.boundsMaximum);
    settings.meshInterval = 4;
    settings.meshFile = StoragePath((folder + "/Mesh.x3d").c_str(), kStorageFull);
    SLAMConfiguration configuration = Configuration(settings, false);
    configuration.backend.depthFusionWorker = 1;
    DepthFusionRig rig(configuration);
    DepthFusion* fusion = rig.backend->depthFusion();
    ASSERT_NE(fusion, nullptr);
    EXPECT_EQ(rig.backend->findWorker("DepthFusion"), fusion);

    // Keyframes every sixth frame, with colour and 16-bit depth.
    std::vector<SmartPtr<SharedImage>> depths;
    for (int32_t i = 0; i < 16; ++i)
        depths.push_back(DepthImageOf(orvex::test::RenderDepth(scene, half, orbit.poses[i]), 320, 240, i % 2 == 1));
    rig.backend->visitMap(rig.map, [&](SLAMMap& map) {
        for (int32_t i = 0; i < 16; i += 5)
        {
            SmartPtr<SharedImage> colour(SharedImage::create(KitSize{320, 240}, kPixelFormatGrayscale, 16));
            std::memset(colour->pixels(), 128, static_cast<size_t>(colour->stride()) * 240);
            map.keyframes.add(map.keyframes.createKeyframe(nullptr, nullptr, depths[1].get(), colour.get(), camera,
                                                           orbit.poses[i].m, nullptr, 0));
        }
    });
    // At the tracker's pace: each frame is taken before the next arrives.
    for (int32_t i = 0; i < 16; ++i)
    {
        ASSERT_TRUE(rig.backend->forwardFrame(rig.map, depths[i].get(), orbit.poses[i].m, 3));
        ASSERT_TRUE(WaitFor([&] { return fusion->queuedFrames() == 0; }));
    }
    // The first at once, the rest on the worker.
    ASSERT_TRUE(WaitFor([&] { return fusion->processedFrames() == 15; }));
    EXPECT_EQ(fusion->droppedFrames(), 0u);
    const uint64_t fused = fusion->fusedFrames();
    EXPECT_GE(fused, 14u);
    // Repeated poses are not fused again.
    for (int32_t i = 12; i < 16; ++i)
    {
        rig.backend->forwardFrame(rig.map, depths[i].get(), orbit.poses[i].m, 3);
        ASSERT_TRUE(WaitFor([&] { return fusion->queuedFrames() == 0; }));
    }
    ASSERT_TRUE(WaitFor([&] { return fusion->processedFrames() == 19; }));
    EXPECT_EQ(fusion->fusedFrames(), fused);

    // Mesh 0 lies on the true surfaces.
    SmartPtr<MeshBuffer> mesh0 = fusion->meshSet()->meshAt(0);
    ASSERT_TRUE(WaitFor([&] { return mesh0->vertexCount() > 0 && !fusion->meshBuilder().busy(); }));
    MeshChannels mesh;
    mesh0->copy(mesh);
    ASSERT_GT(mesh.vertexCount(), 5000u);
    uint64_t near = 0;
    double worst = 0;
    for (uint64_t v = 0; v < mesh.vertexCount(); ++v)
    {
        const float* p = &mesh.positions[v * 3];
        const double error = scene.distanceToSurfaces(SlamVec3{p[0], p[1], p[2]});
        worst = std::max(worst, error);
        near += error <= 1.5 * settings.voxelSize ? 1 : 0;
    }
    RecordProperty("worst", std::to_string(worst));
    EXPECT_GE(static_cast<double>(near) / mesh.vertexCount(), 0.99) << "worst " << worst;

    // The whole-volume mesh of a copy: one vertex per cut edge (welding by
    // position removes only vertices on voxels of distance 0), as many
    // triangles as the block meshes, and on the true surfaces.
    {
        DepthFusionVolume copy;
        fusion->copyVolume(copy);
        SurfaceMeshTables tables;
        MeshChannels whole;
        ExtractSurfaceMesh(copy, 0, whole, tables);
        ASSERT_GT(whole.vertexCount(), 5000u);
        std::set<std::tuple<float, float, float>> positions;
        uint64_t close = 0, withinVoxel = 0;
        for (uint64_t v = 0; v < whole.vertexCount(); ++v)
        {
            const float* p = &whole.positions[v * 3];
            positions.insert({p[0], p[1], p[2]});
            const double error = scene.distanceToSurfaces(SlamVec3{p[0], p[1], p[2]});
            close += error <= 0.25 * settings.voxelSize ? 1 : 0;
            withinVoxel += error <= settings.voxelSize ? 1 : 0;
        }
        // Only vertices at a voxel of distance 0 (t at 0 or 1, or rounded
        // onto the voxel) share a position: a few in a thousand.
        uint64_t onVoxels = 0;
        for (const auto& entry : tables.edges)
            onVoxels += entry.value.t == 0 || entry.value.t == 1 ? 1 : 0;
        EXPECT_LE(whole.vertexCount() - positions.size(), whole.vertexCount() / 200);
        RecordProperty("whole_vertices_on_voxels", std::to_string(onVoxels));
        const double closeShare = static_cast<double>(close) / whole.vertexCount();
        const double voxelShare = static_cast<double>(withinVoxel) / whole.vertexCount();
        RecordProperty("whole_within_quarter_voxel", std::to_string(closeShare));
        RecordProperty("whole_within_voxel", std::to_string(voxelShare));
        EXPECT_GE(voxelShare, 0.99);
        EXPECT_GE(closeShare, 0.95);
        BlockMeshMap meshes;
        MarchingCubesCellCache cells;
        BlockKeySet all;
        for (const auto& [key, block] : copy.blocks())
            all.insert(key);
        ExtractBlockMeshes(copy, all, meshes, 0, cells);
        uint64_t triangles = 0;
        for (const auto& [key, blockMesh] : meshes)
            triangles += blockMesh->triangleCount();
        EXPECT_EQ(whole.triangleCount(), triangles);
    }

    // The keyframe cache follows the map's keyframes.
    fusion->requestKeyframeRefresh();
    const std::vector<KeyframeTexture> cache = fusion->keyframeCache();
    ASSERT_EQ(cache.size(), 4u);  // frames 0, 5, 10, 15
    for (const KeyframeTexture& entry : cache)
    {
        ASSERT_TRUE(entry.colour);
        EXPECT_EQ(entry.colour->format(), static_cast<uint32_t>(kPixelFormatRGB565));
        ASSERT_TRUE(entry.depth);
        EXPECT_EQ(entry.depth->format(), static_cast<uint32_t>(kPixelFormatDepthFloat));
    }
    // A full rebuild writes the mesh and reads progress 100.
    fusion->requestFullRebuild();
    const orvex::test::SlamPath more = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 20);
    for (int32_t i = 16; i < 20; ++i)
    {
        SmartPtr<SharedImage> depth = DepthImageOf(orvex::test::RenderDepth(scene, half, more.poses[i]), 320, 240, false);
        rig.backend->forwardFrame(rig.map, depth.get(), more.poses[i].m, 3);
    }
    ASSERT_TRUE(WaitFor([&] { return fusion->meshProgress() == 100; }, 20.0));
    EXPECT_TRUE(std::filesystem::exists(folder + "/Mesh.x3d"));
    // Another map empties the cache.
    const MapHandle other = rig.addMap();
    rig.backend->deliverMap(other, fusion);
    EXPECT_TRUE(fusion->keyframeCache().empty());
}
