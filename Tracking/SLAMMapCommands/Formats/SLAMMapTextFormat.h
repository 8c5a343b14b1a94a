#pragma once
// The text map file: an XML description ("SLAMMap" with "Revision" and
// "DataFile") naming a keyword data file beside it, whose lines give the
// map's header values, per-keyframe calibrations, points, keyframes with
// their images, observations, lines, segments and line sightings; and the
// readable dump of a map. The format cannot save.
//
// Every file it reads is outside data: the description, the data file and
// the images open through the storage manager (regular files only); image
// and data file names are bare names in the description's folder; numbers
// saturate; the decoded keyframe pixels of one load are capped.
#include <cstdint>

#include "Tracking/SLAMMapCommands/Formats/MapFileFormat.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class SLAMMapTextFormat : public MapFileFormat
{
public:
    explicit SLAMMapTextFormat(KitRefCounted* owner = nullptr) : owner(owner) {}

    bool save(const char*, SLAMMap*, bool, int32_t) override { return false; }
    bool load(const char* path, const char* name, const CameraCalibration& defaultCamera, SLAMMap* map) override;
    bool loadRecords(const char*, const char*, void*, void*) override { return false; }
    bool dump(const char* pattern, SLAMMap* map) override;

    // Every point read gets its first flag.
    uint8_t firstFlagOption = 0;
    KitRefCounted* owner;
    // The image limits of a load.
    MapStoreSettings limits;
};
}
