#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"
#include "fuzz/KitFuzzing.h"

// A dataset file pair from bytes through DataSet::load, then used as the kit
// uses it: activated, copied into a State by the state updater, deactivated
// and destroyed. Input: a flag byte (bit 0: the harness signs the data with
// the dataset key it installed, so the stand-in's load is reached; else the
// data's own last 256 bytes must pass, which they do not), the description's
// length (two bytes, little-endian), the description, then the data bytes.
namespace
{
struct Harness : FuzzDataSetHarness
{
    Harness() : FuzzDataSetHarness("vrix-dataset-fuzz") { tracker = InitFuzzTracker<VRIX::ObjectTracker>(); }

    VRIX::ObjectTracker* tracker = nullptr;
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    Harness& harness = FuzzHarness<Harness>();
    bool signedByHarness = false;
    if (!harness.files.Write(data, size, signedByHarness))
        return 0;

    ObjectTracker& tracker = *harness.tracker;
    auto* dataSet = static_cast<DataSetImpl*>(tracker.createDataSet());
    if (dataSet == nullptr)
        __builtin_trap();
    const bool loaded = dataSet->load(harness.files.description.c_str(), 2);
    // Unsigned data never passes; nothing of a refused load is kept.
    if ((loaded && !signedByHarness) || (!loaded && (dataSet->getNumTrackables() != 0 || dataSet->isLoadedFromFile())))
        __builtin_trap();
    if (loaded && tracker.activateDataSet(dataSet))
    {
        StateUpdater::instance().update(nullptr);
        const State state = StateUpdater::instance().getState();
        for (int32_t i = 0; i < state.getNumTrackables(); ++i)
            if (state.getTrackable(i)->getName() == nullptr)
                __builtin_trap();
        if (!tracker.deactivateDataSet(dataSet))
            __builtin_trap();
        StateUpdater::instance().clearState();
    }
    for (int32_t i = dataSet->getNumTrackables(); i-- > 0;)
        dataSet->destroy(dataSet->getTrackable(i));
    if (!tracker.destroyDataSet(dataSet))
        __builtin_trap();
    return 0;
}
