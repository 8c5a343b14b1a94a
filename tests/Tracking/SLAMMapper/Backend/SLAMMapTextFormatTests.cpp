// Map text files through the store: an orbit map written as a mapper
// would and read back whole through the text format, dumps of both, and
// the faulty files a reader meets (short and long lines, ids out of range,
// absent items, names leaving the folder, images that are no files).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"
#include "tests/support/SlamMapFiles.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;
using orvex::test::WriteSlamMapText;

// The tests share nothing but the fixture's folder: descriptions, data files, images and dumps are
// written there and read back by path. Each test builds its own maps and formats, so no state
// passes from one to the next.
class SLAMMapTextFiles : public orvex::test::TempFolderTest
{
protected:
    SLAMMapTextFiles() : TempFolderTest("slammap") {}
};

std::string ReadAll(const std::string& path)
{
    return orvex::test::ReadTextFile(path);
}

// Walks the items of a and looks each one up in b, so the counts compared first are what reveals
// items that only b has. The arguments are not interchangeable: b must be the loaded map, since
// its loaded flag and its count at load are checked too. A failed ASSERT inside a lambda leaves
// that item only, and the walk goes on with the next.
void ExpectSameMap(SLAMMap& a, SLAMMap& b)
{
    EXPECT_EQ(a.revision(), b.revision());
    EXPECT_EQ(a.scale(), b.scale());
    EXPECT_EQ(a.storedCount, b.storedCount);
    EXPECT_EQ(a.info().keyframeCount, b.info().keyframeCount);
    EXPECT_EQ(a.info().pointCount, b.info().pointCount);
    EXPECT_EQ(a.info().lineCount, b.info().lineCount);
    EXPECT_EQ(a.keyframes.nextId(), b.keyframes.nextId());
    a.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        SCOPED_TRACE(k->handle.id);
        Keyframe* other = b.findKeyframe(k->handle);
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other->flags & Keyframe::kFlagLoaded, 0u);
        // The text holds the rotation as angles, and the matrix is rebuilt from their sines and
        // cosines, so it is compared within a tolerance and not bit by bit.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(k->pose.rotation[i], other->pose.rotation[i], 1e-6);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(k->pose.translation[i], other->pose.translation[i], 1e-6);
        EXPECT_EQ(k->timestamp, other->timestamp);
        EXPECT_EQ(k->activeObservations, other->activeObservations);
        EXPECT_EQ(k->observations.size(), other->observations.size());
        const CameraCalibration &c = k->calibration, &d = other->calibration;
        EXPECT_EQ(c.focalX, d.focalX);
        EXPECT_EQ(c.principalY, d.principalY);
        EXPECT_EQ(c.model, d.model);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(c.distortion[i], d.distortion[i]);
        // A missing pyramid counts as one without levels, so a keyframe without an image matches
        // either form, and level 0 is touched only when both have it.
        const int levels = k->pyramid ? k->pyramid->levelCount() : 0;
        ASSERT_EQ(levels, other->pyramid ? other->pyramid->levelCount() : 0);
        if (levels > 0)
        {
            const ImageBuffer &p = k->pyramid->level(0), &q = other->pyramid->level(0);
            // Equal widths are a precondition of the memcmp below, which reads p's width from q's
            // rows as well.
            ASSERT_EQ(p.size().width, q.size().width);
            // Row by row, so that only pixels are compared and not what may lie between the end of
            // one row and the start of the next.
            for (int y = 0; y < p.height(); ++y)
                EXPECT_EQ(std::memcmp(p.row(y), q.row(y), size_t(p.width())), 0);
        }
        // Stops here on unequal sizes, because the loop indexes both lists with the same s.
        ASSERT_EQ(k->lineSegments.size(), other->lineSegments.size());
        for (uint64_t s = 0; s < k->lineSegments.size(); ++s)
        {
            const LineSegment &r = *k->lineSegments[s], &t = *other->lineSegments[s];
            EXPECT_EQ(r.feature->segmentId, t.feature->segmentId);
            EXPECT_NEAR(r.x0, t.x0, 1e-6);
            EXPECT_NEAR(r.y1, t.y1, 1e-6);
            EXPECT_NEAR(r.plane.offset, t.plane.offset, 1e-5);
        }
    });
    a.points.forEach([&](const SmartPtr<MapPoint>& p) {
        SCOPED_TRACE(p->handle.id);
        MapPoint* q = b.points.findMapPoint(MapPointHandle::idOnly(p->handle.id)).get();
        ASSERT_NE(q, nullptr);
        // Equal bits, not just near values: the digits in the file have to bring back the very
        // same float. Unlike ==, this also tells -0 from 0.
        EXPECT_EQ(std::memcmp(p->position, q->position, sizeof(p->position)), 0);
        EXPECT_EQ(std::memcmp(p->normal, q->normal, sizeof(p->normal)), 0);
        float m[3], n[3];
        // The normal got from the binned view directions has to survive the file as well as the
        // stored normal does.
        p->binNormal(m);
        q->binNormal(n);
        EXPECT_EQ(std::memcmp(m, n, sizeof(m)), 0);
        EXPECT_EQ(p->status, q->status);
        EXPECT_EQ(p->firstFlag, q->firstFlag);
        EXPECT_EQ(p->secondFlag, q->secondFlag);
        EXPECT_EQ(p->activeObservations, q->activeObservations);
        // Compared within the loaded point: the count noted at load has to equal the count it has
        // now.
        EXPECT_EQ(q->activeObservationsAtLoad, q->activeObservations);
        // The pairs below are indexed by the size of the first list, so unequal counts must stop
        // here.
        ASSERT_EQ(p->observations.liveCount(), q->observations.liveCount());
        // Collected in iteration order and compared pairwise: the same sightings in another order
        // would fail.
        std::vector<const Observation*> mine, theirs;
        p->observations.forEach([&](Observation* o) { mine.push_back(o); });
        q->observations.forEach([&](Observation* o) { theirs.push_back(o); });
        for (size_t i = 0; i < mine.size(); ++i)
        {
            EXPECT_EQ(mine[i]->keyframe->handle.id, theirs[i]->keyframe->handle.id);
            EXPECT_EQ(std::memcmp(mine[i]->image, theirs[i]->image, sizeof(mine[i]->image)), 0);
            EXPECT_EQ(std::memcmp(mine[i]->normalised, theirs[i]->normalised, sizeof(mine[i]->normalised)), 0);
            EXPECT_EQ(mine[i]->active, theirs[i]->active);
            EXPECT_EQ(mine[i]->value, theirs[i]->value);
        }
    });
    a.lines.forEach([&](const SmartPtr<MapLine>& l) {
        SCOPED_TRACE(l->handle.id);
        // Sought by id alone, as the points are.
        MapLine* m = b.lines.findLine(MapLineHandle::idOnly(l->handle.id)).get();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(l->sourceNumber, m->sourceNumber);
        EXPECT_EQ(l->valid, m->valid);
        EXPECT_EQ(l->secondFlag, m->secondFlag);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(l->geometry.start[i], m->geometry.start[i], 1e-6);
            EXPECT_NEAR(l->geometry.end[i], m->geometry.end[i], 1e-6);
            // The view offset has to come back exactly, while the end points beside it are allowed
            // a tolerance.
            EXPECT_EQ(l->viewOffset[i], m->viewOffset[i]);
        }
        // For the sightings of a line and its keyframes only the numbers are compared, not the
        // entries.
        EXPECT_EQ(l->observations.liveCount(), m->observations.liveCount());
        EXPECT_EQ(l->keyframes.size(), m->keyframes.size());
    });
}

// The main road: the orbit map written, read back through the factory's
// text format and the store, equal to the original, committed and
// published; the dumps of both are the same bytes.
TEST_F(SLAMMapTextFiles, TheOrbitMapReadsBackWholeThroughTheStore)
{
    SLAMMapStore store;
    SLAMMap* original = store.createMap();
    orvex::test::FillOrbitMap(*original);
    ASSERT_TRUE(original->committed());
    const std::string description = orvex::test::WriteSlamMapFiles(*original, folder);

    // Type 0 is the text format; the types tried at the end of this test give null.
    SmartPtr<MapFileFormat> format(MapFileFormat::create(0, nullptr));
    ASSERT_TRUE(format);
    SLAMMap* loaded = store.createMap();
    // Taken before the load, because the load itself advances it.
    const uint16_t generation = loaded->generation();
    ASSERT_TRUE(store.loadMap(format.get(), loaded, description.c_str(), "orbit", CameraCalibration()));
    EXPECT_TRUE(loaded->committed());
    EXPECT_GT(loaded->generation(), generation);  // cleared first
    ExpectSameMap(*original, *loaded);
    EXPECT_TRUE(SLAMMap::checkIntegrity(loaded));

    // A snapshot is acquired and released under a registered client's number, so the registration
    // comes first.
    const int32_t reader = store.registerClient("Tracker");
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(loaded->handle(), reader, nullptr);
    ASSERT_NE(snapshot, nullptr);
    // The loaded map's current generation in the snapshot shows that the load published its result
    // and that this is not an earlier state.
    EXPECT_EQ(snapshot->generation, loaded->generation());
    EXPECT_EQ(snapshot->keyframes.liveCount(), original->keyframes.liveCount());
    EXPECT_EQ(snapshot->points.size(), original->points.live());
    EXPECT_TRUE(store.releaseSnapshot(reader, snapshot, nullptr));

    const std::string pattern = folder + "/dump_%d_%03d.txt";
    ASSERT_FALSE(format->dump(pattern.c_str(), original));  // one number only
    ASSERT_TRUE(format->dump((folder + "/original_%03d.txt").c_str(), original));
    ASSERT_TRUE(format->dump((folder + "/loaded_%03d.txt").c_str(), loaded));
    // The pattern's number is the map's revision, so 007 means that both maps carry revision 7.
    // The check for an empty text keeps two unreadable dumps from passing as equal.
    const std::string dumped = ReadAll(folder + "/original_007.txt");
    EXPECT_FALSE(dumped.empty());
    EXPECT_EQ(dumped, ReadAll(folder + "/loaded_007.txt"));

    // The text format cannot save; the package types are not registered.
    EXPECT_FALSE(store.saveMap(format.get(), original->id(), (folder + "/saved").c_str(), 0));
    // No format at all is refused in the same way as one that cannot save.
    EXPECT_FALSE(store.saveMap(nullptr, original->id(), (folder + "/saved").c_str(), 0));
    for (int32_t type : {1, 2, 3, -1})
        EXPECT_EQ(MapFileFormat::create(type, nullptr), nullptr) << type;
}

// One faulty data file: its lines, whether the load succeeds, what the map
// then holds.
struct FaultCase
{
    const char* name;
    std::vector<std::string> lines;
    // The expected result of load, and with it whether the map ends up committed.
    bool loads;
    // May be empty, as in the cases whose load fails; the loop tests it before the call.
    std::function<void(SLAMMap&)> check;
};

// Fourteen fields, counting the kind as field 0: id 7, position (1, 2, 3), and in field 10 the
// status, here 4. Several cases share the line, and one lengthens it to 17 fields.
const std::string kPoint14 = "MapPoint 7 1 2 3 0 0 1 1 0 4 0 0 1";
// Id 3, translation, three angles, another number, the time in seconds, the image name and a last
// field of 0. The cases that want an image read put 1 there.
const std::string kKeyframe = "Keyframe 3 0 0 0 0 0 0 0 1.5 none.png 0";

std::vector<FaultCase> FaultCases()
{
    std::string longLine = "MapRevision 9";
    // Padded to exactly 255 characters, so MapScale begins where the reader cuts an overlong line
    // and starts the next one.
    longLine.resize(255, ' ');
    longLine += "MapScale 4";
    return {
        {"only comments and blank lines", {"# nothing", "", "   ", "#MapPoint 1"}, true,
         [](SLAMMap& m) {
             // A file without any record is still a successful load: the map is committed and no
             // keyframe id has been used.
             EXPECT_EQ(m.keyframes.nextId(), 0);
             EXPECT_TRUE(m.committed());
             EXPECT_EQ(m.points.live(), 0u);
         }},
        {"status 4 is not a status", {kPoint14}, true,
         [](SLAMMap& m) {
             MapPoint* p = m.points.findMapPoint(MapPointHandle::idOnly(7)).get();
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->position[2], 3.0f);
             // The unknown 4 becomes 0, and the rest of the point is kept. A 5 is stored as it is,
             // as the case with depth attributes shows.
             EXPECT_EQ(p->status, 0);
             EXPECT_EQ(p->firstFlag, 0);
             EXPECT_EQ(p->secondFlag, 1);
         }},
        {"calibration with 13, 12 and 16 fields",
         {"KeyframeCalibration 3 640 480 500 500 320 240 0.1 0.01 0 0 0", kKeyframe,
          "KeyframeCalibration 4 640 480 500 500 320 240 0.1 0.01 0 0", "Keyframe 4 0 0 0 0 0 0 0 0 x 0",
          "KeyframeCalibration 5 640 480 500 500 320 240 0.1 0.01 0 0 0 0 0 0.5", "Keyframe 5 0 0 0 0 0 0 0 0 x 0"},
         true,
         [](SLAMMap& m) {
             // Thirteen fields: the kind, the id, six numbers for size, focal lengths and
             // principal point, then five distortion coefficients. Those are enough for 0.1 and
             // 0.01 to be taken.
             const float* d3 = m.findKeyframe(KeyframeHandle::idOnly(3))->calibration.distortion;
             EXPECT_EQ(d3[0], 0.1f);
             EXPECT_EQ(d3[1], 0.01f);
             EXPECT_EQ(d3[2], 0.0f);
             // Twelve fields leave four coefficients, one too few, so none is taken: 0.1 and 0.01
             // stand in the line, but the distortion stays zero.
             const float* d4 = m.findKeyframe(KeyframeHandle::idOnly(4))->calibration.distortion;
             EXPECT_EQ(d4[0], 0.0f);
             EXPECT_EQ(d4[1], 0.0f);
             // Sixteen fields carry all eight coefficients; the last of them, 0.5, lands in entry
             // 7.
             EXPECT_EQ(m.findKeyframe(KeyframeHandle::idOnly(5))->calibration.distortion[7], 0.5f);
             EXPECT_EQ(m.findKeyframe(KeyframeHandle::idOnly(3))->calibration.focalX, 500.0f);
         }},
        {"keyframe id 70000 is 4464", {"Keyframe 70000 1 2 3 0 0 0.5 0 2 none.png 0"}, true,
         [](SLAMMap& m) {
             // Keyframe ids have 16 bits: 70000 - 65536 = 4464. The next free id follows the
             // wrapped value, not the one in the file.
             Keyframe* k = m.findKeyframe(KeyframeHandle::idOnly(4464));
             ASSERT_NE(k, nullptr);
             EXPECT_EQ(m.keyframes.nextId(), 4465);
             EXPECT_NEAR(k->pose.rotation[1], -std::sin(0.5f), 1e-6);  // about z, row by row
             EXPECT_EQ(k->pose.translation[2], 3.0f);
             EXPECT_EQ(k->timestamp.toSeconds(), 2.0);
             // The pyramid object exists even when no image was read; it just has no levels.
             EXPECT_EQ(k->pyramid->levelCount(), 0);
         }},
        {"an observation of an absent point ends the load",
         {kKeyframe, kPoint14, "Observation 8 3 1 1 0 0 0 0 0 1 0"}, false, nullptr},
        {"an observation of an absent keyframe ends the load",
         {kKeyframe, kPoint14, "Observation 7 9 1 1 0 0 0 0 0 1 0"}, false, nullptr},
        {"an observation from keyframe 65535 is skipped",
         {kKeyframe, kPoint14, "Observation 8 65535 1 1 0 0 0 0 0 1 0", "Observation 7 3 1 1 0.1 0.2 0 0 0 0 0.5"},
         true,
         [](SLAMMap& m) {
             // Point 8 does not exist, which ends the load in an earlier case. Here the line is
             // dropped for its keyframe id 65535 before the point matters, and the observation
             // after it is still read.
             MapPoint* p = m.points.findMapPoint(MapPointHandle::idOnly(7)).get();
             EXPECT_EQ(p->observations.liveCount(), 1u);
             EXPECT_EQ(p->activeObservations, 0u);  // field 10 was 0
             EXPECT_EQ(m.findKeyframe(KeyframeHandle::idOnly(3))->observations.size(), 1u);
         }},
        {"a 300-character line is two lines", {longLine, kKeyframe}, true,
         [](SLAMMap& m) {
             // Both values arrive only if the line is cut and its rest is read as a line of its
             // own.
             EXPECT_EQ(m.revision(), 9);
             EXPECT_EQ(m.scale(), 4.0f);
         }},
        {"comma, space, space-comma separate", {"MapRevision,5", kKeyframe}, true,
         [](SLAMMap& m) { EXPECT_EQ(m.revision(), 5); }},
        {"a space and a comma", {"MapRevision ,5", kKeyframe}, true, [](SLAMMap& m) { EXPECT_EQ(m.revision(), 5); }},
        {"two spaces and a comma leave field 1 empty", {"MapRevision  ,5", kKeyframe}, true,
         [](SLAMMap& m) { EXPECT_EQ(m.revision(), 0); }},
        {"lines shorter than their kind are skipped",
         {"MapPoint 1 2 3", "Keyframe 1 0 0", "Observation 1 2 3", "MapLine 1 2", "KeyframeCalibration 1 2"}, true,
         [](SLAMMap& m) {
             // Too few fields cost just the line itself, and the load goes on. A reference to an
             // absent point or keyframe, by contrast, ends it.
             EXPECT_EQ(m.points.live(), 0u);
             EXPECT_EQ(m.keyframes.liveCount(), 0u);
             EXPECT_EQ(m.lines.live(), 0u);
         }},
        {"depth attributes: 17 fields skipped, 20 read",
         {"MapPointsInfo 0 1 0", kPoint14 + " 4 5 6", "MapPoint 8 1 2 3 0 0 1 1 0 5 0 0 1 4 5 6 0 1 0"}, true,
         [](SLAMMap& m) {
             // The 1 in MapPointsInfo announces depth attributes, and a point then needs 14 + 6 =
             // 20 fields. With 17 the whole point is dropped, although its first 14 would do in a
             // file without depth.
             EXPECT_EQ(m.points.findMapPoint(MapPointHandle::idOnly(7)).get(), nullptr);
             MapPoint* p = m.points.findMapPoint(MapPointHandle::idOnly(8)).get();
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->depthSampled, 1);
             // The six added fields are the depth point (4, 5, 6) followed by the depth normal (0,
             // 1, 0).
             EXPECT_EQ(p->depthPoint[2], 6.0f);
             EXPECT_EQ(p->depthNormal[1], 1.0f);
             EXPECT_EQ(p->status, 5);
         }},
        {"numbers saturate", {"MapPoint 99999999999 1e300 -1e300 nan 0 0 1 0 0 0 0 0 1", kKeyframe}, true,
         [](SLAMMap& m) {
             // Out-of-range numbers stop at the limit of their type: the id at INT32_MAX, the
             // coordinates at plus and minus FLT_MAX. The nan becomes 0.
             MapPoint* p = m.points.findMapPoint(MapPointHandle::idOnly(uint32_t(INT32_MAX))).get();
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->position[0], FLT_MAX);
             EXPECT_EQ(p->position[1], -FLT_MAX);
             EXPECT_EQ(p->position[2], 0.0f);
         }},
        {"the extra point count is held to the file's size", {"MapPointsInfo 2000000000 0 0", kKeyframe}, true,
         [](SLAMMap& m) { EXPECT_LT(m.extraPoints.size(), 200u); }},
        {"segments of absent keyframes and sightings of keyframes without segments are skipped",
         {"KeyframeCalibration 0 640 480 500 500 320 240", kKeyframe, "MapLine 1 0 0 1 1 1 0 0 1 0 0 0 1 0",
          "LineSegment 9 0 10 10 100 10 50 10 0 0 0", "MapLineObs 0 3 0", "LineSegment 3 4 10 10 100 12 50 11 0 0 0",
          "MapLineObs 0 3 7", "MapLineObs 5 3 4"},
         true,
         [](SLAMMap& m) {
             // Of the two segments only the one of keyframe 3 stays, as there is no keyframe 9.
             Keyframe* k = m.findKeyframe(KeyframeHandle::idOnly(3));
             ASSERT_EQ(k->lineSegments.size(), 1u);
             // Segment 7 is not there: the first record is taken.
             MapLine* line = m.lines.findLine(MapLineHandle::idOnly(0)).get();
             ASSERT_NE(line, nullptr);
             EXPECT_EQ(line->observations.liveCount(), 1u);
             // This is 1 / sqrt(2), while the MapLine record holds only zeros and ones: the
             // direction has unit length after the load.
             EXPECT_NEAR(line->geometry.direction[0], 0.7071068f, 1e-6);
         }},
        {"a line sighting of an absent keyframe ends the load", {kKeyframe, "MapLineObs 0 4 0"}, false, nullptr},
        {"image names leaving the folder, and a folder as image, are not read",
         {"Keyframe 1 0 0 0 0 0 0 0 0 .. 1", "Keyframe 2 0 0 0 0 0 0 0 0 sub 1",
          "Keyframe 3 0 0 0 0 0 0 0 0 ../kf.png 1", "Keyframe 4 0 0 0 0 0 0 0 0 kf.png 1"},
         true,
         [](SLAMMap& m) {
             // A refused image does not fail the load: the keyframe is there, with an empty
             // pyramid.
             for (uint16_t id : {1, 2, 3})
                 EXPECT_EQ(m.findKeyframe(KeyframeHandle::idOnly(id))->pyramid->levelCount(), 0) << id;
             const KeyframePyramid& read = *m.findKeyframe(KeyframeHandle::idOnly(4))->pyramid;
             ASSERT_GT(read.levelCount(), 0);
             EXPECT_EQ(read.level(0).width(), 32);
             // Column 5 of row 3 in the x * y pattern the test writes: 5 * 3 = 15. Swapped or
             // shifted rows would show up here.
             EXPECT_EQ(read.level(0).row(3)[5], 15);
         }},
    };
}

TEST_F(SLAMMapTextFiles, FaultyFilesAreReadAsFarAsTheirLinesAllow)
{
    // An image beside the description, and a folder.
    ImageBuffer image;
    image.resize({32, 24});
    // The products wrap at 256, for example 31 * 23 = 713 is stored as 201, so the pattern varies
    // over the whole image.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            image.row(y)[x] = uint8_t(x * y);
    ASSERT_TRUE(orvex::test::WriteGreyPng(folder + "/kf.png", image));
    // Has to exist before the cases run: one of them names it as an image, and a missing entry
    // would be a different fault.
    std::filesystem::create_directory(folder + "/sub");
    for (const FaultCase& c : FaultCases())
    {
        SCOPED_TRACE(c.name);
        const std::string description = WriteSlamMapText(folder, c.lines);
        SLAMMapTextFormat format;
        // A new format and map for each case, so nothing read from one file can satisfy the checks
        // of the next.
        SLAMMap map(1, 1);
        // The commit has to follow the result: a load that ends early must leave the map
        // uncommitted, whatever it had read by then.
        EXPECT_EQ(format.load(description.c_str(), "", CameraCalibration(), &map), c.loads);
        if (c.loads)
            EXPECT_TRUE(map.committed());
        else
            EXPECT_FALSE(map.committed());
        // Calling an empty std::function throws, hence the test.
        if (c.check)
            c.check(map);
    }
    // The format's first-flag option gives every point its first flag.
    SLAMMapTextFormat flagged;
    // The same line gives a first flag of 0 in the cases above, so the 1 can only come from the
    // option.
    flagged.firstFlagOption = 1;
    SLAMMap map(1, 1);
    ASSERT_TRUE(flagged.load(WriteSlamMapText(folder, {kPoint14}).c_str(), "", CameraCalibration(), &map));
    EXPECT_EQ(map.points.findMapPoint(MapPointHandle::idOnly(7))->firstFlag, 1);
    // Beyond the pixel limit the load fails.
    SLAMMapTextFormat limited;
    // The image has 32 * 24 = 768 pixels and the limit is 767, one too few. Going over it ends the
    // whole load, unlike an image name that is refused.
    limited.limits.maxKeyframePixels = 32 * 24 - 1;
    SLAMMap small(1, 1);
    EXPECT_FALSE(limited.load(WriteSlamMapText(folder, {"Keyframe 4 0 0 0 0 0 0 0 0 kf.png 1"}).c_str(), "",
                              CameraCalibration(), &small));
}

TEST_F(SLAMMapTextFiles, DescriptionsThatNameNoDataFileInTheFolderAreRefused)
{
    // A readable data file is really there, so the descriptions that name it are refused for their
    // own form and not for want of data.
    const std::string data = folder + "/data.txt";
    orvex::test::WriteTextFile(data, "MapRevision 3\n");
    std::filesystem::create_directory(folder + "/folder.txt");
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"no Revision", "<SLAMMap><DataFile value=\"data.txt\"/></SLAMMap>"},
        {"Revision without value", "<SLAMMap><Revision/><DataFile value=\"data.txt\"/></SLAMMap>"},
        {"no DataFile", "<SLAMMap><Revision value=\"1\"/></SLAMMap>"},
        {"another root", "<Map><Revision value=\"1\"/><DataFile value=\"data.txt\"/></Map>"},
        {"not XML", "SLAMMap"},
        {"a missing data file", orvex::test::SlamMapDescription("absent.txt")},
        {"a data file a folder up", orvex::test::SlamMapDescription("../data.txt")},
        {"a data file in a subfolder", orvex::test::SlamMapDescription("sub/data.txt")},
        {"a folder as data file", orvex::test::SlamMapDescription("folder.txt")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same description, which is then loaded under an unchanged path.
        orvex::test::WriteTextFile(folder + "/map.xml", c.text);
        SLAMMapTextFormat format;
        SLAMMap map(1, 1);
        EXPECT_FALSE(format.load((folder + "/map.xml").c_str(), "", CameraCalibration(), &map));
    }
    SLAMMapTextFormat format;
    SLAMMap map(1, 1);
    EXPECT_FALSE(format.load((folder + "/absent.xml").c_str(), "", CameraCalibration(), &map));
    // The folder itself exists but is no file, so finding the path is not enough.
    EXPECT_FALSE(format.load(folder.c_str(), "", CameraCalibration(), &map));
}

TEST_F(SLAMMapTextFiles, TheDumpPrintsPosesAndPointsByStatus)
{
    SLAMMap map(1, 1);
    // Shows up twice: as 007 in the file name and in the first line of the dump.
    map.info().revision = 7;
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    // A turn of 0.5 rad about z, row by row, followed by the translation (1, 2, 3). The dump has
    // to turn the matrix back into the angles 0, 0, 0.5.
    const float pose[12] = {c, -s, 0, s, c, 0, 0, 0, 1, 1, 2, 3};
    map.keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), pose, 0, nullptr,
                               KitTimestamp(), 1);
    const float direction[3] = {0, 0, -1};
    // The points get the ids 0, 1 and 2 in this order. The dump prints status 5 as 1 with the
    // stored normal, 2 as 0 with the binned normal, and 0 as 0 with the stored normal.
    for (int32_t status : {5, 2, 0})
    {
        SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
        point->position[0] = 0.25f;
        point->normal[1] = 1.0f;
        // All three points get a view direction, so points 0 and 2 have a binned normal too, and
        // printing their stored one is a choice made by status.
        point->addViewDirection(direction);
        point->status = status;
        map.points.addPoint(point);
    }
    float bins[3];
    // Asked from the point with status 2 instead of being written out, so the expected text
    // follows whatever the bins yield.
    map.points.findMapPoint(MapPointHandle::idOnly(1))->binNormal(bins);
    char binLine[160];
    std::snprintf(binLine, sizeof(binLine), "Normal: %0.4f  %0.4f  %0.4f;  status = 0\n", bins[0], bins[1], bins[2]);

    SLAMMapTextFormat format;
    const std::string cwd = std::filesystem::current_path();
    // The pattern below has no folder, so the dump goes to the working directory, which is moved
    // for this one call.
    std::filesystem::current_path(folder);
    const bool dumped = format.dump("baMAPfile_after_%03d.txt", &map);
    // Restored before the result is asserted: a failing ASSERT returns at once and would leave the
    // later tests in this folder.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(dumped);
    const std::string text = ReadAll(folder + "/baMAPfile_after_007.txt");
    // The whole text is compared, so spacing, the order of the points and the number of decimals
    // are part of the format.
    EXPECT_EQ(text, std::string("Map revision: 7\n"
                                "Camera: 0\n"
                                "Translation: 1.0000  2.0000  3.0000\n"
                                "Rotation: 0.0000  0.0000  0.5000\n"
                                "Point: 0   Coordinates: 0.2500  0.0000  0.0000     "
                                "Normal: 0.0000  1.0000  0.0000;  status = 1\n"
                                "Point: 1   Coordinates: 0.2500  0.0000  0.0000     ") +
                        binLine +
                        "Point: 2   Coordinates: 0.2500  0.0000  0.0000     "
                        "Normal: 0.0000  1.0000  0.0000;  status = 0\n");
    // Makes sure the binned normal differs from the stored one; otherwise the line of point 1
    // could not tell which was printed.
    EXPECT_NE(std::string(binLine), "Normal: 0.0000  1.0000  0.0000;  status = 0\n");
    // The dump does not create a missing folder, and a pattern whose conversion is not an integer
    // is refused.
    EXPECT_FALSE(format.dump((folder + "/absent/x_%d.txt").c_str(), &map));
    EXPECT_FALSE(format.dump((folder + "/x_%s.txt").c_str(), &map));
}
}
