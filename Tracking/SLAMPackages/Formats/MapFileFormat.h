#pragma once
// The file layouts maps are loaded, saved and dumped through: one class per
// layout, made by `create` for the type a load or save names. Type 0 is the
// text map file with its dump; the package types (1 the maps of
// object-target data sets, 2 the map packages) are made by the packages
// area once the kit's start-up registers its makers.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"

namespace VRIX
{
class KeyframeDatabase;
class SLAMMap;

class MapFileFormat : public KitRefCounted
{
public:
    // A new format of the type (not yet retained), or null for an unknown
    // type or a package type whose maker is not registered.
    static MapFileFormat* create(int32_t type, KitRefCounted* owner);
    // The makers of the package types (1 and 2), registered at start-up;
    // null takes one away.
    using Maker = MapFileFormat* (*)(KitRefCounted* owner);
    static void registerMaker(int32_t type, Maker maker);

    virtual bool save(const char* path, SLAMMap* map, bool whole, int32_t option) = 0;
    // Reads the file at path (a full path) into the map, which the caller
    // has cleared; keyframes without a calibration of their own take the
    // default one.
    virtual bool load(const char* path, const char* name, const CameraCalibration& defaultCamera, SLAMMap* map) = 0;
    // Reads only the map's relocalisation data (keyframe records and their
    // features) into a new entry of the database named name: the entry gets
    // the requested handle (false when one holds it), or without one the
    // next id of generation 0; made receives the entry's handle once it
    // exists (a failed read leaves the entry as far as it was filled). The
    // caller holds the database's lock.
    virtual bool loadRecords(const char* path, const char* name, KeyframeDatabase* database,
                             const MapHandle* requested, MapHandle* made) = 0;
    // Writes the map's readable dump to the pattern formatted with its
    // revision.
    virtual bool dump(const char* pattern, SLAMMap* map) = 0;
};
}
