#pragma once
// What the two map package formats share: the limits of a load, an archive
// mounted in a ZIP storage of its own, and the two readers of the map data
// archive ("map.json", "kf.feat" and the keyframe images): the whole map
// into a SLAMMap, and the relocalisation records into a keyframe database
// entry.
//
// Packages are outside data. Every entry is read whole only after its
// size is held to the limit; the description is parsed with json-parser
// under a memory bound; keyframes, points and sightings are counted against
// their caps before any is made, and a record table grows only as far as the
// description's bytes pay for. The archives of one load live in storages of
// their own, never the process-wide "ZIP" one, so neither another mounted
// archive's entries nor a file of the working folder can stand in for the
// package's. Readers answer false and throw nothing.
#include <cstdint>
#include <functional>
#include <memory>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"

class TiXmlDocument;
class TiXmlElement;

namespace VRIX
{
class KeyframeDatabase;
struct KeyframeDatabaseEntry;
class KitInputFile;
class SLAMMap;
class StoragePath;
class ZipStorage;

struct MapPackageLimits
{
    // One entry read whole: "mapdata.bin", "<id>.bin", "map.json",
    // "kf.feat", "target.info", "config.info", one frame.
    uint64_t maxEntryBytes = uint64_t(256) << 20;
    // Every frame of one load together.
    uint64_t maxFrameBytes = uint64_t(256) << 20;
    // An object-target data set, read whole to check its signature (the
    // data sets' own limit holds too).
    uint64_t maxDataFileBytes = uint64_t(256) << 20;
    // "maxFrameId" above it refuses the package.
    uint32_t maxFrameId = 100000;
    // A keyframe holds two 8 KB camera models besides its pyramid; a
    // description naming more refuses the load before any is made.
    uint64_t maxKeyframes = 4096;
    uint64_t maxPoints = uint64_t(1) << 21;
    uint64_t maxObservations = uint64_t(1) << 24;
    // The keyframe pixels one load decodes (all images together), and the
    // widest or tallest image.
    uint64_t maxKeyframePixels = uint64_t(1) << 28;
    int32_t maxKeyframeImageSide = 8192;
    // Description bytes per keyframe record a relocalisation entry may grow
    // by (beyond the records it starts with).
    uint64_t descriptionBytesPerRecord = 64;
};

// A ZIP archive mounted read-only in a storage of its own; entries are found
// by their exact names in it alone. Unmounted with the object.
class PackageArchive
{
public:
    PackageArchive();
    ~PackageArchive();
    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;

    // The archive file at the path (false when it is none).
    bool mountFile(const StoragePath& path);
    // The first length bytes of the buffer (retained); verified: bytes a
    // signature covered, whose entries' CRCs need not be computed again.
    bool mountBytes(KitMemoryBuffer* bytes, uint64_t length, bool verified);
    void unmount();

    // A new stream of the entry, or null.
    KitInputFile* open(const char* name);
    // The entries a mounted file lists (0 when none is mounted).
    uint64_t entryCount();
    // The entry's bytes; null when it is missing, larger than limit, or does
    // not read whole (a CRC that fails).
    SmartPtr<KitMemoryBuffer> readWhole(const char* name, uint64_t limit);

private:
    std::unique_ptr<ZipStorage> m_Zip;
    std::unique_ptr<StoragePath> m_File;  // the mounted file's
};

// A package's description "target.info", read whole within the limit and
// parsed: its "TargetSet" (the first under "VRIXInfo") and that set's first
// "ObjectTarget", each null when absent. The document goes with the object.
class PackageDescription
{
public:
    PackageDescription() = default;
    ~PackageDescription();
    PackageDescription(const PackageDescription&) = delete;
    PackageDescription& operator=(const PackageDescription&) = delete;

    // False when the entry is missing, larger than the limit or not XML.
    bool read(PackageArchive& archive, uint64_t limit);

    const TiXmlElement* set = nullptr;
    const TiXmlElement* target = nullptr;

private:
    TiXmlDocument* m_Document = nullptr;
};

// The whole-map reader: the map data archive's description, keyframes with
// their images, points and sightings into the map (prepared for the load
// first), its keyframe counters recounted and recorded and its next
// keyframe id set. False at the first failing step; what was added stays.
// The caller checks the map's integrity and marks it loaded.
bool ReadPackageMap(PackageArchive& archive, const CameraCalibration& defaultCamera, const MapPackageLimits& limits,
                    int32_t pointWord, SLAMMap& map);

// How a keyframe of the map-data reader finds its camera model: its
// calibration value as a position in "calibrations" (map packages), or as a
// calibration's "id" (object-target data sets).
enum class CalibrationRule
{
    ByPosition,
    ById,
};

// The map-data reader: the reference point, the keyframe records (pose,
// camera) and, from "kf.feat", the features of each sighting of a listed
// point into the entry, which the caller made.
bool ReadPackageRecords(PackageArchive& archive, const MapPackageLimits& limits, CalibrationRule rule,
                        KeyframeDatabaseEntry& entry);

// The map as ReadPackageMap reads it and then, when records is given and
// the map was read, its relocalisation records as ReadPackageRecords reads
// them, the archive's description parsed once for both: records is handed
// the records reader, to call with the entry it makes (under the lock that
// entry needs) and answer its result. The result is the map's.
using PackageRecordsReader = std::function<bool(KeyframeDatabaseEntry& entry)>;
using PackageRecordsSink = std::function<void(const PackageRecordsReader& read)>;
bool ReadPackageMapAndRecords(PackageArchive& archive, const CameraCalibration& defaultCamera,
                              const MapPackageLimits& limits, int32_t pointWord, SLAMMap& map, CalibrationRule rule,
                              const PackageRecordsSink& records);

// A new entry named name: with the requested handle (null when an entry
// holds it), else one more than the largest id of generation 0 (1 when
// there is none; null past 0xFFFF). made receives its handle.
KeyframeDatabaseEntry* AddPackageEntry(KeyframeDatabase& database, const MapHandle* requested, const char* name,
                                       MapHandle* made);
}
