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

#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class MapPoint;

class SLAMMapTextFormat : public MapFileFormat
{
public:
    explicit SLAMMapTextFormat(KitRefCounted* owner = nullptr) : owner(owner) {}

    bool save(const char*, SLAMMap*, bool, int32_t) override { return false; }
    bool load(const char* path, const char* name, const CameraCalibration& defaultCamera, SLAMMap* map) override;
    bool loadRecords(const char*, const char*, KeyframeDatabase*, const MapHandle*, MapHandle*) override
    {
        return false;
    }
    bool dump(const char* pattern, SLAMMap* map) override;

    // Every point read gets its first flag.
    uint8_t firstFlagOption = 0;
    KitRefCounted* owner;
    // The image limits of a load.
    MapStoreSettings limits;
};

// The one readable dump of a map, which every map file format writes: the
// map's counters recorded as saved first, then the pattern (a single
// integer conversion) formatted with the revision into a path of at most
// kMaxDumpPath characters (a longer one writes nothing), then the revision,
// each keyframe's translation and rotation vector and each point's position,
// normal and whether it is established. False when nothing was written.
constexpr int kMaxDumpPath = 255;
// The normal files give a point, and its status as read for it: points seen
// from few directions (status 1, 2) their bins' normal (under the point's
// lock), every other status the stored normal.
int32_t WrittenPointNormal(const MapPoint& point, float normal[3]);
bool WriteMapDump(const char* pattern, SLAMMap* map);
}
