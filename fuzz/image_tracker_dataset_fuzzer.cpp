#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMPackages/MapPackageFormats.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "fuzz/KitFuzzing.h"

// A data set (description and archive) from bytes through the image
// tracker's data set over its three sides (the detector's, the
// natural-feature tracker's and the object tracker's), then used as the
// trackables use it: every listed and unlisted trackable read, sizes,
// buttons and multi-target parts changed, extended tracking started and
// stopped, activation and its hooks, the index rebuilt and every trackable
// destroyed that may be; the object targets' maps read from the verified
// archive into the relocaliser through the map manager, taken up and let
// go of. Input: a flag byte (bit 0: the harness signs the archive with
// the dataset key it installed; else the archive's own last 256 bytes must
// pass, which they do not), the description's length (two bytes,
// little-endian), the description, then the archive bytes.
namespace
{
struct Harness : FuzzDataSetHarness
{
    Harness() : FuzzDataSetHarness("vrix-image-tracker-dataset-fuzz")
    {
        if (!state.buildEngine())
            __builtin_trap();
        VRIX::InstallImageTargetHooks();
        VRIX::InstallMapPackageFormats();
        VRIX::configureDefaultSLAMGroup(graph.get(), nullptr, true);
        if (!relocator->attachToGraph(graph.get(), "default"))
            __builtin_trap();
    }

    VRIX::DetectorState state;
    VRIX::SmartPtr<VRIX::NodeGraph> graph{VRIX::NodeGraph::create()};
    VRIX::SmartPtr<VRIX::Relocator> relocator{new VRIX::Relocator()};
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    using namespace VRIX::ImageTargets;
    Harness& harness = FuzzHarness<Harness>();
    bool signedByHarness = false;
    if (!harness.files.Write(data, size, signedByHarness))
        return 0;

    auto* detector = new DetectorNFT5_DataSet(&harness.state);
    detector->setSlotIndex(1);
    detector->ensureDatabase();
    auto* tracker = new DuridazAZO5_DataSet();
    auto* objects = new ObjectTrackingDataSet();
    ImageTrackerImpl owner;
    ImageTrackerDataSet set(detector->findInterface<IDataSet>(), tracker->findInterface<IDataSet>(),
                            objects->findInterface<IDataSet>(), &owner, 1);
    const bool loaded = set.load(harness.files.description.c_str(), 2);
    // Trackables only from a signed archive; none after a failure.
    if ((!loaded || !signedByHarness) && set.allTrackableCount() != 0)
        __builtin_trap();
    KitVector<TrackableImpl*> all;
    for (int32_t i = 0; i < set.getNumTrackables(); ++i)
    {
        TrackableImpl* trackable = set.getTrackable(i);
        if (trackable == nullptr || set.getTrackableById(trackable->getId()) != trackable)
            __builtin_trap();
        trackable->startExtendedTracking();
        if (auto* image = TypeCast<ImageTargetImpl>(trackable))
        {
            const Vec3F size3 = image->getSize();
            image->setSize(Vec2F{{size3.data[0] * 2, size3.data[1] * 2}});
            for (int32_t b = 0; b < image->getNumVirtualButtons(); ++b)
            {
                VirtualButtonImpl* button = image->getVirtualButton(b);
                button->setSensitivity(b % 4);
                button->setEnabled(false);
                button->setArea(VRIX::ImageTargets::Rectangle(0, 0.1f, 0.1f, 0));
            }
            if (VirtualButtonImpl* made = image->createVirtualButton(KitString("fuzz"), VRIX::ImageTargets::Rectangle(0, 1, 1, 0)))
                image->destroyVirtualButton(made);
        }
        else if (auto* multi = TypeCast<MultiTargetImpl>(trackable))
        {
            Matrix34F offset{};
            for (int32_t p = 0; p < multi->getNumParts(); ++p)
                if (multi->getPartOffset(p, offset))
                    multi->setPartOffset(p, offset);
            if (multi->getNumParts() > 0)
            {
                ImageTargetImpl* part = multi->getPart(0);
                if (multi->removePart(0) && multi->addPart(part) < 0)
                    __builtin_trap();
            }
        }
        else if (auto* cylinder = TypeCast<CylinderTargetImpl>(trackable))
        {
            cylinder->setTopDiameter(cylinder->getTopDiameter() * 0.5f);
        }
        else if (auto* object = TypeCast<RigidBodyTargetImpl>(trackable))
        {
            const Vec3F size3 = object->getSize();
            object->setSize(Vec3F{{size3.data[0] * 3, size3.data[1] * 3, size3.data[2] * 3}});
        }
    }
    if (loaded && objects->targetCount() > 0)
    {
        SLAMMapManager maps;
        if (!maps.setRelocator(harness.relocator.get()))
            __builtin_trap();
        for (int32_t i = 0; i < objects->targetCount(); ++i)
        {
            const char* name = objects->target(i)->getName().c_str();
            if (!maps.setMapData(name, SLAMMapManager::kObjectTargetMaps, objects->dataFile(), 1) ||
                !maps.enableMap(name, false))
                __builtin_trap();
        }
        for (int32_t i = 0; i < objects->targetCount(); ++i)
            maps.disableMap(objects->target(i)->getName().c_str());
    }
    if (set.activate())
    {
        set.onActivated();
        set.onDeactivated();
        set.deactivate();
    }
    set.rebuildDetectorIndex();
    for (int32_t i = set.getNumTrackables(); i-- > 0;)
        if (TrackableImpl* trackable = set.getTrackable(i))
        {
            trackable->stopExtendedTracking();
            set.destroy(trackable);
        }
    return 0;
}
