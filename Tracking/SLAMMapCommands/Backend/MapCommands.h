/*
 * Each class here is one request against a map, carried as an object: the constructor takes the
 * operands in, execute applies the request to the back end it is handed and answers a code, and
 * resultText turns such a code into words. Load, save, camera and scale carry operands of their
 * own; the others work from what MapCommand holds. Operands are kept as members, so a command can
 * run after the caller's own values have gone, load's owner pointer excepted. The flags tell
 * commands apart without a test of their type.
 */
#pragma once
// The commands that create, switch, empty, fill, write and remove whole
// maps, and those that change a map's camera, scale and keyframe group.
// Each finds its map through the back end's store by its handle.
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMapCommands/Backend/MapCommand.h"
#include "Tracking/SLAMMapCommands/Formats/MapFileFormat.h"

namespace VRIX
{
// The common parts of a command class: its name answered and tested, its
// base asked for any other.
#define VRIX_MAP_COMMAND_NAME(Name)                                                                                   \
    const char* typeName() const override { return #Name; }                                                         \
    bool matchesType(const char* type) const override                                                                \
    {                                                                                                                \
        return (type != nullptr && std::strcmp(type, #Name) == 0) || MapCommand::matchesType(type);                  \
    }

class MapCommandActivateMap : public MapCommand
{
public:
    // The argument must be this class's own name, since it becomes the string that typeName
    // answers and matchesType compares. A null type skips the strcmp and goes straight to the
    // base.
    VRIX_MAP_COMMAND_NAME(MapCommandActivateMap)
    KitString resultText(int32_t code) const override;
    KitString description() const override;
    uint32_t flags() const override { return kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend& backend) override;
};

class MapCommandDeactivateMap : public MapCommand
{
public:
    VRIX_MAP_COMMAND_NAME(MapCommandDeactivateMap)
    KitString resultText(int32_t code) const override;
    KitString description() const override;
    uint32_t flags() const override { return kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend& backend) override;
};

class MapCommandDestroyMap : public MapCommand
{
public:
    VRIX_MAP_COMMAND_NAME(MapCommandDestroyMap)
    KitString resultText(int32_t code) const override;
    KitString description() const override { return KitString("MapCommandDestroyMap"); }
    // The only command here that sets kFlagNoStamp.
    uint32_t flags() const override { return kFlagRetargetable | kFlagNoStamp; }
    int32_t execute(SLAMMapperBackend& backend) override;
};

class MapCommandResetMap : public MapCommand
{
public:
    VRIX_MAP_COMMAND_NAME(MapCommandResetMap)
    KitString resultText(int32_t code) const override;
    KitString description() const override { return KitString("MapCommandResetMap"); }
    // Reset shares kFlagReplacesContent with load.
    uint32_t flags() const override { return kFlagRetargetable | kFlagReplacesContent; }
    int32_t execute(SLAMMapperBackend& backend) override;
};

class MapCommandLoadMap : public MapCommand
{
public:
    // A null name becomes the empty string, so the name member always holds a string. The format
    // may come straight from MapFileFormat::create, which hands it out not yet retained; the
    // SmartPtr member then takes the first reference.
    MapCommandLoadMap(MapFileFormat* format, const StoragePath& path, const char* name, bool create,
                      KitRefCounted* owner)
        : format(format), path(path), name(name != nullptr ? name : ""), create(create), owner(owner)
    {
    }
    VRIX_MAP_COMMAND_NAME(MapCommandLoadMap)
    KitString resultText(int32_t code) const override;
    KitString description() const override;
    uint32_t flags() const override { return kFlagRetargetable | kFlagReplacesContent; }
    int32_t execute(SLAMMapperBackend& backend) override;

    // The command's own reference: the format lives at least as long as the command.
    SmartPtr<MapFileFormat> format;
    StoragePath path;
    KitString name;
    bool create;
    // A plain pointer that takes no reference, unlike format, so whoever passes it must keep the
    // object alive for as long as the command may use it.
    KitRefCounted* owner;
};

class MapCommandSaveMap : public MapCommand
{
public:
    // Takes its reference to the format as load does. The text format answers false to every save,
    // so a command built on one cannot write a file.
    MapCommandSaveMap(MapFileFormat* format, const StoragePath& path) : format(format), path(path) {}
    VRIX_MAP_COMMAND_NAME(MapCommandSaveMap)
    KitString resultText(int32_t code) const override;
    KitString description() const override;
    uint32_t flags() const override { return kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend& backend) override;

    SmartPtr<MapFileFormat> format;
    StoragePath path;
    // No constructor argument sets this; it stays 0 unless the caller assigns it after
    // construction and before execute.
    uint8_t saveFlag = 0;
};

class MapCommandSetMapCamera : public MapCommand
{
public:
    explicit MapCommandSetMapCamera(const CameraCalibration& camera) : camera(camera) {}
    VRIX_MAP_COMMAND_NAME(MapCommandSetMapCamera)
    KitString resultText(int32_t code) const override;
    KitString description() const override { return KitString("MapCommandSetMapCamera: setting camera for map"); }
    uint32_t flags() const override { return kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend& backend) override;

    // Held by value, so a later change to the caller's calibration does not reach a command
    // already made.
    CameraCalibration camera;
};

class MapCommandSetMapScaleFactor : public MapCommand
{
public:
    // Mode 0 scales the factor; any other sets the base scale.
    MapCommandSetMapScaleFactor(int32_t mode, float scale) : scale(scale), mode(mode) {}
    VRIX_MAP_COMMAND_NAME(MapCommandSetMapScaleFactor)
    KitString resultText(int32_t code) const override;
    KitString description() const override
    {
        return KitString("MapCommandSetMapScaleFactor: setting scale factor for map");
    }
    uint32_t flags() const override { return kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend& backend) override;

    // The meaning depends on mode: with scale 2, mode 0 doubles the factor, while mode 1 makes 2
    // the base scale.
    float scale;
    int32_t mode;
};

// Has no operands: the handle kept by the base is all that says which map gets the group.
class MapCommandAddKeyframeGroup : public MapCommand
{
public:
    VRIX_MAP_COMMAND_NAME(MapCommandAddKeyframeGroup)
    KitString resultText(int32_t code) const override;
    KitString description() const override
    {
        return KitString("MapCommandAddKeyframeGroup: adding a new keyframe group");
    }
    uint32_t flags() const override { return kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend& backend) override;
};
}
