// What the image tracker's thread and the nodes' workers share: the map
// manager's records, a data set's change guard against activations, the
// image tracker's data-set table, the relocator's frame and camera, and the
// controller's data sets, each used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMPackages/MapPackageFormats.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/CouplingRig.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/TempFolderTest.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;

TEST(SLAMTrackingThreads, TheMapManagerServesSeveralThreads)
{
    SLAMMapManager maps;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&maps, t] {
            const std::string name = "map" + std::to_string(t);
            for (int i = 0; i < 200; ++i)
            {
                maps.createMap(name.c_str(), nullptr);
                maps.activateMap(name.c_str(), (i & 1) != 0);
                maps.resetMap(name.c_str(), false);
                maps.isMapActive("map0");
                maps.deactivateMap(name.c_str());
                maps.destroyMap(name.c_str());
                maps.setMapParameter(i);
            }
            maps.createMap(name.c_str(), nullptr);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(maps.hasMap(("map" + std::to_string(t)).c_str()));
}

// Relocalised maps queue their loads on a mapper's back end, whose thread
// reports them (these fail: the file is not there) while two threads find,
// touch, check, enable and let go of the maps; the last manager goes with
// loads still queued.
TEST(SLAMTrackingThreads, TheMapManagerHearsTheMappersLoadsWhileInUse)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    configureDefaultSLAMGroup(graph.get(), nullptr, true);
    SmartPtr<SLAMMapper> mapper(new SLAMMapper());
    ASSERT_TRUE(mapper->attachToGraph(graph.get(), "default"));
    ASSERT_NE(mapper->core(), nullptr);
    // A text map file (format 0, which needs no package maker).
    const StoragePath missing("/nonexistent/orvex-maps/room.txt", kStorageFull);
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int round = 0; round < 3; ++round)
    {
        SLAMMapManager maps(2);
        ASSERT_TRUE(maps.setMapper(mapper.get()));
        maps.setMapParameter(0.0);
        for (const char* name : {"a", "b", "c"})
            ASSERT_TRUE(maps.setMapData(name, 0, missing));
        std::thread finder([&] {
            for (int i = 0; i < 300; ++i)
            {
                maps.relocaliseMap(i % 2 != 0 ? "a" : "b", pose);
                maps.touchMaps({});
                maps.checkMaps();
            }
        });
        std::thread user([&] {
            for (int i = 0; i < 300; ++i)
            {
                maps.relocaliseMap("c", pose);
                maps.enableMap("c", (i & 1) != 0);
                maps.heldSlotCount();
                maps.disableMap("c");
                maps.resetMap("a", false);
            }
        });
        finder.join();
        user.join();
    }
    // The loads still queued run after their managers went (a loaded
    // machine may have held the back end's thread off until now).
    SLAMMapperBackend* backend = mapper->core()->backend();
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return backend->executedCount() > 0 && backend->waitingCount() == 0; }));
    mapper = nullptr;
    graph->tearDown();
}

TEST(SLAMTrackingThreads, ChangesAndActivationsExcludeEachOtherAcrossThreads)
{
    // A change and an activation never hold at once, whichever thread asks.
    SmartPtr<ObjectTrackingDataSet> objects(new ObjectTrackingDataSet());
    ImageTargets::ImageTrackerDataSet set;
    std::atomic<int> changing{0}, active{0};
    std::atomic<bool> overlap{false};
    auto changer = [&](auto begin, auto end) {
        for (int i = 0; i < 2000; ++i)
            if (begin())
            {
                changing.fetch_add(1);
                if (active.load() != 0)
                    overlap = true;
                changing.fetch_sub(1);
                end();
            }
    };
    auto activator = [&](auto on, auto off) {
        for (int i = 0; i < 2000; ++i)
            if (on())
            {
                active.fetch_add(1);
                if (changing.load() != 0)
                    overlap = true;
                active.fetch_sub(1);
                off();
            }
    };
    std::thread a([&] {
        changer([&] { return objects->beginChange(); }, [&] { objects->endChange(); });
    });
    std::thread b([&] {
        activator([&] { return objects->activate(); }, [&] { objects->deactivate(); });
    });
    a.join();
    b.join();
    std::thread c([&] { changer([&] { return set.beginChange(); }, [&] { set.endChange(); }); });
    std::thread d([&] { activator([&] { return set.activate(); }, [&] { set.deactivate(); }); });
    c.join();
    d.join();
    EXPECT_FALSE(overlap);
    EXPECT_TRUE(objects->beginChange());
    EXPECT_TRUE(set.beginChange());
}

TEST(SLAMTrackingThreads, TheDataSetTableServesSeveralThreads)
{
    ImageTargets::DataSetTable table;
    std::vector<ImageTargets::ImageTrackerDataSet> sets(8);
    for (int slot = 0; slot < 8; ++slot)
        table.registerDataSet(slot, &sets[static_cast<size_t>(slot)]);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&table, t] {
            for (int i = 0; i < 500; ++i)
            {
                table.setActive((t * 2 + i) % 8, (i & 1) == 0);
                table.findTrackable(i, (i & 2) != 0, (i & 4) != 0, nullptr);
                table.activeDataSets();
                table.isActive(i % 8);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const KitVector<ImageTargets::ImageTrackerDataSet*> active = table.activeDataSets();
    for (uint64_t i = 1; i < active.size(); ++i)
        EXPECT_LT(active[i - 1], active[i]);
}

// The controller's worker resizes and fills its cost matrix and records
// frames while other threads read cells and copy records.
TEST(SLAMTrackingThreads, TheCostMatrixServesReadersWhileTheControllerWrites)
{
    SLAMController controller;
    ControllerCostMatrix& matrix = controller.costMatrix();
    SmartPtr<ControllerFrame> frame(new ControllerFrame());
    frame->image = SharedImage::create(KitSize{16, 8}, kPixelFormatGrayscale, 16);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int32_t i = 0; i < 400; ++i)
        {
            matrix.reset(1 + i % 7);
            for (int32_t r = 0; r <= 1 + i % 7; ++r)
                matrix.setCost(r, r, float(i));
            matrix.setCurrent(i);
            if (i % 20 == 0)
                matrix.addFrame(FrameImageRecord(frame.get()));
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            int32_t seen = -1;
            while (!done)
            {
                const float cost = matrix.cost(1, 1);
                EXPECT_TRUE(cost == ControllerCostMatrix::kUnknown || cost < 400.0f);
                const int32_t current = matrix.current();
                EXPECT_GE(current, seen);
                seen = current;
                const uint64_t frames = matrix.frameCount();
                if (frames > 0)
                {
                    EXPECT_EQ(matrix.frame(frames - 1).kind, FrameImageRecord::kFromCameraFrame);
                }
            }
        });
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(matrix.frameCount(), 20u);
    EXPECT_EQ(matrix.current(), 399);
}

// The relocator's upstream thread collects frames while its worker
// relocalises and the driving tracker's thread changes the camera's size:
// the frame lock keeps a frame from being converted or reconfigured while
// it is relocalised.
TEST(SLAMTrackingThreads, FramesArriveWhileTheRelocatorRelocalises)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    configureDefaultSLAMGroup(graph.get(), nullptr, true);
    SmartPtr<Relocator> node(new Relocator());
    ASSERT_TRUE(node->attachToGraph(graph.get(), "default"));
    const MapHandle map = MakeMapHandle(1, 1);
    ASSERT_TRUE(node->relocaliser().addMap(map, 0, KitString("m")));
    ASSERT_TRUE(node->relocaliser().activateMap(map));
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({64, 48}, {50, 50}, {32, 24}, none);
    IVisionTracker* vision = node->findInterface<IVisionTracker>();
    vision->setCameraName(KitString("camera"));
    ASSERT_TRUE(vision->setCalibration(&camera));

    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!done.load())
            node->process();
    });
    std::thread driver([&] {
        for (int i = 0; i < 200 && !done.load(); ++i)
            vision->setImageSize((i & 1) != 0 ? 32 : 64, (i & 1) != 0 ? 24 : 48);
    });
    for (int i = 1; i <= 200; ++i)
    {
        SmartPtr<SharedImage> image(graph->imagePool().acquire(KitSize{64, 48}, kPixelFormatGrayscale, 16));
        SmartPtr<AttributeImage> attribute(graph->attributePool().acquire<AttributeImage>());
        attribute->setName("camera-image");
        attribute->setSource("camera");
        attribute->setDataTime(KitTimestamp::fromNanoseconds(i * 1000000));
        attribute->setImage(image.get());
        graph->store().publish(attribute.get());
        node->enqueue(nullptr);
    }
    done = true;
    worker.join();
    driver.join();
    graph->tearDown();
}

// Loaded maps reset without waiting (their new generations reported by the
// back end's thread through the manager's link) while another thread
// activates and deactivates them (each deactivation waited for) and a
// third touches and checks the pool and saves a map's scale: every wait
// ends, and the entries end holding their maps' live handles.
class SLAMTrackingManagerThreads : public orvex::test::TempFolderTest
{
protected:
    SLAMTrackingManagerThreads() : TempFolderTest("slam-manager-threads") {}
    // A small package in the folder, and a graph's mapper (its maintenance
    // off) and relocator.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        InstallMapPackageFormats();
        orvex::test::SmallPackageMap small;
        ASSERT_TRUE(orvex::test::SaveSmallPackage(small, folder + "/small.map"));
        configureDefaultSLAMGroup(graph.get(), nullptr, true);
        ASSERT_TRUE(mapper->attachToGraph(graph.get(), "default") &&
                    relocator->attachToGraph(graph.get(), "default"));
        ASSERT_NE(mapper->core(), nullptr);
        mapper->findInterface<ISLAMMapper>()->setTasksEnabled(0);
    }
    void TearDown() override
    {
        relocator = nullptr;
        mapper = nullptr;
        graph->tearDown();
        TempFolderTest::TearDown();
    }

    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<SLAMMapper> mapper{new SLAMMapper()};
    SmartPtr<Relocator> relocator{new Relocator()};
};

TEST_F(SLAMTrackingManagerThreads, ResetsAndActivationsMeetTheBackEndsReports)
{
    SLAMMapManager maps;
    ASSERT_TRUE(maps.setMapper(mapper.get()));
    ASSERT_TRUE(maps.setRelocator(relocator.get()));
    const StoragePath package((folder + "/small.map").c_str(), kStorageFull);
    for (const char* name : {"a", "b"})
        ASSERT_TRUE(maps.loadMapPackage(package, name, nullptr, nullptr));
    std::thread resetter([&] {
        for (int i = 0; i < 100; ++i)
            maps.resetMap(i % 2 != 0 ? "a" : "b", false);
    });
    std::thread user([&] {
        for (int i = 0; i < 100; ++i)
        {
            maps.activateMap("a", false);
            maps.deactivateMap("a");
            maps.mapHandle("b");
        }
    });
    for (int i = 0; i < 100; ++i)
    {
        maps.touchMaps({});
        maps.checkMaps();
        maps.setMapScaleFactor("b", 1.0f + 0.01f * float(i % 3));
    }
    resetter.join();
    user.join();
    // A last waited reset: every report before it has reached the manager.
    SLAMMapperBackend& backend = *mapper->core()->backend();
    for (const char* name : {"a", "b"})
    {
        ASSERT_TRUE(maps.resetMap(name, true));
        EXPECT_NE(backend.mapStore().findMap(maps.mapHandle(name)), nullptr) << name;
    }
    for (const char* name : {"a", "b"})
        EXPECT_TRUE(maps.destroyMap(name));
}

// Two maps lend and take back the pool's two trackers on two threads while
// the trackers step (reading the handles they were lent) and a third thread
// relocalises and touches the maps: a tracker is never lent twice, so at the
// end each map is lent one tracker of its own.
TEST_F(SLAMTrackingManagerThreads, TrackersAreLentWhileTheyStep)
{
    SmartPtr<SLAMTracker> trackers[2] = {SmartPtr<SLAMTracker>(new SLAMTracker()),
                                         SmartPtr<SLAMTracker>(new SLAMTracker())};
    KitVector<ISLAMTracker*> faces;
    for (SmartPtr<SLAMTracker>& tracker : trackers)
    {
        ASSERT_TRUE(tracker->attachToGraph(graph.get(), "default"));
        faces.pushBack(tracker->findInterface<ISLAMTracker>());
    }
    SLAMMapManager maps;
    ASSERT_TRUE(maps.setMapper(mapper.get()));
    ASSERT_TRUE(maps.setRelocator(relocator.get()));
    maps.setTrackers(faces);
    const StoragePath package((folder + "/small.map").c_str(), kStorageFull);
    for (const char* name : {"a", "b"})
        ASSERT_TRUE(maps.loadMapPackage(package, name, nullptr, nullptr));
    std::atomic<bool> done{false};
    auto lender = [&](const char* name) {
        return [&maps, name] {
            for (int i = 0; i < 100; ++i)
            {
                maps.activateMap(name, true);
                maps.deactivateMap(name);
            }
        };
    };
    std::thread a(lender("a")), b(lender("b"));
    std::thread stepper([&] {
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        while (!done.load())
            for (uint64_t i = 0; i < 2; ++i)
            {
                uint16_t id = 0, generation = 0;
                faces[i]->getMapHandle(&id, &generation);
                faces[i]->trackingState();
                trackers[i]->process();
                maps.relocaliseMap(i == 0 ? "a" : "b", pose);
                maps.touchMaps({});
            }
    });
    a.join();
    b.join();
    done = true;
    stepper.join();
    ASSERT_TRUE(maps.activateMap("a", true));
    ASSERT_TRUE(maps.activateMap("b", true));
    ASSERT_TRUE(maps.findEntry("a")->tracker);
    EXPECT_NE(maps.findEntry("a")->tracker.get(), maps.findEntry("b")->tracker.get());
    for (const char* name : {"a", "b"})
    {
        ASSERT_TRUE(maps.deactivateMap(name));
        EXPECT_TRUE(maps.destroyMap(name));
    }
}

// Data sets are created, activated and deactivated through the
// controller's ITracker while its worker routes poses to the manager.
TEST(SLAMTrackingThreads, DataSetsChangeWhileTheControllerRuns)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    SmartPtr<SLAMController> controller(new SLAMController());
    ASSERT_TRUE(controller->attachToGraph(graph.get(), "default"));
    controller->mapManager().createMap("m", nullptr);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        while (!done.load())
        {
            SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
            attribute->setName("m");
            attribute->setSource("SLAMTracker");
            attribute->setFlags(0x1);
            attribute->setPose(pose);
            graph->store().publish(attribute.get());
            controller->process();
        }
    });
    ITracker* tracker = controller->findInterface<ITracker>();
    // A data set of two object targets: every fourth change loads it, so its
    // targets' maps enter the manager on activation and leave it with the
    // unload.
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    DetectionKeypointExtractor extractor;
    extractor.buildTables();
    orvex::test::DatasetWriter writer(extractor);
    for (const char* name : {"chair", "table"})
    {
        orvex::test::DatasetTarget object;
        object.element = "ObjectTarget";
        object.name = name;
        object.size = "1 2 3";
        writer.add(object);
    }
    orvex::test::SignedDataSetFolder folder;
    const StoragePath objects(writer.write(folder.path(""), "objects", {}).c_str(), kStorageFull);
    // At least 200 changes, and on until the worker has run a few times.
    for (int i = 0; i < 200 || controller->mapManager().touchCount("m") < 5; ++i)
    {
        SmartPtr<IDataSet> face(tracker->createDataSet(i % 4));
        face->release();
        const bool loaded = i % 4 == 0 && face->load(objects);
        tracker->activateDataSet(face.get());
        tracker->getActiveDataSetCount();
        tracker->deactivateDataSet(face.get());
        if (loaded)
        {
            EXPECT_TRUE(face->unload());
        }
    }
    done = true;
    worker.join();
    EXPECT_EQ(tracker->getActiveDataSetCount(), 0);
    EXPECT_FALSE(controller->mapManager().hasMap("chair"));
    orvex::test::RemoveDataSetKey();
    graph->tearDown();
}

// The smart-terrain set-up resets the coupler on its own thread while the
// coupler's worker couples frames that make keyframes: both hold the
// coupler's lock for their whole run.
TEST(SLAMTrackingThreads, TheCouplerIsResetWhileFramesRun)
{
    orvex::test::CouplingRig rig;
    std::atomic<bool> done{false};
    std::atomic<int32_t> resets{0};
    std::thread terrain([&] {
        while (!done.load(std::memory_order_acquire))
        {
            rig.core().reset();
            resets.fetch_add(1, std::memory_order_acq_rel);
            std::this_thread::yield();
        }
    });
    // A SLAM tracker asks from its own worker whether the coupler starts
    // maps, while the coupler's switches change on the coupler's.
    std::atomic<int32_t> asked{0};
    std::thread tracker([&] {
        while (!done.load(std::memory_order_acquire))
        {
            asked.fetch_add(rig.core().startsMapsFromTargets() ? 1 : 0, std::memory_order_acq_rel);
            std::this_thread::yield();
        }
    });
    const float still[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float moved[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.5f, 0, 0};
    for (int32_t k = 0; k < 40 || resets.load(std::memory_order_acquire) < 5; ++k)
    {
        rig.core().setKeyframesEnabled(k % 5 != 4);
        rig.core().setFeatureSource(k % 7 != 6 ? &rig.features.face : nullptr);
        rig.frame(k % 3 == 0 ? still : moved);
    }
    done.store(true, std::memory_order_release);
    terrain.join();
    tracker.join();
    rig.core().reset();
    EXPECT_EQ(rig.core().framesProcessed(), 0u);
    EXPECT_TRUE(rig.core().initialMode());
}
