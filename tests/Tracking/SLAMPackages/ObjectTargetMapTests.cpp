// The maps of object-target data sets: a target's map read by its exact
// name from a signed archive whole and as relocalisation records (cameras
// by calibration id), the first of two targets named alike deciding, and
// unsigned, re-signed and altered archives refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SLAMPackages/MapPackageV2.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/TempFolderTest.h"

namespace objecttargets
{
using namespace VRIX;
using orvex::test::KitZipEntry;
using orvex::test::ObjectTargetEntry;

CameraCalibration Camera(float focal)
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({64, 48}, {focal, focal}, {32, 24}, none);
    return camera;
}

// A map of keyframes 0 and 2 (cameras of the focal lengths) seeing three
// points, as a package's map data archive ("mapdata.bin").
std::string MapData(const std::string& folder, float first, float second, SLAMMap& map)
{
    std::vector<Keyframe*> keyframes;
    int which = 0;
    for (uint16_t id : {uint16_t(0), uint16_t(2)})
    {
        ImageBuffer image;
        image.resize(KitSize{64, 48});
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x)
                image.row(y)[x] = uint8_t(100 + 80 * std::sin(0.3 * x + id) * std::cos(0.2 * y));
        ImagePyramid pyramid(4);
        pyramid.build(image, true, 16);
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.1f * id, 0, 0};
        keyframes.push_back(map.keyframes
                                .createAndAdd(&pyramid, nullptr, nullptr, nullptr, Camera(which++ == 0 ? first : second),
                                              pose, id, nullptr, KitTimestamp::fromSeconds(id), 1)
                                .get());
    }
    for (uint32_t id : {3u, 4u, 5u})
    {
        SmartPtr<MapPoint> p = map.points.createPointWithId(id, 0, 1, 1);
        p->position[0] = 0.01f * id;
        p->position[2] = 2.0f;
        p->status = 5;
        for (Keyframe* k : keyframes)
        {
            const float pixel[2] = {32 + 25 * (p->position[0] + k->pose.translation[0]), 24};
            orvex::test::RecordObservation(*p, *k, pixel);
        }
        map.points.addPoint(p);
    }
    SLAMConfiguration configuration;
    MapRelocaliser relocaliser(configuration);
    SmartPtr<MapPackage> package(new MapPackage());
    package->setRelocalisationEngine(&relocaliser);
    const std::string path = folder + "/target.map";
    if (!package->save(path.c_str(), &map, true, 0))
        return {};
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return orvex::test::KitZipEntryData(orvex::test::ReadKitZipEntries(bytes), "mapdata.bin");
}

class ObjectTargetMaps : public orvex::test::TempFolderTest
{
protected:
    ObjectTargetMaps() : TempFolderTest("object-targets") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_TRUE(orvex::test::InstallTestDataSetKey());
        cup = MapData(folder, 40.0f, 45.0f, cupMap);
        box = MapData(folder, 50.0f, 55.0f, boxMap);
        ASSERT_FALSE(cup.empty());
        ASSERT_FALSE(box.empty());
    }
    void TearDown() override
    {
        orvex::test::RemoveTestDataSetKey();
        TempFolderTest::TearDown();
    }
    std::string write(const std::vector<uint8_t>& bytes)
    {
        const std::string path = folder + "/targets.dat";
        EXPECT_TRUE(orvex::test::WriteBytes(path, bytes));
        return path;
    }
    bool load(const std::string& path, const char* name, SLAMMap& map)
    {
        SmartPtr<MapFileFormat> format(new MapPackageV2());
        SLAMMap::clear(&map);
        return format->load(path.c_str(), name, Camera(99.0f), &map);
    }

    SLAMMap cupMap{1, 1}, boxMap{2, 1};
    std::string cup, box;
};

TEST_F(ObjectTargetMaps, ATargetsMapIsReadByItsExactNameFromTheSignedArchive)
{
    const std::string path = write(orvex::test::ObjectTargetDataSet(
        {{"cup", "c1", cup}, {"box", "b2", box}, {nullptr, "unnamed", cup}}));
    SLAMMap map(3, 1);
    ASSERT_TRUE(load(path, "box", map));
    EXPECT_TRUE(map.committed());
    EXPECT_EQ(map.findKeyframe(KeyframeHandle::idOnly(2))->calibration.focalX, 55.0f);
    EXPECT_EQ(map.points.live(), 3u);
    ASSERT_TRUE(load(path, "cup", map));
    EXPECT_EQ(map.findKeyframe(KeyframeHandle::idOnly(0))->calibration.focalX, 40.0f);
    for (const char* other : {"Box", "bo", "boxes", "", "unnamed"})
        EXPECT_FALSE(load(path, other, map)) << other;

    // The process's own ZIP storage plays no part: neither one registered
    // nor an archive mounted in it with the entries' names stands in.
    StorageManager& storage = StorageManager::instance();
    ASSERT_EQ(storage.findStorage("ZIP"), nullptr);
    ZipStorage decoy;
    const std::vector<uint8_t> decoyBytes = orvex::test::ObjectTargetDataSet({{"box", "c1", cup}}, nullptr);
    ASSERT_TRUE(orvex::test::WriteBytes(folder + "/decoy.zip", decoyBytes));
    ASSERT_TRUE(decoy.mountArchive(StoragePath((folder + "/decoy.zip").c_str(), kStorageFull), ZipStorage::kMountReadOnly));
    storage.registerStorage(&decoy);
    const bool boxAgain = load(path, "box", map);
    storage.unregisterStorage(&decoy);
    ASSERT_TRUE(boxAgain);
    EXPECT_EQ(map.findKeyframe(KeyframeHandle::idOnly(2))->calibration.focalX, 55.0f);

    KeyframeDatabase database;
    SmartPtr<MapFileFormat> format(new MapPackageV2());
    MapHandle made = 0;
    ASSERT_TRUE(format->loadRecords(path.c_str(), "box", &database, nullptr, &made));
    const KeyframeDatabaseEntry& entry = *database.findEntry(made);
    EXPECT_EQ(std::string(entry.name.c_str()), "box");
    EXPECT_EQ(entry.records[2].intrinsics[0], 55.0f);
    EXPECT_TRUE(entry.records[2].inUse);
    EXPECT_FALSE(format->save((folder + "/saved.dat").c_str(), &map, true, 0));
    EXPECT_FALSE(std::ifstream(folder + "/saved.dat").good());
}

// The first child of the name decides (one without "targetId" fails the
// load though a later one has it), whatever its element.
TEST_F(ObjectTargetMaps, TheFirstTargetOfANameDecides)
{
    SLAMMap map(3, 1);
    EXPECT_FALSE(load(write(orvex::test::ObjectTargetDataSet({{"cup", nullptr, cup}, {"cup", "c1", cup}})), "cup", map));
    ASSERT_TRUE(load(write(orvex::test::ObjectTargetDataSet({{"cup", "b2", box}, {"cup", "c1", cup}})), "cup", map));
    EXPECT_EQ(map.findKeyframe(KeyframeHandle::idOnly(0))->calibration.focalX, 50.0f);  // the box's map
}

// Relocalisation records take each keyframe's camera by calibration id: the
// calibrations listed out of id order (a later one of an id replacing the
// earlier), and an id not listed refused; the map packages' own rule (by
// place) refuses the same data.
TEST_F(ObjectTargetMaps, RecordsTakeTheirCamerasByCalibrationId)
{
    std::vector<KitZipEntry> inner = orvex::test::ReadKitZipEntries(std::vector<uint8_t>(box.begin(), box.end()));
    std::string json = orvex::test::KitZipEntryData(inner, "map.json");
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = json.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        json.replace(at, from.size(), to);
    };
    // Calibration 0 becomes id 9, calibration 1 id 4 with a copy of id 9
    // first; keyframe 0 names 9, keyframe 2 names 4.
    replace("{   \"id\": 0,\n\t\t\t\t\t\"type\"", "{   \"id\": 9,\n\t\t\t\t\t\"type\"");
    replace("{   \"id\": 1,\n\t\t\t\t\t\"type\"", "{   \"id\": 4,\n\t\t\t\t\t\"type\"");
    replace("\"calibrationIds\": [ 0 ]", "\"calibrationIds\": [ 9 ]");
    replace("\"calibrationIds\": [ 1 ]", "\"calibrationIds\": [ 4 ]");
    const size_t list = json.find("\"calibrations\": [\n") + 18;
    const std::string early = "                {   \"id\": 4,\n\t\t\t\t\t\"focalLength\": [ 1.000000, 1.000000 ]\n"
                               "                },\n";
    json.insert(list, early);
    auto records = [&](const std::string& text, MapFileFormat& format, KeyframeDatabase& database) {
        const std::vector<KitZipEntry> edited = orvex::test::WithKitZipEntry(inner, "map.json", text);
        const std::vector<uint8_t> data = orvex::test::MakeKitZip(edited);
        const std::string path = write(
            orvex::test::ObjectTargetDataSet({{"box", "b2", std::string(data.begin(), data.end())}}));
        return format.loadRecords(path.c_str(), "box", &database, nullptr, nullptr);
    };
    KeyframeDatabase database;
    MapPackageV2 byId;
    ASSERT_TRUE(records(json, byId, database));
    EXPECT_EQ(database.entryAt(0)->records[0].intrinsics[0], 50.0f);
    EXPECT_EQ(database.entryAt(0)->records[2].intrinsics[0], 55.0f);
    std::string unknown = json;
    unknown.replace(unknown.find("\"calibrationIds\": [ 4 ]"), 23, "\"calibrationIds\": [ 5 ]");
    EXPECT_FALSE(records(unknown, byId, database));

    // The same map data as a map package: calibration value 9 is past the
    // list.
    const std::vector<uint8_t> data = orvex::test::MakeKitZip(orvex::test::WithKitZipEntry(inner, "map.json", json));
    const std::vector<uint8_t> package = orvex::test::MakeKitZip(
        {{"target.info", "<VRIXInfo><TargetSet version=\"1\"><ObjectTarget version=\"2\"/></TargetSet></VRIXInfo>"},
         {"mapdata.bin", std::string(data.begin(), data.end())}});
    const std::string packagePath = folder + "/box.map";
    ASSERT_TRUE(orvex::test::WriteBytes(packagePath, package));
    SmartPtr<MapPackage> byPlace(new MapPackage());
    EXPECT_FALSE(byPlace->loadRecords(packagePath.c_str(), "box", &database, nullptr, nullptr));
}

// Nothing of an archive is read unless its signature holds over every
// byte: no signature, another key's, an altered byte (in a target's map
// data or in the signature), a cut archive, no installed key.
TEST_F(ObjectTargetMaps, UnsignedResignedAndAlteredArchivesAreRefused)
{
    const std::vector<ObjectTargetEntry> targets = {{"cup", "c1", cup}};
    const std::vector<uint8_t> signedBytes = orvex::test::ObjectTargetDataSet(targets);
    SLAMMap map(3, 1);
    ASSERT_TRUE(load(write(signedBytes), "cup", map));
    KeyframeDatabase database;
    MapPackageV2 format;
    std::vector<std::vector<uint8_t>> forged = {
        orvex::test::ObjectTargetDataSet(targets, nullptr),
        orvex::test::ObjectTargetDataSet(targets, &orvex::test::KitSigningKey::Forger()),
        std::vector<uint8_t>(signedBytes.begin(), signedBytes.end() - 1)};
    for (size_t at : {size_t(40), signedBytes.size() / 2, signedBytes.size() - 300, signedBytes.size() - 10})
    {
        std::vector<uint8_t> altered = signedBytes;
        altered[at] ^= 0x01;
        forged.push_back(altered);
    }
    for (size_t i = 0; i < forged.size(); ++i)
    {
        const std::string path = write(forged[i]);
        EXPECT_FALSE(load(path, "cup", map)) << i;
        EXPECT_FALSE(format.loadRecords(path.c_str(), "cup", &database, nullptr, nullptr)) << i;
    }
    orvex::test::RemoveTestDataSetKey();
    EXPECT_FALSE(load(write(signedBytes), "cup", map));
    ASSERT_TRUE(orvex::test::InstallTestDataSetKey());
    // A failed records' load keeps its entry, named.
    EXPECT_EQ(database.entryCount(), forged.size());
    EXPECT_EQ(std::string(database.entryAt(0)->name.c_str()), "cup");
}
}
