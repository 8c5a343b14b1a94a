#pragma once
// The line mapper on the boxes' scene: true keyframes (rendered pyramid,
// true pose) added one by one to a map of a store, with the edges' first
// corners as the map's points, and the line mapper task run on it as the
// back end runs it; tracked frames rendered along the orbit offered to it.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/LineMapping/LineMapperTask.h"
#include "tests/support/SlamLineScenes.h"

namespace orvex::test
{
// An 8-bit grey frame holding a copy of the level.
VRIX::SmartPtr<VRIX::SharedImage> GreyFrame(const VRIX::ImageBuffer& level);

struct LineMapRig
{
    // The environment set-up's settings, or the defaults with line mapping
    // switched on by hand.
    explicit LineMapRig(bool environment = true);

    // Rendered once per pose.
    const VRIX::ImagePyramid& render(const SlamPose& pose);
    VRIX::Keyframe* addKeyframe(const SlamPose& pose);
    void offerFrame(const SlamPose& pose, int32_t status = 2);
    int32_t run() { return task->run(map->handle(), nullptr); }
    VRIX::LineMapState& state() { return *task->mapState(map->handle()); }
    uint64_t lineCount();
    // Keyframes every step degrees from the first with three tracked frames
    // between each two, each keyframe mapped when it comes.
    void orbit(int32_t keyframes, double first, double step);

    LineBoxScene scene = MakeLineBoxScene();
    VRIX::CameraCalibration camera;
    VRIX::SLAMConfiguration configuration;
    VRIX::SLAMMapStore store;
    VRIX::SLAMMap* map = nullptr;
    std::unique_ptr<VRIX::LineMapperTask> task;
    std::map<std::vector<float>, VRIX::ImagePyramid> pyramids;
    std::vector<SlamPose> poses;  // the orbit's keyframes'
    uint16_t nextId = 0;
    bool pointsAdded = false;
};
}
