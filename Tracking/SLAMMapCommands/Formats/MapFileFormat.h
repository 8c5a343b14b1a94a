#pragma once
// The file layouts maps are loaded, saved and dumped through: one class per
// layout, made by `create` for the type a load or save names. Type 0 is the
// text map file with its dump; the package types 1 and 2 are made by the
// packages area once it registers its makers.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Geometry/CameraCalibration.h"

namespace VRIX
{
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
    // The packages' load of two records.
    virtual bool loadRecords(const char* path, const char* name, void* first, void* second) = 0;
    // Writes the map's readable dump to the pattern formatted with its
    // revision.
    virtual bool dump(const char* pattern, SLAMMap* map) = 0;
};
}
