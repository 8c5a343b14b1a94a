#pragma once
// A SLAM map package (map file type 2): one ZIP archive with a preview,
// captured frames, the description "target.info" and the map data archive
// "mapdata.bin" ("map.json", the feature file "kf.feat" and one JPEG per
// keyframe), saved from a map and the features its relocalisation entry
// keeps, and read back into a map or into a new relocalisation entry.
//
// A save writes every file into a folder of its own made beside the
// package, then moves the finished archive over the package in one step and
// removes the folder: no file of the user's beside the package is touched,
// and a save that fails leaves an older package as it was. Loads read
// through MapPackageData.h (outside data, capped). One caller at a time; no
// locks of its own (the relocalisation database's lock is taken while its
// entry is copied).
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"
#include "Tracking/SLAMPackages/MapPackageData.h"

namespace VRIX
{
class Keyframe;
class MapRelocaliser;

class MapPackage : public MapFileFormat
{
public:
    // A keyframe as the package lists a map's keyframes (not owned).
    struct KeyframeRef
    {
        Keyframe* keyframe = nullptr;
        KeyframeHandle handle;
    };

    explicit MapPackage(KitRefCounted* owner = nullptr) : owner(owner) {}

    // Writes the package at path (a full path). Needs the relocalisation
    // engine; a map without an entry there is saved with reference point
    // (0, 0, 0) and no descriptors.
    bool save(const char* path, SLAMMap* map, bool whole, int32_t option) override;
    bool load(const char* path, const char* name, const CameraCalibration& defaultCamera, SLAMMap* map) override;
    bool loadRecords(const char* path, const char* name, KeyframeDatabase* database, const MapHandle* requested,
                     MapHandle* made) override;
    bool dump(const char* pattern, SLAMMap* map) override;

    // Each stores its argument and answers true.
    bool setRelocalisationEngine(MapRelocaliser* engine);
    // A copy of the image's pixels (RGB888).
    bool setPreviewImage(const ImageBuffer24& image);
    bool setBoundingBox(const float minimum[3], const float maximum[3]);
    // The caller's list of JPEG files' bytes: written as they are, appended
    // to by a load that reads frames. Forgotten after a save, after a frame
    // that could not be added and after a load that read frames.
    bool setFrames(KitVector<KitByteArray>* frames);
    bool setCaptureAppVersion(int32_t major, int32_t minor, int32_t patch);
    bool setRevision(int32_t revision);
    // A load that also hands the package's relocalisation records to the
    // engine, in the same read (the map data's description parsed once):
    // into a new entry of its database under requested, named as the load
    // names the map, read under the engine's lock once the map is read, and
    // activated there. recordsLoaded answers whether the last load's were
    // (a failed read leaves no entry). Null: the map alone.
    void setRecordsTarget(MapRelocaliser* engine, MapHandle requested);
    bool recordsLoaded() const { return m_RecordsLoaded; }
    int32_t getRevision() const { return m_Revision; }

    const KitString& name() const { return m_Name; }
    const ImageBuffer24& previewImage() const { return m_Preview; }
    int32_t frameCount() const { return m_FrameCount; }
    KitVector<KitByteArray>* frames() const { return m_Frames; }

    // Handed to the point factory as each point is read.
    int32_t pointWord = 0;
    KitRefCounted* owner;
    MapPackageLimits limits;

private:
    bool mountPackage(const char* path, PackageArchive& archive, SmartPtr<KitMemoryBuffer>& data);

    StoragePath m_Path{"", kStorageFull};
    KitString m_Name;
    int32_t m_Revision = 0;
    ImageBuffer24 m_Preview;
    float m_Box[6] = {0, 0, 0, 1, 1, 1};
    KitVector<KitByteArray>* m_Frames = nullptr;
    int32_t m_FrameCount = -1;
    int32_t m_AppVersion[3] = {1, 0, 0};
    MapRelocaliser* m_Engine = nullptr;
    MapRelocaliser* m_RecordsEngine = nullptr;
    MapHandle m_RecordsHandle = 0;
    bool m_RecordsLoaded = false;
};

}
