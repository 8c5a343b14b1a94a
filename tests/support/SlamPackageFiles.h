#pragma once
// SLAM map packages for the tests, harnesses' seeds and benchmarks of the
// package formats, made at test time: the room's true keyframe map with the
// relocalisation entry the map relocaliser builds for it (the 36-value
// descriptors at its sightings); a ZIP archive's entries read back through
// the kit (to take one out, damage one or rewrite one); and object-target
// data sets ("config.info" naming targets, each target's map data as
// "<targetId>.bin"), signed with the test key of KitZipFixtures.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "tests/support/KitZipFixtures.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace orvex::test
{
// Keyframes at every step-th pose of a slow orbit of the room (rendered, the
// scene camera's calibration), their true points and sightings, and a map
// relocaliser whose entry (of the map's handle, given the map's number)
// holds the keyframes' features.
struct RoomPackageMap
{
    explicit RoomPackageMap(int32_t keyframes = 5, int32_t cellSize = 64, int32_t orbitFrames = 40);

    VRIX::SLAMMap map{1, 1};
    VRIX::CameraCalibration camera;
    orvex::test::SlamPath orbit;
    std::vector<int32_t> keyframeFrames;
    TrueKeyframeMap truth;
    VRIX::SLAMConfiguration configuration;
    std::unique_ptr<VRIX::MapRelocaliser> relocaliser;
};

// A 64 x 48 textured grey image (which shifts its pattern) and a pinhole
// camera of that size.
VRIX::ImageBuffer SmallPackageImage(int32_t which);
VRIX::CameraCalibration SmallPackageCamera(float focal = 50.0f);

// A map small enough for seeds and tables: keyframes of the ids (a pose each
// along x, group id % 2, time id + 0.5, their small images), four points in
// front of them (ids 10, 11, 12, 2^31; statuses 5, 7, 2, 10) seen by every
// keyframe, the sighting of point 11 from the last keyframe an outlier; and,
// with an entry, a relocalisation entry holding per sighting a feature at
// each of the four scales in use (descriptor bytes from the ids).
struct SmallPackageMap
{
    explicit SmallPackageMap(std::vector<uint16_t> ids = {0, 2}, bool withEntry = true);
    void fillEntry();

    VRIX::SLAMMap map{3, 1};
    VRIX::SLAMConfiguration configuration;
    VRIX::MapRelocaliser relocaliser;
    std::vector<VRIX::Keyframe*> keyframes;
    std::vector<VRIX::MapPoint*> points;
};
// A map package of the map (through its relocaliser) at the path; false
// when the save fails.
bool SaveSmallPackage(SmallPackageMap& small, const std::string& path,
                      VRIX::KitVector<VRIX::KitByteArray>* frames = nullptr);

// The entries of a ZIP archive's bytes in directory order, read through the
// kit's ZIP storage; empty when it does not mount or an entry does not read.
std::vector<KitZipEntry> ReadKitZipEntries(const std::vector<uint8_t>& archive);
// The entry's data, or empty when there is no entry of the name.
std::string KitZipEntryData(const std::vector<KitZipEntry>& entries, const std::string& name);
// The entries with the named one's data replaced (added at the end when
// absent), or without it (remove).
std::vector<KitZipEntry> WithKitZipEntry(std::vector<KitZipEntry> entries, const std::string& name,
                                         const std::string& data);
std::vector<KitZipEntry> WithoutKitZipEntry(std::vector<KitZipEntry> entries, const std::string& name);
// The offset of each stored entry's data in an archive MakeKitZip wrote
// (local headers walked in order), by entry.
std::vector<size_t> StoredKitZipDataOffsets(const std::vector<uint8_t>& archive);

// One target of an object-target data set: its "config.info" element's
// name and id (either left out when null), its map data, and the element's
// version and box (left out when null).
struct ObjectTargetEntry
{
    const char* name;
    const char* targetId;
    std::string mapData;
    const char* version = "2.0";
    const char* bbox = "-0.5 -0.5 -0.5 0.5 0.5 0.5";
};
// "config.info" (root "VRIXInfo", "TargetSet" version "3.4", one
// "ObjectTarget" element per target) and each target's "<targetId>.bin",
// then, unless the key is null, its signature over every byte before it.
std::vector<uint8_t> ObjectTargetDataSet(const std::vector<ObjectTargetEntry>& targets,
                                         const KitSigningKey* key = &KitSigningKey::Instance());
// Installs the test key as the kit's data-set key, and takes it out again.
bool InstallTestDataSetKey();
void RemoveTestDataSetKey();
}
