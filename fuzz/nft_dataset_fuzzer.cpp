#include <cstddef>
#include <cstdint>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "fuzz/KitFuzzing.h"

// A natural-feature tracker data set (description and archive) from bytes
// through its load, then used as the tracker uses it: activated into a
// node's frame tracker, every target handed a pose hypothesis and its
// tracking reset, a time window set and applied for every target id,
// multi-target part offsets, button grids and edgel indexes checked,
// object targets resized and bounded, deactivated, every image
// target destroyed by name and the set unloaded. Input: a flag byte (bit 0:
// the harness signs the archive with the dataset key it installed), the
// description's length (two bytes, little-endian), the description, then
// the archive bytes.
namespace
{
struct Harness : FuzzDataSetHarness
{
    Harness() : FuzzDataSetHarness("vrix-nft-dataset-fuzz") {}
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    Harness& harness = FuzzHarness<Harness>();
    bool signedByHarness = false;
    if (!harness.files.Write(data, size, signedByHarness))
        return 0;
    SmartPtr<DuridazAZO5> node(new DuridazAZO5());
    if (!node->initEngine())
        __builtin_trap();
    IDataSet* face = node->createDataSet(0);
    auto* set = static_cast<DuridazAZO5_DataSet*>(face->getDataSet());
    const bool loaded = face->load(StoragePath(harness.files.description.c_str(), kStorageFull));
    // Targets come only from a signed archive.
    if (!signedByHarness && (!set->imageTargets().empty() || !set->objectTargets().empty()))
        __builtin_trap();
    if (loaded && node->activateDataSet(face))
    {
        TrackingTargetSet* targets = set->targetSet();
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
        if (targets != nullptr)
        {
            for (TrackerImageTarget* target : targets->imageTargets)
            {
                target->addPrior(pose, KitString("fuzz"));
                target->resetTracking();
                node->setTimeWindow(target->getUniqueId(), 1, 1);
                for (int32_t b = 0; b < target->buttons().getVirtualButtonCount(); ++b)
                {
                    float rectangle[4];
                    target->buttons().getVirtualButton(b)->getRectangle(rectangle);
                }
                // A button's grid lies on its target's texture.
                for (const NaturalFeatures::TrackerVirtualButton* button : target->virtualButtons())
                    if (button->samples.size() != button->sampleValues.size() || button->target != target)
                        __builtin_trap();
                if (target->trackingState().edgeModel.edgelTable.size() != target->edgelSet().working.size())
                    __builtin_trap();
                targets->currentImages().pushBack(target);
            }
            for (TrackerMultiTarget* multi : targets->multiTargets)
            {
                float offset[12];
                for (int32_t p = 0; p < multi->getPartCount(); ++p)
                    if (!multi->getPartOffset(p, offset) || multi->partTarget(p) == nullptr)
                        __builtin_trap();
                multi->addPrior(pose, KitString("fuzz"));
            }
            for (TrackerObjectTarget* object : targets->objectTargets)
            {
                object->addPrior(pose, KitString("fuzz"));
                object->setSize(2.0f);
                object->updateBounds();
            }
            node->timeWindows().extend(0, targets->currentImages());
            node->timeWindows().apply(2, *targets);
            node->resetTracking();
        }
        node->deactivateDataSet(face);
    }
    for (int64_t i = static_cast<int64_t>(set->imageTargets().size()); i-- > 0;)
    {
        const KitString name = set->imageTargets()[static_cast<uint64_t>(i)]->getName();
        set->destroyTargetsNamed(name.c_str());
    }
    face->unload();
    ReleaseReference(face);
    return 0;
}
