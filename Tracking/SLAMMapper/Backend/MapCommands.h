/*
 * Models a map edit as an object that keeps its arguments until the back end runs it. The
 * interface class at the end is the calling side: it builds a command, and its answer concerns
 * queueing alone, while the outcome comes later as the result of execute. Related commands share
 * an execute in a common base, which either reads a value set at construction or asks the subclass
 * what to act on. The flags of a class decide what the back end may do around the execution, so
 * they have to agree with what its execute changes.
 */
#pragma once
// The commands that create, switch, empty, fill, write and remove whole
// maps, and those that change a map's camera, scale and keyframe group.
// Each finds its map through the back end's store by its handle.
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMapper/Backend/MapCommand.h"
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"

namespace VRIX
{
class SLAMMap;

// The common parts of a command class: its name answered and tested, its
// base asked for any other.
#define VRIX_MAP_COMMAND_NAME(Name)                                                                                   \
    const char* typeName() const override { return #Name; }                                                         \
    bool matchesType(const char* type) const override                                                                \
    {                                                                                                                \
        return (type != nullptr && std::strcmp(type, #Name) == 0) || MapCommand::matchesType(type);                  \
    }

// Switches the map's active flag and its maintenance tasks' entries; its
// description names the class, the map's id and generation.
class MapActivationCommand : public MapCommand
{
public:
    KitString description() const override;
    // Without the no-stamp flag, a successful switch is followed by a modification stamp.
    uint32_t flags() const override { return kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend& backend) override;

protected:
    // Protected, so the direction is fixed by the subclass and cannot be chosen by whoever queues
    // the command.
    explicit MapActivationCommand(bool active) : m_Active(active) {}

private:
    // True switches the map and its tasks on, false switches them off.
    bool m_Active;
};

class MapCommandActivateMap : public MapActivationCommand
{
public:
    MapCommandActivateMap() : MapActivationCommand(true) {}
    // The macro passes other names straight to MapCommand. This class therefore matches
    // "MapCommandActivateMap", "MapCommand" and "BaseType", but not "MapActivationCommand".
    VRIX_MAP_COMMAND_NAME(MapCommandActivateMap)
    KitString resultText(int32_t code) const override;
};

class MapCommandDeactivateMap : public MapActivationCommand
{
public:
    MapCommandDeactivateMap() : MapActivationCommand(false) {}
    VRIX_MAP_COMMAND_NAME(MapCommandDeactivateMap)
    KitString resultText(int32_t code) const override;
};

class MapCommandDestroyMap : public MapCommand
{
public:
    VRIX_MAP_COMMAND_NAME(MapCommandDestroyMap)
    KitString resultText(int32_t code) const override;
    KitString description() const override { return KitString("MapCommandDestroyMap"); }
    // After a success the map is gone and there is nothing left to stamp.
    uint32_t flags() const override { return kFlagRetargetable | kFlagNoStamp; }
    int32_t execute(SLAMMapperBackend& backend) override;
};

class MapCommandResetMap : public MapCommand
{
public:
    VRIX_MAP_COMMAND_NAME(MapCommandResetMap)
    KitString resultText(int32_t code) const override;
    KitString description() const override { return KitString("MapCommandResetMap"); }
    // A reset keeps the map and empties it, so unlike a destroyed map it does get its modification
    // stamp.
    uint32_t flags() const override { return kFlagRetargetable | kFlagReplacesContent; }
    int32_t execute(SLAMMapperBackend& backend) override;
};

class MapCommandLoadMap : public MapCommand
{
public:
    // A null name is stored as an empty string, so execute can pass its characters on without a
    // test.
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

    // Held by a counted pointer, because the load runs after the caller has returned and may have
    // let its own reference go.
    SmartPtr<MapFileFormat> format;
    StoragePath path;
    KitString name;
    // True loads into a map newly made by the store, false into the one the handle names.
    bool create;
    // A plain pointer: the command does not keep the owner alive.
    KitRefCounted* owner;
};

class MapCommandSaveMap : public MapCommand
{
public:
    MapCommandSaveMap(MapFileFormat* format, const StoragePath& path) : format(format), path(path) {}
    VRIX_MAP_COMMAND_NAME(MapCommandSaveMap)
    KitString resultText(int32_t code) const override;
    KitString description() const override;
    uint32_t flags() const override { return kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend& backend) override;

    // Retained until the command is destroyed, since the save runs later than the call that queued
    // it.
    SmartPtr<MapFileFormat> format;
    StoragePath path;
    // Passed unchanged to the store's save; it stays 0 unless set before the command is queued.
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

    // The command's own copy, so the caller may change or drop its calibration once the command is
    // built.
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

    // Has to be finite and above 0; execute tests this, not the constructor.
    float scale;
    int32_t mode;
};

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

namespace VRIX
{
// A cut plane: a point on it and its normal.
struct CutPlane
{
    // Any point of the plane will do, as only the side on which a map point lies is worked out
    // from it.
    float point[3];
    // Points to the side that is outside the region. Its length does not matter to the removal,
    // which looks at the sign alone.
    float normal[3];
};

// A box's pose: its axes as the rotation's columns (row by row), then its
// centre.
struct TargetPose
{
    // The identity is 1, 0, 0, 0, 1, 0, 0, 0, 1. Columns should have unit length, because face
    // distances are multiplied by them: a column of length 2 would put a face meant for 0.15 at
    // 0.3.
    float rotation[9];
    // The faces are laid out to both sides of this point, half a side length away along each axis.
    float translation[3];
};

// Removes map points by region or by nearness. A constructor fills one of the two lists and leaves
// the other empty, which makes execute skip that test.
class MapCommandRemovePoints : public MapCommand
{
public:
    struct Centre
    {
        float position[3];
    };
    explicit MapCommandRemovePoints(const KitVector<CutPlane>& planes) { cutPlanes.assign(planes); }
    MapCommandRemovePoints(const KitVector<Centre>& list, float radius) : radius(radius) { centres.assign(list); }
    VRIX_MAP_COMMAND_NAME(MapCommandRemovePoints)
    KitString resultText(int32_t code) const override;
    KitString description() const override;
    // Not retargetable: the back end does not point a command with an incomplete handle at another
    // map, so the caller has to name the right one.
    uint32_t flags() const override { return 0; }
    int32_t execute(SLAMMapperBackend& backend) override;

    // Taken together as one region, the points behind all of the planes. With no planes the test
    // is skipped, so outside has no effect then.
    KitVector<CutPlane> cutPlanes;
    KitVector<Centre> centres;
    // Read only together with the centres, and in the same unit as the point positions.
    float radius = 0;
    // Invalidate the removed points (they stay in the table) rather than
    // erase them.
    bool deactivate = false;
    // Remove the points outside the planes' region instead of those in it.
    bool outside = false;
};

// Holds the common course of a keyframe removal: find the map, let the subclass collect, remove,
// and clear a map left with no live keyframes. It stays abstract, as it defines neither the
// collecting nor the flags.
class MapCommandRemoveKeyframesBase : public MapCommand
{
public:
    VRIX_MAP_COMMAND_NAME(MapCommandRemoveKeyframesBase)
    int32_t execute(SLAMMapperBackend& backend) override;
    // Called once per execution, before anything is removed. An implementation fills the keyframes
    // list and should leave the table unchanged, because the removal follows in execute.
    virtual void collectKeyframes(SLAMMap& map) = 0;

    // Filled by collectKeyframes and read by execute; it is not emptied afterwards, so it still
    // lists the handles that were chosen.
    KitVector<KeyframeHandle> keyframes;
};

class MapCommandRemoveOnlineKeyframes : public MapCommandRemoveKeyframesBase
{
public:
    const char* typeName() const override { return "MapCommandRemoveOnlineKeyframes"; }
    bool matchesType(const char* type) const override
    {
        // Written out instead of using the macro, which would go straight to MapCommand. This way
        // "MapCommandRemoveKeyframesBase" matches too, before the base's own names are tried.
        return (type != nullptr && std::strcmp(type, "MapCommandRemoveOnlineKeyframes") == 0) ||
               MapCommandRemoveKeyframesBase::matchesType(type);
    }
    KitString resultText(int32_t) const override { return KitString("No Description"); }
    KitString description() const override { return KitString("Removing all keyframes created at runtime"); }
    // Tells the sub-workers, since keyframes they may know of have left the table.
    uint32_t flags() const override { return kFlagKeyframesChanged; }
    void collectKeyframes(SLAMMap& map) override;
};

class MapCommandRemoveKeyframeColorImages : public MapCommand
{
public:
    VRIX_MAP_COMMAND_NAME(MapCommandRemoveKeyframeColorImages)
    KitString description() const override
    {
        return KitString("Removing color images from all but the most recent keyframe");
    }
    // The keyframes themselves stay and only lose images, so the keyframes-changed flag is not
    // raised.
    uint32_t flags() const override { return 0; }
    int32_t execute(SLAMMapperBackend& backend) override;

    // Set by execute to the keyframe whose image is kept; before that it is a default handle.
    KeyframeHandle newest;
};

// The one entry through which nodes change maps: each operation builds a
// command with its arguments, handle and listener and queues it on the back
// end (woken), answering whether it was queued. It holds no lock: building
// is the caller's and the back end serialises queueing.
class MapCommandInterface
{
public:
    // Both pointers are stored as they are, without a reference taken. The back end must outlive
    // this object and must not be null, as queueing calls it without a test.
    MapCommandInterface(SLAMMapperBackend* backend, KitRefCounted* owner) : m_Backend(backend), m_Owner(owner) {}

    // Returns nothing, so a caller who needs to know what became of the removal has to pass a
    // listener.
    void removePointsBelowGround(MapHandle handle, MapCommandListener* listener);
    // Both arrays are read during the call and may be reused right after it.
    void removePointsBehindPlane(MapHandle handle, const float point[3], const float normal[3], bool deactivate,
                                 MapCommandListener* listener);
    // Takes two side lengths only; the depth of the removed slab is fixed by the implementation.
    // The points are erased, not just invalidated.
    void removePointsOnTarget(const float size[2], const TargetPose& pose, MapHandle handle,
                              MapCommandListener* listener);
    // With invert, the points outside the box.
    void removePointsInBox(const float size[3], const TargetPose& pose, bool invert, bool deactivate,
                           MapHandle handle, MapCommandListener* listener);
    bool removePointsNearPoints(const KitVector<MapCommandRemovePoints::Centre>& centres, bool deactivate,
                                MapHandle handle, MapCommandListener* listener, float radius);
    // True says only that the reset is queued. Whether the map was missing or not yet committed
    // shows later in the command's result.
    bool resetMap(MapHandle handle, MapCommandListener* listener);
    bool activateMap(MapHandle handle, MapCommandListener* listener);
    bool deactivateMap(MapHandle handle, MapCommandListener* listener);
    bool destroyMap(MapHandle handle, MapCommandListener* listener);
    MapFileFormat* createMapFormat(int32_t type);
    bool loadMap(MapFileFormat* format, const StoragePath& path, const char* name, MapHandle handle,
                 MapCommandListener* listener);
    // Takes no handle: with create set, the new map's handle can be read from the command once it
    // has run.
    bool loadNewMap(MapFileFormat* format, const StoragePath& path, const char* name, bool create,
                    MapCommandListener* listener);
    bool saveMap(MapFileFormat* format, MapHandle handle, const StoragePath& path, uint8_t saveFlag,
                 MapCommandListener* listener);
    bool removeOnlineKeyframes(MapHandle handle, MapCommandListener* listener);
    bool removeKeyframeColorImages(MapHandle handle);
    bool addKeyframeGroup(MapHandle handle, MapCommandListener* listener);
    bool setMapCamera(const CameraCalibration& calibration, MapHandle handle, MapCommandListener* listener);
    // The keyframe pruning with its default settings (it changes nothing).
    bool pruneTrackingKeyframe(MapHandle handle, MapCommandListener* listener);
    bool setMapScaleFactor(MapHandle handle, int32_t mode, MapCommandListener* listener, float scale);

private:
    // The common last step of the operations that queue. It must receive a fully set up command,
    // which the caller may not use afterwards.
    bool queue(MapCommand* command, MapHandle handle, MapCommandListener* listener);

    SLAMMapperBackend* m_Backend;
    // Passed on to the formats and load commands made here.
    KitRefCounted* m_Owner;
};
}
