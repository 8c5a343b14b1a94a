// SLAM map packages: the room's true keyframe map saved with its
// relocalisation entry and read back into a fresh map and a fresh entry,
// equal to what was saved and tracking the orbit as the original does;
// damaged, cut and incomplete packages refused; the description's edges
// (frames, statuses, scales, inactive keyframes, the invalid keyframe id,
// calibrations by place); the mends (a save's files beside the package,
// sparse ids, record growth, sizes and counts held to the bytes); the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMapCommands/Formats/KeyframeFeatures.h"
#include "Tracking/SLAMMapCommands/Formats/SLAMMapTextFormat.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/TempFolderTest.h"

namespace mappackages
{
using namespace VRIX;
using orvex::test::KitZipEntry;
using orvex::test::RoomPackageMap;
using orvex::test::SlamPose;

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The room map of five keyframes with its entry, made once per process.
RoomPackageMap& Room()
{
    static RoomPackageMap room;
    return room;
}

double Psnr(const ImageBuffer& a, const ImageBuffer& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.width() == 0)
        return 0.0;
    double sum = 0;
    for (int32_t y = 0; y < a.height(); ++y)
        for (int32_t x = 0; x < a.width(); ++x)
        {
            const double d = double(a.row(y)[x]) - double(b.row(y)[x]);
            sum += d * d;
        }
    const double mse = sum / (double(a.width()) * a.height());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The original map and the map read from its package: the same keyframes
// (ids, groups, times, cameras, poses, images within JPEG's error), points
// (positions and written normals to the text's six decimals, statuses) and
// sightings (keyframes, pixels, outlier marks).
void ExpectSameMap(SLAMMap& original, SLAMMap& loaded)
{
    ASSERT_EQ(loaded.keyframes.liveCount(), original.keyframes.liveCount());
    EXPECT_FLOAT_EQ(loaded.scale(), original.scale());
    original.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        SCOPED_TRACE(k->handle.id);
        const Keyframe* l = loaded.findKeyframe(KeyframeHandle::idOnly(k->handle.id));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->group, k->group);
        EXPECT_NE(l->flags & Keyframe::kFlagLoaded, 0u);
        EXPECT_NEAR(l->timestamp.toSeconds(), k->timestamp.toSeconds(), 1e-6);
        const CameraCalibration &a = k->calibration, &b = l->calibration;
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        EXPECT_EQ(b.model, a.model);
        for (const auto& [x, y] : {std::pair(a.focalX, b.focalX), std::pair(a.focalY, b.focalY),
                                   std::pair(a.principalX, b.principalX), std::pair(a.principalY, b.principalY)})
            EXPECT_NEAR(y, x, 1e-6 * std::max(1.0f, std::fabs(x)));
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(b.distortion[i], a.distortion[i], 1e-6);
        float p[12], q[12];
        k->pose.matrix(p);
        l->pose.matrix(q);
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(q[i], p[i], 1e-5) << i;
        ASSERT_TRUE(l->pyramid);
        EXPECT_EQ(l->pyramid->levelCount(), 4);
        EXPECT_GT(Psnr(k->pyramid->level(0), l->pyramid->level(0)), 35.0);
        EXPECT_EQ(l->observations.size(), k->observations.size());
        EXPECT_EQ(l->activeObservations, k->activeObservations);
    });
    uint64_t points = 0;
    original.points.forEach([&](const SmartPtr<MapPoint>& p) {
        if (p->valid == 0)
            return;
        ++points;
        SCOPED_TRACE(p->handle.id);
        MapPoint* l = loaded.points.findMapPoint(MapPointHandle::idOnly(p->handle.id)).get();
        ASSERT_NE(l, nullptr);
        // The normal as written: the stored one, or a point seen from few
        // directions (status 1, 2) its bins' average.
        float normal[3];
        WrittenPointNormal(*p, normal);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(l->position[i], p->position[i], 1e-6);
            EXPECT_NEAR(l->normal[i], normal[i], 1e-6);
        }
        EXPECT_EQ(l->status.load(), p->status.load());
        EXPECT_EQ(l->activeObservations, p->activeObservations);
        // Sighting by sighting, in the point's order.
        std::vector<const Observation*> mine, theirs;
        p->observations.forEach([&](const Observation* o) { mine.push_back(o); });
        l->observations.forEach([&](const Observation* o) { theirs.push_back(o); });
        ASSERT_EQ(theirs.size(), mine.size());
        for (size_t i = 0; i < mine.size(); ++i)
        {
            ASSERT_TRUE(theirs[i]->keyframe);
            EXPECT_EQ(theirs[i]->keyframe->handle.id, mine[i]->keyframe->handle.id);
            EXPECT_EQ(theirs[i]->active, mine[i]->active);
            EXPECT_NEAR(theirs[i]->image[0], mine[i]->image[0], 1e-6);
            EXPECT_NEAR(theirs[i]->image[1], mine[i]->image[1], 1e-6);
        }
    });
    EXPECT_EQ(loaded.points.live(), points);
}

// A map package object with the room's relocaliser.
SmartPtr<MapPackage> RoomPackage()
{
    SmartPtr<MapPackage> package(new MapPackage());
    package->setRelocalisationEngine(Room().relocaliser.get());
    return package;
}

bool LoadPackage(const std::string& path, SLAMMap& into, MapPackageLimits limits = {})
{
    SmartPtr<MapPackage> package(new MapPackage());
    package->limits = limits;
    SLAMMap::clear(&into);
    return package->load(path.c_str(), "room", orvex::test::SlamCamera(), &into);
}

bool LoadRecords(const std::string& path, KeyframeDatabase& database, MapHandle* made = nullptr,
                 MapPackageLimits limits = {})
{
    SmartPtr<MapPackage> package(new MapPackage());
    package->limits = limits;
    return package->loadRecords(path.c_str(), "room", &database, nullptr, made);
}

// The tracker's estimates of the orbit's frames after the first, each from
// the one before, on a snapshot of the map.
std::vector<SlamPose> TrackOrbit(SLAMMap& map, const std::vector<std::shared_ptr<ImagePyramid>>& frames)
{
    const RoomPackageMap& room = Room();
    SLAMMapSnapshot snapshot;
    snapshot.syncFrom(map);
    SLAMConfiguration configuration;
    configuration.pointSelectionSeed = 1;
    PoseTracker tracker(configuration);
    tracker.setCalibration(room.camera);
    SLAMTrackingResult statistics;
    std::vector<SlamPose> estimates;
    SlamPose prior = room.orbit.poses[0];
    for (size_t i = 1; i < frames.size(); ++i)
    {
        statistics.beginFrame(double(i) / 30.0);
        tracker.beginFrame(double(i) / 30.0);
        tracker.setPoseHypothesis(prior.m);
        PointTrackingFrame f;
        f.pyramid = frames[i].get();
        int32_t state = 0;
        float error = 0;
        EXPECT_TRUE(tracker.trackAgainstMap(f, snapshot, statistics, state, error)) << i;
        prior = SlamPose::of(tracker.pose());
        estimates.push_back(prior);
    }
    return estimates;
}

// Each entry's features by (keyframe id, point id), in their record order.
using FeatureRuns = std::map<std::pair<uint16_t, uint32_t>, std::vector<const DatabaseFeature*>>;
FeatureRuns RunsOf(const KeyframeDatabaseEntry& entry)
{
    FeatureRuns runs;
    for (const DatabaseKeyframe& r : entry.records)
        if (r.inUse)
            for (const DatabaseFeature& f : r.features)
                if (f.flag != 0)
                    runs[{f.keyframe.id, f.pointId}].push_back(&f);
    return runs;
}

class MapPackages : public orvex::test::TempFolderTest
{
protected:
    MapPackages() : TempFolderTest("map-packages") {}
    std::string at(const std::string& name) const { return folder + "/" + name; }
};

// The main road: the room map saved, read back whole into a fresh map and
// into a fresh relocalisation entry, both equal to what was saved; the
// tracker follows the orbit on the loaded map as on the original, and the
// relocaliser finds a frame against the loaded entry.
TEST_F(MapPackages, TheRoomMapComesBackEqualAndTracksTheOrbitAsBefore)
{
    RoomPackageMap& room = Room();
    const std::string path = at("room.map");
    SmartPtr<MapPackage> package = RoomPackage();
    package->setRevision(12);
    ASSERT_TRUE(package->save(path.c_str(), &room.map, true, 0));

    // Whole.
    SLAMMap loaded(2, 1);
    ASSERT_TRUE(LoadPackage(path, loaded));
    EXPECT_TRUE(loaded.committed());
    EXPECT_EQ(loaded.revision(), 12);  // the package's, not the map's
    EXPECT_EQ(loaded.keyframes.nextId(), room.map.keyframes.nextId());
    ExpectSameMap(room.map, loaded);

    // The relocalisation records.
    KeyframeDatabase database;
    MapHandle made = 0;
    ASSERT_TRUE(LoadRecords(path, database, &made));
    EXPECT_EQ(made, MakeMapHandle(1, 0));
    const KeyframeDatabaseEntry& read = *database.findEntry(made);
    EXPECT_EQ(std::string(read.name.c_str()), "room");
    {
        KeyframeDatabase& saved = room.relocaliser->database();
        KitLockGuard<KitMutex> guard(saved.lock());
        const KeyframeDatabaseEntry& entry = *saved.findEntry(room.map.handle());
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(read.centroid[i], entry.centroid[i], 1e-6);
        const FeatureRuns before = RunsOf(entry), after = RunsOf(read);
        ASSERT_FALSE(before.empty());
        ASSERT_EQ(after.size(), before.size());
        std::vector<float> scales;
        for (const auto& [key, features] : before)
        {
            const auto found = after.find(key);
            ASSERT_NE(found, after.end());
            ASSERT_EQ(found->second.size(), features.size());
            for (size_t i = 0; i < features.size(); ++i)
            {
                const DatabaseFeature &a = *features[i], &b = *found->second[i];
                EXPECT_EQ(std::memcmp(a.descriptor, b.descriptor, sizeof(a.descriptor)), 0);
                EXPECT_EQ(std::memcmp(&a.inverseNorm, &b.inverseNorm, 4), 0);
                EXPECT_EQ(b.orientation, a.orientation);
                EXPECT_EQ(b.scale, FromFixedAttribute(ToFixedAttribute(a.scale)));
                EXPECT_EQ(b.entry, made);
                EXPECT_EQ(b.featureIndex, -1);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(b.point[k], a.point[k], 1e-6);
                scales.push_back(b.scale);
            }
        }
        // The scales in use, as their fixed point reads them.
        for (float s : {1.0f, 0.6666259765625f, 0.5f})
            EXPECT_NE(std::find(scales.begin(), scales.end(), s), scales.end()) << s;
        // Each record: the keyframe's pose and camera.
        room.map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
            const DatabaseKeyframe& r = read.records[k->handle.id];
            EXPECT_TRUE(r.inUse);
            float pose[12];
            k->pose.matrix(pose);
            for (int i = 0; i < 12; ++i)
                EXPECT_NEAR(r.pose[i], pose[i], 1e-5);
            EXPECT_NEAR(r.intrinsics[0], k->calibration.focalX, 1e-4);
            EXPECT_NEAR(r.intrinsics[3], k->calibration.principalY, 1e-4);
        });
    }

    // The orbit tracked on both maps.
    std::vector<std::shared_ptr<ImagePyramid>> frames;
    for (size_t i = 0; i < room.orbit.poses.size(); ++i)
        frames.push_back(std::make_shared<ImagePyramid>(
            orvex::test::RenderPyramid(orvex::test::SlamScene::Room(11), room.camera, room.orbit.poses[i])));
    const std::vector<SlamPose> before = TrackOrbit(room.map, frames), after = TrackOrbit(loaded, frames);
    ASSERT_EQ(after.size(), before.size());
    double worstDistance = 0, worstAngle = 0;
    for (size_t i = 0; i < before.size(); ++i)
    {
        worstDistance = std::max(worstDistance, orvex::test::CentreDistance(before[i], after[i]));
        worstAngle = std::max(worstAngle, orvex::test::RotationDegrees(before[i], after[i]));
        EXPECT_LT(orvex::test::CentreDistance(before[i], room.orbit.poses[i + 1]), 0.01) << i;
    }
    EXPECT_LT(worstDistance, 0.0005);
    EXPECT_LT(worstAngle, 0.05);

    // A frame between keyframes relocalised against the loaded entry.
    SeedRandom(1);
    MapRelocaliser relocaliser(room.configuration);
    relocaliser.setCalibration(room.camera);
    MapHandle loadedEntry = 0;
    ASSERT_TRUE(relocaliser.loadMap(
        [&](KeyframeDatabase& d, MapHandle& handle) {
            SmartPtr<MapPackage> reader(new MapPackage());
            return reader->loadRecords(path.c_str(), "room", &d, nullptr, &handle) && (loadedEntry = handle) != 0;
        },
        KitString("saved")));
    ASSERT_TRUE(relocaliser.activateMap(loadedEntry));
    ASSERT_TRUE(relocaliser.relocalise(*frames[12]));
    ASSERT_EQ(relocaliser.results().size(), 1u);
    const SlamPose found = SlamPose::of(relocaliser.results()[0].pose);
    EXPECT_LT(orvex::test::CentreDistance(found, room.orbit.poses[12]), 0.02);
    EXPECT_LT(orvex::test::RotationDegrees(found, room.orbit.poses[12]), 1.0);
}

// ---- a small map made by hand

// A 64 x 48 textured grey image (which shifts its pattern).
ImageBuffer SmallImage(int32_t which)
{
    ImageBuffer image;
    image.resize(KitSize{64, 48});
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            image.row(y)[x] = uint8_t(128 + 90 * std::sin(0.4 * (x + 3 * which)) * std::cos(0.3 * y));
    return image;
}

CameraCalibration SmallCamera(float focal = 50.0f)
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({64, 48}, {focal, focal}, {32, 24}, none);
    return camera;
}

// Keyframes of the ids (a pose each along x, group = id % 2, time id + 0.5),
// four points in front of them (ids 10, 11, 12, 2^31; statuses 5, 7, 2, 10)
// seen by every keyframe, the sighting of point 11 from the last keyframe an
// outlier; and a relocalisation entry holding, per sighting, features at the
// four scales in use (descriptor bytes from the ids).
struct SmallMap
{
    explicit SmallMap(std::vector<uint16_t> ids = {0, 2}, bool withEntry = true) : relocaliser(configuration)
    {
        for (uint16_t id : ids)
        {
            ImagePyramid pyramid(4);
            pyramid.build(SmallImage(id), true, 16);
            const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.1f * id, 0, 0};
            SmartPtr<Keyframe> k = map.keyframes.createAndAdd(&pyramid, nullptr, nullptr, nullptr, SmallCamera(), pose,
                                                              id, nullptr, KitTimestamp::fromSeconds(id + 0.5),
                                                              uint64_t(id % 2) << 32 | 1);
            keyframes.push_back(k.get());
        }
        const uint32_t pointIds[4] = {10, 11, 12, 0x80000000u};
        const int32_t statuses[4] = {5, 7, 2, 10};
        for (int i = 0; i < 4; ++i)
        {
            SmartPtr<MapPoint> p = map.points.createPointWithId(pointIds[i], 0, 1, 1);
            const float position[3] = {0.05f * i - 0.07f, 0.02f * i, 2.0f + 0.1f * i};
            std::memcpy(p->position, position, sizeof(position));
            const float normal[3] = {0, 0, -1};
            std::memcpy(p->normal, normal, sizeof(normal));
            for (Keyframe* k : keyframes)
            {
                const float z = position[2];
                const float pixel[2] = {32 + 50 * (position[0] + k->pose.translation[0]) / z, 24 + 50 * position[1] / z};
                orvex::test::RecordObservation(*p, *k, pixel);
            }
            p->status = statuses[i];
            map.points.addPoint(p);
            points.push_back(p.get());
        }
        Observation* outlier = points[1]->findObservation(keyframes.back()->handle);
        points[1]->setObservationActive(outlier->handle, false);
        if (withEntry)
            fillEntry();
    }

    void fillEntry()
    {
        KeyframeDatabase& database = relocaliser.database();
        KitLockGuard<KitMutex> guard(database.lock());
        KeyframeDatabaseEntry* entry = database.createEntry(map.handle(), 0);
        entry->centroid[0] = 1.5f;
        entry->centroid[1] = -2.0f;
        entry->centroid[2] = 0.25f;
        for (Keyframe* k : keyframes)
        {
            DatabaseKeyframe& record = entry->records[k->handle.slot];
            record.inUse = 1;
            record.handle = k->handle;
            for (MapPoint* p : points)
                for (float scale : {1.0f, 0.666667f, 0.5f, 0.25f})
                {
                    DatabaseFeature f;
                    for (int b = 0; b < 36; ++b)
                        f.descriptor[b] = int8_t(b * 7 + p->handle.id + k->handle.id * 3 + int(scale * 8));
                    f.inverseNorm = 0.01f * (1 + k->handle.id);
                    std::memcpy(f.point, p->position, sizeof(f.point));
                    f.pointId = p->handle.id;
                    f.orientation = int16_t((p->handle.id * 37 + k->handle.id) % 1024);
                    f.keyframe = k->handle;
                    f.entry = map.handle();
                    f.flag = 1;
                    f.scale = scale;
                    record.features.pushBack(f);
                }
        }
    }

    SLAMMap map{3, 1};
    SLAMConfiguration configuration;
    MapRelocaliser relocaliser;
    std::vector<Keyframe*> keyframes;
    std::vector<MapPoint*> points;
};

// A package of the map with the options given, its bytes.
std::vector<uint8_t> SavedBytes(SmallMap& small, const std::string& path, KitVector<KitByteArray>* frames = nullptr)
{
    SmartPtr<MapPackage> package(new MapPackage());
    package->setRelocalisationEngine(&small.relocaliser);
    package->setFrames(frames);
    if (!package->save(path.c_str(), &small.map, true, 0))
        return {};
    return FileBytes(path);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return orvex::test::WriteBytes(path, bytes);
}

// A package's outer and inner entries, rewritten after an edit.
struct PackageEntries
{
    explicit PackageEntries(const std::vector<uint8_t>& package)
        : outer(orvex::test::ReadKitZipEntries(package)),
          inner(orvex::test::ReadKitZipEntries(ToBytes(orvex::test::KitZipEntryData(outer, "mapdata.bin"))))
    {
    }
    static std::vector<uint8_t> ToBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
    std::string innerData(const std::string& name) const { return orvex::test::KitZipEntryData(inner, name); }
    std::string outerData(const std::string& name) const { return orvex::test::KitZipEntryData(outer, name); }
    // The package again, the inner archive made of the inner entries.
    std::vector<uint8_t> bytes(bool stored = false) const
    {
        std::vector<KitZipEntry> in = inner, out = outer;
        for (KitZipEntry& e : in)
            e.deflated = !stored;
        const std::vector<uint8_t> data = orvex::test::MakeKitZip(in);
        out = orvex::test::WithKitZipEntry(out, "mapdata.bin", std::string(data.begin(), data.end()));
        for (KitZipEntry& e : out)
            e.deflated = !stored;
        return orvex::test::MakeKitZip(out);
    }

    std::vector<KitZipEntry> outer, inner;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> Names(const std::vector<KitZipEntry>& entries)
{
    std::vector<std::string> names;
    for (const KitZipEntry& e : entries)
        names.push_back(e.name);
    return names;
}

// The layout a small map's package takes: its entries in writing order, the
// description text, the feature file's records with their fixed-point
// scales and empty leaves, the sightings' runs; and what a load of it gives
// back (frames appended, the package forgetting them, the outlier mark).
TEST_F(MapPackages, ASmallMapsEntriesDescriptionAndFeatureFile)
{
    SmallMap small({0, 2});
    KitVector<KitByteArray> frames;
    const char jpeg[] = "\xFF\xD8 a frame's bytes as they are";
    frames.pushBack(KitByteArray(jpeg, sizeof(jpeg)));
    SmartPtr<MapPackage> package(new MapPackage());
    package->setRelocalisationEngine(&small.relocaliser);
    package->setFrames(&frames);
    const float low[3] = {-1, -2, -3}, high[3] = {4, 5, 6.25f};
    package->setBoundingBox(low, high);
    package->setCaptureAppVersion(2, 7, 1);
    package->setRevision(5);
    EXPECT_EQ(package->getRevision(), 5);
    const std::string path = at("small.map");
    ASSERT_TRUE(package->save(path.c_str(), &small.map, true, 0));
    EXPECT_EQ(package->frames(), nullptr);  // forgotten after the save

    const PackageEntries entries(FileBytes(path));
    EXPECT_EQ(Names(entries.outer),
              (std::vector<std::string>{"preview.jpg", "fr_0000.jpg", "target.info", "mapdata.bin"}));
    EXPECT_EQ(Names(entries.inner), (std::vector<std::string>{"kf_0000.jpg", "kf_0002.jpg", "map.json", "kf.feat"}));
    EXPECT_EQ(entries.outerData("fr_0000.jpg"), std::string(jpeg, sizeof(jpeg)));
    const std::string info = entries.outerData("target.info");
    const size_t saved = info.find("lastSaved=\"");
    ASSERT_NE(saved, std::string::npos);
    EXPECT_EQ(info.substr(0, saved),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<VRIXInfo xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xsi:noNamespaceSchemaLocation=\"VRIX_Dataset_info.xsd\">\n"
              "  <TargetSet version=\"3.4\">\n"
              "    <ObjectTarget version=\"2.0\" captureAppVersion=\"2.7.1\" ");
    EXPECT_EQ(info.substr(saved + 11 + 19),
              "\" maxFrameId='0' bbox=\"-1.0 -2.0 -3.0 4.0 5.0 6.2\"  />\n  </TargetSet>\n</VRIXInfo>\n");

    const std::string json = entries.innerData("map.json");
    for (const char* piece : {"{   \"version\": \"1.0\",\n    \"MapDefinition\": [\n        {   \"revision\": 5,\n",
                              "            \"referencePoint\": [ 1.500000, -2.000000, 0.250000 ],\n",
                              "            \"description\": \"\",\n            \"calibrations\": [\n",
                              "{   \"id\": 1,\n\t\t\t\t\t\"type\": \"rgb\",\n\t\t\t\t\t\"size\": [ 64, 48 ],\n",
                              "\t\t\t\t\t\t    \"calibrationIds\": [ 1 ],\n\t\t\t\t\t\t    \"timeStamp\": 2.500000,\n"
                              "\t\t\t\t\t\t    \"filename\": \"kf_0002.jpg\"\n",
                              "\t\t\t\t\t\"keyframeGroup\": 0,\n\t\t\t\t\t\"isActive\": true,\n",
                              "{\t\"id\": 2147483648,\n", "\t\t\t\t\t\"normalStatus\": 10\n",
                              "\t\t\t\t\t\"descriptorRef\": [ 4, 4 ],\n",
                              "\t\t\t\t\t\"keyframeId\": 2,\n", "\t\t\t\t\t\"isOutlier\": true\n",
                              "\n\t\t\t]\n        }\n\t]\n}\n"})
        EXPECT_NE(json.find(piece), std::string::npos) << piece;

    // 2 keyframes x 4 points x 4 scales, in sighting order.
    const std::string features = entries.innerData("kf.feat");
    ASSERT_EQ(features.size(), 6 + 46 * 32u);
    EXPECT_EQ(features.substr(0, 6), std::string("\x01\x00\x20\x00\x00\x00", 6));
    auto word = [&](size_t record, size_t at) {
        return uint16_t(uint8_t(features[6 + 46 * record + at]) | uint8_t(features[6 + 46 * record + at + 1]) << 8);
    };
    const uint16_t fixedScales[4] = {16384, 10922, 8192, 4096};
    for (size_t r = 0; r < 4; ++r)
    {
        EXPECT_EQ(word(r, 42), fixedScales[r]);
        EXPECT_EQ(word(r, 44), 0xFFFF);  // no search-tree leaf
    }

    // Loaded back: the frame appended, the list forgotten.
    KitVector<KitByteArray> read;
    read.pushBack(KitByteArray("kept", 4));
    SmartPtr<MapPackage> reader(new MapPackage());
    reader->setFrames(&read);
    SLAMMap loaded(4, 1);
    ASSERT_TRUE(reader->load(path.c_str(), "small", SmallCamera(), &loaded));
    EXPECT_EQ(reader->frames(), nullptr);
    EXPECT_EQ(std::string(reader->name().c_str()), "small");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1], frames[0]);
    ExpectSameMap(small.map, loaded);
    EXPECT_EQ(loaded.keyframes.nextId(), 3);
    EXPECT_EQ(loaded.findKeyframe(KeyframeHandle::idOnly(2))->group, 0);
    KeyframeDatabase database;
    ASSERT_TRUE(reader->loadRecords(path.c_str(), "small", &database, nullptr, nullptr));
    const KeyframeDatabaseEntry& entry = *database.entryAt(0);
    EXPECT_EQ(entry.nextPointId, 0x80000001u);
    EXPECT_EQ(entry.records[2].features[1].scale, 0.6666259765625f);
    EXPECT_EQ(entry.records[2].features[3].scale, 0.25f);

    // The package's own list of keyframes: a new entry names none.
    KitVector<MapPackage::KeyframeRef> references;
    ASSERT_TRUE(references.resize(2));
    EXPECT_EQ(references[1].keyframe, nullptr);
    EXPECT_EQ(references[1].handle, (KeyframeHandle{0xFFFF, 0xFFFF}));
}
}
