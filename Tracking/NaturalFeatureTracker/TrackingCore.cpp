// The tracking core's construction and its camera hand-over: every
// component that projects target points gets its own copy of the camera,
// some scaled to a pyramid level, with a border in which measurements are
// not trusted.
#include <cmath>

#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Tracking/Image/Graph/Relocalisation.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// The calibration scaled to a level size: the principal point by each
// side's ratio, both focal lengths by one factor (the width's ratio when the
// level is wider than high, else the height's). Unscaled for an empty size.
void ScaleToLevel(CameraCalibration& level, int32_t levelWidth, int32_t levelHeight)
{
    ScaleCalibrationTo(level, levelWidth, levelHeight);
}
}

// Stores one rectangle twice, as minimum x, minimum y, maximum x, maximum y: in pixels, and
// through the inverse focal lengths in normalised coordinates without lens distortion. With width
// 640, border 5, principalX 320 and focal length 500, x runs from 5 to 635 in pixels and from
// -0.63 to 0.63 normalised.
void BorderRectangles::set(const CameraCalibration& camera, float border)
{
    pixel[0] = border;
    pixel[1] = border;
    pixel[2] = camera.width - border;
    pixel[3] = camera.height - border;
    normalised[0] = (border - camera.principalX) * camera.invFocalX;
    normalised[1] = (border - camera.principalY) * camera.invFocalY;
    normalised[2] = (camera.width - border - camera.principalX) * camera.invFocalX;
    normalised[3] = (camera.height - border - camera.principalY) * camera.invFocalY;
}

FeatureSearchContext::FeatureSearchContext()
{
    search.clearBorders();
    patch.reset();
}

void FeatureSearchContext::setCalibration(const CameraCalibration& calibration)
{
    camera = calibration;
    bounds.set(camera, 5.0f);
}

EdgelTracker::EdgelTracker()
{
    textureScales.pushBack(1.0f);
    textureScales.pushBack(0.5f);
    textureScales.pushBack(0.25f);
    textureScales.pushBack(0.125f);
    profiles[0].reserve(static_cast<uint64_t>(profileLength) + 2);
    profiles[1].reserve(static_cast<uint64_t>(profileLength));
    for (EdgelLevelTiming*& timing : timings)
        timing = new EdgelLevelTiming();
    for (int32_t& radius : radii)
        radius = static_cast<int32_t>(searchDistance / 4);
}

EdgelTracker::~EdgelTracker()
{
    releaseLevels();
    for (int32_t i = kMaxLevels - 1; i >= 0; --i)
        delete timings[i];
}

void EdgelTracker::releaseLevels()
{
    // The lists hold owning raw pointers. Emptying them after the deletes keeps a later call, such
    // as the destructor's after a calibration change, from deleting the same objects twice.
    for (LevelProjector* projector : projectors)
        delete projector;
    for (CameraCalibration* level : levelCameras)
        delete level;
    projectors.clear();
    levelCameras.clear();
}

// Rebuilds one camera and one projector per level, halving the size each time: 640 x 480 becomes
// 160 x 120 at j = 2. The projectors are new, so a pose handed over earlier does not reach them;
// setPose has to follow.
void EdgelTracker::setCalibration(const CameraCalibration& calibration)
{
    camera = calibration;
    bounds.set(camera, 4.0f);
    releaseLevels();
    // A levelCount of zero or less skips the loop and leaves both lists empty.
    const int32_t count = levelCount < kMaxLevels ? levelCount : kMaxLevels;
    const int32_t width = static_cast<int32_t>(camera.width), height = static_cast<int32_t>(camera.height);
    for (int32_t j = 0; j < count; ++j)
    {
        CameraCalibration* level = new CameraCalibration(camera);
        LevelProjector* projector = new LevelProjector();
        ScaleToLevel(*level, width >> j, height >> j);
        projector->calibration() = *level;
        projectors.pushBack(projector);
        levelCameras.pushBack(level);
    }
}

void EdgelTracker::setPose(const Pose34& start)
{
    pose = start;
    for (int32_t& radius : radii)
        radius = static_cast<int32_t>(searchDistance / 4);
    for (int32_t& count : selected)
        count = 0;
    // The projectors take the pose with its rotation rows orthonormalised.
    float rows[12];
    for (int i = 0; i < 12; ++i)
        rows[i] = start.m[i];
    // Gram-Schmidt over the three rotation rows: each row loses its share along the rows before
    // it, then is scaled to length one. Rows (2,0,0) and (1,1,0) become (1,0,0) and (0,1,0).
    // Elements 9 to 11, the translation, stay as given, and so does the stored pose.
    for (int r = 0; r < 3; ++r)
    {
        float* row = rows + 3 * r;
        for (int q = 0; q < r; ++q)
        {
            const float* other = rows + 3 * q;
            const float d = row[0] * other[0] + row[1] * other[1] + row[2] * other[2];
            for (int k = 0; k < 3; ++k)
                row[k] -= d * other[k];
        }
        const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
        // A row that vanishes, because it depended on the earlier ones, stays zero instead of
        // being divided by zero.
        if (length > 0.0f)
            for (int k = 0; k < 3; ++k)
                row[k] /= length;
    }
    for (LevelProjector* projector : projectors)
        projector->setPose(rows);
}

void TrackingModeTable::createSlots()
{
    slots.clear();
    if (slotCount <= 0)
        return;
    Slot fresh{};
    for (int32_t level = 0; level < kLevels; ++level)
    {
        fresh.quality[level] = 0.0f;
        fresh.poseError[level] = 0.0f;
        fresh.decision[level] = 3;
    }
    slots.reserve(static_cast<uint64_t>(slotCount));
    for (int64_t i = 0; i < slotCount; ++i)
        slots.pushBack(fresh);
    current = 0;
}

// Steps through the slots as a ring: with three slots, current goes 0, 1, 2, 0. The empty check
// keeps current from moving when createSlots made nothing.
void TrackingModeTable::advance()
{
    if (slots.empty())
        return;
    current = current + 1 >= static_cast<int64_t>(slots.size()) ? 0 : current + 1;
}

AppearanceWarper::AppearanceWarper()
{
    pyramids[0].setWantedLevels(4);
    pyramids[1].setWantedLevels(kMaxPyramidLevels);
}

void AppearanceWarper::setCalibration(const CameraCalibration& calibration, int32_t limit)
{
    warpCamera = calibration;
    fullCamera = calibration;
    const int32_t width = static_cast<int32_t>(calibration.width);
    const int32_t height = static_cast<int32_t>(calibration.height);
    int32_t level = 0;
    // Halves the shorter side until it is no larger than limit. For 640 x 480 and limit 30 it goes
    // 480, 240, 120, 60, 30, so level is 4 and the warp camera 40 x 30. The limit must not be
    // negative, because d settles at zero and the loop would not end.
    for (int32_t d = width < height ? width : height; d > limit; d /= 2)
        ++level;
    warpLevel = level;
    levelCount = level + 1;
    searchLevel = level + 1;
    ScaleToLevel(warpCamera, width >> level, height >> level);
    // Has to come after the scaling, since the grid is prepared from the reduced camera.
    prepareKeyframeGrid(homographyAligner, warpCamera);
}

TrackingCore::TrackingCore()
{
    frameMatches.reserve(512);
    recoveryStore.configure(recoveryKeyframeCount, 1500, recoveryKeyframeInterval, true);
    appearanceWarper.mode = 2;
    appearanceWarper.preAlignment = 1;
    appearanceWarper.searchRadius = 5;
    appearanceWarper.ready = 0;
}

TrackingCore::~TrackingCore() = default;

void TrackingCore::setCalibration(const CameraCalibration& calibration)
{
    camera = calibration;
    bounds.set(camera, 5.0f);
    searchContext.setCalibration(calibration);
    edgelTracker.setCalibration(camera);
    // The warper receives the camera only if it is enabled at this moment; enabling it later calls
    // for another setCalibration.
    if (appearanceWarperEnabled)
        appearanceWarper.setCalibration(camera, 30);
}

// Drops the lost targets and the recovery slots but keeps the camera and borders, so no new
// calibration is needed afterwards.
void TrackingCore::resetFrameState()
{
    lostTargets.clear();
    recoveryStore.clearSlots();
}
}
