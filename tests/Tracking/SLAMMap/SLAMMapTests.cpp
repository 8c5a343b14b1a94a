// The SLAM map object and its keyframe table: a map built from an orbit's
// ground truth (keyframes at their true poses, points triangulated from two
// noisy sightings 15 degrees apart), its counters, ids, groups, depth
// conversion, calibrations, revisions, scale, commits and clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Tracking/SLAMTracking/FrontEnd/FrameHistory.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/ScaleLevels.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "tests/support/LineSightings.h"

namespace
{
using namespace VRIX;

// What the map told its listener, counted by kind.
class CountingListener final : public MapChangeListener
{
public:
    // The map's operator[] creates a missing kind at 0, so a kind that was never heard reads as 0
    // in the checks.
    void onMapCreated(SLAMMap*) override { ++heard["created"]; }
    void onMapDestroyed(SLAMMap*) override { ++heard["destroyed"]; }
    void onKeyframeAdded(SLAMMap*, KeyframeHandle) override { ++heard["keyframe added"]; }
    void onKeyframeRemoved(SLAMMap*, KeyframeHandle) override { ++heard["keyframe removed"]; }
    void onPointAdded(SLAMMap*, MapPointHandle) override { ++heard["point added"]; }
    void onPointRemoved(SLAMMap*, MapPointHandle) override { ++heard["point removed"]; }
    std::map<std::string, int> heard;
};

// Nine rotation numbers come first and then three of translation, so the ones stand at indices 0,
// 4 and 8.
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// A 640 x 480 pinhole camera with the principal point at its middle and one focal length for both
// axes, so a test can project and normalise pixels by hand.
CameraCalibration Camera(float focal)
{
    CameraCalibration calibration;
    const float zeros[8] = {};
    calibration.setParameters({640, 480}, {focal, focal}, {320, 240}, zeros);
    return calibration;
}

// Builds a keyframe through the map's own table but does not add it; the caller does that.
// Creating alone already uses up an id. The upper 32 bits of the flags carry the group: 1 | 2 <<
// 32 gives flag 1 in group 2.
SmartPtr<Keyframe> Made(SLAMMap& map, uint64_t flags = 1)
{
    return map.keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), kIdentity, nullptr,
                                        flags);
}

// The main road: keyframes around a 1 m orbit at their true poses, points
// near its middle each seen by two keyframes 15 degrees apart with 0.3 px of
// noise, linked both ways. The map passes its check and commits; a clear
// raises the generation and the listener hears everything leave.
TEST(SLAMMaps, AMapOfAnOrbitsTruthHoldsTogetherAndClearsWhole)
{
    // The test keeps its own reference, so the counts can still be read after the map is
    // destroyed.
    SmartPtr<CountingListener> listener(new CountingListener());
    SLAMMap* map = SLAMMap::create(listener.get(), nullptr);
    EXPECT_EQ(listener->heard["created"], 1);
    const CameraCalibration camera = Camera(520);
    constexpr int kKeyframes = 24, kPoints = 400;
    std::vector<Keyframe*> keyframes;
    for (int k = 0; k < kKeyframes; ++k)
    {
        // 24 steps around the circle are 15 degrees each: k = 0 stands at (0, 0.1, -1) and k = 6,
        // at 90 degrees, at (1, 0.1, 0).
        const double a = k * 2 * M_PI / kKeyframes;
        // Only the pose of this helper keyframe is used. The keyframe that enters the map is made
        // by the map's table, which gives it its id.
        SmartPtr<Keyframe> truth = orvex::test::KeyframeLookingAt({std::sin(a), 0.1, -std::cos(a)}, {0, 0, 0}, 0);
        float pose[12];
        truth->pose.matrix(pose);
        SmartPtr<Keyframe> keyframe =
            map->keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, camera, pose, nullptr, 1);
        ASSERT_TRUE(map->keyframes.add(keyframe));
        // The table's reference keeps the keyframe alive once the local pointer goes, so these raw
        // pointers hold only while the keyframe is in the map.
        keyframes.push_back(keyframe.get());
    }
    // Adding to an empty table marks the keyframe as the map's first; the later ones must not get
    // the flag.
    EXPECT_NE(keyframes[0]->flags & Keyframe::kFlagFirstInMap, 0u);
    EXPECT_EQ(keyframes[1]->flags & Keyframe::kFlagFirstInMap, 0u);
    // A fixed seed gives the same points and noise on each run, which the error bound below relies
    // on.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> spread(-0.15, 0.15);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<double> errors;
    for (int i = 0; i < kPoints; ++i)
    {
        const double truth[3] = {spread(random), spread(random), spread(random)};
        SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
        ASSERT_TRUE(point);
        // Neighbours on the orbit, wrapping at the end: point 23 is seen by keyframes 23 and 0,
        // which are also 15 degrees apart.
        for (Keyframe* keyframe : {keyframes[i % kKeyframes], keyframes[(i + 1) % kKeyframes]})
        {
            const KeyframePose& p = keyframe->pose;
            double c[3];
            // The pose takes world points into the camera: rotation, stored row by row, times the
            // point, plus translation. c[2] is then the depth to divide by.
            for (int r = 0; r < 3; ++r)
                c[r] = p.rotation[3 * r] * truth[0] + p.rotation[3 * r + 1] * truth[1] +
                       p.rotation[3 * r + 2] * truth[2] + p.translation[r];
            const float pixel[2] = {float(camera.focalX * c[0] / c[2] + camera.principalX + noise(random)),
                                    float(camera.focalY * c[1] / c[2] + camera.principalY + noise(random))};
            // The normalised position is taken back from the noisy pixel, not from the true point,
            // so that both forms of the sighting carry the same error.
            const float normalised[2] = {(pixel[0] - camera.principalX) / camera.focalX,
                                         (pixel[1] - camera.principalY) / camera.focalY};
            // The link needs both halves: the point stores the sighting and returns its handle,
            // and the keyframe's entry keeps that handle. The keyframe's count of active
            // observations is raised by hand, once for each link.
            const ObservationHandle seen = point->addObservation(keyframe, pixel, normalised, 0);
            ASSERT_TRUE(seen.idValid());
            ASSERT_TRUE(keyframe->addObservationEntry(point.get(), seen));
            ++keyframe->activeObservations;
        }
        // Needs both sightings in place, so it runs after the inner loop. It writes the position
        // that the error is measured on.
        ASSERT_TRUE(point->triangulateTwoView());
        errors.push_back(std::hypot(point->position[0] - truth[0], point->position[1] - truth[1],
                                    point->position[2] - truth[2]));
        ASSERT_TRUE(map->points.addPoint(point));
    }
    // Sorted so that the middle element is the median, which a few badly placed points hardly
    // move.
    std::sort(errors.begin(), errors.end());
    RecordProperty("median_point_error_um", std::to_string(int(errors[errors.size() / 2] * 1e6)));
    // Noise of 0.3 px at focal length 520 is about 0.6 mm sideways at 1 m. Rays crossing at 15
    // degrees stretch that along the view by about 1 / sin 15, or 3.9 times, so errors of some 2
    // mm are expected and 3 mm leaves little slack.
    EXPECT_LT(errors[errors.size() / 2], 3e-3) << "median point error " << errors[errors.size() / 2];
    EXPECT_TRUE(SLAMMap::checkIntegrity(map));
    // Stores the counters and also commits the map, so no separate commit call is made here.
    ASSERT_TRUE(SLAMMap::snapshotCountsAfterBuilding(map));
    EXPECT_TRUE(map->committed());
    EXPECT_EQ(map->info().keyframeCount, uint64_t(kKeyframes));
    EXPECT_EQ(map->info().pointCount, uint64_t(kPoints));
    EXPECT_EQ(map->keyframeCountersAtLoad[2], kKeyframes);
    // Removing a keyframe takes its observations out of their points.
    MapPoint* seenByFirst = map->points.findMapPoint(MapPointHandle::idOnly(0)).get();
    // Id 0 is the first point made, seen by keyframes 0 and 1. Removing keyframe 0 must leave it
    // one live observation.
    ASSERT_NE(seenByFirst, nullptr);
    ASSERT_TRUE(map->keyframes.remove(keyframes[0]->handle));
    EXPECT_EQ(seenByFirst->observations.liveCount(), 1u);
    EXPECT_EQ(map->keyframes.removedCameraPoses.size(), 1u);
    EXPECT_TRUE(SLAMMap::checkIntegrity(map));

    const MapHandle before = map->handle();
    // Forgets what was heard while building and removing, so the next counts come from the clear
    // alone: 23 keyframes, as one has already left, and all 400 points, since losing a sighting
    // removed none of them.
    listener->heard.clear();
    SLAMMap::clear(map);
    EXPECT_EQ(listener->heard["keyframe removed"], kKeyframes - 1);
    EXPECT_EQ(listener->heard["point removed"], kPoints);
    EXPECT_EQ(map->generation(), 2);
    // The handle changes with the generation, so one kept from before the clear no longer equals
    // the map's.
    EXPECT_NE(map->handle(), before);
    EXPECT_FALSE(map->committed());
    EXPECT_EQ(map->keyframes.liveCount(), 0u);
    EXPECT_TRUE(map->keyframes.removedCameraPoses.empty());
    SLAMMap::destroy(map);
    EXPECT_EQ(listener->heard["destroyed"], 1);
}

TEST(SLAMMaps, IdsRevisionsScaleCommitsAndResets)
{
    SLAMMap* first = SLAMMap::create(nullptr, nullptr);
    SLAMMap* second = SLAMMap::create(nullptr, nullptr);
    // The cast keeps the check true where 16-bit ids wrap: from 65535 to 0 the difference is
    // -65535, which is 1 as a uint16_t.
    EXPECT_EQ(uint16_t(second->id() - first->id()), 1);
    EXPECT_EQ(first->generation(), 1);
    EXPECT_EQ(second->generation(), 1);

    // With 0 only the revision rises; with 1 the revision and the gbaRevision both do. Two calls
    // with 0 and one with 1 therefore end at 3 and 1.
    SLAMMap::markModified(first, 0);
    SLAMMap::markModified(first, 0);
    EXPECT_EQ(first->revision(), 2);
    EXPECT_EQ(first->gbaRevision(), 0);
    SLAMMap::markModified(first, 1);
    EXPECT_EQ(first->revision(), 3);
    EXPECT_EQ(first->gbaRevision(), 1);

    SLAMMap::setScaleFactor(first, 2.0f);
    EXPECT_EQ(first->scale(), 2.0f);
    // The scale is the base times the factor and follows a change of either: 1 x 2 = 2 before, 0.5
    // x 2 = 1 now. The factor set earlier is kept.
    SLAMMap::setBaseScale(first, 0.5f);
    EXPECT_EQ(first->scale(), 1.0f);
    EXPECT_EQ(first->baseScale(), 0.5f);

    EXPECT_TRUE(SLAMMap::commit(first));
    // Committing a map that is already committed returns false.
    EXPECT_FALSE(SLAMMap::commit(first));

    // A negative count is refused and nothing is cleared.
    ASSERT_TRUE(first->keyframes.add(Made(*first)));
    EXPECT_FALSE(SLAMMap::resetForLoad(first, 4, 2, -1, 1, 3.0f));
    EXPECT_FALSE(SLAMMap::resetForLoad(first, 4, -2, 0, 1, 3.0f));
    EXPECT_EQ(first->keyframes.liveCount(), 1u);
    EXPECT_EQ(first->generation(), 1);
    // The accepted call empties the map and then takes the given numbers: revision 4 in place of
    // the 3 counted so far, two extra points and a stored count of 9. The base scale of 0.5
    // survives it.
    ASSERT_TRUE(SLAMMap::resetForLoad(first, 4, 2, 9, 1, 3.0f));
    EXPECT_EQ(first->keyframes.liveCount(), 0u);
    EXPECT_EQ(first->revision(), 4);
    EXPECT_EQ(first->storedCount, 9);
    EXPECT_EQ(first->extraPoints.size(), 2u);
    EXPECT_EQ(first->scale(), 1.5f);  // base 0.5 x 3
    EXPECT_TRUE(SLAMMap::commit(first));  // the clear took the commit back

    SLAMMap::setCalibrationFocal(first, 400, 410);
    EXPECT_EQ(first->calibration.focalX, 400);
    EXPECT_TRUE(first->calibration.valid);
    SLAMMap::destroy(first);
    SLAMMap::destroy(second);
}

// A map file's scale factor times the base must give a scale that is finite
// and above 0; any other leaves the read map at scale 1.
TEST(SLAMMaps, AFileScaleThatGivesNoUsableScaleLeavesOne)
{
    SLAMMap map(1, 1);
    ASSERT_TRUE(SLAMMap::setBaseScale(&map, 4.0f));
    // With base 4 the products are 2, 0, -12, infinity and NaN, so only the first can be used.
    // FLT_MAX is finite itself and fails only once multiplied.
    const struct
    {
        float factor;
        float scale;
    } cases[] = {{0.5f, 2.0f}, {0.0f, 1.0f}, {-3.0f, 1.0f}, {FLT_MAX, 1.0f},
                 {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.factor);
        // The same map is loaded again for each case. The second case starts from scale 2, so
        // reading 1 there shows that the scale is written, not merely left alone.
        ASSERT_TRUE(SLAMMap::resetForLoad(&map, 0, 0, 0, 0, c.factor));
        EXPECT_EQ(map.scale(), c.scale);
        EXPECT_EQ(map.baseScale(), 4.0f);
    }
}

TEST(KeyframeTables, CountersIdsAndGroups)
{
    SLAMMap map(1, 1);
    KeyframeTable& table = map.keyframes;
    // Ids: a given id on a table at next id 3 keeps the counter moving.
    table.setNextId(3);
    // The keyframe takes the given id 12, while the counter still goes from 3 to 4 as if it had
    // handed out its own.
    SmartPtr<Keyframe> twelve =
        table.createAndAdd(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), kIdentity, 12, nullptr,
                           KitTimestamp(), 1);
    ASSERT_TRUE(twelve);
    EXPECT_EQ(twelve->handle.id, 12);
    EXPECT_EQ(table.nextId(), 4);
    EXPECT_NE(twelve->flags & Keyframe::kFlagFirstInMap, 0u);
    EXPECT_EQ(map.findKeyframe(KeyframeHandle::idOnly(12)), twelve.get());
    // The all-ones id names nothing: it is skipped.
    table.setNextId(0xFFFF);
    // The counter is wider than the 16-bit id. 0xFFFF is passed over, 0x10000 gives id 0 in its
    // low bits, and the counter stops at 0x10001. This keyframe is never added, so it appears in
    // none of the counts below.
    EXPECT_EQ(Made(map)->handle.id, 0);
    EXPECT_EQ(table.nextId(), 0x10001);

    // Loaded and online keyframes; a loaded one's removal lowers the loaded count.
    SmartPtr<Keyframe> loaded = Made(map, 1 | uint64_t(2) << 32);
    loaded->flags |= Keyframe::kFlagLoaded;
    ASSERT_TRUE(table.add(loaded));
    EXPECT_EQ(loaded->group, 2);
    EXPECT_EQ(loaded->flags & Keyframe::kFlagFirstInMap, 0u);
    // The recount sorts the table's keyframes by their loaded flag: the one with id 12 is online,
    // this one loaded.
    table.recount();
    EXPECT_EQ(table.loadedCount, 1);
    EXPECT_EQ(table.onlineCount, 1);
    EXPECT_FALSE(table.add(loaded));  // already in a slot
    EXPECT_EQ(table.currentCount, 2);
    ASSERT_TRUE(table.remove(loaded->handle));
    EXPECT_EQ(table.loadedCount, 0);
    EXPECT_EQ(table.onlineCount, 1);
    EXPECT_EQ(table.removedCount, 1);
    // The handle no longer finds a keyframe, so a second removal returns false.
    EXPECT_FALSE(table.remove(loaded->handle));
    EXPECT_TRUE(table.checkHandles());

    // Groups: keyframes of groups 0 and 2 make -1 store 3.
    ASSERT_TRUE(table.add(Made(map, 1 | uint64_t(2) << 32)));
    // -1 asks for one past the highest group in use: the groups are 0 and 2, so 3. On an empty
    // table it gives 0, and advancing there stays at 0 too, as the checks after the clear show.
    table.setGroup(-1);
    EXPECT_EQ(table.groupNumber, 3);
    table.advanceGroup();
    EXPECT_EQ(table.groupNumber, 4);
    table.clear();
    EXPECT_EQ(table.nextId(), 0);
    EXPECT_EQ(table.groupNumber, 0);
    table.setGroup(-1);
    EXPECT_EQ(table.groupNumber, 0);
    table.advanceGroup();
    EXPECT_EQ(table.groupNumber, 0);
    // After a clear the first added keyframe is the map's first again.
    SmartPtr<Keyframe> again = Made(map);
    ASSERT_TRUE(table.add(again));
    EXPECT_NE(again->flags & Keyframe::kFlagFirstInMap, 0u);
    table.setGroup(table.maxGroup());
    EXPECT_EQ(table.groupNumber, 0);
}

TEST(KeyframeTables, ImagesAreCopiedWhenAskedAndDepthBecomesMetres)
{
    SmartPtr<SharedImage> millimetres(SharedImage::create(KitSize{3, 2}, kPixelFormatDepthUShort, 16));
    ASSERT_TRUE(millimetres);
    const uint16_t values[6] = {1500, 0, 1, 2000, 65535, 7};
    // Copied row by row, since the stride can be wider than the 6 bytes of three 16-bit values.
    for (int y = 0; y < 2; ++y)
        std::memcpy(millimetres->pixels() + y * millimetres->stride(), values + 3 * y, 6);
    SmartPtr<SharedImage> grey(SharedImage::create(KitSize{4, 4}, kPixelFormatGrayscale, 16));

    // Copy later: shared until prepared, then copies and metres.
    SmartPtr<Keyframe> later =
        Keyframe::build(nullptr, nullptr, millimetres.get(), grey.get(), Camera(500), kIdentity, KeyframeHandle{},
                        nullptr, 0);
    // With the last argument 0 the keyframe only shares the caller's images and marks the depth as
    // pending; prepare() then makes the copies and converts the depth.
    EXPECT_EQ(later->depthImage.get(), millimetres.get());
    EXPECT_EQ(later->depthPending, 1);
    EXPECT_EQ(later->prepared, 0);
    ASSERT_TRUE(later->prepare());
    EXPECT_EQ(later->prepared, 1);
    EXPECT_NE(later->colourImage.get(), grey.get());
    ASSERT_EQ(later->depthImage->format(), uint32_t(kPixelFormatDepthFloat));
    float metres[3];
    std::memcpy(metres, later->depthImage->pixels(), sizeof metres);
    // Millimetres divided by 1000: 1500 becomes 1.5, and 0 stays 0.
    EXPECT_FLOAT_EQ(metres[0], 1.5f);
    EXPECT_FLOAT_EQ(metres[1], 0.0f);
    // The second row, again found by the stride. Its middle value, 65535, is converted like any
    // other number and not treated as missing depth.
    std::memcpy(metres, later->depthImage->pixels() + later->depthImage->stride(), sizeof metres);
    EXPECT_FLOAT_EQ(metres[1], 65.535f);
    EXPECT_TRUE(later->convertDepthToMeters());  // already metres

    // Copy now: prepared at once; a depth image of another format stays.
    SmartPtr<Keyframe> now =
        Keyframe::build(nullptr, nullptr, grey.get(), nullptr, Camera(500), kIdentity, KeyframeHandle{}, nullptr, 1);
    // The grey image is passed in the depth place here. It is copied like a depth image, but the
    // conversion returns false and leaves its format as it was.
    EXPECT_EQ(now->prepared, 1);
    EXPECT_NE(now->depthImage.get(), grey.get());
    EXPECT_FALSE(now->convertDepthToMeters());
    EXPECT_EQ(now->depthImage->format(), uint32_t(kPixelFormatGrayscale));

    // The pyramid: level images wrapped until prepared, a built pyramid
    // copied at once; the scale level nearest a factor among its levels.
    KitVector<SmartPtr<SharedImage>> levels;
    for (int32_t side : {16, 8, 4})
    {
        SmartPtr<SharedImage> level(SharedImage::create(KitSize{side, side}, kPixelFormatGrayscale, 16));
        // Each level is filled with its own side length, so a pixel's value tells which level it
        // came from.
        std::memset(level->pixels(), side, static_cast<size_t>(level->stride()) * side);
        levels.pushBack(level);
    }
    SmartPtr<Keyframe> wrapped =
        Keyframe::build(nullptr, &levels, nullptr, nullptr, Camera(500), kIdentity, KeyframeHandle{}, nullptr, 0);
    ASSERT_TRUE(wrapped && wrapped->pyramid);
    EXPECT_EQ(wrapped->pyramidPending, 1);
    // The same pixel address shows that the level is wrapped and not copied, so the caller's
    // images must outlive this state.
    EXPECT_EQ(wrapped->pyramid->level(1).pixels(), levels[1]->pixels());
    int32_t level = -1;
    float levelScale = 0;
    // The levels have scales 1, 0.5 and 0.25. 0.3 is 0.05 from the last and 0.2 from the middle
    // one, so level 2 is chosen.
    EXPECT_TRUE(NearestScaleLevel(*wrapped, 0.3f, level, levelScale));
    EXPECT_EQ(level, 2);
    EXPECT_EQ(levelScale, 0.25f);
    ASSERT_TRUE(wrapped->prepare());
    EXPECT_EQ(wrapped->pyramidPending, 0);
    EXPECT_FALSE(wrapped->pyramid->sharesPixels());
    EXPECT_NE(wrapped->pyramid->level(1).pixels(), levels[1]->pixels());
    // The last pixel of the 4 x 4 level still holds 4, so the copy took the contents along.
    EXPECT_EQ(wrapped->pyramid->level(2).row(3)[3], 4);
    ImagePyramid source(3);
    ImageBuffer base;
    ASSERT_TRUE(base.resize(KitSize{32, 24}));
    ASSERT_TRUE(source.build(base, true, 16));
    // Both a built pyramid and level images are given, and the built one wins: level 0 is 32 wide,
    // not 16.
    SmartPtr<Keyframe> built =
        Keyframe::build(&source, &levels, nullptr, nullptr, Camera(500), kIdentity, KeyframeHandle{}, nullptr, 1);
    ASSERT_TRUE(built->pyramid);
    EXPECT_EQ(built->pyramid->levelCount(), 3);
    EXPECT_EQ(built->pyramid->level(0).width(), 32);
    EXPECT_NE(built->pyramid->level(0).pixels(), source.level(0).pixels());
    SmartPtr<Keyframe> none =
        Keyframe::build(nullptr, nullptr, nullptr, nullptr, Camera(500), kIdentity, KeyframeHandle{}, nullptr, 1);
    // Without a pyramid the call still succeeds and answers level 0, overwriting the 2 left from
    // the earlier call.
    EXPECT_TRUE(NearestScaleLevel(*none, 0.3f, level, levelScale));
    EXPECT_EQ(level, 0);

    // Rescaling from the base calibration: 1 and 1 give it back.
    now->rescaleCalibration(2, 3);
    EXPECT_EQ(now->calibration.focalX, 1000);
    EXPECT_EQ(now->calibration.focalY, 1500);
    // The factors do not build up: 500 x 2 = 1000 came from the base, and 1 starts from 500 again,
    // not from 1000.
    now->rescaleCalibration(1, 1);
    EXPECT_EQ(now->calibration.focalX, 500);
    EXPECT_EQ(now->calibration.principalX, now->baseCalibration.principalX);
}

// A snapshot's keyframe record shares the keyframe's images and features
// and copies the rest; assigning the same keyframe again changes no count;
// null drops the references but keeps the calibrations.
TEST(SnapshotKeyframes, AssignSharesImagesCopiesTheRestAndNullResets)
{
    SmartPtr<SharedImage> depth(SharedImage::create(KitSize{2, 2}, kPixelFormatDepthFloat, 16));
    // Only the reference count matters here, so a bare counted object stands in the features'
    // place.
    SmartPtr<KitRefCounted> features(new KitRefCounted());
    // A quarter turn about z with a shift, so the camera centre lies away from the origin and a
    // copied pose can be told from the reset one.
    const float pose[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3};
    SmartPtr<Keyframe> keyframe =
        Keyframe::build(nullptr, nullptr, depth.get(), nullptr, Camera(480), pose, KeyframeHandle{3, 9}, nullptr, 0);
    keyframe->features = features;
    keyframe->flags = 6;
    keyframe->group = 4;
    keyframe->activeObservations = 11;
    keyframe->rescaleCalibration(2, 2);

    SmartPtr<SnapshotKeyframe> record(new SnapshotKeyframe());
    record->assign(nullptr);  // a new record: only the reset values
    EXPECT_FALSE(record->handle.slotValid());
    EXPECT_EQ(record->calibration.focalX, 0);
    record->assign(keyframe.get());
    // Read after the first assign, so the counts include the record's own references. Assigning
    // again must leave them unchanged, and the null assign at the end must lower each by one.
    const int32_t depthCount = depth->getRefCount(), featureCount = features->getRefCount();
    record->assign(keyframe.get());
    EXPECT_EQ(depth->getRefCount(), depthCount);
    EXPECT_EQ(features->getRefCount(), featureCount);
    EXPECT_EQ(record->depthImage.get(), depth.get());
    EXPECT_EQ(record->handle, (KeyframeHandle{3, 9}));
    EXPECT_EQ(record->pose.centre[1], keyframe->pose.centre[1]);
    // Both calibrations are copied separately: the current one at 480 x 2 = 960 and the base still
    // at 480.
    EXPECT_EQ(record->calibration.focalX, 960);
    EXPECT_EQ(record->baseCalibration.focalX, 480);
    EXPECT_EQ(record->group, 4);
    EXPECT_EQ(record->activeObservations, 11u);

    record->assign(nullptr);
    EXPECT_EQ(depth->getRefCount(), depthCount - 1);
    EXPECT_EQ(features->getRefCount(), featureCount - 1);
    EXPECT_FALSE(record->handle.idValid());
    EXPECT_EQ(record->flags, 0u);
    EXPECT_EQ(record->pose.centre[0], 0);
    EXPECT_EQ(record->calibration.focalX, 960);  // the models stay
}
}

// The history's four arrays grow and shrink together; a count no array can
// hold changes none of them.
TEST(FrameHistories, ArraysResizeTogetherWithIdentityPosesAndDefaults)
{
    FrameHistory history;
    ASSERT_TRUE(history.resize(3));
    history.poses[0].pose[9] = 5;
    history.flags[0] = 1;
    history.values[0] = 9;
    history.records[0].trackingState = 2;
    // Growing from 3 to 40 must keep the entries already written and fill the new ones with
    // defaults, in the four arrays alike.
    ASSERT_TRUE(history.resize(40));
    EXPECT_EQ(history.flags.size(), 40u);
    EXPECT_EQ(history.values.size(), 40u);
    EXPECT_EQ(history.records.size(), 40u);
    EXPECT_EQ(history.poses[0].pose[9], 5);  // kept
    EXPECT_EQ(history.records[0].trackingState, 2);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(history.poses[39].pose[i], identity[i]);
    EXPECT_EQ(history.flags[39], 0);
    EXPECT_EQ(history.values[39], 0u);
    EXPECT_EQ(history.records[39].trackingState, -1);
    // The all-ones id stands for no keyframe in a new record, as tracking state -1 does for no
    // state yet.
    EXPECT_EQ(history.records[39].keyframeId, 0xFFFFFFFFu);
    // At twelve numbers a pose, this many entries need more bytes than size_t can count. The
    // refusal must leave every array at 40, or an index valid in one could run past the end of
    // another.
    EXPECT_FALSE(history.resize(SIZE_MAX / 4));
    EXPECT_EQ(history.size(), 40u);
    EXPECT_EQ(history.records.size(), 40u);
    // Shrinking drops entries from the end, so entry 0 keeps its flag.
    ASSERT_TRUE(history.resize(2));
    EXPECT_EQ(history.values.size(), 2u);
    EXPECT_EQ(history.flags[0], 1);
}
