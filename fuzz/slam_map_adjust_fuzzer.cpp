#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjusterTask.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/SlamMapTextFuzz.h"

// A map text file (the map text harness's input: a little-endian 16-bit
// description length, a 32-bit data length, the description "map.xml", the
// data file "data.txt" and a keyframe image "kf_0.png") loaded into a map of
// a store whose three bundle adjusters listen to it, then one local, one
// regional and one global run, covariances on: each ends, and no pose,
// point or covariance the runs wrote holds a value that is not a number.
namespace
{
using namespace VRIX;

void CheckFinite(const float* values, int n)
{
    for (int i = 0; i < n; ++i)
        if (std::isnan(values[i]))
            __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = MakeFuzzFolder("slam_map_adjust");
    if (!WriteMapTextFiles(folder, data, size))
        return 0;

    SLAMConfiguration configuration;
    configuration.bundleAdjustment.computeCovariances = 1;
    SmartPtr<SLAMMapStore> store(new SLAMMapStore());
    SmartPtr<BundleAdjusterTask> tasks[3] = {
        SmartPtr<BundleAdjusterTask>(new BundleAdjusterTask(BundleAdjusterTask::kLocal, store.get(), configuration)),
        SmartPtr<BundleAdjusterTask>(new BundleAdjusterTask(BundleAdjusterTask::kRegional, store.get(), configuration)),
        SmartPtr<BundleAdjusterTask>(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, store.get(), configuration))};
    SLAMMap* map = store->createMap();
    SmartPtr<SLAMMapTextFormat> format(new SLAMMapTextFormat());
    LoadFuzzMapText(*store, map, *format, folder);
    SLAMMap::commit(map);
    // Finite before the runs: what a run writes must stay so.
    bool finite = true;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        for (float v : k->pose.rotation)
            finite = finite && std::isfinite(v);
        for (float v : k->pose.translation)
            finite = finite && std::isfinite(v);
    });
    map->points.forEach([&](const SmartPtr<MapPoint>& p) {
        for (float v : p->position)
            finite = finite && std::isfinite(v);
    });
    for (SmartPtr<BundleAdjusterTask>& task : tasks)
        if (task->isRunnable() != 0)
            task->run(map->handle(), nullptr);
    if (std::isnan(map->adjustmentAverage))
        __builtin_trap();
    if (!finite)
        return 0;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        CheckFinite(k->pose.rotation, 9);
        CheckFinite(k->pose.translation, 3);
        CheckFinite(k->poseCovariance, 36);
    });
    map->points.forEach([&](const SmartPtr<MapPoint>& p) {
        CheckFinite(p->position, 3);
        CheckFinite(p->positionCovariance, 9);
    });
    return 0;
}
