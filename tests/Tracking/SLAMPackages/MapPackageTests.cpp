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
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMPackages/Formats/KeyframeFeatures.h"
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"
#include "Tracking/SLAMPackages/FixedDecimals.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/TempFolderTest.h"
#include "Platform/Services/Image.h"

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

    // A frame between keyframes relocalised against the loaded entry, through
    // its postings in the index.
    SeedRandom(1);
    MapRelocaliser relocaliser(room.configuration), linear(room.configuration);
    MapHandle loadedEntry = 0;
    for (MapRelocaliser* r : {&relocaliser, &linear})
    {
        r->setCalibration(room.camera);
        ASSERT_TRUE(r->loadMap(
            [&](KeyframeDatabase& d, MapHandle& handle) {
                SmartPtr<MapPackage> reader(new MapPackage());
                return reader->loadRecords(path.c_str(), "room", &d, nullptr, &handle) && (loadedEntry = handle) != 0;
            },
            KitString("saved")));
        ASSERT_TRUE(r->activateMap(loadedEntry));
    }
    ASSERT_TRUE(relocaliser.relocalise(*frames[12]));
    ASSERT_EQ(relocaliser.results().size(), 1u);
    const SlamPose found = SlamPose::of(relocaliser.results()[0].pose);
    EXPECT_LT(orvex::test::CentreDistance(found, room.orbit.poses[12]), 0.02);
    EXPECT_LT(orvex::test::RotationDegrees(found, room.orbit.poses[12]), 1.0);
    // Every frame of the orbit against the stored entry, under four draws of
    // the solver: the index solves (within 2 cm and a degree) at least 95% as
    // many as the linear search (150 and 156 of 156 here). The index finds
    // about 94% of the linear search's matches; its poses lie about 1 cm off
    // as the linear search's do, so which frames pass 2 cm turns on the
    // draws (36, 38, 38 and 38 of 39 under the four; under the first alone
    // 38 with the walk keyed by each branch's own distance, 39 with twice
    // the leaves).
    linear.setIndexedSearch(false);
    int solved[2] = {0, 0};
    for (uint32_t draw = 1; draw <= 4; ++draw)
        for (size_t i = 1; i < frames.size(); ++i)
            for (int mode = 0; mode < 2; ++mode)
            {
                MapRelocaliser& r = mode == 0 ? relocaliser : linear;
                SeedRandom(draw);
                if (!r.relocalise(*frames[i]) || r.results().empty())
                    continue;
                const SlamPose pose = SlamPose::of(r.results()[0].pose);
                solved[mode] += orvex::test::CentreDistance(pose, room.orbit.poses[i]) < 0.02 &&
                                orvex::test::RotationDegrees(pose, room.orbit.poses[i]) < 1.0;
            }
    EXPECT_GT(solved[1], 0);
    EXPECT_GE(solved[0] * 100, solved[1] * 95) << solved[0] << " of " << solved[1];
}

// ---- a small map made by hand

using SmallMap = orvex::test::SmallPackageMap;
using orvex::test::SmallPackageCamera;

CameraCalibration SmallCamera(float focal = 50.0f)
{
    return SmallPackageCamera(focal);
}

// A package of the map, its bytes (none when the save fails).
std::vector<uint8_t> SavedBytes(SmallMap& small, const std::string& path, KitVector<KitByteArray>* frames = nullptr)
{
    return orvex::test::SaveSmallPackage(small, path, frames) ? FileBytes(path) : std::vector<uint8_t>();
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

// The entries of the small map's package (keyframes 0 and 2) saved at the
// path with one frame.
PackageEntries SmallPackageWithFrame(const std::string& path)
{
    SmallMap small({0, 2});
    KitVector<KitByteArray> frames;
    frames.pushBack(KitByteArray("\xFF\xD8 frame", 8));
    return PackageEntries(SavedBytes(small, path, &frames));
}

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
    ImageBuffer24 preview;
    ASSERT_TRUE(preview.createFilled(KitSize{16, 8}, Pixel24{{200, 30, 40}}));
    package->setPreviewImage(preview);
    preview.release();  // the package keeps a copy
    EXPECT_EQ(package->previewImage().width(), 16);
    EXPECT_EQ(package->getRevision(), 5);
    const std::string path = at("small.map");
    ASSERT_TRUE(package->save(path.c_str(), &small.map, true, 0));
    EXPECT_EQ(package->frames(), nullptr);  // forgotten after the save

    const PackageEntries entries(FileBytes(path));
    EXPECT_EQ(Names(entries.outer),
              (std::vector<std::string>{"preview.jpg", "fr_0000.jpg", "target.info", "mapdata.bin"}));
    EXPECT_EQ(Names(entries.inner), (std::vector<std::string>{"kf_0000.jpg", "kf_0002.jpg", "map.json", "kf.feat"}));
    EXPECT_EQ(entries.outerData("fr_0000.jpg"), std::string(jpeg, sizeof(jpeg)));
    const std::string previewJpeg = entries.outerData("preview.jpg");
    orvex::ui::DecodedImage decoded;
    ASSERT_TRUE(orvex::ui::DecodeImageData(reinterpret_cast<const uint8_t*>(previewJpeg.data()), previewJpeg.size(),
                                           decoded, false));
    EXPECT_EQ(decoded.width, 16);
    EXPECT_EQ(decoded.height, 8);
    EXPECT_EQ(decoded.model, orvex::ui::ColorModel::kRGB);
    EXPECT_NEAR(decoded.data[0], 200, 8);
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
              "\" maxFrameId='0' bbox=\"-1.0 -2.0 -3.0 4.0 5.0 6.2\" />\n  </TargetSet>\n</VRIXInfo>\n");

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

std::string ReplacedAll(std::string text, const std::string& from, const std::string& to)
{
    size_t count = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()), ++count)
        text.replace(at, from.size(), to);
    EXPECT_GT(count, 0u) << from;
    return text;
}

// Whether the whole load and the records' load of the package's bytes
// succeed (frames read when a list is given).
std::pair<bool, bool> Loads(const std::string& path, const std::vector<uint8_t>& bytes, bool withFrames = true,
                            const CameraCalibration& defaultCamera = SmallCamera(),
                            const std::function<void(SLAMMap&, KeyframeDatabase&)>& check = nullptr)
{
    EXPECT_TRUE(WriteFile(path, bytes));
    KitVector<KitByteArray> frames;
    SmartPtr<MapPackage> package(new MapPackage());
    if (withFrames)
        package->setFrames(&frames);
    SLAMMap map(5, 1);
    const bool whole = package->load(path.c_str(), "small", defaultCamera, &map);
    KeyframeDatabase database;
    const bool records = package->loadRecords(path.c_str(), "small", &database, nullptr, nullptr);
    if (check)
        check(map, database);
    return {whole, records};
}

// A byte of every entry's data flipped (CRCs no longer hold), the archive
// cut at 16 places and every entry taken out, each refused by the loads
// that read that entry; a damaged or missing preview, which no load reads,
// is not.
TEST_F(MapPackages, DamagedCutAndIncompletePackagesAreRefusedByTheLoadsThatReadThem)
{
    const PackageEntries entries = SmallPackageWithFrame(at("saved.map"));
    const std::string path = at("damaged.map");
    const std::vector<uint8_t> stored = entries.bytes(true);
    ASSERT_EQ(Loads(path, stored), std::make_pair(true, true));

    // Which loads read which entry: the whole load, the records' load.
    const std::map<std::string, std::pair<bool, bool>> reads = {
        {"preview.jpg", {false, false}}, {"fr_0000.jpg", {true, false}}, {"target.info", {true, false}},
        {"mapdata.bin", {true, true}},   {"kf_0000.jpg", {true, false}}, {"kf_0002.jpg", {true, false}},
        {"map.json", {true, true}},      {"kf.feat", {false, true}}};
    auto expectRefused = [&](const std::string& what, const std::string& entry, std::pair<bool, bool> loads) {
        const std::pair<bool, bool> read = reads.at(entry);
        EXPECT_EQ(loads.first, !read.first) << what << " " << entry;
        EXPECT_EQ(loads.second, !read.second) << what << " " << entry;
    };
    const std::vector<size_t> outer = orvex::test::StoredKitZipDataOffsets(stored);
    ASSERT_EQ(outer.size(), entries.outer.size());
    for (size_t i = 0; i < outer.size(); ++i)
    {
        std::vector<uint8_t> flipped = stored;
        flipped[outer[i] + entries.outer[i].data.size() / 2] ^= 0x10;
        expectRefused("flipped", entries.outer[i].name, Loads(path, flipped));
    }
    // Inside the map data archive: its entries' CRCs, the outer one sound.
    std::vector<KitZipEntry> inner = entries.inner;
    for (KitZipEntry& e : inner)
        e.deflated = false;
    const std::vector<uint8_t> innerStored = orvex::test::MakeKitZip(inner);
    const std::vector<size_t> offsets = orvex::test::StoredKitZipDataOffsets(innerStored);
    ASSERT_EQ(offsets.size(), inner.size());
    for (size_t i = 0; i < offsets.size(); ++i)
    {
        std::vector<uint8_t> flipped = innerStored;
        flipped[offsets[i] + inner[i].data.size() / 2] ^= 0x10;
        const std::vector<KitZipEntry> wrapped = orvex::test::WithKitZipEntry(
            entries.outer, "mapdata.bin", std::string(flipped.begin(), flipped.end()));
        expectRefused("flipped", inner[i].name, Loads(path, orvex::test::MakeKitZip(wrapped)));
    }
    // Cut anywhere: no directory to mount.
    const std::vector<uint8_t> whole = entries.bytes();
    for (size_t c = 1; c <= 16; ++c)
    {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(whole.size() * c / 17));
        EXPECT_EQ(Loads(path, cut), std::make_pair(false, false)) << c;
    }
    // Every entry missing in turn.
    for (const KitZipEntry& e : entries.outer)
        expectRefused("missing", e.name,
                      Loads(path, orvex::test::MakeKitZip(orvex::test::WithoutKitZipEntry(entries.outer, e.name))));
    for (const KitZipEntry& e : entries.inner)
    {
        PackageEntries without = entries;
        without.inner = orvex::test::WithoutKitZipEntry(entries.inner, e.name);
        expectRefused("missing", e.name, Loads(path, without.bytes()));
    }
}

// One edit of a package's description or feature file: the entry, the text
// replaced (every occurrence, or the last one), and what each load answers.
struct PackageEdit
{
    const char* what;
    const char* entry;
    std::string from, to;
    bool load, records;
    std::function<void(SLAMMap&, KeyframeDatabase&)> check = nullptr;
    bool every = false;
};

std::string EditedText(std::string text, const PackageEdit& edit)
{
    if (edit.every)
        return ReplacedAll(text, edit.from, edit.to);
    const size_t at = text.rfind(edit.from);
    EXPECT_NE(at, std::string::npos) << edit.what;
    if (at != std::string::npos)
        text.replace(at, edit.from.size(), edit.to);
    return text;
}

// The readers' edges on hand-edited packages of the small map (keyframes 0
// and 2, points 10, 11, 12 and 2^31): statuses, inactive keyframes, the
// invalid keyframe id, calibrations by place, runs of the feature file,
// sparse ids, record growth, and the description's own attributes.
TEST_F(MapPackages, HandEditedDescriptionsAndFeatureFiles)
{
    const PackageEntries entries = SmallPackageWithFrame(at("saved.map"));
    const std::string path = at("edited.map");
    auto status = [](uint32_t id, int32_t expected) {
        return [=](SLAMMap& map, KeyframeDatabase&) {
            const SmartPtr<MapPoint>& p = map.points.findMapPoint(MapPointHandle::idOnly(id));
            ASSERT_TRUE(p);
            EXPECT_EQ(p->status.load(), expected);
        };
    };
    const std::string countBeyond = [&] {
        std::string feat = entries.innerData("kf.feat");
        feat[2] = 33;
        return feat;
    }();
    const std::vector<PackageEdit> edits = {
        {"status 3", "map.json", "\"normalStatus\": 10", "\"normalStatus\": 3", true, true, status(0x80000000u, 0)},
        {"status 4", "map.json", "\"normalStatus\": 10", "\"normalStatus\": 4", true, true, status(0x80000000u, 0)},
        {"status 11", "map.json", "\"normalStatus\": 10", "\"normalStatus\": 11", true, true, status(0x80000000u, 0)},
        {"status 0", "map.json", "\"normalStatus\": 10", "\"normalStatus\": 0", true, true, status(0x80000000u, 0)},
        {"an inactive keyframe", "map.json", "\"isActive\": true", "\"isActive\": false", true, true,
         [](SLAMMap& map, KeyframeDatabase&) {
             const Keyframe* k = map.findKeyframe(KeyframeHandle::idOnly(2));
             ASSERT_NE(k, nullptr);
             EXPECT_FALSE(k->pyramid);
             EXPECT_TRUE(map.findKeyframe(KeyframeHandle::idOnly(0))->pyramid);
         }},
        {"keyframe 65535", "map.json", "{   \"id\": 2,\n\t\t\t\t\t\"pose\"", "{   \"id\": 65535,\n\t\t\t\t\t\"pose\"", false,
         false},
        {"a sighting of keyframe 65535", "map.json", "\"keyframeId\": 2,", "\"keyframeId\": 65535,", true, true,
         [](SLAMMap& map, KeyframeDatabase& database) {
             EXPECT_EQ(map.findKeyframe(KeyframeHandle::idOnly(2))->observations.size(), 3u);
             // Its run is not attached either: point 2^31's features in
             // keyframe 2 are gone.
             const DatabaseKeyframe& r = database.entryAt(0)->records[2];
             EXPECT_EQ(r.features.size(), 12u);
         }},
        {"a sighting of a missing keyframe", "map.json", "\"keyframeId\": 2,", "\"keyframeId\": 9,", false, true},
        {"a repeated keyframe id", "map.json", "{   \"id\": 2,\n\t\t\t\t\t\"pose\"", "{   \"id\": 0,\n\t\t\t\t\t\"pose\"",
         false, true},
        {"a calibration past the list", "map.json", "\"calibrationIds\": [ 1 ]", "\"calibrationIds\": [ 7 ]", true,
         false,
         [](SLAMMap& map, KeyframeDatabase&) {
             EXPECT_EQ(map.findKeyframe(KeyframeHandle::idOnly(2))->calibration.focalX, 70.0f);  // the default
             EXPECT_EQ(map.findKeyframe(KeyframeHandle::idOnly(0))->calibration.focalX, 50.0f);
         }},
        {"a run past the feature file", "map.json", "\"descriptorRef\": [ 28, 4 ]", "\"descriptorRef\": [ 30, 4 ]", true,
         false},
        {"a negative run", "map.json", "\"descriptorRef\": [ 28, 4 ]", "\"descriptorRef\": [ 28, -4 ]", true, false},
        {"runs naming more records than the file has", "map.json", "\"descriptorRef\": [ 0, 4 ]",
         "\"descriptorRef\": [ 0, 32 ]", true, false},
        {"a point of id 4294967294", "map.json", "\": 12,", "\": 4294967294,", true, true,
         [](SLAMMap& map, KeyframeDatabase& database) {
             EXPECT_TRUE(map.points.findMapPoint(MapPointHandle::idOnly(4294967294u)));
             EXPECT_EQ(database.entryAt(0)->nextPointId, 4294967295u);
         },
         true},
        {"a point of the all-ones id", "map.json", "{\t\"id\": 12,", "{\t\"id\": 4294967295,", false, true},
        {"a negative revision", "map.json", "\"revision\": 0,", "\"revision\": -1,", false, true},
        {"not JSON", "map.json", "{   \"version\"", "{{", false, false},
        {"keyframe 511", "map.json", "{   \"id\": 2,\n\t\t\t\t\t\"pose\"", "{   \"id\": 511,\n\t\t\t\t\t\"pose\"", false,
         true},
        // A small description pays for no more than the records an entry
        // starts with.
        {"keyframe 512", "map.json", "{   \"id\": 2,\n\t\t\t\t\t\"pose\"", "{   \"id\": 512,\n\t\t\t\t\t\"pose\"", false,
         false},
        {"a feature count past the bytes", "kf.feat", entries.innerData("kf.feat"), countBeyond, true, false},
        {"no capture version, time or box", "target.info",
         " captureAppVersion=\"1.0.0\" lastSaved=\"" + entries.outerData("target.info").substr(
                                                             entries.outerData("target.info").find("lastSaved=\"") + 11, 19) +
             "\" maxFrameId='0' bbox=\"0.0 0.0 0.0 1.0 1.0 1.0\"",
         " maxFrameId='0'", true, true},
        {"a target set without a version", "target.info", "<TargetSet version=\"3.4\">", "<TargetSet>", false, true},
        {"no object target", "target.info", "<ObjectTarget version", "<Target version", false, true},
        {"frame id 100000", "target.info", "maxFrameId='0'", "maxFrameId='100000'", true, true},
        {"frame id 100001", "target.info", "maxFrameId='0'", "maxFrameId='100001'", false, true},
        {"frame id 12x", "target.info", "maxFrameId='0'", "maxFrameId='12x'", false, true},
        {"frame id -1", "target.info", "maxFrameId='0'", "maxFrameId='-1'", false, true},
        {"an empty frame id", "target.info", "maxFrameId='0'", "maxFrameId=''", false, true},
    };
    for (const PackageEdit& edit : edits)
    {
        PackageEntries edited = entries;
        std::vector<KitZipEntry>& list = std::string(edit.entry) == "target.info" ? edited.outer : edited.inner;
        list = orvex::test::WithKitZipEntry(list, edit.entry,
                                            EditedText(orvex::test::KitZipEntryData(list, edit.entry), edit));
        const std::pair<bool, bool> loads = Loads(path, edited.bytes(), false, SmallCamera(70.0f), [&](SLAMMap& map, KeyframeDatabase& database) {
            if (edit.check)
                edit.check(map, database);
        });
        EXPECT_EQ(loads.first, edit.load) << edit.what;
        EXPECT_EQ(loads.second, edit.records) << edit.what;
    }

    // A description padded to pay for more records takes keyframe 999.
    PackageEntries padded = entries;
    std::string json = Replaced(padded.innerData("map.json"), "{   \"id\": 2,\n\t\t\t\t\t\"pose\"",
                                "{   \"id\": 999,\n\t\t\t\t\t\"pose\"");
    json += std::string(1000 * 64 - json.size(), ' ');
    padded.inner = orvex::test::WithKitZipEntry(padded.inner, "map.json", json);
    EXPECT_EQ(Loads(path, padded.bytes(), false).second, true);
}

// A map without keyframes or points: its description ends after
// "description", it saves without a frame list (no frames, no "maxFrameId")
// and without a database entry (reference point 0), and its load empties a
// map that held content, whose next keyframe id is then 0.
TEST_F(MapPackages, AnEmptyMapSavesAndEmptiesTheMapItIsReadInto)
{
    SLAMMap empty(6, 1);
    SLAMConfiguration configuration;
    MapRelocaliser relocaliser(configuration);
    SmartPtr<MapPackage> package(new MapPackage());
    package->setRelocalisationEngine(&relocaliser);
    const std::string path = at("empty.map");
    ASSERT_TRUE(package->save(path.c_str(), &empty, true, 0));
    const PackageEntries entries(FileBytes(path));
    EXPECT_EQ(Names(entries.outer), (std::vector<std::string>{"preview.jpg", "target.info", "mapdata.bin"}));
    EXPECT_EQ(entries.outerData("target.info").find("maxFrameId"), std::string::npos);
    const std::string json = entries.innerData("map.json");
    EXPECT_NE(json.find("\"referencePoint\": [ 0.000000, 0.000000, 0.000000 ]"), std::string::npos);
    EXPECT_EQ(json.substr(json.find("\"description\"")), "\"description\": \"\"\n        }\n\t]\n}\n");
    EXPECT_EQ(entries.innerData("kf.feat"), std::string("\x01\x00\x00\x00\x00\x00", 6));

    SmallMap small({4});
    ASSERT_TRUE(small.map.keyframes.liveCount() == 1);
    SmartPtr<MapPackage> reader(new MapPackage());
    ASSERT_TRUE(reader->load(path.c_str(), "empty", SmallCamera(), &small.map));
    EXPECT_EQ(small.map.keyframes.liveCount(), 0u);
    EXPECT_EQ(small.map.points.live(), 0u);
    EXPECT_EQ(small.map.keyframes.nextId(), 0);
    KeyframeDatabase database;
    EXPECT_TRUE(reader->loadRecords(path.c_str(), "empty", &database, nullptr, nullptr));
}

// The readers keep a keyframe's own camera whatever its id: calibrations are
// listed under their place, which both the position rule (map packages) and
// the id rule (data sets) find. Keyframes 0, 2 and 5 of three cameras.
TEST_F(MapPackages, KeyframesOfSparseIdsKeepTheirOwnCameras)
{
    SmallMap small({0, 2, 5});
    const float focal[3] = {40.0f, 55.0f, 61.0f};
    for (int i = 0; i < 3; ++i)
        small.keyframes[size_t(i)]->calibration = SmallCamera(focal[i]);
    const std::string path = at("sparse.map");
    ASSERT_FALSE(SavedBytes(small, path).empty());
    SLAMMap loaded(7, 1);
    SmartPtr<MapPackage> reader(new MapPackage());
    ASSERT_TRUE(reader->load(path.c_str(), "sparse", SmallCamera(99.0f), &loaded));
    KeyframeDatabase database;
    ASSERT_TRUE(reader->loadRecords(path.c_str(), "sparse", &database, nullptr, nullptr));
    const uint16_t ids[3] = {0, 2, 5};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(loaded.findKeyframe(KeyframeHandle::idOnly(ids[i]))->calibration.focalX, focal[i]) << ids[i];
        EXPECT_EQ(database.entryAt(0)->records[ids[i]].intrinsics[0], focal[i]) << ids[i];
    }
}

// A save writes in a folder of its own: the user's files beside the package
// (of the names the package's entries have) stay as they were, an older
// package at the path is replaced whole, and nothing is left behind. Saves
// that cannot be made answer false and change nothing.
TEST_F(MapPackages, ASaveLeavesTheFilesBesideThePackageAlone)
{
    const std::vector<std::string> theirs = {"map.json", "preview.jpg", "mapdata.bin", "kf.feat", "target.info",
                                             "kf_0000.jpg", "fr_0000.jpg"};
    for (const std::string& name : theirs)
        ASSERT_TRUE(WriteFile(at(name), std::vector<uint8_t>(name.begin(), name.end())));
    const std::string path = at("mine.map");
    ASSERT_TRUE(WriteFile(path, std::vector<uint8_t>(5000, 'x')));
    SmallMap small({0, 2});
    KitVector<KitByteArray> frames;
    frames.pushBack(KitByteArray("\xFF\xD8", 2));
    ASSERT_FALSE(SavedBytes(small, path, &frames).empty());
    for (const std::string& name : theirs)
        EXPECT_EQ(Text(FileBytes(at(name))), name);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        ++files;
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    }
    EXPECT_EQ(files, theirs.size() + 1);
    EXPECT_EQ(Loads(at("check.map"), FileBytes(path)), std::make_pair(true, true));

    // No relocaliser, no map, a folder for a path, a folder that is not
    // there: false, the package as it was.
    const std::vector<uint8_t> before = FileBytes(path);
    SmartPtr<MapPackage> package(new MapPackage());
    EXPECT_FALSE(package->save(path.c_str(), &small.map, true, 0));
    package->setRelocalisationEngine(&small.relocaliser);
    EXPECT_FALSE(package->save(path.c_str(), nullptr, true, 0));
    EXPECT_FALSE(package->save((folder + "/").c_str(), &small.map, true, 0));
    EXPECT_FALSE(package->save(at("missing/deeper.map").c_str(), &small.map, true, 0));
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(at("missing")));
}

// Entries and the description held to the limits before they are read;
// loads of a file that is not there, or not an archive.
TEST_F(MapPackages, LimitsAreAppliedBeforeEntriesAreRead)
{
    SmallMap small({0, 2});
    const std::string path = at("limited.map");
    const PackageEntries entries(SavedBytes(small, path));
    const uint64_t json = entries.innerData("map.json").size();
    const uint64_t data = entries.outerData("mapdata.bin").size();
    // The description is the largest entry read (the map data archive holds
    // it deflated).
    ASSERT_GT(json, data);
    ASSERT_GT(json, entries.outerData("target.info").size());
    struct Case
    {
        const char* what;
        void (*set)(MapPackageLimits&, uint64_t json, uint64_t data);
        bool load, records;
    };
    const Case cases[] = {
        {"the description at the limit", [](MapPackageLimits& l, uint64_t j, uint64_t) { l.maxEntryBytes = j; }, true, true},
        {"the description a byte over", [](MapPackageLimits& l, uint64_t j, uint64_t) { l.maxEntryBytes = j - 1; }, false,
         false},
        {"one keyframe fewer than described", [](MapPackageLimits& l, uint64_t, uint64_t) { l.maxKeyframes = 1; }, false, true},
        {"fewer points", [](MapPackageLimits& l, uint64_t, uint64_t) { l.maxPoints = 3; }, false, false},
        {"fewer sightings", [](MapPackageLimits& l, uint64_t, uint64_t) { l.maxObservations = 7; }, false, false},
        {"fewer pixels", [](MapPackageLimits& l, uint64_t, uint64_t) { l.maxKeyframePixels = 64 * 48; }, false, true},
        {"a narrower image", [](MapPackageLimits& l, uint64_t, uint64_t) { l.maxKeyframeImageSide = 63; }, false, true},
    };
    for (const Case& c : cases)
    {
        MapPackageLimits limits;
        c.set(limits, json, data);
        SLAMMap map(8, 1);
        KeyframeDatabase database;
        EXPECT_EQ(LoadPackage(path, map, limits), c.load) << c.what;
        EXPECT_EQ(LoadRecords(path, database, nullptr, limits), c.records) << c.what;
    }
    SLAMMap map(9, 1);
    KeyframeDatabase database;
    ASSERT_TRUE(WriteFile(at("text.map"), std::vector<uint8_t>(100, 'a')));
    for (const std::string& bad : {at("absent.map"), at("text.map"), folder})
    {
        EXPECT_FALSE(LoadPackage(bad, map)) << bad;
        EXPECT_FALSE(LoadRecords(bad, database)) << bad;
    }
    // A failed records' load keeps its entry, named; a requested handle that
    // is taken makes none.
    EXPECT_EQ(database.entryCount(), 3u);
    EXPECT_EQ(std::string(database.entryAt(2)->name.c_str()), "room");
    const MapHandle taken = database.entryAt(0)->handle;
    SmartPtr<MapPackage> package(new MapPackage());
    EXPECT_FALSE(package->loadRecords(path.c_str(), "again", &database, &taken, nullptr));
    const MapHandle free = MakeMapHandle(40, 2);
    MapHandle made = 0;
    EXPECT_TRUE(package->loadRecords(path.c_str(), "again", &database, &free, &made));
    EXPECT_EQ(made, free);
    EXPECT_FALSE(package->loadRecords(path.c_str(), "none", nullptr, nullptr, nullptr));

    // The frames of one load together, read into the caller's list only
    // whole: the 8-byte frame past a limit of 7 leaves the list as it was.
    SmallMap withFrame({0});
    KitVector<KitByteArray> frames;
    frames.pushBack(KitByteArray("\xFF\xD8 frame", 8));
    const std::string framed = at("framed.map");
    ASSERT_FALSE(SavedBytes(withFrame, framed, &frames).empty());
    for (uint64_t limit : {uint64_t(7), uint64_t(8)})
    {
        KitVector<KitByteArray> read;
        read.pushBack(KitByteArray("mine", 4));
        SmartPtr<MapPackage> reader(new MapPackage());
        reader->limits.maxFrameBytes = limit;
        reader->setFrames(&read);
        EXPECT_EQ(reader->load(framed.c_str(), "framed", SmallCamera(), &map), limit == 8) << limit;
        EXPECT_EQ(read.size(), limit == 8 ? 2u : 1u) << limit;
        EXPECT_EQ(reader->frames(), nullptr);
    }
}

// The dump: the map's counters recorded first, the revision line alone for
// an empty map, the statuses as established or not, and a path of 256
// characters or more refused without a file.
TEST_F(MapPackages, TheDumpStampsFirstAndRefusesLongPaths)
{
    SmallMap small({0, 2});
    small.map.keyframes.recount();
    small.map.keyframeCountersAtLoad[2] = -1;
    SmartPtr<MapPackage> package(new MapPackage());
    ASSERT_TRUE(package->dump(at("dump_%03d.txt").c_str(), &small.map));
    EXPECT_EQ(small.map.keyframeCountersAtLoad[2], small.map.keyframes.currentCount);
    const std::string text = Text(FileBytes(at("dump_000.txt")));
    EXPECT_EQ(text.substr(0, 37), "Map revision: 0\nCamera: 0\nTranslation");
    // Statuses 5, 7 and 10 established, 2 not.
    EXPECT_NE(text.find("Point: 1   Coordinates: -0.0200  0.0200  2.1000     Normal: 0.0000  0.0000  -1.0000;  status = 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("Point: 2   "), std::string::npos);
    EXPECT_NE(text.substr(text.find("Point: 2   ")).find("status = 0\n"), std::string::npos);
    SLAMMap empty(10, 1);
    ASSERT_TRUE(package->dump(at("empty_%d.txt").c_str(), &empty));
    EXPECT_EQ(Text(FileBytes(at("empty_0.txt"))), "Map revision: 0\n");

    // 255 characters are written, 256 are not.
    const std::string base = at("");
    for (size_t length : {size_t(255), size_t(256)})
    {
        const std::string name = base + std::string(length - base.size() - 4, 'd') + ".txt";
        ASSERT_EQ(name.size(), length);
        EXPECT_EQ(package->dump(name.c_str(), &empty), length == 255) << length;
        EXPECT_EQ(std::filesystem::exists(name), length == 255) << length;
    }
    EXPECT_FALSE(package->dump(at("two_%d_%d.txt").c_str(), &empty));
}

// A keyframe's colour image is its package image (RGB888 and RGB565 as
// colour JPEGs, grey as grey), read back to grey for its pyramid; a format
// the encoder does not take, or none, leaves the pyramid's level 0.
TEST_F(MapPackages, ColourImagesAreWrittenInColourAndReadAsGrey)
{
    struct Case
    {
        uint32_t format;
        bool colourFile;
    };
    for (const Case c : {Case{0x10001103, true}, Case{0x10001102, true}, Case{0x10001101, false},
                         Case{0x10001104, false}})
    {
        SCOPED_TRACE(c.format);
        SmallMap small({0});
        Keyframe& k = *small.keyframes[0];
        SmartPtr<SharedImage> colour(SharedImage::create(KitSize{64, 48}, c.format, 16));
        ImageBuffer expected;
        expected.resize(KitSize{64, 48});
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x)
            {
                uint8_t* p = colour->pixels() + y * colour->stride();
                const uint8_t r = uint8_t(4 * x), g = uint8_t(5 * y), b = uint8_t(255 - 3 * x);
                if (c.format == 0x10001103)
                {
                    p[3 * x] = r;
                    p[3 * x + 1] = g;
                    p[3 * x + 2] = b;
                    expected.row(y)[x] = uint8_t((77 * r + 150 * g + 29 * b + 128) >> 8);
                }
                else if (c.format == 0x10001102)
                {
                    const uint16_t v = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
                    std::memcpy(p + 2 * x, &v, 2);
                    const uint32_t R = (r >> 3) << 3 | (r >> 3) >> 2, G = (g >> 2) << 2 | (g >> 2) >> 4,
                                   B = (b >> 3) << 3 | (b >> 3) >> 2;
                    expected.row(y)[x] = uint8_t((77 * R + 150 * G + 29 * B + 128) >> 8);
                }
                else if (c.format == 0x10001101)
                    p[x] = expected.row(y)[x] = uint8_t(x + y);
                else
                    std::memset(p + 4 * x, 7, 4);
            }
        if (c.format == 0x10001104)
            expected.assign(k.pyramid->level(0));
        k.colourImage = colour;
        const PackageEntries entries(SavedBytes(small, at("colour.map")));
        const std::string jpeg = entries.innerData("kf_0000.jpg");
        orvex::ui::DecodedImage decoded;
        ASSERT_TRUE(orvex::ui::DecodeImageData(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), decoded, true));
        EXPECT_EQ(decoded.model == orvex::ui::ColorModel::kRGB, c.colourFile);
        SLAMMap loaded(11, 1);
        ASSERT_TRUE(LoadPackage(at("colour.map"), loaded));
        const Keyframe* l = loaded.findKeyframe(KeyframeHandle::idOnly(0));
        ASSERT_TRUE(l->pyramid);
        EXPECT_GT(Psnr(expected, l->pyramid->level(0)), 30.0);
    }
}

// A map whose relocaliser holds no entry for it: reference point 0, no
// features, but every sighting, each naming an empty run.
TEST_F(MapPackages, AMapWithoutARelocalisationEntryKeepsItsSightings)
{
    SmallMap small({0, 2}, false);
    const std::string path = at("plain.map");
    const PackageEntries entries(SavedBytes(small, path));
    EXPECT_EQ(entries.innerData("kf.feat"), std::string("\x01\x00\x00\x00\x00\x00", 6));
    EXPECT_NE(entries.innerData("map.json").find("\"descriptorRef\": [ 0, 0 ]"), std::string::npos);
    SLAMMap loaded(12, 1);
    ASSERT_TRUE(LoadPackage(path, loaded));
    ExpectSameMap(small.map, loaded);
    KeyframeDatabase database;
    ASSERT_TRUE(LoadRecords(path, database));
    for (const DatabaseKeyframe& r : database.entryAt(0)->records)
        EXPECT_TRUE(r.features.empty());
}

// What a map may hold that the description cannot say as it stands: a
// keyframe without pixels is written inactive (no image entry), a real that
// is not a number as 0; the package still reads, a real too large for "%f"
// to read back (a whole part past 2^63) as itself.
TEST_F(MapPackages, KeyframesWithoutPixelsAndRealsThatAreNoNumbersStillRead)
{
    SmallMap small({0, 2});
    small.keyframes[1]->pyramid.reset();
    small.points[0]->position[0] = std::numeric_limits<float>::quiet_NaN();
    small.points[1]->normal[1] = std::numeric_limits<float>::infinity();
    const float huge[3] = {std::numeric_limits<float>::max(), -1e19f, 9.9e17f};
    std::memcpy(small.points[2]->position, huge, sizeof(huge));
    const std::string path = at("odd.map");
    const PackageEntries entries(SavedBytes(small, path));
    EXPECT_EQ(Names(entries.inner), (std::vector<std::string>{"kf_0000.jpg", "map.json", "kf.feat"}));
    SLAMMap loaded(13, 1);
    ASSERT_TRUE(LoadPackage(path, loaded));
    EXPECT_TRUE(loaded.findKeyframe(KeyframeHandle::idOnly(0))->pyramid);
    EXPECT_FALSE(loaded.findKeyframe(KeyframeHandle::idOnly(2))->pyramid);
    EXPECT_EQ(loaded.points.findMapPoint(MapPointHandle::idOnly(10))->position[0], 0.0f);
    EXPECT_EQ(loaded.points.findMapPoint(MapPointHandle::idOnly(11))->normal[1], 0.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(loaded.points.findMapPoint(MapPointHandle::idOnly(12))->position[i], huge[i]) << i;
    EXPECT_EQ(loaded.findKeyframe(KeyframeHandle::idOnly(2))->observations.size(), 4u);
}

// The description's reals as printf's "%f" writes them, character for
// character: halves of the last decimal rounded to even, tiny values,
// negative zero, large values and the formatter's fallback beyond 2^42.
TEST(MapPackageNumbers, RealsAreWrittenAsPrintfWritesThem)
{
    std::vector<float> values = {0.0f, -0.0f, 0.5e-6f, 1.5e-6f, 2.5e-6f, -2.5e-6f, 1e-7f, 1e-45f, -1e-45f,
                                 0.1f, 0.25f, 1.0f / 3, 123456.789f, 4398046511104.0f, 4398046511105.0f, 8.5e12f,
                                 3.4e38f, -3.4e38f, 16777217.0f, 1.0000005f, 0.0000015f, 999999.9999f};
    std::mt19937 random(9);
    for (int i = 0; i < 200000; ++i)
    {
        uint32_t bits = uint32_t(random());
        float f;
        std::memcpy(&f, &bits, 4);
        if (std::isfinite(f))
            values.push_back(f);
        values.push_back(std::ldexp(float(random() % 2000000) - 1000000.0f, -int(random() % 40)));
    }
    for (float v : values)
    {
        char mine[64], theirs[400];
        const size_t n = FormatFixed6(v, mine);
        std::snprintf(theirs, sizeof theirs, "%f", double(v));
        if (std::strlen(theirs) < 64)
        {
            ASSERT_EQ(std::string(mine, n), std::string(theirs)) << v;
        }
    }
}
}
