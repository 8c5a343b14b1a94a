#pragma once
// A named worker of the mapper's back end: a kit thread with the back end it
// serves and the two interfaces the back end calls it through, tracked
// frames handed on and maps delivered to it.
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"

namespace VRIX
{
class SharedImage;
class SLAMMap;
class SLAMMapperBackend;

// Takes the tracked frames the back end forwards: the map they were tracked
// in, the frame's depth image (null: none), its pose (world to camera) and
// the tracking quality.
class MapperFrameConsumer
{
public:
    virtual void addFrame(MapHandle map, SharedImage* depth, const float pose[12], int32_t quality) = 0;
    // The same frame with its tracked grey image too (level 0, 8-bit grey;
    // null: none); a consumer of depth alone takes it as addFrame.
    virtual void addTrackedFrame(MapHandle map, SharedImage* depth, SharedImage* grey, const float pose[12],
                                 int32_t quality)
    {
        (void)grey;
        addFrame(map, depth, pose, quality);
    }

protected:
    ~MapperFrameConsumer() = default;
};

// Takes a map the back end delivers under its map lock (null: the handle no
// longer names a map).
class MapperMapConsumer
{
public:
    virtual void onMap(SLAMMap* map) = 0;

protected:
    ~MapperMapConsumer() = default;
};

class MapperWorker : public KitThread
{
public:
    MapperWorker(const char* name, SLAMMapperBackend* backend) : m_Name(name), m_Backend(backend) {}

    const KitString& name() const { return m_Name; }
    SLAMMapperBackend* backend() const { return m_Backend; }
    MapperFrameConsumer* frameInput() const { return m_FrameInput; }
    // The back end's calls after a command, on the thread that ran it,
    // outside its map access lock: a map the worker may hold was replaced
    // (a new generation), or keyframes changed (the command's flag).
    virtual void reset() {}
    virtual void onMapChanged() {}
    MapperMapConsumer* mapConsumer() const { return m_MapConsumer; }

protected:
    MapperFrameConsumer* m_FrameInput = nullptr;
    MapperMapConsumer* m_MapConsumer = nullptr;

private:
    KitString m_Name;
    SLAMMapperBackend* m_Backend;
};
}
