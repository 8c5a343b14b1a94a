#pragma once
// The SLAM maps of object-target data sets (map file type 1): a signed
// archive whose "config.info" names its targets (each with a "name" and a
// "targetId") and whose entry "<targetId>.bin" holds a target's map data
// archive, as a map package's "mapdata.bin". Read only: save answers false.
//
// The archive is mounted only from the bytes its signature was checked on
// (the data-set check of DataSetFiles.h): an unsigned, re-signed or altered
// one fails every load. The relocalisation records take each keyframe's
// camera model by calibration id.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"
#include "Tracking/SLAMPackages/MapPackageData.h"

namespace VRIX
{
class MapPackageV2 : public MapFileFormat
{
public:
    explicit MapPackageV2(KitRefCounted* owner = nullptr) : owner(owner) {}

    bool save(const char*, SLAMMap*, bool, int32_t) override { return false; }
    // The map of the target named name (exactly, case included).
    bool load(const char* path, const char* name, const CameraCalibration& defaultCamera, SLAMMap* map) override;
    bool loadRecords(const char* path, const char* name, KeyframeDatabase* database, const MapHandle* requested,
                     MapHandle* made) override;
    bool dump(const char* pattern, SLAMMap* map) override;

    const KitString& name() const { return m_Name; }

    int32_t pointWord = 0;
    KitRefCounted* owner;
    MapPackageLimits limits;

private:
    // The verified data set's map data archive of the named target.
    SmartPtr<KitMemoryBuffer> readTarget(const char* path, const char* name);

    KitString m_Name;
};
}
